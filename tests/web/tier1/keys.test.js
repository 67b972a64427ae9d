'use strict';
// The page's side of the key store: keys go through keys/get and keys/set,
// plain keys of earlier versions are moved and removed only once the store took
// them, and no key stays in browser storage.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withPage(options, body) {
    const replies = Object.assign({ '/api/start': { body: { ok: true } } }, options.replies || {});
    const s = await startPage(profile, Object.assign({}, options, { storage: Object.assign({}, ACCEPTED, options.storage), replies }));
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, []);
    } finally {
        await s.close();
    }
}

function storage(page) {
    return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}

function setsOf(api) {
    return api.requestsTo('/api/keys/set').map((r) => [r.method, r.json]);
}

async function startCrawl(s) {
    await s.page.evaluate(() => {
        document.getElementById('urlInp').value = 'example.com';
        return startAudit();
    });
    const [start] = await s.api.waitFor('/api/start');
    return start.json;
}

test('legacy plain keys are moved into the store at start-up and reach the next crawl from there', async () => {
    const legacy = {
        wrenlet_pagespeed_key: ' PS-LEGACY ',
        wrenlet_contentwatch_key: 'CW-LEGACY',
        wrenlet_crawl_config_v1: { pageSpeedKey: 'PS-OLDER', maxDepth: '2' },
    };
    await withPage({ storage: legacy }, async (s) => {
        await s.api.waitFor('/api/keys/set', 3);
        await s.page.waitForFunction(() => localStorage.getItem('wrenlet_pagespeed_key') === null && localStorage.getItem('wrenlet_contentwatch_key') === null);
        // The options' key goes first, so the dedicated one is the key kept.
        assert.deepEqual(s.api.keys, { pagespeed: 'PS-LEGACY', contentwatch: 'CW-LEGACY' });
        const st = await storage(s.page);
        assert.deepEqual(JSON.parse(st.wrenlet_crawl_config_v1), { maxDepth: '2' });
        const body = await startCrawl(s);
        assert.equal(body.pageSpeedKey, 'PS-LEGACY');
        assert.equal(body.contentWatchKey, 'CW-LEGACY');
        assert.equal(body.maxDepth, 2);
        const after = JSON.stringify(await storage(s.page));
        assert.ok(!after.includes('LEGACY') && !after.includes('PS-OLDER'), after);
    });
});

test('a plain key stays in browser storage while the store refuses it, and the crawl still gets it', async () => {
    const replies = { '/api/keys/set': { status: 500, body: 'store failed' } };
    await withPage({ storage: { wrenlet_pagespeed_key: 'PS-STAYS', wrenlet_crawl_config_v1: { pageSpeedKey: 'PS-OPT' } }, replies }, async (s) => {
        await s.api.waitFor('/api/keys/set', 2);
        const body = await startCrawl(s);
        assert.equal(body.pageSpeedKey, 'PS-STAYS');
        const st = await storage(s.page);
        assert.equal(st.wrenlet_pagespeed_key, 'PS-STAYS');
        assert.equal(JSON.parse(st.wrenlet_crawl_config_v1).pageSpeedKey, 'PS-OPT', 'a later save of the options keeps it');
        // Every read of the key tried the move again.
        assert.ok(s.api.requestsTo('/api/keys/set').length >= 4);
    });
    // A reply of ok false is a refusal too.
    await withPage({ storage: { wrenlet_contentwatch_key: 'CW-STAYS' }, replies: { '/api/keys/set': { body: { ok: false } } } }, async (s) => {
        await s.api.waitFor('/api/keys/set');
        const body = await startCrawl(s);
        assert.equal(body.contentWatchKey, 'CW-STAYS');
        assert.equal((await storage(s.page)).wrenlet_contentwatch_key, 'CW-STAYS');
    });
});

test('the settings fill both password fields from the store once, and a typed key wins', async () => {
    await withPage({ keys: { pagespeed: 'PS-STORED', contentwatch: 'CW-STORED' } }, async (s) => {
        await s.page.click('#navSettings');
        await s.page.waitForFunction(() => document.getElementById('pageSpeedKey').value !== '' && document.getElementById('contentWatchKey').value !== '');
        const fields = await s.page.evaluate(() =>
            ['pageSpeedKey', 'contentWatchKey'].map((id) => [document.getElementById(id).type, document.getElementById(id).value])
        );
        assert.deepEqual(fields, [
            ['password', 'PS-STORED'],
            ['password', 'CW-STORED'],
        ]);
        const gets = s.api.requestsTo('/api/keys/get').map((r) => r.search).sort();
        assert.deepEqual(gets, ['?name=contentwatch', '?name=pagespeed']);

        await s.page.fill('#pageSpeedKey', '  PS-TYPED ');
        await s.page.click('#navInterface');
        await s.page.click('#navSettings');
        assert.equal(await s.page.inputValue('#pageSpeedKey'), '  PS-TYPED ');
        assert.equal(s.api.requestsTo('/api/keys/get').length, 2, 'filled on the first visit only');

        const body = await startCrawl(s);
        assert.equal(body.pageSpeedKey, 'PS-TYPED');
        assert.equal(body.contentWatchKey, 'CW-STORED');
        // The keys the fields hold go to the store as a start sends them.
        assert.deepEqual(setsOf(s.api), [
            ['POST', { name: 'contentwatch', value: 'CW-STORED' }],
            ['POST', { name: 'pagespeed', value: 'PS-TYPED' }],
        ]);
        assert.deepEqual(s.api.keys, { pagespeed: 'PS-TYPED', contentwatch: 'CW-STORED' });
        assert.ok(!JSON.stringify(await storage(s.page)).includes('PS-'));
    });
});

