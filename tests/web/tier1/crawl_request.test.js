'use strict';
// The crawl request built from the start screen, the settings and the stored
// options, as the program receives it on /api/start.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');

const DEFAULT_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0.0.0 Safari/537.36';

// Fresh storage, "example.com" in the field and nothing else touched.
const DEFAULT_BODY = {
    url: 'https://example.com',
    listMode: false,
    urlList: '',
    maxPages: 0,
    maxDepth: 0,
    workers: 20,
    useSitemap: true,
    collectExt: true,
    uniqueChecked: false,
    uniquePercent: 0,
    contentWatchKey: '',
    pageSpeedKey: '',
    customSearch: '',
    customExtract: '',
    includePattern: '',
    excludePattern: '',
    userAgent: DEFAULT_AGENT,
    userAgentPreset: 'default',
    customHeaders: '',
    timeoutSec: 10,
    crawlDelayMs: 0,
    crawlOutsideStartFolder: false,
    crawlAllSubdomains: false,
    ignoreUrlParams: false,
    removeUrlParams: '',
    ignoreFragments: true,
    respectRobots: true,
    crawlImages: true,
    crawlCss: true,
    crawlJs: true,
    crawlPdf: false,
    storeImages: true,
    storeCss: true,
    storeJs: true,
    storeHtml: false,
};

// The form's fields as the page loads them.
const FORM_AT_LOAD = {
    urlInp: '',
    chkSitemap: true,
    chkExt: true,
    maxPages: '0',
    workers: '20',
    settingsTimeout: '10',
    settingsUserAgent: '',
    customSearchPattern: '',
    customExtractPattern: '',
    contentWatchKey: '',
    settingsUniquePercent: '',
    pageSpeedKey: '',
};

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(storage, body, keys) {
    const s = await startPage(profile, {
        storage: Object.assign({}, ACCEPTED, storage),
        keys,
        // The program still reports its previous crawl as finished, which the page
        // does not take for the end of the run it has just started.
        replies: { '/api/start': { body: { ok: true } }, '/api/progress': { body: { done: true, crawling: false, msg: 'Готово', pct: 1 } } },
    });
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, []);
    } finally {
        await s.close();
    }
}

function setFields(page, fields) {
    return page.evaluate((f) => {
        for (const [id, value] of Object.entries(f)) {
            const el = document.getElementById(id);
            if (el.type === 'checkbox') {
                el.checked = value;
            } else {
                el.value = value;
            }
        }
    }, fields);
}

async function startAndCapture(s) {
    await s.page.evaluate(() => startAudit());
    const [start] = await s.api.waitFor('/api/start');
    return start;
}

test('the 35 members go in order with their defaults', async () => {
    await withPage({}, async (s) => {
        await setFields(s.page, { urlInp: '  example.com  ' });
        const start = await startAndCapture(s);
        assert.equal(start.method, 'POST');
        assert.equal(start.headers['content-type'], 'application/json');
        assert.deepEqual(Object.keys(JSON.parse(start.text)), Object.keys(DEFAULT_BODY));
        assert.equal(Object.keys(DEFAULT_BODY).length, 35);
        assert.deepEqual(start.json, DEFAULT_BODY);
    });
});

