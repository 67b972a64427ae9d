'use strict';
// Downloads: direct saves, export jobs followed on a fake clock, the readiness
// gate, crawl files, and the export screen's audit row.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { sleep, until } = require('../support/until');

const T0 = Date.parse('2030-03-01T09:00:00Z');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(options, body) {
    const s = await startPage(profile, { storage: ACCEPTED, replies: options.replies, clock: options.clock });
    try {
        if (options.clock !== undefined) {
            await s.page.clock.pauseAt(options.clock + 60000);
        }
        if (options.audit !== false) {
            await s.page.evaluate(() => {
                D.si = { base_url: 'https://shop.example', ps_status: 'skipped' };
                D.rows = [{ url: 'https://shop.example/', status: 200 }];
                D.errors = [];
                D.ext = [{ url: 'https://other.example/' }];
                auditDoneNotice = true;
            });
        }
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
    } finally {
        await s.close();
    }
}

function toast(page) {
    return page.evaluate(() => ({
        open: document.getElementById('downloadToast').classList.contains('open'),
        title: document.getElementById('downloadToastTitle').textContent,
        file: document.getElementById('downloadToastFile').textContent,
        status: document.getElementById('statusText').textContent,
    }));
}

function events(api) {
    return api
        .requestsTo('/api/telemetry/event')
        .map((r) => r.json)
        .filter((e) => e.event !== 'app_start');
}

test('a direct save: the toast names the file, a failure shows only "HTTP " and the status', async () => {
    const cases = [
        {
            name: 'CSV saved',
            call: () => downloadCsv(),
            route: '/api/save/csv',
            reply: { body: { ok: true, path: '/home/u/audits/shop_full.csv', filename: 'shop_full.csv' } },
            toast: { title: 'CSV готов', file: 'shop_full.csv', status: 'CSV сохранён' },
            success: true,
        },
        {
            name: 'no file name: the path',
            call: () => downloadSitemap(),
            route: '/api/save/sitemap',
            reply: { body: { ok: true, path: '/home/u/audits/shop_sitemap.xml' } },
            toast: { title: 'Sitemap XML готов', file: '/home/u/audits/shop_sitemap.xml', status: 'Sitemap XML сохранён' },
            success: true,
        },
        {
            name: 'one tab',
            call: () => downloadTabCsv('title dupes'),
            route: '/api/save/tabcsv',
            reply: { body: { ok: true } },
            toast: { title: 'CSV title dupes готов', file: 'Файл сохранён в audits', status: 'CSV title dupes сохранён' },
            success: true,
            search: '?tab=title%20dupes',
        },
        {
            name: '400 from the program',
            call: () => downloadImageSitemap(),
            route: '/api/save/image-sitemap',
            reply: { status: 400, body: 'no data' },
            toast: { title: 'Ошибка экспорта', file: 'HTTP 400', status: 'Ошибка экспорта' },
            success: false,
        },
    ];
    // One page for the table; each case scripts its own route.
    await withPage({ replies: {} }, async ({ page, api }) => {
        for (const c of cases) {
            api.reply('POST ' + c.route, c.reply);
            const seen = events(api).length;
            await page.evaluate(() => showDownloadToast('Экспорт выполняется', ''));
            await page.evaluate(c.call);
            const [req] = await api.waitFor(c.route);
            assert.equal(req.method, 'POST', c.name);
            assert.equal(req.text, '', c.name);
            if (c.search) {
                assert.equal(req.search, c.search);
            }
            await until(page, () => document.getElementById('downloadToastTitle').textContent !== 'Экспорт выполняется', null, c.name);
            assert.deepEqual(await toast(page), Object.assign({ open: true }, c.toast), c.name);
            await api.waitFor('/api/telemetry/event', seen + 3);
            assert.deepEqual(events(api).slice(seen), [
                { event: 'export_start', count: 0 },
                { event: 'export_done', count: 0, success: c.success },
            ]);
        }
    });
});

