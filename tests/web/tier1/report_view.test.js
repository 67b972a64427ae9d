'use strict';
// The on-screen report built from fixture copies of the audit (D): readiness,
// the score, the sections, what data may become a link or an image, and the
// header's captions.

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

const DESCRIPTION = 'Описание главной страницы сайта, достаточно длинное для проверки.';

// A site that passes all fourteen checks.
function perfectSite() {
    return {
        base_url: 'https://shop.example',
        title: 'Магазин примеров',
        description: DESCRIPTION,
        h1: 'Магазин',
        canonical: 'https://shop.example/',
        is_https: true,
        robots_exists: true,
        robots_issues: [],
        robots_content: 'User-agent: *',
        sitemap_exists: true,
        sitemap_count: 2,
        has_favicon: true,
        viewport: 'width=device-width',
        lang: 'ru',
        charset: 'utf-8',
        og_title: 'Магазин',
        ps_status: 'skipped',
        analysis_date: '01.03.2030 12:00:00',
    };
}

function perfectRows() {
    return [
        { url: 'https://shop.example/', status: 200, content_type: 'text/html', title: 'Магазин примеров', description: DESCRIPTION, indexed: 'yes' },
        { url: 'https://shop.example/a', status: 200, content_type: 'text/html', title: 'Страница А', description: DESCRIPTION, indexed: 'yes' },
    ];
}

function load(page, data) {
    return page.evaluate((d) => {
        D = Object.assign(emptyAuditData(), d);
        auditDoneNotice = true;
        showReport();
    }, data);
}

function sectionTitles(page) {
    return page.evaluate(() => Array.from(document.querySelectorAll('#reportSections .rsec-title')).map((el) => el.textContent));
}

test('readiness: the badge and which download controls are disabled, first matching row wins', async () => {
    const cases = [
        { name: 'a crawl runs', running: true, si: { ps_status: 'done' }, badge: 'Готовится', ready: false, card: '' },
        { name: 'no rows', rows: [], si: { ps_status: 'done' }, badge: 'Нет данных', ready: false, card: '' },
        { name: 'PageSpeed running', si: { ps_status: 'running' }, badge: 'Можно скачать', ready: true, card: 'warn' },
        { name: 'PageSpeed skipped', si: { ps_status: 'skipped', ps_error: 'x' }, badge: 'Можно скачать', ready: true, card: 'ready' },
        { name: 'PageSpeed error', si: { ps_status: 'error', ps_error: 'quota' }, badge: 'С ошибкой', ready: true, card: 'warn' },
        { name: 'PageSpeed done', si: { ps_status: 'done' }, badge: 'Можно скачать', ready: true, card: 'ready' },
        { name: 'a score without a status', si: { ps_mobile_performance: 61 }, badge: 'Можно скачать', ready: true, card: 'ready' },
        { name: 'finished, no PageSpeed facts', notice: true, si: {}, badge: 'Можно скачать', ready: true, card: 'ready' },
        { name: 'nothing known yet', si: {}, badge: 'Готовится', ready: false, card: '' },
    ];
    await withPage({}, async ({ page }) => {
        await page.evaluate(() => {
            D.rows = [{ url: 'https://shop.example/' }];
            showReports();
            document.getElementById('menuBar').insertAdjacentHTML('beforeend', '<button type="button" class="ready-gated" id="bulkDocx">DOCX</button>');
        });
        for (const c of cases) {
            const got = await page.evaluate((k) => {
                D.rows = k.rows || [{ url: 'https://shop.example/' }];
                D.si = Object.assign({ base_url: 'https://shop.example' }, k.si);
                auditRunning = !!k.running;
                auditDoneNotice = !!k.notice;
                const state = updateReportReadiness();
                const controls = Array.from(document.querySelectorAll('#reportDocxMenu button, #reportsDocxMenu button, #bulkDocx'));
                const card = document.getElementById('reportReadyCard');
                return {
                    badge: document.getElementById('statusReport').textContent,
                    ready: state.ready,
                    controls: controls.length,
                    disabled: controls.filter((b) => b.disabled).length,
                    card: card.classList.contains('ready') ? 'ready' : card.classList.contains('warn') ? 'warn' : '',
                    title: card.querySelector('.ready-title').textContent === state.title,
                };
            }, c);
            assert.deepEqual(got, { badge: c.badge, ready: c.ready, controls: 13, disabled: c.ready ? 0 : 13, card: c.card, title: true }, c.name);
        }
    });
});

