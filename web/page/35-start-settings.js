// The crawl settings store: the options kept in browser storage under one key,
// with their defaults, and the settings fields that mirror them. A start gathers
// them into the 35-key request the program crawls by.

const CRAWL_CONFIG_KEY = STORAGE_KEYS.crawlConfig;

const crawlConfigDefaults = Object.freeze({
    includePattern: '',
    excludePattern: '',
    urlList: '',
    listMode: false,
    userAgentPreset: 'default',
    userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0.0.0 Safari/537.36',
    customHeaders: '',
    customSearch: '',
    customExtract: '',
    maxDepth: 0,
    crawlDelayMs: 0,
    crawlOutsideStartFolder: false,
    crawlAllSubdomains: false,
    ignoreUrlParams: false,
    removeUrlParams: '',
    ignoreFragments: true,
    respectRobots: true,
    discoverSitemaps: true,
    crawlImages: true,
    storeImages: true,
    crawlCss: true,
    storeCss: true,
    crawlJs: true,
    storeJs: true,
    crawlPdf: false,
    storeHtml: false,
    internalLinks: true,
    externalLinks: true,
    canonicals: true,
    pagination: true,
    hreflang: true,
    metaRefresh: true,
    iframes: true,
    amp: false,
    followNoFollow: false,
    rendering: false,
});

// Options that count only when exactly true; every other switch counts unless
// it is false.
const CRAWL_OPTIONS_EXACTLY_TRUE = new Set([
    'listMode',
    'crawlOutsideStartFolder',
    'crawlAllSubdomains',
    'ignoreUrlParams',
    'crawlPdf',
    'storeHtml',
    'amp',
    'followNoFollow',
    'rendering',
]);

function optionOn(options, name) {
    return CRAWL_OPTIONS_EXACTLY_TRUE.has(name) ? options[name] === true : options[name] !== false;
}

function intOr(value, fallback) {
    const n = parseInt(textOf(value), 10);
    return Number.isNaN(n) ? fallback : n;
}

function getCrawlConfig() {
    const options = Object.assign({}, crawlConfigDefaults);
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (isPlainObject(stored)) {
        for (const name of Object.keys(crawlConfigDefaults)) {
            if (hasOwn(stored, name)) {
                options[name] = stored[name];
            }
        }
    }
    for (const name of Object.keys(CREDENTIAL_STRIPPERS)) {
        const held = heldCredentials[name];
        if (held && options[name] === held.stripped) {
            options[name] = held.full;
        }
    }
    if (!options.customSearch) {
        options.customSearch = storeGet(STORAGE_KEYS.customSearch) || '';
    }
    if (!options.customExtract) {
        options.customExtract = storeGet(STORAGE_KEYS.customExtract) || '';
    }
    return options;
}

// A plain PageSpeed key that an earlier version kept among the options stays
// until the key store has taken it.
function saveCrawlConfig(options) {
    const out = {};
    for (const name of Object.keys(crawlConfigDefaults)) {
        if (hasOwn(options, name)) {
            out[name] = hasOwn(CREDENTIAL_STRIPPERS, name) ? storableOption(name, options[name]) : options[name];
        }
    }
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (isPlainObject(stored) && hasOwn(stored, 'pageSpeedKey')) {
        out.pageSpeedKey = stored.pageSpeedKey;
    }
    storeSetJSON(CRAWL_CONFIG_KEY, out);
}

function setFieldValue(id, value) {
    const el = $(id);
    if (el) {
        el.value = value;
    }
}

function setCfgVal(option, value) {
    if (option === 'pageSpeedKey') {
        const key = textOf(value).trim();
        setFieldValue('pageSpeedKey', key);
        setFieldValue('cfgPageSpeedKey', key);
        keyStoreSet('pagespeed', key).catch(() => {});
        return;
    }
    if (!hasOwn(crawlConfigDefaults, option)) {
        return;
    }
    const options = getCrawlConfig();
    options[option] = value;
    saveCrawlConfig(options);
    if (option === 'userAgent') {
        setFieldValue('settingsUserAgent', textOf(value));
    } else if (option === 'discoverSitemaps') {
        $('chkSitemap').checked = value === true;
    } else if (option === 'customSearch' || option === 'customExtract') {
        const storageKey = option === 'customSearch' ? STORAGE_KEYS.customSearch : STORAGE_KEYS.customExtract;
        storeSet(storageKey, textOf(value));
        setFieldValue(option === 'customSearch' ? 'customSearchPattern' : 'customExtractPattern', textOf(value));
    }
}

function syncCrawlerSettings() {
    $('maxPages').value = $('settingsMaxPages').value;
    $('workers').value = $('settingsWorkers').value;
    setCfgVal('userAgent', $('settingsUserAgent').value);
}
