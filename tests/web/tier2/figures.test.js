'use strict';
// The audit's figures on the screens, against the program itself: a generated
// crawl file of 565 URLs (past the light report's 500 rows) is opened as the
// user opens the latest crawl, and the report view, the hero, History,
// Diagnostics, the Crawl Tree and the Analysis summary print the figures the
// audit was built with, which are the program's own ("auditCounts").
//
// The audit is the one of tests/support/figures_audit.h; a change there changes
// it here too.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile, openPage } = require('../support/browser');
const { startHarness } = require('../support/harness');
const { until } = require('../support/until');

const SITE = 'https://figures.test';
const pad3 = (n) => String(n).padStart(3, '0');

function figuresPage(n) {
    let title = 'Документ ' + pad3(n);
    if (n % 50 === 45) {
        title = '';
    } else if (n % 100 === 13) {
        title = 'Итог';
    } else if (n >= 520 && n <= 529) {
        title = 'Общий заголовок';
    }
    let description = '';
    if (n % 40 !== 7) {
        description = n >= 530 && n <= 533 ? 'Общее описание ' + 'ж'.repeat(45) : 'Описание ' + pad3(n) + ' ' + 'ж'.repeat(47);
    }
    const url = SITE + '/docs/p' + pad3(n);
    return {
        url,
        status: 200,
        content_type: 'text/html; charset=utf-8',
        indexed: n === 540 ? 'no' : 'yes',
        title,
        description,
        load_time_ms: n % 100 === 0 ? 2500 : 100,
        word_count: 100,
        has_schema: n % 10 === 0,
        img_count: 2,
        img_no_alt: n % 20 === 0 ? 1 : 0,
        links_count: 3,
        is_https: true,
        hsts: 'max-age=31536000',
        canonical: url,
    };
}

function figuresOther(name, status, contentType, title) {
    return { url: SITE + '/other/' + name, status, content_type: contentType, title, indexed: 'yes', load_time_ms: status === 0 ? 0 : 100, is_https: true };
}

function figuresCrawlFile() {
    const internal = [0, 1, 2].map(figuresPage);
    internal.push(figuresOther('missing-a', 404, 'text/html', '404 Not Found'));
    for (let n = 3; n < 560; n++) {
        internal.push(figuresPage(n));
    }
    internal.push(figuresOther('missing-b', 404, 'text/html', ''));
    internal.push(Object.assign(figuresOther('old', 301, 'text/html', ''), { redirect_to: SITE + '/docs/p001', indexed: 'no' }));
    internal.push(figuresOther('tool.py', 200, 'text/plain', ''));
    internal.push(figuresOther('timeout', 0, '', ''));
    const external = ['https://a.example/', 'https://b.example/', 'https://c.example/'].map((url) => ({ url, status: 200, is_external: true }));
    return {
        version: '5.0.0',
        created_at: '2026-12-16T09:00:00Z',
        base_url: SITE,
        site_info: { base_url: SITE, is_https: true, ps_status: 'skipped', analysis_date: '16.12.2026' },
        internal,
        external,
        links: [],
        logs: [],
        settings: { url: SITE },
        sitemap_urls: null,
    };
}

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

const sectionOf = (page, title) =>
    page.$$eval(
        '#reportSections .rsec',
        (els, t) => {
            const el = els.find((e) => e.querySelector('.rsec-title').textContent === t);
            if (!el) {
                return null;
            }
            const figures = {};
            for (const f of el.querySelectorAll('.rfig')) {
                figures[f.querySelector('.rfig-l').textContent] = f.querySelector('.rfig-v').textContent;
            }
            return {
                badge: el.querySelector('.rbadge').textContent,
                figures,
                rows: el.querySelectorAll('tbody tr').length,
                hints: Array.from(el.querySelectorAll('.hint')).map((h) => h.textContent),
                text: el.querySelector('.rsec-body').textContent,
            };
        },
        title
    );

async function dialogText(page, open) {
    await page.evaluate(open);
    const text = await page.$eval('#infoModalBody', (el) => el.innerText);
    await page.evaluate(() => closeInfoModal());
    return text;
}

