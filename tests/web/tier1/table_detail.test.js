'use strict';
// The columns of every table tab, the label tables, and the detail panel: the
// view of each row kind, its lists and caps, opening a row, and the link lists
// it reads from the links route.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { until, sleep } = require('../support/until');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(options, body) {
    const s = await startPage(profile, Object.assign({ storage: ACCEPTED }, options));
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
        assert.deepEqual(s.tab.dialogs, [], 'no dialogs');
        assert.equal(await s.page.evaluate(() => window.__xss), undefined);
    } finally {
        await s.close();
    }
}

const CAPTIONS = {
    internal: ['Address', 'Status Code', 'Title 1', 'Content Type', 'Depth'],
    issues: ['Важность', 'Проблема', 'Найдено URL', 'Раздел', 'Что исправить'],
    compare: ['Тип изменения', 'URL', 'Было', 'Стало', 'Раздел', 'Важность'],
    external: ['Address', 'Status Code', 'Redirect URL'],
    security: ['Address', 'HTTPS', 'HSTS', 'CSP', 'X-Frame-Options', 'Mixed Content', 'Insecure Forms'],
    response: ['Address', 'Status Code', 'Reason', 'Redirect URL', 'Response Time'],
    'redirect-chains': ['URL', 'Final URL', 'Issue', 'Source Status', 'Final Status', 'Chain'],
    url: ['Address', 'URL Length', 'Status Code', 'In Sitemap', 'URL Issues'],
    titles: ['Address', 'Title 1', 'Title Length'],
    descriptions: ['Address', 'Meta Description 1', 'Description Length'],
    keywords: ['Address', 'Meta Keywords 1'],
    h1: ['Address', 'H1-1'],
    h2: ['Address', 'H2 Count', 'H3 Count'],
    content: ['Address', 'Word Count', 'Readability', 'Text Hash', 'HTML Hash', 'Size', 'Text Preview'],
    images: ['Address', 'Images', 'Missing Alt Text'],
    canonicals: ['Address', 'Canonical Link Element 1'],
    'canonical-issues': ['URL', 'Canonical URL', 'Issue', 'Status', 'Canonical Status', 'External', 'Chain'],
    pagination: ['Address', 'rel prev', 'rel next'],
    directives: ['Address', 'Meta Robots', 'X-Robots-Tag', 'Meta Refresh', 'HTTP Refresh', 'Nofollow'],
    hreflang: ['Address', 'Hreflang'],
    'hreflang-issues': ['URL', 'Hreflang URL', 'Lang', 'Issue', 'Status', 'Target Status', 'Detail'],
    javascript: ['Address', 'Content Type', 'Response Time'],
    links: ['Source', 'Destination', 'Normalized Destination', 'Anchor Text', 'Image Alt/Text', 'Rel', 'Target Status', 'Source Status', 'Type', 'Source Depth', 'Target Depth', 'Internal', 'Nofollow', 'Sponsored', 'UGC'],
    amp: ['Address', 'AMP URL'],
    structured: ['Address', 'Structured Data', 'Types'],
    sitemaps: ['Address', 'In Sitemap', 'Status Code'],
    'sitemap-issues': ['URL', 'Issue', 'Status', 'In Crawl', 'In Sitemap', 'Detail'],
    pagespeed: ['Address', 'Mobile Performance', 'Desktop Performance', 'SEO', 'Error'],
    mobile: ['Address', 'Viewport'],
    custom: ['Address', 'Custom Search Matches', 'Custom Extraction'],
};

test('every tab\'s header captions, the same in both languages', async () => {
    await withPage({}, async ({ page }) => {
        const read = () =>
            page.evaluate(() => {
                makeCols();
                const out = {};
                for (const t of SEO_TABS) {
                    tblTab = t.key;
                    renderTblHeader();
                    out[t.key] = Array.from(document.querySelectorAll('#tblHead th')).map((th) => th.textContent);
                }
                tblTab = 'internal';
                return out;
            });
        assert.deepEqual(await read(), CAPTIONS);
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual(await read(), CAPTIONS);
        assert.deepEqual(await page.evaluate(() => colsFor('errors').map((c) => c.k)), ['url', 'status', 'title', 'content_type', 'crawl_depth']);
    });
});

