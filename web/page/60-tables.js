// The table view: a strip of tabs, each a window on a list that stays in the
// program. A paged tab asks its route for 220 rows at a time with the tab's
// filter, search text and sort, appends pages as the user scrolls near the end,
// and drops every answer whose query is no longer the tab's. Only the rows in
// view are in the document (fixed row height, spacer rows above and below).

const SEO_TABS = Object.freeze([
    { key: 'internal', label: 'Internal' },
    { key: 'issues', label: 'Issues' },
    { key: 'compare', label: 'Compare' },
    { key: 'external', label: 'External' },
    { key: 'security', label: 'Security' },
    { key: 'response', label: 'Response Codes' },
    { key: 'redirect-chains', label: 'Redirect Chains' },
    { key: 'url', label: 'URL' },
    { key: 'titles', label: 'Page Titles' },
    { key: 'descriptions', label: 'Meta Description' },
    { key: 'keywords', label: 'Meta Keywords' },
    { key: 'h1', label: 'H1' },
    { key: 'h2', label: 'H2' },
    { key: 'content', label: 'Content' },
    { key: 'images', label: 'Images' },
    { key: 'canonicals', label: 'Canonicals' },
    { key: 'canonical-issues', label: 'Canonical Issues' },
    { key: 'pagination', label: 'Pagination' },
    { key: 'directives', label: 'Directives' },
    { key: 'hreflang', label: 'Hreflang' },
    { key: 'hreflang-issues', label: 'Hreflang Issues' },
    { key: 'javascript', label: 'JavaScript' },
    { key: 'links', label: 'Links' },
    { key: 'amp', label: 'AMP' },
    { key: 'structured', label: 'Structured Data' },
    { key: 'sitemaps', label: 'Sitemaps' },
    { key: 'sitemap-issues', label: 'Sitemap Issues' },
    { key: 'pagespeed', label: 'PageSpeed' },
    { key: 'mobile', label: 'Mobile' },
    { key: 'custom', label: 'Custom Search' },
]);
const SEO_TAB_RU = Object.freeze({
    internal: 'Внутренние',
    issues: 'Проблемы',
    compare: 'Сравнение',
    external: 'Внешние',
    security: 'Безопасность',
    response: 'Коды ответа',
    'redirect-chains': 'Цепочки редиректов',
    url: 'URL',
    titles: 'Title',
    descriptions: 'Description',
    keywords: 'Keywords',
    h1: 'H1',
    h2: 'H2',
    content: 'Контент',
    images: 'Изображения',
    canonicals: 'Canonical',
    'canonical-issues': 'Проблемы canonical',
    pagination: 'Пагинация',
    directives: 'Директивы',
    hreflang: 'Hreflang',
    'hreflang-issues': 'Проблемы hreflang',
    javascript: 'JavaScript',
    links: 'Ссылки',
    amp: 'AMP',
    structured: 'Schema.org',
    sitemaps: 'Sitemaps',
    'sitemap-issues': 'Проблемы sitemap',
    pagespeed: 'PageSpeed',
    mobile: 'Mobile',
    custom: 'Поиск',
});

// The local tab is built in the page; the three extra keys are served by the
// table routes but have no place in the strip.
const LOCAL_TABLE_TAB = 'pagespeed';
const PAGED_TABS = new Set(SEO_TABS.map((t) => t.key).filter((k) => k !== LOCAL_TABLE_TAB).concat(['errors', 'titleDupes', 'descDupes']));
const CHAIN_TABS = Object.freeze({
    'redirect-chains': 'redirect',
    'canonical-issues': 'canonical',
    'hreflang-issues': 'hreflang',
    'sitemap-issues': 'sitemap',
});

const pagedLimit = 220;
const tblRowHeight = 27;
const tblOverscan = 35;
const TBL_SEARCH_DELAY_MS = 260;
const TBL_PREFETCH_ROWS = 60;
const TBL_DEFAULT_VIEWPORT = 520;

let tblTab = 'internal';
let tblSort = { col: -1, asc: true };
let tblFilter = 'all';
let tblRows = [];
let tblFilteredTotal = 0;
let tblSel = { start: null, end: null, dragging: false };
let selectedTblRow = null;
let tblVirtualStart = 0;
let tblVirtualEnd = 0;
let pagedState = {};
// One sequence for every request of every tab, so an answer to a request sent
// before the states were dropped can never pass for a later one.
let pagedGenSeq = 0;
let tblSearchTimer = null;
let tblScrollFrame = 0;
let tblListenersBound = false;

