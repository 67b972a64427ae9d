'use strict';
// Audits of the fixture site run from the page through the program itself: the
// run to the table screen, the report view, crawl files, and the hostile page's
// payloads over every screen this part of the page draws.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile, openPage } = require('../support/browser');
const { startFixtureSite, startHarness } = require('../support/harness');
const { eventually, until } = require('../support/until');

const ACCEPTED = { wrenlet_eula_v2: 'accepted' };
// A save or an open runs the program's real work on a sanitizer build, beside a
// whole test run: the wait ends as soon as it is done.
const SAVE_OPEN_WAIT_MS = 30000;
// The fixture's home page reaches 12 internal URLs: nine pages, the 301, and
// three that answer 404 (/missing, and two addresses the hostile page and the
// sitemap make up), plus one external host.
const FIXTURE_PAGES = '12';
const FIXTURE_ERRORS = '3';

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withProgram(options, body) {
    const site = await startFixtureSite({ hostileHome: options.hostileHome });
    const program = await startHarness();
    const tab = await openPage(profile, program.origin, { storage: options.storage });
    try {
        await body({ site, program, tab, page: tab.page });
        assert.deepEqual(tab.errors, [], 'no script errors');
        assert.deepEqual(tab.blocked, [], 'no request left the origin');
        assert.deepEqual(tab.dialogs, [], 'no dialogs');
        assert.equal(await tab.page.evaluate(() => window.__xss), undefined);
    } finally {
        await tab.page.close();
        await program.stop();
        await site.stop();
    }
}

function shownScreens(page) {
    return page.evaluate(() => APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
}

function statusBar(page) {
    return page.evaluate(() => ['statusUrl', 'statusPages', 'statusErrors', 'statusReport'].map((id) => document.getElementById(id).textContent));
}

// Starts an audit from the start screen and waits for the table screen.
async function crawl(page, url, maxPages) {
    await page.fill('#urlInp', url);
    await page.fill('#maxPages', String(maxPages || 0));
    await page.click('#startBtn');
    await until(page, () => getComputedStyle(document.getElementById('screen-crawl')).display !== 'none', null, 'the crawl screen');
    await until(page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the end of the run', 60000);
}

test('accept, start, and the run ends on the table screen with the fixture\'s counts; the report view is built', async () => {
    await withProgram({}, async ({ site, program, page }) => {
        await page.click('#eulaAgree');
        await page.click('#eulaAccept');
        await crawl(page, site.origin);
        const host = site.origin.replace('http://', '');
        assert.deepEqual(await statusBar(page), [host, FIXTURE_PAGES, FIXTURE_ERRORS, 'Можно скачать']);
        const progress = JSON.parse((await program.api('/api/progress')).body);
        assert.deepEqual([String(progress.total), String(progress.errors)], [FIXTURE_PAGES, FIXTURE_ERRORS]);
        assert.match(await page.evaluate(() => document.getElementById('crawlLog').textContent), /HTTP 404 {2}http:\/\/127\.0\.0\.1:\d+\/missing/);

        // The table screen's own header comes with the tables; its view toggle is switchView.
        await page.evaluate(() => switchView('report'));
        assert.deepEqual(await shownScreens(page), ['screen-report']);
        const report = await page.evaluate(() => ({
            domain: document.getElementById('rhDomain').textContent,
            sections: document.querySelectorAll('#reportSections .rsec').length,
            score: document.querySelector('#reportHero .score').textContent,
            errors: document.querySelectorAll('#reportSections .rsec:nth-child(7) tbody tr').length,
            dupes: Array.from(document.querySelectorAll('#reportSections .dupe-head')).map((el) => el.textContent),
        }));
        assert.equal(report.domain, host);
        assert.equal(report.sections, 24, 'PageSpeed was skipped');
        assert.match(report.score, /^\d+$/);
        assert.equal(report.errors, 3);
        assert.deepEqual(report.dupes.slice(0, 1), ['«Услуги и контакты» — 2 стр.']);

        // Outside links and the folder go to the launchers, which only record them.
        await page.click('#reportSections .rsec:nth-child(7) .rsec-head');
        await page.click('#reportSections .rsec:nth-child(7) a[href$="/missing"]');
        await page.click('#screen-report [data-action=openFolder]');
        const launches = await eventually(() => {
            const list = program.launches();
            return list.length >= 2 && list;
        }, 'two launches');
        assert.deepEqual(launches.slice(0, 2).sort(), [
            ['<default>', 'file://' + program.audits],
            ['<default>', site.url('/missing')],
        ].sort());
    });
});

test('save the crawl, crawl again, then open the newest file and see it shown', async () => {
    await withProgram({ storage: ACCEPTED }, async ({ site, program, page }) => {
        await crawl(page, site.origin);
        await page.keyboard.press('Control+s');
        await until(page, () => document.getElementById('statusText').textContent === 'Краул сохранён', null, 'the save', SAVE_OPEN_WAIT_MS);
        const saved = await page.evaluate(() => document.getElementById('downloadToastFile').textContent);
        assert.match(saved, /\.wrcrawl\.json$/);
        assert.ok(fs.existsSync(path.join(program.audits, saved)), saved + ' is in the audits folder');

        await page.click('#navNew');
        assert.deepEqual(await shownScreens(page), ['screen-start']);
        await crawl(page, site.origin, 3);
        assert.equal((await statusBar(page))[1], '3');

        await page.evaluate(() => openLatestCrawlProject());
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Краул открыт', null, 'the open', SAVE_OPEN_WAIT_MS);
        assert.equal(await page.evaluate(() => document.getElementById('downloadToastFile').textContent), saved);
        assert.deepEqual(await shownScreens(page), ['screen-report']);
        assert.deepEqual((await statusBar(page)).slice(1, 3), [FIXTURE_PAGES, FIXTURE_ERRORS]);
        assert.equal(await page.evaluate(() => D.rows.length), Number(FIXTURE_PAGES));
    });
});

test('a reload during a crawl, then F6: the program stops it and the page follows it to the table view', async () => {
    // One page every three seconds, so the crawl is still running when the page
    // comes back even on a loaded machine; the stop cuts the pause short.
    const storage = Object.assign({ wrenlet_crawl_config_v1: { crawlDelayMs: 3000 } }, ACCEPTED);
    await withProgram({ storage }, async ({ site, program, page }) => {
        const progress = async () => JSON.parse((await program.api('/api/progress')).body);
        await page.fill('#urlInp', site.origin);
        await page.fill('#workers', '1');
        await page.click('#startBtn');
        await eventually(async () => {
            const p = await progress();
            return p.crawling === true && p.total >= 1;
        }, 'the crawl to hold a page');
        await page.reload();
        assert.deepEqual(await shownScreens(page), ['screen-start']);
        assert.equal(await page.evaluate(() => auditRunning), false, 'the reloaded page knows of no crawl');

        // Otherwise F6 rightly finds nothing to stop.
        assert.equal((await progress()).crawling, true, 'the crawl still runs when F6 is pressed');
        await page.keyboard.press('F6');
        await until(page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the stopped crawl\'s table view', 60000);
        const end = await progress();
        assert.deepEqual([end.crawling, end.done], [false, true]);
        assert.ok(end.total < Number(FIXTURE_PAGES), 'stopped after ' + end.total + ' pages');
        const shown = await page.evaluate(() => ({ status: document.getElementById('statusText').textContent, rows: D.rows.length, stopping: auditStopping }));
        assert.deepEqual(shown, { status: 'Аудит остановлен. Показано собранных страниц: ' + end.total, rows: end.total, stopping: false });
        assert.match(await page.evaluate(() => document.getElementById('crawlLog').textContent), /Стоп: запрошена остановка аудита/);

        // With nothing crawling any more, F6 changes nothing on the page.
        const before = await page.evaluate(() => [document.getElementById('statusText').textContent, D.rows.length]);
        await page.keyboard.press('F6');
        await until(page, () => !auditStopping && !pollTimer.running(), null, 'the idle stop to settle');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, D.rows.length]), before);
        assert.deepEqual(await shownScreens(page), ['screen-table']);
    });
});

