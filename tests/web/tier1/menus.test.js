'use strict';
// The menu bar: captions in both languages, opening and closing, the router's
// table-tab, settings and export keys, and Exit.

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
    const s = await startPage(profile, {
        storage: Object.assign({}, ACCEPTED, options.storage || {}),
        replies: options.replies,
        clock: options.clock,
    });
    try {
        if (options.clock !== undefined) {
            await s.page.clock.pauseAt(options.clock + 60000);
        }
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
    } finally {
        await s.close();
    }
}

const withRows = (page) =>
    page.evaluate(() => {
        D.si = { base_url: 'https://shop.example/', ps_status: 'skipped' };
        D.rows = [{ url: 'https://shop.example/', status: 200, title: 'Home' }];
        auditDoneNotice = true;
    });

// Every menu, its title and its items in order, as [Russian, English] pairs;
// one caption stands for both languages.
const MENUS = [
    ['menu-file', ['Файл', 'File'], [
        ['Новый краул', 'New Crawl'], ['Открыть папку audits', 'Open Audits Folder'], ['Открыть последний краул', 'Open Latest Crawl'],
        ['Сохранить краул', 'Save Crawl'], ['Копировать таблицу', 'Copy Table'], ['Выход', 'Exit'],
    ]],
    ['menu-view', ['Вид', 'View'], [
        ['Текущий аудит', 'Current Crawl'], ['Отчёт', 'Report'], ['Таблица данных', 'Data Table'], ['История краулов', 'Crawl History'],
        ['Интерфейс', 'Interface'], ['Язык', 'Language'],
    ]],
    ['menu-mode', ['Режим', 'Mode'], [['Spider'], ['List'], ['SERP'], ['Compare']]],
    ['menu-config', ['Настройки', 'Configuration'], [
        ['Spider'], ['Content'], ['Robots.txt'], ['Include'], ['Exclude'], ['Speed'], ['User-Agent'], ['HTTP Header'],
        ['Custom Search'], ['Custom Extraction'], ['API Access'], ['Интерфейс', 'Interface'],
    ]],
    ['menu-bulk', ['Массовый экспорт', 'Bulk Export'], [
        ['DOCX-аудит', 'DOCX Audit'], ['Полный аудит DOCX'], ['Все URL XLSX', 'All URLs XLSX'], ['Редактировать шаблон аудита'], ['CSV'],
        ['Копировать выбранное', 'Copy Selected'], ['Internal'], ['External'], ['Коды ответа', 'Response Codes'], ['Page Titles'],
        ['Meta Descriptions'], ['Images'], ['Links'], ['PageSpeed'],
    ]],
    ['menu-reports', ['Отчёты', 'Reports'], [
        ['Обзор краула', 'Crawl Overview'], ['Проблемы', 'Issues'], ['Цепочки редиректов', 'Redirect Chains'],
        ['Цепочки Canonical', 'Canonical Chains'], ['Небезопасный контент', 'Insecure Content'], ['Страницы без входящих', 'Orphan Pages'],
        ['Structured Data'], ['PageSpeed'],
    ]],
    ['menu-sitemaps', ['Sitemaps'], [['XML Sitemap'], ['Image XML Sitemap'], ['Проверить XML Sitemap', 'Validate XML Sitemap'], ['Sitemap Index']]],
    ['menu-visual', ['Визуализация', 'Visualisations'], [
        ['Crawl Tree Graph'], ['Directory Tree Graph'], ['Force-Directed Crawl Diagram'], ['Force-Directed Directory Tree Diagram'],
        ['3D Crawl Diagram'], ['3D Directory Tree Diagram'], ['Inlink Anchor Word Cloud'], ['Body Text Word Cloud'],
    ]],
    ['menu-analysis', ['Анализ краула', 'Crawl Analysis'], [
        ['Запустить анализ', 'Start Analysis'], ['Продолжить анализ', 'Resume Analysis'], ['Очистить анализ', 'Clear Analysis'],
        ['Link Score'], ['Глубина краула', 'Crawl Depth'], ['Дубли контента', 'Content Duplicates'], ['Орфография', 'Spelling & Grammar'],
    ]],
    ['menu-help', ['Справка', 'Help'], [
        ['Документация', 'Documentation'], ['Горячие клавиши', 'Shortcuts'], ['EULA'], ['Поддержка', 'Support'],
        ['Сообщить об ошибке', 'Report Bug'], ['Диагностика', 'Diagnostics'], ['О программе', 'About'], ['Проверить обновления', 'Check Updates'],
    ]],
];

