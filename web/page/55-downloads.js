// Downloads: the page never receives a file. A direct save asks the program to
// write one into the audits folder and answers with its name; an export job is
// queued and then followed every 900 ms until it is done. Results reach the user
// through the toast and the status bar, failures as "HTTP " and the status
// (apiFetch), never as the program's own text. Also here: saving and opening
// crawl files, and the export screen's audit row.

const EXPORT_POLL_MS = 900;

function fileLine(answer, fallback) {
    const a = isPlainObject(answer) ? answer : {};
    return str0(a.filename) || str0(a.path) || fallback;
}

function errorText(error, fallback) {
    return (error && error.message) || fallback;
}

// With no internal rows only the comparison files can be saved; every other
// export opens the export screen instead.
async function saveExport(label, url) {
    if (D.rows.length === 0 && !String(label).startsWith('Compare')) {
        showReports();
        return;
    }
    showDownloadToast('Экспорт выполняется', 'Готовлю файл...');
    trackEvent('export_start', { count: 0 });
    try {
        const answer = await apiJSON(url, { method: 'POST' });
        trackEvent('export_done', { count: 0, success: true });
        showDownloadToast(label + ' готов', fileLine(answer, 'Файл сохранён в audits'));
        setStatus('ok', label + ' сохранён');
        updateReportReadiness();
    } catch (e) {
        trackEvent('export_done', { count: 0, success: false });
        showDownloadToast('Ошибка экспорта', errorText(e, 'Не удалось сохранить файл'));
        setStatus('ok', 'Ошибка экспорта');
    }
}

async function startExport(kind, label, openAfter) {
    if (D.rows.length === 0) {
        showReports();
        return;
    }
    // Nothing is queued while the audit is not ready (a crawl still running).
    const state = updateReportReadiness();
    if (!state.ready) {
        showDownloadToast(state.title, state.sub);
        setStatus(state.mode, state.title);
        return;
    }
    closeDownloadMenus();
    showDownloadToast('Экспорт выполняется', 'Ставлю задачу...');
    trackEvent('export_start', { count: 0 });
    let id;
    try {
        const answer = await apiJSON('/api/export/start', {
            method: 'POST',
            body: { kind: kind || 'standard-docx', open: openAfter === true },
        });
        const job = isPlainObject(answer) && isPlainObject(answer.job) ? answer.job : {};
        id = job.id;
        if (id === undefined || id === null || id === '') {
            throw new Error('job id missing');
        }
    } catch (e) {
        trackEvent('export_job_created', { count: 0, success: false });
        showDownloadToast('Ошибка экспорта', errorText(e, 'Не удалось начать экспорт'));
        setStatus('ok', 'Ошибка экспорта');
        return;
    }
    trackEvent('export_job_created', { count: 0, success: true });
    pollExportJob(String(id), label || 'Экспорт');
}

// One chain per job: the next status request goes out only after the previous
// answer was handled. The chain ends on done, error or any failed poll.
async function pollExportJob(id, label) {
    let job;
    try {
        const answer = await apiJSON('/api/export/status?id=' + encodeURIComponent(id));
        job = isPlainObject(answer) && isPlainObject(answer.job) ? answer.job : {};
        if (job.status === 'error') {
            throw new Error(str0(job.error) || 'Ошибка экспорта');
        }
    } catch (e) {
        showDownloadToast('Ошибка экспорта', errorText(e, 'Не удалось сохранить файл'));
        setStatus('ok', 'Ошибка экспорта');
        return;
    }
    if (job.status === 'done') {
        showDownloadToast(label + ' готов', fileLine(job, 'Файл сохранён в audits'));
        setStatus('ok', label + ' готов');
        updateReportReadiness();
        return;
    }
    const message = str0(job.message) || 'Экспорт выполняется';
    showDownloadToast(message, num0(job.progress) + '%');
    setStatus('run', message);
    setTimeout(() => pollExportJob(id, label), EXPORT_POLL_MS);
}

const DOCX_LABELS = Object.freeze({ 'standard-docx': 'Стандартный DOCX', 'full-docx': 'Полный DOCX' });

function downloadDocx(kind) {
    const k = hasOwn(DOCX_LABELS, kind) ? kind : 'standard-docx';
    return startExport(k, DOCX_LABELS[k], false);
}

function downloadXlsx() {
    if (currentTableTab() === 'compare') {
        return saveExport('Compare XLSX', '/api/save/comparexlsx');
    }
    return startExport('xlsx', 'XLSX', false);
}

function downloadCsv() {
    return saveExport('CSV', '/api/save/csv');
}

function downloadTabCsv(tab) {
    const key = typeof tab === 'string' && tab !== '' ? tab : currentTableTab();
    return saveExport(key === 'compare' ? 'Compare CSV' : 'CSV ' + key, '/api/save/tabcsv?tab=' + encodeURIComponent(key));
}

function downloadSitemap() {
    return saveExport('Sitemap XML', '/api/save/sitemap');
}

