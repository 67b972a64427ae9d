'use strict';
// The report page against the program over an audit larger than any of its
// sections: a generated crawl file of 1,200 URLs with heavy rows and 40 link
// records a page is opened, and "/report" asks for its own form of the full
// report, draws each section's first rows, and prints the audit's figures.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile, openPage } = require('../support/browser');
const { startHarness } = require('../support/harness');
const { until } = require('../support/until');

const SITE = 'https://large.test';
const PAGES = 1200;
const url = (n) => SITE + '/docs/p' + n;

function pageRow(n) {
    const status = n % 20 === 7 ? 404 : 200;
    return {
        url: url(n),
        status,
        content_type: 'text/html; charset=utf-8',
        title: n % 100 === 3 ? '' : 'Документ ' + (n % 300),
        description: 'Описание страницы ' + n,
        indexed: n === 1100 ? 'no' : 'yes',
        load_time_ms: n % 150 === 0 ? 2600 + n : 200,
        word_count: 250,
        img_count: 2,
        img_no_alt: n % 2,
        links_count: 40,
        is_https: true,
        source_html: 'x'.repeat(8000),
        outlinks: Array.from({ length: 40 }, (_, k) => url((n + k + 1) % PAGES)),
    };
}

function crawlFile() {
    const internal = Array.from({ length: PAGES }, (_, n) => pageRow(n));
    const links = [];
    for (let n = 0; n < PAGES; n++) {
        for (let k = 0; k < 40; k++) {
            links.push({ source: url(n), target: url((n + k + 1) % PAGES), anchor: 'ссылка ' + k, type: 'html', link_type: 'html', depth: 1, is_internal: true });
        }
    }
    return {
        version: '5.0.0',
        created_at: '2026-12-16T09:00:00Z',
        base_url: SITE,
        site_info: { base_url: SITE, title: 'Большой сайт документации', is_https: true, ps_status: 'skipped' },
        internal,
        external: [],
        links,
        logs: [],
        settings: { url: SITE },
        sitemap_urls: null,
    };
}

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

const sectionOf = (page, title) =>
    page.$$eval(
        '.sec',
        (els, t) => {
            const el = els.find((e) => e.querySelector('.sec-title').textContent === t);
            if (!el) {
                return null;
            }
            const rows = Array.from(el.querySelectorAll('tbody tr')).map((tr) => tr.textContent);
            return { badge: (el.querySelector('.badge') || {}).textContent, rows, text: el.querySelector('.sec-body').textContent };
        },
        title
    );

test('"/report" over 1,200 URLs: a reply of a few kilobytes, the first rows of each section and the audit\'s figures', async () => {
    const program = await startHarness();
    fs.writeFileSync(path.join(program.audits, 'large.test_20261216.wrcrawl.json'), JSON.stringify(crawlFile()));
    try {
        const opened = await program.api('/api/open/crawl');
        assert.equal(opened.status, 200, opened.body);

        const form = await program.api('/api/fullreport?form=report');
        const full = await program.api('/api/fullreport');
        const counts = JSON.parse(form.body).auditCounts;
        assert.ok(form.body.length < 64 * 1024, 'the report form is ' + form.body.length + ' bytes');
        assert.ok(full.body.length > 100 * form.body.length, 'the whole report is ' + full.body.length + ' bytes');

        const asked = [];
        const tab = await openPage(profile, program.origin, { path: '/report' });
        tab.page.on('request', (r) => asked.push(new URL(r.url()).pathname + new URL(r.url()).search));
        await tab.page.reload();
        await until(tab.page, () => document.getElementById('report').style.display === 'block', null, 'the report page', 30000);
        assert.ok(asked.includes('/api/fullreport?form=report'), asked.join(' '));
        assert.ok(!asked.includes('/api/fullreport'), 'never the whole report');

        assert.equal(counts.internal, PAGES);
        const stats = await sectionOf(tab.page, 'Статистика краулинга');
        assert.equal(stats.badge, PAGES + ' стр.');
        const errors = await sectionOf(tab.page, 'Страницы с ошибками');
        assert.equal(errors.badge, counts.errors + ' шт.');
        assert.equal(errors.rows.length, 51);
        assert.equal(errors.rows[50], '...и ещё ' + (counts.errors - 50));
        // The one noindex page lies past the first 500 rows.
        const noindex = await sectionOf(tab.page, 'Закрытые от индексации');
        assert.deepEqual(noindex.rows, [url(1100) + 'Документ 200']);
        const slow = await sectionOf(tab.page, 'Медленные страницы');
        assert.equal(slow.badge, counts.slow + ' шт.');
        assert.match(slow.rows[0], new RegExp('^' + url(1050) + '3650 мс'), 'the slowest first');
        const noTitle = await sectionOf(tab.page, 'Страницы без Title');
        assert.equal(noTitle.badge, counts.no_title + ' шт.');
        assert.equal(noTitle.rows.length, counts.no_title);
        const dupes = await tab.page.$$eval('.ghead', (els) => els.map((el) => el.textContent));
        assert.equal(dupes.length, 20 + 0, 'twenty groups of titles, no description shared');
        assert.equal(dupes[0], 'Документ 0 - 4 стр.');
        assert.deepEqual(tab.errors, []);
        assert.deepEqual(tab.blocked, []);
        await tab.page.close();
    } finally {
        await program.stop();
    }
});
