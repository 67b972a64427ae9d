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