const drawnMenus = (page) =>
    page.$$eval('.menu-group', (groups) =>
        groups.map((g) => [
            g.id,
            g.querySelector('.menu-title').textContent,
            Array.from(g.querySelectorAll('.menu-item')).map((b) => b.querySelector('.btn-text').textContent),
        ])
    );

test('every menu and item carries its caption in both languages, untranslated items included', async () => {
    for (const [lang, i] of [['ru', 0], ['en', 1]]) {
        await withPage({ storage: { wrenlet_ui_lang: lang } }, async ({ page }) => {
            const want = MENUS.map(([id, title, items]) => [id, title[i] || title[0], items.map((it) => it[i] || it[0])]);
            assert.deepEqual(await drawnMenus(page), want, lang);
        });
    }
});

test('the menu markup survives switching and applying the language again', async () => {
    await withPage({}, async ({ page }) => {
        const markup = () => page.$eval('#menuBar', (el) => el.innerHTML);
        const first = await markup();
        await page.evaluate(() => applyLanguage());
        assert.equal(await markup(), first, 'applied again');
        await page.evaluate(() => setUiLang('en'));
        const english = await markup();
        await page.evaluate(() => applyLanguage());
        assert.equal(await markup(), english, 'English applied again');
        await page.evaluate(() => setUiLang('ru'));
        assert.equal(await markup(), first, 'back to Russian');
        const hints = await page.$$eval('#menu-file .mi-hint', (els) => els.map((el) => el.textContent));
        assert.deepEqual(hints, ['Ctrl+N', 'Ctrl+O', 'Ctrl+S', 'Alt+F4']);
        const icons = await page.$$eval('.menu-item .mi', (els) => els.filter((el) => !el.querySelector('svg')).length);
        assert.equal(icons, 0, 'every item shows its icon');
        assert.equal(await page.$eval('[data-arg="exit"]', (el) => el.classList.contains('danger')), true);
    });
});

test('a title opens its menu alone; a second click, an outside click and an item close it', async () => {
    await withPage({}, async ({ page }) => {
        const open = () => page.$$eval('.menu-group.open', (els) => els.map((el) => el.id));
        await page.click('#menu-file .menu-title');
        assert.deepEqual(await open(), ['menu-file']);
        await page.click('#menu-help .menu-title');
        assert.deepEqual(await open(), ['menu-help']);
        await page.click('#menu-help .menu-title');
        assert.deepEqual(await open(), []);
        await page.click('#menu-view .menu-title');
        await page.click('.app-status');
        assert.deepEqual(await open(), []);
        await page.click('#menu-help .menu-title');
        await page.click('#menu-help [data-arg="shortcuts"]');
        assert.deepEqual(await open(), []);
        assert.equal(await page.$eval('#infoModalTitle', (el) => el.textContent), 'Горячие клавиши');
    });
});

test('the two DOCX items follow the readiness of the downloads', async () => {
    await withPage({}, async ({ page }) => {
        const disabled = () =>
            page.$$eval('#menu-bulk .ready-gated', (els) => els.map((el) => [el.dataset.arg, el.disabled]));
        await page.evaluate(() => updateReportReadiness());
        assert.deepEqual(await disabled(), [['docx-standard', true], ['docx-full', true]]);
        await withRows(page);
        await page.evaluate(() => updateReportReadiness());
        assert.deepEqual(await disabled(), [['docx-standard', false], ['docx-full', false]]);
    });
});

