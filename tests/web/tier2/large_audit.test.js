'use strict';
// A crawl past the light report's 500 rows, through the program itself: the
// large fixture site (tests/support/fixture_site --large) puts every row a
// report section lists, and every nofollow link, past the first 500 rows the
// page holds. Each section lists what it counts, the link structure's nofollow
// figure is the audit's, the Sitemap Index dialog counts what the sitemap file
// holds, and an issue of more than 120 URLs says how many it does not list.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchProfile, openPage } = require('../support/browser');
const { startFixtureSite, startHarness } = require('../support/harness');
const { until } = require('../support/until');

const ACCEPTED = { wrenlet_eula_v2: 'accepted' };
// A crawl of some 560 pages on a sanitizer build beside a whole test run.
const CRAWL_WAIT_MS = 180000;
const LIST_WAIT_MS = 30000;
// Rows a report section lists at the most, and URLs the issue detail lists.
const SECTION_ROWS = 20;
const DETAIL_URLS = 120;

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

// The section's badge, its listed URLs (first column) and its figures, once its lists are in.
async function section(page, title) {
    await page.evaluate((t) => {
        const el = Array.from(document.querySelectorAll('#reportSections .rsec')).find((e) => e.querySelector('.rsec-title').textContent === t);
        if (!el.querySelector('.rsec-body').classList.contains('open')) {
            el.querySelector('.rsec-head').click();
        }
    }, title);
    return until(
        page,
        (t) => {
            const el = Array.from(document.querySelectorAll('#reportSections .rsec')).find((e) => e.querySelector('.rsec-title').textContent === t);
            if (el.querySelector('[data-report-list] .loading-note')) {
                return null;
            }
            const figures = {};
            for (const f of el.querySelectorAll('.rfig')) {
                figures[f.querySelector('.rfig-l').textContent] = f.querySelector('.rfig-v').textContent;
            }
            return {
                badge: el.querySelector('.rbadge').textContent,
                urls: Array.from(el.querySelectorAll('tbody tr td:first-child')).map((td) => td.textContent),
                cells: Array.from(el.querySelectorAll('tbody tr')).map((tr) => Array.from(tr.children).map((td) => td.textContent)),
                figures,
                text: el.querySelector('.rsec-body').textContent,
            };
        },
        title,
        'the lists of ' + title,
        LIST_WAIT_MS
    );
}

