// The interface language: Russian by default, English on request. Captions live
// in UI_TEXT; an element names its caption with data-i18n (its text or, for a
// button with an icon, its label), data-i18n-ph (placeholder) or data-i18n-title
// (tooltip), so applying a language twice writes the same markup. An element with
// data-i18n-keep is left alone while its text holds that word.

function getUiLang() {
    return storeGet(STORAGE_KEYS.uiLang) === 'en' ? 'en' : 'ru';
}

function ui() {
    return UI_TEXT[getUiLang()];
}

function captionAt(set, path) {
    let value = set;
    for (const part of path.split('.')) {
        if (value === null || typeof value !== 'object' || !hasOwn(value, part)) {
            return undefined;
        }
        value = value[part];
    }
    return typeof value === 'string' ? value : undefined;
}

function setUiLang(lang) {
    storeSet(STORAGE_KEYS.uiLang, lang === 'en' ? 'en' : 'ru');
    applyLanguage();
    runPageHooks('languageSwitch');
    setStatus('ok', ui().languageChanged);
}

const ICON_SLOT = '.mi, .side-ico';
const HINT_SLOT = '.mi-hint';

// A button becomes its icon, the caption and, when it has one, a space and its
// shortcut hint.
function setBtnLabel(button, caption) {
    const btn = elementOf(button);
    if (!btn) {
        return;
    }
    const icon = btn.querySelector(ICON_SLOT);
    const hint = btn.querySelector(HINT_SLOT);
    btn.innerHTML =
        (icon ? icon.outerHTML : '') + '<span class="btn-text">' + esc(caption) + '</span>' + (hint ? ' ' + hint.outerHTML : '');
    hydrateIcons(btn);
}

// target: an element, its id, or a selector.
function setNodeText(target, text) {
    let el = target;
    if (typeof target === 'string') {
        el = $(target);
        if (!el) {
            try {
                el = document.querySelector(target);
            } catch (e) {
                el = null;
            }
        }
    }
    if (el && text !== undefined && text !== null) {
        el.textContent = String(text);
    }
}

function applyCaption(el, caption) {
    const keep = el.dataset.i18nKeep;
    if (keep && el.textContent.includes(keep)) {
        return;
    }
    if (el.querySelector(ICON_SLOT)) {
        setBtnLabel(el, caption);
    } else {
        el.textContent = caption;
    }
}

function applyMarkedCaptions(t, root) {
    const scope = root || document;
    for (const el of scope.querySelectorAll('[data-i18n]')) {
        const caption = captionAt(t, el.dataset.i18n);
        if (caption !== undefined) {
            applyCaption(el, caption);
        }
    }
    for (const el of scope.querySelectorAll('[data-i18n-ph]')) {
        const caption = captionAt(t, el.dataset.i18nPh);
        if (caption !== undefined) {
            el.setAttribute('placeholder', caption);
        }
    }
    for (const el of scope.querySelectorAll('[data-i18n-title]')) {
        const caption = captionAt(t, el.dataset.i18nTitle);
        if (caption !== undefined) {
            el.setAttribute('title', caption);
        }
    }
}

// The report and table headers (class report-head): the view toggle, the
// new-audit and folder buttons found by their icons, the download split buttons
// and the XLSX button.
function applyHeaderCaptions(t) {
    const [report, table, newAuditCaption, audits, download, xlsx] = t.reportButtons;
    for (const head of document.querySelectorAll('.report-head')) {
        for (const btn of head.querySelectorAll('button')) {
            const icon = btn.querySelector(':scope > .mi');
            const name = icon ? icon.dataset.icon || icon.textContent.trim() : '';
            if (btn.dataset.view === 'report') {
                setBtnLabel(btn, report);
            } else if (btn.dataset.view === 'table') {
                setBtnLabel(btn, table);
            } else if (btn.classList.contains('split-main')) {
                setBtnLabel(btn, download);
            } else if (btn.classList.contains('xlsx-btn')) {
                setBtnLabel(btn, xlsx);
            } else if (name === 'folder') {
                setBtnLabel(btn, audits);
            } else if (name === 'plus') {
                setBtnLabel(btn, newAuditCaption);
            }
        }
    }
}

function applyLanguage() {
    const lang = getUiLang();
    const t = UI_TEXT[lang];
    applyMarkedCaptions(t);
    applyHeaderCaptions(t);
    if (crawlConfigDrawnLang && crawlConfigDrawnLang !== lang) {
        renderCrawlConfig();
    }
    runPageHooks('captions', t, lang);
    markLanguageButtons(lang);
    hydrateIcons(document);
}

function markLanguageButtons(lang) {
    for (const btn of document.querySelectorAll('.lang-btn')) {
        btn.classList.toggle('active', btn.dataset.lang === lang);
    }
}

// The language card goes once before the first section of the settings screen.
function renderLanguageControls() {
    const panel = $('settingsPanel');
    if (panel && !$('languageSettings')) {
        const first = panel.querySelector('.section-label');
        const wrap = document.createElement('div');
        wrap.innerHTML =
            '<div class="section-label" data-i18n="langSection"></div>' +
            '<div class="card" id="languageSettings">' +
            '<div class="field-label" data-i18n="settings.language"></div>' +
            '<div class="lang-switch">' +
            '<button type="button" class="lang-btn" data-action="setUiLang" data-arg="ru" data-lang="ru">RU</button>' +
            '<button type="button" class="lang-btn" data-action="setUiLang" data-arg="en" data-lang="en">EN</button>' +
            '</div>' +
            '<div class="foot" data-i18n="settings.languageFoot"></div>' +
            '</div>';
        for (const node of Array.from(wrap.children)) {
            panel.insertBefore(node, first);
        }
        applyMarkedCaptions(ui(), panel);
    }
    markLanguageButtons(getUiLang());
}
