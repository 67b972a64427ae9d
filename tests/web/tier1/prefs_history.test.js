'use strict';
// Preferences, theme colours and the audit history, read from seeded storage.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(storage, body, extra) {
    const s = await startPage(profile, Object.assign({ storage: Object.assign({}, ACCEPTED, storage) }, extra || {}));
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, []);
    } finally {
        await s.close();
    }
}

function looks(page) {
    return page.evaluate(() => {
        const css = getComputedStyle(document.documentElement);
        const v = (name) => css.getPropertyValue(name).trim();
        const body = document.body.classList;
        return {
            prefs: getUiPrefs(),
            classes: ['hide-logs', 'export-hidden', 'export-icon', 'hide-history', 'hide-float'].filter((c) => body.contains(c)),
            historyButton: getComputedStyle(document.getElementById('navHistory')).display !== 'none',
            colors: { bg: v('--bg'), surface: v('--surface'), surface2: v('--surface2'), surface3: v('--surface3'), text: v('--text'), muted: v('--muted'), accent: v('--accent'), accent2: v('--accent2') },
        };
    });
}

const DEFAULT_PREFS = { logs: true, exportMode: 'text', history: true, float: true, telemetry: true };
const DEFAULT_COLORS = { bg: '#0f0f13', surface: '#17171f', surface2: '#2a2a31', surface3: '#252535', text: '#e2e2f0', muted: '#6b6b90', accent: '#7c5cfc', accent2: '#9479fd' };

test('stored preferences and colours are read member by member', async () => {
    const cases = [
        { name: 'nothing stored', storage: {}, prefs: {}, classes: [], colors: {} },
        { name: 'the older export form', storage: { wrenlet_ui_prefs: { export: false } }, prefs: { exportMode: 'hidden' }, classes: ['export-hidden'], colors: {} },
        { name: 'an unknown export mode', storage: { wrenlet_ui_prefs: { exportMode: 'big' } }, prefs: {}, classes: [], colors: {} },
        {
            name: 'switches of any kind, unknown members',
            storage: { wrenlet_ui_prefs: { logs: 0, history: '', float: 'no', telemetry: null, extra: false, exportMode: 'icon' } },
            prefs: { logs: false, history: false, float: true, telemetry: false, exportMode: 'icon' },
            classes: ['hide-logs', 'export-icon', 'hide-history'],
            colors: {},
        },
        { name: 'unreadable JSON', storage: { wrenlet_ui_prefs: '{"logs":', wrenlet_theme_colors: '[' }, prefs: {}, classes: [], colors: {} },
        { name: 'not an object', storage: { wrenlet_ui_prefs: '[false]', wrenlet_theme_colors: '"#fff"' }, prefs: {}, classes: [], colors: {} },
        {
            name: 'three upper-case hex digits and a colour name',
            storage: { wrenlet_theme_colors: { tabs: '#ABC', bg: 'red', buttons: ' #FF0000 ', nope: '#111111' } },
            prefs: {},
            classes: [],
            colors: { surface3: '#aabbcc', accent: '#ff0000', accent2: '#ff2e2e' },
        },
    ];
    for (const c of cases) {
        await withPage(c.storage, async ({ page }) => {
            const got = await looks(page);
            assert.deepEqual(got.prefs, Object.assign({}, DEFAULT_PREFS, c.prefs), c.name);
            assert.deepEqual(got.classes, c.classes, c.name);
            assert.equal(got.historyButton, !c.classes.includes('hide-history'), c.name);
            assert.deepEqual(got.colors, Object.assign({}, DEFAULT_COLORS, c.colors), c.name);
        });
    }
});

test('the interface switches store and apply; "Показать всё" restores the defaults', async () => {
    await withPage({}, async ({ page }) => {
        await page.click('#navInterface');
        await page.click('#prefHistory');
        await page.click('#prefExportMode [data-mode=icon]');
        let got = await looks(page);
        assert.deepEqual(got.prefs, Object.assign({}, DEFAULT_PREFS, { history: false, exportMode: 'icon' }));
        assert.deepEqual(got.classes, ['export-icon', 'hide-history']);
        assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_ui_prefs'))), got.prefs);
        assert.deepEqual(
            await page.evaluate(() => ['prefLogs', 'prefHistory', 'prefFloat', 'prefTelemetry'].map((id) => document.getElementById(id).classList.contains('on'))),
            [true, false, true, true]
        );
        await page.evaluate(() => setExportMode('sideways'));
        assert.equal((await looks(page)).prefs.exportMode, 'text');
        await page.click('[data-action=resetUiPrefs]');
        got = await looks(page);
        assert.deepEqual(got.prefs, DEFAULT_PREFS);
        assert.deepEqual(got.classes, []);
    });
});

