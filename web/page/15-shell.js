// The page's frame: screens, side bar, status bar, dialogs, the agreement gate,
// the toast, usage events and the keyboard.

// Later parts of the page hook into the frame by name instead of editing it:
//   captions        (lang)  applying the captions of the current language
//   languageSwitch  ()      after the user switched the language
//   settingsShown   ()      the settings screen is about to show
//   auditReset      ()      a crawl start dropped the page's copy of the audit
//   boot            ()      start-up, after the frame's own listeners
const PAGE_HOOKS = { captions: [], languageSwitch: [], settingsShown: [], auditReset: [], boot: [] };

function onPageHook(name, fn) {
    PAGE_HOOKS[name].push(fn);
}

function runPageHooks(name, ...args) {
    for (const fn of PAGE_HOOKS[name]) {
        fn(...args);
    }
}

// Delegated events: markup names a command with data-action (click) or
// data-change (change), and the value it needs with data-arg or data-idx. Only
// commands listed here can run; later parts add theirs.
const PAGE_ACTIONS = {
    showCurrentAudit: () => showCurrentAudit(),
    newAudit: () => newAudit(),
    showHistory: () => showHistory(),
    showReports: () => showReports(),
    showOstrik: () => showOstrik(),
    showSettings: () => showSettings(),
    showInterface: () => showInterface(),
    setUiLang: (el) => setUiLang(el.dataset.arg),
    startAudit: () => startAudit(),
    openFolder: () => openFolder(),
    hideDownloadToast: () => hideDownloadToast(),
    closeInfoModal: () => closeInfoModal(),
    runInfoModalAction: () => runInfoModalAction(),
    closeEula: () => closeEula(),
    acceptEula: () => acceptEula(),
    flipSwitch: (el) => el.classList.toggle('on'),
};
const PAGE_CHANGES = {
    updateEulaButton: () => updateEulaButton(),
};

function bindDelegatedEvents() {
    document.addEventListener('click', (event) => {
        const target = event.target;
        if (!(target instanceof Element)) {
            return;
        }
        const backdrop = target.dataset.backdrop;
        if (backdrop && hasOwn(PAGE_ACTIONS, backdrop)) {
            PAGE_ACTIONS[backdrop](target, event);
            return;
        }
        const el = target.closest('[data-action]');
        if (!el || el.disabled || !hasOwn(PAGE_ACTIONS, el.dataset.action)) {
            return;
        }
        PAGE_ACTIONS[el.dataset.action](el, event);
    });
    document.addEventListener('change', (event) => {
        const el = event.target instanceof Element ? event.target.closest('[data-change]') : null;
        if (el && hasOwn(PAGE_CHANGES, el.dataset.change)) {
            PAGE_CHANGES[el.dataset.change](el, event);
        }
    });
}

// The page's copy of the current audit, replaced whole when a crawl starts.
function emptyAuditData() {
    return {
        si: {},
        rows: [],
        errors: [],
        ext: [],
        titleDupes: [],
        descDupes: [],
        links: [],
        redirectIssues: [],
        canonicalIssues: [],
        hreflangIssues: [],
        sitemapIssues: [],
        sitemapURLs: [],
        // The program's words for a sitemap the crawl did not read ({en, ru}), or null.
        sitemapNotChecked: null,
        issues: [],
        compare: { rows: [] },
        tableTotals: {},
        counts: {},
    };
}

let D = emptyAuditData();
let auditRunning = false;
let auditDoneNotice = false;
let auditStopping = false;
let logSelecting = false;
let eulaForced = false;
let infoModalAction = null;

const APP_SCREENS = [
    'screen-start',
    'screen-crawl',
    'screen-report',
    'screen-table',
    'screen-history',
    'screen-reports',
    'screen-ostrik',
    'screen-template',
    'screen-settings',
    'screen-interface',
];
const NAV_IDS = ['navCurrent', 'navNew', 'navHistory', 'navReports', 'navOstrik', 'navSettings', 'navInterface'];

function hideAllScreens() {
    for (const id of APP_SCREENS) {
        hide(id);
    }
}

function showAppScreen(id, navId, display) {
    closeMenus();
    closeUrlSuggest();
    closeDownloadMenus();
    hideAllScreens();
    setNav(navId || 'navNew');
    const screen = $(id);
    if (screen) {
        screen.style.display = display || 'block';
    }
    applyLanguage();
    updateAuditFloat({ msg: $('statusText') ? $('statusText').textContent : '' });
}

function setNav(id) {
    for (const navId of NAV_IDS) {
        const el = $(navId);
        if (el) {
            el.classList.toggle('active', navId === id);
        }
    }
    refreshAuditButtons();
}

function refreshAuditButtons() {
    const navNew = $('navNew');
    const navCurrent = $('navCurrent');
    if (navNew) {
        navNew.disabled = auditRunning;
    }
    if (navCurrent) {
        navCurrent.disabled = !auditRunning && D.rows.length === 0;
    }
}