test('cells: status classes, computed lengths, missing values and escaped data', async () => {
    await withPage({}, async ({ page }) => {
        const status = await page.evaluate(() => [200, 301, 404, 204, 0, undefined].map((s) => rowStatusLabel(s)));
        assert.deepEqual(status, [
            '<span class="good">200</span>',
            '<span class="warning">301</span>',
            '<span class="error">404</span>',
            '<span class="muted">204</span>',
            '<span class="muted">0</span>',
            '<span class="muted">0</span>',
        ]);
        const cells = await page.evaluate(() => {
            makeCols();
            const cell = (tab, key, row) => {
                const holder = document.createElement('div');
                holder.innerHTML = colsFor(tab).find((c) => c.k === key).r(row);
                return [holder.textContent, holder.firstElementChild ? holder.firstElementChild.className : ''];
            };
            return {
                tlen: cell('titles', '_tlen', { title: 'Привет 😀' }),
                missingTitle: cell('titles', 'title', {}),
                redirect: cell('external', 'redirect_to', {}),
                https: cell('security', 'is_https', { is_https: false }),
                hsts: cell('security', 'hsts', { hsts: 'max-age=1' }),
                chain: cell('redirect-chains', 'chain', { chain: ['a', 'b', 'c'] }),
                ms: cell('response', 'load_time_ms', {}),
                noindex: cell('directives', 'indexed', { status: 200, content_type: 'text/html', indexed: 'no' }),
                index: cell('directives', 'indexed', { status: 200, content_type: 'text/html', indexed: 'yes' }),
                robots404: cell('directives', 'indexed', { status: 404, content_type: 'text/html', indexed: 'no' }),
                robots301: cell('directives', 'indexed', { status: 301, indexed: '' }),
                robotsPlain: cell('directives', 'indexed', { status: 200, content_type: 'text/plain', indexed: 'yes' }),
                crawledSitemapStatus: cell('sitemaps', 'status', { status: 404, in_sitemap: true }),
                uncheckedSitemapStatus: cell('sitemaps', 'status', { title: 'Sitemap', in_sitemap: true, status: 0 }),
                sitemap: cell('sitemaps', 'in_sitemap', { title: 'Sitemap' }),
                size: cell('content', 'size_bytes', { size_bytes: 2048 }),
                readability: cell('content', 'readability', { readability: 0 }),
                nofollow: cell('links', 'nofollow', { nofollow: true }),
                hostile: cell('internal', 'title', { title: '<img src=x onerror="window.__xss=1">' }),
                url: cell('internal', 'url', { url: 'https://shop.example/"><b>x' }),
            };
        });
        assert.deepEqual(cells, {
            tlen: ['8', ''],
            missingTitle: ['Missing', 'error'],
            redirect: ['—', 'muted'],
            https: ['Not Secure', 'error'],
            hsts: ['Present', 'good'],
            chain: ['a → b → c', ''],
            ms: ['0 ms', ''],
            noindex: ['noindex', 'error'],
            index: ['index', ''],
            robots404: ['—', 'muted'],
            robots301: ['—', 'muted'],
            robotsPlain: ['—', 'muted'],
            crawledSitemapStatus: ['404', 'error'],
            uncheckedSitemapStatus: ['Not checked', 'muted'],
            sitemap: ['Yes', ''],
            size: ['2 KB', ''],
            readability: ['—', ''],
            nofollow: ['Yes', 'warning'],
            hostile: ['<img src=x onerror="window.__xss=1">', ''],
            url: ['https://shop.example/"><b>x', 'cell-url'],
        });
        assert.equal(await page.evaluate(() => document.createElement('div').querySelector('img')), null);
    });
});

