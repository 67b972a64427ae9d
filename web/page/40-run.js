// The run of a crawl as the page follows it: the start reply, the progress, log
// and PageSpeed polls, stopping, the end of a run, loading the report data into
// D, the readiness of downloads and the floating audit card.
//
// Polling: each kind of poll is one chain of setTimeout calls. The next request
// of a kind is scheduled only after the previous answer (or failure) has been
// handled, so at most one request of a kind is ever in flight. Every crawl start
// takes a new run number; an answer that belongs to an older run is dropped.
// Timers use only setTimeout and Date, so the tests drive them with a fake clock.

const PROGRESS_POLL_MS = 700;
const LOG_POLL_MS = 900;
const PAGESPEED_POLL_MS = 2500;
const FINISH_LOAD_DELAY_MS = 500;
// A progress record reports the previous crawl as finished until the program has
// reset its store for the new one. A run's "done" counts once a reply of this run
// showed the crawl running (or not done), or once this long has passed since the
// start answer, for a crawl that ends between two polls.
const STALE_DONE_MS = 2500;
const LOG_LINES_SHOWN = 220;
const LOG_STICKY_PX = 28;

// One poll kind. start(now) replaces a running chain; stop() ends it, and an
// answer still in flight then schedules nothing.
function pollChain(interval, step) {
    const chain = {
        interval: interval,
        timer: null,
        token: 0,
        live: false,
        running() {
            return chain.live;
        },
        start(now) {
            chain.stop();
            chain.live = true;
            const token = chain.token;
            if (now) {
                chain.run(token);
            } else {
                chain.timer = setTimeout(() => chain.run(token), chain.interval);
            }
        },
        stop() {
            chain.live = false;
            chain.token++;
            if (chain.timer !== null) {
                clearTimeout(chain.timer);
                chain.timer = null;
            }
        },
        async run(token) {
            chain.timer = null;
            try {
                await step();
            } catch (e) {
                // a failed step is the step's own business; the chain goes on
            }
            if (chain.live && chain.token === token) {
                chain.timer = setTimeout(() => chain.run(token), chain.interval);
            }
        },
    };
    return chain;
}

const pollTimer = pollChain(PROGRESS_POLL_MS, () => pollProgress());
const logTimer = pollChain(LOG_POLL_MS, () => pollLogs());
const psPollTimer = pollChain(PAGESPEED_POLL_MS, () => pageSpeedWaitStep());

let auditRun = 0;
let runSeenLive = false;
let runStartAnsweredAt = 0;
// Runs whose start request is still unanswered, oldest first.
const pendingStartRuns = [];
let fullReportLoaded = false;

onPageHook('auditReset', () => {
    fullReportLoaded = false;
});

function finiteNumber(value) {
    const n = Number(value);
    return typeof value === 'number' && Number.isFinite(n) ? n : null;
}

// Called by startAudit right after the start request went out.
function startRunPolling() {
    settleStopProbe();
    auditRun++;
    runSeenLive = false;
    runStartAnsweredAt = 0;
    pendingStartRuns.push(auditRun);
    psPollTimer.stop();
    logTimer.start(true);
    pollTimer.start(true);
    return auditRun;
}

function auditStartAnswered(reply) {
    const run = pendingStartRuns.shift();
    if (run !== auditRun) {
        return;
    }
    runStartAnsweredAt = Date.now();
    const error = isPlainObject(reply) && hasOwn(reply, 'error') ? reply.error : undefined;
    if (error === undefined || error === null || error === '') {
        return;
    }
    trackEvent('crawl_start_error', { count: 0, success: false });
    auditRunning = false;
    refreshAuditButtons();
    if (error === 'already crawling') {
        // A crawl does run: its progress keeps arriving through the polls, so its
        // screen is the current audit.
        showAppScreen('screen-crawl', 'navCurrent', 'flex');
        pollLogs();
        setStatus('ok', 'Аудит уже выполняется');
        return;
    }
    showCurrentAudit();
    setStatus('ok', String(error));
}