function setStatus(mode, text) {
    const dot = $('statusDot');
    const label = $('statusText');
    const m = mode === 'run' || mode === 'warn' ? mode : 'ok';
    if (dot) {
        dot.className = 'status-dot ' + m;
    }
    if (label) {
        label.textContent = text === undefined || text === null ? 'Готов к аудиту' : String(text);
    }
}

function setStatusCounts(total, errors) {
    if (typeof total === 'number' && $('statusPages')) {
        $('statusPages').textContent = String(total);
    }
    if (typeof errors === 'number' && $('statusErrors')) {
        $('statusErrors').textContent = String(errors);
    }
}

function fmtSize(bytes) {
    const n = Number(bytes);
    if (!n) {
        return '—';
    }
    if (n < 1024) {
        return n + ' B';
    }
    if (n < 1048576) {
        return Math.floor(n / 1024) + ' KB';
    }
    return (n / 1048576).toFixed(1) + ' MB';
}

function openModal(id) {
    const el = $(id);
    if (el) {
        el.classList.add('open');
    }
}

function closeModal(id) {
    const el = $(id);
    if (el) {
        el.classList.remove('open');
    }
}

function isModalOpen(id) {
    const el = $(id);
    return !!el && el.classList.contains('open');
}

function showInfoModal(title, text, primaryText, action, showCancel) {
    closeMenus();
    infoModalAction = typeof action === 'function' ? action : null;
    $('infoModalTitle').textContent = title || 'Orvanta';
    const body = $('infoModalBody');
    body.classList.remove('markup');
    body.textContent = text === undefined || text === null ? '' : String(text);
    $('infoModalPrimary').textContent = primaryText || 'ОК';
    $('infoModalCancel').style.display = showCancel ? '' : 'none';
    openModal('infoModal');
}

// The markup comes from the page's own builders, which escape every data piece.
function showInfoModalHTML(title, html, primaryText, action, showCancel) {
    showInfoModal(title, '', primaryText, action, showCancel);
    const body = $('infoModalBody');
    body.classList.add('markup');
    body.innerHTML = html;
    hydrateIcons(body);
}

function closeInfoModal() {
    closeModal('infoModal');
    infoModalAction = null;
}

function runInfoModalAction() {
    const action = infoModalAction;
    closeInfoModal();
    if (action) {
        action();
    }
}

const EULA_KEY = 'wrenlet_eula_v2';

function hasAcceptedEula() {
    return storeGet(EULA_KEY) === 'accepted';
}

// manual: opened from the Help menu, which never forces the dialog.
function showEula(manual) {
    closeMenus();
    const accepted = hasAcceptedEula();
    eulaForced = !manual && !accepted;
    $('eulaAgree').checked = accepted;
    $('eulaLater').style.display = eulaForced ? 'none' : '';
    $('eulaClose').style.display = eulaForced ? 'none' : '';
    updateEulaButton();
    openModal('eulaModal');
}

function closeEula() {
    if (eulaForced && !hasAcceptedEula()) {
        return;
    }
    closeModal('eulaModal');
    eulaForced = false;
}

function acceptEula() {
    if (!$('eulaAgree').checked) {
        updateEulaButton();
        return;
    }
    storeSet(EULA_KEY, 'accepted');
    eulaForced = false;
    closeModal('eulaModal');
    setStatus('ok', 'Соглашение принято');
}

function updateEulaButton() {
    $('eulaAccept').disabled = !$('eulaAgree').checked;
}

// True when the agreement is accepted; otherwise opens it forced.
function requireEula() {
    if (hasAcceptedEula()) {
        return true;
    }
    showEula(false);
    return false;
}

// A file name or path wraps only after a "/": each piece up to and with its
// separator is one unbreakable run. Other texts (a message, a percentage) wrap
// as text. The element's text stays the value itself.
function setToastFileText(el, text) {
    const value = String(text);
    const isPath = /^[/~]/.test(value) || (!/\s/.test(value) && (value.includes('/') || /\.[A-Za-z0-9]{1,5}$/.test(value)));
    if (!isPath) {
        el.textContent = value;
        return;
    }
    el.textContent = '';
    for (const piece of value.match(/[^/]*\/|[^/]+$/g) || []) {
        const run = document.createElement('span');
        run.className = 'path-part';
        run.textContent = piece;
        el.appendChild(run);
        el.appendChild(document.createElement('wbr'));
    }
}

// Every call hides the toast after its own 9 s, so an earlier timer may hide a
// toast written later; that is how the toast is meant to behave.
function showDownloadToast(title, file) {
    const toast = $('downloadToast');
    if (!toast) {
        return;
    }
    $('downloadToastTitle').textContent = title || 'Экспорт готов';
    setToastFileText($('downloadToastFile'), file || 'Файл сохранён в audits');
    toast.classList.add('open');
    setTimeout(hideDownloadToast, 9000);
}

