// The detail panel under the table: a strip of 16 detail tabs and a body that
// describes the selected row by its kind. The light rows carry no link lists,
// so the Inlinks and Outlinks tabs read the page's links from the program.

const DETAIL_TABS = Object.freeze([
    { key: 'url', label: 'URL Details' },
    { key: 'in', label: 'Inlinks' },
    { key: 'out', label: 'Outlinks' },
    { key: 'extout', label: 'External Outlinks' },
    { key: 'img', label: 'Image Details' },
    { key: 'res', label: 'Resources' },
    { key: 'serp', label: 'SERP Snippet' },
    { key: 'render', label: 'Rendered Page' },
    { key: 'source', label: 'View Source' },
    { key: 'headers', label: 'HTTP Headers' },
    { key: 'cookies', label: 'Cookies' },
    { key: 'dupes', label: 'Duplicate Details' },
    { key: 'schema', label: 'Structured Data Details' },
    { key: 'lh', label: 'Lighthouse Details' },
    { key: 'spell', label: 'Spelling & Grammar Details' },
    { key: 'ngrams', label: 'N-grams' },
]);
const DETAIL_TAB_RU = Object.freeze({
    url: 'URL детали',
    in: 'Входящие ссылки',
    out: 'Исходящие ссылки',
    extout: 'Внешние исходящие',
    img: 'Изображения',
    res: 'Ресурсы',
    serp: 'SERP сниппет',
    render: 'Рендер страницы',
    source: 'HTML код',
    headers: 'HTTP заголовки',
    cookies: 'Cookies',
    dupes: 'Дубли',
    schema: 'Schema детали',
    lh: 'Lighthouse',
    spell: 'Орфография',
    ngrams: 'N-граммы',
});

const DETAIL_LIST_MAX = 120;
const DETAIL_LINKS_MAX = 160;
const DETAIL_LINK_PAGE = 1000;
const DETAIL_LINK_REQUESTS = 10;
const LINK_TABS = Object.freeze(['in', 'out', 'extout']);

let detailTab = 'url';
// The link lists of one selected page row: {row, loading, complete, inlinks,
// outlinks, extlinks}. Replaced when another row asks for its lists.
let detailLinks = null;

function renderDetailTabs() {
    const strip = $('detailTabs');
    if (!strip) {
        return;
    }
    const en = getUiLang() === 'en';
    strip.innerHTML = DETAIL_TABS.map(
        (t) =>
            '<button type="button" class="detail-tab' +
            (t.key === detailTab ? ' active' : '') +
            '" data-action="switchDetailTab" data-arg="' +
            esc(t.key) +
            '">' +
            esc(en ? t.label : DETAIL_TAB_RU[t.key]) +
            '</button>'
    ).join('');
}

function switchDetailTab(key) {
    if (!DETAIL_TABS.some((t) => t.key === key)) {
        return;
    }
    detailTab = key;
    renderDetailTabs();
    renderDetailBody();
}

// Building blocks. Values are markup the caller built with esc.
let detailPairIdx = 0;

function detailPair(k, v) {
    const value = v === undefined || v === null || v === '' ? mutedDash() : v;
    return '<div class="dp-row" data-idx="' + detailPairIdx++ + '"><div class="dp-key">' + esc(k) + '</div><div class="dp-val">' + value + '</div></div>';
}

function detailNote(text) {
    return '<div class="detail-note">' + esc(text) + '</div>';
}

function detailSection(title) {
    return '<div class="detail-section">' + esc(title) + '</div>';
}

function detailListItem(item) {
    const text = textOf(item);
    return /^https?:\/\//.test(text) ? rowURL(text) : esc(text);
}

// `total`, when given, is how many URLs the list stands for (the program sends
// an issue's first URLs only); a list cut short says how many it leaves out.
function detailList(items, empty, total) {
    const list = listValue(items);
    if (list.length === 0) {
        return detailNote(empty || 'No data');
    }
    const shown = list.slice(0, DETAIL_LIST_MAX);
    const rest = Math.max(list.length, numberOr0(total)) - shown.length;
    return (
        '<div class="detail-list">' +
        shown.map((item, i) => '<div class="dl-item" data-idx="' + i + '">' + detailListItem(item) + '</div>').join('') +
        '</div>' +
        (total !== undefined && rest > 0 ? detailNote(getUiLang() === 'en' ? '… and ' + rest + ' more URLs' : '… и ещё ' + rest + ' URL') : '')
    );
}

