'use strict';
// The commands behind the menus: the copy command, the summaries, the issues
// dialog, the Help dialogs and the update check.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { eventually, until } = require('../support/until');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(options, body) {
    const s = await startPage(profile, { storage: Object.assign({}, ACCEPTED, options.storage || {}), replies: options.replies });
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.dialogs, [], 'no browser dialog');
    } finally {
        await s.close();
    }
}

function dialog(page) {
    return page.evaluate(() => ({
        open: isModalOpen('infoModal'),
        title: document.getElementById('infoModalTitle').textContent,
        text: document.getElementById('infoModalBody').textContent,
        html: document.getElementById('infoModalBody').innerHTML,
        primary: document.getElementById('infoModalPrimary').textContent,
        cancel: document.getElementById('infoModalCancel').style.display !== 'none',
    }));
}

function toast(page) {
    return page.evaluate(() => ({
        title: document.getElementById('downloadToastTitle').textContent,
        file: document.getElementById('downloadToastFile').textContent,
        status: document.getElementById('statusText').textContent,
    }));
}

// Collects what the copy command hands to the clipboard.
async function spyClipboard(page) {
    await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = async (t) => {
            window.__copied.push(t);
        };
    });
}

test('the copy command: the cell selection, else the selected row, else the first 200 rows, else the export screen', async () => {
    await withPage({}, async ({ page }) => {
        await spyClipboard(page);
        const run = (setup) =>
            page.evaluate(async (code) => {
                window.__copied = [];
                newAudit();
                // eslint-disable-next-line no-new-func
                (0, eval)(code);
                await copySelectedOrRows();
                return { copied: window.__copied, reports: isScreenShown('screen-reports') };
            }, setup);
        const rows = Array.from({ length: 205 }, (_, i) => ({ url: 'https://s.example/' + i, status: 200, title: 'T' + i, description: 'D' + i }));
        await page.evaluate((list) => {
            D.rows = list;
        }, rows);

        const selection = await run("window.tblSelectionText = () => 'a\\tb\\nc\\td'; selectedTblRow = { url: 'https://s.example/row' };");
        assert.deepEqual(selection.copied, ['a\tb\nc\td']);

        const row = await run("window.tblSelectionText = () => ''; selectedTblRow = { target: 'https://s.example/target', source: 'https://s.example/src' };");
        assert.deepEqual(row.copied, ['https://s.example/target']);

        const all = await run("window.tblSelectionText = () => ''; selectedTblRow = null;");
        const lines = all.copied[0].split('\n');
        assert.equal(lines.length, 200);
        assert.equal(lines[0], 'https://s.example/0\t200\tT0\tD0');
        assert.equal(lines[199], 'https://s.example/199\t200\tT199\tD199');

        await page.evaluate(() => {
            D.rows = [];
        });
        const none = await run("window.tblSelectionText = () => ''; selectedTblRow = null;");
        assert.deepEqual(none, { copied: [], reports: true });
    });
});

const MARKUP_ROWS = [
    { url: 'https://s.example/<b>x</b>/a', status: 200, content_type: 'text/html', title: '<img src=x onerror="window.__xss=1">word', description: 'alpha beta', links_count: 3 },
    { url: 'https://s.example/<b>x</b>/b', status: 404, title: '<script>window.__xss=2</script>', description: '', links_count: 2 },
    { url: 'not a url', status: 301, title: 'plain words here', description: 'alpha', links_count: 0 },
];

// The program's figures for MARKUP_ROWS, directory keys carrying markup as a crawled path may.
const MARKUP_COUNTS = {
    internal: 3,
    links_found: 5,
    no_response: 0,
    errors: 1,
    redirects: 1,
    no_title: 0,
    no_description: 0, // the 404 without a description is no page
    directories: [
        { path: '/<b>x</b>/', count: 2 },
        { path: '/', count: 1 },
    ],
};