function auditStartFailed(error) {
    const run = pendingStartRuns.shift();
    if (run !== auditRun) {
        return;
    }
    runStartAnsweredAt = Date.now();
    trackEvent('crawl_start_error', { count: 0, success: false });
    setStatus('ok', 'Не удалось запустить аудит');
}

// Whether a progress record may end the current run (see STALE_DONE_MS).
function progressEndsRun(progress) {
    if (progress.crawling === true || progress.done === false) {
        runSeenLive = true;
    }
    if (progress.done !== true) {
        return false;
    }
    return runSeenLive || (runStartAnsweredAt > 0 && Date.now() - runStartAnsweredAt >= STALE_DONE_MS);
}

function isStaleFinishedState(progress) {
    return progress.done === true && !runSeenLive && !(progress.crawling === true || progress.done === false);
}

function setProgressBar(percent) {
    const bar = $('progressBar');
    if (bar) {
        bar.style.width = Math.min(100, Math.max(0, percent)) + '%';
    }
}

async function pollProgress() {
    const run = auditRun;
    let progress;
    try {
        progress = await apiJSON('/api/progress');
    } catch (e) {
        if (run === auditRun && pollTimer.running()) {
            const text = 'Ожидание ответа приложения...';
            setNodeText('crawlStatus', text);
            setStatus('run', text);
            updateAuditFloat({ msg: text, pct: 0 });
        }
        return;
    }
    if (run !== auditRun || !isPlainObject(progress)) {
        return;
    }
    if (stopProbe !== null && !stopProbeDecides(progress)) {
        return;
    }
    const ends = progressEndsRun(progress);
    // The previous crawl's finished record says nothing about this run.
    if (!ends && isStaleFinishedState(progress)) {
        return;
    }
    applyProgress(progress);
    if (ends) {
        finishRun(run);
    }
}

function applyProgress(progress) {
    auditRunning = progress.crawling === true;
    refreshAuditButtons();
    const msg = typeof progress.msg === 'string' ? progress.msg : '';
    setNodeText('crawlStatus', msg);
    const pct = finiteNumber(progress.pct);
    if (pct !== null) {
        setProgressBar(Math.round(pct * 100));
    }
    const counters = { ccTotal: progress.total, ccErrors: progress.errors, ccExt: progress.ext };
    for (const [id, value] of Object.entries(counters)) {
        if (finiteNumber(value) !== null) {
            setNodeText(id, String(value));
        }
    }
    setStatus('run', msg || 'Аудит выполняется');
    setStatusCounts(progress.total, progress.errors);
    updateReportReadiness();
    updateAuditFloat(progress);
}

// The end of a run, in order: no more progress polls, one last log poll, the
// finished state, and half a second later the light report and the table view.
function finishRun(run) {
    pollTimer.stop();
    pollLogs();
    auditRunning = false;
    auditDoneNotice = true;
    const stopped = auditStopping;
    auditStopping = false;
    refreshAuditButtons();
    setProgressBar(100);
    const text = stopped ? 'Аудит остановлен, готовлю частичный отчёт' : 'Финальная подготовка отчёта';
    setStatus('run', text);
    updateAuditFloat({ msg: text, pct: 1 });
    setNodeText('crawlStatus', 'Загрузка данных...');
    setTimeout(() => openFinishedAudit(run, stopped), FINISH_LOAD_DELAY_MS);
}

// Loads the light report of a finished run. False when the load failed (the
// retry state is then shown) or another run has begun meanwhile.
async function loadFinishedReport(run) {
    try {
        await refreshFullReport(false, { light: true });
    } catch (e) {
        if (run === auditRun) {
            showReportLoadError(e);
        }
        return false;
    }
    return run === auditRun;
}

async function openFinishedAudit(run, stopped) {
    if (run !== auditRun || !(await loadFinishedReport(run))) {
        return;
    }
    showReport();
    switchView('table');
    logTimer.stop();
    // After the report view wrote its own status, so the count stays readable.
    if (stopped && D.rows.length > 0) {
        setStatus('ok', 'Аудит остановлен. Показано собранных страниц: ' + auditCount('internal'));
    }
}

