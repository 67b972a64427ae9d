// Tab visibility, kept as a map of hidden tabs.
function storedSeoTabMap() {
    const stored = storeGetJSON(STORAGE_KEYS.seoTabs);
    return isPlainObject(stored) ? stored : {};
}

function visibleSeoTabsIn(map) {
    return SEO_TABS.filter((t) => map[t.key] !== false);
}

function visibleSeoTabs() {
    const visible = visibleSeoTabsIn(storedSeoTabMap());
    if (visible.length === 0) {
        storeRemove(STORAGE_KEYS.seoTabs);
        return SEO_TABS.slice();
    }
    return visible;
}

function seoTabLabel(tab) {
    if (getUiLang() === 'en') {
        return tab.label;
    }
    return hasOwn(SEO_TAB_RU, tab.key) ? SEO_TAB_RU[tab.key] : tab.label;
}

// A current tab outside the visible strip gives way to the first visible one.
function settleCurrentTab(visible) {
    const list = visible || visibleSeoTabs();
    if (!list.some((t) => t.key === tblTab)) {
        tblTab = list[0].key;
        tblSort = { col: -1, asc: true };
        tblFilter = 'all';
    }
}

function renderSeoTabs() {
    const strip = $('tblTabs');
    const visible = visibleSeoTabs();
    settleCurrentTab(visible);
    if (!strip) {
        return;
    }
    // The strip is redrawn on every badge update; the user's scroll stays.
    const scrolled = strip.scrollLeft;
    strip.innerHTML = visible
        .map(
            (t) =>
                '<button type="button" class="tbl-tab' +
                (t.key === tblTab ? ' active' : '') +
                '" data-action="switchTab" data-arg="' +
                esc(t.key) +
                '">' +
                esc(seoTabLabel(t)) +
                ' <span class="tbl-badge" id="tb_' +
                esc(t.key) +
                '">0</span></button>'
        )
        .join('');
    strip.scrollLeft = scrolled;
}

function scrollActiveSeoTab() {
    const strip = $('tblTabs');
    const active = strip ? strip.querySelector('.tbl-tab.active') : null;
    if (!active) {
        return;
    }
    const margin = 12;
    const left = active.offsetLeft - strip.offsetLeft;
    const right = left + active.offsetWidth;
    if (left - margin < strip.scrollLeft) {
        strip.scrollLeft = Math.max(0, left - margin);
    } else if (right + margin > strip.scrollLeft + strip.clientWidth) {
        strip.scrollLeft = right + margin - strip.clientWidth;
    }
}

function updateTblBadges() {
    renderSeoTabs();
    for (const t of visibleSeoTabs()) {
        setNodeText('tb_' + t.key, tabCount(t.key));
    }
    setNodeText('tblStatPages', tabCount('internal'));
    setNodeText('tblStatErrors', tabCount('errors'));
    setNodeText('tblStatExternal', tabCount('external'));
    setNodeText('tblStatSelected', selectedTblRow ? '1' : '0');
}

function setSeoTabEnabled(key, on) {
    if (!SEO_TABS.some((t) => t.key === key)) {
        return;
    }
    const map = storedSeoTabMap();
    if (on) {
        delete map[key];
    } else {
        map[key] = false;
    }
    if (visibleSeoTabsIn(map).length === 0) {
        delete map[key];
        setStatus('warn', 'Нельзя скрыть все вкладки таблицы');
    }
    storeSetJSON(STORAGE_KEYS.seoTabs, map);
    renderSeoChecks();
    settleCurrentTab();
    if (isScreenShown('screen-table')) {
        renderTbl();
    } else {
        renderSeoTabs();
    }
}

// The table-tab card of the settings screen. The settings markup carries it;
// a page without it gets one before the text-uniqueness section.
function ensureSeoChecksCard() {
    if ($('seoTabsChecks')) {
        return $('seoTabsChecks');
    }
    const panel = $('settingsPanel');
    if (!panel) {
        return null;
    }
    const wrap = document.createElement('div');
    wrap.innerHTML =
        '<div class="section-label" id="seoTabsTitle" data-i18n="settings.tableTabsTitle"></div>' +
        '<div class="card"><div class="field-label" data-i18n="settings.tableTabsLabel"></div>' +
        '<div class="check-grid" id="seoTabsChecks"></div>' +
        '<div class="foot" data-i18n="settings.tableTabsFoot"></div></div>';
    const keyField = $('contentWatchKey');
    const keyCard = keyField ? keyField.closest('.card') : null;
    const before = keyCard && keyCard.previousElementSibling && keyCard.previousElementSibling.classList.contains('section-label') ? keyCard.previousElementSibling : null;
    for (const node of Array.from(wrap.children)) {
        panel.insertBefore(node, before);
    }
    applyMarkedCaptions(ui(), panel);
    return $('seoTabsChecks');
}

function renderSeoChecks() {
    const grid = ensureSeoChecksCard();
    if (!grid) {
        return;
    }
    const map = storedSeoTabMap();
    const allHidden = visibleSeoTabsIn(map).length === 0;
    grid.innerHTML = SEO_TABS.map(
        (t) =>
            '<label class="check"><input type="checkbox" data-change="setSeoTabEnabled" data-arg="' +
            esc(t.key) +
            '"' +
            (allHidden || map[t.key] !== false ? ' checked' : '') +
            '><span>' +
            esc(seoTabLabel(t)) +
            '</span></label>'
    ).join('');
}

// The view and the tabs.
function switchView(view) {
    closeMenus();
    if (D.rows.length === 0) {
        showReports();
        return;
    }
    if (view === 'report') {
        showAppScreen('screen-report', 'navReports');
        return;
    }
    showAppScreen('screen-table', 'navReports', 'flex');
    setNodeText('rhDomain2', $('rhDomain') ? $('rhDomain').textContent : '');
    updateTblBadges();
    renderTbl();
}

function switchTab(tab) {
    if (typeof tab !== 'string' || !(isPagedTab(tab) || tab === LOCAL_TABLE_TAB)) {
        return;
    }
    tblTab = tab;
    tblSort = { col: -1, asc: true };
    tblFilter = 'all';
    clearTblSelection(false);
    ensureHeavyTabData(tab);
    renderTbl();
    scrollActiveSeoTab();
}

function bindTableListeners() {
    if (tblListenersBound) {
        return;
    }
    const wrap = $('tblWrap');
    const body = $('tblBody');
    const search = $('tblSearch');
    if (!wrap || !body) {
        return;
    }
    tblListenersBound = true;
    wrap.addEventListener('scroll', onTblScroll, { passive: true });
    body.addEventListener('mousedown', onTblCellDown);
    body.addEventListener('mouseover', onTblCellOver);
    body.addEventListener('click', onTblRowClick);
    body.addEventListener('dblclick', onTblRowDoubleClick);
    if (search) {
        search.addEventListener('input', scheduleTblFilter);
    }
    document.addEventListener('mouseup', () => {
        tblSel.dragging = false;
    });
    document.addEventListener('mousedown', onDocumentMouseDown);
    document.addEventListener('copy', onTblCopy);
}

function renderTbl() {
    makeCols();
    settleCurrentTab();
    ensureHeavyTabData(tblTab);
    renderSeoTabs();
    renderDetailTabs();
    renderTblFilter();
    renderTblHeader();
    bindTableListeners();
    applyTblFilter(false);
    updateTblBadges();
    applyTableCaptions(ui());
}
