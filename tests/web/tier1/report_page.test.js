'use strict';
// The stand-alone report page at "/report": loading, the sections' caps and
// conditions, the screenshot choice and the screenshot key in the store.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage } = require('../support/page_setup');
const { until, sleep } = require('../support/until');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

const SERVICE = 'https://shots.example';

// The key routes of the program, with the screenshot service's origin.
function keyRoutes(store, service) {
    return {
        '/api/keys/get': (req) => ({ body: { ok: true, name: req.query.name, value: store[req.query.name] || '', service: service || '' } }),
        'POST /api/keys/set': (req) => {
            const b = req.json || {};
            const value = String(b.value || '').trim();
            if (value) {
                store[b.name] = value;
            } else {
                delete store[b.name];
            }
            return { body: { ok: true } };
        },
    };
}

async function withReport(options, body) {
    const replies = Object.assign(keyRoutes(options.store || {}, options.service), options.replies || {});
    const s = await startPage(profile, { path: '/report', replies, storage: options.storage });
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.dialogs, [], 'no browser dialog');
    } finally {
        await s.close();
    }
}

const loadingText = (page) => until(page, () => {
    const el = document.getElementById('loadingMsg');
    return el && el.textContent !== 'Загружаю данные аудита...' ? el.textContent : '';
}, null, 'the loading message');

const reportShown = (page) => until(page, () => document.getElementById('report').style.display === 'block', null, 'the report');

function site(extra) {
    return Object.assign({ base_url: 'https://shop.example/', title: 'Shop home page title', favicon_url: 'https://shop.example/favicon.ico', is_https: true }, extra || {});
}

// The sections as [title, badge] pairs, and one section's text.
const sections = (page) =>
    page.$$eval('.sec', (els) => els.map((el) => [el.querySelector('.sec-title').textContent, (el.querySelector('.badge') || {}).textContent]));
const sectionText = (page, title) =>
    page.$$eval('.sec', (els, t) => {
        const el = els.find((e) => e.querySelector('.sec-title').textContent === t);
        return el ? el.querySelector('.sec-body').textContent : null;
    }, title);

test('no data, a failing reply and one that is not JSON', async () => {
    const cases = [
        ['nothing crawled', { body: {} }, 'Нет данных - запустите аудит на главной странице'],
        ['an empty base URL', { body: { siteInfo: { base_url: '' }, internal: [{ url: 'x' }] } }, 'Нет данных - запустите аудит на главной странице'],
        ['a failing reply', { status: 500, body: 'internal' }, 'Ошибка: HTTP 500'],
        ['not JSON', { body: 'not json at all', headers: { 'Content-Type': 'application/json' } }, /^Ошибка: .+/],
    ];
    for (const [name, reply, want] of cases) {
        await withReport({ replies: { '/api/fullreport': reply } }, async ({ page }) => {
            const got = await loadingText(page);
            if (want instanceof RegExp) {
                assert.match(got, want, name);
            } else {
                assert.equal(got, want, name);
            }
            assert.equal(await page.$eval('#report', (el) => el.style.display), '', name + ': the report stays hidden');
        });
    }
});

// The report page's form of the full report: each section's first rows and
// the audit's own figures.
function reportForm(extra) {
    return Object.assign({ form: 'report', siteInfo: site(), auditCounts: { internal: 1, pages: 1, titled: 1, described: 1 } }, extra || {});
}

test('the report form: 60 error pages list the 50 sent and "...и ещё 10"; sections 7 to 15 only with rows', async () => {
    const errors = Array.from({ length: 50 }, (_, i) => ({ url: 'https://shop.example/gone/' + i, status: 404, title: i === 0 ? '' : 'Gone ' + i }));
    const body = reportForm({ errors, auditCounts: { internal: 61, errors: 60, pages: 1, titled: 1, described: 1 } });
    await withReport({ replies: { '/api/fullreport': { body } } }, async ({ page, api }) => {
        await reportShown(page);
        assert.equal(api.requestsTo('/api/fullreport')[0].search, '?form=report', 'the report form, not the whole report');
        const titles = (await sections(page)).map(([t]) => t);
        assert.ok(titles.includes('Страницы с ошибками'));
        for (const absent of ['Редиректы', 'Дублированные Title', 'Дублированные Description', 'Страницы без Title', 'Закрытые от индексации', 'Медленные страницы', 'Внешние ссылки']) {
            assert.ok(!titles.includes(absent), absent);
        }
        const table = await page.$$eval('.sec', (els) => {
            const el = els.find((e) => e.querySelector('.sec-title').textContent === 'Страницы с ошибками');
            return {
                badge: el.querySelector('.badge').textContent,
                rows: Array.from(el.querySelectorAll('tbody tr')).map((tr) => tr.textContent),
            };
        });
        assert.equal(table.badge, '60 шт.');
        assert.equal(table.rows.length, 51);
        assert.equal(table.rows[0], 'https://shop.example/gone/0404--');
        assert.equal(table.rows[50], '...и ещё 10');
        assert.equal(await page.$eval('#rDomain', (el) => el.textContent), 'https://shop.example/');
        assert.match(await page.$eval('#rDate', (el) => el.textContent), /^\d{2} [а-я]+ \d{4}$/);
        assert.equal(await page.$eval('.rback', (el) => el.getAttribute('href')), '/');
    });
});

