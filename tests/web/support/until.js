'use strict';
// Waiting in real time for the page or the fake. Under page.clock the page's own
// timers stand still, so a test advances them with runFor and then waits here
// for the requests and answers that travel in real time.

// How long a test waits for a program it started (the harness, the fixture
// site, the browser) to come up or to end: long enough for a machine under
// heavy load; every such wait ends as soon as the program has done so.
const PROCESS_WAIT_MS = 60000;

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// How long a test waits in real time for the page or the fake to reach a state:
// the limit only ends a wait that failed, so it is generous enough for a loaded
// machine, where one reply handler may take seconds.
const STATE_WAIT_MS = 30000;

// Resolves once fn (run in the page with arg) returns a truthy value.
async function until(page, fn, arg, what, timeoutMs) {
    const deadline = Date.now() + (timeoutMs || STATE_WAIT_MS);
    let last;
    while (Date.now() < deadline) {
        last = await page.evaluate(fn, arg);
        if (last) {
            return last;
        }
        await sleep(15);
    }
    throw new Error('timed out waiting for ' + (what || String(fn)) + '; last value ' + JSON.stringify(last));
}

// Resolves with the first truthy value of check(), a function run in node.
async function eventually(check, what, timeoutMs) {
    const deadline = Date.now() + (timeoutMs || STATE_WAIT_MS);
    while (Date.now() < deadline) {
        const value = await check();
        if (value) {
            return value;
        }
        await sleep(50);
    }
    throw new Error('timed out waiting for ' + (what || String(check)));
}

module.exports = { sleep, until, eventually, PROCESS_WAIT_MS };
