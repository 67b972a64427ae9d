// The menu bar: ten menus drawn from one table, the router behind their items,
// and the table-tab and settings openers the items share.
//
// An item either names a router key (`menuAction`) or a command of its own
// (`MENU_COMMANDS`: the export screen, the downloads, the template editor, the
// copy and Help items). Its captions come from UI_TEXT under the menu's list
// name, so the language switch relabels it like every other caption.

// [icon, Russian, English (null: the same), shortcut hint, router key or
// "cmd:" command, extra class]; "-" is a separator.
const MENU_TABLE = [
    {
        id: 'menu-file',
        list: 'file',
        title: ['Файл', 'File'],
        items: [
            ['plus', 'Новый краул', 'New Crawl', 'Ctrl+N', 'new'],
            ['folder', 'Открыть папку audits', 'Open Audits Folder', 'Ctrl+O', 'open'],
            ['history', 'Открыть последний краул', 'Open Latest Crawl', '', 'recent'],
            '-',
            ['save', 'Сохранить краул', 'Save Crawl', 'Ctrl+S', 'save'],
            ['copy', 'Копировать таблицу', 'Copy Table', '', 'copy'],
            '-',
            ['exit', 'Выход', 'Exit', 'Alt+F4', 'exit', 'danger'],
        ],
    },
    {
        id: 'menu-view',
        list: 'view',
        title: ['Вид', 'View'],
        items: [
            ['current', 'Текущий аудит', 'Current Crawl', '', 'view-current'],
            ['report', 'Отчёт', 'Report', '', 'view-report'],
            ['table', 'Таблица данных', 'Data Table', '', 'view-table'],
            ['history', 'История краулов', 'Crawl History', '', 'view-history'],
            '-',
            ['interface', 'Интерфейс', 'Interface', '', 'view-interface'],
            ['language', 'Язык', 'Language', '', 'view-language'],
        ],
    },
    {
        id: 'menu-mode',
        list: 'mode',
        title: ['Режим', 'Mode'],
        items: [
            ['crawl', 'Spider', null, '', 'mode-spider'],
            ['list', 'List', null, '', 'mode-list'],
            ['serp', 'SERP', null, '', 'mode-serp'],
            ['compare', 'Compare', null, '', 'mode-compare'],
        ],
    },
    {
        id: 'menu-config',
        list: 'config',
        title: ['Настройки', 'Configuration'],
        items: [
            ['settings', 'Spider', null, '', 'config-spider'],
            ['content', 'Content', null, '', 'config-content'],
            ['directives', 'Robots.txt', null, '', 'config-robots'],
            ['filter', 'Include', null, '', 'config-include'],
            ['filter', 'Exclude', null, '', 'config-exclude'],
            ['speed', 'Speed', null, '', 'config-speed'],
            ['browser', 'User-Agent', null, '', 'config-user-agent'],
            ['headers', 'HTTP Header', null, '', 'config-http-header'],
            ['search', 'Custom Search', null, '', 'config-custom-search'],
            ['extract', 'Custom Extraction', null, '', 'config-custom-extraction'],
            ['key', 'API Access', null, '', 'config-api'],
            '-',
            ['interface', 'Интерфейс', 'Interface', '', 'view-interface'],
        ],
    },
    {
        id: 'menu-bulk',
        list: 'bulk',
        title: ['Массовый экспорт', 'Bulk Export'],
        items: [
            ['docx', 'DOCX-аудит', 'DOCX Audit', '', 'cmd:docx-standard', 'ready-gated'],
            ['report', 'Полный аудит DOCX', null, '', 'cmd:docx-full', 'ready-gated'],
            ['xlsx', 'Все URL XLSX', 'All URLs XLSX', '', 'cmd:xlsx'],
            ['settings', 'Редактировать шаблон аудита', null, '', 'cmd:template-editor'],
            ['csv', 'CSV', null, '', 'cmd:csv'],
            '-',
            ['copy', 'Копировать выбранное', 'Copy Selected', 'Ctrl+C', 'cmd:copy'],
            ['internal', 'Internal', null, '', 'export-internal'],
            ['external', 'External', null, '', 'export-external'],
            ['response', 'Коды ответа', 'Response Codes', '', 'export-response'],
            ['title', 'Page Titles', null, '', 'export-titles'],
            ['description', 'Meta Descriptions', null, '', 'export-descriptions'],
            ['images', 'Images', null, '', 'export-images'],
            ['links', 'Links', null, '', 'export-links'],
            ['pagespeed', 'PageSpeed', null, '', 'export-pagespeed'],
        ],
    },
    {
        id: 'menu-reports',
        list: 'reports',
        title: ['Отчёты', 'Reports'],
        items: [
            ['report', 'Обзор краула', 'Crawl Overview', '', 'cmd:export-screen'],
            ['alert', 'Проблемы', 'Issues', '', 'report-issues'],
            ['redirect', 'Цепочки редиректов', 'Redirect Chains', '', 'report-redirects'],
            ['canonical', 'Цепочки Canonical', 'Canonical Chains', '', 'report-canonicals'],
            ['security', 'Небезопасный контент', 'Insecure Content', '', 'report-security'],
            ['links', 'Страницы без входящих', 'Orphan Pages', '', 'report-orphans'],
            ['schema', 'Structured Data', null, '', 'report-structured'],
            ['pagespeed', 'PageSpeed', null, '', 'report-pagespeed'],
        ],
    },
    {
        id: 'menu-sitemaps',
        list: 'sitemaps',
        title: ['Sitemaps', null],
        items: [
            ['sitemap', 'XML Sitemap', null, '', 'sitemap-xml'],
            ['images', 'Image XML Sitemap', null, '', 'sitemap-image'],
            ['check', 'Проверить XML Sitemap', 'Validate XML Sitemap', '', 'sitemap-validate'],
            ['list', 'Sitemap Index', null, '', 'sitemap-index'],
        ],
    },
    {
        id: 'menu-visual',
        list: 'visual',
        title: ['Визуализация', 'Visualisations'],
        items: [
            ['tree', 'Crawl Tree Graph', null, '', 'cmd:visual-0'],
            ['tree', 'Directory Tree Graph', null, '', 'cmd:visual-1'],
            ['diagram', 'Force-Directed Crawl Diagram', null, '', 'cmd:visual-2'],
            ['diagram', 'Force-Directed Directory Tree Diagram', null, '', 'cmd:visual-3'],
            ['diagram', '3D Crawl Diagram', null, '', 'cmd:visual-4'],
            ['diagram', '3D Directory Tree Diagram', null, '', 'cmd:visual-5'],
            ['cloud', 'Inlink Anchor Word Cloud', null, '', 'cmd:visual-6'],
            ['cloud', 'Body Text Word Cloud', null, '', 'cmd:visual-7'],
        ],
    },
    {
        id: 'menu-analysis',
        list: 'analysis',
        title: ['Анализ краула', 'Crawl Analysis'],
        items: [
            ['play', 'Запустить анализ', 'Start Analysis', '', 'analysis-start'],
            ['refresh', 'Продолжить анализ', 'Resume Analysis', '', 'analysis-resume'],
            ['trash', 'Очистить анализ', 'Clear Analysis', '', 'analysis-clear'],
            '-',
            ['links', 'Link Score', null, '', 'analysis-link-score'],
            ['tree', 'Глубина краула', 'Crawl Depth', '', 'analysis-depth'],
            ['duplicate', 'Дубли контента', 'Content Duplicates', '', 'analysis-duplicates'],
            ['spell', 'Орфография', 'Spelling & Grammar', '', 'analysis-spelling'],
        ],
    },
    {
        id: 'menu-help',
        list: 'help',
        title: ['Справка', 'Help'],
        items: [
            ['help', 'Документация', 'Documentation', 'F1', 'cmd:documentation'],
            ['columns', 'Горячие клавиши', 'Shortcuts', '', 'cmd:shortcuts'],
            ['license', 'EULA', null, '', 'cmd:eula'],
            '-',
            ['mail', 'Поддержка', 'Support', '', 'cmd:support'],
            ['alert', 'Сообщить об ошибке', 'Report Bug', '', 'cmd:report-bug'],
            ['info', 'Диагностика', 'Diagnostics', '', 'cmd:diagnostics'],
            '-',
            ['info', 'О программе', 'About', '', 'cmd:about'],
            ['refresh', 'Проверить обновления', 'Check Updates', '', 'cmd:check-updates'],
        ],
    },
];

