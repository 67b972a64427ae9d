'use strict';
// The paged result tables against scripted table routes: the query a tab sends,
// paging as the user scrolls, answers that arrive for an older query, the
// search delay, tab visibility, copying cells, Recrawl 0 and the filter lists.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { until, eventually, sleep } = require('../support/until');

const START = Date.parse('2030-01-01T10:00:00Z');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(options, body) {
    const s = await startPage(profile, Object.assign({ storage: ACCEPTED, clock: START }, options));
    try {
        await s.page.clock.pauseAt(START + 60000);
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
        assert.deepEqual(s.tab.dialogs, [], 'no dialogs');
    } finally {
        await s.close();
    }
}

function pageRows(n, make) {
    const rows = [];
    for (let i = 0; i < n; i++) {
        rows.push(Object.assign({ url: 'https://shop.example/p' + i, status: 200, title: 'Page ' + i }, make ? make(i) : {}));
    }
    return rows;
}

// A table route over a fixed list: it pages like the program.
function pagedReply(rows, extra) {
    return (req) => {
        const offset = Number(req.query.offset) || 0;
        const limit = Number(req.query.limit) || 200;
        const page = rows.slice(offset, offset + limit);
        return Object.assign({ body: { tab: req.query.tab || '', rows: page, total: rows.length, offset, limit, hasMore: offset + page.length < rows.length } }, extra || {});
    };
}

// The light report's copy of the audit, so the table view opens.
async function openTable(page, data) {
    await page.evaluate((d) => {
        D = Object.assign(emptyAuditData(), { rows: [{ url: 'https://shop.example/', status: 200 }] }, d || {});
        switchView('table');
    }, data);
}

function tableState(page) {
    return page.evaluate(() => ({
        tab: tblTab,
        rows: tblRows.length,
        firstTitle: tblRows.length ? tblRows[0].title : null,
        body: Array.from(document.querySelectorAll('#tblBody tr')).map((tr) => tr.className),
        empty: document.querySelector('#tblBody tr.tbl-empty') ? document.querySelector('#tblBody tr.tbl-empty').textContent : '',
        hint: document.getElementById('tblHint').textContent,
    }));
}

test('the first request, header sorting and the empty and loading rows', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', [{ body: { rows: [], total: 0, hasMore: false }, delay: 300 }, pagedReply(pageRows(3))]);
        await openTable(page);
        const [first] = await api.waitFor('/api/table');
        assert.equal(first.search, '?tab=internal&offset=0&limit=220&filter=all&q=&sort=');
        assert.equal((await tableState(page)).empty, 'Загружаю данные...');
        await until(page, () => document.querySelector('#tblBody tr.tbl-empty') && document.querySelector('#tblBody tr.tbl-empty').textContent === 'Нет данных');

        await page.click('#tblHead th:nth-child(3)');
        const [, asc] = await api.waitFor('/api/table', 2);
        assert.equal(asc.query.sort, 'title:asc');
        assert.match(asc.search, /&sort=title%3Aasc$/);
        await until(page, () => tblRows.length === 3);
        await page.click('#tblHead th:nth-child(3)');
        const [, , desc] = await api.waitFor('/api/table', 3);
        assert.equal(desc.query.sort, 'title:desc');
        assert.equal(await page.evaluate(() => document.querySelector('#tblHead th.sorted').className), 'sorted desc');

        // The chains, links and issues tabs ask their own routes.
        api.reply('/api/chains', pagedReply([]));
        await page.evaluate(() => switchTab('hreflang-issues'));
        const [chains] = await api.waitFor('/api/chains');
        assert.equal(chains.search, '?type=hreflang&offset=0&limit=220&filter=all&q=&sort=');
    });
});