function detailPre(text, empty) {
    const t = textOf(text);
    return t === '' ? detailNote(empty) : '<pre class="detail-pre">' + esc(t) + '</pre>';
}

function linkStatus(link) {
    return numberOr0(link.status) || numberOr0(link.target_status) || 0;
}

function detailLinkList(items, empty) {
    const links = Array.isArray(items) ? items : [];
    if (links.length === 0) {
        return detailNote(empty);
    }
    return (
        '<div class="detail-links">' +
        links
            .slice(0, DETAIL_LINKS_MAX)
            .map((item, i) => {
                const link = isPlainObject(item) ? item : {};
                const meta = [];
                if (hasValue(link.anchor)) {
                    meta.push('anchor: ' + textOf(link.anchor));
                }
                if (hasValue(link.image_alt)) {
                    meta.push('alt: ' + textOf(link.image_alt));
                }
                if (hasValue(link.rel)) {
                    meta.push('rel: ' + textOf(link.rel));
                }
                meta.push('status: ' + linkStatus(link));
                meta.push(textOf(link.type) || textOf(link.link_type) || 'link');
                return (
                    '<div class="dlink" data-idx="' +
                    i +
                    '"><div class="dlink-pair">' +
                    rowURL(link.source) +
                    ' <span class="muted">→</span> ' +
                    rowURL(link.target) +
                    '</div><div class="dlink-meta muted">' +
                    esc(meta.join(' · ')) +
                    '</div></div>'
                );
            })
            .join('') +
        '</div>'
    );
}

function detailOpenButton(row) {
    const open = rowOpenURL(row)
        ? '<button type="button" class="btn small" data-action="openSelectedRowURL"><span class="mi">globe</span><span class="btn-text">Открыть</span></button>'
        : '';
    return (
        '<div class="detail-actions">' +
        open +
        '<button type="button" class="btn small" data-action="ostrikSendSelectedRow"><span class="mi">ostrik</span><span class="btn-text">Передать Mendora</span></button>' +
        '</div>'
    );
}

function yesNoRu(value) {
    return value === true ? 'Да' : 'Нет';
}

// A URL without its fragment and trailing slashes, for matching link ends.
function normUrl(value) {
    const text = textOf(value);
    let out;
    try {
        const u = new URL(text);
        u.hash = '';
        if (u.pathname !== '/') {
            u.pathname = u.pathname.replace(/\/+$/, '');
        }
        out = u.toString();
    } catch (e) {
        return text.replace(/\/+$/, '');
    }
    return out.endsWith('/') ? out.slice(0, -1) : out;
}

function zeroNote(row) {
    if (numberOr0(row.status) !== 0) {
        return '';
    }
    const en = getUiLang() === 'en';
    if (isUncheckedSitemapRow(row)) {
        const unchecked = en ? 'This sitemap URL was not crawled, so its status was not checked.' : 'URL из sitemap не сканировался, его статус не проверен.';
        return '<div class="zero-note">' + esc(unchecked) + '</div>';
    }
    const text = en
        ? 'Status 0 means Orvanta did not receive a valid HTTP response. It is not 4xx/5xx. Orvanta retries these URLs automatically before the final report.'
        : 'Статус 0 значит, что Orvanta не получил корректный HTTP-ответ. Это не 4xx/5xx. Orvanta автоматически перепроверяет такие URL перед финальным отчётом.';
    return '<div class="zero-note">' + esc(text) + (hasValue(row.error_text) ? '<br><span class="muted">' + esc(textOf(row.error_text)) + '</span>' : '') + '</div>';
}

function detailRowKind(row) {
    if (hasValue(row.source) && hasValue(row.target)) {
        return 'link';
    }
    if (hasValue(row.code) || hasValue(row.issue_code)) {
        return 'library';
    }
    if (tblTab === 'compare' || hasValue(row.change)) {
        return 'compare';
    }
    if (hasValue(row.issue)) {
        return 'issue';
    }
    return 'page';
}

function escText(value) {
    return esc(textOf(value));
}

function urlIfAny(value) {
    return hasValue(value) ? rowURL(value) : '';
}