function isPagedTab(tab) {
    return PAGED_TABS.has(tab);
}

function pagedStateOf(tab) {
    if (!hasOwn(pagedState, tab)) {
        pagedState[tab] = { rows: [], total: undefined, loading: false, loaded: false, hasMore: true, paramKey: '', gen: 0 };
    }
    return pagedState[tab];
}

function resetPagedTab(tab) {
    const st = pagedStateOf(tab);
    st.rows = [];
    st.total = undefined;
    st.loading = false;
    st.loaded = false;
    st.hasMore = true;
    st.paramKey = '';
}

function resetPagedTables() {
    pagedState = {};
}

// The name the crawl start and the crawl-file open call.
function resetPagedStates() {
    resetPagedTables();
}

function currentTableTab() {
    return tblTab;
}

function tblSearchRaw() {
    const input = $('tblSearch');
    return input ? input.value : '';
}

function tblSortParam() {
    if (tblSort.col < 0) {
        return '';
    }
    const column = colsFor(tblTab)[tblSort.col];
    if (!column || !column.k) {
        return '';
    }
    return column.k + ':' + (tblSort.asc ? 'asc' : 'desc');
}

function tblParamKey(tab) {
    return [tab, tblFilter || 'all', tblSearchRaw(), tblSortParam()].join('|');
}

function pagedEndpoint(tab) {
    if (tab === 'links') {
        return '/api/links';
    }
    if (tab === 'issues') {
        return '/api/issues';
    }
    if (tab === 'compare') {
        return '/api/compare';
    }
    if (hasOwn(CHAIN_TABS, tab)) {
        return '/api/chains?type=' + encodeURIComponent(CHAIN_TABS[tab]);
    }
    return '/api/table?tab=' + encodeURIComponent(tab);
}

function pagedRequestURL(tab, offset) {
    const endpoint = pagedEndpoint(tab);
    return (
        endpoint +
        (endpoint.includes('?') ? '&' : '?') +
        'offset=' +
        encodeURIComponent(offset) +
        '&limit=' +
        encodeURIComponent(pagedLimit) +
        '&filter=' +
        encodeURIComponent(tblFilter || 'all') +
        '&q=' +
        encodeURIComponent(tblSearchRaw()) +
        '&sort=' +
        encodeURIComponent(tblSortParam())
    );
}

function pagedReplyRows(answer) {
    const a = isPlainObject(answer) ? answer : {};
    if (Array.isArray(a.rows)) {
        return a.rows;
    }
    if (Array.isArray(a.links)) {
        return a.links;
    }
    if (isPlainObject(a.compare) && Array.isArray(a.compare.rows)) {
        return a.compare.rows;
    }
    return [];
}

function tblText(ru, en) {
    return getUiLang() === 'en' ? en : ru;
}

async function loadPagedRows(tab, append) {
    if (!isPagedTab(tab)) {
        return;
    }
    const key = tblParamKey(tab);
    const st = pagedStateOf(tab);
    if (st.loading) {
        return;
    }
    if (!append && st.paramKey !== '' && st.paramKey !== key) {
        resetPagedTab(tab);
    }
    st.paramKey = key;
    st.loading = true;
    const offset = append ? st.rows.length : 0;
    const url = pagedRequestURL(tab, offset);
    setCopyHint(tblText('Загружаю ', 'Loading ') + tab + '...');
    const gen = ++pagedGenSeq;
    st.gen = gen;
    const current = () => {
        const now = pagedStateOf(tab);
        return now.paramKey === key && now.gen === gen ? now : null;
    };
    let answer;
    try {
        answer = await apiJSON(url);
    } catch (e) {
        const now = current();
        if (now) {
            now.loading = false;
            if (tab === tblTab) {
                setCopyHint(tblText('Не удалось загрузить: ', 'Loading failed: ') + ((e && e.message) || String(e)));
            }
        }
        return;
    }
    const now = current();
    if (!now) {
        return;
    }
    const rows = pagedReplyRows(answer);
    now.rows = append ? now.rows.concat(rows) : rows;
    now.total = typeof answer.total === 'number' ? answer.total : now.rows.length;
    // An appended page that brought nothing ends the paging, so a total that
    // shrank meanwhile cannot keep the prefetch asking forever.
    now.hasMore = (answer.hasMore === true || now.rows.length < now.total) && !(append && rows.length === 0);
    now.loaded = !now.hasMore;
    now.loading = false;
    D.tableTotals[tab] = now.total;
    if (tab === tblTab) {
        applyTblFilter(true);
        setCopyHint(tblText('Загружено ', 'Loaded ') + now.rows.length + ' / ' + now.total);
    }
    updateTblBadges();
}