test('fields and options become the request as the form says', async () => {
    const cases = [
        { name: 'no scheme', fields: { urlInp: 'shop.example/a' }, expect: { url: 'https://shop.example/a' } },
        { name: 'http kept', fields: { urlInp: 'http://shop.example/' }, expect: { url: 'http://shop.example/' } },
        { name: 'scheme in capitals kept', fields: { urlInp: 'HTTPS://shop.example/' }, expect: { url: 'HTTPS://shop.example/' } },
        { name: 'a host that begins with "http"', fields: { urlInp: 'httpbin.example' }, expect: { url: 'https://httpbin.example' } },
        {
            name: 'list mode with an empty field',
            storage: { wrenlet_crawl_config_v1: { listMode: true, urlList: '\n  https://a.example/1  https://a.example/2\n' } },
            fields: { urlInp: '' },
            expect: { url: 'https://a.example/1', listMode: true, urlList: '\n  https://a.example/1  https://a.example/2\n' },
        },
        {
            name: 'list mode with a typed address',
            storage: { wrenlet_crawl_config_v1: { listMode: true, urlList: 'https://a.example/1' } },
            fields: { urlInp: 'b.example' },
            expect: { url: 'https://b.example', listMode: true, urlList: 'https://a.example/1' },
        },
        { name: 'a decimal comma', fields: { settingsUniquePercent: '87,5' }, expect: { uniqueChecked: true, uniquePercent: 87.5 } },
        { name: 'above 100', fields: { settingsUniquePercent: '150' }, expect: { uniqueChecked: true, uniquePercent: 100 } },
        { name: 'below 0', fields: { settingsUniquePercent: '-3' }, expect: { uniqueChecked: true, uniquePercent: 0 } },
        { name: 'not a number', fields: { settingsUniquePercent: 'abc' }, expect: { uniqueChecked: true, uniquePercent: 0 } },
        { name: 'blank uniqueness', fields: { settingsUniquePercent: '   ' }, expect: { uniqueChecked: false, uniquePercent: 0 } },
        { name: 'threads "0"', fields: { workers: '0' }, expect: { workers: 20 } },
        { name: 'threads emptied', fields: { workers: '' }, expect: { workers: 20 } },
        { name: 'threads 7', fields: { workers: '7' }, expect: { workers: 7 } },
        { name: 'timeout emptied', fields: { settingsTimeout: '' }, expect: { timeoutSec: 15 } },
        { name: 'timeout "0"', fields: { settingsTimeout: '0' }, expect: { timeoutSec: 15 } },
        { name: 'page limit "abc"', fields: { maxPages: 'abc' }, expect: { maxPages: 0 } },
        { name: 'page limit 150', fields: { maxPages: '150' }, expect: { maxPages: 150 } },
        { name: 'both boxes off', fields: { chkSitemap: false, chkExt: false }, expect: { useSitemap: false, collectExt: false } },
        { name: 'sitemap discovery off', storage: { wrenlet_crawl_config_v1: { discoverSitemaps: false } }, expect: { useSitemap: false } },
        {
            name: 'typed option values and the exactly-true switches',
            storage: {
                wrenlet_crawl_config_v1: {
                    maxDepth: '3',
                    crawlDelayMs: '250ms',
                    crawlPdf: 'true',
                    storeHtml: true,
                    crawlOutsideStartFolder: 1,
                    ignoreFragments: 0,
                    respectRobots: 'no',
                    crawlImages: false,
                    storeJs: false,
                    userAgentPreset: '',
                    removeUrlParams: 'utm_source, gclid',
                    includePattern: '/shop/',
                    excludePattern: '/cart|/checkout',
                    customHeaders: 'X-A: 1\nX-B: 2',
                    internalLinks: false,
                    amp: true,
                    followNoFollow: true,
                    rendering: true,
                    pageSpeedKey: '',
                },
            },
            expect: {
                maxDepth: 3,
                crawlDelayMs: 250,
                crawlPdf: false,
                storeHtml: true,
                crawlOutsideStartFolder: false,
                ignoreFragments: true,
                respectRobots: true,
                crawlImages: false,
                storeJs: false,
                userAgentPreset: 'default',
                removeUrlParams: 'utm_source, gclid',
                includePattern: '/shop/',
                excludePattern: '/cart|/checkout',
                customHeaders: 'X-A: 1\nX-B: 2',
            },
        },
        { name: 'unreadable options', storage: { wrenlet_crawl_config_v1: '{"listMode":' }, expect: {} },
        {
            name: 'custom patterns: the field, then storage, then the options',
            storage: { wrenlet_custom_extract: 'stored-extract', wrenlet_crawl_config_v1: { customSearch: 'option-search', customExtract: 'option-extract' } },
            fields: { customSearchPattern: '  typed  ' },
            expect: { customSearch: 'typed', customExtract: 'stored-extract' },
        },
        { name: 'a typed user agent', fields: { settingsUserAgent: '  Bot/1.0 ' }, expect: { userAgent: 'Bot/1.0' } },
        { name: 'a stored user agent', storage: { wrenlet_crawl_config_v1: { userAgent: 'Stored/2' } }, expect: { userAgent: 'Stored/2' } },
    ];
    // One page for the table: each case starts from fresh storage and the form as loaded.
    await withPage({}, async (s) => {
        let n = 0;
        for (const c of cases) {
            await s.page.evaluate(([stored, form]) => {
                localStorage.clear();
                localStorage.setItem('wrenlet_eula_v2', 'accepted');
                for (const [k, v] of Object.entries(stored)) {
                    localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
                }
                for (const [id, value] of Object.entries(form)) {
                    const el = document.getElementById(id);
                    el[el.type === 'checkbox' ? 'checked' : 'value'] = value;
                }
            }, [c.storage || {}, FORM_AT_LOAD]);
            await setFields(s.page, Object.assign({ urlInp: 'example.com' }, c.fields || {}));
            await s.page.evaluate(() => startAudit());
            const start = (await s.api.waitFor('/api/start', ++n))[n - 1];
            assert.deepEqual(Object.keys(start.json), Object.keys(DEFAULT_BODY), c.name);
            assert.deepEqual(start.json, Object.assign({}, DEFAULT_BODY, c.expect), c.name);
        }
    });
});