test('summaries show markup from titles and directories as text, and print the audit figures', async () => {
    const sitemapURLs = { body: { count: 1, urls: ['https://s.example/<b>x</b>/a'] } };
    await withPage({ replies: { '/api/sitemap/urls': sitemapURLs } }, async ({ page }) => {
        await page.evaluate(
            ([rows, counts]) => {
                D.si = { base_url: 'https://s.example/', sitemap_exists: false };
                D.rows = rows;
                D.counts = counts;
            },
            [MARKUP_ROWS, MARKUP_COUNTS]
        );

        await page.evaluate(() => showVisualisation('Crawl Tree Graph'));
        let d = await dialog(page);
        assert.equal(d.title, 'Crawl Tree Graph');
        assert.match(d.text, /Страниц: 3/);
        assert.match(d.text, /Ссылок найдено: 5/);
        assert.match(d.text, /\/<b>x<\/b>\/ — 2\n\/ — 1$/);
        assert.doesNotMatch(d.html, /<b>/);

        await page.evaluate(() => showVisualisation('Body Text Word Cloud'));
        d = await dialog(page);
        assert.match(d.text, /alpha \(2\)/);
        assert.match(d.text, /script \(2\)/, 'the markup of a title is a word like any other');
        assert.doesNotMatch(d.html, /<script|<img/);

        await page.evaluate(() => showVisualisation('Inlink Anchor Text Word Cloud'));
        d = await dialog(page);
        assert.match(d.text, /—$/, 'light rows carry no link lists');

        await page.evaluate(() => showSitemapListing());
        d = await dialog(page);
        assert.equal(d.title, 'XML Sitemap');
        assert.match(d.text, /https:\/\/s\.example\/ · 1 URL/);
        assert.match(d.html, /&lt;b&gt;x&lt;\/b&gt;/);

        await page.evaluate(() => showAnalysisSummary());
        d = await dialog(page);
        assert.equal(d.title, 'Анализ краула');
        // The 404 without a description is no page.
        assert.match(d.text, /Pages: 3\nNo response: 0\nErrors 4xx\/5xx: 1\nRedirects: 1\nMissing title: 0\nMissing description: 0\nDirectories:\n/);

        await page.evaluate(() => setUiLang('en'));
        await page.evaluate(() => showSitemapStatus());
        d = await dialog(page);
        assert.deepEqual([d.title, d.text], ['Sitemap validation', 'Sitemap was not detected in the audit.']);
        await page.evaluate(() => {
            setUiLang('ru');
            D.si.sitemap_exists = true;
            showSitemapStatus();
        });
        d = await dialog(page);
        assert.deepEqual([d.title, d.text], ['Проверка sitemap', 'Sitemap найден.']);

        // A sitemap the crawl did not read: the program's words, in the interface's language.
        await page.evaluate(() => {
            D.si.sitemap_exists = false;
            applyFullReport({ siteInfo: D.si, sitemapNotChecked: { ru: 'не проверялся (аудит по списку URL)', en: 'not checked (the audit crawled a URL list)' } });
            showSitemapStatus();
        });
        d = await dialog(page);
        assert.deepEqual([d.title, d.text], ['Проверка sitemap', 'не проверялся (аудит по списку URL)']);
        await page.evaluate(() => {
            setUiLang('en');
            showSitemapStatus();
        });
        d = await dialog(page);
        assert.deepEqual([d.title, d.text], ['Sitemap validation', 'not checked (the audit crawled a URL list)']);
        await page.evaluate(() => setUiLang('ru'));
        assert.equal(await page.evaluate(() => window.__xss), undefined);
    });
});