test('label tables in both languages', async () => {
    await withPage({}, async ({ page }) => {
        const labels = () =>
            page.evaluate(() => ({
                severity: ['CRITICAL', 'high', 'Medium', 'low', '', 'odd'].map((v) => severityLabel(v) + '/' + severityClass(v)),
                source: ['Crawl', 'security', 'other', ''].map(sourceLabel),
                change: ['new_url', 'removed_url', 'some_new_thing'].map(compareChangeLabel),
                field: ['status', 'inlinks', 'word_count'].map(compareFieldLabel),
                title: ['Missing Title', 'Title / H1 Mismatch', 'redirect_loop', 'multiple_canonicals', 'X_hreflang_y', 'sitemap_dupe', 'other_code'].map(issueTitleLabel),
                detailTabs: (renderDetailTabs(), Array.from(document.querySelectorAll('#detailTabs .detail-tab')).map((b) => b.textContent)),
            }));
        const ru = await labels();
        assert.deepEqual(ru.severity, ['Критично/error', 'Высокая/error', 'Средняя/warning', 'Низкая/muted', 'Инфо/muted', 'odd/muted']);
        assert.deepEqual(ru.source, ['Краул', 'Безопасность', 'other', '—']);
        assert.deepEqual(ru.change, ['Новый URL', 'Удалённый URL', 'some new thing']);
        assert.deepEqual(ru.field, ['Статус', 'Входящие ссылки', 'word count']);
        assert.deepEqual(ru.title, ['Отсутствует Title', 'Title и H1 расходятся', 'Проблема редиректа', 'Проблема canonical', 'Проблема hreflang', 'Проблема sitemap', 'other code']);
        assert.equal(ru.detailTabs.length, 16);
        assert.deepEqual(ru.detailTabs.slice(0, 4), ['URL детали', 'Входящие ссылки', 'Исходящие ссылки', 'Внешние исходящие']);
        assert.equal(ru.detailTabs[15], 'N-граммы');
        assert.equal(await page.evaluate(() => Object.keys(ISSUE_TITLE_RU).length), 33);

        await page.evaluate(() => setUiLang('en'));
        const en = await labels();
        assert.deepEqual(en.severity, ['critical/error', 'high/error', 'medium/warning', 'low/muted', 'info/muted', 'odd/muted']);
        assert.deepEqual(en.source, ['crawl', 'security', 'other', '']);
        assert.deepEqual(en.change, ['new_url', 'removed_url', 'some_new_thing']);
        assert.deepEqual(en.field, ['status', 'inlinks', 'word_count']);
        assert.deepEqual(en.title, ['Missing Title', 'Title / H1 Mismatch', 'redirect_loop', 'multiple_canonicals', 'X_hreflang_y', 'sitemap_dupe', 'other_code']);
        assert.deepEqual(en.detailTabs.slice(0, 2), ['URL Details', 'Inlinks']);
    });
});

// The detail body for a row on a detail tab: its first captions, the zero note
// and where it stands, the buttons.
function detailOf(page, row, tab, table) {
    return page.evaluate(
        ([r, t, tbl]) => {
            tblTab = tbl || 'internal';
            selectedTblRow = r;
            detailTab = t;
            renderDetailBody();
            const box = document.getElementById('detailBody');
            const kids = Array.from(box.children).map((el) => el.className);
            return {
                keys: Array.from(box.querySelectorAll('.dp-key')).map((el) => el.textContent).slice(0, 3),
                zero: kids.indexOf('zero-note'),
                firstPair: kids.indexOf('dp-row'),
                buttons: Array.from(box.querySelectorAll('.detail-actions button')).map((b) => b.textContent),
                notes: Array.from(box.querySelectorAll('.detail-note')).map((el) => el.textContent),
                text: box.textContent,
            };
        },
        [row, tab, table]
    );
}