test('every count is the audit\'s: figures, badges and "...и ещё" come from auditCounts, the groups as sent', async () => {
    const rows = (n, extra) => Array.from({ length: n }, (_, i) => Object.assign({ url: 'https://shop.example/p/' + i }, extra));
    const counts = {
        internal: 100000,
        errors: 0,
        external: 70000,
        redirects: 4000,
        slow: 31,
        pages: 90000,
        no_title: 1200,
        no_description: 51,
        noindex: 50,
        title_dupes: 9000,
        desc_dupes: 12,
        mean_load_ms: 1234.5,
        mean_words: 321.4,
        schema_pages: 77,
        image_pages: 600,
        images: 5000,
        images_no_alt: 250,
        titled: 88800,
        mean_title_length: 41.6,
        title_short: 3,
        title_long: 4,
        described: 89949,
        mean_description_length: 120.2,
        description_short: 5,
        description_long: 6,
    };
    const body = reportForm({
        auditCounts: counts,
        redirects: rows(50, { status: 301 }),
        slow: rows(30, { load_time_ms: 2500, size_bytes: 2048 }),
        noTitle: rows(50, { status: 200, h1: 'H' }),
        noDescription: rows(50, { title: 'T' }),
        noindex: rows(50, { title: 'T' }),
        external: rows(50, { status: 200 }),
        titleDupes: [{ title: 'Same', count: 8, urls: rows(5).map((r) => r.url) }],
        descDupes: [{ description: 'x'.repeat(130), count: 12, urls: rows(5).map((r) => r.url) }],
    });
    await withReport({ replies: { '/api/fullreport': { body } } }, async ({ page }) => {
        await reportShown(page);
        const badges = Object.fromEntries(await sections(page));
        assert.equal(badges['Статистика краулинга'], '100000 стр.');
        assert.equal(badges['Редиректы'], '4000 шт.');
        assert.equal(badges['Дублированные Title'], '9000 стр.');
        assert.equal(badges['Дублированные Description'], '12 стр.');
        assert.equal(badges['Страницы без Title'], '1200 шт.');
        assert.equal(badges['Страницы без Description'], '51 шт.');
        assert.equal(badges['Закрытые от индексации'], '50 шт.');
        assert.equal(badges['Медленные страницы'], '31 шт.');
        assert.equal(badges['Внешние ссылки'], '70000 шт.');
        assert.equal(badges['Изображения'], '250 без alt');
        assert.equal(badges['Ссылочная структура'], '70000 внешних');
        assert.equal(badges['Страницы с ошибками'], undefined, 'no error section without errors');
        const lastRow = (title) =>
            page.$$eval('.sec', (els, t) => {
                const rowsOf = els.find((e) => e.querySelector('.sec-title').textContent === t).querySelectorAll('tbody tr');
                return [rowsOf.length, rowsOf[rowsOf.length - 1].textContent];
            }, title);
        assert.deepEqual(await lastRow('Редиректы'), [51, '...и ещё 3950']);
        assert.deepEqual(await lastRow('Медленные страницы'), [31, '...и ещё 1']);
        assert.deepEqual(await lastRow('Страницы без Description'), [51, '...и ещё 1']);
        assert.equal((await lastRow('Закрытые от индексации'))[0], 50, 'all 50 listed: no closing row');
        const stats = await sectionText(page, 'Статистика краулинга');
        for (const want of ['100000Всего страниц', '4000Редиректов 3xx', '70000Внешних ссылок', '1200Без Title', '51Без Description', '50Noindex', '77Со Schema.org', '1235 мс', '321 слов', '600 из 100000', '250 шт.']) {
            assert.ok(stats.includes(want), want + ' in ' + stats);
        }
        const lengths = await sectionText(page, 'Анализ длин Title и Desc');
        for (const want of ['42Ср. длина Title', '3Title <10 симв.', '4Title >70 симв.', '120Ср. длина Desc', '5Desc <50 симв.', '6Desc >170 симв.', '1200Без Title', '51Без Desc']) {
            assert.ok(lengths.includes(want), want + ' in ' + lengths);
        }
        const dupes = await sectionText(page, 'Дублированные Title');
        assert.match(dupes, /Same - 8 стр\./);
        assert.match(dupes, /\.\.\.ещё 3/);
        assert.match(await sectionText(page, 'Дублированные Description'), /12 стр\. с одинаковым описанием/);
        assert.match(await sectionText(page, 'Изображения'), /5000Всего изображений.*600Страниц с фото/);
        assert.equal(await page.$eval('.scards', (el) => el.textContent), '20SEO Оценка /1000Страниц с ошибками1200Без Title1235 мсСреднее время');
    });
});