test('the issues dialog orders by priority then count, hides rules at 0 and opens a line on its tab and filter', async () => {
    await withPage({}, async ({ page, api }) => {
        const rows = [{ url: 'https://s.example/broken', status: 404, title: 'Broken', description: 'd', canonical: 'c', is_https: true, hsts: 'max-age=1' }];
        for (let i = 0; i < 500; i++) {
            rows.push({ url: 'https://s.example/p' + i, status: 200, content_type: 'text/html', title: '', description: 'd', canonical: 'c', is_https: true, hsts: 'max-age=1' });
        }
        // A download has no title to write.
        rows.push({ url: 'https://s.example/file.py', status: 200, content_type: 'text/plain', title: '', description: '', canonical: '', is_https: true, hsts: 'max-age=1' });
        await page.evaluate((list) => {
            D.rows = list;
            D.counts = { internal: 501, pages: 500, errors: 1, no_title: 500, title_dupes: 0, desc_dupes: 0 };
        }, rows);
        await page.evaluate(() => showIssues());
        const d = await dialog(page);
        assert.equal(d.title, 'Проблемы');
        const lines = await page.$$eval('#infoModalBody tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
        assert.deepEqual(lines, [
            ['High', '4xx/5xx pages', '1', 'Fix broken pages or redirects; check source pages in Inlinks.'],
            ['Medium', 'Missing Title', '500', 'Write unique page titles.'],
        ]);
        const calls = await page.evaluate(() => {
            const seen = [];
            const real = setTabAndFilter;
            window.setTabAndFilter = (tab, filter) => {
                seen.push([tab, filter]);
                return real(tab, filter);
            };
            document.querySelector('#infoModalBody tbody tr').click();
            return { seen, open: isModalOpen('infoModal') };
        });
        assert.deepEqual(calls, { seen: [['response', '4xx']], open: false });
        await eventually(
            () => api.requestsTo('/api/table').some((r) => r.query.tab === 'response' && r.query.filter === '4xx'),
            'a response-tab request with filter=4xx'
        );
    });
});

test('each local rule reads its own figure of the audit', async () => {
    await withPage({}, async ({ page }) => {
        const lines = await page.evaluate(() => {
            D.rows = [{ url: 'https://s.example/', status: 200 }];
            D.counts = {
                no_response: 1,
                errors: 2,
                not_https: 3,
                mixed_content: 4,
                no_title: 5,
                title_dupes: 6,
                no_description: 7,
                desc_dupes: 8,
                no_canonical: 9,
                no_alt_pages: 10,
                missing_hsts: 11,
                url_issues: 12,
            };
            return issueLibrary().map((rule) => [rule.priority, rule.name, rule.count, rule.tab, rule.filter]);
        });
        assert.deepEqual(lines, [
            ['High', 'Mixed content', 4, 'security', 'mixed'],
            ['High', 'HTTP / not secure URLs', 3, 'security', 'http'],
            ['High', '4xx/5xx pages', 2, 'response', '4xx'],
            ['High', 'No Response 0', 1, 'response', 'zero'],
            ['Medium', 'Missing HSTS', 11, 'security', 'missingHsts'],
            ['Medium', 'Images missing alt', 10, 'images', 'missingAlt'],
            ['Medium', 'Missing canonical', 9, 'canonicals', 'missing'],
            ['Medium', 'Duplicate Description', 8, 'descriptions', 'duplicate'],
            ['Medium', 'Missing Description', 7, 'descriptions', 'missing'],
            ['Medium', 'Duplicate Title', 6, 'titles', 'duplicate'],
            ['Medium', 'Missing Title', 5, 'titles', 'missing'],
            ['Low', 'URL issues', 12, 'url', 'all'],
        ]);
    });
});

// The program counts and lists what its sitemap file would hold (the rule is
// the file's, tested with it); the page prints its answer whatever rows it holds.
test("the XML Sitemap dialog prints the program's count and URLs; a failed request opens no dialog", async () => {
    const urls = Array.from({ length: 500 }, (_, i) => 'https://s.example/p' + i);
    await withPage({ replies: { '/api/sitemap/urls': [{ body: { count: 650, urls } }, { status: 500, body: 'boom' }] } }, async ({ page, api }) => {
        await page.evaluate(() => {
            D.si = { base_url: 'https://s.example/' };
            D.rows = [{ url: 'https://s.example/', status: 200, content_type: 'text/html' }];
            return showSitemapListing();
        });
        const d = await dialog(page);
        assert.equal(d.title, 'XML Sitemap');
        assert.equal(d.text, 'https://s.example/ · 650 URL' + urls.join('\n'));
        assert.equal(api.requestsTo('/api/sitemap/urls').length, 1);

        await page.evaluate(() => {
            closeInfoModal();
            return showSitemapListing();
        });
        assert.equal((await dialog(page)).open, false);
        assert.equal((await toast(page)).status, 'Не удалось получить список URL для sitemap');
    });
});

test('the issues dialog with nothing above 0, and the library tab when the program sent issues', async () => {
    await withPage({}, async ({ page }) => {
        await page.evaluate(() => {
            D.rows = [{ url: 'https://s.example/', status: 200, title: 't', description: 'd', canonical: 'c', is_https: true, hsts: 'x' }];
            showIssues();
        });
        assert.equal((await dialog(page)).text, 'Крупных проблем в текущем крауле не найдено.');
        const tabs = await page.evaluate(() => {
            const seen = [];
            window.switchTab = (tab) => seen.push(tab);
            closeInfoModal();
            D.rows = [];
            D.issues = [{ code: 'x' }];
            showIssues();
            return { seen, dialog: isModalOpen('infoModal') };
        });
        assert.deepEqual(tabs, { seen: ['issues'], dialog: false });
    });
});

test('Help dialogs: shortcuts in order, diagnostics with the stub label and counts, support without an address', async () => {
    await withPage({ storage: { wrenlet_custom_search: 'gtag' } }, async ({ page }) => {
        await page.evaluate(() => showShortcuts());
        let d = await dialog(page);
        assert.equal(d.title, 'Горячие клавиши');
        assert.deepEqual(d.text.split('\n'), [
            'Ctrl+N — новый аудит',
            'Ctrl+O — открыть папку аудитов',
            'Ctrl+S — Сохранить краул',
            'F5 — запустить аудит',
            'F6 — остановить аудит',
            'F1 — справка',
        ]);

        await page.evaluate(() => {
            D.si = { base_url: 'https://s.example/', ps_error: 'quota <b>exceeded</b>' };
            D.rows = [{}, {}, {}];
            D.errors = [{}];
            D.counts = { internal: 3, errors: 1, external: 2, title_dupes: 4, desc_dupes: 0 };
            showDiagnostics();
        });
        d = await dialog(page);
        assert.equal(d.title, 'Диагностика');
        assert.deepEqual(d.text.split('\n'), [
            'Orvanta 5.0.0',
            'Mendora AI providers: Gemini, Groq, Mistral',
            'Mendora current AI: Gemini/Groq/Mistral auto-fallback',
            'URL: https://s.example/',
            'Pages: 3',
            'Errors: 1',
            'External: 2',
            'Title dupes: 4',
            'Description dupes: 0',
            'PageSpeed status: not checked',
            'PageSpeed error: quota <b>exceeded</b>',
            'Custom Search: gtag',
            'Custom Extraction: —',
        ]);

        await page.evaluate(() => showSupport());
        d = await dialog(page);
        assert.equal(d.title, 'Поддержка');
        assert.match(d.text, /^Почта поддержки: —\n\n/);
        await page.evaluate(() => showReportBug());
        d = await dialog(page);
        assert.match(d.text, /^Отправь сообщение об ошибке на почту: —\n\nЧто приложить:\n1\. URL сайта\n2\./);

        await page.evaluate(() => setUiLang('en'));
        await page.keyboard.press('F1');
        d = await dialog(page);
        assert.equal(d.title, 'Documentation');
        assert.match(d.text, /^Orvanta\n\nDesktop SEO crawler and DOCX\/XLSX report generator\.\n\n/);
        await page.evaluate(() => showAbout());
        assert.match((await dialog(page)).text, /Version 5\.0\.0\./);
        await page.evaluate(() => showShortcuts());
        assert.match((await dialog(page)).text, /Ctrl\+S — Save Crawl/);

        await page.evaluate(() => menuCommand('eula'));
        assert.deepEqual(await page.evaluate(() => [isModalOpen('eulaModal'), eulaForced]), [true, false]);
    });
});

const RELEASE = { ok: true, current: '5.0.0', latest_version: '5.1.0', update_available: true, changelog: 'Faster <crawl>', size_bytes: 15728640 };

test('an update available: the dialog, then "Обновить" posts the update; ok false shows its own message', async () => {
    await withPage(
        {
            replies: {
                '/api/version': { body: RELEASE },
                'POST /api/update/apply': { body: { ok: false, message: 'signature check failed' } },
            },
        },
        async ({ page, api }) => {
            await page.evaluate(() => checkUpdates());
            await until(page, () => isModalOpen('infoModal'), null, 'the update dialog');
            let d = await dialog(page);
            assert.equal(d.title, 'Доступно обновление');
            assert.equal(
                d.text,
                'Доступна Orvanta 5.1.0.\nFaster <crawl> · 15.0 MB\n\nПриложение скачает новую версию, закроется, заменит исполняемый файл и откроется снова.'
            );
            assert.deepEqual([d.primary, d.cancel], ['Обновить', true]);
            assert.deepEqual(await toast(page), { title: 'Доступна версия 5.1.0', file: 'Faster <crawl> · 15.0 MB', status: 'Доступна новая версия 5.1.0' });

            await page.click('#infoModalPrimary');
            await api.waitFor('/api/update/apply');
            await until(page, () => document.getElementById('infoModalTitle').textContent === 'Ошибка обновления', null, 'the failure dialog');
            d = await dialog(page);
            assert.deepEqual([d.text, d.primary], ['signature check failed', 'Понятно']);
            assert.deepEqual(await toast(page), { title: 'Ошибка обновления', file: 'signature check failed', status: 'Ошибка обновления' });
        }
    );
});

test('the update dialog cancelled sends nothing; an update that succeeds says so', async () => {
    await withPage(
        {
            replies: {
                '/api/version': { body: RELEASE },
                'POST /api/update/apply': { body: { ok: true } },
            },
        },
        async ({ page, api }) => {
            await page.evaluate(() => checkUpdates());
            await until(page, () => isModalOpen('infoModal'), null, 'the update dialog');
            await page.click('#infoModalCancel');
            assert.equal((await dialog(page)).open, false);
            await new Promise((r) => setTimeout(r, 200));
            assert.equal(api.requestsTo('/api/update/apply').length, 0);

            await page.evaluate(() => applyUpdate());
            await until(page, () => document.getElementById('infoModalTitle').textContent === 'Обновление готово', null, 'the ready dialog');
            const d = await dialog(page);
            assert.deepEqual([d.text, d.primary], ['Orvanta сейчас закроется, заменит файл и откроется снова.', 'ОК']);
            assert.deepEqual(await toast(page), { title: 'Обновление готово', file: 'Orvanta перезапустится', status: 'Orvanta перезапускается' });
        }
    );
});

test('no update, a refusal and a failing request give their texts', async () => {
    const cases = [
        ['up to date', { body: { ok: true, current: '5.0.0', version: '5.0.0', update_available: false } },
            { title: 'Обновлений нет', file: 'Установлена актуальная версия 5.0.0. Сервер: 5.0.0', status: 'Версия актуальна' }],
        ['no server version', { body: { ok: true, update_available: false } },
            { title: 'Обновлений нет', file: 'Установлена актуальная версия 5.0.0. Сервер: —', status: 'Версия актуальна' }],
        ['refused', { body: { ok: false, message: 'release server is not configured' } },
            { title: 'Ошибка обновления', file: 'release server is not configured', status: 'Ошибка проверки обновлений' }],
        ['refused without a message', { body: { ok: false } },
            { title: 'Ошибка обновления', file: 'Сервер обновлений не ответил', status: 'Ошибка проверки обновлений' }],
        ['failing request', { status: 500, body: 'internal detail' },
            { title: 'Ошибка обновления', file: 'HTTP 500', status: 'Ошибка проверки обновлений' }],
        ['no answer', { drop: true },
            { title: 'Ошибка обновления', file: 'Failed to fetch', status: 'Ошибка проверки обновлений' }],
    ];
    for (const [name, reply, want] of cases) {
        await withPage({ replies: { '/api/version': reply } }, async ({ page }) => {
            await page.evaluate(() => checkUpdates());
            await until(page, () => document.getElementById('statusText').textContent !== 'Проверяю обновления...', null, name);
            assert.deepEqual(await toast(page), want, name);
            assert.equal((await dialog(page)).open, false, name);
        });
    }
});
