'use strict';
// The frame: the agreement gate, navigation, the keyboard, dialogs, the toast,
// outside links and usage events.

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

async function withPage(options, body) {
    const s = await startPage(profile, options);
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
    } finally {
        await s.close();
    }
}

function statusText(page) {
    return page.evaluate(() => document.getElementById('statusText').textContent);
}

function eulaState(page) {
    return page.evaluate(() => ({
        open: document.getElementById('eulaModal').classList.contains('open'),
        later: getComputedStyle(document.getElementById('eulaLater')).display !== 'none',
        cross: getComputedStyle(document.getElementById('eulaClose')).display !== 'none',
        accept: !document.getElementById('eulaAccept').disabled,
        ticked: document.getElementById('eulaAgree').checked,
        stored: localStorage.getItem('wrenlet_eula_v2'),
    }));
}

test('fresh storage forces the agreement: nothing closes it and no audit starts until it is accepted', async () => {
    await withPage({}, async ({ page, api }) => {
        assert.deepEqual(await eulaState(page), { open: true, later: false, cross: false, accept: false, ticked: false, stored: null });

        await page.keyboard.press('Escape');
        await page.mouse.click(5, 400); // the dimmed backdrop
        assert.equal((await eulaState(page)).open, true);

        await page.evaluate(() => {
            document.getElementById('urlInp').value = 'example.com';
        });
        await page.keyboard.press('F5');
        await page.evaluate(() => startAudit());
        assert.equal(await statusText(page), 'Нужно принять соглашение');
        assert.equal((await eulaState(page)).open, true);

        await page.click('#eulaAgree');
        assert.equal((await eulaState(page)).accept, true);
        await page.click('#eulaAgree');
        assert.equal((await eulaState(page)).accept, false);
        await page.evaluate(() => acceptEula());
        assert.equal((await eulaState(page)).stored, null, 'an unticked box stores nothing');

        await page.click('#eulaAgree');
        await page.click('#eulaAccept');
        assert.deepEqual(await eulaState(page), { open: false, later: false, cross: false, accept: true, ticked: true, stored: 'accepted' });
        assert.equal(await statusText(page), 'Соглашение принято');
        assert.equal(api.requestsTo('/api/start').length, 0);
    });
});

test('opened from the Help menu after acceptance, the agreement shows the box ticked and both ways to close it', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
        assert.equal((await eulaState(page)).open, false);
        await page.evaluate(() => showEula(true));
        assert.deepEqual(await eulaState(page), { open: true, later: true, cross: true, accept: true, ticked: true, stored: 'accepted' });
        await page.keyboard.press('Escape');
        assert.equal((await eulaState(page)).open, false);
        await page.evaluate(() => showEula(true));
        await page.click('#eulaClose');
        assert.equal((await eulaState(page)).open, false);
    });
});

test('each side-bar button shows exactly one screen and marks itself', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
        const state = () =>
            page.evaluate(() => ({
                shown: APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
                active: Array.from(document.querySelectorAll('.side-btn.active')).map((b) => b.id),
            }));
        assert.deepEqual(await state(), { shown: ['screen-start'], active: ['navNew'] });
        assert.equal(await page.evaluate(() => document.getElementById('navCurrent').disabled), true);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'urlInp');
        assert.equal(await statusText(page), 'Готов к аудиту');

        const cases = [
            ['navHistory', 'screen-history'],
            ['navReports', 'screen-reports'],
            ['navOstrik', 'screen-ostrik'],
            ['navSettings', 'screen-settings'],
            ['navInterface', 'screen-interface'],
            ['navNew', 'screen-start'],
        ];
        for (const [nav, screen] of cases) {
            await page.click('#' + nav);
            assert.deepEqual(await state(), { shown: [screen], active: [nav] }, nav);
        }

        // Loaded rows enable the current audit; a running crawl disables a new one.
        await page.evaluate(() => {
            D.rows = [{ url: 'https://example.com/' }];
            refreshAuditButtons();
        });
        assert.equal(await page.evaluate(() => document.getElementById('navCurrent').disabled), false);
        await page.click('#navCurrent');
        assert.deepEqual(await state(), { shown: ['screen-report'], active: ['navReports'] });
        await page.evaluate(() => {
            auditRunning = true;
            refreshAuditButtons();
        });
        assert.equal(await page.evaluate(() => document.getElementById('navNew').disabled), true);
    });
});