test('221 matching rows: 220 first, the rest when the table is scrolled to its end', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', pagedReply(pageRows(221)));
        await openTable(page);
        await until(page, () => tblRows.length === 220);
        let st = await page.evaluate(() => Object.assign({}, pagedState.internal, { rows: pagedState.internal.rows.length }));
        assert.equal(st.hasMore, true);
        assert.equal(st.loaded, false);
        assert.equal(st.total, 221);
        assert.equal(await page.evaluate(() => document.getElementById('tblShown').textContent), '220 из 221');
        assert.equal(api.requestsTo('/api/table').length, 1, 'no prefetch while the end is far');
        // Only the rows in view and the overscan are in the document.
        assert.ok((await page.evaluate(() => document.querySelectorAll('#tblBody tr.tbl-row').length)) < 120);

        await page.evaluate(() => {
            const wrap = document.getElementById('tblWrap');
            wrap.scrollTop = wrap.scrollHeight;
            wrap.dispatchEvent(new Event('scroll'));
        });
        await page.clock.runFor(50);
        const [, second] = await api.waitFor('/api/table', 2);
        assert.equal(second.query.offset, '220');
        await until(page, () => pagedState.internal.rows.length === 221);
        st = await page.evaluate(() => ({ hasMore: pagedState.internal.hasMore, loaded: pagedState.internal.loaded, badge: document.getElementById('tb_internal').textContent }));
        assert.deepEqual(st, { hasMore: false, loaded: true, badge: '221' });
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Загружено 221 / 221');
    });
});

test('answers of an older query are dropped; the search waits 260 ms after the last key stroke', async () => {
    await withPage({}, async ({ page, api }) => {
        const rowsFor = (q, filter) => pageRows(2, () => ({ title: 'q=' + q + ' f=' + filter }));
        api.reply('/api/table', (req) => {
            const slow = req.query.q === 'ab' || (req.query.filter === 'all' && req.query.q === 'first');
            return { body: { rows: rowsFor(req.query.q, req.query.filter), total: 2, hasMore: false }, delay: slow ? 700 : 0 };
        });
        await openTable(page);
        await api.waitFor('/api/table');
        await until(page, () => tblRows.length === 2);

        // Five quick key strokes, one request.
        await page.focus('#tblSearch');
        await page.keyboard.type('hello');
        await page.clock.runFor(259);
        await sleep(100);
        assert.equal(api.requestsTo('/api/table').length, 1);
        await page.clock.runFor(1);
        const reqs = await api.waitFor('/api/table', 2);
        assert.equal(reqs[1].query.q, 'hello');
        await sleep(100);
        assert.equal(api.requestsTo('/api/table').length, 2);

        // ab is answered after abc.
        await page.fill('#tblSearch', 'ab');
        await page.clock.runFor(260);
        await api.waitFor('/api/table', 3);
        await page.fill('#tblSearch', 'abc');
        await page.clock.runFor(260);
        await api.waitFor('/api/table', 4);
        await until(page, () => tblRows.length === 2 && tblRows[0].title === 'q=abc f=all');
        await sleep(900);
        assert.equal((await tableState(page)).firstTitle, 'q=abc f=all');

        // The unfiltered first page answers after the filter changed.
        await page.fill('#tblSearch', 'first');
        await page.clock.runFor(260);
        await api.waitFor('/api/table', 5);
        await page.evaluate(() => setTblFilter('3xx'));
        await api.waitFor('/api/table', 6);
        await until(page, () => tblRows.length === 2 && tblRows[0].title === 'q=first f=3xx');
        await sleep(900);
        assert.equal((await tableState(page)).firstTitle, 'q=first f=3xx');
        assert.equal(await page.evaluate(() => D.tableTotals.internal), 2);
    });
});

test('tab visibility: the last tab cannot be hidden, and a map hiding every tab is removed', async () => {
    const allButInternal = {};
    const all = {};
    for (const key of Object.keys(require('../filter_keys.json'))) {
        all[key] = false;
        if (key !== 'internal') {
            allButInternal[key] = false;
        }
    }
    await withPage({ storage: Object.assign({ wrenlet_seo_tabs: allButInternal }, ACCEPTED) }, async ({ page }) => {
        await page.evaluate(() => {
            showSettings();
            setSeoTabEnabled('internal', false);
        });
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Нельзя скрыть все вкладки таблицы');
        assert.deepEqual(
            await page.evaluate(() => ({
                visible: visibleSeoTabs().map((t) => t.key),
                stored: JSON.parse(localStorage.getItem('wrenlet_seo_tabs')).internal,
                ticked: Array.from(document.querySelectorAll('#seoTabsChecks input:checked')).map((i) => i.dataset.arg),
            })),
            { visible: ['internal'], stored: undefined, ticked: ['internal'] }
        );
        // A tab shown again from its check box.
        await page.click('#seoTabsChecks input[data-arg="links"]');
        assert.deepEqual(await page.evaluate(() => visibleSeoTabs().map((t) => t.key)), ['internal', 'links']);
    });
    await withPage({ storage: Object.assign({ wrenlet_seo_tabs: all }, ACCEPTED) }, async ({ page, api }) => {
        api.reply('/api/table', pagedReply([]));
        await openTable(page);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#tblTabs .tbl-tab').length), 30);
        assert.equal(await page.evaluate(() => localStorage.getItem('wrenlet_seo_tabs')), null);
        // A current tab outside the strip gives way to the first visible one.
        await page.evaluate(() => {
            localStorage.setItem('wrenlet_seo_tabs', JSON.stringify({ internal: false }));
            switchTab('errors');
        });
        assert.equal(await page.evaluate(() => tblTab), 'issues');
    });
});

