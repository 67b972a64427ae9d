'use strict';
// The run of a crawl on a fake clock: the poll cadence, the end of a run, the
// previous crawl's finished state, refusals and failures, stopping, the log, the
// floating card and the PageSpeed wait.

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

const RUNNING = { crawling: true, done: false, msg: 'Сканирую страницы', pct: 0.2, total: 2, errors: 0, ext: 1 };
const DONE = { crawling: false, done: true, msg: 'Готово', pct: 1, total: 3, errors: 1, ext: 2 };

function lightReport(extra) {
    return Object.assign(
        {
            siteInfo: { base_url: 'https://site.example', title: 'Site', ps_status: 'skipped' },
            internal: [
                { url: 'https://site.example/', status: 200, title: 'Site' },
                { url: 'https://site.example/a', status: 200, title: 'A' },
                { url: 'https://site.example/b', status: 404, title: '' },
            ],
            errors: [{ url: 'https://site.example/b', status: 404 }],
            external: [],
            titleDupes: [],
            descDupes: [],
            sitemapURLs: [],
            issues: [],
            tableTotals: { internal: 3, errors: 1, external: 2 },
            auditCounts: { internal: 3, pages: 2, errors: 1, external: 2 },
            light: true,
        },
        extra || {}
    );
}

async function withRun(options, body) {
    const replies = Object.assign({ 'POST /api/start': { body: { ok: true } }, '/api/logs': { body: { logs: [] } } }, options.replies);
    const s = await startPage(profile, { storage: Object.assign({}, ACCEPTED, options.storage), replies, clock: T0 });
    try {
        await s.page.clock.pauseAt(T0 + 60000);
        await body(s);
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.dialogs, [], 'no dialogs');
    } finally {
        await s.close();
    }
}

// Starts a crawl from the start screen and waits until its first progress and
// log answers have been handled.
async function start(s, url) {
    const progress = s.api.requestsTo('/api/progress').length;
    await s.page.evaluate((u) => {
        document.getElementById('urlInp').value = u;
        startAudit();
    }, url || 'site.example');
    await s.api.waitFor('/api/progress', progress + 1);
    await settled(s);
}

// Every poll kind that runs has handled its answer and waits on its timer.
function settled(s) {
    return until(
        s.page,
        () => [pollTimer, logTimer, psPollTimer].every((c) => !c.running() || c.timer !== null) && pendingStartRuns.length === 0,
        null,
        'the polls to settle'
    );
}

function count(s, path) {
    return s.api.requestsTo(path).length;
}

function pageState(page) {
    return page.evaluate(() => ({
        screens: APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
        status: document.getElementById('statusText').textContent,
        crawlStatus: document.getElementById('crawlStatus').textContent,
        bar: document.getElementById('progressBar').style.width,
        running: auditRunning,
        done: auditDoneNotice,
    }));
}

test('one request of a kind at a time: a slow answer holds the next poll, then progress goes every 700 ms and logs every 900 ms', async () => {
    const replies = {
        '/api/progress': [{ delay: 1500, body: RUNNING }, { body: RUNNING }],
        '/api/logs': [{ delay: 1500, body: { logs: ['a'] } }, { body: { logs: ['a'] } }],
    };
    await withRun({ replies }, async (s) => {
        await s.page.evaluate(() => {
            document.getElementById('urlInp').value = 'site.example';
            startAudit();
        });
        await s.api.waitFor('/api/progress');
        await s.api.waitFor('/api/logs');
        await s.page.clock.runFor(5000);
        await sleep(300);
        assert.deepEqual([count(s, '/api/progress'), count(s, '/api/logs')], [1, 1], 'nothing more before the first answers');

        // Both answers came at the same moment; each kind keeps its own period.
        await settled(s);
        const steps = [
            [699, 1, 1],
            [1, 2, 1], // 700: progress
            [199, 2, 1],
            [1, 2, 2], // 900: log
            [499, 2, 2],
            [1, 3, 2], // 1400: progress
            [399, 3, 2],
            [1, 3, 3], // 1800: log
        ];
        for (const [ms, progress, logs] of steps) {
            await s.page.clock.runFor(ms);
            await s.api.waitFor('/api/progress', progress);
            await s.api.waitFor('/api/logs', logs);
            await sleep(60);
            await settled(s);
            assert.deepEqual([count(s, '/api/progress'), count(s, '/api/logs')], [progress, logs]);
        }
        await s.api.waitFor('/api/logs', 3);
    });
});