test('an export job: queued, running at 40 %, then done, one status request at a time every 900 ms', async () => {
    const replies = {
        'POST /api/export/start': { body: { ok: true, job: { id: 'j 1', kind: 'standard-docx', status: 'queued', progress: 0 } } },
        '/api/export/status': [
            { body: { ok: true, job: { id: 'j 1', status: 'queued', message: 'В очереди', progress: 0 } } },
            { body: { ok: true, job: { id: 'j 1', status: 'running', message: 'Пишу DOCX', progress: 40 } } },
            { body: { ok: true, job: { id: 'j 1', status: 'done', filename: 'shop_report.docx', path: '/a/shop_report.docx' } } },
        ],
    };
    await withPage({ replies, clock: T0 }, async ({ page, api }) => {
        await page.evaluate(() => downloadDocx('standard-docx'));
        const [start] = await api.waitFor('/api/export/start');
        assert.equal(start.text, '{"kind":"standard-docx","open":false}');
        assert.equal(start.headers['content-type'], 'application/json');
        const [first] = await api.waitFor('/api/export/status');
        assert.equal(first.search, '?id=j%201');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'В очереди');
        assert.deepEqual(await toast(page), { open: true, title: 'В очереди', file: '0%', status: 'В очереди' });
        assert.equal(await page.evaluate(() => document.getElementById('statusDot').className), 'status-dot run');

        await page.clock.runFor(899);
        await sleep(150);
        assert.equal(api.requestsTo('/api/export/status').length, 1);
        await page.clock.runFor(1);
        await api.waitFor('/api/export/status', 2);
        await until(page, () => document.getElementById('downloadToastFile').textContent === '40%');
        assert.deepEqual(await toast(page), { open: true, title: 'Пишу DOCX', file: '40%', status: 'Пишу DOCX' });

        await page.clock.runFor(900);
        await api.waitFor('/api/export/status', 3);
        await until(page, () => document.getElementById('statusText').textContent === 'Стандартный DOCX готов');
        assert.deepEqual(await toast(page), { open: true, title: 'Стандартный DOCX готов', file: 'shop_report.docx', status: 'Стандартный DOCX готов' });
        await page.clock.runFor(10000);
        await sleep(150);
        assert.equal(api.requestsTo('/api/export/status').length, 3, 'the chain ends at done');
        assert.deepEqual(events(api), [
            { event: 'export_start', count: 0 },
            { event: 'export_job_created', count: 0, success: true },
        ]);
    });
});

test('a job the program no longer knows ends its polling with "HTTP 404"; a job error and a missing id fail as well', async () => {
    const cases = [
        {
            name: 'unknown job',
            replies: {
                'POST /api/export/start': { body: { ok: true, job: { id: 'gone' } } },
                '/api/export/status': { status: 404, body: 'job not found' },
            },
            file: 'HTTP 404',
            statusRequests: 1,
            created: true,
        },
        {
            name: 'job error',
            replies: {
                'POST /api/export/start': { body: { ok: true, job: { id: 'j' } } },
                '/api/export/status': { body: { ok: true, job: { id: 'j', status: 'error', error: 'disk full' } } },
            },
            file: 'disk full',
            statusRequests: 1,
            created: true,
        },
        { name: 'no job id', replies: { 'POST /api/export/start': { body: { ok: true, job: {} } } }, file: 'job id missing', statusRequests: 0, created: false },
        { name: 'start refused', replies: { 'POST /api/export/start': { status: 500, body: 'boom' } }, file: 'HTTP 500', statusRequests: 0, created: false },
    ];
    await withPage({ replies: {}, clock: T0 }, async ({ page, api }) => {
        for (const c of cases) {
            for (const [route, reply] of Object.entries(c.replies)) {
                api.reply(route, reply);
            }
            const starts = api.requestsTo('/api/export/start').length;
            const polls = api.requestsTo('/api/export/status').length;
            await page.evaluate(() => showDownloadToast('', ''));
            await page.evaluate(() => downloadXlsx());
            await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Ошибка экспорта', null, c.name);
            assert.deepEqual(await toast(page), { open: true, title: 'Ошибка экспорта', file: c.file, status: 'Ошибка экспорта' }, c.name);
            assert.equal(api.requestsTo('/api/export/start')[starts].json.kind, 'xlsx');
            await page.clock.runFor(5000);
            await sleep(150);
            assert.equal(api.requestsTo('/api/export/status').length - polls, c.statusRequests, c.name);
            assert.deepEqual(events(api).pop(), { event: 'export_job_created', count: 0, success: c.created }, c.name);
        }
    });
});

test('while a crawl runs nothing is queued: the readiness title and sub-text say why', async () => {
    await withPage({ replies: {} }, async ({ page, api }) => {
        await page.evaluate(() => {
            auditRunning = true;
            downloadDocx('full-docx');
        });
        assert.deepEqual(await toast(page), {
            open: true,
            title: 'Аудит выполняется',
            file: 'Идёт краулинг страниц. Экспорт будет доступен после завершения аудита.',
            status: 'Аудит выполняется',
        });
        await sleep(200);
        assert.equal(api.requestsTo('/api/export/start').length, 0);
        assert.deepEqual(events(api), []);
    });
});

test('without internal rows only the comparison files are saved; every other export opens the export screen', async () => {
    const replies = { 'POST /api/save/comparexlsx': { body: { ok: true, filename: 'shop_compare.xlsx', rows: 4 } }, 'POST /api/save/tabcsv': { body: { ok: true, filename: 'shop_compare.csv' } } };
    await withPage({ replies, audit: false }, async ({ page, api }) => {
        for (const call of [() => downloadCsv(), () => downloadDocx('standard-docx'), () => downloadSitemap(), () => saveCrawlProject()]) {
            await page.evaluate(() => showSettings());
            await page.evaluate(call);
            assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen-reports')).display), 'block');
        }
        assert.match(await page.evaluate(() => document.getElementById('reportsCurrent').textContent), /^Пока нет готового аудита/);
        await page.evaluate(() => {
            window.currentTableTab = () => 'compare';
            downloadXlsx();
        });
        await api.waitFor('/api/save/comparexlsx');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Compare XLSX готов');
        assert.equal((await toast(page)).file, 'shop_compare.xlsx');
        await page.evaluate(() => downloadTabCsv());
        const [tab] = await api.waitFor('/api/save/tabcsv');
        assert.equal(tab.search, '?tab=compare');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Compare CSV готов');
        assert.deepEqual(
            api.requests.filter((r) => r.path.startsWith('/api/save') || r.path.startsWith('/api/export')).map((r) => r.path),
            ['/api/save/comparexlsx', '/api/save/tabcsv']
        );
    });
});