test('every screen prints the figures of the whole audit, not of the 500 rows it holds', async () => {
    const program = await startHarness();
    fs.writeFileSync(path.join(program.audits, 'figures.test_20261216.wrcrawl.json'), JSON.stringify(figuresCrawlFile()));
    const tab = await openPage(profile, program.origin, { storage: { wrenlet_eula_v2: 'accepted' } });
    const page = tab.page;
    try {
        await page.evaluate(() => openLatestCrawlProject());
        await until(page, () => getComputedStyle(document.getElementById('screen-report')).display !== 'none' && D.rows.length > 0, null, 'the opened crawl', 30000);

        // The page holds 500 rows; the program's record is what it prints.
        const light = await page.evaluate(async () => (await fetch('/api/fullreport?light=1')).json());
        assert.equal(light.internal.length, 500);
        assert.deepEqual(await page.evaluate(() => D.counts), light.auditCounts);

        const hero = await page.$$eval('#reportHero .hero-bar-label', (els) => els.map((el) => el.textContent));
        assert.deepEqual(hero.slice(0, 2), ['2 ошибок', '4 замечаний']);

        const stats = await sectionOf(page, 'Статистика краулинга');
        assert.equal(stats.badge, '565 стр.');
        assert.deepEqual(stats.figures, {
            Страниц: '565',
            Ошибок: '2',
            Редиректов: '1',
            Внешних: '3',
            'Без Title': '11',
            'Без Desc': '14',
            Noindex: '1',
            'Ср. время': '125мс',
        });
        assert.match(stats.text, /Среднее слов на странице100 слов/);
        assert.match(stats.text, /Страниц со Schema\.org56 из 565/);

        const badges = {};
        for (const title of ['Страницы с ошибками (4xx/5xx)', 'Редиректы', 'Дублированные Title', 'Дублированные Description', 'Страницы без Title', 'Страницы без Description', 'Закрытые от индексации', 'Медленные страницы (>2сек)', 'Внешние ссылки', 'Изображения', 'Ссылочная структура']) {
            badges[title] = (await sectionOf(page, title)).badge;
        }
        assert.deepEqual(badges, {
            'Страницы с ошибками (4xx/5xx)': '2 шт.',
            Редиректы: '1 шт.',
            'Дублированные Title': '16 стр.',
            'Дублированные Description': '4 стр.',
            'Страницы без Title': '11 стр.',
            'Страницы без Description': '14 стр.',
            'Закрытые от индексации': '1 стр.',
            'Медленные страницы (>2сек)': '6 стр.',
            'Внешние ссылки': '3 шт.',
            Изображения: '28 без alt',
            'Ссылочная структура': '3 внешних',
        });

        // The listing sections ask the program for the rows they count, past the rows held.
        await until(page, () => document.querySelectorAll('#reportSections [data-report-list] .loading-note').length === 0, null, 'the report lists', 30000);
        const noTitle = await sectionOf(page, 'Страницы без Title');
        assert.equal(noTitle.rows, 11, 'one of the eleven pages without a title lies past the first 500 rows');
        assert.deepEqual(noTitle.hints.slice(1), [], 'nothing left out, nothing said of the rows held');
        const noindex = await sectionOf(page, 'Закрытые от индексации');
        assert.equal(noindex.rows, 1, 'the noindex page lies past the rows held');
        assert.deepEqual(noindex.hints.slice(1), []);
        const slow = await sectionOf(page, 'Медленные страницы (>2сек)');
        assert.equal(slow.rows, 6);
        const errors = await sectionOf(page, 'Страницы с ошибками (4xx/5xx)');
        assert.equal(errors.rows, 2);
        assert.deepEqual(errors.hints.slice(1), []);

        const lengths = await sectionOf(page, 'Анализ длин Title и Description');
        assert.deepEqual(lengths.figures, {
            'Ср. длина Title': '12',
            'Title <10 симв.': '6',
            'Title >70 симв.': '0',
            'Ср. длина Desc': '60',
            'Desc <50 симв.': '0',
            'Desc >170 симв.': '0',
            'Без Title': '11',
            'Без Desc': '14',
        });
        assert.deepEqual((await sectionOf(page, 'Изображения')).figures, { Всего: '1120', 'Без alt': '28', '% без alt': '3%', 'Страниц с фото': '560' });
        assert.equal((await sectionOf(page, 'Ссылочная структура')).figures['Внутренних стр.'], '565');

        assert.match(
            await dialogText(page, () => showAnalysisSummary()),
            /Pages: 565\nNo response: 1\nErrors 4xx\/5xx: 2\nRedirects: 1\nMissing title: 11\nMissing description: 14\nDirectories:\n\/docs\/ — 560\n\/other\/ — 5/
        );
        const tree = await dialogText(page, () => showVisualisation('Crawl Tree Graph'));
        assert.match(tree, /Страниц: 565\nСсылок найдено: 1680\n/);
        assert.doesNotMatch(tree, /первым 500/);
        assert.match(await dialogText(page, () => showVisualisation('Body Text Word Cloud')), /Показано по первым 500 страницам/);
        const diagnostics = await dialogText(page, () => showDiagnostics());
        assert.match(diagnostics, /Pages: 565\nErrors: 2\nExternal: 3\nTitle dupes: 16\nDescription dupes: 4\n/);

        const history = await page.evaluate(() => JSON.parse(localStorage.getItem('wrenlet_audit_history')));
        assert.deepEqual([history[0].url, history[0].pages, history[0].errors], [SITE, 565, 2]);
        await page.click('#navHistory');
        assert.equal(await page.$eval('#histPages', (el) => el.textContent), '565');

        assert.deepEqual(tab.errors, [], 'no script errors');
        assert.deepEqual(tab.blocked, [], 'no request left the origin');
    } finally {
        await page.close();
        await program.stop();
    }
});