test('a colour another slot already has is refused; another one is stored', async () => {
    await withPage({}, async ({ page }) => {
        await page.click('#navInterface');
        const state = () =>
            page.evaluate(() => ({
                warning: !document.getElementById('themeColorWarning').hidden,
                picker: document.getElementById('themeColor_tabs').value,
                stored: localStorage.getItem('wrenlet_theme_colors'),
                status: document.getElementById('statusText').textContent,
            }));
        await page.evaluate(() => setThemeColor('tabs', '#7C5CFC'));
        assert.deepEqual(await state(), { warning: true, picker: '#252535', stored: null, status: 'Цвет уже используется в другом параметре' });
        assert.equal(await page.evaluate(() => document.getElementById('themeColorWarning').textContent), 'Этот цвет уже используется. Выбери другой, чтобы интерфейс не сливался.');

        await page.$eval('#themeColor_tabs', (el) => {
            el.value = '#123456';
            el.dispatchEvent(new Event('change', { bubbles: true }));
        });
        const after = await state();
        assert.equal(after.warning, false);
        assert.equal(JSON.parse(after.stored).tabs, '#123456');
        assert.equal((await looks(page)).colors.surface3, '#123456');

        // Not a colour, or not a slot: ignored.
        await page.evaluate(() => {
            setThemeColor('tabs', 'blue');
            setThemeColor('sidebar', '#010101');
        });
        assert.equal(JSON.parse((await state()).stored).tabs, '#123456');

        await page.click('[data-action=resetThemeColors]');
        assert.deepEqual((await looks(page)).colors, DEFAULT_COLORS);
        assert.equal((await state()).stored, null);
    });
});

const NOW = Date.parse('2030-03-10T12:00:00.000Z');
const DAY = 86400000;

function site(i) {
    return 'https://site' + i + '.example/';
}

test('the history keeps one entry per site, newest first, at most 20', async () => {
    await withPage(
        {},
        async ({ page }) => {
            await page.clock.pauseAt(NOW);
            const history = () => page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_audit_history')));
            await page.evaluate(() => {
                // The audit's figures, not the rows the page holds.
                D.rows = [{}];
                D.counts = { internal: 3, errors: 1 };
                rememberAudit({ base_url: 'https://a.example/' });
                rememberAudit({});
                rememberAudit(null);
            });
            assert.deepEqual(await history(), [{ url: 'https://a.example/', date: '2030-03-10T12:00:00.000Z', pages: 3, errors: 1 }]);

            await page.clock.runFor(DAY);
            await page.evaluate(() => {
                rememberAudit({ base_url: 'https://b.example/' });
                D.counts = { internal: 1, errors: 0 };
                rememberAudit({ base_url: 'https://a.example/' });
            });
            assert.deepEqual(
                (await history()).map((e) => [e.url, e.date, e.pages]),
                [
                    ['https://a.example/', '2030-03-11T12:00:00.000Z', 1],
                    ['https://b.example/', '2030-03-11T12:00:00.000Z', 3],
                ]
            );

            await page.evaluate((sites) => sites.forEach((url) => rememberAudit({ base_url: url })), Array.from({ length: 21 }, (_, i) => site(i)));
            const list = await history();
            assert.equal(list.length, 20);
            assert.equal(list[0].url, site(20));
            assert.equal(list[19].url, site(1));
        },
        { clock: NOW - 60000 }
    );
});

test('the history screen counts the week, lists the loaded site first without storing it, and escapes what it shows', async () => {
    const stored = [
        { url: 'https://fresh.example/', date: new Date(NOW - 2 * DAY).toISOString(), pages: 10, errors: 0 },
        { url: 'http://old.example/<b>', date: new Date(NOW - 8 * DAY).toISOString(), pages: 5, errors: 2 },
        { url: 'https://edge.example/', date: new Date(NOW + 1000 - 7 * DAY).toISOString(), pages: 'x', errors: 0 },
        { url: 42, date: 'no' },
        'junk',
    ];
    await withPage(
        { wrenlet_audit_history: stored },
        async ({ page }) => {
            await page.clock.pauseAt(NOW + 1000);
            await page.evaluate(() => {
                D.si = { base_url: 'https://loaded.example/' };
                D.rows = [{}, {}];
                D.counts = { internal: 2, errors: 0 };
            });
            await page.click('#navHistory');
            const screen = await page.evaluate(() => ({
                figures: ['histTotal', 'histWeek', 'histPages'].map((id) => document.getElementById(id).textContent),
                urls: Array.from(document.querySelectorAll('.hist-url')).map((el) => el.textContent),
                badges: Array.from(document.querySelectorAll('.hist-row .badge')).map((el) => el.className),
                meta: document.querySelectorAll('.hist-meta')[2].textContent,
                bold: document.querySelectorAll('#historyList b').length,
                status: document.getElementById('statusText').textContent,
                storedUrls: JSON.parse(localStorage.getItem('wrenlet_audit_history')).map((e) => e.url),
            }));
            // The loaded site counts now; the edge entry is exactly seven days old at the list's build time.
            assert.deepEqual(screen.figures, ['4', '3', '17']);
            assert.deepEqual(screen.urls, ['loaded.example/', 'fresh.example/', 'old.example/<b>', 'edge.example/']);
            assert.deepEqual(screen.badges, ['badge green', 'badge green', 'badge purple', 'badge green']);
            assert.match(screen.meta, /^\d\d\.\d\d\.2030, \d\d:\d\d:\d\d · 5 страниц · 2 ошибок$/);
            assert.equal(screen.bold, 0);
            assert.equal(screen.status, 'История аудитов');
            assert.deepEqual(screen.storedUrls, ['https://fresh.example/', 'http://old.example/<b>', 'https://edge.example/', 42, undefined]);
        },
        { clock: NOW - 60000 }
    );
    await withPage({}, async ({ page }) => {
        await page.click('#navHistory');
        assert.equal(await page.evaluate(() => document.getElementById('historyList').textContent), 'История появится после первого аудита в этой сборке.');
    });
});