function linkRowDetail(row) {
    return (
        detailOpenButton(row) +
        zeroNote(row) +
        detailPair('Источник', rowURL(row.source)) +
        detailPair('Назначение', rowURL(row.target)) +
        detailPair('Нормализованный URL', escText(row.normalized_target_url)) +
        detailPair('Статус цели', esc(numberOr0(row.status) || numberOr0(row.target_status) || 0)) +
        detailPair('Статус источника', esc(numberOr0(row.source_status))) +
        detailPair('Анкор', escText(row.anchor)) +
        detailPair('ALT / текст', escText(hasValue(row.image_alt) ? row.image_alt : row.text)) +
        detailPair('Rel', escText(row.rel)) +
        detailPair('Тип', escText(hasValue(row.type) ? row.type : row.link_type)) +
        detailPair('Глубина источника', esc(numberOr0(row.source_depth))) +
        detailPair('Глубина цели', esc(numberOr0(row.target_depth))) +
        detailPair('Внутренняя', yesNoRu(row.is_internal)) +
        detailPair('Nofollow', yesNoRu(row.nofollow)) +
        detailPair('Sponsored', yesNoRu(row.sponsored)) +
        detailPair('UGC', yesNoRu(row.ugc)) +
        detailPair('Title источника', escText(row.source_title))
    );
}

function libraryRowDetail(row) {
    const urls = listValue(row.urls);
    const count = hasValue(row.count) ? numberOr0(row.count) : urls.length;
    return (
        detailOpenButton(row) +
        detailPair('Код проблемы', escText(hasValue(row.code) ? row.code : row.issue_code)) +
        detailPair('Важность', esc(severityLabel(row.severity))) +
        detailPair('Проблема', esc(issueTitleLabel(hasValue(row.title) ? row.title : hasValue(row.code) ? row.code : row.issue_code))) +
        detailPair('Раздел', esc(sourceLabel(row.source))) +
        detailPair('Описание', escText(row.description)) +
        detailPair('Что исправить', escText(row.how_to_fix)) +
        detailPair('Текст для отчёта', escText(row.report_text)) +
        detailPair('Найдено URL', esc(count)) +
        detailSection('Затронутые URL') +
        detailList(urls, 'Затронутые URL не найдены.', count)
    );
}

function compareRowDetail(row) {
    return (
        detailOpenButton(row) +
        detailPair('URL', urlIfAny(row.url)) +
        detailPair('Тип изменения', esc(compareChangeLabel(row.change))) +
        detailPair('Раздел', esc(compareFieldLabel(row.field))) +
        detailPair('Было', escText(row.before)) +
        detailPair('Стало', escText(row.after)) +
        detailPair('Важность', esc(severityLabel(row.severity)))
    );
}

function issueRowDetail(row) {
    const target = numberOr0(row.target_status) || numberOr0(row.final_status) || numberOr0(row.canonical_status) || 0;
    return (
        detailOpenButton(row) +
        detailPair('URL', urlIfAny(row.url)) +
        detailPair('Issue', escText(row.issue)) +
        detailPair('Detail', escText(row.detail)) +
        detailPair('Final URL', urlIfAny(row.final_url)) +
        detailPair('Canonical URL', urlIfAny(row.canonical_url)) +
        detailPair('Hreflang URL', urlIfAny(row.hreflang_url)) +
        detailPair('Lang', escText(row.lang)) +
        detailPair('Status', esc(numberOr0(row.status))) +
        detailPair('Target / Final Status', esc(target)) +
        detailPair('Depth', esc(numberOr0(row.crawl_depth))) +
        detailPair('Chain', esc(joinedList(row.chain, ' → ')))
    );
}

// Only a page can be indexed: an error page, a redirect or a download is not,
// whatever its robots directives say. An unchecked sitemap URL is not known.
function indexationLabel(row) {
    if (isUncheckedSitemapRow(row)) {
        return mutedDash();
    }
    return isIndexableRow(row) ? 'Индексируется' : 'Не индексируется';
}

