'use strict';
// The result tables over a real crawl of the fixture site: every tab against the
// program's own table routes, a few filters with the rows they must give, the
// detail link lists of a fixture page, and the hostile crawl over every tab,
// filter, row and detail tab.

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

async function withCrawl(options, body) {
    const site = await startFixtureSite({ hostileHome: options.hostileHome });
    const program = await startHarness();
    const tab = await openPage(profile, program.origin, { storage: Object.assign({}, ACCEPTED, options.storage || {}) });
    const page = tab.page;
    try {
        await page.fill('#urlInp', site.origin);
        await page.click('#startBtn');
        await until(page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the end of the run', 60000);
        await body({ site, program, tab, page });
        assert.deepEqual(tab.errors, [], 'no script errors');
        assert.deepEqual(tab.blocked, [], 'no request left the origin');
        assert.deepEqual(tab.dialogs, [], 'no dialogs');
        assert.equal(await page.evaluate(() => window.__xss), undefined);
    } finally {
        await page.close();
        await program.stop();
        await site.stop();
    }
}

// Shows a tab with a filter and waits until its query is answered.
async function showQuery(page, tab, filter) {
    return page.evaluate(
        async ([t, f]) => {
            if (tblTab !== t) {
                switchTab(t);
            }
            setTblFilter(f);
            const deadline = Date.now() + 15000;
            while (isPagedTab(t) && (pagedStateOf(t).loading || pagedStateOf(t).total === undefined)) {
                if (Date.now() > deadline) {
                    throw new Error('no answer for ' + t + ' ' + f);
                }
                await new Promise((resolve) => setTimeout(resolve, 20));
            }
            return { urls: tblRows.map((r) => rowOpenURL(r)), total: tblFilteredTotal, body: document.querySelectorAll('#tblBody tr.tbl-row').length };
        },
        [tab, filter]
    );
}

function paths(origin, urls) {
    return urls.map((u) => (u.startsWith(origin) ? u.slice(origin.length) || '/' : u)).sort();
}

test('every tab shows what the table routes hold, and filters give the fixture\'s rows', async () => {
    await withCrawl({}, async ({ site, program, page }) => {
        const tabs = await page.evaluate(() => SEO_TABS.map((t) => ({ key: t.key, endpoint: t.key === 'pagespeed' ? '' : pagedEndpoint(t.key) })));
        assert.equal(tabs.length, 30);
        for (const t of tabs) {
            const shown = await showQuery(page, t.key, 'all');
            if (!t.endpoint) {
                assert.equal(shown.total, await page.evaluate(() => pageSpeedRows().length), 'pagespeed');
                continue;
            }
            const direct = JSON.parse((await program.api(t.endpoint + (t.endpoint.includes('?') ? '&' : '?') + 'limit=1000')).body);
            assert.equal(shown.total, direct.total, t.key);
            assert.deepEqual(shown.urls, direct.rows.map((r) => r.url || r.target || r.final_url || r.canonical_url || r.hreflang_url || r.source || ''), t.key);
            assert.equal(await page.evaluate((k) => document.getElementById('tb_' + k).textContent, t.key), String(direct.total), 'badge ' + t.key);
            if (direct.total === 0) {
                assert.equal(await page.evaluate(() => document.querySelector('#tblBody tr.tbl-empty').textContent), 'Нет данных', t.key);
            }
        }

        assert.deepEqual(paths(site.origin, (await showQuery(page, 'internal', '3xx')).urls), ['/old']);
        const errors = paths(site.origin, (await showQuery(page, 'internal', '4xx')).urls);
        assert.equal(errors.length, 3);
        assert.ok(errors.includes('/missing'), errors.join(' '));
        const internal = await showQuery(page, 'internal', 'all');
        assert.equal(internal.total, 12);
        // "duplicate" keeps the tab's pages whose title another internal page shares.
        // The fixture's shared title has a length the titles tab does not show, so
        // the tab holds no such page and the filter leaves none.
        const rows = await page.evaluate(() => pagedStateOf('internal').rows.map((r) => [r.url, (r.title || '').trim()]));
        const counts = new Map();
        for (const [, title] of rows) {
            counts.set(title, (counts.get(title) || 0) + 1);
        }
        assert.equal(counts.get('Услуги и контакты'), 2);
        const titled = await showQuery(page, 'titles', 'all');
        const shared = (await page.evaluate(() => tblRows.map((r) => [r.url, (r.title || '').trim()]))).filter(([, t]) => t !== '' && counts.get(t) > 1);
        assert.ok(titled.total > 0);
        assert.deepEqual((await showQuery(page, 'titles', 'duplicate')).urls, shared.map(([u]) => u));
        assert.deepEqual(paths(site.origin, (await showQuery(page, 'directives', 'noindex')).urls), ['/private']);

        // Sorting and searching go through the route.
        await showQuery(page, 'internal', 'all');
        await page.click('#tblHead th:nth-child(2)');
        await page.click('#tblHead th:nth-child(2)');
        await until(page, () => !pagedStateOf('internal').loading && tblRows.length === 12);
        assert.equal(await page.evaluate(() => tblRows[0].status), 404);
        await page.fill('#tblSearch', 'blog');
        await until(page, () => !pagedStateOf('internal').loading && pagedStateOf('internal').paramKey.includes('|blog|'));
        await until(page, () => tblRows.length === 2);
    });
});

test('the detail link lists of a fixture page list its inlinks and outlinks', async () => {
    await withCrawl({}, async ({ site, page }) => {
        await showQuery(page, 'internal', 'all');
        await page.evaluate((about) => {
            const i = tblRows.findIndex((r) => r.url === about);
            document.getElementById('tblWrap').scrollTop = 0;
            selectTblRow(tblRows[i], null);
            switchDetailTab('in');
        }, site.url('/about'));
        await until(page, () => detailLinks && !detailLinks.loading);
        const read = () =>
            page.evaluate(() => ({
                pairs: Array.from(document.querySelectorAll('#detailBody .dp-row')).map((r) => r.firstChild.textContent + '=' + r.lastChild.textContent),
                links: Array.from(document.querySelectorAll('#detailBody .dlink-pair')).map((el) => el.textContent),
            }));
        const inlinks = await read();
        assert.ok(inlinks.links.includes(site.url('/') + ' → ' + site.url('/about')), inlinks.links.join('\n'));
        assert.ok(inlinks.links.includes(site.url('/services') + ' → ' + site.url('/about')), inlinks.links.join('\n'));
        assert.equal(inlinks.pairs[0], 'Inlinks Count=' + inlinks.links.length);
        await page.evaluate(() => switchDetailTab('out'));
        const outlinks = await read();
        assert.deepEqual(outlinks.links.sort(), [site.url('/about') + ' → ' + site.url('/'), site.url('/about') + ' → ' + site.url('/about')].sort());

        await page.evaluate((home) => {
            selectTblRow(tblRows.find((r) => r.url === home || r.url === home + '/'), null);
            switchDetailTab('extout');
        }, site.origin);
        await until(page, () => detailLinks && !detailLinks.loading);
        const external = await read();
        assert.deepEqual(external.links, [site.url('/') + ' → http://127.0.0.2:' + new URL(site.origin).port + '/']);
    });
});

// The fixture's 404, redirect and noindex page as the user reads them: the
// Sitemaps tab lists each sitemap URL once with its crawled status, the Meta
// Robots column and the detail panel's Индексация line speak of pages only.
test('the Sitemaps tab, the Meta Robots column and the Индексация line over a real crawl', async () => {
    await withCrawl({}, async ({ site, program, page }) => {
        const internal = JSON.parse((await program.api('/api/table?tab=internal&limit=1000')).body).rows;
        const statusOf = new Map(internal.map((r) => [r.url, r.status || 0]));
        await showQuery(page, 'sitemaps', 'all');
        const listed = await page.evaluate(() => tblRows.map((r) => [r.url, r.status || 0, r.title === 'Sitemap']));
        const urls = listed.map(([url]) => url);
        assert.equal(new Set(urls).size, urls.length, 'a sitemap URL is listed once: ' + urls.join(' '));
        assert.ok(urls.includes(site.url('/about')));
        for (const [url, status, synthetic] of listed) {
            if (statusOf.has(url)) {
                assert.equal(status, statusOf.get(url), url);
                assert.equal(synthetic && status === 200, false, url);
            } else {
                assert.deepEqual([status, synthetic], [0, true], 'a URL that was not crawled has no status: ' + url);
            }
        }

        // The directives tab shows only the rows with a directive; the column's
        // renderer is read over every crawled row.
        assert.deepEqual(paths(site.origin, (await showQuery(page, 'directives', 'all')).urls), ['/private']);
        await showQuery(page, 'internal', 'all');
        const robots = await page.evaluate(() => {
            const col = colsFor('directives').find((c) => c.k === 'indexed');
            const cell = (r) => {
                const holder = document.createElement('div');
                holder.innerHTML = col.r(r);
                return holder.textContent;
            };
            return Object.fromEntries(pagedStateOf('internal').rows.map((r) => [r.url, cell(r)]));
        });
        assert.equal(robots[site.url('/private')], 'noindex');
        assert.equal(robots[site.url('/about')], 'index');
        assert.equal(robots[site.url('/missing')], '—');
        assert.equal(robots[site.url('/old')], '—');

        const indexation = (url) =>
            page.evaluate((u) => {
                selectTblRow(tblRows.find((r) => r.url === u), null);
                switchDetailTab('url');
                const pair = Array.from(document.querySelectorAll('#detailBody .dp-row')).find((el) => el.firstChild.textContent === 'Индексация');
                return pair.lastChild.textContent;
            }, url);
        assert.equal(await indexation(site.url('/about')), 'Индексируется');
        assert.equal(await indexation(site.url('/private')), 'Не индексируется');
        assert.equal(await indexation(site.url('/missing')), 'Не индексируется');
        assert.equal(await indexation(site.url('/old')), 'Не индексируется');
    });
});

test('the hostile crawl: every tab with every filter, its rows and links, every detail tab; nothing runs', async () => {
    const storage = { wrenlet_custom_search: 'onerror' };
    await withCrawl({ hostileHome: true, storage }, async ({ page }) => {
        const tabs = await page.evaluate(() => SEO_TABS.map((t) => ({ key: t.key, filters: tblFilterOptions(t.key).map((o) => o.key) })));
        let hostileRows = 0;
        for (const t of tabs) {
            for (const filter of t.filters) {
                await showQuery(page, t.key, filter);
            }
            await showQuery(page, t.key, 'all');
            hostileRows += await page.evaluate(async () => {
                const picked = tblRows.filter((r) => JSON.stringify(r).includes('__xss') || JSON.stringify(r).includes('onload'));
                for (const row of picked.slice(0, 40)) {
                    selectTblRow(row, null);
                    for (const d of DETAIL_TABS) {
                        switchDetailTab(d.key);
                        while (detailLinks && detailLinks.row === row && detailLinks.loading) {
                            await new Promise((resolve) => setTimeout(resolve, 20));
                        }
                    }
                }
                // The rows also draw in the table body, and copy as text.
                setTblSelection({ r: 0, c: 0 }, { r: Math.max(0, tblRows.length - 1), c: colsFor(tblTab).length - 1 });
                tblSelectionText();
                return picked.length;
            });
        }
        assert.ok(hostileRows > 10, 'the hostile rows were found: ' + hostileRows);
        const injected = await page.evaluate(() => ({
            nodes: document.querySelectorAll(
                '#screen-table script, #screen-table img:not([src="/assets/icons/wrenlet.svg"]), #screen-table svg:not(.svg-ico), #screen-table iframe, [onerror], [onload]'
            ).length,
            links: document.querySelectorAll('#screen-table a').length,
        }));
        assert.deepEqual(injected, { nodes: 0, links: 0 });
    });
});