test('shortcuts act inside text fields with their defaults suppressed, and F5 never reloads', async () => {
    await withPage({ storage: ACCEPTED, replies: { '/api/start': { body: { ok: true } } } }, async ({ page, api }) => {
        await page.evaluate(() => {
            window.__marker = 'kept';
            window.__calls = [];
            for (const name of ['showDocumentation', 'stopAudit', 'newAudit', 'saveCrawlProject']) {
                window[name] = () => window.__calls.push(name);
            }
            window.__prevented = [];
            window.addEventListener('keydown', (e) => window.__prevented.push(e.key + ':' + e.defaultPrevented));
        });
        await page.fill('#urlInp', 'example.com');
        const cases = [
            ['F1', 'showDocumentation'],
            ['F6', 'stopAudit'],
            ['Control+n', 'newAudit'],
            ['Control+Shift+N', 'newAudit'],
            ['Control+s', 'saveCrawlProject'],
            ['Control+S', 'saveCrawlProject'],
        ];
        for (const [key, expected] of cases) {
            await page.focus('#urlInp');
            await page.evaluate(() => {
                window.__calls = [];
                window.__prevented = [];
            });
            await page.keyboard.press(key);
            const got = await page.evaluate(() => ({ calls: window.__calls, prevented: window.__prevented.slice(-1)[0] }));
            assert.deepEqual(got.calls, [expected], key);
            assert.match(got.prevented, /:true$/, key);
        }

        await page.focus('#urlInp');
        await page.keyboard.press('Control+o');
        await api.waitFor('/api/open/folder');

        await page.focus('#urlInp');
        await page.keyboard.press('F5');
        const [start] = await api.waitFor('/api/start');
        assert.equal(start.json.url, 'https://example.com');
        assert.equal(await page.evaluate(() => window.__marker), 'kept');
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen-crawl')).display), 'flex');
    });
});

test('Enter and Ctrl+C reach the table only outside fields, with a row selected on the shown table', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
        await page.evaluate(() => {
            window.__calls = [];
            // The table view opens only with an audit to show.
            D.rows = [{ url: 'https://shop.example/' }];
            window.openSelectedRowURL = () => window.__calls.push('open');
            window.copySelectedOrRows = () => window.__calls.push('copy');
        });
        const cases = [
            // screen, row selected, cells selected, focus in a field, key, expected
            ['table', true, false, false, 'Enter', ['open']],
            ['table', true, false, true, 'Enter', []],
            ['table', false, false, false, 'Enter', []],
            ['start', true, false, false, 'Enter', []],
            ['table', true, false, false, 'Control+c', ['copy']],
            ['table', true, false, false, 'Control+C', ['copy']],
            ['table', true, true, false, 'Control+c', []],
            ['table', true, false, true, 'Control+c', []],
            ['table', false, false, false, 'Control+c', []],
        ];
        for (const [screen, row, cells, typing, key, expected] of cases) {
            await page.evaluate(
                ([scr, r, c]) => {
                    window.tableRowSelected = () => r;
                    window.tableCellSelected = () => c;
                    if (scr === 'table') {
                        switchView('table');
                    } else {
                        newAudit();
                    }
                    document.activeElement.blur();
                    window.__calls = [];
                },
                [screen, row, cells]
            );
            if (typing) {
                await page.evaluate(() => {
                    const field = document.createElement('input');
                    field.id = 'probeField';
                    document.getElementById('screen-table').appendChild(field);
                    field.focus();
                });
            }
            await page.keyboard.press(key);
            assert.deepEqual(await page.evaluate(() => window.__calls), expected, JSON.stringify([screen, row, cells, typing, key]));
            await page.evaluate(() => document.getElementById('probeField') && document.getElementById('probeField').remove());
        }
    });
});