function downloadImageSitemap() {
    return saveExport('Image Sitemap XML', '/api/save/image-sitemap');
}

async function saveCrawlProject() {
    if (D.rows.length === 0 && D.links.length === 0) {
        showReports();
        return;
    }
    showDownloadToast('Сохраняю краул', 'Готовлю .wrcrawl.json...');
    try {
        const answer = await apiJSON('/api/save/crawl', { method: 'POST' });
        showDownloadToast('Краул сохранён', fileLine(answer, '.wrcrawl.json'));
        setStatus('ok', 'Краул сохранён');
    } catch (e) {
        showDownloadToast('Ошибка сохранения', errorText(e, 'Не удалось сохранить краул'));
        setStatus('ok', 'Ошибка сохранения краула');
    }
}

async function openLatestCrawlProject() {
    showDownloadToast('Открываю краул', 'Ищу последний .wrcrawl.json...');
    let answer;
    try {
        answer = await apiJSON('/api/open/crawl', { method: 'POST' });
        resetPagedStates();
        await refreshFullReport(false, { light: true });
    } catch (e) {
        showDownloadToast('Не удалось открыть', errorText(e, 'Файл краула не найден'));
        setStatus('ok', 'Не удалось открыть краул');
        return;
    }
    showDownloadToast('Краул открыт', fileLine(answer, '.wrcrawl.json'));
    setStatus('ok', 'Краул открыт');
    showReport();
}

// The download split button: the main part saves the standard report, the
// arrow opens the menu. Its buttons follow the readiness (updateReportReadiness).
function downloadSplitHTML(id) {
    return (
        '<div class="split-btn" id="' +
        esc(id) +
        '">' +
        '<button type="button" class="btn primary split-main" data-action="downloadDocx" data-arg="standard-docx"><span class="mi">docx</span><span class="btn-text">' +
        'Скачать' +
        ' DOCX</span></button>' +
        '<button type="button" class="btn primary split-arrow" data-action="toggleDocxMenu" data-arg="' +
        esc(id) +
        '" title="' +
        'Дополнительно' +
        '"><span class="mi">chevron-down</span></button>' +
        '<div class="split-menu">' +
        '<button type="button" class="split-item" data-action="downloadDocx" data-arg="standard-docx"><span class="mi">docx</span>' +
        'Стандартный аудит DOCX' +
        '</button>' +
        '<button type="button" class="split-item" data-action="downloadDocx" data-arg="full-docx"><span class="mi">docx</span>' +
        'Полный аудит DOCX' +
        '</button>' +
        '<button type="button" class="split-item" data-action="downloadXlsx"><span class="mi">xlsx</span>' +
        'Скачать таблицу XLSX' +
        '</button>' +
        '<button type="button" class="split-item" data-action="showTemplateEditor"><span class="mi">settings</span>' +
        'Редактировать шаблон аудита' +
        '</button>' +
        '</div></div>'
    );
}

// Fills every [data-split] mount with a split button named by the mount.
function mountSplitButtons(root) {
    for (const mount of (root || document).querySelectorAll('[data-split]')) {
        mount.outerHTML = downloadSplitHTML(mount.dataset.split);
    }
    hydrateIcons(root || document);
}

// The export screen's audit row, under the readiness card.
function renderReportsAudit(container) {
    const si = isPlainObject(D.si) ? D.si : {};
    const site = stripScheme(str0(si.base_url)) || 'Текущий аудит';
    const counts =
        esc(tabCount('internal')) + ' страниц' + ' · ' + esc(tabCount('errors')) + ' ошибок' + ' · ' + esc(tabCount('external')) + ' внешних ссылок';
    container.innerHTML =
        '<div class="ready-card"></div>' +
        '<div class="audit-row"><span class="mi">report</span><div class="audit-row-main"><div class="audit-row-site">' +
        esc(site) +
        '</div><div class="audit-row-meta">' +
        counts +
        '</div></div>' +
        downloadSplitHTML('reportsDocxMenu') +
        '<button type="button" class="btn export-only" data-action="downloadCsv"><span class="mi">csv</span><span class="btn-text">CSV</span></button>' +
        '</div>';
    hydrateIcons(container);
    updateReportReadiness();
}

onPageHook('boot', () => {
    mountSplitButtons(document);
    updateReportReadiness();
});

PAGE_ACTIONS.downloadDocx = (el) => downloadDocx(el.dataset.arg);
PAGE_ACTIONS.downloadXlsx = () => downloadXlsx();
PAGE_ACTIONS.downloadCsv = () => downloadCsv();
PAGE_ACTIONS.downloadTabCsv = (el) => downloadTabCsv(el.dataset.arg);
PAGE_ACTIONS.downloadSitemap = () => downloadSitemap();
PAGE_ACTIONS.downloadImageSitemap = () => downloadImageSitemap();
PAGE_ACTIONS.saveCrawlProject = () => saveCrawlProject();
PAGE_ACTIONS.openLatestCrawlProject = () => openLatestCrawlProject();
PAGE_ACTIONS.showTemplateEditor = () => showTemplateEditor();