test('a start keeps the final patterns and user agent for the next one', async () => {
    await withPage({ wrenlet_crawl_config_v1: { customSearch: 'option-search' } }, async (s) => {
        await setFields(s.page, { urlInp: 'example.com', settingsUserAgent: 'Bot/3', customExtractPattern: 'ex(.+)' });
        await startAndCapture(s);
        const stored = await s.page.evaluate(() => ({
            options: JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')),
            search: localStorage.getItem('wrenlet_custom_search'),
            extract: localStorage.getItem('wrenlet_custom_extract'),
        }));
        assert.equal(stored.options.userAgent, 'Bot/3');
        assert.equal(stored.options.customSearch, 'option-search');
        assert.equal(stored.options.customExtract, 'ex(.+)');
        assert.equal(stored.search, 'option-search');
        assert.equal(stored.extract, 'ex(.+)');
    });
});

test('an empty address with list mode off starts nothing and focuses the field', async () => {
    await withPage({ wrenlet_crawl_config_v1: { urlList: 'https://a.example/' } }, async (s) => {
        await setFields(s.page, { urlInp: '   ' });
        await s.page.evaluate(() => document.activeElement.blur());
        await s.page.keyboard.press('F5');
        await s.page.evaluate(() => startAudit());
        const state = await s.page.evaluate(() => ({
            focus: document.activeElement.id,
            screen: getComputedStyle(document.getElementById('screen-start')).display,
            running: auditRunning,
        }));
        assert.deepEqual(state, { focus: 'urlInp', screen: 'flex', running: false });
        assert.deepEqual(s.api.requestsTo('/api/start'), []);
        assert.deepEqual(s.api.requestsTo('/api/telemetry/event').length, 1, 'no crawl_start');
    });
});

test('a start resets the page, shows the crawl screen and sends "crawl_start" with the page limit', async () => {
    for (const [limit, status] of [
        ['0', 'Аудит выполняется без лимита страниц'],
        ['100', 'Аудит выполняется'],
    ]) {
        await withPage({}, async (s) => {
            await s.page.evaluate(() => {
                D.rows = [{ url: 'https://old.example/' }];
                D.si = { base_url: 'https://old.example/' };
            });
            await setFields(s.page, { urlInp: 'https://www.example.com/x', maxPages: limit });
            await startAndCapture(s);
            const state = await s.page.evaluate(() => ({
                rows: D.rows.length,
                si: D.si,
                running: auditRunning,
                status: document.getElementById('statusText').textContent,
                dot: document.getElementById('statusDot').className,
                site: document.getElementById('statusUrl').textContent,
                screen: APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
                nav: document.querySelector('.side-btn.active').id,
                navNewDisabled: document.getElementById('navNew').disabled,
            }));
            assert.deepEqual(state, {
                rows: 0,
                si: {},
                running: true,
                status: status,
                dot: 'status-dot run',
                site: 'www.example.com/x',
                screen: ['screen-crawl'],
                nav: 'navCurrent',
                navNewDisabled: true,
            });
            const events = (await s.api.waitFor('/api/telemetry/event', 2)).map((r) => r.text);
            assert.deepEqual(events, ['{"event":"app_start","count":0}', '{"event":"crawl_start","count":' + Number(limit) + '}']);
        });
    }
});