// The dialog titles of the Visualisations items, by position.
const VISUAL_TITLES = [
    'Crawl Tree Graph',
    'Directory Tree Graph',
    'Force-Directed Crawl Diagram',
    'Force-Directed Directory Tree Diagram',
    '3D Force-Directed Crawl Diagram',
    '3D Force-Directed Directory Tree Diagram',
    'Inlink Anchor Text Word Cloud',
    'Body Text Word Cloud',
];

// The menus' captions join both caption sets: `menu` holds the titles, and one
// list per menu its items in order.
(function registerMenuCaptions() {
    for (const lang of ['ru', 'en']) {
        const pick = (pair) => (lang === 'en' && pair[1] !== null ? pair[1] : pair[0]);
        UI_TEXT[lang].menu = MENU_TABLE.map((m) => pick(m.title));
        for (const m of MENU_TABLE) {
            UI_TEXT[lang][m.list] = m.items.filter((it) => it !== '-').map((it) => pick([it[1], it[2]]));
        }
    }
})();

const MENU_COMMANDS = {
    'docx-standard': () => downloadDocx('standard-docx'),
    'docx-full': () => downloadDocx('full-docx'),
    xlsx: () => downloadXlsx(),
    'template-editor': () => showTemplateEditor(),
    csv: () => downloadCsv(),
    copy: () => copySelectedOrRows(),
    'export-screen': () => showReports(),
    documentation: () => showDocumentation(),
    shortcuts: () => showShortcuts(),
    eula: () => showEula(true),
    support: () => showSupport(),
    'report-bug': () => showReportBug(),
    diagnostics: () => showDiagnostics(),
    about: () => showAbout(),
    'check-updates': () => checkUpdates(),
};
VISUAL_TITLES.forEach((title, i) => {
    MENU_COMMANDS['visual-' + i] = () => showVisualisation(title);
});