function ensureHeavyTabData(tab) {
    if (!isPagedTab(tab)) {
        return;
    }
    const st = pagedStateOf(tab);
    const key = tblParamKey(tab);
    if (st.paramKey !== '' && st.paramKey !== key) {
        resetPagedTab(tab);
    }
    st.paramKey = key;
    if (st.loading || st.rows.length > 0 || st.loaded || !st.hasMore) {
        return;
    }
    loadPagedRows(tab, false);
}

function maybeLoadMorePagedRows() {
    if (!isPagedTab(tblTab)) {
        return;
    }
    const st = pagedStateOf(tblTab);
    if (st.loading || !st.hasMore || st.rows.length === 0) {
        return;
    }
    if (tblVirtualEnd >= Math.max(0, st.rows.length - TBL_PREFETCH_ROWS)) {
        loadPagedRows(tblTab, true);
    }
}

// The PageSpeed tab: at most one row, from the site record.
function pageSpeedRows() {
    const si = isPlainObject(D.si) ? D.si : {};
    const mobile = numberOr0(si.ps_mobile_performance);
    const desktop = numberOr0(si.ps_performance);
    const error = textOf(si.ps_error);
    if (!hasValue(si.ps_status) && !mobile && !desktop && !error) {
        return [];
    }
    return [
        {
            url: textOf(si.base_url),
            status: error ? 0 : 200,
            title: 'PageSpeed',
            description: error || 'Mobile ' + (mobile || '—') + ', Desktop ' + (desktop || '—'),
            ps_mobile: mobile,
            ps_desktop: desktop,
            ps_accessibility: numberOr0(si.ps_accessibility),
            ps_seo: numberOr0(si.ps_seo),
            ps_best: numberOr0(si.ps_best_practices),
            ps_status: textOf(si.ps_status),
            ps_error: error,
        },
    ];
}

const HELD_LISTS = Object.freeze({ internal: 'rows', errors: 'errors', external: 'ext', titleDupes: 'titleDupes', descDupes: 'descDupes' });

// The rows the page holds for a tab: a paged tab's loaded rows (before its first
// load, the light report's list of the same name), the local tab's rows.
function getSrcForTab(tab) {
    if (tab === LOCAL_TABLE_TAB) {
        return pageSpeedRows();
    }
    const st = pagedState[tab];
    if (st && st.rows.length > 0) {
        return st.rows;
    }
    const held = hasOwn(HELD_LISTS, tab) ? D[HELD_LISTS[tab]] : null;
    return Array.isArray(held) ? held : [];
}

function tabCount(key) {
    const st = pagedState[key];
    if (st && typeof st.total === 'number') {
        return st.total;
    }
    const total = D.tableTotals[key];
    if (typeof total === 'number') {
        return total;
    }
    return getSrcForTab(key).length;
}

function rowSearchText(row) {
    const parts = [
        'url',
        'source',
        'target',
        'final_url',
        'canonical_url',
        'hreflang_url',
        'issue',
        'detail',
        'anchor',
        'image_alt',
        'rel',
        'title',
        'description',
        'h1',
        'canonical',
        'schema_types',
    ].map((k) => textOf(row[k]));
    parts.push(listValue(row.chain).join(' '));
    return parts.join(' ').toLowerCase();
}

function tblSortValue(row, key) {
    if (key === '_tlen') {
        return rlen(row.title);
    }
    if (key === '_dlen') {
        return rlen(row.description);
    }
    if (key === '_url_len') {
        return rlen(row.url);
    }
    const v = row[key];
    return typeof v === 'number' ? v : textOf(v).toLowerCase();
}

