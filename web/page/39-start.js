// The start of a crawl: the settings gathered into the request, the page reset,
// and the start screen's listeners.

function uniquenessOf(raw) {
    const text = textOf(raw).trim();
    if (text === '') {
        return { checked: false, percent: 0 };
    }
    const n = parseFloat(text.replace(',', '.'));
    return { checked: true, percent: Number.isNaN(n) ? 0 : Math.min(100, Math.max(0, n)) };
}

function firstNonEmpty(...values) {
    for (const v of values) {
        const text = textOf(v);
        if (text !== '') {
            return text;
        }
    }
    return '';
}

// The crawl settings in the order the program reads them, or null when there is
// no address to crawl. Stores the keys, the custom patterns and the user agent
// on the way, as a start does.
async function buildCrawlRequest() {
    const options = getCrawlConfig();
    let url = $('urlInp').value.trim();
    // The first address the program admits from the list, its login taken
    // out: a refused entry never names the audit.
    if (!url && options.listMode === true) {
        url = (admitUrlList(textOf(options.urlList), '').urls[0] || '').split(/\s/)[0];
    }
    if (!url) {
        return null;
    }
    // A host may itself begin with "http", so only a real scheme is kept.
    if (!/^https?:\/\//i.test(url)) {
        url = 'https://' + url;
    }
    const maxPages = intOr($('maxPages').value, 0);
    const workers = intOr($('workers').value, 0) || 20;
    const timeoutSec = intOr($('settingsTimeout').value, 0) || 15;
    const unique = uniquenessOf($('settingsUniquePercent').value);
    const contentWatchKey = await keyForRequest('contentwatch');
    const pageSpeedKey = await keyForRequest('pagespeed');
    const customSearch = firstNonEmpty($('customSearchPattern').value.trim(), storeGet(STORAGE_KEYS.customSearch), options.customSearch);
    const customExtract = firstNonEmpty($('customExtractPattern').value.trim(), storeGet(STORAGE_KEYS.customExtract), options.customExtract);
    storeSet(STORAGE_KEYS.customSearch, customSearch);
    storeSet(STORAGE_KEYS.customExtract, customExtract);
    const typedAgent = $('settingsUserAgent').value.trim();
    if (typedAgent) {
        options.userAgent = typedAgent;
    }
    options.customSearch = customSearch;
    options.customExtract = customExtract;
    saveCrawlConfig(options);
    return {
        url: url,
        listMode: options.listMode === true,
        urlList: textOf(options.urlList),
        maxPages: maxPages,
        maxDepth: intOr(options.maxDepth, 0),
        workers: workers,
        useSitemap: $('chkSitemap').checked && options.discoverSitemaps !== false,
        collectExt: $('chkExt').checked,
        uniqueChecked: unique.checked,
        uniquePercent: unique.percent,
        contentWatchKey: contentWatchKey,
        pageSpeedKey: pageSpeedKey,
        customSearch: customSearch,
        customExtract: customExtract,
        includePattern: textOf(options.includePattern),
        excludePattern: textOf(options.excludePattern),
        userAgent: typedAgent || textOf(options.userAgent),
        userAgentPreset: textOf(options.userAgentPreset) || 'default',
        customHeaders: textOf(options.customHeaders),
        timeoutSec: timeoutSec,
        crawlDelayMs: intOr(options.crawlDelayMs, 0),
        crawlOutsideStartFolder: options.crawlOutsideStartFolder === true,
        crawlAllSubdomains: options.crawlAllSubdomains === true,
        ignoreUrlParams: options.ignoreUrlParams === true,
        removeUrlParams: textOf(options.removeUrlParams),
        ignoreFragments: options.ignoreFragments !== false,
        respectRobots: options.respectRobots !== false,
        crawlImages: options.crawlImages !== false,
        crawlCss: options.crawlCss !== false,
        crawlJs: options.crawlJs !== false,
        crawlPdf: options.crawlPdf === true,
        storeImages: options.storeImages !== false,
        storeCss: options.storeCss !== false,
        storeJs: options.storeJs !== false,
        storeHtml: options.storeHtml === true,
    };
}

let auditGathering = false;

// The start of a crawl: the agreement, the settings, the page reset, the request.
// The reply and the polls are the run's own (auditStartAnswered, startRunPolling).
async function startAudit() {
    if (!requireEula()) {
        setStatus('warn', 'Нужно принять соглашение');
        return;
    }
    // Reading the keys takes a moment; a second F5 meanwhile must not start twice.
    if (auditGathering) {
        return;
    }
    auditGathering = true;
    let body;
    try {
        body = await buildCrawlRequest();
    } finally {
        auditGathering = false;
    }
    if (!body) {
        $('urlInp').focus();
        return;
    }
    D = emptyAuditData();
    resetPagedStates();
    runPageHooks('auditReset');
    auditRunning = true;
    auditDoneNotice = false;
    auditStopping = false;
    setStatus('run', body.maxPages < 1 ? 'Аудит выполняется без лимита страниц' : 'Аудит выполняется');
    setNodeText('statusUrl', stripScheme(body.url));
    setStatusCounts(0, 0);
    setNodeText('crawlUrl', body.url);
    setNodeText('crawlStatus', 'Инициализация...');
    if ($('progressBar')) {
        $('progressBar').style.width = '0%';
    }
    for (const id of ['ccTotal', 'ccErrors', 'ccExt']) {
        setNodeText(id, '0');
    }
    showAppScreen('screen-crawl', 'navCurrent', 'flex');
    trackEvent('crawl_start', { count: body.maxPages });
    const reply = apiJSON('/api/start', { method: 'POST', body: body });
    startRunPolling();
    reply.then(auditStartAnswered, auditStartFailed);
}

function bindStartListeners() {
    const url = $('urlInp');
    url.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            startAudit();
        } else if (event.key === 'Escape') {
            closeUrlSuggest();
        }
    });
    url.addEventListener('focus', renderUrlSuggest);
    url.addEventListener('input', renderUrlSuggest);
    for (const id of ['settingsMaxPages', 'settingsWorkers', 'settingsUserAgent']) {
        $(id).addEventListener('change', syncCrawlerSettings);
    }
    $('crawlConfigMount').addEventListener('change', onCrawlConfigChange);
}