test('the detail view follows the row kind, whatever the detail tab', async () => {
    await withPage({}, async ({ page }) => {
        const link = { source: 'https://shop.example/', target: 'https://shop.example/a', status: 0, error_text: 'timeout' };
        const library = { code: 'missing_title', title: 'Missing Title', severity: 'high', urls: ['https://shop.example/a', 'plain'] };
        const change = { change: 'field_changed', url: 'https://shop.example/a', field: 'title', before: 'A', after: 'B' };
        const issue = { url: 'https://shop.example/r', issue: 'redirect_chain', final_status: 404, chain: ['a', 'b'] };
        const pageRow = { url: 'https://shop.example/p', status: 0, error_text: 'connection refused', img_count: 3 };
        const cases = [
            [link, 'url', undefined, ['Источник', 'Назначение', 'Нормализованный URL'], true],
            [link, 'serp', undefined, ['Источник', 'Назначение', 'Нормализованный URL'], true],
            [library, 'in', undefined, ['Код проблемы', 'Важность', 'Проблема'], false],
            [library, 'cookies', undefined, ['Код проблемы', 'Важность', 'Проблема'], false],
            [change, 'lh', undefined, ['URL', 'Тип изменения', 'Раздел'], false],
            [{ url: 'https://shop.example/x', before: '1' }, 'url', 'compare', ['URL', 'Тип изменения', 'Раздел'], false],
            [issue, 'img', undefined, ['URL', 'Issue', 'Detail'], false],
            [pageRow, 'url', undefined, ['URL', 'Код ответа', 'Причина'], true],
            [pageRow, 'img', undefined, ['Images', 'Missing Alt Text', 'OG Image'], false],
            [pageRow, 'schema', undefined, ['Structured Data', 'Types', 'AMP HTML'], false],
            [pageRow, 'lh', undefined, ['PageSpeed Status', 'Mobile Performance', 'Desktop Performance'], false],
        ];
        for (const [row, tab, table, keys, zero] of cases) {
            const d = await detailOf(page, row, tab, table);
            const label = JSON.stringify([row, tab]);
            assert.deepEqual(d.keys, keys, label);
            assert.equal(d.zero >= 0, zero, label);
            if (zero) {
                assert.ok(d.zero < d.firstPair, 'the zero note stands above the pairs ' + label);
                assert.match(d.text, /Статус 0 значит, что Orvanta не получил корректный HTTP-ответ/);
            }
        }
        assert.match((await detailOf(page, issue, 'url')).text, /Target \/ Final Status404/);
        assert.deepEqual((await detailOf(page, issue, 'url')).buttons, ['Открыть', 'Передать Mendora']);
        assert.deepEqual((await detailOf(page, { code: 'x' }, 'url')).buttons, ['Передать Mendora']);
        assert.deepEqual((await detailOf(page, null, 'url')).notes, ['Выбери строку в таблице, чтобы открыть детали URL.']);

        // "Передать Mendora" opens the assistant screen.
        await detailOf(page, pageRow, 'url');
        await page.evaluate(() => document.querySelector('#detailBody [data-action="ostrikSendSelectedRow"]').click());
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen-ostrik')).display), 'block');

        await page.evaluate(() => setUiLang('en'));
        assert.match((await detailOf(page, pageRow, 'url')).text, /Status 0 means Orvanta did not receive a valid HTTP response/);
        assert.deepEqual((await detailOf(page, null, 'url')).notes, ['Select a table row to open URL details.']);
    });
});

// Only a page can be indexed: a 404 (even one without a noindex), a redirect
// and a download read "Не индексируется" like a noindex page; a sitemap URL
// that was never crawled says so and has no status.
test('the Индексация line follows the page rule', async () => {
    await withPage({}, async ({ page }) => {
        const line = (row) =>
            page.evaluate((r) => {
                tblTab = 'internal';
                selectedTblRow = r;
                detailTab = 'url';
                renderDetailBody();
                const pairs = Array.from(document.querySelectorAll('#detailBody .dp-row'));
                const value = (key) => {
                    const pair = pairs.find((el) => el.querySelector('.dp-key').textContent === key);
                    return pair ? pair.querySelector('.dp-val').textContent : null;
                };
                const note = document.querySelector('#detailBody .zero-note');
                return [value('Индексация'), value('Код ответа'), note ? note.textContent : ''];
            }, row);
        const html = { status: 200, content_type: 'text/html; charset=utf-8' };
        const cases = [
            [Object.assign({ url: 'https://s.example/', indexed: 'yes' }, html), 'Индексируется', '200'],
            [Object.assign({ url: 'https://s.example/legacy' }, html), 'Индексируется', '200'],
            [Object.assign({ url: 'https://s.example/closed', indexed: 'no' }, html), 'Не индексируется', '200'],
            [{ url: 'https://s.example/missing', status: 404, content_type: 'text/html', indexed: 'yes' }, 'Не индексируется', '404'],
            [{ url: 'https://s.example/old', status: 301, redirect_to: 'https://s.example/' }, 'Не индексируется', '301'],
            [{ url: 'https://s.example/example.py', status: 200, content_type: 'text/plain', indexed: 'yes' }, 'Не индексируется', '200'],
        ];
        for (const [row, indexation, status] of cases) {
            const [shown, code, note] = await line(row);
            assert.deepEqual([shown, code, note], [indexation, status, ''], row.url);
        }
        const [shown, code, note] = await line({ url: 'https://s.example/listed', title: 'Sitemap', in_sitemap: true, status: 0 });
        assert.deepEqual([shown, code], ['—', '—']);
        assert.equal(note, 'URL из sitemap не сканировался, его статус не проверен.');
        assert.doesNotMatch(note, /корректный HTTP-ответ/);
    });
});

