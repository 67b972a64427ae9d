'use strict';
// The toast and the floating audit card over every screen, at the smallest
// window the program supports and a large one: neither may lie over any
// visible part of a control, and a file name in the toast breaks only after a
// path separator.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { until } = require('../support/until');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

const LONG_PATH = '/home/user/.local/share/Orvanta/audits/docs.python.example/2030-01-01_standard_seo_report.docx';

const REPLIES = {
    '/api/templates/list': { body: { ok: true, templates: [], active: '', dir: '/home/u/.config/Orvanta/templates' } },
    '/api/table': { body: { tab: 'internal', rows: [{ url: 'https://shop.example/', status: 200, title: 'Home' }], total: 1, offset: 0, limit: 220, hasMore: false } },
};

// Each screen as its own command opens it; the report and the table over a
// light report of one page, as after a crawl.
const SCREENS = {
    'screen-start': () => showAppScreen('screen-start', 'navNew', 'flex'),
    'screen-crawl': () => showAppScreen('screen-crawl', 'navCurrent', 'flex'),
    'screen-report': () => showReport(),
    'screen-table': () => switchView('table'),
    'screen-history': () => showHistory(),
    'screen-reports': () => showReports(),
    'screen-settings': () => showSettings(),
    'screen-interface': () => showInterface(),
    'screen-template': () => showTemplateEditor(),
    'screen-ostrik': () => showOstrik(),
};

// The floaters shown, in turn: the toast with a long path, the card of a
// finished audit, and both at once.
const FLOATERS = ['toast', 'card', 'both'];

// The visible part of every control of the page against the floaters' boxes:
// a control's box is cut to every ancestor that clips it and to the window.
function overlaps(page) {
    return page.evaluate(() => {
        const floaters = ['downloadToast', 'auditFloat']
            .map((id) => document.getElementById(id))
            .filter((el) => getComputedStyle(el).display !== 'none')
            .map((el) => ({ id: el.id, box: el.getBoundingClientRect() }));
        const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const seen = [];
        const controls = document.querySelectorAll('button, input, select, textarea, a[href], [data-action], [data-change], label.check');
        for (const el of controls) {
            if (el.closest('#floatDock') || el.closest('.modal')) {
                continue;
            }
            const style = getComputedStyle(el);
            if (style.visibility === 'hidden' || el.getClientRects().length === 0) {
                continue;
            }
            const r = el.getBoundingClientRect();
            let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
            box = { left: Math.max(box.left, 0), top: Math.max(box.top, 0), right: Math.min(box.right, innerWidth), bottom: Math.min(box.bottom, innerHeight) };
            for (let up = el.parentElement; up; up = up.parentElement) {
                const s = getComputedStyle(up);
                if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
                    const c = up.getBoundingClientRect();
                    box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
                }
            }
            if (box.right <= box.left || box.bottom <= box.top) {
                continue;
            }
            for (const f of floaters) {
                if (meets(box, f.box)) {
                    seen.push(f.id + ' over ' + (el.id || el.dataset.action || el.textContent.trim().slice(0, 30) || el.tagName));
                }
            }
        }
        return { shown: floaters.map((f) => f.id), seen };
    });
}

function show(page, floater) {
    return page.evaluate((which) => {
        hideDownloadToast();
        auditDoneNotice = which !== 'toast';
        updateAuditFloat({});
        if (which !== 'card') {
            showDownloadToast('Стандартный DOCX готов', '/home/user/.local/share/Orvanta/audits/docs.python.example/2030-01-01_standard_seo_report.docx');
        }
    }, floater);
}

// The main area has followed the band once its room matches the band's height.
function settled(page) {
    return until(page, () => {
        const dock = document.getElementById('floatDock');
        return document.body.classList.contains('float-room') === dock.offsetHeight > 0 && document.body.style.getPropertyValue('--float-height') === dock.offsetHeight + 'px';
    }, null, 'the room above the band');
}