function showReportLoadError(error) {
    const message = (error && error.message) || (error ? String(error) : '') || 'unknown error';
    auditRunning = false;
    auditDoneNotice = true;
    refreshAuditButtons();
    setStatus('ok', 'Аудит завершён, но отчёт не загрузился');
    const line = $('crawlStatus');
    if (line) {
        line.innerHTML =
            esc('Аудит завершён, но данные отчёта не загрузились: ' + message) +
            ' <button type="button" class="btn small" data-action="retryOpenFinishedAudit">' +
            'Повторить загрузку' +
            '</button>';
    }
    showDownloadToast('Отчёт не загрузился', 'Нажми «Повторить загрузку» или открой последний краул из меню.');
}

async function retryOpenFinishedAudit() {
    setNodeText('crawlStatus', 'Повторная загрузка данных...');
    setStatus('run', 'Повторная загрузка данных отчёта');
    if (!(await loadFinishedReport(auditRun))) {
        return;
    }
    showReport();
    logTimer.stop();
}

// A selection that begins or ends inside the log box is the user's; the log is
// not rewritten under it.
function logSelectionHeld() {
    if (logSelecting) {
        return true;
    }
    const selection = window.getSelection ? window.getSelection() : null;
    if (!selection || selection.isCollapsed) {
        return false;
    }
    const box = $('crawlLog');
    return !!box && (box.contains(selection.anchorNode) || box.contains(selection.focusNode));
}

async function pollLogs() {
    if (logSelectionHeld()) {
        return;
    }
    const run = auditRun;
    let reply;
    try {
        reply = await apiJSON('/api/logs');
    } catch (e) {
        return;
    }
    const box = $('crawlLog');
    if (run !== auditRun || !box || logSelectionHeld()) {
        return;
    }
    const lines = isPlainObject(reply) && Array.isArray(reply.logs) ? reply.logs : [];
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight <= LOG_STICKY_PX;
    const previous = box.scrollTop;
    box.textContent = lines.slice(-LOG_LINES_SHOWN).map((l) => String(l)).join('\n');
    box.scrollTop = atBottom ? box.scrollHeight : previous;
}

// A stop sent while the page followed no crawl (after a reload, or once a refused
// start cleared the flag): the first progress answer tells whether a crawl runs.
// Until then the page keeps what it showed, to put it back when none does.
let stopProbe = null;

function statusMode() {
    const dot = $('statusDot');
    return ['run', 'warn'].find((m) => !!dot && dot.classList.contains(m)) || 'ok';
}

function openStopProbe() {
    const line = $('crawlStatus');
    let settle;
    const decided = new Promise((resolve) => (settle = resolve));
    stopProbe = {
        mode: statusMode(),
        text: $('statusText') ? $('statusText').textContent : '',
        // The nodes themselves, so a retry button in the line comes back working.
        line: line ? Array.from(line.childNodes) : [],
        decided,
        settle,
    };
    return decided;
}

// Ends a pending probe without a verdict (a new run or newAudit took over).
function settleStopProbe() {
    if (stopProbe !== null) {
        stopProbe.settle();
        stopProbe = null;
    }
}

// The probe's answer. False when nothing crawls: the page is put back as it was
// and this answer is not applied.
function stopProbeDecides(progress) {
    const probe = stopProbe;
    settleStopProbe();
    if (progress.crawling === true) {
        // Followed from here as any run: having been seen running, its finished
        // state is taken as its end.
        return true;
    }
    pollTimer.stop();
    auditStopping = false;
    setStatus(probe.mode, probe.text);
    const line = $('crawlStatus');
    if (line) {
        line.replaceChildren(...probe.line);
    }
    updateAuditFloat(null);
    return false;
}