test('the message dialog shows text as text; the backdrop closes it without the action, the button runs it', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
        await page.evaluate(() => {
            window.__ran = 0;
            showInfoModal('', '<img src=x onerror="window.__xss=1">\nline 2', '', () => window.__ran++, false);
        });
        const shown = await page.evaluate(() => ({
            title: document.getElementById('infoModalTitle').textContent,
            text: document.getElementById('infoModalBody').textContent,
            images: document.querySelectorAll('#infoModalBody img').length,
            primary: document.getElementById('infoModalPrimary').textContent,
            cancel: getComputedStyle(document.getElementById('infoModalCancel')).display,
        }));
        assert.deepEqual(shown, { title: 'Orvanta', text: '<img src=x onerror="window.__xss=1">\nline 2', images: 0, primary: 'ОК', cancel: 'none' });
        await page.mouse.click(5, 400);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('infoModal').classList.contains('open'), window.__ran]), [false, 0]);

        await page.evaluate(() => showInfoModal('T', 'x', 'Go', () => window.__ran++, true));
        assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('infoModalCancel')).display), 'none');
        await page.click('#infoModalPrimary');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('infoModal').classList.contains('open'), window.__ran, window.__xss]), [false, 1, undefined]);
    });
});

test('the toast opens the audits folder and hides itself after 9 s', async () => {
    const start = Date.parse('2030-01-01T10:00:00Z');
    await withPage({ storage: ACCEPTED, clock: start }, async ({ page, api }) => {
        await page.clock.pauseAt(start + 60000);
        await page.evaluate(() => showDownloadToast('', '<b>f</b>'));
        const open = () => page.evaluate(() => document.getElementById('downloadToast').classList.contains('open'));
        assert.deepEqual(await page.evaluate(() => [document.getElementById('downloadToastTitle').textContent, document.getElementById('downloadToastFile').textContent]), ['Экспорт готов', '<b>f</b>']);
        await page.click('#downloadToast [data-action=openFolder]');
        const [req] = await api.waitFor('/api/open/folder');
        assert.equal(req.method, 'GET');
        await page.clock.runFor(8999);
        assert.equal(await open(), true);
        await page.clock.runFor(2);
        assert.equal(await open(), false);
    });
});

test('outside links open through the program and never load in the view', async () => {
    let fallback = false;
    const replies = { '/api/open/url': () => (fallback ? { drop: true } : { body: { ok: true } }) };
    await withPage({ storage: ACCEPTED, replies }, async ({ page, api }) => {
        await page.evaluate(() => {
            window.__opened = [];
            window.open = (...args) => window.__opened.push(args);
            const box = document.getElementById('screen-start');
            box.insertAdjacentHTML(
                'beforeend',
                '<a id="l1" href="https://example.org/a?b=c&amp;d=%20" rel="noopener noreferrer">x</a><a id="l2" href="javascript:window.__xss=1">y</a><a id="l3" href="HTTP://EXAMPLE.ORG/">z</a>'
            );
        });
        const before = page.url();
        await page.click('#l1');
        const [first] = await api.waitFor('/api/open/url');
        assert.equal(first.query.url, 'https://example.org/a?b=c&d=%20');
        await page.click('#l2');
        await page.click('#l3');
        await api.waitFor('/api/open/url', 2);
        assert.equal(api.requestsTo('/api/open/url')[1].query.url, 'HTTP://EXAMPLE.ORG/');
        assert.equal(page.url(), before);
        assert.equal(await page.evaluate(() => window.__xss), undefined);

        fallback = true;
        await page.click('#l1');
        await page.waitForFunction(() => window.__opened.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__opened), [['https://example.org/a?b=c&d=%20', '_blank', 'noopener,noreferrer']]);
        const sent = api.requestsTo('/api/open/url').length;
        assert.equal(await page.evaluate(() => openURLValue('ftp://example.org/')), false);
        assert.equal(api.requestsTo('/api/open/url').length, sent);
    });
});

test('"app_start" is sent exactly once at start-up, and nothing is sent with the preference off', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page, api }) => {
        await api.waitFor('/api/telemetry/event');
        const events = api.requestsTo('/api/telemetry/event');
        assert.deepEqual(events.map((r) => [r.method, r.headers['content-type'], r.text]), [['POST', 'application/json', '{"event":"app_start","count":0}']]);
        await page.evaluate(() => trackEvent('export_done', { success: false, count: '7' }));
        await api.waitFor('/api/telemetry/event', 2);
        assert.equal(api.requestsTo('/api/telemetry/event')[1].text, '{"event":"export_done","count":7,"success":false}');
    });
    await withPage({ storage: Object.assign({ wrenlet_ui_prefs: { telemetry: false } }, ACCEPTED) }, async ({ page, api }) => {
        await page.evaluate(() => trackEvent('crawl_start', { count: 5 }));
        await page.evaluate(() => fetch('/api/keys/get?name=pagespeed'));
        assert.deepEqual(api.requests.map((r) => r.path), ['/api/keys/get']);
    });
});