function hideDownloadToast() {
    const toast = $('downloadToast');
    if (toast) {
        toast.classList.remove('open');
    }
}

// The program opens the audits folder in the file manager; its answer says nothing.
function openFolder() {
    fetch('/api/open/folder').catch(() => {});
}

function trackEvent(name, options) {
    if (!telemetryEnabled()) {
        return;
    }
    const opts = options || {};
    const count = parseInt(opts.count, 10);
    const body = { event: String(name), count: Number.isFinite(count) ? count : 0 };
    if (typeof opts.success === 'boolean') {
        body.success = opts.success;
    }
    fetch('/api/telemetry/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
    }).catch(() => {});
}

function showReports() {
    setStatus('ok', ui().screenStatus.reports);
    buildReportsScreen();
    showAppScreen('screen-reports', 'navReports');
}

function buildReportsScreen() {
    const box = $('reportsCurrent');
    if (!box) {
        return;
    }
    if (D.rows.length === 0) {
        box.innerHTML =
            '<div class="empty-note">Пока нет готового аудита. Запусти проверку сайта, и здесь появятся кнопки скачивания DOCX, XLSX и CSV.</div>';
        return;
    }
    renderReportsAudit(box);
}

function isTypingTarget(el) {
    if (!(el instanceof Element)) {
        return false;
    }
    const tag = el.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
}

function isScreenShown(id) {
    const el = $(id);
    return !!el && window.getComputedStyle(el).display !== 'none';
}

// The letter of a shortcut in either case; the physical key counts too, so the
// shortcuts also work with a Cyrillic keyboard layout.
function shortcutLetter(event) {
    if (/^Key[A-Z]$/.test(event.code || '')) {
        return event.code.slice(3).toLowerCase();
    }
    return (event.key || '').toLowerCase();
}

function onKeyDown(event) {
    const key = event.key;
    if (key === 'Escape') {
        closeEula();
        closeMenus();
        closeDownloadMenus();
        return;
    }
    const typing = isTypingTarget(event.target);
    const onTable = !typing && isScreenShown('screen-table') && tableRowSelected();
    if (key === 'Enter' && onTable) {
        event.preventDefault();
        openSelectedRowURL();
        return;
    }
    const ctrl = event.ctrlKey && !event.altKey;
    const letter = ctrl ? shortcutLetter(event) : '';
    if (letter === 'c') {
        if (onTable && !tableCellSelected()) {
            event.preventDefault();
            copySelectedOrRows();
        }
        return;
    }
    const command = {
        F1: showDocumentation,
        F5: startAudit,
        F6: stopAudit,
    }[key] || { n: newAudit, o: openFolder, s: saveCrawlProject }[letter];
    if (command) {
        event.preventDefault();
        command();
    }
}

// One pending release at a time; a new press in the log cancels it, or the
// guard would end while the button is still held.
let logSelectingTimer = null;

function cancelLogSelectingLater() {
    if (logSelectingTimer !== null) {
        clearTimeout(logSelectingTimer);
        logSelectingTimer = null;
    }
}

function clearLogSelectingLater() {
    cancelLogSelectingLater();
    logSelectingTimer = setTimeout(() => {
        logSelectingTimer = null;
        logSelecting = false;
    }, 1200);
}

// The crawl log is delegated too, so it works whenever the log is on the page.
function inCrawlLog(node) {
    return node instanceof Element && !!node.closest('#crawlLog');
}

function bindShellListeners() {
    document.addEventListener('mousedown', (event) => {
        if (inCrawlLog(event.target)) {
            cancelLogSelectingLater();
            logSelecting = true;
        }
    });
    document.addEventListener('mouseout', (event) => {
        if (inCrawlLog(event.target) && !inCrawlLog(event.relatedTarget) && event.buttons === 0) {
            clearLogSelectingLater();
        }
    });
    document.addEventListener(
        'wheel',
        (event) => {
            const strip = event.target instanceof Element ? event.target.closest('.tbl-tabs') : null;
            if (strip && Math.abs(event.deltaY) > Math.abs(event.deltaX)) {
                strip.scrollLeft += event.deltaY;
                event.preventDefault();
            }
        },
        { passive: false }
    );
    document.addEventListener('click', (event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (!target || !target.closest('.menu-group')) {
            closeMenus();
        }
        if (!target || !target.closest('.split-btn')) {
            closeDownloadMenus();
        }
        if (!target || !target.closest('.url-wrap')) {
            closeUrlSuggest();
        }
    });
    document.addEventListener('mouseup', () => {
        if (logSelecting) {
            clearLogSelectingLater();
        }
    });
    document.addEventListener('keydown', onKeyDown);
}