test('a key typed while the store is still answering is not overwritten', async () => {
    const late = (req) => ({ delay: 600, body: { ok: true, name: req.query.name, value: req.query.name === 'contentwatch' ? 'CW-STORED' : 'PS-LATE' } });
    await withPage({ replies: { '/api/keys/get': late } }, async (s) => {
        const answered = s.page.waitForResponse((r) => r.url().includes('/api/keys/get?name=contentwatch'));
        await s.page.click('#navSettings');
        await s.page.fill('#contentWatchKey', 'CW-TYPED');
        await (await answered).finished();
        // The untouched field shows the late answer, so both answers were applied.
        await s.page.waitForFunction(() => document.getElementById('pageSpeedKey').value === 'PS-LATE');
        await s.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        assert.equal(await s.page.inputValue('#contentWatchKey'), 'CW-TYPED');
    });
});

test('the PageSpeed panel stores its key through the store and mirrors the settings field', async () => {
    await withPage({}, async (s) => {
        await s.page.click('#navSettings');
        await s.page.click('.cfg-node[data-arg=api-pagespeed]');
        assert.equal(await s.page.getAttribute('#cfgPageSpeedKey', 'type'), 'password');
        await s.page.fill('#cfgPageSpeedKey', ' PANEL-KEY ');
        await s.page.press('#cfgPageSpeedKey', 'Tab');
        await s.api.waitFor('/api/keys/set');
        assert.deepEqual(setsOf(s.api), [['POST', { name: 'pagespeed', value: 'PANEL-KEY' }]]);
        assert.equal(await s.page.inputValue('#pageSpeedKey'), 'PANEL-KEY');
        const st = await storage(s.page);
        assert.ok(!JSON.stringify(st).includes('PANEL-KEY'), JSON.stringify(st));
        assert.equal((await startCrawl(s)).pageSpeedKey, 'PANEL-KEY');
    });
});

test('the PageSpeed key test posts the key and the address, and reports each outcome', async () => {
    const cases = [
        { name: 'ok', reply: { body: { ok: true, performance: 91, seo: 80 } }, title: 'PageSpeed OK', line: 'Mobile Performance: 91/100, SEO: 80/100', status: 'PageSpeed ключ работает' },
        { name: 'ok without scores', reply: { body: { ok: true } }, title: 'PageSpeed OK', line: 'Mobile Performance: 0/100, SEO: 0/100', status: 'PageSpeed ключ работает' },
        { name: 'refused', reply: { body: { ok: false, error: 'API key not valid <b>' } }, title: 'PageSpeed ошибка', line: 'API key not valid <b>', status: 'PageSpeed ошибка' },
        { name: 'refused without text', reply: { body: { ok: false } }, title: 'PageSpeed ошибка', line: 'Ключ не прошёл проверку', status: 'PageSpeed ошибка' },
        { name: 'HTTP error', reply: { status: 400, body: 'url required' }, title: 'PageSpeed ошибка', line: 'HTTP 400', status: 'PageSpeed ошибка' },
    ];
    for (const c of cases) {
        await withPage({ keys: { pagespeed: 'PS-STORED' }, replies: { 'POST /api/pagespeed/test': c.reply } }, async (s) => {
            await s.page.click('#navSettings');
            await s.page.waitForFunction(() => document.getElementById('pageSpeedKey').value === 'PS-STORED');
            await s.page.click('[data-action=testPageSpeedKey]');
            const [req] = await s.api.waitFor('/api/pagespeed/test');
            assert.deepEqual(req.json, { url: 'https://example.com/', key: 'PS-STORED' }, c.name);
            await s.page.waitForFunction((t) => document.getElementById('downloadToastTitle').textContent === t, c.title);
            const shown = await s.page.evaluate(() => [document.getElementById('downloadToastFile').textContent, document.getElementById('statusText').textContent]);
            assert.deepEqual(shown, [c.line, c.status], c.name);
        });
    }
    // The loaded site, then the address field, come before the example address.
    await withPage({ replies: { 'POST /api/pagespeed/test': { body: { ok: true } } } }, async (s) => {
        await s.page.evaluate(() => {
            document.getElementById('urlInp').value = 'https://typed.example/';
            testPageSpeedKey();
        });
        assert.deepEqual((await s.api.waitFor('/api/pagespeed/test'))[0].json, { url: 'https://typed.example/', key: '' });
        await s.page.evaluate(() => {
            D.si = { base_url: 'https://loaded.example/' };
            testPageSpeedKey();
        });
        assert.equal((await s.api.waitFor('/api/pagespeed/test', 2))[1].json.url, 'https://loaded.example/');
    });
});