function sortLocalRows(rows) {
    const column = colsFor(tblTab)[tblSort.col];
    if (tblSort.col < 0 || !column || !column.k) {
        return rows;
    }
    const dir = tblSort.asc ? 1 : -1;
    // Array sort is stable, so equal values keep their order.
    return rows.sort((a, b) => {
        const x = tblSortValue(a, column.k);
        const y = tblSortValue(b, column.k);
        if (x < y) {
            return -dir;
        }
        return x > y ? dir : 0;
    });
}

function resetTblView() {
    tblVirtualStart = 0;
    tblVirtualEnd = 0;
    clearTblSelection(false);
    const wrap = $('tblWrap');
    if (wrap) {
        wrap.scrollTop = 0;
    }
}

function setTblCounters(shown, total) {
    setNodeText('tblShown', shown);
    setNodeText('tblTotal', total);
}

function logTableTiming(started) {
    console.log('[Orvanta table]', tblTab, tblRows.length, tblFilteredTotal, (performance.now() - started).toFixed(1) + ' ms', tblVirtualEnd - tblVirtualStart);
}

function applyTblFilter(keepScroll) {
    const started = performance.now();
    if (isPagedTab(tblTab)) {
        const st = pagedStateOf(tblTab);
        const key = tblParamKey(tblTab);
        if (st.paramKey !== '' && st.paramKey !== key) {
            resetPagedTab(tblTab);
        }
        st.paramKey = key;
        if (st.rows.length === 0 && !st.loading && st.hasMore) {
            loadPagedRows(tblTab, false);
        }
        tblRows = st.rows.slice();
        tblFilteredTotal = typeof st.total === 'number' ? st.total : st.rows.length;
        if (!keepScroll) {
            resetTblView();
        }
        buildTblBody(true);
        const held = tblRows.length;
        setTblCounters(held + (tblFilteredTotal > held ? ' из ' + tblFilteredTotal : ''), tblFilteredTotal);
        if (st.loading) {
            setCopyHint('Загружаю данные вкладки...');
        } else if (st.hasMore) {
            setCopyHint('Порционная загрузка: ' + held + ' из ' + tblFilteredTotal);
        } else {
            setCopyHint('');
        }
    } else {
        const source = getSrcForTab(tblTab);
        const q = tblSearchRaw().trim().toLowerCase();
        tblRows = sortLocalRows(source.filter((row) => matchTblFilter(row) && (q === '' || rowSearchText(row).includes(q))));
        tblFilteredTotal = tblRows.length;
        resetTblView();
        buildTblBody(true);
        setTblCounters(tblRows.length, source.length);
        setCopyHint(tblRows.length > 500 ? 'Виртуальный скролл: в DOM только видимые строки из ' + tblRows.length : '');
    }
    updateTblBadges();
    logTableTiming(started);
}

function tblLoadingNow() {
    return isPagedTab(tblTab) && pagedStateOf(tblTab).loading;
}

function buildTblBody(forceDetail) {
    const started = performance.now();
    const body = $('tblBody');
    if (!body) {
        return;
    }
    const cols = colsFor(tblTab);
    const wrap = $('tblWrap');
    const viewport = wrap && wrap.clientHeight ? wrap.clientHeight : TBL_DEFAULT_VIEWPORT;
    const scrollTop = wrap ? wrap.scrollTop : 0;
    const n = tblRows.length;
    const start = Math.max(0, Math.floor(scrollTop / tblRowHeight) - tblOverscan);
    const visible = Math.ceil(viewport / tblRowHeight) + 2 * tblOverscan;
    const end = Math.min(n, start + visible);
    tblVirtualStart = start;
    tblVirtualEnd = end;
    const parts = [];
    if (n === 0) {
        parts.push(
            '<tr class="tbl-empty"><td colspan="' +
                cols.length +
                '" style="height:44px">' +
                (tblLoadingNow() ? 'Загружаю данные...' : 'Нет данных') +
                '</td></tr>'
        );
    } else {
        if (start > 0) {
            parts.push('<tr class="tbl-spacer"><td colspan="' + cols.length + '" style="height:' + start * tblRowHeight + 'px"></td></tr>');
        }
        for (let i = start; i < end; i++) {
            const row = tblRows[i];
            const r = isPlainObject(row) ? row : {};
            let cells = '';
            for (let c = 0; c < cols.length; c++) {
                const w = cols[c].w;
                cells +=
                    '<td data-idx="' + i + '" data-col="' + c + '" style="width:' + w + 'px;max-width:' + w + 'px">' + cols[c].r(r) + '</td>';
            }
            parts.push('<tr class="tbl-row' + (row === selectedTblRow ? ' selected' : '') + '" data-idx="' + i + '">' + cells + '</tr>');
        }
        if (end < n) {
            parts.push('<tr class="tbl-spacer"><td colspan="' + cols.length + '" style="height:' + (n - end) * tblRowHeight + 'px"></td></tr>');
        }
    }
    body.innerHTML = parts.join('');
    paintTblSelection();
    if (forceDetail !== false) {
        renderDetailBody();
    }
    maybeLoadMorePagedRows();
    console.log('[Orvanta table render]', tblTab, n, start, end, body.rows.length, (performance.now() - started).toFixed(1) + ' ms');
}