test('no toast or card covers a control on any screen at 1024 x 700 and 1600 x 1000', async () => {
    // The page's clock stands still, so no toast hides itself between checks.
    const start = Date.parse('2030-01-01T10:00:00Z');
    const s = await startPage(profile, { storage: ACCEPTED, replies: REPLIES, clock: start });
    try {
        await s.page.clock.pauseAt(start + 60000);
        await s.page.evaluate(() => {
            D = Object.assign(emptyAuditData(), { rows: [{ url: 'https://shop.example/', status: 200, title: 'Home' }] });
        });
        for (const size of [{ width: 1024, height: 700 }, { width: 1600, height: 1000 }]) {
            await s.page.setViewportSize(size);
            for (const [screen, open] of Object.entries(SCREENS)) {
                await s.page.evaluate(open);
                for (const floater of FLOATERS) {
                    await show(s.page, floater);
                    await settled(s.page);
                    const where = screen + ', ' + floater + ', ' + size.width + 'x' + size.height;
                    const found = await overlaps(s.page);
                    // The card leads back to the audit, so the audit's own screens never show it.
                    const ownScreen = ['screen-crawl', 'screen-report', 'screen-table'].includes(screen);
                    const want = { toast: ['downloadToast'], card: ownScreen ? [] : ['auditFloat'], both: ownScreen ? ['downloadToast'] : ['downloadToast', 'auditFloat'] }[floater];
                    assert.deepEqual(found.shown, want, where + ': shown');
                    assert.deepEqual(found.seen, [], where);
                    // Scrolled to its end, the screen still keeps every control clear.
                    await s.page.evaluate(() => {
                        const main = document.querySelector('main.app-shell');
                        main.scrollTop = main.scrollHeight;
                    });
                    assert.deepEqual((await overlaps(s.page)).seen, [], where + ', scrolled to the end');
                }
            }
        }
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
    } finally {
        await s.close();
    }
});

test('a file name in the toast breaks only after a path separator, and the toast text stays the value', async () => {
    const s = await startPage(profile, { storage: ACCEPTED });
    try {
        await s.page.setViewportSize({ width: 1024, height: 700 });
        const cases = [
            { file: LONG_PATH, path: true },
            { file: 'shop.example_2030-01-01_standard_seo_report_with_a_long_name.docx', path: true },
            { file: 'Проверь host/URL, порт, логин и пароль/ключ', path: false },
            { file: 'HTTP 400', path: false },
        ];
        for (const c of cases) {
            const lines = await s.page.evaluate((file) => {
                showDownloadToast('Стандартный DOCX готов', file);
                const el = document.getElementById('downloadToastFile');
                // Each drawn line's text, from the boxes of its characters.
                const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
                const rows = new Map();
                for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                    for (let i = 0; i < node.length; i++) {
                        const range = document.createRange();
                        range.setStart(node, i);
                        range.setEnd(node, i + 1);
                        const rect = range.getClientRects()[0];
                        if (rect) {
                            const key = Math.round(rect.top);
                            rows.set(key, (rows.get(key) || '') + node.data[i]);
                        }
                    }
                }
                const box = el.getBoundingClientRect();
                return { text: el.textContent, lines: Array.from(rows.keys()).sort((a, b) => a - b).map((k) => rows.get(k)), overflow: el.scrollWidth > el.clientWidth, inside: box.right <= innerWidth };
            }, c.file);
            assert.equal(lines.text, c.file);
            assert.equal(lines.inside, true, c.file);
            if (c.path) {
                for (const line of lines.lines.slice(0, -1)) {
                    assert.ok(line.endsWith('/'), 'a line of ' + JSON.stringify(lines.lines) + ' ends inside a name');
                }
                assert.equal(lines.overflow, false, c.file + ' fits the toast');
            }
        }
        assert.deepEqual(s.tab.errors, [], 'no script errors');
    } finally {
        await s.close();
    }
});