test('the hostile crawl: its payloads stay text in the crawl log, the report view with every section open, and the toasts', async () => {
    const storage = Object.assign({ wrenlet_custom_search: 'onerror' }, ACCEPTED);
    await withProgram({ hostileHome: true, storage }, async ({ site, page }) => {
        await crawl(page, site.origin);
        const log = await page.evaluate(() => ({
            text: document.getElementById('crawlLog').textContent,
            elements: document.getElementById('crawlLog').children.length,
        }));
        assert.equal(log.elements, 0);
        assert.match(log.text, /hostile-missing\?q=/);

        await page.evaluate(() => switchView('report'));
        await page.evaluate(() => {
            for (const head of document.querySelectorAll('#reportSections .rsec-head:not(.open)')) {
                head.click();
            }
        });
        const report = await page.evaluate(() => ({
            open: document.querySelectorAll('#reportSections .rsec-body.open').length,
            title: document.querySelector('#reportHero .hero-title').textContent,
            injected: document.querySelectorAll(
                '#reportHero script, #reportHero img, #reportHero svg:not(.svg-ico), #reportSections script, #reportSections img, #reportSections svg:not(.svg-ico), [onerror], [onload]'
            ).length,
            links: Array.from(document.querySelectorAll('#screen-report a')).map((a) => a.getAttribute('href')),
        }));
        assert.equal(report.open, 24);
        assert.match(report.title, /onerror="window.__xss=1"/, 'the title is shown as text');
        assert.equal(report.injected, 0);
        assert.ok(report.links.every((href) => /^https?:\/\//.test(href)), report.links.join(' '));

        await page.keyboard.press('Control+s');
        await until(page, () => document.getElementById('statusText').textContent === 'Краул сохранён', null, 'the save', SAVE_OPEN_WAIT_MS);
        await page.evaluate(() => openLatestCrawlProject());
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Краул открыт', null, 'the open', SAVE_OPEN_WAIT_MS);
        await page.evaluate(() => showReports());
        // The CSV route may not be built yet (404): either way the toast holds no markup.
        await page.evaluate(() => downloadCsv());
        await until(page, () => ['CSV готов', 'Ошибка экспорта'].includes(document.getElementById('downloadToastTitle').textContent));
        assert.equal(await page.evaluate(() => document.getElementById('downloadToast').querySelectorAll('img, script').length), 0);
        await page.evaluate(() => {
            showHistory();
            showCurrentAudit();
        });
    });
});