test('with no rows, items that open a tab, the report or a summary show the export screen', async () => {
    const keys = [
        ['menuAction', 'view-table'], ['menuAction', 'view-report'], ['menuAction', 'mode-list'], ['menuAction', 'mode-serp'],
        ['menuAction', 'report-redirects'], ['menuAction', 'report-issues'], ['menuAction', 'report-pagespeed'],
        ['menuAction', 'sitemap-index'], ['menuAction', 'analysis-start'], ['menuAction', 'analysis-duplicates'],
        ['menuAction', 'analysis-spelling'], ['menuCommand', 'visual-0'], ['menuCommand', 'visual-6'], ['menuCommand', 'export-screen'],
    ];
    await withPage({}, async ({ page }) => {
        for (const [fn, key] of keys) {
            await page.evaluate(() => newAudit());
            await page.evaluate(([f, k]) => window[f](k), [fn, key]);
            const shown = await page.evaluate(() => APP_SCREENS.filter((id) => isScreenShown(id)));
            assert.deepEqual(shown, ['screen-reports'], key);
            assert.equal(await page.evaluate(() => isModalOpen('infoModal')), false, key + ': no dialog');
        }
    });
});

test('"Таблица данных" with rows opens the table view on the internal tab', async () => {
    await withPage({}, async ({ page }) => {
        await withRows(page);
        const seen = await page.evaluate(() => {
            const calls = [];
            window.switchTab = (tab) => calls.push(tab);
            menuAction('view-table');
            return { calls, table: isScreenShown('screen-table') };
        });
        assert.deepEqual(seen, { calls: ['internal'], table: true });
    });
});

test('a comparison fetched by Mode "Compare" is kept for its tab without rows', async () => {
    await withPage({}, async ({ page }) => {
        // Opening the compare tab is not sent to the export screen by the menus.
        const opened = await page.evaluate(() => {
            const calls = [];
            window.switchTab = (tab) => calls.push(tab);
            const shown = openTableTab('compare');
            return { shown, calls };
        });
        assert.deepEqual(opened, { shown: true, calls: ['compare'] });
    });
    await withPage(
        {
            replies: {
                'POST /api/compare/latest': {
                    body: { ok: true, compare: { rows: [{ change: 'added', url: 'https://shop.example/new' }, { change: 'removed', url: 'https://shop.example/old' }] } },
                },
            },
        },
        async ({ page, api }) => {
            await page.evaluate(() => menuAction('mode-compare'));
            await api.waitFor('/api/compare/latest');
            await until(page, () => D.compare.rows.length === 2 && D.tableTotals.compare === 2, null, 'the comparison and its total');
        }
    );
});

test('"config-" items open the settings on their node after 80 ms; "Язык" flashes the language card', async () => {
    const T0 = Date.parse('2030-03-01T09:00:00Z');
    const cases = [
        ['config-spider', 'spider-crawl'],
        ['config-robots', 'robots'],
        ['config-user-agent', 'user-agent'],
        ['config-custom-extraction', 'custom'],
        ['config-api', 'api-pagespeed'],
        ['config-unknown', 'spider-crawl'],
    ];
    await withPage({ clock: T0 }, async ({ page }) => {
        for (const [key, node] of cases) {
            await page.evaluate(() => {
                renderCrawlConfig('speed');
                newAudit();
            });
            await page.evaluate((k) => menuAction(k), key);
            assert.equal(await page.evaluate(() => isScreenShown('screen-settings')), true, key);
            assert.equal(await page.evaluate(() => crawlConfigActive), 'speed', key + ': not before 80 ms');
            await page.clock.runFor(80);
            assert.equal(await page.evaluate(() => crawlConfigActive), node, key);
            assert.equal(await page.$eval('#statusText', (el) => el.textContent), 'Раздел настроек открыт', key);
        }
        await page.evaluate(() => setUiLang('en'));
        await page.evaluate(() => menuAction('config-speed'));
        await page.clock.runFor(80);
        assert.equal(await page.$eval('#statusText', (el) => el.textContent), 'Settings section opened');

        await page.evaluate(() => menuAction('view-language'));
        assert.equal(await page.$eval('#languageSettings', (el) => el.classList.contains('setting-flash')), false);
        await page.clock.runFor(80);
        assert.equal(await page.$eval('#languageSettings', (el) => el.classList.contains('setting-flash')), true);
    });
});