test('lists are capped, light rows show the empty notes, text is text', async () => {
    await withPage({}, async ({ page }) => {
        const urls = Array.from({ length: 130 }, (_, i) => 'https://shop.example/u' + i);
        const capped = await page.evaluate((list) => {
            selectedTblRow = { code: 'c', urls: list };
            renderDetailBody();
            return {
                items: document.querySelectorAll('#detailBody .dl-item').length,
                urlCells: document.querySelectorAll('#detailBody .dl-item .cell-url').length,
                count: Array.from(document.querySelectorAll('#detailBody .dp-row')).find((r) => r.firstChild.textContent === 'Найдено URL').lastChild.textContent,
            };
        }, urls);
        assert.deepEqual(capped, { items: 120, urlCells: 120, count: '130' });

        // An issue's list says how many URLs it leaves out: the program sends the
        // first 120 and the whole count.
        const rest = (entry, lang) =>
            page.evaluate(
                ([e, l]) => {
                    setUiLang(l);
                    selectedTblRow = e;
                    renderDetailBody();
                    const list = document.querySelector('#detailBody .detail-list');
                    const next = list && list.nextElementSibling;
                    return [document.querySelectorAll('#detailBody .dl-item').length, next && next.classList.contains('detail-note') ? next.textContent : ''];
                },
                [entry, lang]
            );
        const sent = urls.slice(0, 120);
        const cases = [
            [{ code: 'c', urls }, 'ru', [120, '… и ещё 10 URL']],
            [{ code: 'c', urls: sent, count: 529 }, 'ru', [120, '… и ещё 409 URL']],
            [{ code: 'c', urls: sent, count: 529 }, 'en', [120, '… and 409 more URLs']],
            [{ code: 'c', urls: sent, count: 120 }, 'ru', [120, '']],
            [{ code: 'c', urls: urls.slice(0, 3), count: 3 }, 'ru', [3, '']],
        ];
        for (const [entry, lang, want] of cases) {
            assert.deepEqual(await rest(entry, lang), want, JSON.stringify([entry.count, entry.urls.length, lang]));
        }
        await page.evaluate(() => setUiLang('ru'));

        const light = { url: 'https://shop.example/p', status: 200, title: 'P', text_snippet: 'Видимый текст <script>window.__xss=1</script>' };
        const notes = {};
        for (const tab of ['res', 'source', 'headers', 'cookies']) {
            notes[tab] = (await detailOf(page, light, tab)).notes;
        }
        assert.deepEqual(notes, {
            res: ['Ресурсы страницы не найдены или страница не HTML.'],
            source: ['HTML код не сохранён для этой строки.'],
            headers: ['HTTP заголовки не сохранены для этой строки.'],
            cookies: ['Cookies / Set-Cookie не найдены для этой строки.'],
        });
        assert.equal((await detailOf(page, light, 'render')).text, 'Видимый текст <script>window.__xss=1</script>');
        assert.equal(await page.evaluate(() => document.querySelectorAll('#detailBody script').length), 0);
        assert.deepEqual((await detailOf(page, { url: 'https://shop.example/q' }, 'spell')).notes, ['Для текстового анализа нужен сохранённый текст страницы.']);
        const serp = await detailOf(page, { url: 'https://shop.example/q', title: 'Q' }, 'serp');
        assert.equal(serp.text, 'Qhttps://shop.example/qОписание не найдено');
        const custom = await detailOf(page, { url: 'https://shop.example/q', custom_matches: ['gtag'], custom_extracts: ['a.pdf'] }, 'dupes');
        assert.match(custom.text, /Custom Search \/ Extractiongtaga\.pdf$/);
    });
});