test('progress fills the crawl screen: pct as a fraction, counters, and no pct leaves the bar', async () => {
    const replies = { '/api/progress': [{ body: Object.assign({}, RUNNING, { pct: 0.456, total: 12, errors: 3, ext: 7 }) }, { body: { crawling: true, done: false, msg: '' } }] };
    await withRun({ replies }, async (s) => {
        await start(s);
        const read = () =>
            s.page.evaluate(() => ({
                bar: document.getElementById('progressBar').style.width,
                counters: ['ccTotal', 'ccErrors', 'ccExt', 'statusPages', 'statusErrors'].map((id) => document.getElementById(id).textContent),
                line: document.getElementById('crawlStatus').textContent,
                status: document.getElementById('statusText').textContent,
            }));
        assert.deepEqual(await read(), { bar: '46%', counters: ['12', '3', '7', '12', '3'], line: 'Сканирую страницы', status: 'Сканирую страницы' });
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
        await settled(s);
        assert.deepEqual(await read(), { bar: '46%', counters: ['12', '3', '7', '12', '3'], line: '', status: 'Аудит выполняется' });
    });
});

test('the end of a run: the light report 500 ms after "done", then the table view, and no log poll afterwards', async () => {
    const replies = { '/api/progress': [{ body: RUNNING }, { body: DONE }], '/api/fullreport': { body: lightReport() } };
    await withRun({ replies }, async (s) => {
        await start(s);
        const logsBefore = count(s, '/api/logs');
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
        await s.api.waitFor('/api/logs', logsBefore + 1);
        await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
        const finishing = await pageState(s.page);
        assert.deepEqual(finishing, {
            screens: ['screen-crawl'],
            status: 'Финальная подготовка отчёта',
            crawlStatus: 'Загрузка данных...',
            bar: '100%',
            running: false,
            done: true,
        });
        await s.page.clock.runFor(499);
        await sleep(150);
        assert.equal(count(s, '/api/fullreport'), 0);
        await s.page.clock.runFor(1);
        const [report] = await s.api.waitFor('/api/fullreport');
        assert.equal(report.search, '?light=1');
        await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none');
        const shown = await pageState(s.page);
        assert.deepEqual(shown.screens, ['screen-table']);
        assert.equal(shown.status, 'Отчёт готов');
        assert.deepEqual(
            await s.page.evaluate(() => ['statusUrl', 'statusPages', 'statusErrors', 'statusReport'].map((id) => document.getElementById(id).textContent)),
            ['site.example', '3', '1', 'Можно скачать']
        );

        const logs = count(s, '/api/logs');
        const progress = count(s, '/api/progress');
        await s.page.clock.runFor(20000);
        await sleep(200);
        assert.deepEqual([count(s, '/api/logs'), count(s, '/api/progress')], [logs, progress]);
    });
});