function onTblScroll() {
    if (tblScrollFrame) {
        return;
    }
    tblScrollFrame = requestAnimationFrame(() => {
        tblScrollFrame = 0;
        buildTblBody(false);
    });
}

function renderTblHeader() {
    const head = $('tblHead');
    if (!head) {
        return;
    }
    const cols = colsFor(tblTab);
    head.innerHTML =
        '<tr>' +
        cols
            .map((c, i) => {
                const sorted = tblSort.col === i;
                const cls = sorted ? ' class="sorted ' + (tblSort.asc ? 'asc' : 'desc') + '"' : '';
                const mark = sorted ? '<span class="sort-mark">' + (tblSort.asc ? '▲' : '▼') + '</span>' : '';
                return (
                    '<th data-action="sortTblColumn" data-arg="' + i + '"' + cls + ' style="width:' + c.w + 'px;min-width:' + Math.round(c.w * 0.4) + 'px">' + esc(c.l) + mark + '</th>'
                );
            })
            .join('') +
        '</tr>';
}

function sortTblColumn(index) {
    const i = Number(index);
    if (!Number.isInteger(i) || i < 0) {
        return;
    }
    if (tblSort.col === i) {
        tblSort.asc = !tblSort.asc;
    } else {
        tblSort = { col: i, asc: true };
    }
    if (isPagedTab(tblTab)) {
        resetPagedTab(tblTab);
    }
    renderTblHeader();
    applyTblFilter(false);
}

function setTblFilter(key) {
    tblFilter = typeof key === 'string' && key !== '' ? key : 'all';
    if (isPagedTab(tblTab)) {
        resetPagedTab(tblTab);
    }
    const select = $('tblFilterSel');
    if (select && select.value !== tblFilter) {
        select.value = tblFilter;
    }
    applyTblFilter(false);
}

function scheduleTblFilter() {
    clearTimeout(tblSearchTimer);
    tblSearchTimer = setTimeout(() => {
        tblSearchTimer = null;
        applyTblFilter(false);
    }, TBL_SEARCH_DELAY_MS);
}

function setCopyHint(text) {
    setNodeText('tblHint', text ? text : ui().table.copy);
}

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

// Rows: selection for the detail panel and opening the row's address.
function rowAt(el) {
    const tr = el instanceof Element ? el.closest('tr.tbl-row') : null;
    if (!tr) {
        return null;
    }
    const i = Number(tr.dataset.idx);
    return Number.isInteger(i) && i >= 0 && i < tblRows.length ? { tr, row: tblRows[i] } : null;
}

function selectTblRow(row, tr) {
    const body = $('tblBody');
    if (body) {
        for (const el of body.querySelectorAll('tr.selected')) {
            el.classList.remove('selected');
        }
    }
    selectedTblRow = row;
    if (tr) {
        tr.classList.add('selected');
    }
    renderDetailBody();
    updateTblBadges();
}

function onTblRowClick(event) {
    if (tblSel.dragging) {
        return;
    }
    const hit = rowAt(event.target);
    if (hit) {
        selectTblRow(hit.row, hit.tr);
    }
}

function onTblRowDoubleClick(event) {
    const hit = rowAt(event.target);
    if (hit) {
        selectTblRow(hit.row, hit.tr);
        openSelectedRowURL();
    }
}

function rowOpenURL(row) {
    if (!isPlainObject(row)) {
        return '';
    }
    for (const k of ['url', 'target', 'final_url', 'canonical_url', 'hreflang_url', 'source']) {
        if (hasValue(row[k])) {
            return textOf(row[k]);
        }
    }
    return '';
}

