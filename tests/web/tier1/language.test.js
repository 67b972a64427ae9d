'use strict';
// The interface language: the stored choice, switching back and forth, and
// captions that survive being applied again.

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

async function withPage(storage, body) {
    const s = await startPage(profile, { storage: Object.assign({}, ACCEPTED, storage) });
    try {
        await body(s);
        assert.deepEqual(s.tab.errors, []);
    } finally {
        await s.close();
    }
}

const sideCaptions = (page) => page.$$eval('.side-btn', (els) => els.map((el) => el.textContent));

test('only a stored "en" gives English', async () => {
    const cases = [
        [undefined, 'ru'],
        ['de', 'ru'],
        ['', 'ru'],
        ['EN', 'ru'],
        ['en', 'en'],
    ];
    for (const [stored, lang] of cases) {
        await withPage(stored === undefined ? {} : { wrenlet_ui_lang: stored }, async ({ page }) => {
            assert.equal(await page.evaluate(() => getUiLang()), lang, String(stored));
            const first = (await sideCaptions(page))[0];
            assert.equal(first, lang === 'en' ? 'Current Crawl' : 'Текущий аудит', String(stored));
            assert.deepEqual(await page.$$eval('.side-lang .lang-btn.active', (els) => els.map((el) => el.dataset.lang)), [lang]);
        });
    }
});

test('both caption sets have one shape', async () => {
    await withPage({}, async ({ page }) => {
        const diff = await page.evaluate(() => {
            const out = [];
            const walk = (a, b, at) => {
                if (Array.isArray(a) || Array.isArray(b)) {
                    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) {
                        out.push(at);
                    }
                    return;
                }
                if (a && typeof a === 'object') {
                    const keys = new Set(Object.keys(a).concat(Object.keys(b || {})));
                    keys.forEach((k) => walk(a[k], (b || {})[k], at + '.' + k));
                    return;
                }
                if (typeof a !== 'string' || typeof b !== 'string' || a === '' || b === '') {
                    out.push(at);
                }
            };
            walk(UI_TEXT.ru, UI_TEXT.en, '');
            return out;
        });
        assert.deepEqual(diff, []);
    });
});

test('RU to EN to RU restores every caption of the side bar and the start, settings and interface screens', async () => {
    await withPage({}, async ({ page }) => {
        await page.evaluate(() => {
            showSettings();
            renderCrawlConfig('user-agent');
            newAudit();
        });
        const snapshot = () =>
            page.evaluate(() => ['sideNav', 'screen-start', 'screen-settings', 'screen-interface'].map((id) => document.getElementById(id).innerHTML));
        const ru = await snapshot();

        await page.click('.side-lang [data-lang=en]');
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Interface language: English');
        assert.equal(await page.evaluate(() => localStorage.getItem('wrenlet_ui_lang')), 'en');
        const en = await snapshot();
        en.forEach((html, i) => assert.notEqual(html, ru[i], 'region ' + i + ' changed'));
        const english = await page.evaluate(() => ({
            side: Array.from(document.querySelectorAll('.side-btn')).map((el) => el.textContent),
            langTitle: document.querySelector('.side-lang-title').textContent,
            start: ['[data-i18n="start.0"]', '#startBtn', '[data-i18n="start.2"]', '[data-i18n="start.3"]', '[data-i18n="start.4"]'].map((q) => document.querySelector(q).textContent),
            startIcon: !!document.querySelector('#startBtn .mi svg'),
            settingsTitle: document.querySelector('#screen-settings .panel-title').textContent,
            timeout: document.querySelector('[data-i18n="settings.timeout"]').textContent,
            cwPlaceholder: document.getElementById('contentWatchKey').placeholder,
            panelLine: document.querySelector('#crawlConfigPanel .cfg-line').textContent,
            panelFoot: document.querySelector('#crawlConfigPanel .foot').textContent,
            interface: document.querySelector('[data-i18n="interface.telemetryHint"]').textContent,
            exportChoices: Array.from(document.querySelectorAll('#prefExportMode .seg-btn')).map((el) => el.textContent),
        }));
        assert.deepEqual(english, {
            side: ['Current Crawl', 'New Audit', 'History', 'Reports', 'Mendora', 'Settings', 'Interface'],
            langTitle: 'Language',
            start: ['Website URL for audit', 'Start Audit', 'External links', 'Max pages (0 = unlimited):', 'Threads:'],
            startIcon: true,
            settingsTitle: 'Settings',
            timeout: 'Timeout, sec',
            cwPlaceholder: 'Content Watch API key',
            panelLine: 'Select what Orvanta crawls, stores and sends to external audit APIs.',
            panelFoot: 'Preset overrides the request User-Agent. Custom uses the text field.',
            interface: 'Usage events only: no URLs, HTML, files, logins, or passwords',
            exportChoices: ['Text', 'Icon', 'Hide'],
        });

        await page.evaluate(() => showSettings());
        await page.click('#languageSettings [data-lang=ru]');
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Язык интерфейса: русский');
        await page.evaluate(() => newAudit());
        assert.deepEqual(await snapshot(), ru);
    });
});