test('unticking sitemap discovery unticks the Sitemap box and sends useSitemap false', async () => {
    await withPage({}, async (s) => {
        await s.page.click('#navSettings');
        await s.page.click('.cfg-node[data-arg=robots]');
        const discovery = '#crawlConfigPanel input[data-cfg=discoverSitemaps]';
        assert.equal(await s.page.isChecked(discovery), true);
        await s.page.click(discovery);
        assert.equal(await s.page.isChecked('#chkSitemap'), false);
        assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')).discoverSitemaps), false);
        await s.page.click(discovery);
        assert.equal(await s.page.isChecked('#chkSitemap'), true);
        await s.page.click(discovery);
        await setFields(s.page, { urlInp: 'example.com', chkSitemap: true });
        const start = await startAndCapture(s);
        assert.equal(start.json.useSitemap, false);
    });
});

test('the Limits panel writes through to the settings and start screen, and its time-out is the one sent', async () => {
    await withPage({}, async (s) => {
        await s.page.click('#navSettings');
        await s.page.click('.cfg-node[data-arg=spider-limits]');
        await s.page.fill('#crawlConfigPanel [data-mirror=settingsTimeout]', '42');
        await s.page.fill('#crawlConfigPanel [data-mirror=settingsMaxPages]', '500');
        await s.page.fill('#crawlConfigPanel [data-mirror=settingsWorkers]', '8');
        await s.page.fill('#crawlConfigPanel [data-cfg=maxDepth]', '4');
        await s.page.press('#crawlConfigPanel [data-cfg=maxDepth]', 'Tab');
        const fields = await s.page.evaluate(() => ['settingsTimeout', 'settingsMaxPages', 'settingsWorkers', 'maxPages', 'workers'].map((id) => document.getElementById(id).value));
        assert.deepEqual(fields, ['42', '500', '8', '500', '8']);
        assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')).maxDepth), '4');
        await setFields(s.page, { urlInp: 'example.com' });
        const start = await startAndCapture(s);
        assert.deepEqual([start.json.timeoutSec, start.json.maxPages, start.json.workers, start.json.maxDepth], [42, 500, 8, 4]);
    });
});