test('the previous crawl\'s finished state never ends a new run, a late answer of an older run changes nothing', async (t) => {
    await t.test('finished, then running, then finished', async () => {
        const replies = { '/api/progress': [{ body: DONE }, { body: RUNNING }, { body: DONE }], '/api/fullreport': { body: lightReport() } };
        await withRun({ replies }, async (s) => {
            await start(s);
            let state = await pageState(s.page);
            assert.deepEqual([state.running, state.done, state.crawlStatus, state.status], [true, false, 'Инициализация...', 'Аудит выполняется без лимита страниц']);
            await s.page.clock.runFor(700);
            await s.api.waitFor('/api/progress', 2);
            await settled(s);
            state = await pageState(s.page);
            assert.deepEqual([state.running, state.done, state.crawlStatus], [true, false, 'Сканирую страницы']);
            await s.page.clock.runFor(700);
            await s.api.waitFor('/api/progress', 3);
            await until(s.page, () => auditDoneNotice === true, null, 'the run to end');
        });
    });

    await t.test('only finished answers: the run ends once 2.5 s have passed since the start answer', async () => {
        const replies = { '/api/progress': { body: DONE }, '/api/fullreport': { body: lightReport() } };
        await withRun({ replies }, async (s) => {
            await start(s);
            for (let n = 2; n <= 4; n++) {
                await s.page.clock.runFor(700);
                await s.api.waitFor('/api/progress', n);
                await settled(s);
                assert.equal(await s.page.evaluate(() => auditDoneNotice), false, 'still running after ' + (n - 1) * 700 + ' ms');
            }
            await s.page.clock.runFor(700);
            await s.api.waitFor('/api/progress', 5);
            await until(s.page, () => auditDoneNotice === true, null, 'the run to end at 2.8 s');
        });
    });

    await t.test('an answer of the previous run that arrives late is dropped', async () => {
        let calls = 0;
        const replies = {
            '/api/progress': () => (++calls === 1 ? { delay: 800, body: Object.assign({}, RUNNING, { msg: 'СТАРЫЙ ЗАПУСК', total: 99 }) } : { body: Object.assign({}, RUNNING, { total: 1 }) }),
        };
        await withRun({ replies }, async (s) => {
            await s.page.evaluate(() => {
                document.getElementById('urlInp').value = 'old.example';
                startAudit();
            });
            await s.api.waitFor('/api/progress');
            await start(s, 'new.example');
            await sleep(1000);
            assert.equal(count(s, '/api/progress'), 2);
            const state = await s.page.evaluate(() => [document.getElementById('ccTotal').textContent, document.getElementById('statusText').textContent]);
            assert.deepEqual(state, ['1', 'Сканирую страницы']);
        });
    });
});

test('"already crawling": the status says so, the running crawl is shown and polling goes on', async () => {
    const replies = {
        'POST /api/start': { body: { error: 'already crawling' } },
        '/api/progress': [{ delay: 400, body: RUNNING }, { body: RUNNING }],
    };
    await withRun({ replies }, async (s) => {
        await s.page.evaluate(() => {
            document.getElementById('urlInp').value = 'site.example';
            startAudit();
        });
        await s.api.waitFor('/api/start');
        await until(s.page, () => pendingStartRuns.length === 0);
        let state = await pageState(s.page);
        assert.deepEqual([state.screens, state.status, state.running], [['screen-crawl'], 'Аудит уже выполняется', false]);
        const events = (await s.api.waitFor('/api/telemetry/event', 3)).map((r) => r.json);
        assert.deepEqual(events[2], { event: 'crawl_start_error', count: 0, success: false });
        await settled(s);
        state = await pageState(s.page);
        assert.deepEqual([state.screens, state.running, state.crawlStatus], [['screen-crawl'], true, 'Сканирую страницы']);
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
    });
});

test('a start request that fails says so and the polls keep running', async () => {
    // The program still shows its previous crawl, which changes nothing here.
    const replies = { 'POST /api/start': { status: 500, body: 'boom' }, '/api/progress': { body: DONE } };
    await withRun({ replies }, async (s) => {
        await s.page.evaluate(() => {
            document.getElementById('urlInp').value = 'site.example';
            startAudit();
        });
        await until(s.page, () => document.getElementById('statusText').textContent === 'Не удалось запустить аудит');
        // The first progress answer may still be on its way; its timer must be set
        // before the clock moves, or the next poll waits for a time that has passed.
        await settled(s);
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
    });
});

test('a progress poll that fails waits for the program, and the next answer takes over', async () => {
    const replies = { '/api/progress': [{ body: RUNNING }, { status: 503, body: 'busy' }, { body: RUNNING }] };
    await withRun({ replies }, async (s) => {
        await start(s);
        await s.page.evaluate(() => showHistory());
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
        await settled(s);
        const waiting = await s.page.evaluate(() => [
            document.getElementById('crawlStatus').textContent,
            document.getElementById('statusText').textContent,
            document.getElementById('auditFloatBadge').textContent,
        ]);
        assert.deepEqual(waiting, ['Ожидание ответа приложения...', 'Ожидание ответа приложения...', '0%']);
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 3);
        await settled(s);
        assert.equal(await s.page.evaluate(() => document.getElementById('crawlStatus').textContent), 'Сканирую страницы');
    });
});

