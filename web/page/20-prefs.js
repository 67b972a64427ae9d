// What the page remembers between runs, in the web view's storage: interface
// preferences, theme colours, font level and the audit history, with the history,
// settings and interface screens. Every stored JSON value is read in a guard and
// checked member by member, so a damaged value gives the defaults.

const STORAGE_KEYS = Object.freeze({
    uiLang: 'wrenlet_ui_lang',
    uiPrefs: 'wrenlet_ui_prefs',
    themeColors: 'wrenlet_theme_colors',
    fontLevel: 'wrenlet_font_level',
    eula: 'wrenlet_eula_v2',
    crawlConfig: 'wrenlet_crawl_config_v1',
    customSearch: 'wrenlet_custom_search',
    customExtract: 'wrenlet_custom_extract',
    pageSpeedKey: 'wrenlet_pagespeed_key',
    contentWatchKey: 'wrenlet_contentwatch_key',
    seoTabs: 'wrenlet_seo_tabs',
    auditHistory: 'wrenlet_audit_history',
    screenshotKey: 'wrenlet_ss_key',
});

const uiPrefDefaults = Object.freeze({ logs: true, exportMode: 'text', history: true, float: true, telemetry: true });
const EXPORT_MODES = ['text', 'icon', 'hidden'];

function getUiPrefs() {
    const prefs = Object.assign({}, uiPrefDefaults);
    const stored = storeGetJSON(STORAGE_KEYS.uiPrefs);
    if (!isPlainObject(stored)) {
        return prefs;
    }
    // An earlier version stored a single switch for the export buttons.
    if (stored.export === false) {
        prefs.exportMode = 'hidden';
    }
    if (EXPORT_MODES.includes(stored.exportMode)) {
        prefs.exportMode = stored.exportMode;
    }
    for (const name of Object.keys(uiPrefDefaults)) {
        if (typeof uiPrefDefaults[name] === 'boolean' && hasOwn(stored, name)) {
            prefs[name] = Boolean(stored[name]);
        }
    }
    return prefs;
}

function saveUiPrefs(prefs) {
    storeSetJSON(STORAGE_KEYS.uiPrefs, prefs);
}

function applyUiPrefs() {
    const prefs = getUiPrefs();
    const body = document.body;
    body.classList.toggle('hide-logs', !prefs.logs);
    body.classList.toggle('export-hidden', prefs.exportMode === 'hidden');
    body.classList.toggle('export-icon', prefs.exportMode === 'icon');
    body.classList.toggle('hide-history', !prefs.history);
    body.classList.toggle('hide-float', !prefs.float);
    const switches = { prefLogs: 'logs', prefHistory: 'history', prefFloat: 'float', prefTelemetry: 'telemetry' };
    for (const [id, name] of Object.entries(switches)) {
        const el = $(id);
        if (el) {
            el.classList.toggle('on', prefs[name]);
        }
    }
    const choice = $('prefExportMode');
    if (choice) {
        for (const btn of choice.querySelectorAll('[data-mode]')) {
            btn.classList.toggle('active', btn.dataset.mode === prefs.exportMode);
        }
    }
}

function toggleUiPref(name) {
    if (typeof uiPrefDefaults[name] !== 'boolean') {
        return;
    }
    const prefs = getUiPrefs();
    prefs[name] = !prefs[name];
    saveUiPrefs(prefs);
    applyUiPrefs();
}

function setExportMode(mode) {
    const prefs = getUiPrefs();
    prefs.exportMode = EXPORT_MODES.includes(mode) ? mode : 'text';
    saveUiPrefs(prefs);
    applyUiPrefs();
}

function resetUiPrefs() {
    saveUiPrefs(Object.assign({}, uiPrefDefaults));
    applyUiPrefs();
}

function telemetryEnabled() {
    return getUiPrefs().telemetry === true;
}

const themeColorDefaults = Object.freeze({
    bg: '#0f0f13',
    surface: '#17171f',
    text: '#e2e2f0',
    muted: '#6b6b90',
    tabs: '#252535',
    buttons: '#7c5cfc',
});

// "#" and six hexadecimal digits in lower case, or "" for anything that is not a
// colour; three digits stand for six.
function normColor(value) {
    if (typeof value !== 'string') {
        return '';
    }
    const v = value.trim().toLowerCase();
    if (/^#[0-9a-f]{6}$/.test(v)) {
        return v;
    }
    if (/^#[0-9a-f]{3}$/.test(v)) {
        return '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
    }
    return '';
}