test('the export screen without an audit shows its note, and its three switches only flip', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page, api }) => {
        await page.click('#navReports');
        const note = await page.evaluate(() => document.getElementById('reportsCurrent').textContent);
        assert.equal(note, 'Пока нет готового аудита. Запусти проверку сайта, и здесь появятся кнопки скачивания DOCX, XLSX и CSV.');
        assert.equal(await statusText(page), 'Отчёты');
        const switches = '#screen-reports .switch';
        const before = await page.$$eval(switches, (els) => els.map((el) => el.classList.contains('on')));
        assert.deepEqual(before, [false, true, true]);
        for (const el of await page.$$(switches)) {
            await el.click();
        }
        assert.deepEqual(await page.$$eval(switches, (els) => els.map((el) => el.classList.contains('on'))), [true, false, false]);
        assert.deepEqual(api.requests.map((r) => r.path), ['/api/telemetry/event']);
    });
});

test('the log selection holds for 1.2 s after the mouse is released and while it is pressed again, and the wheel scrolls the tab strip sideways', async () => {
    const start = Date.parse('2030-01-01T10:00:00Z');
    await withPage({ storage: ACCEPTED, clock: start }, async ({ page }) => {
        await page.clock.pauseAt(start + 60000);
        await page.evaluate(() => {
            const screen = document.getElementById('screen-start');
            screen.insertAdjacentHTML(
                'afterbegin',
                '<pre id="crawlLog" style="width:300px;height:80px">line</pre>' +
                    '<div class="tbl-tabs" style="width:200px;overflow-x:auto;white-space:nowrap"><span style="display:inline-block;width:2000px">tabs</span></div>'
            );
        });
        const log = await page.$('#crawlLog');
        const box = await log.boundingBox();
        await page.mouse.move(box.x + 10, box.y + 10);
        await page.mouse.down();
        assert.equal(await page.evaluate(() => logSelecting), true);
        await page.mouse.up();
        await page.clock.runFor(1199);
        assert.equal(await page.evaluate(() => logSelecting), true);
        await page.clock.runFor(2);
        assert.equal(await page.evaluate(() => logSelecting), false);

        // A press while a release is pending cancels it: the guard holds as long
        // as the button does, whether the pending end came from a release or from
        // the pointer leaving the log.
        const held = () => page.evaluate(() => logSelecting);
        await page.mouse.down();
        await page.mouse.up();
        await page.clock.runFor(600);
        await page.mouse.down();
        await page.clock.runFor(5000);
        assert.equal(await held(), true, 'still pressed after a release and a new press');
        await page.mouse.up();
        await page.clock.runFor(1201);
        assert.equal(await held(), false);
        await page.mouse.move(box.x + box.width + 40, box.y + 10);
        await page.clock.runFor(600);
        await page.mouse.move(box.x + 10, box.y + 10);
        await page.mouse.down();
        await page.clock.runFor(5000);
        assert.equal(await held(), true, 'still pressed after leaving the log and coming back');
        await page.mouse.up();
        await page.clock.runFor(1199);
        assert.equal(await held(), true);
        await page.clock.runFor(2);
        assert.equal(await held(), false);

        const strip = await (await page.$('.tbl-tabs')).boundingBox();
        await page.mouse.move(strip.x + 20, strip.y + 5);
        await page.mouse.wheel(0, 120);
        await page.waitForFunction(() => document.querySelector('.tbl-tabs').scrollLeft === 120);
        // A mostly sideways turn scrolls as the browser scrolls it.
        await page.mouse.wheel(60, 10);
        await page.waitForFunction(() => document.querySelector('.tbl-tabs').scrollLeft === 180);
    });
});

test('a click outside the menus and split buttons closes them', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page }) => {
        await page.evaluate(() => {
            window.__closed = [];
            window.closeMenus = () => window.__closed.push('menus');
            window.closeDownloadMenus = () => window.__closed.push('split');
            document.getElementById('menuBar').innerHTML = '<div class="menu-group" id="mg"><button type="button">File</button></div>';
        });
        await page.click('#mg button');
        assert.deepEqual(await page.evaluate(() => window.__closed), ['split']);
        await page.evaluate(() => (window.__closed = []));
        await page.mouse.click(700, 700);
        assert.deepEqual(await page.evaluate(() => window.__closed), ['menus', 'split']);
    });
});
