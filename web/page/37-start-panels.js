// The crawl-configuration tree of the settings form: one panel per node, drawn
// from the stored options. A change is stored, or copied to the settings field it
// mirrors, as it is made.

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

PAGE_ACTIONS.cfgNode = (el) => renderCrawlConfig(el.dataset.arg);