async function stopAudit() {
    // The program answers a stop with nothing running as well, so F6 always asks:
    // the page may not know of the crawl that runs.
    const probed = stopProbe ? stopProbe.decided : pollTimer.running() ? null : openStopProbe();
    auditStopping = true;
    const text = 'Останавливаю аудит и сохраняю собранные страницы...';
    setStatus('run', text);
    setNodeText('crawlStatus', text);
    updateAuditFloat({ msg: text, pct: 0 });
    refreshAuditButtons();
    if (!pollTimer.running()) {
        pollTimer.start(true);
    }
    const run = auditRun;
    try {
        // The probe's answer must describe the program before the stop: once a
        // stopped crawl has ended, it looks like no crawl at all. The program may
        // handle two requests in either order, so the stop waits for that answer.
        if (probed) {
            await probed;
            if (run !== auditRun) {
                return;
            }
        }
        await apiFetch('/api/stop', { method: 'POST' });
        if (run !== auditRun || !auditStopping) {
            return;
        }
        await refreshFullReport(false, { light: true });
    } catch (e) {
        return;
    }
    if (run !== auditRun || !auditStopping) {
        return;
    }
    if (D.rows.length > 0) {
        setStatus('run', 'Остановка запрошена. Уже собрано страниц: ' + auditCount('internal'));
        if (!isScreenShown('screen-crawl')) {
            showCurrentAudit();
        }
    }
}

function newAudit() {
    if (auditRunning) {
        setStatus('run', 'Сначала дождись завершения текущего аудита');
        showAppScreen('screen-crawl', 'navCurrent', 'flex');
        return;
    }
    // A new run number drops whatever the stopped timers still have in flight.
    settleStopProbe();
    auditRun++;
    pollTimer.stop();
    logTimer.stop();
    psPollTimer.stop();
    auditDoneNotice = false;
    auditStopping = false;
    setNav('navNew');
    setStatus('ok', 'Готов к аудиту');
    setNodeText('statusUrl', '—');
    setNodeText('statusPages', '0');
    setNodeText('statusErrors', '0');
    setNodeText('statusReport', '—');
    updateReportReadiness();
    showAppScreen('screen-start', 'navNew', 'flex');
    updateAuditFloat(null);
}

function showCurrentAudit() {
    if (auditRunning) {
        showAppScreen('screen-crawl', 'navCurrent', 'flex');
        pollLogs();
    } else if (D.rows.length > 0) {
        showReport();
    } else {
        setStatus('ok', 'Текущего аудита пока нет');
        showAppScreen('screen-start', 'navNew', 'flex');
    }
}

// The card leads back to the current audit, so its own screens never show it
// (there it would only cover the detail panel and the report's badges).
const AUDIT_SCREENS = ['screen-crawl', 'screen-report', 'screen-table'];

function updateAuditFloat(progress) {
    const card = $('auditFloat');
    if (!card) {
        return;
    }
    if (AUDIT_SCREENS.some(isScreenShown) || (!auditRunning && !auditDoneNotice)) {
        card.classList.remove('shown', 'done');
        return;
    }
    const p = isPlainObject(progress) ? progress : {};
    const finished = !auditRunning;
    const pct = finiteNumber(p.pct);
    const percent = finished ? 100 : pct === null ? 0 : Math.min(100, Math.max(0, Math.round(pct * 100)));
    const status = $('statusText') ? $('statusText').textContent : '';
    const message = typeof p.msg === 'string' && p.msg !== '' ? p.msg : status;
    setNodeText('auditFloatTitle', finished ? 'Аудит выполнен' : 'Аудит выполняется');
    setNodeText('auditFloatSub', String(message).replace(/\s+/g, ' ').trim());
    setNodeText('auditFloatBadge', percent + '%');
    const fill = $('auditFloatFill');
    if (fill) {
        fill.style.width = percent + '%';
    }
    card.classList.toggle('done', finished);
    card.classList.add('shown');
}

// Report data. D takes what the answer holds; a list the answer does not carry
// stays as it was.
const FULL_REPORT_LISTS = Object.freeze({
    internal: 'rows',
    errors: 'errors',
    external: 'ext',
    titleDupes: 'titleDupes',
    descDupes: 'descDupes',
    links: 'links',
    redirectIssues: 'redirectIssues',
    canonicalIssues: 'canonicalIssues',
    hreflangIssues: 'hreflangIssues',
    sitemapIssues: 'sitemapIssues',
    sitemapURLs: 'sitemapURLs',
    issues: 'issues',
});