test('the light report failing after the end offers a retry that opens the report', async () => {
    const replies = {
        '/api/progress': [{ body: RUNNING }, { body: DONE }],
        '/api/fullreport': [{ status: 500, body: 'internal <b>detail</b>' }, { body: lightReport() }],
    };
    await withRun({ replies }, async (s) => {
        await start(s);
        await s.page.clock.runFor(700);
        await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
        await s.page.clock.runFor(500);
        await s.api.waitFor('/api/fullreport');
        await until(s.page, () => !!document.querySelector('#crawlStatus [data-action=retryOpenFinishedAudit]'));
        const failed = await s.page.evaluate(() => ({
            screens: APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
            line: document.getElementById('crawlStatus').textContent,
            status: document.getElementById('statusText').textContent,
            toast: [document.getElementById('downloadToastTitle').textContent, document.getElementById('downloadToastFile').textContent],
            bold: document.querySelectorAll('#crawlStatus b').length,
        }));
        assert.deepEqual(failed, {
            screens: ['screen-crawl'],
            line: 'Аудит завершён, но данные отчёта не загрузились: HTTP 500 Повторить загрузку',
            status: 'Аудит завершён, но отчёт не загрузился',
            toast: ['Отчёт не загрузился', 'Нажми «Повторить загрузку» или открой последний краул из меню.'],
            bold: 0,
        });
        await s.page.click('#crawlStatus [data-action=retryOpenFinishedAudit]');
        await s.api.waitFor('/api/fullreport', 2);
        await until(s.page, () => getComputedStyle(document.getElementById('screen-report')).display !== 'none');
        assert.equal(await s.page.evaluate(() => logTimer.running()), false);
    });
});

test('a stop during the crawl ends in the table view with the number of collected pages', async () => {
    let stopped = false;
    const replies = {
        'POST /api/stop': () => {
            stopped = true;
            return { body: { ok: true } };
        },
        '/api/progress': () => ({ body: stopped ? DONE : RUNNING }),
        '/api/fullreport': { body: lightReport() },
    };
    await withRun({ replies }, async (s) => {
        await start(s);
        await s.page.keyboard.press('F6');
        await until(s.page, () => document.getElementById('statusText').textContent.startsWith('Остановка запрошена'));
        assert.deepEqual(await s.page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('crawlStatus').textContent]), [
            'Остановка запрошена. Уже собрано страниц: 3',
            'Останавливаю аудит и сохраняю собранные страницы...',
        ]);
        await settled(s);
        await s.page.clock.runFor(700);
        await until(s.page, () => document.getElementById('statusText').textContent === 'Аудит остановлен, готовлю частичный отчёт');
        await s.page.clock.runFor(500);
        await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none');
        await until(s.page, () => document.getElementById('statusText').textContent === 'Аудит остановлен. Показано собранных страниц: 3');
        assert.equal(await s.page.evaluate(() => auditStopping), false);
    });
});

// The program's record once a stop has arrived: still crawling while it winds down.
const STOPPING = Object.assign({}, RUNNING, { msg: 'Останавливаю аудит и сохраняю собранные страницы...' });

// A stop answered like the program: progress shows the crawl running until the
// stop has arrived, then each later poll takes the next record of afterStop.
// firstDelay holds back the first progress answer.
function stoppingProgram(before, afterStop, firstDelay) {
    let stopped = false;
    let polls = 0;
    let asked = 0;
    return {
        'POST /api/stop': () => {
            stopped = true;
            return { body: { ok: true } };
        },
        '/api/progress': () => ({
            delay: asked++ === 0 ? firstDelay || 0 : 0,
            body: stopped ? afterStop[Math.min(polls++, afterStop.length - 1)] : before,
        }),
        '/api/fullreport': { body: lightReport() },
    };
}

async function followsStopToTable(s) {
    const stopping = await until(
        s.page,
        () => {
            const status = document.getElementById('statusText').textContent;
            const screens = APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none');
            return status.startsWith('Остановка запрошена') && [screens, status];
        },
        null,
        'the stop to be taken'
    );
    assert.deepEqual(stopping, [['screen-crawl'], 'Остановка запрошена. Уже собрано страниц: 3']);
    assert.equal(s.api.requestsTo('/api/fullreport')[0].search, '?light=1');
    // The program winds down for a poll or two before its finished record.
    const ended = () => s.page.evaluate(() => document.getElementById('statusText').textContent === 'Аудит остановлен, готовлю частичный отчёт');
    for (let n = 0; n < 4 && !(await ended()); n++) {
        await settled(s);
        const polls = count(s, '/api/progress');
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', polls + 1);
        await settled(s).catch(() => {});
    }
    await until(s.page, () => document.getElementById('statusText').textContent === 'Аудит остановлен, готовлю частичный отчёт', null, 'the stopped end');
    await s.page.clock.runFor(500);
    await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the table view');
    await until(s.page, () => document.getElementById('statusText').textContent === 'Аудит остановлен. Показано собранных страниц: 3');
    assert.deepEqual(await s.page.evaluate(() => [auditStopping, auditDoneNotice, pollTimer.running()]), [false, true, false]);
    assert.equal(count(s, '/api/stop'), 1);
}