test('a dragged 2×3 block copies three TSV lines; with no cells, a link row copies its target', async () => {
    await withPage({}, async ({ page, api }) => {
        const rows = pageRows(4, (i) => ({ title: i === 1 ? 'Tab\there' : 'T' + i }));
        api.reply('/api/table', pagedReply(rows));
        api.reply('/api/links', pagedReply([{ source: 'https://shop.example/', target: 'https://shop.example/to', status: 200, is_internal: true }]));
        await openTable(page);
        await until(page, () => tblRows.length === 4);
        const cell = (r, c) => '#tblBody td[data-idx="' + r + '"][data-col="' + c + '"]';
        await page.hover(cell(0, 1));
        await page.mouse.down();
        await page.hover(cell(1, 2));
        await page.hover(cell(2, 2));
        await page.mouse.up();
        assert.equal(await page.evaluate(() => document.querySelectorAll('#tblBody td.cell-sel').length), 6);
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Выбрано ячеек: 6. Ctrl+C скопирует выделение');
        const copyEvent = () =>
            page.evaluate(() => {
                const data = new DataTransfer();
                document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
                return data.getData('text/plain');
            });
        assert.equal(await copyEvent(), '200\tT0\n200\tTab\there\n200\tT2');
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Скопировано: 3 строк');
        // The keyboard's copy reaches the same handler.
        await page.evaluate(() => {
            window.__copied = [];
            window.addEventListener('copy', (e) => window.__copied.push(e.clipboardData.getData('text/plain')));
        });
        await page.keyboard.press('Control+c');
        assert.deepEqual(await page.evaluate(() => window.__copied), ['200\tT0\n200\tTab\there\n200\tT2']);

        // A click outside the table clears the cells.
        await page.mouse.click(5, 5);
        assert.equal(await page.evaluate(() => tableCellSelected()), false);
        await page.evaluate(() => switchTab('links'));
        await until(page, () => tblRows.length === 1);
        // A click selects the row and its cell; a click outside leaves the row alone.
        await page.click('#tblBody tr.tbl-row td[data-col="0"]');
        assert.equal(await copyEvent(), 'https://shop.example/');
        await page.mouse.click(5, 5);
        assert.equal(await page.evaluate(() => [tableCellSelected(), tableRowSelected()].join()), 'false,true');
        assert.equal(await copyEvent(), 'https://shop.example/to');
        assert.equal(await page.evaluate(() => document.getElementById('tblStatSelected').textContent), '1');
        // Ctrl+C with a row and no cells runs the Copy command, which writes the clipboard.
        await page.evaluate(() => {
            window.__written = [];
            navigator.clipboard.writeText = async (t) => {
                window.__written.push(t);
            };
        });
        await page.keyboard.press('Control+c');
        await until(page, () => window.__written.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__written), ['https://shop.example/to']);
        // Copying inside the search field is the field's own.
        await page.focus('#tblSearch');
        assert.equal(await copyEvent(), '');
    });
});

test('the computed length columns copy their lengths', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', pagedReply([{ url: 'https://shop.example/ё', title: 'Заголовок 😀', status: 200 }, { url: 'https://shop.example/b', status: 200 }]));
        await openTable(page);
        await page.evaluate(() => switchTab('titles'));
        await until(page, () => tblRows.length === 2);
        const text = await page.evaluate(() => {
            setTblSelection({ r: 0, c: 0 }, { r: 1, c: 2 });
            return tblSelectionText();
        });
        assert.equal(text, 'https://shop.example/ё\tЗаголовок 😀\t11\nhttps://shop.example/b\t\t');
    });
});