function applyFullReport(answer) {
    const a = isPlainObject(answer) ? answer : {};
    D.si = isPlainObject(a.siteInfo) ? a.siteInfo : {};
    for (const [key, field] of Object.entries(FULL_REPORT_LISTS)) {
        if (hasOwn(a, key)) {
            D[field] = Array.isArray(a[key]) ? a[key] : [];
        }
    }
    if (hasOwn(a, 'compare')) {
        const compare = isPlainObject(a.compare) ? Object.assign({}, a.compare) : {};
        compare.rows = Array.isArray(compare.rows) ? compare.rows : [];
        D.compare = compare;
    }
    if (hasOwn(a, 'tableTotals')) {
        D.tableTotals = isPlainObject(a.tableTotals) ? a.tableTotals : {};
    }
    if (hasOwn(a, 'auditCounts')) {
        D.counts = isPlainObject(a.auditCounts) ? a.auditCounts : {};
    }
    // Every report answer carries it when the crawl did not read the sitemap.
    D.sitemapNotChecked = isPlainObject(a.sitemapNotChecked) ? a.sitemapNotChecked : null;
}

// What stands where a sitemap the crawl did not read would be called missing,
// as the program words it; '' for a sitemap that was read.
function sitemapUnreadText(english) {
    const words = D.sitemapNotChecked;
    if (!isPlainObject(words)) {
        return '';
    }
    return str0(english ? words.en : words.ru);
}

async function refreshFullReport(render, options) {
    const light = !!(options && options.light);
    const answer = await apiJSON('/api/fullreport' + (light ? '?light=1' : ''));
    applyFullReport(answer);
    if (!light) {
        fullReportLoaded = true;
    }
    if (render) {
        buildHero(D.si);
        buildSections(D.si, D.rows, D.errors, D.ext, D.titleDupes, D.descDupes);
    }
    if (isScreenShown('screen-reports')) {
        buildReportsScreen();
    }
    updateReportReadiness();
    return D.si;
}

// The PageSpeed wait: the light report every 2.5 s until the result is in.
function pageSpeedFinished(si) {
    return (
        Number(si.ps_performance) > 0 ||
        Number(si.ps_mobile_performance) > 0 ||
        (typeof si.ps_error === 'string' && si.ps_error !== '') ||
        ['done', 'error', 'skipped'].includes(si.ps_status)
    );
}

function hasSiteRecord(si) {
    return isPlainObject(si) && typeof si.base_url === 'string' && si.base_url !== '';
}

function startPageSpeedPolling() {
    psPollTimer.stop();
    updateReportReadiness();
    if (!hasSiteRecord(D.si) || pageSpeedFinished(D.si)) {
        return;
    }
    psPollTimer.start(false);
}

async function pageSpeedWaitStep() {
    const run = auditRun;
    try {
        await refreshFullReport(isScreenShown('screen-report'), { light: true });
    } catch (e) {
        return; // the wait goes on
    }
    if (run !== auditRun) {
        return;
    }
    pollLogs();
    updateReportReadiness();
    if (pageSpeedFinished(D.si)) {
        psPollTimer.stop();
        pollLogs();
    }
}