function pageURLDetail(row) {
    return (
        detailOpenButton(row) +
        zeroNote(row) +
        detailPair('URL', urlIfAny(row.url)) +
        detailPair('Код ответа', isUncheckedSitemapRow(row) ? mutedDash() : esc(numberOr0(row.status))) +
        detailPair('Причина', escText(row.error_text)) +
        detailPair('Content Type', escText(row.content_type)) +
        detailPair('Индексация', indexationLabel(row)) +
        detailPair('Проблемы URL', esc(joinedList(row.url_issues, ' | '))) +
        detailPair('В sitemap', yesNoRu(row.in_sitemap)) +
        detailPair('Глубина', escText(row.crawl_depth)) +
        detailPair('Найден со страницы', urlIfAny(row.discovered_from)) +
        detailPair('Путь краула', esc(joinedList(row.crawl_path, ' → '))) +
        detailPair('Входящие ссылки', escText(row.inlinks_count)) +
        detailPair('Исходящие ссылки', escText(row.links_count)) +
        detailPair('Title', escText(row.title)) +
        detailPair('Description', escText(row.description)) +
        detailPair('H1', escText(row.h1)) +
        detailPair('Canonical', urlIfAny(row.canonical)) +
        detailPair('Проблемы canonical', esc(joinedList(row.canonical_issues, ' | '))) +
        detailPair('Проблемы hreflang', esc(joinedList(row.hreflang_issues, ' | '))) +
        detailPair('Проблемы sitemap', esc(joinedList(row.sitemap_issues, ' | '))) +
        detailPair('Content Hash', escText(row.content_hash)) +
        detailPair('Text Hash', escText(row.text_hash))
    );
}

