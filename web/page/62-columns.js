// The columns of every table tab and the label tables that turn the program's
// codes into Russian captions. A column is {k, l, w, r}: the row key (also the
// sort and copy key), the caption (English in both languages), the width in px
// and the renderer, which returns cell markup with every data piece escaped.

const URL_CELL_TIP = 'Двойной клик или Enter откроет URL';

function styledText(cls, text) {
    return '<span class="' + cls + '">' + esc(text) + '</span>';
}

function mutedDash() {
    return styledText('muted', '—');
}

function hasValue(value) {
    return value !== undefined && value !== null && value !== '' && value !== false;
}

function textOf(value) {
    return hasValue(value) ? String(value) : '';
}

// A list field as texts; a single text counts as a list of one.
function listValue(value) {
    if (Array.isArray(value)) {
        return value.map((v) => textOf(v));
    }
    return hasValue(value) && typeof value !== 'object' ? [String(value)] : [];
}

function joinedList(value, sep) {
    return listValue(value).join(sep);
}

function rowURL(url) {
    return '<span class="cell-url" title="' + esc(URL_CELL_TIP) + '">' + esc(textOf(url)) + '</span>';
}

function urlOrDash(url) {
    return hasValue(url) ? rowURL(url) : mutedDash();
}

function statusClass(status) {
    const s = Number(status) || 0;
    if (s === 200) {
        return 'good';
    }
    if (s >= 300 && s < 400) {
        return 'warning';
    }
    if (s >= 400) {
        return 'error';
    }
    return 'muted';
}

function rowStatusLabel(status) {
    const s = Number(status) || 0;
    return styledText(statusClass(s), s);
}

// Index or noindex is said of pages only; for an error page, a redirect or a
// download the column holds a dash.
function metaRobotsCell(row) {
    if (!isPageRow(row)) {
        return mutedDash();
    }
    return isIndexableRow(row) ? 'index' : styledText('error', 'noindex');
}

function yesNo(value) {
    return value === true ? 'Yes' : 'No';
}

function numberOr0(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
}

// Label tables. In the English interface a label is the value as it comes.
const SEVERITY_RU = Object.freeze({ critical: 'Критично', high: 'Высокая', medium: 'Средняя', low: 'Низкая', info: 'Инфо' });
const SOURCE_RU = Object.freeze({
    crawl: 'Краул',
    content: 'Контент',
    canonical: 'Canonical',
    sitemap: 'Sitemap',
    redirect: 'Редиректы',
    pagespeed: 'PageSpeed',
    security: 'Безопасность',
});
const COMPARE_CHANGE_RU = Object.freeze({
    new_url: 'Новый URL',
    removed_url: 'Удалённый URL',
    field_changed: 'Изменение поля',
    pagespeed_changed: 'Изменение PageSpeed',
    link_count_changed: 'Изменение ссылок',
});
const COMPARE_FIELD_RU = Object.freeze({
    title: 'Title',
    description: 'Description',
    status: 'Статус',
    h1: 'H1',
    canonical: 'Canonical',
    mobile_performance: 'Mobile PageSpeed',
    desktop_performance: 'Desktop PageSpeed',
    inlinks: 'Входящие ссылки',
    outlinks: 'Исходящие ссылки',
});
const ISSUE_TITLE_RU = Object.freeze({
    'HTTP 4xx/5xx': 'Ошибки 4xx/5xx',
    'Duplicate Body Text': 'Дубли основного текста',
    'Missing Title': 'Отсутствует Title',
    'Low Mobile PageSpeed': 'Низкая скорость Mobile',
    'Low Desktop PageSpeed': 'Низкая скорость Desktop',
    'Thin Content': 'Мало контента',
    'Missing HSTS': 'Не настроен HSTS',
    'Missing CSP': 'Не настроен CSP',
    'Missing Description': 'Отсутствует Description',
    'Redirect URLs': 'Редиректы',
    'Images Missing Alt': 'Изображения без ALT',
    'Missing H1': 'Отсутствует H1',
    'Duplicate Title': 'Дубли Title',
    'Duplicate Description': 'Дубли Description',
    'Canonical Issues': 'Проблемы canonical',
    'Hreflang Issues': 'Проблемы hreflang',
    'Sitemap Issues': 'Проблемы sitemap',
    'Broken Links': 'Битые ссылки',
    'Missing Canonical': 'Отсутствует canonical',
    'Noindex Pages': 'Страницы noindex',
    'Slow Response': 'Медленный ответ сервера',
    'Robots.txt Issue': 'Проблемы robots.txt',
    'Sitemap Issue': 'Проблемы sitemap.xml',
    'No Response': 'Нет ответа',
    'Low Word Count': 'Мало слов',
    'Near Duplicate Content': 'Похожие дубли контента',
    'Title / H1 Mismatch': 'Title и H1 расходятся',
    'Boilerplate Heavy': 'Слишком много шаблонного текста',
    'HTTP URLs': 'HTTP URL',
    'Mixed Content': 'Смешанный контент',
    'Insecure Forms': 'Небезопасные формы',
    'PageSpeed Error': 'Ошибка PageSpeed',
    'Low Text Uniqueness': 'Низкая уникальность текста',
});

