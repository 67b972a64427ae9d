// The filter list of each table tab. The program judges every key of the paged
// tabs by its own rule table; the page applies rules only to the PageSpeed tab,
// the one tab it builds itself.

const TBL_STATUS_FILTERS = Object.freeze([
    ['2xx', '2xx'],
    ['3xx', '3xx'],
    ['4xx', '4xx'],
    ['5xx', '5xx'],
]);
const TBL_KIND_FILTERS = Object.freeze([
    ['html', 'HTML'],
    ['javascript', 'JavaScript'],
    ['css', 'CSS'],
    ['images', 'Images'],
    ['media', 'Media'],
    ['fonts', 'Fonts'],
    ['xml', 'XML'],
    ['pdf', 'PDF'],
    ['other', 'Other'],
    ['unknown', 'Unknown'],
]);
const TBL_PRESENCE_FILTERS = Object.freeze([
    ['missing', 'Missing'],
    ['present', 'Present'],
]);

// The options after "all" for each tab; the zero option of the internal and
// external tabs is the one label that follows the language.
const TBL_FILTER_TABLE = Object.freeze({
    response: TBL_STATUS_FILTERS.concat([
        ['zero', 'No Response (0)'],
        ['redirect', 'Redirects'],
    ]),
    titles: [
        ['missing', 'Missing'],
        ['duplicate', 'Duplicate'],
        ['over70', 'Over 70 Characters'],
        ['below10', 'Below 10 Characters'],
    ],
    descriptions: [
        ['missing', 'Missing'],
        ['duplicate', 'Duplicate'],
        ['over155', 'Over 155 Characters'],
        ['below70', 'Below 70 Characters'],
    ],
    images: [
        ['missingAlt', 'Missing Alt Text'],
        ['hasImages', 'Has Images'],
    ],
    canonicals: TBL_PRESENCE_FILTERS,
    hreflang: TBL_PRESENCE_FILTERS,
    amp: TBL_PRESENCE_FILTERS,
    structured: TBL_PRESENCE_FILTERS,
    'canonical-issues': [
        ['missingSelf', 'Missing Self Reference'],
        ['non200', 'Non-200 / No Response'],
        ['redirected', 'Canonical Redirects'],
        ['chain', 'Chain'],
        ['loop', 'Loop'],
        ['external', 'External'],
        ['multiple', 'Multiple'],
    ],
    directives: [
        ['noindex', 'Noindex'],
        ['nofollow', 'Nofollow'],
    ],
    pagination: TBL_PRESENCE_FILTERS.concat([
        ['prev', 'rel prev'],
        ['next', 'rel next'],
    ]),
    'hreflang-issues': [
        ['missingReturn', 'Missing Return Tag'],
        ['non200', 'Non-200 / No Response'],
        ['redirected', 'Redirected URL'],
        ['invalidLang', 'Invalid Language'],
        ['missingXDefault', 'Missing x-default'],
        ['missingSelf', 'Missing Self Reference'],
    ],
    content: [
        ['lowContent', 'Low Content'],
        ['thin', 'Thin < 200 Words'],
        ['lowReadability', 'Low Readability'],
    ],
    url: [
        ['tooLong', 'Too Long'],
        ['uppercase', 'Uppercase'],
        ['underscores', 'Underscores'],
        ['parameters', 'Parameters'],
        ['encoded', 'Encoded Characters'],
        ['longSlug', 'Long Slug'],
    ],
    security: [
        ['http', 'HTTP / Not Secure'],
        ['missingHsts', 'Missing HSTS'],
        ['missingCsp', 'Missing CSP'],
        ['missingXFrame', 'Missing X-Frame'],
        ['mixed', 'Mixed Content'],
        ['insecureForms', 'Insecure Forms'],
        ['errors', '4xx/5xx'],
    ],
    links: [
        ['internal', 'Internal'],
        ['external', 'External'],
        ['broken', 'Broken'],
        ['redirect', 'Redirects'],
        ['nofollow', 'Nofollow'],
        ['follow', 'Follow'],
        ['image', 'Image Links'],
        ['canonical', 'Canonical Links'],
        ['hreflang', 'Hreflang Links'],
        ['zero', 'No Response (0)'],
    ],
    'redirect-chains': [
        ['chain', 'Chains > 1 Hop'],
        ['loop', 'Loops'],
        ['toError', 'Redirect to 4xx/5xx'],
        ['toNoResponse', 'Redirect to No Response'],
        ['toNonIndexable', 'Redirect to Non-Indexable'],
        ['httpHttps', 'HTTP → HTTPS'],
        ['httpsHttp', 'HTTPS → HTTP'],
    ],
    'sitemap-issues': [
        ['notCrawled', 'In Sitemap Not Crawled'],
        ['notInSitemap', 'Crawled Not In Sitemap'],
        ['non200', 'Non-200 / No Response'],
        ['nonIndexable', 'Non-Indexable'],
        ['canonicalized', 'Canonicalizes Elsewhere'],
        ['redirects', 'Redirects'],
        ['duplicate', 'Duplicate'],
    ],
    pagespeed: [
        ['done', 'Has Data'],
        ['error', 'Error'],
    ],
    mobile: [
        ['missingViewport', 'Missing Viewport'],
        ['hasViewport', 'Has Viewport'],
    ],
});

// The options of a tab as {key, label}, "all" first, in the current language.
function tblFilterOptions(tab) {
    const en = getUiLang() === 'en';
    const options = [{ key: 'all', label: en ? 'All' : 'Все' }];
    let rest = TBL_FILTER_TABLE[tab] || [];
    if (tab === 'internal' || tab === 'external') {
        rest = TBL_STATUS_FILTERS.concat([['zero', en ? '0 / No Response' : '0 / Нет ответа']], TBL_KIND_FILTERS);
    }
    for (const [key, label] of rest) {
        options.push({ key, label });
    }
    return options;
}

// Fills the filter select with the current tab's options; a preset the list
// does not offer becomes "all".
function renderTblFilter() {
    const options = tblFilterOptions(tblTab);
    if (!options.some((o) => o.key === tblFilter)) {
        tblFilter = 'all';
    }
    const select = $('tblFilterSel');
    if (!select) {
        return;
    }
    select.innerHTML = options
        .map((o) => '<option value="' + esc(o.key) + '"' + (o.key === tblFilter ? ' selected' : '') + '>' + esc(o.label) + '</option>')
        .join('');
    select.value = tblFilter;
}

// The menus open a tab with a preset filter.
function setTabAndFilter(tab, filter) {
    if (!openTableTab(tab)) {
        return;
    }
    tblFilter = typeof filter === 'string' && filter !== '' ? filter : 'all';
    renderTblFilter();
    setTblFilter(tblFilter);
}

// The PageSpeed tab's own rules; any other key passes every row.
function matchTblFilter(row) {
    if (tblFilter === '' || tblFilter === 'all') {
        return true;
    }
    if (tblFilter === 'done') {
        return [row.ps_mobile, row.ps_desktop, row.ps_seo].some((v) => (Number(v) || 0) !== 0);
    }
    if (tblFilter === 'error') {
        return typeof row.ps_error === 'string' && row.ps_error !== '';
    }
    return true;
}

PAGE_CHANGES.setTblFilter = (el) => setTblFilter(el.value);