test('flashSetting restarts the glow on the closest field and focuses the element', async () => {
    await withPage({}, async ({ page }) => {
        const seen = await page.evaluate(() => {
            showSettings();
            const input = document.getElementById('settingsTimeout');
            flashSetting(input);
            const field = input.closest('.field');
            const first = field.classList.contains('setting-flash');
            flashSetting(input);
            return { first, again: field.classList.contains('setting-flash'), focused: document.activeElement === input };
        });
        assert.deepEqual(seen, { first: true, again: true, focused: true });
    });
});

test('"export-" keys save the per-table CSV of their tab, any other name the internal one', async () => {
    await withPage({}, async ({ page }) => {
        await withRows(page);
        const tabs = await page.evaluate(() => {
            const calls = [];
            window.downloadTabCsv = (tab) => calls.push(tab);
            for (const key of ['export-response', 'export-titles', 'export-pagespeed', 'export-external', 'export-nonsense', 'export-']) {
                menuAction(key);
            }
            return calls;
        });
        assert.deepEqual(tabs, ['response', 'titles', 'pagespeed', 'external', 'internal', 'internal']);
    });
});

test('router keys reach their commands; unknown keys do nothing', async () => {
    await withPage({}, async ({ page }) => {
        await withRows(page);
        const calls = await page.evaluate(() => {
            const seen = [];
            const spy = (name) => (...args) => seen.push([name].concat(args));
            for (const name of ['openFolder', 'openLatestCrawlProject', 'saveCrawlProject', 'startAudit', 'showHistory', 'downloadSitemap', 'downloadImageSitemap', 'setTabAndFilter', 'showIssues']) {
                window[name] = spy(name);
            }
            for (const key of ['open', 'recent', 'save', 'mode-spider', 'view-history', 'sitemap-xml', 'sitemap-image', 'report-redirects', 'report-canonicals', 'report-security', 'report-orphans', 'report-structured', 'analysis-duplicates', 'report-issues', 'no-such-key']) {
                menuAction(key);
            }
            return seen;
        });
        assert.deepEqual(calls, [
            ['openFolder'],
            ['openLatestCrawlProject'],
            ['saveCrawlProject'],
            ['startAudit'],
            ['showHistory'],
            ['downloadSitemap'],
            ['downloadImageSitemap'],
            ['setTabAndFilter', 'response', 'redirect'],
            ['setTabAndFilter', 'canonicals', 'missing'],
            ['setTabAndFilter', 'security', 'http'],
            ['setTabAndFilter', 'links', 'all'],
            ['setTabAndFilter', 'structured', 'missing'],
            ['setTabAndFilter', 'titles', 'duplicate'],
            ['showIssues'],
        ]);
    });
});

test('Exit asks the web view to close the window', async () => {
    await withPage({}, async ({ page }) => {
        const closed = await page.evaluate(() => {
            let n = 0;
            window.close = () => n++;
            toggleMenu('menu-file');
            document.querySelector('#menu-file [data-arg="exit"]').click();
            return { n, open: document.querySelectorAll('.menu-group.open').length };
        });
        assert.deepEqual(closed, { n: 1, open: 0 });
    });
});