function menuItemHTML(item, list, index) {
    const [icon, ru, , hint, target, extra] = item;
    const command = target.startsWith('cmd:');
    return (
        '<button type="button" class="menu-item' +
        (extra ? ' ' + extra : '') +
        '" data-action="' +
        (command ? 'menuCommand' : 'menuAction') +
        '" data-arg="' +
        esc(command ? target.slice(4) : target) +
        '" data-i18n="' +
        esc(list + '.' + index) +
        '"><span class="mi">' +
        esc(icon) +
        '</span><span class="btn-text">' +
        esc(ru) +
        '</span>' +
        (hint ? ' <span class="mi-hint">' + esc(hint) + '</span>' : '') +
        '</button>'
    );
}

function renderMenuBar() {
    const bar = $('menuBar');
    if (!bar) {
        return;
    }
    bar.innerHTML = MENU_TABLE.map((m, mi) => {
        let index = 0;
        const items = m.items
            .map((it) => (it === '-' ? '<div class="menu-sep"></div>' : menuItemHTML(it, m.list, index++)))
            .join('');
        return (
            '<div class="menu-group" id="' +
            esc(m.id) +
            '"><button type="button" class="menu-title" data-action="toggleMenu" data-arg="' +
            esc(m.id) +
            '" data-i18n="menu.' +
            mi +
            '">' +
            esc(m.title[0]) +
            '</button><div class="menu-drop">' +
            items +
            '</div></div>'
        );
    }).join('');
}

function toggleMenu(id) {
    for (const group of document.querySelectorAll('.menu-group')) {
        group.classList.toggle('open', group.id === id && !group.classList.contains('open'));
    }
}

function closeMenus() {
    for (const group of document.querySelectorAll('.menu-group.open')) {
        group.classList.remove('open');
    }
}

function hasPageRows() {
    return Array.isArray(D.rows) && D.rows.length > 0;
}

// False when there are no page rows for the tab and the export screen was shown
// instead.
function openTableTab(tab) {
    if (!hasPageRows() && tab !== 'compare' && tab !== 'issues') {
        showReports();
        return false;
    }
    switchView('table');
    switchTab(tab);
    applyLanguage();
    return true;
}

function openTableTabWithDetail(tab, detail) {
    if (openTableTab(tab)) {
        switchDetailTab(detail);
    }
}

const CONFIG_SECTION_NODES = Object.freeze({
    'config-spider': 'spider-crawl',
    'config-content': 'content-area',
    'config-robots': 'robots',
    'config-include': 'include',
    'config-exclude': 'exclude',
    'config-speed': 'speed',
    'config-user-agent': 'user-agent',
    'config-http-header': 'http-header',
    'config-custom-search': 'custom',
    'config-custom-extraction': 'custom',
    'config-api': 'api-pagespeed',
});

