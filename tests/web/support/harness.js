'use strict';
// The program itself for the tier-2 browser tests: orvanta_harness on 127.0.0.1
// with its own temporary audits and configuration folders, keys sealed under
// the file form, launchers that only write their argv to a log, and every
// outside service pointed at a closed loopback port, so nothing leaves the
// machine. The fixture site (tests/support/fixture_site.cpp) is the site it
// crawls.
//
//   const site = await startFixtureSite();             // or { hostileHome: true }, { large: true }
//   const program = await startHarness();
//   program.origin, program.audits, program.config, program.launches()
//   await program.stop(); await site.stop();

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PROCESS_WAIT_MS } = require('./until');

// Nothing listens here: every outside service answers "connection refused".
const CLOSED_PORT_ORIGIN = 'http://127.0.0.1:9';
const SERVICE_SETTINGS = [
    'ORVANTA_PAGESPEED_URL',
    'ORVANTA_CONTENTWATCH_URL',
    'ORVANTA_RDAP_URL',
    'ORVANTA_GEO_URL',
    'ORVANTA_FAVICON_URL',
    'ORVANTA_RELEASE_URL',
    'ORVANTA_USAGE_URL',
    'ORVANTA_ASSISTANT_URL',
];

function programPath(variable) {
    const file = process.env[variable];
    if (!file || !fs.existsSync(file)) {
        throw new Error(variable + ' does not name a built program; run the tier-2 browser tests through ctest');
    }
    return file;
}

// Starts a program that prints "listening http://127.0.0.1:PORT/" first.
function startListening(file, args, env) {
    return new Promise((resolve, reject) => {
        const child = spawn(file, args, { env: env, stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(path.basename(file) + ' did not start: ' + err));
        }, PROCESS_WAIT_MS);
        child.stderr.on('data', (d) => {
            err += d;
        });
        child.stdout.on('data', (d) => {
            out += d;
            const m = /^listening (http:\/\/127\.0\.0\.1:\d+)\/\n/.exec(out);
            if (m) {
                clearTimeout(timer);
                resolve({ child, origin: m[1], stderr: () => err });
            }
        });
        child.on('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(path.basename(file) + ' exited with ' + code + ': ' + err));
        });
    });
}

function stopChild(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) {
            resolve();
            return;
        }
        const timer = setTimeout(() => child.kill('SIGKILL'), PROCESS_WAIT_MS);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve();
        });
        child.kill('SIGTERM');
    });
}

async function startFixtureSite(options) {
    const opts = options || {};
    const args = ['--port', '0'].concat(opts.hostileHome ? ['--hostile-home'] : [], opts.large ? ['--large'] : []);
    const started = await startListening(programPath('ORVANTA_FIXTURE_SITE'), args, process.env);
    started.child.removeAllListeners('exit');
    return {
        origin: started.origin,
        url: (p) => started.origin + p,
        stop: () => stopChild(started.child),
    };
}

async function startHarness() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-tier2-'));
    const audits = path.join(dir, 'audits');
    const config = path.join(dir, 'config');
    const launchLog = path.join(dir, 'launches.log');
    fs.mkdirSync(audits);
    fs.mkdirSync(config);
    const env = Object.assign({}, process.env, { ORVANTA_SECRET_STORE: 'file', ORVANTA_SCREENSHOT_URL: '' });
    for (const name of SERVICE_SETTINGS) {
        env[name] = CLOSED_PORT_ORIGIN;
    }
    // The sanitizers' leak report at exit says nothing about these tests.
    env.ASAN_OPTIONS = [env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
    const started = await startListening(
        programPath('ORVANTA_HARNESS'),
        ['--port', '0', '--audits', audits, '--config', config, '--launch-log', launchLog],
        env
    );
    started.child.removeAllListeners('exit');
    return {
        origin: started.origin,
        audits,
        config,
        // Every launch so far, as the argv lists the harness recorded.
        launches() {
            if (!fs.existsSync(launchLog)) {
                return [];
            }
            return fs
                .readFileSync(launchLog, 'utf8')
                .split('\n')
                .filter(Boolean)
                .map((line) => JSON.parse(line));
        },
        async api(p, init) {
            const response = await fetch(started.origin + p, init);
            return { status: response.status, body: await response.text() };
        },
        async stop() {
            await stopChild(started.child);
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}

module.exports = { startFixtureSite, startHarness, CLOSED_PORT_ORIGIN };
