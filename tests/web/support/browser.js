'use strict';
// Debian's Chromium driven by playwright-core, for every browser test file, the
// fake-backed ones and those against orvanta_harness alike.
//
//   const profile = await launchProfile();          // once per test file
//   const tab = await openPage(profile, origin, { storage: { wrenlet_eula_v2: 'accepted' } });
//   tab.page, tab.blocked (requests that left the origin), tab.errors, tab.dialogs
//   await profile.close();
//
// Each file gets a fresh, empty user-data folder. Every request that is not for
// the origin under test is aborted and recorded, so nothing leaves the machine.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PROCESS_WAIT_MS } = require('./until');

let chromium;
try {
    ({ chromium } = require('playwright-core'));
} catch (e) {
    throw new Error('playwright-core is missing: run scripts/install-deps (npm ci in tests/web)');
}

const CHROMIUM_FLAGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
];

function chromiumPath() {
    const exe = process.env.ORVANTA_CHROMIUM || '/usr/bin/chromium';
    if (!fs.existsSync(exe)) {
        throw new Error(exe + ' is missing: run scripts/install-deps (Debian package chromium)');
    }
    return exe;
}

async function launchProfile(options) {
    const opts = options || {};
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-browser-'));
    const context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: chromiumPath(),
        headless: true,
        args: CHROMIUM_FLAGS,
        viewport: opts.viewport || { width: 1280, height: 820 },
        locale: opts.locale || 'ru-RU',
        timezoneId: opts.timezoneId || 'Europe/Moscow',
        // Headless Chromium draws no scroll bars unless asked to.
        ignoreDefaultArgs: opts.showScrollbars ? ['--hide-scrollbars'] : [],
        timeout: PROCESS_WAIT_MS,
    });
    return {
        context,
        userDataDir,
        async close() {
            await context.close();
            fs.rmSync(userDataDir, { recursive: true, force: true });
        },
    };
}

// Opens the document at pathname on origin. storage: browser-storage keys to set
// before the page's script runs (a blank document of the same origin is loaded
// first to write them). clock: a time for page.clock to start from, installed
// before the page loads.
async function openPage(profile, origin, options) {
    const opts = options || {};
    const page = await profile.context.newPage();
    const tab = { page, blocked: [], errors: [], dialogs: [], origin };
    await page.route('**/*', (route) => {
        const url = route.request().url();
        let sameOrigin = false;
        try {
            sameOrigin = new URL(url).origin === origin;
        } catch (e) {
            sameOrigin = false;
        }
        if (sameOrigin) {
            return route.continue();
        }
        tab.blocked.push(url);
        return route.abort();
    });
    page.on('pageerror', (err) => tab.errors.push(String(err && err.stack ? err.stack : err)));
    page.on('dialog', (dialog) => {
        tab.dialogs.push(dialog.message());
        dialog.dismiss().catch(() => {});
    });
    if (opts.storage) {
        await page.goto(origin + '/__blank');
        await page.evaluate((entries) => {
            localStorage.clear();
            for (const [k, v] of Object.entries(entries)) {
                localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
            }
        }, opts.storage);
    }
    if (opts.clock !== undefined) {
        await page.clock.install({ time: opts.clock });
    }
    await page.goto(origin + (opts.path || '/'));
    return tab;
}

module.exports = { launchProfile, openPage, CHROMIUM_FLAGS };