function getThemeColors() {
    const colors = Object.assign({}, themeColorDefaults);
    const stored = storeGetJSON(STORAGE_KEYS.themeColors);
    if (isPlainObject(stored)) {
        for (const name of Object.keys(themeColorDefaults)) {
            const c = hasOwn(stored, name) ? normColor(stored[name]) : '';
            if (c) {
                colors[name] = c;
            }
        }
    }
    return colors;
}

// Mixes a colour toward white (fraction above 0) or black (below 0).
function shadeHex(hex, fraction) {
    const color = normColor(hex) || '#000000';
    const f = Number(fraction) || 0;
    const target = f > 0 ? 255 : 0;
    const amount = Math.abs(f);
    let out = '#';
    for (let i = 1; i < 7; i += 2) {
        const c = parseInt(color.slice(i, i + 2), 16);
        const mixed = Math.min(255, Math.max(0, Math.round((target - c) * amount + c)));
        out += mixed.toString(16).padStart(2, '0');
    }
    return out;
}

// Relative luminance above the middle grey's: dark text reads better on it.
function isLightColor(hex) {
    const color = normColor(hex) || '#000000';
    const channel = (i) => {
        const c = parseInt(color.slice(i, i + 2), 16) / 255;
        return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5) > 0.179;
}

function applyThemeColors() {
    const colors = getThemeColors();
    const style = document.documentElement.style;
    style.setProperty('--bg', colors.bg);
    style.setProperty('--surface', colors.surface);
    style.setProperty('--surface2', shadeHex(colors.surface, 0.08));
    style.setProperty('--surface3', colors.tabs);
    style.setProperty('--text', colors.text);
    style.setProperty('--muted', colors.muted);
    style.setProperty('--accent', colors.buttons);
    style.setProperty('--accent2', shadeHex(colors.buttons, 0.18));
    // The parts the engine draws itself (steppers, scroll bars, a native list)
    // take light or dark from the window's background.
    style.setProperty('color-scheme', isLightColor(colors.bg) ? 'light' : 'dark');
    for (const name of Object.keys(themeColorDefaults)) {
        const picker = $('themeColor_' + name);
        if (picker) {
            picker.value = colors[name];
        }
    }
}

function setThemeColor(name, value) {
    const color = normColor(value);
    if (!color || !hasOwn(themeColorDefaults, name)) {
        return;
    }
    const colors = getThemeColors();
    const taken = Object.keys(colors).some((other) => other !== name && colors[other] === color);
    const warning = $('themeColorWarning');
    if (taken) {
        if (warning) {
            warning.hidden = false;
        }
        const picker = $('themeColor_' + name);
        if (picker) {
            picker.value = colors[name];
        }
        setStatus('warn', 'Цвет уже используется в другом параметре');
        return;
    }
    if (warning) {
        warning.hidden = true;
    }
    colors[name] = color;
    storeSetJSON(STORAGE_KEYS.themeColors, colors);
    applyThemeColors();
}

function resetThemeColors() {
    storeRemove(STORAGE_KEYS.themeColors);
    const warning = $('themeColorWarning');
    if (warning) {
        warning.hidden = true;
    }
    applyThemeColors();
}

function fontLevelOf(value) {
    const n = parseInt(value, 10);
    return Number.isNaN(n) ? 1 : Math.min(4, Math.max(1, n));
}

function setFontLevel(level) {
    const n = fontLevelOf(level);
    for (let i = 1; i <= 4; i++) {
        document.body.classList.toggle('font-level-' + i, i === n);
    }
    storeSet(STORAGE_KEYS.fontLevel, String(n));
    refreshFontLevelButtons();
}

function getFontLevel() {
    const stored = storeGet(STORAGE_KEYS.fontLevel);
    return stored === null ? 1 : fontLevelOf(stored);
}

function refreshFontLevelButtons() {
    const level = getFontLevel();
    for (const btn of document.querySelectorAll('.font-level-btn')) {
        btn.classList.toggle('active', Number(btn.dataset.level) === level);
    }
}

const HISTORY_LIMIT = 20;
const WEEK_MS = 604800000;

function storedHistory() {
    const stored = storeGetJSON(STORAGE_KEYS.auditHistory);
    if (!Array.isArray(stored)) {
        return [];
    }
    return stored.filter((e) => isPlainObject(e) && typeof e.url === 'string' && e.url !== '');
}