test('F6 reaches a crawl the page does not follow, and that crawl is followed to the table view', async (t) => {
    await t.test('after a reload: the page knows nothing, the program crawls', async () => {
        await withRun({ replies: stoppingProgram(RUNNING, [STOPPING, DONE]) }, async (s) => {
            assert.equal(await s.page.evaluate(() => auditRunning), false);
            await s.page.keyboard.press('F6');
            await followsStopToTable(s);
        });
    });

    await t.test('after an "already crawling" answer cleared the flag', async () => {
        // The refusal arrives before the first progress answer.
        const replies = Object.assign(stoppingProgram(RUNNING, [STOPPING, DONE], 400), { 'POST /api/start': { body: { error: 'already crawling' } } });
        await withRun({ replies }, async (s) => {
            await s.page.evaluate(() => {
                document.getElementById('urlInp').value = 'site.example';
                startAudit();
            });
            await s.api.waitFor('/api/start');
            await until(s.page, () => pendingStartRuns.length === 0 && !auditRunning, null, 'the refusal');
            await s.page.keyboard.press('F6');
            await followsStopToTable(s);
        });
    });
});

test('F6 on a page that follows no crawl: a stop the program handles first does not make the stopped crawl look like none', async () => {
    // The program answers two requests in either order. Here the stop is handled
    // before the progress request that went out first, and the crawl has ended by
    // the time that answer is written: it looks like no crawl at all, so the page
    // may send the stop only once its first progress answer has told it what runs.
    let stopped = false;
    const replies = {
        'POST /api/stop': () => {
            stopped = true;
            return { body: { ok: true } };
        },
        // Written when sent, not when asked.
        '/api/progress': () => ({ delay: 300, body: { toJSON: () => (stopped ? DONE : RUNNING) } }),
        '/api/fullreport': { body: lightReport() },
    };
    await withRun({ replies }, async (s) => {
        await s.page.keyboard.press('F6');
        await followsStopToTable(s);
    });
});

test('F6 with nothing crawling asks the program all the same and leaves the page as it was', async (t) => {
    const state = (page) =>
        page.evaluate(() => {
            const card = document.getElementById('auditFloat');
            return {
                screens: APP_SCREENS.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
                status: [document.getElementById('statusDot').className, document.getElementById('statusText').textContent],
                line: document.getElementById('crawlStatus').innerHTML,
                card: [getComputedStyle(card).display !== 'none', card.className, card.textContent],
                counters: ['ccTotal', 'statusPages', 'statusErrors', 'statusReport'].map((id) => document.getElementById(id).textContent),
                flags: [auditRunning, auditDoneNotice, auditStopping],
                rows: D.rows.length,
            };
        });
    // Presses F6 and checks that the one progress answer that follows put
    // everything back, and that nothing more is asked.
    async function idleStop(s) {
        const before = await state(s.page);
        const reports = count(s, '/api/fullreport');
        const polls = count(s, '/api/progress');
        await s.page.keyboard.press('F6');
        await s.api.waitFor('/api/stop');
        await s.api.waitFor('/api/progress', polls + 1);
        await until(s.page, () => !auditStopping && !pollTimer.running(), null, 'the probe to decide');
        await sleep(100);
        assert.deepEqual(await state(s.page), before);
        await s.page.clock.runFor(5000);
        await sleep(150);
        assert.deepEqual([count(s, '/api/progress'), count(s, '/api/fullreport'), count(s, '/api/stop')], [polls + 1, reports, 1]);
    }
    const IDLE = { msg: '', crawling: false, done: false, doneData: null, total: 0, errors: 0, ext: 0 };

    await t.test('a fresh page', async () => {
        await withRun({ replies: { '/api/progress': { body: IDLE } } }, async (s) => {
            await idleStop(s);
            assert.equal(await s.page.evaluate(() => document.getElementById('statusText').textContent), 'Готов к аудиту');
        });
    });

    await t.test('after a finished crawl, on the history screen with the finished card', async () => {
        const replies = { '/api/progress': [{ body: RUNNING }, { body: DONE }], '/api/fullreport': { body: lightReport() } };
        await withRun({ replies }, async (s) => {
            await start(s);
            await s.page.clock.runFor(700);
            await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
            await s.page.clock.runFor(500);
            await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none');
            await s.page.evaluate(() => showHistory());
            await idleStop(s);
        });
    });

    await t.test('after a report load that failed: the retry button comes back and still works', async () => {
        const replies = {
            '/api/progress': [{ body: RUNNING }, { body: DONE }],
            '/api/fullreport': [{ status: 500, body: 'boom' }, { body: lightReport() }],
        };
        await withRun({ replies }, async (s) => {
            await start(s);
            await s.page.clock.runFor(700);
            await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
            await s.page.clock.runFor(500);
            await until(s.page, () => !!document.querySelector('#crawlStatus [data-action=retryOpenFinishedAudit]'));
            await idleStop(s);
            await s.page.click('#crawlStatus [data-action=retryOpenFinishedAudit]');
            await until(s.page, () => getComputedStyle(document.getElementById('screen-report')).display !== 'none', null, 'the report view');
        });
    });
});