test('the score has fifteen checks; a negative day count still fills the certificate section', async () => {
    const si = site({
        description: 'A description of the shop that is long enough to pass the check here.',
        robots_exists: true,
        sitemap_exists: true,
        sitemap_count: 1,
        has_favicon: true,
        viewport: 'width=device-width',
        lang: 'ru',
        charset: 'utf-8',
        og_title: 'Shop',
        canonical: 'https://shop.example/',
        ssl_valid: true,
        ssl_days_left: -5,
        ssl_issuer: 'Test CA',
        ssl_expiry: '2030-01-01',
    });
    await withReport({ replies: { '/api/fullreport': { body: reportForm({ siteInfo: si }) } } }, async ({ page }) => {
        await reportShown(page);
        assert.equal(await page.$eval('.hero-score span', (el) => el.textContent), '100');
        assert.match(await page.$eval('.hero-mid', (el) => el.textContent), /15 тестов успешно/);
        const ssl = (await sections(page)).find(([t]) => t === 'SSL сертификат');
        assert.deepEqual(ssl, ['SSL сертификат', 'Истекает!']);
        const text = await sectionText(page, 'SSL сертификат');
        assert.match(text, /✓ Валидный/);
        assert.match(text, /Дней осталось-5/);
        assert.match(text, /Скоро истекает/);
        assert.equal((await sections(page)).length, 15, 'no list sections (7 to 15), no PageSpeed section');
    });
});

// Whether the crawl read the sitemap is the program's to say: the page shows
// its words where a sitemap not read would otherwise be missing.
test('a sitemap the crawl did not read is not checked, in the program\'s words', async () => {
    const cases = [
        ['the reading off', { ru: 'не проверялся (чтение sitemap выключено в настройках аудита)', en: 'x' }],
        ['a URL list', { ru: 'не проверялся (аудит по списку URL)', en: 'x' }],
        ['read, none found', null],
    ];
    for (const [name, words] of cases) {
        const body = reportForm({ siteInfo: site({ sitemap_exists: false, sitemap_count: 0 }), sitemapNotChecked: words });
        await withReport({ replies: { '/api/fullreport': { body } } }, async ({ page }) => {
            await reportShown(page);
            const section = (await sections(page)).find(([t]) => t === 'Sitemap.xml');
            const text = await sectionText(page, 'Sitemap.xml');
            if (words) {
                assert.deepEqual(section, ['Sitemap.xml', words.ru], name);
                assert.equal(text, 'Статус' + words.ru, name);
            } else {
                assert.deepEqual(section, ['Sitemap.xml', 'Отсутствует'], name);
                assert.match(text, /- Не найдена/, name);
            }
        });
    }
});

test('a section opens and closes with its header, arrow and body', async () => {
    await withReport({ replies: { '/api/fullreport': { body: { siteInfo: site() } } } }, async ({ page }) => {
        await reportShown(page);
        const state = () => page.$$eval('.sec', (els) => els.slice(0, 2).map((el) => [el.querySelector('.sec-head').className, el.querySelector('.sec-body').className, el.querySelector('.sec-arrow').className]));
        assert.deepEqual(await state(), [
            ['sec-head open', 'sec-body open', 'sec-arrow open'],
            ['sec-head', 'sec-body', 'sec-arrow'],
        ]);
        await page.click('.sec:nth-child(3) .sec-head');
        await page.click('.sec:nth-child(4) .sec-head');
        assert.deepEqual(await state(), [
            ['sec-head', 'sec-body', 'sec-arrow'],
            ['sec-head open', 'sec-body open', 'sec-arrow open'],
        ]);
    });
});