// The settings screen draws itself first; the node and the scroll wait for it.
const SETTINGS_SETTLE_MS = 80;

function showConfigSection(action) {
    const node = hasOwn(CONFIG_SECTION_NODES, action) ? CONFIG_SECTION_NODES[action] : 'spider-crawl';
    showSettings();
    setTimeout(() => {
        renderCrawlConfig(node);
        const panel = $('crawlConfigPanel');
        if (panel) {
            panel.scrollIntoView({ behavior: 'smooth', block: 'start' });
        }
        setStatus('ok', getUiLang() === 'en' ? 'Settings section opened' : 'Раздел настроек открыт');
    }, SETTINGS_SETTLE_MS);
}

function showLanguageSetting() {
    showSettings();
    setTimeout(() => {
        const card = $('languageSettings');
        if (card) {
            flashSetting(card);
        }
    }, SETTINGS_SETTLE_MS);
}

// Restarting needs the class off for one style pass, or the glow would not run again.
function flashSetting(element) {
    const el = elementOf(element);
    if (!el) {
        return;
    }
    const box = el.closest('.field, .card, .switch-row') || el;
    box.classList.remove('setting-flash');
    void box.offsetWidth;
    box.classList.add('setting-flash');
    if (typeof el.focus === 'function') {
        el.focus({ preventScroll: true });
    }
    el.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

const EXPORT_TABS = ['response', 'titles', 'descriptions', 'images', 'links', 'pagespeed', 'internal', 'external'];

const MENU_ROUTES = {
    new: () => newAudit(),
    open: () => openFolder(),
    recent: () => openLatestCrawlProject(),
    save: () => saveCrawlProject(),
    copy: () => copySelectedOrRows(),
    exit: () => window.close(),
    'view-current': () => showCurrentAudit(),
    'view-report': () => (hasPageRows() ? showReport() : showReports()),
    'view-table': () => openTableTab('internal'),
    'view-history': () => showHistory(),
    'view-interface': () => showInterface(),
    'view-language': () => showLanguageSetting(),
    'mode-spider': () => startAudit(),
    'mode-list': () => openTableTab('url'),
    'mode-serp': () => openTableTabWithDetail('titles', 'serp'),
    'mode-compare': () => compareLatestUI(),
    'report-issues': () => showIssues(),
    'report-redirects': () => setTabAndFilter('response', 'redirect'),
    'report-canonicals': () => setTabAndFilter('canonicals', 'missing'),
    'report-security': () => setTabAndFilter('security', 'http'),
    'report-orphans': () => setTabAndFilter('links', 'all'),
    'report-structured': () => setTabAndFilter('structured', 'missing'),
    'report-pagespeed': () => openTableTab('pagespeed'),
    'sitemap-xml': () => downloadSitemap(),
    'sitemap-image': () => downloadImageSitemap(),
    'sitemap-validate': () => showSitemapStatus(),
    'sitemap-index': () => showSitemapListing(),
    'analysis-start': () => showAnalysisSummary(),
    'analysis-resume': () => showAnalysisSummary(),
    'analysis-clear': () => showAnalysisSummary(),
    'analysis-link-score': () => openTableTab('links'),
    'analysis-depth': () => showAnalysisSummary(),
    'analysis-duplicates': () => setTabAndFilter('titles', 'duplicate'),
    'analysis-spelling': () => openTableTabWithDetail('content', 'spell'),
};

function menuAction(action) {
    closeMenus();
    const key = typeof action === 'string' ? action : '';
    if (key.startsWith('config-')) {
        showConfigSection(key);
        return;
    }
    if (key.startsWith('export-')) {
        const tab = key.slice('export-'.length);
        downloadTabCsv(EXPORT_TABS.includes(tab) ? tab : 'internal');
        return;
    }
    if (hasOwn(MENU_ROUTES, key)) {
        MENU_ROUTES[key]();
    }
}

function menuCommand(name) {
    closeMenus();
    if (hasOwn(MENU_COMMANDS, name)) {
        MENU_COMMANDS[name]();
    }
}

// Drawn as the script loads, before start-up applies icons and captions.
renderMenuBar();

PAGE_ACTIONS.toggleMenu = (el) => toggleMenu(el.dataset.arg);
PAGE_ACTIONS.menuAction = (el) => menuAction(el.dataset.arg);
PAGE_ACTIONS.menuCommand = (el) => menuCommand(el.dataset.arg);