function currentSiteURL() {
    const url = D.si && D.si.base_url;
    return typeof url === 'string' ? url : '';
}

function historyEntryNow(url) {
    return { url: url, date: new Date().toISOString(), pages: auditCount('internal'), errors: auditCount('errors') };
}

function rememberAudit(si) {
    const url = si && typeof si.base_url === 'string' ? si.base_url : '';
    if (!url) {
        return;
    }
    const list = storedHistory().filter((e) => e.url !== url);
    list.unshift(historyEntryNow(url));
    storeSetJSON(STORAGE_KEYS.auditHistory, list.slice(0, HISTORY_LIMIT));
}

// The stored list, with the loaded site in front when it is not recorded yet.
function readHistory() {
    const list = storedHistory();
    const url = currentSiteURL();
    if (url && !list.some((e) => e.url === url)) {
        list.unshift(historyEntryNow(url));
    }
    return list;
}

function stripScheme(url) {
    return String(url || '').replace(/^https?:\/\//i, '');
}

function historyDateText(date) {
    const t = Date.parse(date);
    return Number.isNaN(t) ? '—' : new Date(t).toLocaleString('ru-RU');
}

function buildHistoryScreen() {
    const entries = readHistory();
    const now = Date.now();
    const week = entries.filter((e) => {
        const t = Date.parse(e.date);
        return !Number.isNaN(t) && now - t <= WEEK_MS;
    }).length;
    const pages = entries.reduce((sum, e) => sum + (Number(e.pages) || 0), 0);
    $('histTotal').textContent = String(entries.length);
    $('histWeek').textContent = String(week);
    $('histPages').textContent = String(pages);
    const list = $('historyList');
    if (entries.length === 0) {
        list.innerHTML = '<div class="empty-note">История появится после первого аудита в этой сборке.</div>';
        return;
    }
    list.innerHTML = entries
        .map((e) => {
            const errors = Number(e.errors) || 0;
            return (
                '<div class="hist-row">' +
                '<span class="mi">history</span>' +
                '<div class="hist-main"><div class="hist-url">' +
                esc(stripScheme(e.url)) +
                '</div><div class="hist-meta">' +
                esc(historyDateText(e.date)) +
                ' · ' +
                esc(Number(e.pages) || 0) +
                ' страниц · ' +
                esc(errors) +
                ' ошибок</div></div>' +
                '<span class="badge ' +
                (errors > 0 ? 'purple' : 'green') +
                '">Готов</span>' +
                '<button type="button" class="btn small export-only" data-action="showReports"><span class="mi">report</span><span class="btn-text">Скачать</span></button>' +
                '</div>'
            );
        })
        .join('');
    hydrateIcons(list);
}

function showHistory() {
    setStatus('ok', ui().screenStatus.history);
    buildHistoryScreen();
    showAppScreen('screen-history', 'navHistory');
}

let settingsFilledOnce = false;

function showSettings() {
    setStatus('ok', ui().screenStatus.settings);
    closeMenus();
    $('settingsMaxPages').value = $('maxPages').value;
    $('settingsWorkers').value = $('workers').value;
    const options = getCrawlConfig();
    $('settingsUserAgent').value = typeof options.userAgent === 'string' ? options.userAgent : '';
    if (!settingsFilledOnce) {
        settingsFilledOnce = true;
        fillSettingsFromStorage(options);
    }
    refreshFontLevelButtons();
    renderLanguageControls();
    renderCrawlConfig();
    runPageHooks('settingsShown');
    showAppScreen('screen-settings', 'navSettings');
}

function showInterface() {
    setStatus('ok', ui().screenStatus.interface);
    applyUiPrefs();
    applyThemeColors();
    showAppScreen('screen-interface', 'navInterface');
}

PAGE_ACTIONS.toggleUiPref = (el) => toggleUiPref(el.dataset.arg);
PAGE_ACTIONS.setExportMode = (el) => setExportMode(el.dataset.arg);
PAGE_ACTIONS.resetUiPrefs = () => resetUiPrefs();
PAGE_ACTIONS.resetThemeColors = () => resetThemeColors();
PAGE_ACTIONS.setFontLevel = (el) => setFontLevel(el.dataset.arg);
PAGE_CHANGES.setThemeColor = (el) => setThemeColor(el.dataset.arg, el.value);