test('the score counts fourteen checks; its class follows 80 and 50', async () => {
    const cases = [
        { name: 'all pass', change: {}, score: '100', cls: 'good', bars: ['0 ошибок', '0 замечаний', '14 тестов ОК'] },
        { name: 'three fail', change: { si: { og_title: '', canonical: '', lang: '' } }, score: '79', cls: 'warning', bars: ['0 ошибок', '0 замечаний', '11 тестов ОК'] },
        {
            name: 'eight fail',
            change: {
                si: { title: 'Коротко', viewport: '', og_title: '', canonical: '' },
                rows: [
                    { url: 'https://shop.example/old', status: 301, title: '', description: '' },
                    { url: 'https://shop.example/', status: 200, content_type: 'text/html', title: '', description: '', indexed: 'no' },
                ],
                errors: [{ url: 'https://shop.example/x', status: 404 }],
                counts: { internal: 2, pages: 1, errors: 1, redirects: 1, no_title: 1, no_description: 1, noindex: 1 },
            },
            score: '43',
            cls: 'error',
            bars: ['1 ошибок', '4 замечаний', '6 тестов ОК'],
        },
        {
            // Only pages are judged for titles, descriptions and noindex.
            name: 'rows that are not pages',
            change: {
                rows: perfectRows().concat([
                    { url: 'https://shop.example/old', status: 301, title: '', description: '', indexed: 'no' },
                    { url: 'https://shop.example/missing', status: 404, content_type: 'text/html', title: '', description: '', indexed: 'no' },
                    { url: 'https://shop.example/example.py', status: 200, content_type: 'text/plain', title: '', description: '', indexed: 'yes' },
                ]),
                counts: { internal: 5, pages: 2, redirects: 1 },
            },
            score: '100',
            cls: 'good',
            bars: ['0 ошибок', '1 замечаний', '14 тестов ОК'],
        },
    ];
    await withPage({}, async ({ page }) => {
        for (const c of cases) {
            await load(page, {
                si: Object.assign(perfectSite(), (c.change || {}).si),
                rows: c.change.rows || perfectRows(),
                errors: c.change.errors || [],
                counts: c.change.counts || { internal: 2, pages: 2 },
            });
            const hero = await page.evaluate(() => ({
                score: document.querySelector('#reportHero .score').textContent,
                cls: document.querySelector('#reportHero .score').className,
                bars: Array.from(document.querySelectorAll('#reportHero .hero-bar-label')).map((el) => el.textContent),
                date: document.querySelector('#reportHero .hero-date').textContent,
                domain: document.querySelector('#reportHero .hero-domain').textContent,
            }));
            assert.deepEqual(hero, { score: c.score, cls: 'score ' + c.cls, bars: c.bars, date: 'Дата анализа: 01.03.2030 12:00:00', domain: 'shop.example' }, c.name);
        }
    });
});