test('Recrawl 0: nothing to send, a success that reloads the tables, and a failure', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', pagedReply(pageRows(2)));
        await openTable(page, { rows: pageRows(3) });
        await until(page, () => tblRows.length === 2);
        await page.evaluate(() => recrawlZero());
        assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('tblHint').textContent]), [
            'URL со статусом 0 нет',
            'URL со статусом 0 нет',
        ]);
        await sleep(100);
        assert.equal(api.requestsTo('/api/recrawl-zero').length, 0);

        api.reply('POST /api/recrawl-zero', [{ body: { ok: true, checked: 2, updated: 1 }, delay: 200 }, { body: { ok: false, error: 'already crawling' } }]);
        api.reply('/api/fullreport', { body: { siteInfo: { base_url: 'https://shop.example' }, internal: pageRows(3), tableTotals: { internal: 3 } } });
        // The reloaded table answers late, so the result stands in the hint meanwhile.
        api.reply('/api/table', pagedReply(pageRows(2), { delay: 1500 }));
        await page.evaluate(() => {
            D.rows = [{ url: 'https://shop.example/a', status: 0 }, { url: 'https://shop.example/b', status: 0 }, { url: 'https://shop.example/c', status: 200 }];
            D.counts = { internal: 3, no_response: 2 };
            pagedState.issues = { rows: [{}], total: 1, loading: false, loaded: true, hasMore: false, paramKey: 'x', gen: 0 };
            recrawlZero();
        });
        assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('tblHint').textContent]), [
            'Recrawl 0: перепроверяю 2 URL',
            'Recrawl 0 выполняется...',
        ]);
        await api.waitFor('/api/recrawl-zero');
        await until(page, () => document.getElementById('statusText').textContent === 'Recrawl 0: обновлено 1 из 2');
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Recrawl 0: обновлено 1 из 2');
        assert.equal(await page.evaluate(() => hasOwn(pagedState, 'issues')), false);
        assert.equal(api.requestsTo('/api/fullreport')[0].search, '?light=1');
        await api.waitFor('/api/table', 2);
        // A language switch leaves the recrawl hint alone.
        await page.evaluate(() => setUiLang('en'));
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Recrawl 0: обновлено 1 из 2');
        await page.evaluate(() => setUiLang('ru'));

        await page.evaluate(() => {
            D.rows = [{ url: 'https://shop.example/a', status: 0 }];
            D.counts = { internal: 1, no_response: 1 };
            recrawlZero();
        });
        await until(page, () => document.getElementById('statusText').textContent === 'Recrawl 0: ошибка');
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'already crawling');
    });
});

test('compare latest: the tab opens with the new rows; a failure explains what is needed', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', pagedReply([]));
        api.reply('/api/compare', pagedReply([{ change: 'new_url', url: 'https://shop.example/n' }], { delay: 800 }));
        api.reply('POST /api/compare/latest', [
            { body: { ok: true, compare: { rows: [{ change: 'new_url' }, { change: 'removed_url' }] } } },
            { status: 400, body: 'need two crawl files' },
        ]);
        await openTable(page);
        await page.evaluate(() => compareLatestUI());
        await until(page, () => document.getElementById('statusText').textContent === 'Сравнение готово');
        assert.deepEqual(await page.evaluate(() => [tblTab, D.compare.rows.length, D.tableTotals.compare]), ['compare', 2, 2]);
        await api.waitFor('/api/compare');
        await until(page, () => tblRows.length === 1);
        assert.equal(await page.evaluate(() => document.querySelector('#tblBody td').textContent), 'Новый URL');

        await page.evaluate(() => compareLatestUI());
        await until(page, () => document.getElementById('statusText').textContent === 'Не удалось сравнить краулы');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('infoModalTitle').textContent, document.getElementById('infoModalBody').textContent]), [
            'Сравнение краулов',
            'Нужно минимум два сохранённых .wrcrawl.json в папке audits.',
        ]);
    });
});

