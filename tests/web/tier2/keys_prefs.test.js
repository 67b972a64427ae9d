'use strict';
// The page against the program itself: the agreement, a preference and an API
// key survive a reload in the same profile, the key through the real key store.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile, openPage } = require('../support/browser');
const { startHarness } = require('../support/harness');
const { eventually, until } = require('../support/until');

const KEY = 'AIza-tier2-key-7c1f';

let profile;
let program;
test.before(async () => {
    profile = await launchProfile();
    program = await startHarness();
});
test.after(async () => {
    await profile.close();
    await program.stop();
});

test('accept, set a preference and a key, reload: both are back, the key read from the store', async () => {
    const tab = await openPage(profile, program.origin);
    const { page } = tab;
    try {
        assert.equal(await page.evaluate(() => document.getElementById('eulaModal').classList.contains('open')), true);
        await page.click('#eulaAgree');
        await page.click('#eulaAccept');

        await page.click('#navInterface');
        await page.click('#prefHistory');
        assert.equal(await page.evaluate(() => document.body.classList.contains('hide-history')), true);

        await page.click('#navSettings');
        await page.evaluate(() => renderCrawlConfig('api-pagespeed'));
        await page.fill('#cfgPageSpeedKey', KEY);
        await page.dispatchEvent('#cfgPageSpeedKey', 'change');
        const stored = await eventually(async () => {
            const reply = await program.api('/api/keys/get?name=pagespeed');
            return reply.body.includes(KEY) && reply;
        }, 'the key in the store');
        assert.equal(stored.body, JSON.stringify({ name: 'pagespeed', ok: true, value: KEY }) + '\n');

        await page.reload();
        const after = await page.evaluate(() => ({
            eula: document.getElementById('eulaModal').classList.contains('open'),
            history: document.body.classList.contains('hide-history'),
            storage: Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)),
        }));
        assert.equal(after.eula, false);
        assert.equal(after.history, true);
        assert.ok(!after.storage.some((entry) => entry.includes(KEY)), 'the key never stands in browser storage');

        await page.click('#navSettings');
        await until(page, (k) => document.getElementById('pageSpeedKey').value === k, KEY, 'the key to come back from the store');
        assert.equal(await page.evaluate(() => document.getElementById('pageSpeedKey').type), 'password');

        const folder = path.join(program.config, 'Orvanta');
        const file = fs.readFileSync(path.join(folder, 'keys.json'), 'utf8');
        assert.ok(!file.includes(KEY), 'sealed at rest');
        assert.equal(fs.statSync(path.join(folder, 'keys.json')).mode & 0o777, 0o600);
        assert.equal(fs.statSync(path.join(folder, 'data.key')).mode & 0o777, 0o600);
        assert.deepEqual(tab.errors, []);
        assert.deepEqual(tab.blocked, []);
    } finally {
        await page.close();
    }
});