test('section 19 is there only while PageSpeed runs, has failed or has a score: 24 or 25 sections', async () => {
    const cases = [
        [{ ps_status: 'skipped' }, 24],
        [{ ps_status: '' }, 24],
        [{ ps_status: 'done' }, 24],
        [{ ps_status: 'running' }, 25],
        [{ ps_error: 'quota exceeded' }, 25],
        [{ ps_performance: 50 }, 25],
        [{ ps_mobile_performance: 12 }, 25],
    ];
    await withPage({}, async ({ page }) => {
        for (const [si, n] of cases) {
            await load(page, { si: Object.assign(perfectSite(), si), rows: perfectRows() });
            const titles = await sectionTitles(page);
            assert.equal(titles.length, n, JSON.stringify(si));
            assert.equal(titles.includes('Производительность (PageSpeed)'), n === 25);
        }
        const titles = await sectionTitles(page);
        assert.deepEqual([titles[0], titles[13], titles[24]], ['Основные данные', 'Медленные страницы (>2сек)', 'Мета-теги главной страницы']);
        // Section 1 starts open, the others closed; a header click toggles a section.
        const open = () => page.evaluate(() => Array.from(document.querySelectorAll('#reportSections .rsec-body')).map((b) => b.classList.contains('open')));
        assert.deepEqual((await open()).slice(0, 3), [true, false, false]);
        await page.click('#reportSections .rsec:nth-child(2) .rsec-head');
        assert.deepEqual((await open()).slice(0, 3), [true, true, false]);
        await page.click('#reportSections .rsec:nth-child(1) .rsec-head');
        assert.deepEqual((await open()).slice(0, 3), [false, true, false]);
    });
});

test('metric colours follow the leading number of the metric text', async () => {
    const si = Object.assign(perfectSite(), {
        ps_status: 'done',
        ps_mobile_performance: 91,
        ps_performance: 55,
        ps_accessibility: 30,
        ps_seo: 100,
        ps_lcp: '3.1 s',
        ps_fcp: '1.2 s',
        ps_cls: '0.3',
        ps_tbt: '1,230 ms',
        ps_ttfb: 'n/a',
        ps_si: '4.0 s',
    });
    await withPage({}, async ({ page }) => {
        await load(page, { si: si, rows: perfectRows() });
        const ps = await page.evaluate(() => {
            const section = Array.from(document.querySelectorAll('#reportSections .rsec')).find((el) => el.textContent.includes('PageSpeed'));
            return {
                badge: section.querySelector('.rbadge').className + ' ' + section.querySelector('.rbadge').textContent,
                circles: Array.from(section.querySelectorAll('.ps-circle')).map((c) => c.className.replace('ps-circle ', '') + ':' + c.textContent),
                metrics: Array.from(section.querySelectorAll('.kv')).map((kv) => kv.querySelector('.kv-k').textContent + ':' + (kv.querySelector('.kv-v > span') || {}).className),
            };
        });
        assert.deepEqual(ps, {
            badge: 'rbadge bok 91/100',
            circles: ['good:91Mobile', 'warning:55Desktop', 'error:30Accessibility', 'good:100SEO'],
            metrics: ['LCP:warning', 'FCP:good', 'CLS:error', 'TBT:error', 'TTFB:good', 'Speed Index:undefined'],
        });
    });
});

// Whether every listing section has its rows (or its failure) in place.
function listsSettled(page) {
    return until(page, () => document.querySelectorAll('#reportSections [data-report-list] .loading-note').length === 0, null, 'the report lists');
}

function sectionRows(page) {
    return page.evaluate(() => {
        const out = {};
        for (const el of document.querySelectorAll('#reportSections .rsec')) {
            const list = el.querySelector('[data-report-list]');
            if (list) {
                out[list.dataset.reportList] = {
                    badge: el.querySelector('.rbadge').textContent,
                    urls: Array.from(list.querySelectorAll('tbody tr td:first-child')).map((td) => td.textContent),
                    hints: Array.from(list.querySelectorAll('.hint')).map((h) => h.textContent),
                };
            }
        }
        return out;
    });
}