test('applying the language twice gives the markup of once, in both languages', async () => {
    for (const lang of ['ru', 'en']) {
        await withPage({ wrenlet_ui_lang: lang }, async ({ page }) => {
            const [once, twice] = await page.evaluate(() => {
                showSettings();
                applyLanguage();
                const a = document.body.innerHTML;
                applyLanguage();
                renderLanguageControls();
                return [a, document.body.innerHTML];
            });
            assert.equal(twice, once, lang);
            assert.equal(await page.$$eval('#languageSettings', (els) => els.length), 1);
        });
    }
});

test('header buttons keep their icons, the folder button is found by its icon, and a recrawl hint is left alone', async () => {
    await withPage({}, async ({ page }) => {
        await page.evaluate(() => {
            document.getElementById('screen-table').insertAdjacentHTML(
                'beforeend',
                '<div class="report-head" id="probeHead">' +
                    '<button type="button" data-view="report"><span class="mi">report</span>x</button>' +
                    '<button type="button" data-view="table"><span class="mi">table</span>x</button>' +
                    '<button type="button" id="hNew"><span class="mi">plus</span>x</button>' +
                    '<button type="button" id="hFolder" title="Открыть папку audits"><span class="mi">folder</span>x</button>' +
                    '<div class="split-btn"><button type="button" class="split-main"><span class="mi">docx</span>x<span class="mi-hint">Ctrl+D</span></button></div>' +
                    '<button type="button" class="xlsx-btn"><span class="mi">xlsx</span>x</button>' +
                    '</div>' +
                    '<div id="probeHint" data-i18n="table.copy" data-i18n-keep="Recrawl">Recrawl 0: обновлено 3 из 5</div>' +
                    '<div id="tblSearchHint" data-i18n="table.copy"></div>'
            );
            applyLanguage();
        });
        const read = () =>
            page.evaluate(() => ({
                captions: Array.from(document.querySelectorAll('#probeHead button')).map((b) => b.textContent),
                icons: Array.from(document.querySelectorAll('#probeHead button > .mi')).map((el) => el.dataset.icon + ':' + !!el.querySelector('svg')),
                hint: document.getElementById('probeHint').textContent,
                copy: document.getElementById('tblSearchHint').textContent,
            }));
        const ruCaptions = ['Отчёт', 'Таблица', 'Новый аудит', 'Аудиты', 'Скачать DOCX Ctrl+D', 'XLSX'];
        const icons = ['report:true', 'table:true', 'plus:true', 'folder:true', 'docx:true', 'xlsx:true'];
        assert.deepEqual(await read(), { captions: ruCaptions, icons, hint: 'Recrawl 0: обновлено 3 из 5', copy: 'Выдели ячейки мышью, Ctrl+C' });
        await page.evaluate(() => setUiLang('en'));
        assert.deepEqual(await read(), {
            captions: ['Report', 'Table', 'New Audit', 'Audits', 'Download DOCX Ctrl+D', 'XLSX'],
            icons,
            hint: 'Recrawl 0: обновлено 3 из 5',
            copy: 'Select cells with mouse, Ctrl+C',
        });
        await page.evaluate(() => setUiLang('ru'));
        assert.deepEqual((await read()).captions, ruCaptions);
    });
});

test('later regions register their captions and their redraw after a switch', async () => {
    await withPage({}, async ({ page }) => {
        const calls = await page.evaluate(() => {
            const seen = [];
            onPageHook('captions', (t, lang) => seen.push('captions:' + lang + ':' + t.languageChanged));
            onPageHook('languageSwitch', () => seen.push('switch:' + getUiLang()));
            setUiLang('en');
            showHistory();
            return seen;
        });
        assert.deepEqual(calls, ['captions:en:Interface language: English', 'switch:en', 'captions:en:Interface language: English']);
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'History');
        assert.equal(await page.evaluate(() => document.querySelector('#screen-history .panel-title').textContent), 'Crawl History');
    });
});