test('the configuration tree has its groups and nodes, and each panel binds its controls', async () => {
    await withPage({}, async (s) => {
        await s.page.click('#navSettings');
        const tree = await s.page.evaluate(() => ({
            groups: Array.from(document.querySelectorAll('.cfg-group-title')).map((el) => el.textContent),
            nodes: document.querySelectorAll('.cfg-node').length,
            active: document.querySelector('.cfg-node.active').dataset.arg,
            title: document.querySelector('#crawlConfigPanel .cfg-title').textContent,
        }));
        assert.deepEqual(tree, { groups: ['Spider', 'Content', 'Robots / URL', 'API Access', 'Authentication'], nodes: 27, active: 'spider-crawl', title: 'Crawl' });

        const panels = await s.page.evaluate(() => {
            const out = {};
            for (const btn of document.querySelectorAll('.cfg-node')) {
                renderCrawlConfig(btn.dataset.arg);
                const panel = document.getElementById('crawlConfigPanel');
                out[btn.dataset.arg] = Array.from(panel.querySelectorAll('[data-cfg]')).map((el) => el.dataset.cfg).join(',') || panel.querySelector('.note').textContent.slice(0, 12);
            }
            return out;
        });
        assert.equal(panels['spider-crawl'].split(',').length, 18);
        assert.equal(panels['spider-limits'], 'maxDepth,crawlDelayMs');
        assert.equal(panels.speed, 'maxDepth,crawlDelayMs');
        assert.equal(panels['spider-advanced'], 'crawlOutsideStartFolder,crawlAllSubdomains,ignoreUrlParams,ignoreFragments,removeUrlParams');
        assert.equal(panels.robots, 'respectRobots,discoverSitemaps,followNoFollow');
        assert.equal(panels['user-agent'], 'userAgentPreset,userAgent');
        assert.equal(panels['http-header'], 'customHeaders');
        assert.equal(panels.custom, 'customSearch,customExtract');
        assert.equal(panels.include, 'includePattern');
        assert.equal(panels.exclude, 'excludePattern');
        assert.equal(panels['api-pagespeed'], 'pageSpeedKey');
        assert.equal(panels['api-ga4'], 'Раздел API оставлен под будущие интеграции. Сейчас активны PageSpeed и Content Watch.'.slice(0, 12));
        assert.equal(panels.cdns, 'Раздел зарегистрирован в интерфейсе. Связанные собранные данные отображаются во вкладках таблицы после краулинга.'.slice(0, 12));

        // Each control stores what it shows; the mirrored ones reach their fields.
        await s.page.evaluate(() => renderCrawlConfig('custom'));
        await s.page.fill('#crawlConfigPanel [data-cfg=customSearch]', 'gtag');
        await s.page.press('#crawlConfigPanel [data-cfg=customSearch]', 'Tab');
        await s.page.evaluate(() => renderCrawlConfig('user-agent'));
        await s.page.selectOption('#crawlConfigPanel [data-cfg=userAgentPreset]', 'googlebot');
        await s.page.fill('#crawlConfigPanel [data-cfg=userAgent]', 'Agent/9');
        await s.page.press('#crawlConfigPanel [data-cfg=userAgent]', 'Tab');
        await s.page.evaluate(() => renderCrawlConfig('spider-crawl'));
        await s.page.click('#crawlConfigPanel [data-cfg=amp]');
        const state = await s.page.evaluate(() => ({
            options: JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')),
            search: localStorage.getItem('wrenlet_custom_search'),
            searchField: document.getElementById('customSearchPattern').value,
            agentField: document.getElementById('settingsUserAgent').value,
        }));
        assert.equal(state.options.customSearch, 'gtag');
        assert.equal(state.options.userAgentPreset, 'googlebot');
        assert.equal(state.options.userAgent, 'Agent/9');
        assert.equal(state.options.amp, true);
        assert.deepEqual([state.search, state.searchField, state.agentField], ['gtag', 'gtag', 'Agent/9']);
        // The panel's markup takes stored text as text.
        await s.page.evaluate(() => {
            setCfgVal('includePattern', '"><img src=x onerror="window.__xss=1">');
            renderCrawlConfig('include');
        });
        assert.equal(await s.page.inputValue('#crawlConfigPanel [data-cfg=includePattern]'), '"><img src=x onerror="window.__xss=1">');
        assert.equal(await s.page.evaluate(() => [document.querySelectorAll('#crawlConfigPanel img').length, window.__xss]).then(JSON.stringify), '[0,null]');
        await setFields(s.page, { urlInp: 'example.com' });
        const start = await startAndCapture(s);
        assert.equal(start.json.userAgentPreset, 'googlebot');
        assert.equal(start.json.customSearch, 'gtag');
    });
});