function openSelectedRowURL() {
    const url = rowOpenURL(selectedTblRow);
    if (!url) {
        return;
    }
    setCopyHint('Открываю URL: ' + url);
    openURLValue(url);
}

function tableRowSelected() {
    return selectedTblRow !== null;
}

function tableCellSelected() {
    return tblSel.start !== null;
}

// Cell selection: a rectangle between two corner cells.
function cellAt(el) {
    const td = el instanceof Element ? el.closest('td[data-col]') : null;
    if (!td) {
        return null;
    }
    const r = Number(td.dataset.idx);
    const c = Number(td.dataset.col);
    return Number.isInteger(r) && Number.isInteger(c) ? { r, c } : null;
}

function onTblCellDown(event) {
    const cell = cellAt(event.target);
    if (!cell || event.button !== 0) {
        return;
    }
    event.preventDefault();
    const wrap = $('tblWrap');
    if (wrap) {
        wrap.focus({ preventScroll: true });
    }
    if (event.shiftKey && tblSel.start) {
        setTblSelection(tblSel.start, cell);
    } else {
        setTblSelection(cell, cell);
    }
    tblSel.dragging = true;
}

function onTblCellOver(event) {
    if (!tblSel.dragging) {
        return;
    }
    const cell = cellAt(event.target);
    if (cell && (!tblSel.end || cell.r !== tblSel.end.r || cell.c !== tblSel.end.c)) {
        setTblSelection(tblSel.start, cell);
    }
}

function onDocumentMouseDown(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('#tblBody, #tblHead, .tbl-filterbar')) {
        return;
    }
    if (tblSel.start) {
        clearTblSelection(true);
        setCopyHint('');
    }
}

function setTblSelection(start, end) {
    tblSel.start = start;
    tblSel.end = end;
    paintTblSelection();
}

function clearTblSelection(paint) {
    tblSel = { start: null, end: null, dragging: false };
    if (paint) {
        paintTblSelection();
    }
}

function normalizeSel() {
    if (!tblSel.start || !tblSel.end) {
        return null;
    }
    return {
        r0: Math.min(tblSel.start.r, tblSel.end.r),
        r1: Math.max(tblSel.start.r, tblSel.end.r),
        c0: Math.min(tblSel.start.c, tblSel.end.c),
        c1: Math.max(tblSel.start.c, tblSel.end.c),
    };
}

function paintTblSelection() {
    const body = $('tblBody');
    if (!body) {
        return;
    }
    for (const td of body.querySelectorAll('td.cell-sel')) {
        td.classList.remove('cell-sel');
    }
    const s = normalizeSel();
    if (!s) {
        return;
    }
    for (const td of body.querySelectorAll('td[data-col]')) {
        const r = Number(td.dataset.idx);
        const c = Number(td.dataset.col);
        if (r >= s.r0 && r <= s.r1 && c >= s.c0 && c <= s.c1) {
            td.classList.add('cell-sel');
        }
    }
    setCopyHint('Выбрано ячеек: ' + (s.r1 - s.r0 + 1) * (s.c1 - s.c0 + 1) + '. Ctrl+C скопирует выделение');
}

function tblCopyVal(row, column) {
    const key = column.k;
    if (key === '_tlen' || key === '_dlen' || key === '_url_len') {
        const n = tblSortValue(row, key);
        return n ? String(n) : '';
    }
    const v = row[key];
    if (v === undefined || v === null) {
        return '';
    }
    if (Array.isArray(v)) {
        return v.map((x) => textOf(x)).join(' | ');
    }
    return isPlainObject(v) ? JSON.stringify(v) : String(v);
}

function tblSelectionText() {
    const s = normalizeSel();
    if (!s) {
        return '';
    }
    const cols = colsFor(tblTab);
    const lines = [];
    for (let r = s.r0; r <= s.r1 && r < tblRows.length; r++) {
        const row = isPlainObject(tblRows[r]) ? tblRows[r] : {};
        const cells = [];
        for (let c = s.c0; c <= s.c1 && c < cols.length; c++) {
            cells.push(tblCopyVal(row, cols[c]));
        }
        lines.push(cells.join('\t'));
    }
    return lines.join('\n');
}

function copyHintFor(text) {
    setCopyHint('Скопировано: ' + text.split('\n').length + ' строк');
}

