// Commands whose screens and regions come with later parts of the page. Each is
// the smallest form that keeps the shell working; the file that brings the real
// command defines it again under the same name (the later definition in file
// order is the one the page runs) and removes its line here.

// The tables.
function switchView(view) {
    if (view === 'table') {
        showAppScreen('screen-table', 'navReports', 'flex');
    } else {
        showAppScreen('screen-report', 'navReports');
    }
}
function resetPagedStates() {}
function currentTableTab() {
    return 'internal';
}
function tabCount(key) {
    const total = D.tableTotals[key];
    if (typeof total === 'number') {
        return total;
    }
    const held = { internal: D.rows, errors: D.errors, external: D.ext, titleDupes: D.titleDupes, descDupes: D.descDupes }[key];
    return Array.isArray(held) ? held.length : 0;
}
function tableRowSelected() {
    return false;
}
function tableCellSelected() {
    return false;
}
function openSelectedRowURL() {}

// The template editor and the assistant.
function showTemplateEditor() {
    showAppScreen('screen-template', 'navReports');
}
function showOstrik() {
    showAppScreen('screen-ostrik', 'navOstrik');
}
function ostrikCurrentAILabel() {
    return 'Gemini/Groq/Mistral auto-fallback';
}