test('filters: the lists equal the shared vocabulary, a preset the list lacks becomes all, PageSpeed filters in the page', async () => {
    const vocabulary = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'filter_keys.json'), 'utf8'));
    await withPage({}, async ({ page, api }) => {
        const lists = await page.evaluate(() => Object.fromEntries(SEO_TABS.map((t) => [t.key, tblFilterOptions(t.key).map((o) => o.key)])));
        for (const [tab, keys] of Object.entries(lists)) {
            assert.deepEqual(keys, ['all'].concat(vocabulary[tab]), tab);
        }
        assert.deepEqual(Object.keys(lists), Object.keys(vocabulary));
        const labels = () => page.evaluate(() => [tblFilterOptions('internal')[0].label, tblFilterOptions('external').find((o) => o.key === 'zero').label, tblFilterOptions('response').find((o) => o.key === 'zero').label]);
        assert.deepEqual(await labels(), ['Все', '0 / Нет ответа', 'No Response (0)']);
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual(await labels(), ['All', '0 / No Response', 'No Response (0)']);
        await page.evaluate(() => setUiLang('ru'));

        api.reply('/api/table', pagedReply(pageRows(1)));
        await openTable(page, {
            si: { base_url: 'https://shop.example', ps_status: 'done', ps_mobile_performance: 81, ps_performance: 0, ps_error: '' },
        });
        await page.evaluate(() => setTabAndFilter('titles', 'foo'));
        assert.deepEqual(await page.evaluate(() => [tblTab, tblFilter, document.getElementById('tblFilterSel').value]), ['titles', 'all', 'all']);
        await page.evaluate(() => setTabAndFilter('titles', 'duplicate'));
        await eventually(() => api.requestsTo('/api/table').some((r) => r.query.tab === 'titles' && r.query.filter === 'duplicate'), 'the duplicate filter');

        const pagespeed = (filter) =>
            page.evaluate((f) => {
                setTabAndFilter('pagespeed', f);
                return { rows: tblRows.map((r) => r.ps_mobile + '|' + r.description), empty: document.querySelectorAll('#tblBody tr.tbl-empty').length };
            }, filter);
        assert.deepEqual(await pagespeed('done'), { rows: ['81|Mobile 81, Desktop —'], empty: 0 });
        assert.deepEqual(await pagespeed('error'), { rows: [], empty: 1 });
        await page.evaluate(() => {
            D.si = { base_url: 'https://shop.example', ps_error: 'quota <b>exceeded</b>' };
        });
        assert.deepEqual(await pagespeed('error'), { rows: ['0|quota <b>exceeded</b>'], empty: 0 });
        assert.deepEqual(await pagespeed('done'), { rows: [], empty: 1 });
        const before = api.requests.length;
        await pagespeed('all');
        assert.equal(api.requests.length, before, 'the PageSpeed tab asks no route');
    });
});

test('the table chrome, the tab strip and the detail tabs follow the language; table captions stay English', async () => {
    await withPage({}, async ({ page, api }) => {
        api.reply('/api/table', pagedReply(pageRows(1)));
        await openTable(page);
        const chrome = () =>
            page.evaluate(() => ({
                search: document.getElementById('tblSearch').getAttribute('placeholder'),
                status: Array.from(document.querySelectorAll('#screen-table .tbl-status span > span, #screen-table .tbl-counters > span')).map((el) => el.textContent),
                tabs: Array.from(document.querySelectorAll('#tblTabs .tbl-tab')).slice(0, 3).map((el) => el.firstChild.textContent.trim()),
                detailTab: document.querySelector('#detailTabs .detail-tab').textContent,
                detail: document.getElementById('detailBody').textContent,
                header: document.querySelector('#tblHead th').textContent,
                filter: document.querySelector('#tblFilterSel option').textContent,
            }));
        assert.deepEqual(await chrome(), {
            search: 'Поиск по URL, title...',
            status: ['Показано', 'Страниц:', 'Ошибок:', 'Внешних:', 'Выбрано:'],
            tabs: ['Внутренние', 'Проблемы', 'Сравнение'],
            detailTab: 'URL детали',
            detail: 'Выбери строку в таблице, чтобы открыть детали URL.',
            header: 'Address',
            filter: 'Все',
        });
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual(await chrome(), {
            search: 'Search by URL, title...',
            status: ['Showing', 'Pages:', 'Errors:', 'External:', 'Selected:'],
            tabs: ['Internal', 'Issues', 'Compare'],
            detailTab: 'URL Details',
            detail: 'Select a table row to open URL details.',
            header: 'Address',
            filter: 'All',
        });
    });
});