// The browser's copy event on the table screen: the selected cells, else the
// selected row's address. Copying inside a text field is left to the field.
function onTblCopy(event) {
    if (!isScreenShown('screen-table') || isTypingTarget(document.activeElement)) {
        return;
    }
    const text = tblSelectionText() || rowOpenURL(selectedTblRow);
    if (!text || !event.clipboardData) {
        return;
    }
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
    copyHintFor(text);
}

// The data actions of the table view.
async function recrawlZero() {
    if (D.rows.length === 0) {
        showReports();
        return;
    }
    const zero = auditCount('no_response');
    if (zero === 0) {
        setStatus('ok', 'URL со статусом 0 нет');
        setCopyHint('URL со статусом 0 нет');
        return;
    }
    setStatus('run', 'Recrawl 0: перепроверяю ' + zero + ' URL');
    setCopyHint('Recrawl 0 выполняется...');
    try {
        const answer = await apiJSON('/api/recrawl-zero', { method: 'POST' });
        if (!isPlainObject(answer) || answer.ok !== true) {
            throw new Error((isPlainObject(answer) && textOf(answer.error)) || 'recrawl failed');
        }
        resetPagedTables();
        await refreshFullReport(false, { light: true });
        renderTbl();
        const text = 'Recrawl 0: обновлено ' + numberOr0(answer.updated) + ' из ' + numberOr0(answer.checked);
        setStatus('ok', text);
        setCopyHint(text);
    } catch (e) {
        setStatus('warn', 'Recrawl 0: ошибка');
        setCopyHint((e && e.message) || 'Ошибка recrawl');
    }
}

async function compareLatestUI() {
    const en = getUiLang() === 'en';
    setStatus('run', en ? 'Comparing latest crawls...' : 'Сравниваю последние краулы...');
    try {
        const answer = await apiJSON('/api/compare/latest', { method: 'POST' });
        if (!isPlainObject(answer) || answer.ok === false) {
            throw new Error('compare failed');
        }
        let compare;
        if (isPlainObject(answer.compare)) {
            compare = Object.assign({}, answer.compare);
            compare.rows = Array.isArray(compare.rows) ? compare.rows : [];
        } else {
            compare = { rows: Array.isArray(answer.rows) ? answer.rows : [] };
        }
        D.compare = compare;
        D.tableTotals.compare = compare.rows.length;
        resetPagedTab('compare');
        openTableTab('compare');
        setStatus('ok', en ? 'Compare ready' : 'Сравнение готово');
    } catch (e) {
        setStatus('warn', en ? 'Compare failed' : 'Не удалось сравнить краулы');
        showInfoModal(
            en ? 'Compare Crawls' : 'Сравнение краулов',
            en ? 'Need at least two saved .wrcrawl.json files in audits folder.' : 'Нужно минимум два сохранённых .wrcrawl.json в папке audits.'
        );
    }
}

// The table chrome in the current language; a hint that reports a recrawl is
// left as it stands.
function applyTableCaptions(t) {
    const screen = $('screen-table');
    if (screen) {
        applyMarkedCaptions(t, screen);
    }
}

function refreshTablesForLanguage() {
    const hint = $('tblHint') ? $('tblHint').textContent : '';
    renderSeoChecks();
    renderSeoTabs();
    renderDetailTabs();
    renderDetailBody();
    if (isScreenShown('screen-table')) {
        renderTbl();
    } else {
        updateTblBadges();
    }
    if (hint.includes('Recrawl')) {
        setNodeText('tblHint', hint);
    }
}

onPageHook('boot', () => {
    makeCols();
    bindTableListeners();
    renderSeoTabs();
    renderDetailTabs();
    renderDetailBody();
});
onPageHook('settingsShown', renderSeoChecks);
onPageHook('languageSwitch', refreshTablesForLanguage);
onPageHook('auditReset', () => {
    selectedTblRow = null;
    clearTblSelection(false);
});

PAGE_ACTIONS.switchTab = (el) => switchTab(el.dataset.arg);
PAGE_ACTIONS.sortTblColumn = (el) => sortTblColumn(el.dataset.arg);
PAGE_ACTIONS.recrawlZero = () => recrawlZero();
PAGE_ACTIONS.compareLatestUI = () => compareLatestUI();
PAGE_ACTIONS.openSelectedRowURL = () => openSelectedRowURL();
PAGE_CHANGES.setSeoTabEnabled = (el) => setSeoTabEnabled(el.dataset.arg, el.checked);