test('the screenshot: the record\'s image, else the service with a key and an origin, else the placeholder', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const cases = [
        ['an allowed image with a key and an origin', { screenshot: png }, { screenshot: 'k1' }, SERVICE, { img: png, placeholder: false, service: false }],
        ['an html data URI counts as absent', { screenshot: 'data:text/html,<script>window.__xss=1</script>' }, {}, SERVICE, { img: null, placeholder: true, service: false }],
        ['a javascript: value counts as absent', { screenshot: 'javascript:window.__xss=1' }, {}, SERVICE, { img: null, placeholder: true, service: false }],
        ['a key and an origin', {}, { screenshot: 'k&y 1' }, SERVICE, { img: null, placeholder: true, service: true }],
        ['a key without an origin', {}, { screenshot: 'k1' }, '', { img: null, placeholder: true, service: false }],
    ];
    for (const [name, extra, store, service, want] of cases) {
        await withReport({ store, service, replies: { '/api/fullreport': { body: { siteInfo: site(extra) } } } }, async ({ page, tab }) => {
            await reportShown(page);
            if (want.service) {
                await until(page, () => !!document.querySelector('#heroShot .shot-ph'), null, name + ': the fallback');
            } else {
                await sleep(150);
            }
            const got = await page.evaluate(() => {
                const img = document.querySelector('#heroShot img.shot');
                return { img: img ? img.getAttribute('src') : null, placeholder: !!document.querySelector('#heroShot .shot-ph') };
            });
            const asked = tab.blocked.filter((u) => u.startsWith(SERVICE));
            assert.deepEqual({ img: got.img, placeholder: got.placeholder, service: asked.length > 0 }, want, name);
            if (want.service) {
                const url = new URL(asked[0]);
                assert.equal(url.pathname, '/take');
                assert.deepEqual(Array.from(url.searchParams), [
                    ['access_key', 'k&y 1'],
                    ['url', 'https://shop.example/'],
                    ['viewport_width', '1280'],
                    ['viewport_height', '800'],
                    ['format', 'jpg'],
                    ['image_quality', '80'],
                    ['block_ads', 'true'],
                    ['block_cookie_banners', 'true'],
                ]);
                assert.match(asked[0], /access_key=k%26y%201&url=https%3A%2F%2Fshop\.example%2F&/);
            }
            assert.equal(await page.evaluate(() => window.__xss), undefined, name);
        });
    }
});

test('the key dialog: one at a time, the service named by its host; an empty key saved is removed and the page reloads', async () => {
    const store = { screenshot: 'old-key' };
    await withReport({ store, service: SERVICE + '/', replies: { '/api/fullreport': { body: { siteInfo: site() } } } }, async ({ page, api }) => {
        await reportShown(page);
        await page.evaluate(() => {
            openKeyModal();
            openKeyModal();
        });
        const modal = await page.evaluate(() => ({
            count: document.querySelectorAll('#keyModal').length,
            host: document.querySelector('#keyModal b').textContent,
            link: document.querySelector('#keyModal a').getAttribute('href'),
            value: document.getElementById('ssKeyInput').value,
            focused: document.activeElement === document.getElementById('ssKeyInput'),
            buttons: Array.from(document.querySelectorAll('#keyModal button')).map((b) => b.textContent),
        }));
        assert.deepEqual(modal, {
            count: 1,
            host: 'shots.example',
            link: SERVICE,
            value: 'old-key',
            focused: true,
            buttons: ['Удалить ключ', 'Отмена', 'Сохранить и перезагрузить'],
        });
        await page.click('#keyModal a');
        await api.waitFor('/api/open/url');
        assert.equal(api.requestsTo('/api/open/url')[0].query.url, SERVICE);

        await page.fill('#ssKeyInput', '   ');
        await page.click('text=Сохранить и перезагрузить');
        await api.waitFor('/api/fullreport', 2);
        assert.equal(api.requestsTo('/api/keys/set')[0].json.value, '');
        assert.equal(store.screenshot, undefined);
        await reportShown(page);
        await page.evaluate(() => openKeyModal());
        assert.deepEqual(await page.$$eval('#keyModal button', (els) => els.map((b) => b.textContent)), ['Отмена', 'Сохранить и перезагрузить']);
        await page.click('text=Отмена');
        assert.equal(await page.$('#keyModal'), null);
    });
});

test('without an origin the dialog names no service; a legacy plain key moves into the store', async () => {
    const store = {};
    await withReport(
        { store, storage: { wrenlet_ss_key: ' legacy-key ' }, replies: { '/api/fullreport': { body: { siteInfo: site() } } } },
        async ({ page }) => {
            await reportShown(page);
            assert.equal(store.screenshot, 'legacy-key');
            assert.equal(await page.evaluate(() => localStorage.getItem('wrenlet_ss_key')), null);
            await page.click('#heroShot .shot-ph');
            const modal = await page.evaluate(() => ({ names: document.querySelectorAll('#keyModal b').length, links: document.querySelectorAll('#keyModal a').length, value: document.getElementById('ssKeyInput').value }));
            assert.deepEqual(modal, { names: 0, links: 0, value: 'legacy-key' });
        }
    );
});