// A section whose count is the audit's lists the rows the program answers for
// the tab, filter and sort that count them, whatever rows the page holds; the
// slow pages are the slowest first, kept while above 2 s. Each list is asked
// once per audit: a rebuild draws it again, another audit asks again.
test("the listing sections draw the table routes' answers to their queries, once per audit", async () => {
    const row = (path, extra) => Object.assign({ url: 'https://shop.example' + path, status: 200, content_type: 'text/html' }, extra || {});
    const answers = {
        'errors|all|': [row('/gone', { status: 404, title: 'Gone' })],
        'internal|3xx|': [row('/old', { status: 301, redirect_to: 'https://shop.example/' })],
        'titles|missing|': [row('/bare')],
        'descriptions|missing|': [row('/bare'), row('/plain')],
        'internal|noindex|': [row('/closed', { indexed: 'no' })],
        'internal|all|load_time_ms:desc': [row('/slowest', { load_time_ms: 4100 }), row('/slow', { load_time_ms: 2500 }), row('/quick', { load_time_ms: 1900 })],
    };
    const table = (req) => ({ body: { rows: answers[[req.query.tab, req.query.filter, req.query.sort].join('|')] || [], total: 1 } });
    const counts = { internal: 900, pages: 880, errors: 1, redirects: 1, no_title: 1, no_description: 25, noindex: 1, slow: 2 };
    await withPage({ replies: { '/api/table': table } }, async ({ page, api }) => {
        // The rows held hold none of them.
        await load(page, { si: perfectSite(), rows: perfectRows(), counts });
        await listsSettled(page);
        assert.deepEqual(await sectionRows(page), {
            errors: { badge: '1 шт.', urls: ['https://shop.example/gone'], hints: [] },
            redirects: { badge: '1 шт.', urls: ['https://shop.example/old'], hints: [] },
            noTitle: { badge: '1 стр.', urls: ['https://shop.example/bare'], hints: [] },
            noDescription: { badge: '25 стр.', urls: ['https://shop.example/bare', 'https://shop.example/plain'], hints: ['...и ещё 23 страниц'] },
            noindex: { badge: '1 стр.', urls: ['https://shop.example/closed'], hints: [] },
            slow: { badge: '2 стр.', urls: ['https://shop.example/slowest', 'https://shop.example/slow'], hints: [] },
        });
        const queries = api.requestsTo('/api/table').map((r) => [r.query.tab, r.query.filter, r.query.sort, r.query.offset, r.query.limit].join(' '));
        assert.deepEqual(queries.sort(), [
            'descriptions missing  0 20',
            'errors all  0 20',
            'internal 3xx  0 20',
            'internal all load_time_ms:desc 0 20',
            'internal noindex  0 20',
            'titles missing  0 20',
        ]);

        await page.evaluate(() => showReport());
        assert.equal(api.requestsTo('/api/table').length, 6, 'a rebuild of the same audit asks nothing');
        assert.equal((await sectionRows(page)).slow.urls.length, 2);
        await load(page, { si: perfectSite(), rows: perfectRows(), counts: Object.assign({}, counts, { internal: 901 }) });
        await listsSettled(page);
        assert.equal(api.requestsTo('/api/table').length, 12, 'another audit asks again');
    });
});