test('a crawl past 500 rows: each section lists what it counts, Sitemap Index counts the file, a long issue says what it leaves out', async () => {
    const site = await startFixtureSite({ large: true });
    const program = await startHarness();
    const tab = await openPage(profile, program.origin, { storage: ACCEPTED });
    const page = tab.page;
    const api = async (p) => JSON.parse((await program.api(p)).body);
    try {
        await page.fill('#urlInp', site.origin);
        await page.fill('#maxPages', '0');
        await page.click('#startBtn');
        await until(page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the end of the run', CRAWL_WAIT_MS);
        await page.evaluate(() => switchView('report'));

        const light = await api('/api/fullreport?light=1');
        const counts = light.auditCounts;
        assert.ok(counts.internal > 500, 'the crawl holds ' + counts.internal + ' rows');
        assert.equal(light.internal.length, 500);
        const held = new Set(light.internal.map((r) => r.url));
        const deep = (kind) => [0, 1, 2].map((k) => site.url('/deep/' + kind + k));
        for (const kind of ['r', 'gone', 'slow', 'bare', 'closed', 'nf']) {
            for (const url of deep(kind)) {
                assert.ok(!held.has(url), url + ' lies past the rows the page holds');
            }
        }

        // Each section: its badge is the audit's count, and it lists the first
        // rows of the table query that count names, which hold the fixture's.
        const cases = [
            { title: 'Страницы с ошибками (4xx/5xx)', count: 'errors', query: 'tab=errors', badge: (n) => n + ' шт.', fixture: deep('gone') },
            { title: 'Редиректы', count: 'redirects', query: 'tab=internal&filter=3xx', badge: (n) => n + ' шт.', fixture: deep('r') },
            { title: 'Страницы без Title', count: 'no_title', query: 'tab=titles&filter=missing', badge: (n) => n + ' стр.', fixture: deep('bare') },
            { title: 'Страницы без Description', count: 'no_description', query: 'tab=descriptions&filter=missing', badge: (n) => n + ' стр.', fixture: deep('bare') },
            { title: 'Закрытые от индексации', count: 'noindex', query: 'tab=internal&filter=noindex', badge: (n) => n + ' стр.', fixture: deep('closed') },
        ];
        for (const c of cases) {
            const n = counts[c.count];
            const shown = await section(page, c.title);
            const rows = (await api('/api/table?' + c.query + '&limit=1000')).rows;
            assert.equal(rows.length, n, c.title + ': the table query counts as the audit does');
            assert.equal(shown.badge, c.badge(n), c.title);
            assert.deepEqual(shown.urls, rows.slice(0, SECTION_ROWS).map((r) => r.url), c.title);
            for (const url of c.fixture) {
                assert.ok(n > SECTION_ROWS || shown.urls.includes(url), c.title + ' lists ' + url);
            }
            assert.doesNotMatch(shown.text, /первым 500/, c.title);
        }
        assert.equal(counts.redirects, 3);
        const targets = (await section(page, 'Редиректы')).cells.map((r) => r[2].replace(site.origin, ''));
        assert.deepEqual(targets.sort(), ['/item/0', '/item/1', '/item/2']);

        // Slow pages: slowest first while above 2 s. A loaded machine may make
        // more pages slow, never the fixture's slow ones fast.
        const slow = await section(page, 'Медленные страницы (>2сек)');
        assert.equal(slow.badge, counts.slow + ' стр.');
        assert.equal(slow.urls.length, Math.min(counts.slow, SECTION_ROWS));
        const times = slow.cells.map((r) => Number(r[1].replace('мс', '')));
        assert.ok(times.every((t) => t > 2000), times.join(' '));
        assert.deepEqual(times, times.slice().sort((a, b) => b - a));
        for (const url of deep('slow')) {
            assert.ok(counts.slow > SECTION_ROWS || slow.urls.includes(url), url);
        }

        // The nofollow figure: the audit's nofollow link records, none on the home page.
        const nofollow = await api('/api/links?filter=nofollow&limit=1');
        assert.equal(nofollow.total, 12);
        assert.equal(counts.nofollow_links, 12);
        assert.equal(Number(light.siteInfo.nofollow_links || 0), 0);
        assert.equal((await section(page, 'Ссылочная структура')).figures.Nofollow, '12');

        // Sitemap Index: the count of the sitemap file the program writes, and its first 500 URLs.
        await page.evaluate(() => showSitemapListing());
        await until(page, () => document.getElementById('infoModalBody').textContent.includes(' URL'), null, 'the Sitemap Index dialog', LIST_WAIT_MS);
        const dialog = await page.evaluate(() => ({
            head: document.querySelector('#infoModalBody .muted').textContent,
            lines: document.querySelector('#infoModalBody pre').textContent.split('\n'),
        }));
        await page.evaluate(() => closeInfoModal());
        const saved = await api('/api/save/sitemap');
        const locs = Array.from(fs.readFileSync(saved.path, 'utf8').matchAll(/<loc>([^<]*)<\/loc>/g), (m) => m[1]);
        assert.ok(locs.length > 500, locs.length + ' sitemap entries');
        assert.ok(locs.includes(site.url('/deep/nf0')), 'the file holds pages past the rows held');
        assert.equal(dialog.head, site.origin + ' · ' + locs.length + ' URL');
        assert.deepEqual(dialog.lines, locs.slice(0, 500));

        // An issue of more than 120 URLs lists 120 and says how many more there are.
        const issues = (await api('/api/issues?limit=1000')).rows;
        const long = issues.find((i) => i.count > DETAIL_URLS);
        assert.ok(long, 'an issue of more than 120 URLs: ' + issues.map((i) => i.code + ' ' + i.count).join(', '));
        await page.evaluate(() => switchTab('issues'));
        await until(page, () => !pagedStateOf('issues').loading && pagedStateOf('issues').total !== undefined, null, 'the issues tab', LIST_WAIT_MS);
        const detail = () =>
            page.evaluate((code) => {
                selectTblRow(tblRows.find((r) => r.code === code), null);
                switchDetailTab('url');
                const notes = Array.from(document.querySelectorAll('#detailBody .detail-note')).map((el) => el.textContent);
                return { items: document.querySelectorAll('#detailBody .dl-item').length, note: notes[notes.length - 1] };
            }, long.code);
        assert.deepEqual(await detail(), { items: DETAIL_URLS, note: '… и ещё ' + (long.count - DETAIL_URLS) + ' URL' });
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual(await detail(), { items: DETAIL_URLS, note: '… and ' + (long.count - DETAIL_URLS) + ' more URLs' });

        assert.deepEqual(tab.errors, [], 'no script errors');
        assert.deepEqual(tab.blocked, [], 'no request left the origin');
        assert.deepEqual(tab.dialogs, [], 'no dialogs');
    } finally {
        await page.close();
        await program.stop();
        await site.stop();
    }
});