test('a double click and Enter open the row\'s address through the program', async () => {
    await withPage({}, async ({ page, api }) => {
        const rows = [{ url: 'https://shop.example/a b?x=1&y=ё', status: 200 }, { url: 'javascript:window.__xss=1', status: 200 }];
        api.reply('/api/table', { body: { rows, total: 2, hasMore: false } });
        await page.evaluate(() => {
            D = Object.assign(emptyAuditData(), { rows: [{ url: 'https://shop.example/' }] });
            switchView('table');
        });
        await until(page, () => tblRows.length === 2);
        await page.dblclick('#tblBody tr.tbl-row[data-idx="0"] td[data-col="1"]');
        const [open] = await api.waitFor('/api/open/url');
        assert.equal(open.search, '?url=' + encodeURIComponent('https://shop.example/a b?x=1&y=ё'));
        assert.equal(await page.evaluate(() => document.getElementById('tblHint').textContent), 'Открываю URL: https://shop.example/a b?x=1&y=ё');
        await page.click('#tblBody tr.tbl-row[data-idx="1"]');
        await page.keyboard.press('Enter');
        await page.dblclick('#tblBody tr.tbl-row[data-idx="1"]');
        await sleep(200);
        assert.equal(api.requestsTo('/api/open/url').length, 1, 'only http(s) addresses are opened');
        await page.click('#tblBody tr.tbl-row[data-idx="0"]');
        await page.keyboard.press('Enter');
        await api.waitFor('/api/open/url', 2);
    });
});