test('while a crawl runs, Ctrl+N returns to the crawl screen and the side bar keeps "Новый аудит" off', async () => {
    await withRun({ replies: { '/api/progress': { body: RUNNING } } }, async (s) => {
        await start(s);
        await s.page.evaluate(() => showHistory());
        await s.page.keyboard.press('Control+n');
        const state = await pageState(s.page);
        assert.deepEqual([state.screens, state.status], [['screen-crawl'], 'Сначала дождись завершения текущего аудита']);
        assert.equal(await s.page.evaluate(() => document.getElementById('navNew').disabled), true);
    });
});

test('the crawl log: text only, the last 220 lines, the reader\'s scroll position, and a held selection', async () => {
    let version = 0;
    const replies = {
        '/api/progress': { body: RUNNING },
        '/api/logs': () => {
            version++;
            const logs = [];
            for (let i = 1; i <= 300; i++) {
                logs.push('10:00:00  v' + version + ' line ' + i + (i === 300 ? ' <b>bold</b>' : ''));
            }
            return { body: { logs } };
        },
    };
    await withRun({ replies }, async (s) => {
        await start(s);
        const log = () =>
            s.page.evaluate(() => {
                const box = document.getElementById('crawlLog');
                const lines = box.textContent.split('\n');
                return { first: lines[0], last: lines[lines.length - 1], count: lines.length, bold: box.querySelectorAll('b').length, top: box.scrollTop, bottom: box.scrollHeight - box.clientHeight };
            });
        let shown = await log();
        assert.deepEqual([shown.first, shown.last, shown.count, shown.bold], ['10:00:00  v1 line 81', '10:00:00  v1 line 300 <b>bold</b>', 220, 0]);
        assert.equal(shown.top, shown.bottom, 'a box at its bottom stays there');

        // Scrolled up by the reader: the next update keeps the position.
        await s.page.evaluate(() => (document.getElementById('crawlLog').scrollTop = 100));
        await s.page.clock.runFor(900);
        await until(s.page, () => document.getElementById('crawlLog').textContent.includes('v2 line'));
        shown = await log();
        assert.equal(shown.top, 100);

        // A selection inside the log: no request, no rewrite.
        await s.page.evaluate(() => {
            const range = document.createRange();
            range.setStart(document.getElementById('crawlLog').firstChild, 5);
            range.setEnd(document.getElementById('crawlLog').firstChild, 40);
            window.getSelection().removeAllRanges();
            window.getSelection().addRange(range);
        });
        const requests = count(s, '/api/logs');
        await settled(s);
        await s.page.clock.runFor(2700);
        await sleep(200);
        assert.equal(count(s, '/api/logs'), requests);
        assert.ok((await log()).first.includes('v2 line'));

        // A mouse press in the log holds it for 1.2 s after the release.
        await s.page.evaluate(() => window.getSelection().removeAllRanges());
        const box = await (await s.page.$('#crawlLog')).boundingBox();
        await s.page.mouse.move(box.x + 20, box.y + 20);
        await s.page.mouse.down();
        await s.page.mouse.up();
        await s.page.clock.runFor(900);
        await sleep(200);
        assert.equal(count(s, '/api/logs'), requests);
        await s.page.clock.runFor(1800);
        await s.api.waitFor('/api/logs', requests + 1);
        await until(s.page, () => document.getElementById('crawlLog').textContent.includes('v3 line'));
    });
});

