// The start screen, the settings form with its crawl-configuration tree, the
// page's side of the key store, and the start of a crawl: the settings are
// gathered into the 35-key request the program crawls by.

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

function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
}

function intOr(value, fallback) {
    const n = parseInt(textOf(value), 10);
    return Number.isNaN(n) ? fallback : n;
}

// Logins written into listed addresses and the values of the secret headers
// stay in memory only: the stored options hold them stripped, and reading the
// options puts them back for as long as the stored text is the one they were
// stripped from, so every crawl of this run still sends them. The rules are the
// program's own, so that the page keeps what the program would keep.
const SECRET_HEADER_WORDS = ['token', 'key', 'auth', 'secret', 'session', 'password'];
const heldCredentials = {};

// Authorization, Proxy-Authorization, Cookie, and every name holding one of the
// words, in any letter case.
function isSecretHeaderName(name) {
    const lower = name.trim().toLowerCase();
    return lower === 'cookie' || SECRET_HEADER_WORDS.some((word) => lower.includes(word));
}

const BLANKS = ' \t\n\r\v\f';

// Where the text after "scheme://" or a leading "//" starts, blanks and quotes
// in front skipped; -1 for an entry written without either.
function authorityStart(entry) {
    const m = /^[ "']*(?:([a-z][a-z0-9+.-]*:)?\/\/)/i.exec(entry);
    if (!m) {
        return -1;
    }
    return m[0].length;
}

// One past the last "@" before the first "/", "?", "#", "\" or blank after
// `from`; `from` when there is none.
function userinfoEnd(entry, from) {
    let stop = from;
    while (stop < entry.length && !'/?#\\'.includes(entry[stop]) && !BLANKS.includes(entry[stop])) {
        stop += 1;
    }
    const at = entry.slice(from, stop).lastIndexOf('@');
    return at < 0 ? from : from + at + 1;
}

// The list's fields with the separator after each: line breaks and tabs always
// split, commas and semicolons only outside an entry's login.
function listFields(text) {
    const fields = [];
    for (;;) {
        let shielded = 0;
        const start = authorityStart(text);
        const lineEnd = text.search(/[\n\r\t]/);
        const line = lineEnd < 0 ? text.length : lineEnd;
        if (start >= 0 && start <= line) {
            shielded = userinfoEnd(text.slice(0, line), start);
        }
        const sep = text.slice(shielded).search(/[,;]/);
        const cut = Math.min(line, sep < 0 ? text.length : shielded + sep);
        fields.push({ text: text.slice(0, cut), sep: text.slice(cut, cut + 1) });
        if (cut >= text.length) {
            return fields;
        }
        text = text.slice(cut + 1);
    }
}

// A field without blanks and quotes at both ends, and where that entry starts
// in the field; '' for a comment.
function listEntryOf(field) {
    const trimmed = field.trim();
    const quotes = /^["']*/.exec(trimmed)[0].length;
    const entry = trimmed.slice(quotes).replace(/["']+$/, '');
    return { entry: entry.startsWith('#') ? '' : entry, at: field.length - field.trimStart().length + quotes };
}

// What completes the entry to an absolute address.
function completionOf(entry, base) {
    if (entry.startsWith('//')) {
        return 'https:';
    }
    if (entry.startsWith('/') && base) {
        return base;
    }
    return /^https?:\/\//i.test(entry) ? '' : 'https://';
}

function completeEntry(entry, base) {
    return (completionOf(entry, base) + entry).replace(/#+$/, '');
}

// Text after an entry's authority that holds another address's login: a "//"
// or a blank followed by an "@" before the next "/", "?", "#" or blank. A blank
// does not split the list, so a second address joined to the first by one
// would carry its login in the first one's path.
function holdsAnotherLogin(rest) {
    for (let at = 0; at < rest.length; at += 1) {
        let from;
        if (BLANKS.includes(rest[at])) {
            from = at + 1;
        } else if (rest.startsWith('//', at)) {
            from = at + 2;
        } else {
            continue;
        }
        let stop = from;
        while (stop < rest.length && !'/?#'.includes(rest[stop]) && !BLANKS.includes(rest[stop])) {
            stop += 1;
        }
        if (rest.slice(from, stop).includes('@')) {
            return true;
        }
    }
    return false;
}

function percentDecode(text) {
    return text.replace(/%([0-9a-fA-F]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)));
}

// A host and optional port as the program's URL reader takes them.
function validHostPort(text) {
    const v6 = /^\[([0-9a-fA-F:.]*)\](?::(\d*))?$/.exec(text);
    let host = text;
    let port = '';
    if (text.startsWith('[')) {
        if (!v6 || !v6[1].includes(':')) {
            return false;
        }
        host = v6[1];
        port = v6[2] || '';
    } else {
        const colon = text.lastIndexOf(':');
        if (colon >= 0) {
            host = text.slice(0, colon);
            port = text.slice(colon + 1);
        }
        if (/%(?![0-9a-fA-F]{2})/.test(host)) {
            return false;
        }
        // Letters beyond ASCII are international names, checked by the program.
        if (!/^[A-Za-z0-9\-._~!$&'()*+,;=\u0080-\uffff]*$/.test(percentDecode(host))) {
            return false;
        }
    }
    if (port && (!/^\d{1,5}$/.test(port) || Number(port) > 65535)) {
        return false;
    }
    return host !== '';
}

// A completed entry read for admission: { address, user, password, loginStart,
// loginEnd } (where the login stands in the entry) or { refused: 'encode' |
// 'colon' }.
function readListEntry(entry) {
    const start = authorityStart(entry);
    if (start < 0) {
        return { refused: 'encode' };
    }
    const loginEnd = userinfoEnd(entry, start);
    const address = entry.slice(0, start) + entry.slice(loginEnd);
    const rest = address.slice(start);
    const authorityEnd = rest.search(/[/?#\\]/);
    const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
    if (!validHostPort(authority)) {
        return { refused: 'encode' };
    }
    if (holdsAnotherLogin(rest.slice(rest.search(/[/?#\\ \t\n\r\v\f]|$/)))) {
        return { refused: 'encode' };
    }
    let queryAt = start;
    while (queryAt < entry.length && entry[queryAt] !== '?' && entry[queryAt] !== '#' && !BLANKS.includes(entry[queryAt])) {
        queryAt += 1;
    }
    const rel = entry.slice(start).search(/[/\\]/);
    const slash = rel < 0 ? -1 : start + rel;
    const lastAt = entry.slice(0, queryAt).lastIndexOf('@');
    if (slash >= 0 && lastAt >= 0 && slash < lastAt && entry.slice(slash, lastAt).includes(':')) {
        return { refused: 'encode' };
    }
    let user = '';
    let password = '';
    if (loginEnd > start) {
        const userinfo = entry.slice(start, loginEnd - 1);
        const colon = userinfo.indexOf(':');
        user = percentDecode(colon < 0 ? userinfo : userinfo.slice(0, colon));
        password = colon < 0 ? '' : percentDecode(userinfo.slice(colon + 1));
        if (user.includes(':')) {
            return { refused: 'colon' };
        }
    }
    return { address, user, password, loginStart: start, loginEnd };
}

// One field of the list as the program admits it, and where the login written
// into the field stands in it: the addresses and the stored copy of the list
// both come from this reading, so the copy loses exactly what the crawl takes
// out. null for an empty field or a comment.
function readListField(field, base) {
    const { entry, at } = listEntryOf(field);
    if (!entry) {
        return null;
    }
    const prefix = completionOf(entry, base).length;
    const read = readListEntry(completeEntry(entry, base));
    read.loginFrom = 0;
    read.loginTo = 0;
    // A login that came in with the base is not the field's to lose.
    if (!read.refused && read.loginEnd > read.loginStart && read.loginStart >= prefix) {
        read.loginFrom = at + read.loginStart - prefix;
        read.loginTo = at + read.loginEnd - prefix;
    }
    return read;
}

// The admitted addresses of a list, logins taken out, and the numbers of the
// refused entries; as the program reads the list.
function admitUrlList(text, base) {
    const urls = [];
    const admitted = [];
    const refused = [];
    let number = 0;
    for (const field of listFields(text)) {
        const read = readListField(field.text, base);
        if (!read) {
            continue;
        }
        number += 1;
        if (read.refused) {
            refused.push({ number, reason: read.refused });
        } else if (!urls.includes(read.address)) {
            urls.push(read.address);
            admitted.push({ address: read.address, user: read.user, password: read.password });
        }
    }
    return { urls, admitted, refused };
}

// Each admitted entry without its login, each refused one taken out whole:
// a refused entry may be half a password.
function listWithoutLogins(text) {
    return listFields(text)
        .map((field) => {
            const read = readListField(field.text, 'https://base.invalid');
            if (!read) {
                return field.text + field.sep;
            }
            return (read.refused ? '' : field.text.slice(0, read.loginFrom) + field.text.slice(read.loginTo)) + field.sep;
        })
        .join('');
}

// A secret header keeps its name, so the user sees what to fill in again; a
// commented-out one keeps no value either.
function headersWithoutCredentials(text) {
    return text
        .split('\n')
        .map((line) => {
            const colon = line.indexOf(':');
            const name = colon < 0 ? '' : line.slice(0, colon).trim().replace(/^[#\s]+/, '');
            if (!name || !isSecretHeaderName(name)) {
                return line;
            }
            return line.slice(0, colon + 1) + (line.endsWith('\r') ? '\r' : '');
        })
        .join('\n');
}

const CREDENTIAL_STRIPPERS = Object.freeze({ urlList: listWithoutLogins, customHeaders: headersWithoutCredentials });

// The text to store for an option; what it leaves out is held in memory.
function storableOption(name, value) {
    if (typeof value !== 'string') {
        delete heldCredentials[name];
        return value;
    }
    const stripped = CREDENTIAL_STRIPPERS[name](value);
    if (stripped === value) {
        delete heldCredentials[name];
    } else {
        heldCredentials[name] = { full: value, stripped: stripped };
    }
    return stripped;
}

// Options stored by an earlier version may still hold logins: they leave
// storage at start-up and are kept in memory for this run, as typed ones are.
function moveStoredCredentials() {
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (!isPlainObject(stored)) {
        return;
    }
    let changed = false;
    for (const name of Object.keys(CREDENTIAL_STRIPPERS)) {
        if (hasOwn(stored, name) && typeof stored[name] === 'string') {
            const stripped = storableOption(name, stored[name]);
            changed = changed || stripped !== stored[name];
            stored[name] = stripped;
        }
    }
    if (changed) {
        storeSetJSON(CRAWL_CONFIG_KEY, stored);
    }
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

let crawlConfigActive = 'spider-crawl';
let crawlConfigDrawnLang = '';

function crawlConfigNode(id) {
    for (const group of CRAWL_CONFIG_TREE) {
        for (const [nodeId, label] of group.nodes) {
            if (nodeId === id) {
                return label;
            }
        }
    }
    return undefined;
}

function cfgCheck(options, name, label) {
    return (
        '<label class="check"><input type="checkbox" data-cfg="' +
        esc(name) +
        '"' +
        (optionOn(options, name) ? ' checked' : '') +
        '><span>' +
        esc(label) +
        '</span></label>'
    );
}

function cfgField(attrs, label, placeholder, value, extra) {
    const control = attrs.rows
        ? '<textarea rows="' + attrs.rows + '" ' + attrs.bind + ' placeholder="' + esc(placeholder) + '" spellcheck="false">' + esc(value) + '</textarea>'
        : '<input type="' +
          (attrs.type || 'text') +
          '" ' +
          attrs.bind +
          (attrs.id ? ' id="' + attrs.id + '"' : '') +
          (attrs.range || '') +
          ' placeholder="' +
          esc(placeholder) +
          '" value="' +
          esc(value) +
          '" spellcheck="false"' +
          (extra || '') +
          '>';
    return '<label class="field"><span class="field-label">' + esc(label) + '</span>' + control + '</label>';
}

function cfgFoot(text) {
    return '<div class="foot">' + esc(text) + '</div>';
}

// Under the two fields whose logins and credential headers are held in memory only.
function cfgNotKept(c) {
    return '<div class="foot not-kept">' + esc(c.notKept) + '</div>';
}

const CRAWL_PANEL_CHECKS = [
    'listMode',
    'crawlImages',
    'storeImages',
    'crawlCss',
    'storeCss',
    'crawlJs',
    'storeJs',
    'crawlPdf',
    'storeHtml',
    'internalLinks',
    'externalLinks',
    'canonicals',
    'pagination',
    'hreflang',
    'amp',
    'metaRefresh',
    'iframes',
];
const ADVANCED_PANEL_CHECKS = ['crawlOutsideStartFolder', 'crawlAllSubdomains', 'ignoreUrlParams', 'ignoreFragments'];
const ROBOTS_PANEL_CHECKS = ['respectRobots', 'discoverSitemaps', 'followNoFollow'];

function crawlConfigPanel(node, options, t) {
    const c = t.crawlConfig;
    const bind = (name) => 'data-cfg="' + name + '"';
    const checks = (names, labels) =>
        '<div class="check-grid">' + names.map((n, i) => cfgCheck(options, n, labels[i])).join('') + '</div>';
    switch (node) {
        case 'spider-crawl':
            return (
                checks(CRAWL_PANEL_CHECKS, c.crawlChecks) +
                cfgField({ bind: bind('urlList'), rows: 6 }, c.urlList, c.urlListPh, textOf(options.urlList)) +
                cfgNotKept(c) +
                cfgFoot(c.crawlFoot)
            );
        case 'spider-limits':
        case 'speed':
            return (
                '<div class="field-grid">' +
                cfgField({ type: 'number', bind: 'data-mirror="settingsMaxPages"', range: ' min="0" max="1000000000"' }, t.settings.maxPages, '', $('settingsMaxPages').value) +
                cfgField({ type: 'number', bind: 'data-mirror="settingsWorkers"', range: ' min="1" max="100"' }, t.settings.workers, '', $('settingsWorkers').value) +
                cfgField({ type: 'number', bind: 'data-mirror="settingsTimeout"', range: ' min="1" max="180"' }, t.settings.timeout, '', $('settingsTimeout').value) +
                cfgField({ type: 'number', bind: bind('maxDepth'), range: ' min="0"' }, c.maxDepth, c.zeroPh, textOf(options.maxDepth)) +
                cfgField({ type: 'number', bind: bind('crawlDelayMs'), range: ' min="0"' }, c.crawlDelay, c.zeroPh, textOf(options.crawlDelayMs)) +
                '</div>'
            );
        case 'spider-advanced':
            return (
                checks(ADVANCED_PANEL_CHECKS, c.advancedChecks) +
                cfgField({ bind: bind('removeUrlParams') }, c.removeParams, c.removeParamsPh, textOf(options.removeUrlParams)) +
                cfgFoot(c.advancedFoot)
            );
        case 'include':
            return cfgField({ bind: bind('includePattern') }, c.includeLabel, c.includePh, textOf(options.includePattern)) + cfgFoot(c.includeFoot);
        case 'exclude':
            return cfgField({ bind: bind('excludePattern') }, c.excludeLabel, c.excludePh, textOf(options.excludePattern)) + cfgFoot(c.excludeFoot);
        case 'user-agent':
            return (
                '<label class="field"><span class="field-label">' +
                esc(c.preset) +
                '</span><select data-cfg="userAgentPreset">' +
                c.presets
                    .map(([value, label]) => '<option value="' + esc(value) + '"' + (options.userAgentPreset === value ? ' selected' : '') + '>' + esc(label) + '</option>')
                    .join('') +
                '</select></label>' +
                cfgField({ bind: bind('userAgent') }, c.userAgent, c.userAgentPh, textOf(options.userAgent)) +
                cfgFoot(c.userAgentFoot)
            );
        case 'http-header':
            return (
                cfgField({ bind: bind('customHeaders'), rows: 6 }, c.headersLabel, c.headersPh, textOf(options.customHeaders)) +
                cfgNotKept(c) +
                cfgFoot(c.headersFoot)
            );
        case 'robots':
            return checks(ROBOTS_PANEL_CHECKS, c.robotsChecks);
        case 'custom':
            return (
                cfgField({ bind: bind('customSearch') }, c.customSearch, c.customSearchPh, textOf(options.customSearch)) +
                cfgField({ bind: bind('customExtract') }, c.customExtract, c.customExtractPh, textOf(options.customExtract)) +
                cfgFoot(c.customFoot)
            );
        case 'api-pagespeed':
            return cfgField(
                { type: 'password', bind: bind('pageSpeedKey'), id: 'cfgPageSpeedKey' },
                c.pageSpeedKey,
                '',
                $('pageSpeedKey').value,
                ' autocomplete="off"'
            );
        default:
            return '<div class="note">' + esc(node.startsWith('api-') ? c.apiOther : c.otherNode) + '</div>';
    }
}

function renderCrawlConfig(node) {
    if (node !== undefined && crawlConfigNode(node) !== undefined) {
        crawlConfigActive = node;
    }
    const mount = $('crawlConfigMount');
    if (!mount) {
        return;
    }
    const lang = getUiLang();
    const t = UI_TEXT[lang];
    const tree = CRAWL_CONFIG_TREE.map(
        (group) =>
            '<div class="cfg-group"><div class="cfg-group-title"><span class="mi">' +
            esc(group.icon) +
            '</span>' +
            esc(group.label) +
            '</div>' +
            group.nodes
                .map(
                    ([id, label]) =>
                        '<button type="button" class="cfg-node' +
                        (id === crawlConfigActive ? ' active' : '') +
                        '" data-action="cfgNode" data-arg="' +
                        esc(id) +
                        '">' +
                        esc(label) +
                        '</button>'
                )
                .join('') +
            '</div>'
    ).join('');
    mount.innerHTML =
        '<div class="cfg-tree">' +
        tree +
        '</div><div class="cfg-panel" id="crawlConfigPanel"><div class="cfg-title">' +
        esc(crawlConfigNode(crawlConfigActive)) +
        '</div><div class="cfg-line">' +
        esc(t.crawlConfig.line) +
        '</div>' +
        crawlConfigPanel(crawlConfigActive, getCrawlConfig(), t) +
        '</div>';
    hydrateIcons(mount);
    crawlConfigDrawnLang = lang;
}

function onCrawlConfigChange(event) {
    const el = event.target;
    if (!(el instanceof Element)) {
        return;
    }
    if (el.dataset.cfg) {
        setCfgVal(el.dataset.cfg, el.type === 'checkbox' ? el.checked : el.value);
    } else if (el.dataset.mirror) {
        setFieldValue(el.dataset.mirror, el.value);
        if (el.dataset.mirror !== 'settingsTimeout') {
            syncCrawlerSettings();
        }
    }
}

// Address suggestions from the audit history.
let urlSuggestShown = [];

function urlSuggestItems() {
    const seen = new Set();
    const items = [];
    for (const entry of readHistory()) {
        const url = textOf(entry.url).trim();
        if (!url || seen.has(url.toLowerCase())) {
            continue;
        }
        seen.add(url.toLowerCase());
        items.push(url);
        if (items.length === 12) {
            break;
        }
    }
    return items;
}

function renderUrlSuggest() {
    const box = $('urlSuggest');
    const typed = stripScheme($('urlInp').value.trim().toLowerCase());
    urlSuggestShown = urlSuggestItems().filter(
        (url) => !typed || url.toLowerCase().includes(typed) || stripScheme(url).toLowerCase().includes(typed)
    );
    if (urlSuggestShown.length === 0) {
        closeUrlSuggest();
        return;
    }
    box.innerHTML =
        '<div class="url-sug-head"><span>Сохранённые сайты</span><button type="button" class="url-sug-x" data-action="closeUrlSuggest">×</button></div>' +
        urlSuggestShown
            .map(
                (url, i) =>
                    '<div class="url-sug-item" data-action="pickUrlSuggest" data-idx="' +
                    i +
                    '"><b>' +
                    esc(stripScheme(url).replace(/\/+$/, '')) +
                    '</b><span>' +
                    esc(url) +
                    '</span></div>'
            )
            .join('');
    box.classList.add('open');
}

function closeUrlSuggest() {
    const box = $('urlSuggest');
    if (box) {
        box.classList.remove('open');
    }
}

function pickUrlSuggest(url) {
    const field = $('urlInp');
    field.value = textOf(url);
    field.focus();
    closeUrlSuggest();
}

// The page's side of the key store. Plain keys left by earlier versions are moved
// at start-up and whenever a key is read.
const PAGE_KEYS = Object.freeze({
    pagespeed: { storageKey: STORAGE_KEYS.pageSpeedKey, field: 'pageSpeedKey' },
    contentwatch: { storageKey: STORAGE_KEYS.contentWatchKey, field: 'contentWatchKey' },
});
const legacyKeyMoves = {};

// Resolves to a plain value that still stands because the store did not take it.
async function moveLegacyOptionKey() {
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (!isPlainObject(stored) || !hasOwn(stored, 'pageSpeedKey')) {
        return '';
    }
    const plain = typeof stored.pageSpeedKey === 'string' ? stored.pageSpeedKey.trim() : '';
    if (plain) {
        try {
            await keyStoreSet('pagespeed', plain);
        } catch (e) {
            return plain;
        }
    }
    // Read again: the options may have changed while the store answered.
    const now = storeGetJSON(CRAWL_CONFIG_KEY);
    if (isPlainObject(now)) {
        delete now.pageSpeedKey;
        storeSetJSON(CRAWL_CONFIG_KEY, now);
    }
    return '';
}

function moveLegacyKeysOf(name) {
    if (!legacyKeyMoves[name]) {
        legacyKeyMoves[name] = (async () => {
            // The dedicated key goes last, so it is the one kept when both exist.
            const fromOptions = name === 'pagespeed' ? await moveLegacyOptionKey() : '';
            const plain = await moveLegacyKey(PAGE_KEYS[name].storageKey, name);
            return plain || fromOptions;
        })().finally(() => {
            delete legacyKeyMoves[name];
        });
    }
    return legacyKeyMoves[name];
}

function moveLegacyKeys() {
    return Promise.all(Object.keys(PAGE_KEYS).map(moveLegacyKeysOf));
}

// The stored key, or a plain one the store could not take yet, or "".
async function readKey(name) {
    const leftover = await moveLegacyKeysOf(name);
    try {
        return (await keyStoreGet(name)) || leftover;
    } catch (e) {
        return leftover;
    }
}

function fillKeyField(name) {
    const id = PAGE_KEYS[name].field;
    readKey(name).then((value) => {
        // A key the user typed meanwhile wins over the stored one.
        if (value && $(id) && $(id).value === '') {
            setFieldValue(id, value);
            if (name === 'pagespeed') {
                setFieldValue('cfgPageSpeedKey', value);
            }
        }
    });
}

function fillSettingsFromStorage(options) {
    setFieldValue('customSearchPattern', textOf(options.customSearch));
    setFieldValue('customExtractPattern', textOf(options.customExtract));
    fillKeyField('contentwatch');
    fillKeyField('pagespeed');
}

// The field's key, else the stored one; a key typed into the field is stored.
async function keyForRequest(name) {
    const typed = $(PAGE_KEYS[name].field).value.trim();
    if (!typed) {
        return readKey(name);
    }
    try {
        await keyStoreSet(name, typed);
    } catch (e) {
        // The crawl still gets the key; the store is asked again next time.
    }
    return typed;
}

const PAGESPEED_TEST_FALLBACK_URL = 'https://example.com/';

async function testPageSpeedKey() {
    const key = $('pageSpeedKey').value.trim() || (await readKey('pagespeed'));
    const url = currentSiteURL() || $('urlInp').value.trim() || PAGESPEED_TEST_FALLBACK_URL;
    showDownloadToast('PageSpeed', 'Проверяю ключ...');
    setStatus('run', 'Проверяю PageSpeed ключ');
    try {
        const reply = await apiJSON('/api/pagespeed/test', { method: 'POST', body: { url: url, key: key } });
        if (reply && reply.ok === true) {
            showDownloadToast(
                'PageSpeed OK',
                'Mobile Performance: ' + (reply.performance || 0) + '/100, SEO: ' + (reply.seo || 0) + '/100'
            );
            setStatus('ok', 'PageSpeed ключ работает');
        } else {
            showDownloadToast('PageSpeed ошибка', textOf(reply && reply.error) || 'Ключ не прошёл проверку');
            setStatus('warn', 'PageSpeed ошибка');
        }
    } catch (e) {
        showDownloadToast('PageSpeed ошибка', (e && e.message) || 'Не удалось проверить ключ');
        setStatus('warn', 'PageSpeed ошибка');
    }
}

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

PAGE_ACTIONS.cfgNode = (el) => renderCrawlConfig(el.dataset.arg);
PAGE_ACTIONS.closeUrlSuggest = () => closeUrlSuggest();
PAGE_ACTIONS.pickUrlSuggest = (el) => {
    const url = urlSuggestShown[Number(el.dataset.idx)];
    if (url !== undefined) {
        pickUrlSuggest(url);
    }
};
PAGE_ACTIONS.testPageSpeedKey = () => testPageSpeedKey();