// Readiness of the downloads: the first row that matches.
function reportReadyState() {
    const si = isPlainObject(D.si) ? D.si : {};
    const row = (ready, mode, title, sub, badge) => ({ ready, mode, title, sub, badge });
    if (auditRunning) {
        return row(false, 'run', 'Аудит выполняется', 'Идёт краулинг страниц. Экспорт будет доступен после завершения аудита.', 'Готовится');
    }
    if (D.rows.length === 0) {
        return row(false, 'run', 'Нет готового аудита', 'Сначала запусти аудит сайта.', 'Нет данных');
    }
    if (si.ps_status === 'running') {
        return row(true, 'warn', 'Отчёт можно скачать', 'PageSpeed ещё работает в фоне. DOCX/XLSX сформируются без ожидания внешнего API.', 'Можно скачать');
    }
    if (si.ps_status === 'skipped') {
        return row(true, 'ok', 'Отчёт готов', 'Краулинг завершён. PageSpeed пропущен, потому что API ключ не указан.', 'Можно скачать');
    }
    if (typeof si.ps_error === 'string' && si.ps_error !== '') {
        return row(true, 'warn', 'Отчёт можно скачать', 'PageSpeed вернул ошибку. Подробность будет указана в отчёте.', 'С ошибкой');
    }
    if (si.ps_status === 'done' || Number(si.ps_performance) > 0 || Number(si.ps_mobile_performance) > 0) {
        return row(true, 'ok', 'Отчёт готов', 'Краулинг и PageSpeed завершены. Экспорт доступен.', 'Можно скачать');
    }
    if (auditDoneNotice) {
        return row(true, 'ok', 'Отчёт готов', 'Краулинг завершён. Экспорт доступен.', 'Можно скачать');
    }
    return row(false, 'run', 'Отчёт готовится', 'Данные ещё не собраны.', 'Готовится');
}

function fillReadyCard(card, state) {
    card.classList.toggle('ready', state.ready && state.mode === 'ok');
    card.classList.toggle('warn', state.mode === 'warn');
    card.innerHTML =
        '<span class="ready-dot"></span><div class="ready-text"><div class="ready-title">' +
        esc(state.title) +
        '</div><div class="ready-sub">' +
        esc(state.sub) +
        '</div></div><span class="ready-badge">' +
        esc(state.badge) +
        '</span>';
}

// Every download split button (main part, arrow, items) and every element marked
// ready-gated (the Bulk Export menu's DOCX items) follow the readiness.
function updateReportReadiness() {
    const state = reportReadyState();
    setNodeText('statusReport', state.badge);
    for (const el of document.querySelectorAll('.split-btn button, .ready-gated')) {
        el.disabled = !state.ready;
    }
    for (const card of document.querySelectorAll('.ready-card')) {
        fillReadyCard(card, state);
    }
    return state;
}

function closeDownloadMenus() {
    for (const box of document.querySelectorAll('.split-btn.open')) {
        box.classList.remove('open');
    }
}

function toggleDocxMenu(event, id) {
    const state = updateReportReadiness();
    if (!state.ready) {
        showDownloadToast(state.title, state.sub);
        setStatus(state.mode, state.title);
        return;
    }
    const box = $(id);
    const wasOpen = !!box && box.classList.contains('open');
    closeMenus();
    closeDownloadMenus();
    if (box && !wasOpen) {
        box.classList.add('open');
    }
}

// Images marked hide-on-error (the report's favicon) disappear when they fail
// to load; load errors do not bubble, so one capturing listener serves them all.
function hideBrokenImage(event) {
    const el = event.target;
    if (el instanceof HTMLImageElement && el.classList.contains('hide-on-error')) {
        el.style.display = 'none';
    }
}

// While the card or a toast shows, the main area ends above their band, so
// neither ever lies over a control. The observer sees every change: shown,
// hidden (by a screen, a timer or the preference), wrapped by the window's
// width and resized by the font level.
function keepRoomForAuditFloat() {
    const dock = $('floatDock');
    if (!dock || typeof ResizeObserver !== 'function') {
        return;
    }
    new ResizeObserver(() => {
        const height = dock.offsetHeight;
        document.body.classList.toggle('float-room', height > 0);
        document.body.style.setProperty('--float-height', height + 'px');
    }).observe(dock);
}

onPageHook('boot', () => {
    document.addEventListener('error', hideBrokenImage, true);
    keepRoomForAuditFloat();
});

PAGE_ACTIONS.stopAudit = () => stopAudit();
PAGE_ACTIONS.retryOpenFinishedAudit = () => retryOpenFinishedAudit();
PAGE_ACTIONS.toggleDocxMenu = (el, event) => toggleDocxMenu(event, el.dataset.arg);