test('the floating card: never on the crawl screen, shown elsewhere while running, green at 100 % after the end, hidden by newAudit and by its preference', async () => {
    const replies = { '/api/progress': [{ body: RUNNING }, { body: RUNNING }, { body: DONE }], '/api/fullreport': { body: lightReport() } };
    await withRun({ replies }, async (s) => {
        const card = () =>
            s.page.evaluate(() => {
                const el = document.getElementById('auditFloat');
                return {
                    shown: getComputedStyle(el).display !== 'none',
                    done: el.classList.contains('done'),
                    title: document.getElementById('auditFloatTitle').textContent,
                    badge: document.getElementById('auditFloatBadge').textContent,
                    sub: document.getElementById('auditFloatSub').textContent,
                };
            });
        await start(s);
        assert.equal((await card()).shown, false);
        await s.page.evaluate(() => showSettings());
        await s.page.clock.runFor(700);
        await s.api.waitFor('/api/progress', 2);
        await settled(s);
        assert.deepEqual(await card(), { shown: true, done: false, title: 'Аудит выполняется', badge: '20%', sub: 'Сканирую страницы' });
        await s.page.click('#auditFloat');
        assert.deepEqual((await pageState(s.page)).screens, ['screen-crawl']);
        assert.equal((await card()).shown, false);

        await s.page.clock.runFor(700);
        await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
        await s.page.clock.runFor(500);
        await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none');
        assert.equal((await card()).shown, false, 'the audit\'s own screens lead nowhere else');
        await s.page.evaluate(() => showHistory());
        const finished = await card();
        assert.deepEqual([finished.shown, finished.done, finished.title, finished.badge], [true, true, 'Аудит выполнен', '100%']);

        await s.page.evaluate(() => toggleUiPref('float'));
        assert.equal((await card()).shown, false, 'the preference hides it');
        await s.page.evaluate(() => toggleUiPref('float'));
        await s.page.evaluate(() => newAudit());
        assert.equal((await card()).shown, false);
        assert.deepEqual(await s.page.evaluate(() => ['statusUrl', 'statusPages', 'statusErrors'].map((id) => document.getElementById(id).textContent)), ['—', '0', '0']);
        assert.equal(await s.page.evaluate(() => D.rows.length), 3, 'newAudit keeps the loaded data');
    });
});

// What of the shown screen lies under the floating card once the main area is
// scrolled to its end: the elements found at points across the card's box.
function underFloatingCard(page, screen) {
    return page.evaluate((id) => {
        const main = document.querySelector('main.app-shell');
        main.scrollTop = main.scrollHeight;
        const card = document.getElementById('auditFloat');
        if (getComputedStyle(card).display === 'none') {
            return { shown: false, covered: [] };
        }
        const box = card.getBoundingClientRect();
        const root = document.getElementById(id);
        const covered = new Set();
        for (let x = box.left + 1; x < box.right; x += 6) {
            for (let y = box.top + 1; y < box.bottom; y += 6) {
                for (const el of document.elementsFromPoint(x, y)) {
                    if (root.contains(el)) {
                        covered.add(el.id || el.className || el.tagName);
                    }
                }
            }
        }
        return { shown: true, covered: Array.from(covered) };
    }, screen);
}

function boxesMeet(page, selector) {
    return page.evaluate((sel) => {
        const a = document.getElementById('auditFloat').getBoundingClientRect();
        const b = document.querySelector(sel).getBoundingClientRect();
        return a.width > 0 && a.height > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    }, selector);
}

// The room below a screen follows the band of the card and the toast once the
// page has laid it out.
function roomSettled(page) {
    return until(page, () => document.body.classList.contains('float-room') === document.getElementById('floatDock').offsetHeight > 0, null, 'the room below the card');
}