test('address suggestions: at most 12, one per address whatever its case, filtered by the typed text', async () => {
    const history = Array.from({ length: 16 }, (_, i) => ({ url: 'https://site' + i + '.example/', date: '2030-01-01T00:00:00.000Z', pages: 1, errors: 0 }));
    history.splice(1, 0, { url: 'HTTPS://SITE0.EXAMPLE/', date: '2030-01-01T00:00:00.000Z', pages: 1, errors: 0 });
    history.push({ url: '  ', date: '', pages: 0, errors: 0 });
    await withPage({ wrenlet_audit_history: history }, async (s) => {
        const shown = () => s.page.evaluate(() => ({
            open: document.getElementById('urlSuggest').classList.contains('open'),
            bold: Array.from(document.querySelectorAll('.url-sug-item b')).map((el) => el.textContent),
        }));
        // The field has the focus at load, so the list is open.
        let got = await shown();
        assert.equal(got.open, true);
        assert.equal(got.bold.length, 12);
        assert.equal(got.bold[0], 'site0.example');
        assert.equal(got.bold.filter((b) => b.toLowerCase() === 'site0.example').length, 1);

        await s.page.fill('#urlInp', 'HTTP://Site1');
        got = await shown();
        // site12 and later are beyond the twelve candidates.
        assert.deepEqual(got.bold, ['site1.example', 'site10.example', 'site11.example']);
        await s.page.fill('#urlInp', 'nothing-like-it');
        assert.equal((await shown()).open, false);
        await s.page.fill('#urlInp', '');
        await s.page.click('.url-sug-item[data-idx="2"]');
        assert.equal(await s.page.inputValue('#urlInp'), 'https://site2.example/');
        assert.equal((await shown()).open, false);
        assert.equal(await s.page.evaluate(() => document.activeElement.id), 'urlInp');
        await s.page.keyboard.type('x');
        assert.equal((await shown()).open, false);
        await s.page.fill('#urlInp', 'site');
        await s.page.keyboard.press('Escape');
        assert.equal((await shown()).open, false);
        await s.page.keyboard.type('3');
        assert.equal((await shown()).open, true);
        await s.page.mouse.click(640, 760);
        assert.equal((await shown()).open, false);
    });
});