// Reads the links of the row's page from the program, at most ten pages of a
// thousand; an answer for a row that is no longer selected is dropped.
async function fetchDetailLinks(entry) {
    const address = textOf(entry.row.url) || textOf(entry.row.target);
    const norm = normUrl(address);
    const q = address.replace(/#.*$/, '').replace(/\/+$/, '');
    let offset = 0;
    for (let i = 0; i < DETAIL_LINK_REQUESTS; i++) {
        let answer;
        try {
            answer = await apiJSON(
                '/api/links?q=' + encodeURIComponent(q) + '&limit=' + DETAIL_LINK_PAGE + '&offset=' + encodeURIComponent(offset) + '&filter=all&sort='
            );
        } catch (e) {
            break;
        }
        if (detailLinks !== entry || selectedTblRow !== entry.row) {
            return;
        }
        const rows = pagedReplyRows(answer);
        for (const item of rows) {
            const link = isPlainObject(item) ? item : {};
            if (normUrl(link.target) === norm) {
                entry.inlinks.push(link);
            }
            if (normUrl(link.source) === norm) {
                (link.is_internal === true ? entry.outlinks : entry.extlinks).push(link);
            }
        }
        offset += rows.length;
        if (answer.hasMore !== true) {
            entry.complete = true;
            break;
        }
        if (rows.length === 0) {
            break;
        }
    }
    entry.loading = false;
    if (detailLinks === entry && selectedTblRow === entry.row) {
        renderDetailBody();
    }
}

function detailLinksFor(row) {
    if (!detailLinks || detailLinks.row !== row) {
        detailLinks = { row, loading: true, complete: false, inlinks: [], outlinks: [], extlinks: [] };
        fetchDetailLinks(detailLinks);
    }
    return detailLinks;
}

function pageLinksDetail(row, tab) {
    const links = detailLinksFor(row);
    if (links.loading) {
        return detailNote('Загружаю данные...');
    }
    if (tab === 'in') {
        const count = links.complete ? links.inlinks.length : numberOr0(row.inlinks_count);
        return (
            detailPair('Inlinks Count', esc(count)) +
            detailPair('Crawl Path', esc(joinedList(row.crawl_path, ' → '))) +
            detailPair('Discovered From', urlIfAny(row.discovered_from)) +
            detailLinkList(links.inlinks, 'Входящие ссылки не найдены в текущей выборке.')
        );
    }
    if (tab === 'out') {
        return (
            detailPair('Outlinks Count', esc(numberOr0(row.links_count))) +
            detailPair('Internal Outlinks', esc(links.outlinks.length)) +
            detailPair('External Outlinks', esc(links.extlinks.length)) +
            detailPair('Redirect URL', urlIfAny(row.redirect_to)) +
            detailPair('Canonical', urlIfAny(row.canonical)) +
            detailPair('rel prev', urlIfAny(row.rel_prev)) +
            detailPair('rel next', urlIfAny(row.rel_next)) +
            detailLinkList(links.outlinks, 'Внутренние исходящие ссылки не найдены.')
        );
    }
    return (
        detailPair('External Outlinks', esc(links.extlinks.length)) +
        detailPair('Total Outlinks', esc(numberOr0(row.links_count))) +
        detailLinkList(links.extlinks, 'Внешние исходящие ссылки не найдены.')
    );
}

function scoreOrDash(value) {
    return numberOr0(value) ? esc(numberOr0(value)) : '—';
}

function serpDetail(row) {
    const en = getUiLang() === 'en';
    const title = hasValue(row.title) ? row.title : row.url;
    const description = hasValue(row.description) ? textOf(row.description) : en ? 'No description found' : 'Описание не найдено';
    return (
        '<div class="serp-preview"><div class="serp-title">' +
        escText(title) +
        '</div><div class="serp-url">' +
        escText(row.url) +
        '</div><div class="serp-desc">' +
        esc(description) +
        '</div></div>'
    );
}

function lighthouseDetail(row) {
    const si = isPlainObject(D.si) ? D.si : {};
    return (
        detailPair('PageSpeed Status', esc(hasValue(si.ps_status) ? textOf(si.ps_status) : 'not checked')) +
        detailPair('Mobile Performance', scoreOrDash(si.ps_mobile_performance)) +
        detailPair('Desktop Performance', scoreOrDash(si.ps_performance)) +
        detailPair('SEO', scoreOrDash(si.ps_seo)) +
        detailPair('Security: HSTS', escText(row.hsts)) +
        detailPair('Security: CSP', escText(row.csp)) +
        detailPair('Security: X-Frame', escText(row.x_frame_options)) +
        detailPair('Mixed Content', esc(numberOr0(row.mixed_content_count))) +
        detailPair('Insecure Forms', esc(numberOr0(row.insecure_forms))) +
        detailPair('Error', escText(si.ps_error))
    );
}

const TEXT_ANALYSIS_NOTE = 'Для текстового анализа нужен сохранённый текст страницы.';

function pageTabDetail(row, tab) {
    switch (tab) {
        case 'in':
        case 'out':
        case 'extout':
            return pageLinksDetail(row, tab);
        case 'img':
            return detailPair('Images', esc(numberOr0(row.img_count))) + detailPair('Missing Alt Text', esc(numberOr0(row.img_no_alt))) + detailPair('OG Image', urlIfAny(row.og_image));
        case 'res':
            return detailList(row.resources, 'Ресурсы страницы не найдены или страница не HTML.');
        case 'source':
            return detailPre(row.source_snippet, 'HTML код не сохранён для этой строки.');
        case 'headers':
            return detailPre(row.header_text, 'HTTP заголовки не сохранены для этой строки.');
        case 'cookies':
            return detailPre(row.cookies_text, 'Cookies / Set-Cookie не найдены для этой строки.');
        case 'render':
            return detailPre(row.text_snippet, 'Видимый текст не сохранён для этой строки.');
        case 'serp':
            return serpDetail(row);
        case 'schema':
            return (
                detailPair('Structured Data', row.has_schema === true ? 'Present' : 'Missing') +
                detailPair('Types', escText(row.schema_types)) +
                detailPair('AMP HTML', urlIfAny(row.amphtml)) +
                detailPair('Hreflang', escText(row.hreflang))
            );
        case 'dupes':
            return (
                detailPair('Title', escText(row.title)) +
                detailPair('Description', escText(row.description)) +
                detailPair('Content Hash', escText(row.content_hash)) +
                detailPair('Text Hash', escText(row.text_hash))
            );
        case 'lh':
            return lighthouseDetail(row);
        case 'spell':
        case 'ngrams':
            return detailPre(row.text_snippet, TEXT_ANALYSIS_NOTE);
        default:
            return pageURLDetail(row);
    }
}

function customDetail(row) {
    const items = listValue(row.custom_matches).concat(listValue(row.custom_extracts));
    return items.length === 0 ? '' : detailSection('Custom Search / Extraction') + detailList(items);
}

function renderDetailBody() {
    const box = $('detailBody');
    if (!box) {
        return;
    }
    detailPairIdx = 0;
    const row = selectedTblRow;
    if (!isPlainObject(row)) {
        box.innerHTML = detailNote(ui().table.details);
        return;
    }
    let html;
    switch (detailRowKind(row)) {
        case 'link':
            html = linkRowDetail(row);
            break;
        case 'library':
            html = libraryRowDetail(row);
            break;
        case 'compare':
            html = compareRowDetail(row);
            break;
        case 'issue':
            html = issueRowDetail(row);
            break;
        default:
            html = pageTabDetail(row, detailTab) + customDetail(row);
    }
    box.innerHTML = html;
    hydrateIcons(box);
}

PAGE_ACTIONS.switchDetailTab = (el) => switchDetailTab(el.dataset.arg);