test('a list shows its loading note, drops an answer for an audit no longer shown, and says when it failed', async () => {
    let n = 0;
    // Only the redirects are listed: the first audit's answer comes late, the second's at once.
    const table = () => {
        n++;
        const rows = [{ url: 'https://shop.example/' + (n === 1 ? 'first' : 'second'), status: 301 }];
        return n === 1 ? { delay: 600, body: { rows } } : { body: { rows } };
    };
    await withPage({ replies: { '/api/table': table } }, async ({ page, api }) => {
        await load(page, { si: perfectSite(), rows: perfectRows(), counts: { internal: 2, redirects: 1 } });
        assert.deepEqual(
            await page.evaluate(() => document.querySelector('#reportSections [data-report-list=redirects]').textContent),
            'Загружаю список...'
        );
        await load(page, { si: perfectSite(), rows: perfectRows(), counts: { internal: 3, redirects: 1 } });
        await listsSettled(page);
        await api.waitFor('/api/table', 2);
        // The late answer has reached the page (no fixed wait: a loaded machine only delays it).
        await until(page, () => performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/table')).length >= 2, null, 'both answers');
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        assert.deepEqual((await sectionRows(page)).redirects.urls, ['https://shop.example/second']);

        api.reply('/api/table', { status: 500, body: 'boom' });
        await load(page, { si: perfectSite(), rows: perfectRows(), counts: { internal: 4, redirects: 1 } });
        await listsSettled(page);
        assert.deepEqual((await sectionRows(page)).redirects.hints, ['Не удалось загрузить список']);
        const asked = api.requestsTo('/api/table').length;
        await page.evaluate(() => showReport());
        await listsSettled(page);
        assert.ok(api.requestsTo('/api/table').length > asked, 'a failed list is asked again');
    });
});

// The link structure's nofollow figure is the audit's count of nofollow link
// records, never the home page's.
test("the link structure's nofollow figure is the audit's", async () => {
    await withPage({}, async ({ page }) => {
        await load(page, { si: Object.assign(perfectSite(), { nofollow_links: 2 }), rows: perfectRows(), counts: { internal: 2, nofollow_links: 961 } });
        const figure = await page.evaluate(() => {
            const el = Array.from(document.querySelectorAll('#reportSections .rsec')).find((e) => e.querySelector('.rsec-title').textContent === 'Ссылочная структура');
            return Array.from(el.querySelectorAll('.rfig')).map((f) => f.querySelector('.rfig-l').textContent + '=' + f.querySelector('.rfig-v').textContent);
        });
        assert.deepEqual(figure, ['Внутренних стр.=2', 'Внешних ссылок=0', 'Nofollow=961', 'Broken=0']);
    });
});

test('duplicate titles group by exact title, and SSL and the analysis date follow their rules', async () => {
    const titleDupes = [
        { url: 'https://shop.example/1', title: 'Shop' },
        { url: 'https://shop.example/2', title: 'shop' },
        { url: 'https://shop.example/3', title: 'Shop' },
    ];
    const now = Date.parse('2030-03-01T09:30:00Z');
    await withPage({ clock: now }, async ({ page }) => {
        await page.clock.pauseAt(now + 60000);
        await load(page, {
            si: Object.assign(perfectSite(), { analysis_date: '', ssl_days_left: 0, ssl_valid: true, ssl_issuer: 'CA' }),
            rows: perfectRows(),
            titleDupes,
            counts: { internal: 2, pages: 2, title_dupes: 3 },
        });
        const view = await page.evaluate(() => {
            const sections = Array.from(document.querySelectorAll('#reportSections .rsec'));
            const byTitle = (t) => sections.find((el) => el.querySelector('.rsec-title').textContent === t);
            return {
                groups: Array.from(byTitle('Дублированные Title').querySelectorAll('.dupe-head')).map((el) => el.textContent),
                badge: byTitle('Дублированные Title').querySelector('.rbadge').textContent,
                ssl: byTitle('SSL сертификат').querySelector('.rsec-body').textContent,
                sslBadge: byTitle('SSL сертификат').querySelector('.rbadge').textContent,
                date: document.querySelector('#reportHero .hero-date').textContent,
                expected: 'Дата анализа: ' + new Date().toLocaleString('ru-RU'),
            };
        });
        assert.deepEqual(view.groups, ['«Shop» — 2 стр.', '«shop» — 1 стр.']);
        assert.equal(view.badge, '3 стр.');
        assert.deepEqual([view.ssl, view.sslBadge], ['Проверка SSL...', 'Проверяется']);
        assert.equal(view.date, view.expected);

        await load(page, { si: Object.assign(perfectSite(), { ssl_days_left: 10, ssl_valid: true, ssl_expiry: '11.03.2030' }), rows: perfectRows() });
        const ssl = await page.evaluate(() => {
            const section = Array.from(document.querySelectorAll('#reportSections .rsec')).find((el) => el.querySelector('.rsec-title').textContent === 'SSL сертификат');
            return [section.querySelector('.rbadge').className, section.querySelector('.rbadge').textContent, section.querySelector('.hint').textContent];
        });
        assert.deepEqual(ssl, ['rbadge ber', 'Истекает!', 'Сертификат скоро истекает — продлите заранее.']);
    });
});

test('only http(s) values become links, only an https favicon an image, and a link opens outside the view', async () => {
    const si = Object.assign(perfectSite(), { favicon_url: 'http://favicons.example/shop.png', og_image: 'javascript:alert(1)', canonical: 'JavaScript:alert(2)' });
    const errors = [
        { url: 'javascript:alert(1)', status: 404, title: '<img src=x onerror="window.__xss=1">' },
        { url: 'https://shop.example/gone', status: 410, title: 'Gone' },
    ];
    const table = (req) => ({ body: { rows: req.query.tab === 'errors' ? errors : [] } });
    await withPage({ replies: { '/api/table': table } }, async ({ page, api }) => {
        await load(page, { si, rows: perfectRows(), errors, counts: { internal: 2, pages: 2, errors: 2 } });
        await listsSettled(page);
        const drawn = await page.evaluate(() => ({
            images: document.querySelectorAll('#reportHero img').length,
            hrefs: Array.from(document.querySelectorAll('#screen-report a')).map((a) => a.getAttribute('href')),
            targets: Array.from(document.querySelectorAll('#screen-report a[target]')).length,
            rels: Array.from(document.querySelectorAll('#screen-report a')).every((a) => a.rel === 'noopener noreferrer'),
            text: document.getElementById('reportSections').textContent.includes('javascript:alert(1)'),
            injected: document.querySelectorAll('#reportSections img').length,
        }));
        assert.deepEqual(drawn, { images: 0, hrefs: ['https://shop.example/gone'], targets: 0, rels: true, text: true, injected: 0 });

        const before = page.url();
        const errorsSection = await page.$('#reportSections .rsec:nth-child(7) .rsec-head');
        await errorsSection.click();
        await page.click('#reportSections a[href="https://shop.example/gone"]');
        const [open] = await api.waitFor('/api/open/url');
        assert.equal(open.query.url, 'https://shop.example/gone');
        assert.equal(page.url(), before);
    });
});

test('hostile values in every field stay text with every section open', async () => {
    const bad = '"><img src=x onerror="window.__xss=1"> \'><svg onload=\'alert(1)\'> <script>window.__xss=1</script>';
    const si = { base_url: 'https://shop.example' };
    for (const key of ['title', 'description', 'h1', 'canonical', 'lang', 'charset', 'viewport', 'schema_types', 'og_title', 'og_desc', 'og_image', 'og_type', 'robots_content', 'ip', 'country', 'city', 'isp', 'org', 'domain_age', 'analysis_date', 'ssl_issuer', 'ssl_expiry', 'ps_lcp', 'ps_fcp', 'ps_cls', 'ps_tbt', 'ps_ttfb', 'ps_si', 'unique_provider', 'favicon_url']) {
        si[key] = bad;
    }
    Object.assign(si, {
        is_https: true,
        has_schema: true,
        robots_exists: true,
        robots_issues: [bad],
        dns_a: [bad],
        dns_ns: [bad],
        dns_mx: [bad],
        ssl_days_left: 20,
        ssl_valid: true,
        ps_mobile_performance: 40,
        unique_checked: true,
        unique_percent: 50,
        h2s: [bad],
        h3s: [bad],
        all_meta: [{ name: bad, content: bad }],
    });
    const row = { url: bad, status: 404, title: bad, description: bad, redirect_to: bad, indexed: 'no', load_time_ms: 3000 };
    const redirect = Object.assign({}, row, { status: 301 });
    const noindexPage = { url: bad, status: 200, content_type: 'text/html', title: '', description: '', indexed: 'no', load_time_ms: 3000 };
    const counts = { internal: 3, pages: 1, errors: 1, redirects: 1, external: 1, title_dupes: 2, desc_dupes: 2, no_title: 1, no_description: 1, noindex: 1, slow: 3 };
    const table = () => ({ body: { rows: [row, redirect, noindexPage] } });
    await withPage({ replies: { '/api/table': table } }, async ({ page }) => {
        await load(page, { si, rows: [row, redirect, noindexPage], errors: [row], ext: [row], titleDupes: [row, row], descDupes: [row, row], counts });
        await listsSettled(page);
        await page.evaluate(() => {
            for (const head of document.querySelectorAll('#reportSections .rsec-head:not(.open)')) {
                head.click();
            }
        });
        const view = await page.evaluate(() => ({
            open: document.querySelectorAll('#reportSections .rsec-body.open').length,
            markup: document.querySelectorAll('#screen-report script, #screen-report svg[onload], #screen-report img[onerror], #reportSections img, #reportHero img').length,
            links: document.querySelectorAll('#screen-report a').length,
        }));
        assert.deepEqual(view, { open: 25, markup: 0, links: 0 });
    });
});

test('after RU → EN → RU the header keeps "Аудиты" with its folder icon and "Новый аудит" with its plus icon', async () => {
    await withPage({}, async ({ page, api }) => {
        await load(page, { si: perfectSite(), rows: perfectRows() });
        const header = () =>
            page.evaluate(() =>
                Array.from(document.querySelectorAll('#screen-report .report-head button')).map(
                    (b) => b.textContent.trim() + '|' + ((b.querySelector(':scope > .mi') || {}).dataset || {}).icon + '|' + !!b.querySelector(':scope > .mi svg')
                )
            );
        const ru = await header();
        assert.deepEqual(ru.slice(0, 5), ['Отчёт|report|true', 'Таблица|table|true', 'Новый аудит|plus|true', 'Аудиты|folder|true', 'Скачать DOCX|docx|true']);
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual((await header()).slice(0, 5), ['Report|report|true', 'Table|table|true', 'New Audit|plus|true', 'Audits|folder|true', 'Download DOCX|docx|true']);
        await page.evaluate(() => setUiLang('ru'));
        assert.deepEqual(await header(), ru);
        assert.equal(await page.evaluate(() => document.querySelector('#screen-report [data-action=openFolder]').title), 'Открыть папку audits');
        await page.click('#screen-report [data-action=openFolder]');
        await api.waitFor('/api/open/folder');
    });
});

// Whether the crawl read the sitemap is the program's to say: the report
// takes its words from the reply and shows them where a sitemap not read would
// otherwise be missing, with no advice to create one.
test('a sitemap the crawl did not read shows the program\'s not-checked words in the Sitemap.xml section', async () => {
    const words = { ru: 'не проверялся (чтение sitemap выключено в настройках аудита)', en: 'not checked (sitemap reading is off in the audit settings)' };
    const cases = [
        { name: 'not read', words, badge: words.ru, cls: 'bmu', has: [words.ru], lacks: ['Отсутствует', 'Рекомендуется создать'] },
        { name: 'read, none found', words: null, badge: 'Отсутствует', cls: 'ber', has: ['✗ Отсутствует', 'Рекомендуется создать'], lacks: ['не проверялся'] },
    ];
    await withPage({}, async ({ page }) => {
        for (const c of cases) {
            const got = await page.evaluate(
                ([k, si, rows]) => {
                    D = emptyAuditData();
                    applyFullReport({ siteInfo: Object.assign(si, { sitemap_exists: false, sitemap_count: 0 }), internal: rows, sitemapNotChecked: k.words });
                    auditDoneNotice = true;
                    showReport();
                    const el = Array.from(document.querySelectorAll('#reportSections .rsec')).find((e) => e.querySelector('.rsec-title').textContent === 'Sitemap.xml');
                    const badge = el.querySelector('.rbadge');
                    return { badge: badge.textContent, cls: badge.classList.contains(k.cls), body: el.querySelector('.rsec-body').textContent };
                },
                [c, perfectSite(), perfectRows()]
            );
            assert.equal(got.badge, c.badge, c.name);
            assert.ok(got.cls, c.name + ': badge class');
            for (const text of c.has) {
                assert.ok(got.body.includes(text), c.name + ' has ' + text);
            }
            for (const text of c.lacks) {
                assert.ok(!got.body.includes(text), c.name + ' lacks ' + text);
            }
        }
    });
});