test('link lists come from the links route, matched by the normalised address', async () => {
    await withPage({}, async ({ page, api }) => {
        const links = [
            { source: 'https://shop.example/', target: 'https://shop.example/p/', is_internal: true, anchor: 'home', status: 200 },
            { source: 'https://shop.example/x', target: 'https://shop.example/p#top', is_internal: true, type: 'image', image_alt: 'pic' },
            { source: 'https://shop.example/p/', target: 'https://shop.example/q', is_internal: true, rel: 'nofollow' },
            { source: 'https://shop.example/p#frag', target: 'https://other.example/', is_internal: false },
            { source: 'https://shop.example/px', target: 'https://shop.example/p-other', is_internal: true },
        ];
        api.reply('/api/links', { body: { rows: links, links, total: links.length, hasMore: false } });
        const row = { url: 'https://shop.example/p/', status: 200, inlinks_count: 9, links_count: 7 };
        await page.evaluate((r) => {
            window.__row = r;
            selectedTblRow = r;
            switchDetailTab('in');
        }, row);
        const [req] = await api.waitFor('/api/links');
        assert.equal(req.search, '?q=' + encodeURIComponent('https://shop.example/p') + '&limit=1000&offset=0&filter=all&sort=');
        await until(page, () => document.querySelectorAll('#detailBody .dlink').length === 2);
        const read = () =>
            page.evaluate(() => ({
                pairs: Array.from(document.querySelectorAll('#detailBody .dp-row')).map((r) => r.firstChild.textContent + '=' + r.lastChild.textContent),
                links: Array.from(document.querySelectorAll('#detailBody .dlink')).map((el) => el.textContent),
                notes: Array.from(document.querySelectorAll('#detailBody .detail-note')).map((el) => el.textContent),
            }));
        let d = await read();
        assert.deepEqual(d.pairs.slice(0, 1), ['Inlinks Count=2']);
        assert.deepEqual(d.links, [
            'https://shop.example/ → https://shop.example/p/anchor: home · status: 200 · link',
            'https://shop.example/x → https://shop.example/p#topalt: pic · status: 0 · image',
        ]);
        await page.evaluate(() => switchDetailTab('out'));
        d = await read();
        assert.deepEqual(d.pairs.slice(0, 3), ['Outlinks Count=7', 'Internal Outlinks=1', 'External Outlinks=1']);
        assert.deepEqual(d.links, ['https://shop.example/p/ → https://shop.example/qrel: nofollow · status: 0 · link']);
        await page.evaluate(() => switchDetailTab('extout'));
        d = await read();
        assert.deepEqual(d.pairs, ['External Outlinks=1', 'Total Outlinks=7']);
        assert.equal(api.requestsTo('/api/links').length, 1, 'the lists are held for the row');

        // A row without links shows the notes.
        api.reply('/api/links', { body: { rows: [], total: 0, hasMore: false } });
        await page.evaluate(() => {
            selectedTblRow = { url: 'https://shop.example/lonely', inlinks_count: 4 };
            switchDetailTab('in');
        });
        await until(page, () => document.querySelector('#detailBody .detail-note') && document.querySelector('#detailBody .detail-note').textContent !== 'Загружаю данные...');
        d = await read();
        assert.deepEqual([d.pairs[0], d.notes], ['Inlinks Count=0', ['Входящие ссылки не найдены в текущей выборке.']]);

        // A reply for a row no longer selected is dropped.
        api.reply('/api/links', (r) => ({ body: { rows: [{ source: 'https://shop.example/', target: r.query.q, is_internal: true }], total: 1, hasMore: false }, delay: r.query.q.endsWith('slow') ? 600 : 0 }));
        await page.evaluate(() => {
            selectedTblRow = { url: 'https://shop.example/slow' };
            renderDetailBody();
            selectedTblRow = { url: 'https://shop.example/fast' };
            renderDetailBody();
        });
        await until(page, () => document.querySelectorAll('#detailBody .dlink').length === 1);
        await sleep(800);
        d = await read();
        assert.deepEqual(d.links, ['https://shop.example/ → https://shop.example/faststatus: 0 · link']);

        // Lists not read to the end: ten requests, then the row's own counts.
        let served = 0;
        api.reply('/api/links', (r) => {
            served++;
            const offset = Number(r.query.offset);
            const page2 = [0, 1].map((i) => ({ source: 'https://shop.example/s' + (offset + i), target: 'https://shop.example/many/', is_internal: true }));
            return { body: { rows: page2, total: 5000, hasMore: true } };
        });
        await page.evaluate(() => {
            selectedTblRow = { url: 'https://shop.example/many', inlinks_count: 4321, links_count: 3 };
            renderDetailBody();
        });
        await until(page, () => document.querySelectorAll('#detailBody .dlink').length === 20);
        d = await read();
        assert.equal(d.pairs[0], 'Inlinks Count=4321');
        assert.equal(served, 10);
        assert.deepEqual(api.requestsTo('/api/links').slice(-10).map((r) => r.query.offset), ['0', '2', '4', '6', '8', '10', '12', '14', '16', '18']);

        // 200 links draw 160.
        const many = Array.from({ length: 200 }, (_, i) => ({ source: 'https://shop.example/s' + i, target: 'https://shop.example/big', is_internal: true }));
        api.reply('/api/links', { body: { rows: many, total: 200, hasMore: false } });
        await page.evaluate(() => {
            selectedTblRow = { url: 'https://shop.example/big' };
            renderDetailBody();
        });
        await until(page, () => document.querySelectorAll('#detailBody .dlink').length > 0);
        d = await read();
        assert.deepEqual([d.pairs[0], d.links.length], ['Inlinks Count=200', 160]);
    });
});

test('normUrl drops the fragment and trailing slashes', async () => {
    await withPage({}, async ({ page }) => {
        const cases = [
            ['https://shop.example/', 'https://shop.example'],
            ['https://shop.example', 'https://shop.example'],
            ['https://shop.example/a/', 'https://shop.example/a'],
            ['https://shop.example/a//#x', 'https://shop.example/a'],
            ['https://SHOP.example/a?q=1#f', 'https://shop.example/a?q=1'],
            ['not a url//', 'not a url'],
            ['', ''],
        ];
        const got = await page.evaluate((list) => list.map(([input]) => normUrl(input)), cases);
        assert.deepEqual(got, cases.map((c) => c[1]));
    });
});