test('the floating card covers nothing: not on the audit\'s own screens, and every other screen scrolls clear of it at both font extremes', async () => {
    const history = [];
    for (let i = 0; i < 20; i++) {
        history.push({ url: 'https://site' + i + '.example', date: '2030-02-01T10:00:00Z', pages: i, errors: 0 });
    }
    const replies = { '/api/progress': [{ body: RUNNING }, { body: DONE }], '/api/fullreport': { body: lightReport() } };
    await withRun({ replies, storage: { wrenlet_audit_history: history } }, async (s) => {
        await start(s);
        await s.page.evaluate(() => showSettings());
        await s.page.clock.runFor(700);
        await until(s.page, () => document.getElementById('crawlStatus').textContent === 'Загрузка данных...');
        await s.page.clock.runFor(500);
        await until(s.page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none');

        await roomSettled(s.page);
        assert.equal(await boxesMeet(s.page, '#screen-table .detail-panel'), false, 'the detail panel');
        assert.deepEqual(await underFloatingCard(s.page, 'screen-table'), { shown: false, covered: [] });
        await s.page.evaluate(() => switchView('report'));
        await roomSettled(s.page);
        assert.deepEqual(await underFloatingCard(s.page, 'screen-report'), { shown: false, covered: [] });
        assert.equal(await boxesMeet(s.page, '#reportSections .rsec:last-child .rbadge'), false, 'the report\'s last badge');

        const screens = { showHistory: 'screen-history', showReports: 'screen-reports', showSettings: 'screen-settings', showInterface: 'screen-interface', showOstrik: 'screen-ostrik', showTemplateEditor: 'screen-template' };
        for (const level of [1, 4]) {
            await s.page.evaluate((n) => setFontLevel(n), level);
            for (const [show, screen] of Object.entries(screens)) {
                await s.page.evaluate((fn) => window[fn](), show);
                await roomSettled(s.page);
                assert.deepEqual(await underFloatingCard(s.page, screen), { shown: true, covered: [] }, screen + ' at font level ' + level);
            }
        }
        // Hidden by its preference, the card leaves no room behind (nor does a
        // toast a screen showed, once closed).
        await s.page.evaluate(() => {
            hideDownloadToast();
            toggleUiPref('float');
        });
        await roomSettled(s.page);
        assert.equal(await s.page.evaluate(() => document.body.classList.contains('float-room')), false);
    });
});

test('the PageSpeed wait reloads every 2.5 s through failed loads and stops at a score', async () => {
    const running = lightReport({ siteInfo: { base_url: 'https://site.example', ps_status: 'running' } });
    const scored = lightReport({ siteInfo: { base_url: 'https://site.example', ps_status: 'done', ps_mobile_performance: 88 } });
    const replies = { '/api/fullreport': [{ status: 500, body: 'x' }, { status: 502, body: 'y' }, { body: running }, { body: scored }] };
    await withRun({ replies }, async (s) => {
        await s.page.evaluate((report) => {
            applyFullReport(report);
            auditDoneNotice = true;
            showReport();
        }, running);
        const sections = () => s.page.evaluate(() => document.querySelectorAll('#reportSections .rsec').length);
        assert.equal(await sections(), 25);
        assert.equal(await s.page.evaluate(() => document.getElementById('statusReport').textContent), 'Можно скачать');
        for (let n = 1; n <= 3; n++) {
            await s.page.clock.runFor(2499);
            await sleep(100);
            assert.equal(count(s, '/api/fullreport'), n - 1);
            await s.page.clock.runFor(1);
            await s.api.waitFor('/api/fullreport', n);
            await settled(s);
            assert.equal(await s.page.evaluate(() => psPollTimer.running()), true, 'still waiting after load ' + n);
        }
        const logs = count(s, '/api/logs');
        await s.page.clock.runFor(2500);
        await s.api.waitFor('/api/fullreport', 4);
        await until(s.page, () => !psPollTimer.running());
        await s.api.waitFor('/api/logs', logs + 2);
        assert.match(await s.page.evaluate(() => document.getElementById('reportSections').textContent), /88\/100/);
        await s.page.clock.runFor(10000);
        await sleep(200);
        assert.equal(count(s, '/api/fullreport'), 4);
    });
});