test('settings copy the start screen\'s limits and write their own back', async () => {
    await withPage({ wrenlet_crawl_config_v1: { userAgent: 'Stored/1' } }, async (s) => {
        await setFields(s.page, { maxPages: '25', workers: '5' });
        await s.page.click('#navSettings');
        assert.deepEqual(await s.page.evaluate(() => ['settingsMaxPages', 'settingsWorkers', 'settingsUserAgent'].map((id) => document.getElementById(id).value)), ['25', '5', 'Stored/1']);
        await s.page.fill('#settingsWorkers', '9');
        await s.page.fill('#settingsUserAgent', 'Mine/2');
        await s.page.press('#settingsUserAgent', 'Tab');
        assert.deepEqual(await s.page.evaluate(() => [document.getElementById('workers').value, JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')).userAgent]), ['9', 'Mine/2']);
    });
});

// Logins in listed addresses and credential headers reach the program but never
// browser storage: they are held in memory for the page's run.
const LISTED = 'http://crawl-user:pw-Secret-42@127.0.0.1:8080/\nhttps://u%40x:p%3Aw@b.example/a?q=1@2';
const LISTED_STORED = 'http://127.0.0.1:8080/\nhttps://b.example/a?q=1@2';
const HEADERS = 'Accept-Language: ru\nAuthorization: Basic Y3Jhd2wtdXNlcjpwdy1TZWNyZXQtNDI=\ncookie: session=s3cr3t\nProxy-Authorization: Basic eDp5\nX-Api-Key: ap1k3y\nX-Other: kept';
const HEADERS_STORED = 'Accept-Language: ru\nAuthorization:\ncookie:\nProxy-Authorization:\nX-Api-Key:\nX-Other: kept';

function storedOptions(page) {
    return page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')));
}

test('a start sends the listed logins and secret headers, stores neither, and sends them again on the next start', async () => {
    await withPage({}, async (s) => {
        await s.page.click('#navSettings');
        await s.page.click('#crawlConfigPanel [data-cfg=listMode]');
        await s.page.fill('#crawlConfigPanel [data-cfg=urlList]', LISTED);
        await s.page.press('#crawlConfigPanel [data-cfg=urlList]', 'Tab');
        await s.page.click('.cfg-node[data-arg=http-header]');
        await s.page.fill('#crawlConfigPanel [data-cfg=customHeaders]', HEADERS);
        await s.page.press('#crawlConfigPanel [data-cfg=customHeaders]', 'Tab');

        const first = await startAndCapture(s);
        assert.deepEqual([first.json.url, first.json.urlList, first.json.customHeaders], ['http://127.0.0.1:8080/', LISTED, HEADERS]);
        let stored = await storedOptions(s.page);
        assert.deepEqual([stored.listMode, stored.urlList, stored.customHeaders], [true, LISTED_STORED, HEADERS_STORED]);
        const raw = await s.page.evaluate(() => JSON.stringify(Object.assign({}, localStorage)));
        for (const secret of ['crawl-user', 'pw-Secret-42', 'u%40x', 'Y3Jhd2', 's3cr3t', 'eDp5', 'ap1k3y']) {
            assert.ok(!raw.includes(secret), secret + ' is not in storage');
        }

        // The panels show what is held; another option's change keeps it.
        await s.page.click('#navSettings');
        await s.page.click('.cfg-node[data-arg=spider-crawl]');
        assert.equal(await s.page.inputValue('#crawlConfigPanel [data-cfg=urlList]'), LISTED);
        assert.equal(await s.page.textContent('#crawlConfigPanel .not-kept'), 'не сохраняется между запусками');
        await s.page.click('#crawlConfigPanel [data-cfg=storeHtml]');
        await s.page.click('.cfg-node[data-arg=http-header]');
        assert.equal(await s.page.inputValue('#crawlConfigPanel [data-cfg=customHeaders]'), HEADERS);
        assert.equal(await s.page.textContent('#crawlConfigPanel .not-kept'), 'не сохраняется между запусками');
        await s.page.evaluate(() => startAudit());
        const second = (await s.api.waitFor('/api/start', 2))[1];
        assert.deepEqual([second.json.urlList, second.json.customHeaders, second.json.storeHtml], [LISTED, HEADERS, true]);
        stored = await storedOptions(s.page);
        assert.deepEqual([stored.urlList, stored.customHeaders, stored.storeHtml], [LISTED_STORED, HEADERS_STORED, true]);

        // A login taken out of the list is gone from memory too.
        await s.page.click('#navSettings');
        await s.page.click('.cfg-node[data-arg=spider-crawl]');
        await s.page.fill('#crawlConfigPanel [data-cfg=urlList]', 'https://c.example/');
        await s.page.press('#crawlConfigPanel [data-cfg=urlList]', 'Tab');
        await s.page.evaluate(() => startAudit());
        const third = (await s.api.waitFor('/api/start', 3))[2];
        assert.deepEqual([third.json.urlList, third.json.customHeaders], ['https://c.example/', HEADERS]);

        // A new page run has nothing held: the stored, stripped texts are what it sends.
        await s.page.reload();
        assert.deepEqual(await storedOptions(s.page).then((o) => [o.urlList, o.customHeaders]), ['https://c.example/', HEADERS_STORED]);
        await setFields(s.page, { urlInp: '' });
        await s.page.evaluate(() => startAudit());
        const fourth = (await s.api.waitFor('/api/start', 4))[3];
        assert.deepEqual([fourth.json.urlList, fourth.json.customHeaders], ['https://c.example/', HEADERS_STORED]);
    });
});

test('logins stored by an earlier version leave storage when the page starts and serve this run only', async () => {
    const old = { listMode: true, urlList: LISTED, customHeaders: HEADERS, maxDepth: '3', unknown: 'as is' };
    await withPage({ wrenlet_crawl_config_v1: old }, async (s) => {
        assert.deepEqual(await storedOptions(s.page), Object.assign({}, old, { urlList: LISTED_STORED, customHeaders: HEADERS_STORED }));
        const start = await startAndCapture(s);
        assert.deepEqual([start.json.url, start.json.urlList, start.json.customHeaders, start.json.maxDepth], ['http://127.0.0.1:8080/', LISTED, HEADERS, 3]);
        await s.page.reload();
        const stored = await storedOptions(s.page);
        assert.deepEqual([stored.urlList, stored.customHeaders, stored.maxDepth], [LISTED_STORED, HEADERS_STORED, '3']);
    });
});

test('what the stored options keep of listed addresses and header lines', async () => {
    await withPage({}, async (s) => {
        const lists = [
            ['user:pw@host.example/x', 'host.example/x'],
            ['//u:p@host.example/', '//host.example/'],
            ['"http://u:p@host.example/"', '"http://host.example/"'],
            ['HTTPS://U:P@Host.Example', 'HTTPS://Host.Example'],
            ['http://a@b@host.example:81/?q=@#@', 'http://host.example:81/?q=@#@'],
            ['http://host.example/path@x', 'http://host.example/path@x'],
            // The last entry joins two addresses by a blank, the second one with a
            // login: refused whole, and so not stored.
            ['http://u:p@a.example/,http://u:p@b.example/;\thttp://u:p@c.example/ http://u:p@d.example\\x@y', 'http://a.example/,http://b.example/;\t'],
            ['  # a comment\n\nhttps://a.example/\r\n', '  # a comment\n\nhttps://a.example/\r\n'],
        ];
        const headers = [
            ['  authorization : Bearer x\r\nAccept: */*', '  authorization :\r\nAccept: */*'],
            ['X-Authorization: gone\nCookie2: kept\nSet-Cookie: kept\nno colon cookie', 'X-Authorization:\nCookie2: kept\nSet-Cookie: kept\nno colon cookie'],
            ['COOKIE:a=1:2\nProxy-authorization:', 'COOKIE:\nProxy-authorization:'],
        ];
        const got = await s.page.evaluate(([l, h]) => {
            const kept = (name, value) => {
                setCfgVal(name, value);
                return JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1'))[name];
            };
            return [l.map(([text]) => kept('urlList', text)), h.map(([text]) => kept('customHeaders', text))];
        }, [lists, headers]);
        assert.deepEqual(got, [lists.map((c) => c[1]), headers.map((c) => c[1])]);
    });
});

// The table the program's tests read too: both copies of the rules must agree.
const SECRET_CASES = JSON.parse(require('node:fs').readFileSync(require('node:path').join(__dirname, '..', '..', 'support', 'secret_cases.json'), 'utf8'));
const CASE_HOST = '127.0.0.1:8080';
const withHost = (text) => text.split('{host}').join(CASE_HOST);

test('listed entries: the page admits, refuses and stores them as the program does', async () => {
    await withPage({}, async (s) => {
        const rows = SECRET_CASES.entries.map((row) => ({ list: withHost(row.list) }));
        const got = await s.page.evaluate((lists) => {
            return lists.map(({ list }) => {
                setCfgVal('urlList', list);
                const read = admitUrlList(list, '');
                return { stored: JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')).urlList, admitted: read.admitted, refused: read.refused };
            });
        }, rows);
        SECRET_CASES.entries.forEach((row, i) => {
            const expected = {
                stored: withHost(row.stored),
                admitted: row.admitted.map((a) => ({ address: withHost(a.address), user: a.user, password: a.password })),
                refused: row.refused,
            };
            assert.deepEqual(got[i], expected, row.list);
            if (!row.undecidable) {
                for (const secret of row.secrets) {
                    assert.ok(!got[i].stored.includes(secret), secret + ' is not stored for ' + row.list);
                }
            }
        });
        const lines = SECRET_CASES.headers.map((h) => h.name + ': value-of-' + h.name).join('\n');
        const blanked = SECRET_CASES.headers.map((h) => (h.blanked ? h.name + ':' : h.name + ': value-of-' + h.name)).join('\n');
        const stored = await s.page.evaluate((text) => {
            setCfgVal('customHeaders', text);
            return JSON.parse(localStorage.getItem('wrenlet_crawl_config_v1')).customHeaders;
        }, lines);
        assert.equal(stored, blanked);
    });
});

test('list mode with an empty field starts from the first admitted entry, never a refused one', async () => {
    const list = 'http://admin:pa\tss@a.example/p1\nhttp://us/er:pw@b.example/\nhttps://u:p@c.example/start';
    await withPage({ wrenlet_crawl_config_v1: { listMode: true } }, async (s) => {
        await s.page.evaluate((text) => setCfgVal('urlList', text), list);
        await setFields(s.page, { urlInp: '' });
        const start = await startAndCapture(s);
        // "ss@a.example/p1", the second half of the cut password, is an address of its own.
        assert.deepEqual([start.json.url, start.json.urlList], ['https://a.example/p1', list]);
        const raw = await s.page.evaluate(() => JSON.stringify(Object.assign({}, localStorage)));
        for (const secret of ['admin', 'us/er', 'er:pw', 'u:p@', 'ss@']) {
            assert.ok(!raw.includes(secret), secret + ' is not in storage');
        }
        assert.equal((await storedOptions(s.page)).urlList, '\ta.example/p1\n\nhttps://c.example/start');
    });
});
