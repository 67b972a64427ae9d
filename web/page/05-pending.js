// Commands whose screens and regions come with later parts of the page. Each is
// the smallest form that keeps the shell working; the file that brings the real
// command defines it again under the same name (the later definition in file
// order is the one the page runs) and removes its line here.

// The run of a crawl: the start reply, the polls, stopping and the way back.
function auditStartAnswered(reply) {}
function auditStartFailed(error) {}
function startRunPolling() {}
function stopAudit() {}
function updateAuditFloat(progress) {}
function showCurrentAudit() {
    if (auditRunning) {
        showAppScreen('screen-crawl', 'navCurrent', 'flex');
    } else if (D.rows.length > 0) {
        showReport();
    } else {
        setStatus('ok', 'Текущего аудита пока нет');
        showAppScreen('screen-start', 'navNew', 'flex');
    }
}
function newAudit() {
    if (auditRunning) {
        setStatus('run', 'Сначала дождись завершения текущего аудита');
        showAppScreen('screen-crawl', 'navCurrent', 'flex');
        return;
    }
    auditDoneNotice = false;
    auditStopping = false;
    setStatus('ok', 'Готов к аудиту');
    showAppScreen('screen-start', 'navNew', 'flex');
}

// The report view, the tables and the export screen's audit row.
function showReport() {
    showAppScreen('screen-report', 'navReports');
}
function switchView(view) {
    if (view === 'table') {
        showAppScreen('screen-table', 'navReports', 'flex');
    } else {
        showAppScreen('screen-report', 'navReports');
    }
}
function renderReportsAudit(container) {}
function resetPagedStates() {}
function tableRowSelected() {
    return false;
}
function tableCellSelected() {
    return false;
}
function openSelectedRowURL() {}
function closeDownloadMenus() {}
function saveCrawlProject() {}

// The menu bar and its commands.
function closeMenus() {}
function copySelectedOrRows() {}
function showDocumentation() {}

// The template editor and the assistant.
function showTemplateEditor() {
    showAppScreen('screen-template', 'navReports');
}
function showOstrik() {
    showAppScreen('screen-ostrik', 'navOstrik');
}