test('crawl files: save, open the newest and show it, and the failures of both', async () => {
    const light = {
        siteInfo: { base_url: 'https://opened.example', ps_status: 'skipped' },
        internal: [{ url: 'https://opened.example/', status: 200, title: 'Opened' }],
        errors: [],
        external: [],
        titleDupes: [],
        descDupes: [],
        tableTotals: { internal: 1, errors: 0 },
        light: true,
    };
    const replies = {
        'POST /api/save/crawl': [{ body: { ok: true, path: '/a/shop.wrcrawl.json', filename: 'shop.wrcrawl.json' } }, { status: 500, body: 'no crawl data' }],
        'POST /api/open/crawl': [{ body: { ok: true, path: '/a/opened.wrcrawl.json', filename: 'opened.wrcrawl.json' } }, { status: 500, body: 'crawl file not found' }],
        '/api/fullreport': { body: light },
    };
    await withPage({ replies }, async ({ page, api }) => {
        await page.keyboard.press('Control+s');
        await until(page, () => document.getElementById('statusText').textContent === 'Краул сохранён');
        assert.equal((await toast(page)).file, 'shop.wrcrawl.json');
        await page.evaluate(() => saveCrawlProject());
        await until(page, () => document.getElementById('statusText').textContent === 'Ошибка сохранения краула');
        assert.deepEqual(await toast(page), { open: true, title: 'Ошибка сохранения', file: 'HTTP 500', status: 'Ошибка сохранения краула' });

        await page.evaluate(() => openLatestCrawlProject());
        await until(page, () => getComputedStyle(document.getElementById('screen-report')).display !== 'none');
        const [open] = api.requestsTo('/api/open/crawl');
        assert.deepEqual([open.method, open.text, open.search], ['POST', '', '']);
        assert.deepEqual(api.requestsTo('/api/fullreport').map((r) => r.search), ['?light=1']);
        assert.deepEqual(await page.evaluate(() => [D.rows.length, document.getElementById('rhDomain').textContent, document.getElementById('statusUrl').textContent]), [1, 'opened.example', 'opened.example']);
        assert.deepEqual((await toast(page)).title, 'Краул открыт');
        assert.equal((await toast(page)).file, 'opened.wrcrawl.json');

        await page.evaluate(() => openLatestCrawlProject());
        await until(page, () => document.getElementById('statusText').textContent === 'Не удалось открыть краул');
        assert.deepEqual(await toast(page), { open: true, title: 'Не удалось открыть', file: 'HTTP 500', status: 'Не удалось открыть краул' });
    });
});

test('the export screen shows the audit row: readiness, site, counts, the split button and CSV', async () => {
    await withPage({ replies: {} }, async ({ page }) => {
        await page.evaluate(() => {
            D.errors = [{ url: 'https://shop.example/x', status: 404 }];
            D.tableTotals = { internal: 1250, errors: 1, external: 1 };
            showReports();
        });
        const row = await page.evaluate(() => ({
            card: document.querySelector('#reportsCurrent .ready-card .ready-title').textContent,
            site: document.querySelector('#reportsCurrent .audit-row-site').textContent,
            meta: document.querySelector('#reportsCurrent .audit-row-meta').textContent,
            items: Array.from(document.querySelectorAll('#reportsCurrent .split-item')).map((b) => b.textContent),
            csv: document.querySelector('#reportsCurrent [data-action=downloadCsv]').textContent,
            disabled: Array.from(document.querySelectorAll('#reportsCurrent .split-btn button')).some((b) => b.disabled),
        }));
        assert.deepEqual(row, {
            card: 'Отчёт готов',
            site: 'shop.example',
            meta: '1250 страниц · 1 ошибок · 1 внешних ссылок',
            items: ['Стандартный аудит DOCX', 'Полный аудит DOCX', 'Скачать таблицу XLSX', 'Редактировать шаблон аудита'],
            csv: 'CSV',
            disabled: false,
        });
        await page.click('#reportsCurrent .split-arrow');
        assert.equal(await page.evaluate(() => document.getElementById('reportsDocxMenu').classList.contains('open')), true);
        await page.mouse.click(700, 700);
        assert.equal(await page.evaluate(() => document.getElementById('reportsDocxMenu').classList.contains('open')), false);
    });
});