function uiIsEnglish() {
    return getUiLang() === 'en';
}

function severityKey(value) {
    return textOf(value).toLowerCase() || 'info';
}

function severityLabel(value) {
    const key = severityKey(value);
    if (uiIsEnglish()) {
        return key;
    }
    return hasOwn(SEVERITY_RU, key) ? SEVERITY_RU[key] : key;
}

function severityClass(value) {
    const key = severityKey(value);
    if (key === 'critical' || key === 'high') {
        return 'error';
    }
    return key === 'medium' ? 'warning' : 'muted';
}

function sourceLabel(value) {
    const key = textOf(value).toLowerCase();
    if (uiIsEnglish()) {
        return key;
    }
    if (key === '') {
        return '—';
    }
    return hasOwn(SOURCE_RU, key) ? SOURCE_RU[key] : key;
}

function spacedCode(value) {
    return textOf(value).replace(/_/g, ' ');
}

function compareChangeLabel(value) {
    const key = textOf(value);
    if (uiIsEnglish()) {
        return key;
    }
    return hasOwn(COMPARE_CHANGE_RU, key) ? COMPARE_CHANGE_RU[key] : spacedCode(key);
}

function compareFieldLabel(value) {
    const key = textOf(value);
    if (uiIsEnglish()) {
        return key;
    }
    return hasOwn(COMPARE_FIELD_RU, key) ? COMPARE_FIELD_RU[key] : spacedCode(key);
}

function issueTitleLabel(value) {
    const title = textOf(value);
    if (uiIsEnglish()) {
        return title;
    }
    if (hasOwn(ISSUE_TITLE_RU, title)) {
        return ISSUE_TITLE_RU[title];
    }
    const lower = title.toLowerCase();
    if (lower.startsWith('redirect_')) {
        return 'Проблема редиректа';
    }
    if (lower.startsWith('canonical_') || lower.includes('canonical')) {
        return 'Проблема canonical';
    }
    if (lower.includes('hreflang')) {
        return 'Проблема hreflang';
    }
    if (lower.includes('sitemap')) {
        return 'Проблема sitemap';
    }
    return spacedCode(title);
}

// Renderers shared by several tabs.
const CELL = Object.freeze({
    url: (k) => (row) => rowURL(row[k]),
    urlOrDash: (k) => (row) => urlOrDash(row[k]),
    status: (k) => (row) => rowStatusLabel(row[k]),
    text: (k) => (row) => esc(textOf(row[k])),
    dashText: (k) => (row) => (hasValue(row[k]) ? esc(textOf(row[k])) : '—'),
    number: (k) => (row) => esc(numberOr0(row[k])),
    yesNo: (k) => (row) => yesNo(row[k]),
    joined: (k, sep) => (row) => esc(joinedList(row[k], sep)),
    missingError: (k) => (row) => (hasValue(row[k]) ? esc(textOf(row[k])) : styledText('error', 'Missing')),
    presentGood: (k) => (row) => (row[k] === true || hasValue(row[k]) ? styledText('good', 'Present') : styledText('warning', 'Missing')),
    countError: (k) => (row) => (numberOr0(row[k]) > 0 ? styledText('error', numberOr0(row[k])) : '0'),
    ms: (k) => (row) => esc(numberOr0(row[k]) + ' ms'),
    score: (k) => (row) => (numberOr0(row[k]) ? esc(numberOr0(row[k])) : '—'),
    length: (k) => (row) => esc(rlen(row[k])),
    severity: (row) => styledText(severityClass(row.severity), severityLabel(row.severity)),
});

function col(k, l, w, r) {
    return { k, l, w, r: r || CELL.text(k) };
}

function addressCol(w, caption) {
    return col('url', caption || 'Address', w, CELL.url('url'));
}

let COLS = {};

