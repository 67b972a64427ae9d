'use strict';
// The report page and the menus' dialogs against the program itself: "/report"
// shows the fixture crawl from the full report, and the hostile page's payloads
// stay text on the report page and in every summary and Help dialog.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile, openPage } = require('../support/browser');
const { startFixtureSite, startHarness } = require('../support/harness');
const { until } = require('../support/until');

const ACCEPTED = { wrenlet_eula_v2: 'accepted' };

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function checkClean(tab) {
    assert.deepEqual(tab.errors, [], 'no script errors');
    assert.deepEqual(tab.blocked, [], 'no request left the origin');
    assert.deepEqual(tab.dialogs, [], 'no dialogs');
    assert.equal(await tab.page.evaluate(() => window.__xss), undefined);
}

async function withCrawl(options, body) {
    const site = await startFixtureSite({ hostileHome: options.hostileHome });
    const program = await startHarness();
    const tab = await openPage(profile, program.origin, { storage: ACCEPTED });
    const opened = [];
    const openReport = async () => {
        const report = await openPage(profile, program.origin, { path: '/report' });
        opened.push(report);
        await until(report.page, () => document.getElementById('report').style.display === 'block', null, 'the report page');
        return report;
    };
    try {
        await tab.page.fill('#urlInp', site.origin);
        if (options.sitemap === false) {
            await tab.page.uncheck('#chkSitemap');
        }
        await tab.page.click('#startBtn');
        await until(tab.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the end of the run', 60000);
        await body({ site, program, tab, page: tab.page, openReport });
        await checkClean(tab);
        for (const report of opened) {
            await checkClean(report);
        }
    } finally {
        for (const report of opened) {
            await report.page.close();
        }
        await tab.page.close();
        await program.stop();
        await site.stop();
    }
}

const figureOf = (page, label) =>
    page.$$eval('.scard, .rfig', (els, l) => {
        const el = els.find((e) => (e.querySelector('.scard-l, .rfig-l') || {}).textContent === l);
        return el ? el.querySelector('.scard-v, .rfig-v').textContent : null;
    }, label);

test('"/report" shows the fixture crawl from the full report', async () => {
    await withCrawl({}, async ({ site, openReport }) => {
        const { page } = await openReport();
        assert.equal(await page.$eval('#rDomain', (el) => el.textContent), site.origin);
        assert.equal(await figureOf(page, 'Всего страниц'), '12');
        assert.equal(await figureOf(page, 'Страниц с ошибками'), '3');
        const errors = await page.$$eval('.sec', (els) => {
            const el = els.find((e) => e.querySelector('.sec-title').textContent === 'Страницы с ошибками');
            return { badge: el.querySelector('.badge').textContent, rows: el.querySelectorAll('tbody tr').length };
        });
        assert.deepEqual(errors, { badge: '3 шт.', rows: 3 });
        const dupes = await page.$$eval('.ghead', (els) => els.map((el) => el.textContent));
        assert.ok(dupes.includes('Услуги и контакты - 2 стр.'), dupes.join(' | '));
        // No screenshot service is set up: the placeholder, and nothing asked outside.
        assert.equal(await page.$$eval('#heroShot .shot-ph', (els) => els.length), 1);
    });
});

test('the hostile crawl: the report page with every section open, the summaries, the issues and the Help dialogs', async () => {
    await withCrawl({ hostileHome: true }, async ({ page, openReport }) => {
        const injected = (root) =>
            page.evaluate((sel) => {
                const box = document.querySelector(sel);
                return box.querySelectorAll('script, img, iframe, svg:not(.svg-ico), [onerror], [onload], [onclick]').length;
            }, root);
        const dialogs = [
            ...Array.from({ length: 8 }, (_, i) => ['menuCommand', 'visual-' + i]),
            ['menuAction', 'sitemap-validate'],
            ['menuAction', 'sitemap-index'],
            ['menuAction', 'analysis-start'],
            ['menuAction', 'report-issues'],
            ['menuCommand', 'documentation'],
            ['menuCommand', 'shortcuts'],
            ['menuCommand', 'support'],
            ['menuCommand', 'report-bug'],
            ['menuCommand', 'diagnostics'],
            ['menuCommand', 'about'],
        ];
        for (const [fn, key] of dialogs) {
            await page.evaluate(([f, k]) => window[f](k), [fn, key]);
            assert.equal(await injected('#infoModalBody'), 0, key);
            assert.equal(await page.evaluate(() => window.__xss), undefined, key);
            await page.evaluate(() => closeInfoModal());
        }

        const report = await openReport();
        await report.page.evaluate(() => {
            for (const head of document.querySelectorAll('.sec-head:not(.open)')) {
                head.click();
            }
        });
        const seen = await report.page.evaluate(() => ({
            closed: document.querySelectorAll('.sec-body:not(.open)').length,
            injected: document.querySelectorAll('#page script, #page iframe, #page svg:not(.svg-ico), [onerror], [onload], [onclick]').length,
            images: Array.from(document.querySelectorAll('#page img')).map((img) => img.getAttribute('src')),
            links: Array.from(document.querySelectorAll('#page a')).map((a) => a.getAttribute('href')),
            text: document.getElementById('page').textContent,
        }));
        assert.equal(seen.closed, 0);
        assert.equal(seen.injected, 0);
        assert.ok(seen.images.every((src) => /^https:\/\//.test(src)), seen.images.join(' '));
        assert.ok(seen.links.every((href) => /^https?:\/\//.test(href)), seen.links.join(' '));
        assert.match(seen.text, /onerror="window.__xss=1"/, 'the payloads are shown as text');
    });
});

// With the Sitemap box unticked the program reads no sitemap and makes no
// finding of it; the report view, the Sitemap status dialog and the report
// page say it was not checked, in the program's words.
test('a crawl with the sitemap reading off says the sitemap was not checked wherever its state is shown', async () => {
    const words = 'не проверялся (чтение sitemap выключено в настройках аудита)';
    await withCrawl({ sitemap: false }, async ({ page, openReport }) => {
        const view = await page.evaluate(() => {
            showReport();
            const el = Array.from(document.querySelectorAll('#reportSections .rsec')).find((e) => e.querySelector('.rsec-title').textContent === 'Sitemap.xml');
            return { badge: el.querySelector('.rbadge').textContent, body: el.querySelector('.rsec-body').textContent };
        });
        assert.equal(view.badge, words);
        assert.ok(view.body.includes(words) && !view.body.includes('Отсутствует'), view.body);
        assert.ok(await page.evaluate(() => D.issues.every((i) => i.code !== 'sitemap' && !i.code.startsWith('sitemap_'))), 'no sitemap finding');
        assert.equal(await page.evaluate(() => Number(D.tableTotals['sitemap-issues'])), 0);

        const dialogText = await page.evaluate(() => {
            showSitemapStatus();
            return document.getElementById('infoModalBody').textContent;
        });
        assert.equal(dialogText, words);

        const report = await openReport();
        const section = await report.page.$$eval('.sec', (els) => {
            const el = els.find((e) => e.querySelector('.sec-title').textContent === 'Sitemap.xml');
            return [el.querySelector('.badge').textContent, el.querySelector('.sec-body').textContent];
        });
        assert.deepEqual(section, [words, 'Статус' + words]);
    });
});