function makeCols() {
    const status = (caption, w, key) => col(key || 'status', caption || 'Status Code', w || 86, CELL.status(key || 'status'));
    const chain = (w) => col('chain', 'Chain', w, CELL.joined('chain', ' → '));
    COLS = {
        internal: [
            addressCol(360),
            status(),
            col('title', 'Title 1', 280),
            col('content_type', 'Content Type', 180, CELL.dashText('content_type')),
            col('crawl_depth', 'Depth', 80, CELL.number('crawl_depth')),
        ],
        issues: [
            col('severity', 'Важность', 100, CELL.severity),
            col('title', 'Проблема', 300, (row) => esc(issueTitleLabel(hasValue(row.title) ? row.title : row.code))),
            col('count', 'Найдено URL', 100, (row) => esc(hasValue(row.count) ? numberOr0(row.count) : listValue(row.urls).length)),
            col('source', 'Раздел', 130, (row) => esc(sourceLabel(row.source))),
            col('how_to_fix', 'Что исправить', 500, (row) => esc(textOf(hasValue(row.how_to_fix) ? row.how_to_fix : row.report_text))),
        ],
        compare: [
            col('change', 'Тип изменения', 170, (row) => esc(compareChangeLabel(row.change))),
            addressCol(380, 'URL'),
            col('before', 'Было', 280),
            col('after', 'Стало', 280),
            col('field', 'Раздел', 160, (row) => esc(compareFieldLabel(row.field))),
            col('severity', 'Важность', 100, CELL.severity),
        ],
        external: [addressCol(460), status(), col('redirect_to', 'Redirect URL', 260, CELL.urlOrDash('redirect_to'))],
        security: [
            addressCol(340),
            col('is_https', 'HTTPS', 80, (row) => (row.is_https === true ? styledText('good', 'Secure') : styledText('error', 'Not Secure'))),
            col('hsts', 'HSTS', 140, CELL.presentGood('hsts')),
            col('csp', 'CSP', 140, CELL.presentGood('csp')),
            col('x_frame_options', 'X-Frame-Options', 150, (row) => esc(hasValue(row.x_frame_options) ? textOf(row.x_frame_options) : 'Missing')),
            col('mixed_content_count', 'Mixed Content', 120, CELL.countError('mixed_content_count')),
            col('insecure_forms', 'Insecure Forms', 120, CELL.countError('insecure_forms')),
        ],
        response: [
            addressCol(350),
            status(),
            col('error_text', 'Reason', 320),
            col('redirect_to', 'Redirect URL', 240),
            col('load_time_ms', 'Response Time', 110, CELL.ms('load_time_ms')),
        ],
        'redirect-chains': [
            addressCol(330, 'URL'),
            col('final_url', 'Final URL', 330, CELL.urlOrDash('final_url')),
            col('issue', 'Issue', 180),
            status('Source Status', 100),
            status('Final Status', 100, 'final_status'),
            chain(520),
        ],
        url: [
            addressCol(420),
            col('_url_len', 'URL Length', 90, CELL.length('url')),
            status(),
            col('in_sitemap', 'In Sitemap', 90, CELL.yesNo('in_sitemap')),
            col('url_issues', 'URL Issues', 260, CELL.joined('url_issues', ' | ')),
        ],
        titles: [addressCol(360), col('title', 'Title 1', 360, CELL.missingError('title')), col('_tlen', 'Title Length', 90, CELL.length('title'))],
        descriptions: [
            addressCol(360),
            col('description', 'Meta Description 1', 420, CELL.missingError('description')),
            col('_dlen', 'Description Length', 120, CELL.length('description')),
        ],
        keywords: [addressCol(380), col('meta_keywords', 'Meta Keywords 1', 380, (row) => esc(textOf(hasValue(row.meta_keywords) ? row.meta_keywords : row.keywords)))],
        h1: [addressCol(380), col('h1', 'H1-1', 360, CELL.missingError('h1'))],
        h2: [addressCol(380), col('h2_count', 'H2 Count', 90, CELL.number('h2_count')), col('h3_count', 'H3 Count', 90, CELL.number('h3_count'))],
        content: [
            addressCol(330),
            col('word_count', 'Word Count', 100, CELL.number('word_count')),
            col('readability', 'Readability', 100, (row) => (numberOr0(row.readability) ? esc(Math.round(numberOr0(row.readability))) : '—')),
            col('text_hash', 'Text Hash', 130),
            col('content_hash', 'HTML Hash', 130),
            col('size_bytes', 'Size', 90, (row) => esc(fmtSize(row.size_bytes))),
            col('text_snippet', 'Text Preview', 420),
        ],
        images: [
            addressCol(360),
            col('img_count', 'Images', 90, CELL.number('img_count')),
            col('img_no_alt', 'Missing Alt Text', 120, (row) => (numberOr0(row.img_no_alt) > 0 ? styledText('warning', numberOr0(row.img_no_alt)) : esc(numberOr0(row.img_no_alt)))),
        ],
        canonicals: [addressCol(360), col('canonical', 'Canonical Link Element 1', 420, (row) => (hasValue(row.canonical) ? rowURL(row.canonical) : styledText('muted', 'Missing')))],
        'canonical-issues': [
            addressCol(330, 'URL'),
            col('canonical_url', 'Canonical URL', 330, CELL.urlOrDash('canonical_url')),
            col('issue', 'Issue', 210),
            status('Status'),
            status('Canonical Status', 120, 'canonical_status'),
            col('external', 'External', 90, CELL.yesNo('external')),
            chain(420),
        ],
        pagination: [addressCol(360), col('rel_prev', 'rel prev', 220), col('rel_next', 'rel next', 220)],
        directives: [
            addressCol(340),
            col('indexed', 'Meta Robots', 120, metaRobotsCell),
            col('robots_tag', 'X-Robots-Tag', 180),
            col('meta_refresh', 'Meta Refresh', 220),
            col('http_refresh', 'HTTP Refresh', 180),
            col('nofollow', 'Nofollow', 90, CELL.yesNo('nofollow')),
        ],
        hreflang: [addressCol(360), col('hreflang', 'Hreflang', 360)],
        'hreflang-issues': [
            addressCol(330, 'URL'),
            col('hreflang_url', 'Hreflang URL', 330, CELL.urlOrDash('hreflang_url')),
            col('lang', 'Lang', 90),
            col('issue', 'Issue', 220),
            status('Status'),
            status('Target Status', 110, 'target_status'),
            col('detail', 'Detail', 360),
        ],
        javascript: [addressCol(360), col('content_type', 'Content Type', 160), col('load_time_ms', 'Response Time', 110, CELL.ms('load_time_ms'))],
        links: [
            col('source', 'Source', 330, CELL.url('source')),
            col('target', 'Destination', 360, CELL.url('target')),
            col('normalized_target_url', 'Normalized Destination', 300),
            col('anchor', 'Anchor Text', 220),
            col('image_alt', 'Image Alt/Text', 180, (row) => esc(textOf(hasValue(row.image_alt) ? row.image_alt : row.text))),
            col('rel', 'Rel', 120),
            status('Target Status', 100),
            status('Source Status', 100, 'source_status'),
            col('type', 'Type', 100, (row) => esc(textOf(hasValue(row.type) ? row.type : row.link_type))),
            col('source_depth', 'Source Depth', 95, CELL.number('source_depth')),
            col('target_depth', 'Target Depth', 95, CELL.number('target_depth')),
            col('is_internal', 'Internal', 80, (row) => (row.is_internal === true ? styledText('good', 'Yes') : 'No')),
            col('nofollow', 'Nofollow', 90, (row) => (row.nofollow === true ? styledText('warning', 'Yes') : 'No')),
            col('sponsored', 'Sponsored', 90, CELL.yesNo('sponsored')),
            col('ugc', 'UGC', 70, CELL.yesNo('ugc')),
        ],
        amp: [addressCol(360), col('amphtml', 'AMP URL', 360, (row) => esc(textOf(hasValue(row.amphtml) ? row.amphtml : row.amp)))],
        structured: [
            addressCol(360),
            col('has_schema', 'Structured Data', 120, (row) => (row.has_schema === true ? styledText('good', 'Present') : 'Missing')),
            col('schema_types', 'Types', 300, CELL.joined('schema_types', ', ')),
        ],
        sitemaps: [
            addressCol(430),
            col('in_sitemap', 'In Sitemap', 100, (row) => (row.in_sitemap === true || row.title === 'Sitemap' ? 'Yes' : 'No')),
            col('status', 'Status Code', 86, (row) => (isUncheckedSitemapRow(row) ? styledText('muted', 'Not checked') : rowStatusLabel(row.status))),
        ],
        'sitemap-issues': [
            addressCol(380, 'URL'),
            col('issue', 'Issue', 250),
            status('Status'),
            col('in_crawl', 'In Crawl', 90, CELL.yesNo('in_crawl')),
            col('in_sitemap', 'In Sitemap', 100, CELL.yesNo('in_sitemap')),
            col('detail', 'Detail', 420),
        ],
        pagespeed: [
            addressCol(300),
            col('ps_mobile', 'Mobile Performance', 130, CELL.score('ps_mobile')),
            col('ps_desktop', 'Desktop Performance', 140, CELL.score('ps_desktop')),
            col('ps_seo', 'SEO', 80, CELL.score('ps_seo')),
            col('ps_error', 'Error', 360),
        ],
        mobile: [addressCol(360), col('viewport', 'Viewport', 320, (row) => (hasValue(row.viewport) ? esc(textOf(row.viewport)) : styledText('warning', 'Missing')))],
        custom: [
            addressCol(360),
            col('custom_matches', 'Custom Search Matches', 420, CELL.joined('custom_matches', ' | ')),
            col('custom_extracts', 'Custom Extraction', 420, CELL.joined('custom_extracts', ' | ')),
        ],
    };
}

function colsFor(tab) {
    return COLS[tab] || COLS.internal;
}
