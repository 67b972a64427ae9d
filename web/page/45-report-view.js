// The on-screen report: a header, the readiness card, the hero with the site
// score and 25 collapsible sections, built from the page's copy of the audit (D).
// The light report holds at most 500 rows per list, so every count, mean and
// share comes from the audit's own figures (D.counts, computed by the program
// over every row), and a section listing the rows it counts asks the program
// for them (46-report-lists.js); only the duplicate groups come from the rows
// held, and say so when their list was cut.
//
// Markup is built as strings: every data piece goes through esc, links are drawn
// only for http(s) values (the document's link handler opens them outside), and
// texts given as markup (the entities in some titles and hints) are the page's
// own constants.

function num0(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
}

function str0(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

function listOf(value) {
    return Array.isArray(value) ? value : [];
}

// One of the audit's own figures ("auditCounts" of the light report).
function auditCount(name) {
    return isPlainObject(D.counts) ? num0(D.counts[name]) : 0;
}

// Under a list or groups taken from the rows held: said when that list was cut,
// since the program's figure beside it counts more rows than the page has.
const HELD_ROWS_NOTE = 'Показано по первым 500 страницам';

function heldRowsNote(held, total) {
    return held < total ? hint(HELD_ROWS_NOTE) : '';
}

function firstChars(text, n) {
    return Array.from(str0(text)).slice(0, n).join('');
}

function styled(cls, html) {
    return '<span class="' + cls + '">' + html + '</span>';
}

function kv(key, value) {
    return '<div class="kv"><div class="kv-k">' + key + '</div><div class="kv-v">' + value + '</div></div>';
}

function pill(text, cls) {
    return '<span class="pill ' + cls + '">' + esc(text) + '</span>';
}

function hint(html) {
    return '<div class="hint">' + html + '</div>';
}

function loadingNote(html) {
    return '<div class="loading-note">' + html + '</div>';
}

function urlLink(url) {
    const text = str0(url);
    if (!isHttpURL(text)) {
        return esc(text);
    }
    return '<a href="' + esc(text) + '" rel="noopener noreferrer">' + esc(text) + '</a>';
}

function tbl(headers, rows) {
    if (!rows || rows.length === 0) {
        return loadingNote('Нет данных');
    }
    return (
        '<table class="rtbl"><thead><tr>' +
        headers.map((h) => '<th>' + h + '</th>').join('') +
        '</tr></thead><tbody>' +
        rows.map((cells) => '<tr>' + cells.map((c) => '<td>' + c + '</td>').join('') + '</tr>').join('') +
        '</tbody></table>'
    );
}

// One figure of a grid: a value (markup) in an optional style and its label.
function figure(label, value, cls) {
    return (
        '<div class="rfig"><div class="rfig-v' + (cls ? ' ' + cls : '') + '">' + value + '</div><div class="rfig-l">' +
        label +
        '</div></div>'
    );
}

function figures(list) {
    return '<div class="rfigs">' + list.join('') + '</div>';
}

// A bar whose fill width (0-100) is set after the markup is in place.
function bar(label, labelCls, fillCls, width) {
    const w = Math.min(100, Math.max(0, width));
    return (
        '<div class="hero-bar"><div class="hero-bar-label ' +
        labelCls +
        '">' +
        label +
        '</div><div class="hero-track"><div class="hero-fill ' +
        fillCls +
        '" data-bar="' +
        esc(w) +
        '"></div></div></div>'
    );
}

function applyBarWidths(root) {
    for (const el of root.querySelectorAll('[data-bar]')) {
        el.style.width = num0(el.dataset.bar) + '%';
    }
}

function sectionId() {
    return 'sec_' + Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
}

function sec(icon, title, badge, badgeClass, body, open) {
    const id = sectionId();
    const state = open ? ' open' : '';
    return (
        '<div class="rsec" id="' +
        id +
        '"><div class="rsec-head' +
        state +
        '" data-action="toggleSec" data-arg="' +
        id +
        '"><span class="rsec-ico">' +
        (iconSvg(icon) || esc(icon)) +
        '</span><span class="rsec-title">' +
        title +
        '</span><span class="rbadge ' +
        badgeClass +
        '">' +
        esc(badge) +
        '</span><span class="rsec-arrow' +
        state +
        '">' +
        iconSvg('chevron-right') +
        '</span></div><div class="rsec-body' +
        state +
        '">' +
        body +
        '</div></div>'
    );
}

function toggleSec(id) {
    const box = $(id);
    if (!box) {
        return;
    }
    const open = !box.querySelector('.rsec-body').classList.contains('open');
    for (const el of box.querySelectorAll(':scope > .rsec-head, :scope > .rsec-body, :scope > .rsec-head > .rsec-arrow')) {
        el.classList.toggle('open', open);
    }
}

function stripSlash(text) {
    return str0(text).replace(/\/+$/, '');
}

function hasText(value) {
    return str0(value) !== '';
}

// The site score: fourteen checks, one point each, over the audit's figures.
function siteScore(si) {
    const titleLen = rlen(si.title);
    const descLen = rlen(si.description);
    const checks = [
        si.is_https === true,
        si.robots_exists === true && listOf(si.robots_issues).length === 0,
        si.sitemap_exists === true,
        si.has_favicon === true,
        titleLen >= 10 && titleLen <= 70,
        descLen >= 50 && descLen <= 170,
        hasText(si.viewport),
        hasText(si.lang),
        hasText(si.og_title),
        hasText(si.canonical),
        auditCount('errors') === 0,
        auditCount('no_title') === 0,
        auditCount('no_description') === 0,
        auditCount('noindex') === 0,
    ];
    const passed = checks.filter(Boolean).length;
    const score = Math.round((passed / 14) * 100);
    const remarks =
        auditCount('redirects') +
        (auditCount('no_title') > 0 ? 1 : 0) +
        (auditCount('no_description') > 0 ? 1 : 0) +
        (auditCount('noindex') > 0 ? 1 : 0);
    return {
        passed: passed,
        score: score,
        cls: score >= 80 ? 'good' : score >= 50 ? 'warning' : 'error',
        errors: auditCount('errors'),
        remarks: remarks,
    };
}

function heroInfo(icon, caption, value) {
    return (
        '<div class="hero-info"><span class="hero-info-ico">' +
        icon +
        '</span><div><div class="hero-info-k">' +
        caption +
        '</div><div class="hero-info-v">' +
        value +
        '</div></div></div>'
    );
}

function buildHero(si) {
    const box = $('reportHero');
    if (!box) {
        return;
    }
    const s = isPlainObject(si) ? si : {};
    const score = siteScore(s);
    const pages = Math.max(1, auditCount('internal'));
    const favicon = str0(s.favicon_url);
    const left =
        '<div class="hero-left"><div class="hero-fav-box">' +
        (favicon.startsWith('https://') ? '<img class="hero-fav hide-on-error" src="' + esc(favicon) + '" alt="">' : '') +
        '</div><div class="hero-domain">' +
        esc(stripSlash(stripScheme(s.base_url))) +
        '</div><div class="hero-title">' +
        esc(s.title) +
        '</div></div>';
    const date = hasText(s.analysis_date) ? s.analysis_date : new Date().toLocaleString('ru-RU');
    const middle =
        '<div class="hero-mid"><div class="hero-caption">' +
        'Оценка сайта' +
        '</div><div class="hero-score"><span class="score ' +
        score.cls +
        '">' +
        esc(score.score) +
        '</span> <span class="muted">' +
        'из 100' +
        '</span></div>' +
        bar(esc(score.errors) + ' ошибок', 'error', 'red', (score.errors / pages) * 300) +
        bar(esc(score.remarks) + ' замечаний', 'warning', 'yellow', (score.remarks / pages) * 300) +
        bar(esc(score.passed) + ' тестов ОК', 'good', 'green', (score.passed / 14) * 100) +
        '<div class="hero-date">' +
        'Дата анализа: ' +
        esc(date) +
        '</div></div>';
    const info = [];
    if (hasText(s.domain_age)) {
        info.push(heroInfo('calendar', 'Возраст домена', esc(s.domain_age)));
    }
    if (hasText(s.ip)) {
        info.push(heroInfo('globe', 'IP адрес', '<span class="mono">' + esc(s.ip) + '</span>'));
    }
    if (hasText(s.country)) {
        info.push(heroInfo('pin', 'Хостинг', esc((hasText(s.city) ? s.city + ', ' : '') + s.country)));
    }
    if (hasText(s.isp)) {
        info.push(heroInfo('radio', 'Провайдер', esc(s.isp)));
    }
    if (hasText(s.org) && s.org !== s.isp) {
        info.push(heroInfo('building', 'Датацентр', esc(s.org)));
    }
    box.innerHTML = '<div class="hero-card">' + left + middle + '<div class="hero-right">' + info.join('') + '</div></div>';
    applyBarWidths(box);
    hydrateIcons(box);
}

// A length-checked text: the value (or "—") in warning style outside [lo, hi]
// code points, then its length.
function lengthChecked(text, lo, hi) {
    const t = str0(text);
    const n = rlen(t);
    return styled(n < lo || n > hi ? 'warning' : 'good', t ? esc(t) : '—') + ' ' + styled('muted', '(' + n + ' симв.)');
}

function orMuted(value, fallback) {
    return hasText(value) ? esc(value) : styled('muted', fallback);
}

function orWarning(value, fallback) {
    return hasText(value) ? esc(value) : styled('warning', fallback);
}

function sectionMain(si) {
    const load = num0(si.load_time_ms);
    const body =
        kv('Title', lengthChecked(si.title, 10, 70)) +
        kv('Description', lengthChecked(si.description, 50, 170)) +
        kv('H1', hasText(si.h1) ? esc(si.h1) : styled('error', 'Отсутствует')) +
        kv('Canonical', hasText(si.canonical) ? urlLink(si.canonical) : styled('muted', 'Не задан')) +
        kv('Индексация', si.indexed === 'no' ? pill('noindex', 'per') : pill('index', 'pok')) +
        kv('HTTPS', si.is_https === true ? pill('✓ Защищён', 'pok') : pill('✗ Нет HTTPS', 'per')) +
        kv('Время загрузки', styled(load > 2000 ? 'warning' : 'good', esc(load) + ' мс')) +
        kv('Размер страницы', esc(fmtSize(si.size_bytes)));
    const ok = hasText(si.title);
    return sec('globe', 'Основные данные', ok ? 'OK' : 'Нет title', ok ? 'bok' : 'ber', body, true);
}

function sectionTechnical(si) {
    const body =
        kv('HTTPS', si.is_https === true ? pill('✓ Включён', 'pok') : pill('✗ Отсутствует', 'per')) +
        kv('Язык', orWarning(si.lang, 'Не задан')) +
        kv('Кодировка', orWarning(si.charset, 'Не задана')) +
        kv('Viewport', hasText(si.viewport) ? styled('good', esc(si.viewport)) : styled('error', 'Отсутствует — сайт не адаптивен')) +
        kv('Favicon', si.has_favicon === true ? pill('✓ Есть', 'pok') : pill('✗ Нет', 'per')) +
        kv('Schema.org', si.has_schema === true ? pill('✓ ' + str0(si.schema_types), 'pok') : pill('Не найден', 'pmu'));
    return sec('settings', 'Технические данные', 'OK', 'bok', body, false);
}

function sectionRobots(si) {
    const exists = si.robots_exists === true;
    const issues = listOf(si.robots_issues);
    let body = kv('Статус', exists ? pill('✓ Найден', 'pok') : pill('✗ Отсутствует', 'per'));
    if (issues.length > 0) {
        body += kv('Проблемы', issues.slice(0, 10).map((i) => '<div class="issue-line">' + esc(i) + '</div>').join(''));
    }
    if (hasText(si.robots_content)) {
        body += kv('Содержимое', '<pre class="robots-pre">' + esc(firstChars(si.robots_content, 2000)) + '</pre>');
    }
    if (!exists) {
        body += hint('Файл robots.txt управляет сканированием сайта поисковыми роботами. Рекомендуется создать его.');
    }
    const badge = exists && issues.length > 0 ? ['Проблемы', 'bwa'] : exists ? ['Найден', 'bok'] : ['Отсутствует', 'ber'];
    return sec('code', 'Robots.txt', badge[0], badge[1], body, false);
}

function sectionSitemap(si) {
    const unread = sitemapUnreadText(false);
    if (unread !== '') {
        return sec('map', 'Sitemap.xml', unread, 'bmu', kv('Статус', pill(unread, 'pmu')), false);
    }
    const exists = si.sitemap_exists === true;
    const count = num0(si.sitemap_count);
    let body = kv('Статус', exists ? pill('✓ Найден', 'pok') : pill('✗ Отсутствует', 'per'));
    if (count > 0) {
        body += kv('URL в sitemap', esc(count) + ' шт.');
    }
    if (!exists) {
        body += hint('Sitemap.xml помогает поисковикам находить все страницы сайта. Рекомендуется создать его.');
    }
    return sec('map', 'Sitemap.xml', exists ? count + ' URL' : 'Отсутствует', exists ? 'bok' : 'ber', body, false);
}

function sectionOpenGraph(si) {
    const body =
        kv('og:title', orWarning(si.og_title, 'Не задан')) +
        kv('og:description', orWarning(si.og_desc, 'Не задан')) +
        kv('og:image', hasText(si.og_image) ? urlLink(si.og_image) : styled('warning', 'Не задан')) +
        kv('og:type', orMuted(si.og_type, 'Не задан'));
    const ok = hasText(si.og_title);
    return sec('phone', 'Open Graph', ok ? 'OK' : 'Неполный', ok ? 'bok' : 'bwa', body, false);
}

function aboveZero(n, cls) {
    return n > 0 ? cls : 'good';
}

function sectionCrawlStats() {
    const pages = auditCount('internal');
    const errors = auditCount('errors');
    const redirects = auditCount('redirects');
    const noTitle = auditCount('no_title');
    const noDesc = auditCount('no_description');
    const noindex = auditCount('noindex');
    const meanLoad = Math.round(auditCount('mean_load_ms'));
    const body =
        figures([
            figure('Страниц', esc(pages)),
            figure('Ошибок', esc(errors), aboveZero(errors, 'error')),
            figure('Редиректов', esc(redirects), aboveZero(redirects, 'warning')),
            figure('Внешних', esc(auditCount('external'))),
        ]) +
        figures([
            figure('Без Title', esc(noTitle), aboveZero(noTitle, 'error')),
            figure('Без Desc', esc(noDesc), aboveZero(noDesc, 'warning')),
            figure('Noindex', esc(noindex), aboveZero(noindex, 'warning')),
            figure('Ср. время', esc(meanLoad) + 'мс'),
        ]) +
        kv('Среднее слов на странице', esc(Math.round(auditCount('mean_words'))) + ' слов') +
        kv('Страниц со Schema.org', esc(auditCount('schema_pages')) + ' из ' + esc(pages));
    return sec('xlsx', 'Статистика краулинга', pages + ' стр.', 'bmu', body, false);
}

function moreRows(count, shown) {
    return count > shown ? hint('...и ещё ' + esc(count - shown) + ' страниц') : '';
}

function titleOrDash(row) {
    return hasText(row.title) ? esc(row.title) : '—';
}

function sectionErrors() {
    const n = auditCount('errors');
    const body =
        n > 0
            ? hint('Страницы с ошибками необходимо исправить или настроить редиректы. Битые ссылки вредят SEO и пользователям.') +
              reportList(
                  'errors',
                  (shown) =>
                      tbl(
                          ['URL', 'Статус', 'Title'],
                          shown.map((r) => [urlLink(r.url), styled('error', esc(num0(r.status))), titleOrDash(r)])
                      ) + moreRows(n, shown.length)
              )
            : '<div class="good">' + '✓ Ошибок не найдено' + '</div>';
    return sec('error', 'Страницы с ошибками (4xx/5xx)', n > 0 ? n + ' шт.' : 'Нет ошибок', n > 0 ? 'ber' : 'bok', body, false);
}

function sectionRedirects() {
    const n = auditCount('redirects');
    const body =
        n > 0
            ? hint('Цепочки редиректов замедляют сайт. По возможности используйте прямые ссылки.') +
              reportList('redirects', (list) =>
                  tbl(
                      ['URL', 'Код', 'Куда ведет'],
                      list.map((r) => [
                          urlLink(r.url),
                          styled('warning', esc(num0(r.status))),
                          hasText(r.redirect_to) ? urlLink(r.redirect_to) : styled('muted', '—'),
                      ])
                  )
              )
            : '<div class="good">' + '✓ Редиректов не найдено' + '</div>';
    return sec('redirect', 'Редиректы', n > 0 ? n + ' шт.' : 'Нет редиректов', n > 0 ? 'bwa' : 'bok', body, false);
}

// Rows grouped by the exact value of one field, groups in order of first appearance.
function groupsBy(rows, field) {
    const groups = new Map();
    for (const row of rows) {
        const key = str0(row[field]);
        if (!groups.has(key)) {
            groups.set(key, []);
        }
        groups.get(key).push(row);
    }
    return Array.from(groups, ([key, list]) => ({ key: key, rows: list }));
}

function groupLinks(list) {
    return (
        list
            .slice(0, 5)
            .map((r) => '<div class="dupe-url">' + urlLink(r.url) + '</div>')
            .join('') + (list.length > 5 ? '<div class="muted">' + '...ещё ' + esc(list.length - 5) + '</div>' : '')
    );
}

function sectionTitleDupes(titleDupes) {
    const n = auditCount('title_dupes');
    let body = '<div class="good">' + '✓ Дублированных Title не найдено' + '</div>';
    if (n > 0) {
        body =
            hint('Одинаковые title снижают CTR и путают поисковики. Каждая страница должна иметь уникальный title.') +
            groupsBy(titleDupes, 'title')
                .slice(0, 10)
                .map(
                    (g) =>
                        '<div class="dupe-group"><div class="dupe-head warning">«' +
                        esc(g.key) +
                        '» — ' +
                        esc(g.rows.length) +
                        ' стр.' +
                        '</div>' +
                        groupLinks(g.rows) +
                        '</div>'
                )
                .join('') +
            heldRowsNote(titleDupes.length, n);
    }
    return sec('repeat', 'Дублированные Title', n > 0 ? n + ' стр.' : 'Дублей нет', n > 0 ? 'bwa' : 'bok', body, false);
}

function sectionDescDupes(descDupes) {
    const n = auditCount('desc_dupes');
    let body = '<div class="good">' + '✓ Дублированных Description не найдено' + '</div>';
    if (n > 0) {
        body =
            hint('Уникальные описания повышают CTR в поисковой выдаче.') +
            groupsBy(descDupes, 'description')
                .slice(0, 10)
                .map(
                    (g) =>
                        '<div class="dupe-group"><div class="muted">' +
                        esc(firstChars(g.key, 100)) +
                        '</div><div class="dupe-head warning">' +
                        esc(g.rows.length) +
                        ' страниц с одинаковым описанием:' +
                        '</div>' +
                        groupLinks(g.rows) +
                        '</div>'
                )
                .join('') +
            heldRowsNote(descDupes.length, n);
    }
    return sec('repeat', 'Дублированные Description', n > 0 ? n + ' стр.' : 'Дублей нет', n > 0 ? 'bwa' : 'bok', body, false);
}

function sectionNoTitle() {
    const n = auditCount('no_title');
    const body =
        n > 0
            ? hint('Title — важнейший SEO-элемент. Страницы без title практически не ранжируются.') +
              reportList(
                  'noTitle',
                  (shown) => tbl(['URL', 'Статус'], shown.map((r) => [urlLink(r.url), esc(num0(r.status))])) + moreRows(n, shown.length)
              )
            : '<div class="good">' + '✓ Все страницы имеют Title' + '</div>';
    return sec('text', 'Страницы без Title', n > 0 ? n + ' стр.' : 'Все OK', n > 0 ? 'ber' : 'bok', body, false);
}

function sectionNoDescription() {
    const n = auditCount('no_description');
    const body =
        n > 0
            ? hint('Description влияет на CTR в поисковой выдаче. Рекомендуемая длина: 50–170 символов.') +
              reportList('noDescription', (shown) => tbl(['URL'], shown.map((r) => [urlLink(r.url)])) + moreRows(n, shown.length))
            : '<div class="good">' + '✓ Все страницы имеют Description' + '</div>';
    return sec('docx', 'Страницы без Description', n > 0 ? n + ' стр.' : 'Все OK', n > 0 ? 'bwa' : 'bok', body, false);
}

function sectionNoindex() {
    const n = auditCount('noindex');
    const body =
        n > 0
            ? hint('Эти страницы закрыты от индексации. Убедитесь, что это сделано намеренно.') +
              reportList('noindex', (list) => tbl(['URL'], list.map((r) => [urlLink(r.url)])))
            : '<div class="good">' + '✓ Закрытых от индексации страниц нет' + '</div>';
    return sec('ban', 'Закрытые от индексации', n > 0 ? n + ' стр.' : 'OK', n > 0 ? 'bwa' : 'bok', body, false);
}

function sectionSlow() {
    const n = auditCount('slow');
    const body =
        n > 0
            ? hint('Медленная загрузка негативно влияет на ранжирование и поведение пользователей. Цель: &lt;2 сек.') +
              reportList('slow', (list) =>
                  tbl(
                      ['URL', 'Время'],
                      list.map((r) => [urlLink(r.url), styled('warning', esc(num0(r.load_time_ms)) + 'мс')])
                  )
              )
            : '<div class="good">' + '✓ Все страницы загружаются быстрее 2 сек.' + '</div>';
    return sec('speed', 'Медленные страницы (&gt;2сек)', n > 0 ? n + ' стр.' : 'Все быстрые', n > 0 ? 'bwa' : 'bok', body, false);
}

function sectionLengths() {
    const titleShort = auditCount('title_short');
    const titleLong = auditCount('title_long');
    const descShort = auditCount('description_short');
    const descLong = auditCount('description_long');
    const body =
        figures([
            figure('Ср. длина Title', esc(Math.round(auditCount('mean_title_length')))),
            figure('Title &lt;10 симв.', esc(titleShort), aboveZero(titleShort, 'error')),
            figure('Title &gt;70 симв.', esc(titleLong), aboveZero(titleLong, 'warning')),
            figure('Ср. длина Desc', esc(Math.round(auditCount('mean_description_length')))),
        ]) +
        figures([
            figure('Desc &lt;50 симв.', esc(descShort), aboveZero(descShort, 'warning')),
            figure('Desc &gt;170 симв.', esc(descLong), aboveZero(descLong, 'warning')),
            figure('Без Title', esc(auditCount('no_title'))),
            figure('Без Desc', esc(auditCount('no_description'))),
        ]);
    const problems = titleShort + titleLong + descShort + descLong > 0;
    return sec('text', 'Анализ длин Title и Description', problems ? 'Есть проблемы' : 'OK', problems ? 'bwa' : 'bok', body, false);
}

function externalStatus(status) {
    const s = num0(status);
    if (s === 0) {
        return styled('muted', '—');
    }
    const cls = s === 200 ? 'good' : s >= 300 && s < 400 ? 'warning' : s >= 400 ? 'error' : 'muted';
    return styled(cls, esc(s));
}

function sectionExternal(ext) {
    const n = auditCount('external');
    const body =
        n > 0
            ? hint('Внешние ссылки передают ссылочный вес. Ненужные лучше закрыть rel=' + '"nofollow".') +
              tbl(
                  ['URL', 'Статус', 'Редирект'],
                  ext
                      .slice(0, 20)
                      .map((r) => [
                          urlLink(r.url),
                          externalStatus(r.status),
                          hasText(r.redirect_to) ? urlLink(r.redirect_to) : styled('muted', '—'),
                      ])
              )
            : styled('muted', 'Внешних ссылок нет');
    return sec('link', 'Внешние ссылки', n + ' шт.', 'bmu', body, false);
}

function lines(list) {
    return '<div class="mono">' + list.map((x) => esc(x)).join('<br>') + '</div>';
}

function sectionDNS(si) {
    const a = listOf(si.dns_a);
    const ns = listOf(si.dns_ns);
    const mx = listOf(si.dns_mx);
    let body = loadingNote('Данные собираются параллельно с аудитом...');
    if (a.length > 0) {
        body = kv('A записи (IPv4)', lines(a));
        if (ns.length > 0) {
            body += kv('NS серверы', lines(ns));
        }
        body += mx.length > 0 ? kv('MX почта', lines(mx)) : hint('MX записи не найдены — почта на домене не настроена.');
    }
    return sec('globe', 'DNS записи', a.length > 0 ? a.length + ' записей' : '—', 'bmu', body, false);
}

function sectionSSL(si) {
    const days = num0(si.ssl_days_left);
    if (days <= 0) {
        if (si.is_https === true) {
            return sec('lock', 'SSL сертификат', 'Проверяется', 'bmu', loadingNote('Проверка SSL...'), false);
        }
        return sec('lock', 'SSL сертификат', 'Нет HTTPS', 'bwa', hint('Сайт не использует HTTPS.'), false);
    }
    const valid = si.ssl_valid === true;
    const dayCls = days <= 30 ? 'warning' : 'good';
    let body = kv('Статус', valid ? pill('✓ Валидный', 'pok') : pill('✗ Ошибка', 'per'));
    if (hasText(si.ssl_issuer)) {
        body += kv('Выдан', esc(si.ssl_issuer));
    }
    if (hasText(si.ssl_expiry)) {
        body += kv('Действует до', styled(days <= 14 ? 'error' : dayCls, esc(si.ssl_expiry)));
    }
    body += kv('Дней осталось', styled(dayCls, esc(days)));
    if (days <= 30) {
        body += hint('Сертификат скоро истекает — продлите заранее.');
    }
    const badge = valid ? (days <= 14 ? 'Истекает!' : days + ' дн.') : 'Ошибка';
    const cls = valid && days > 14 ? 'bok' : days <= 14 ? 'ber' : 'bwa';
    return sec('lock', 'SSL сертификат', badge, cls, body, false);
}

function scoreClass(n) {
    return n >= 90 ? 'good' : n >= 50 ? 'warning' : 'error';
}

// The number a metric text begins with ("3.1 s" is 3.1, "1,230 ms" is 1230), or
// null when it begins with none.
function leadingNumber(text) {
    const m = /^\s*(\d[\d,]*(?:\.\d+)?)/.exec(str0(text));
    return m ? Number(m[1].replace(/,/g, '')) : null;
}

function metricClass(text, errorAbove, warningAbove) {
    const n = leadingNumber(text);
    if (n === null) {
        return 'good';
    }
    return n > errorAbove ? 'error' : n > warningAbove ? 'warning' : 'good';
}

const PAGESPEED_METRICS = [
    ['LCP', 'ps_lcp', 4, 2.5, '— хорошо &lt;2.5с'],
    ['FCP', 'ps_fcp', 3, 1.8, '— хорошо &lt;1.8с'],
    ['CLS', 'ps_cls', 0.25, 0.1, '— хорошо &lt;0.1'],
    ['TBT', 'ps_tbt', 600, 200, '— хорошо &lt;200мс'],
    ['TTFB', 'ps_ttfb', 1800, 800, '— хорошо &lt;800мс'],
];

function hasPageSpeedSection(si) {
    return si.ps_status === 'running' || hasText(si.ps_error) || num0(si.ps_mobile_performance) > 0 || num0(si.ps_performance) > 0;
}

function sectionPageSpeed(si) {
    const mobile = num0(si.ps_mobile_performance);
    const desktop = num0(si.ps_performance);
    if (mobile > 0 || desktop > 0) {
        const main = mobile > 0 ? mobile : desktop;
        const circle = (label, value) =>
            '<div class="ps-circle ' + scoreClass(num0(value)) + '"><div class="ps-score">' + esc(num0(value)) + '</div><div class="ps-label">' + label + '</div></div>';
        let body =
            '<div class="ps-circles">' +
            circle('Mobile', si.ps_mobile_performance) +
            circle('Desktop', si.ps_performance) +
            circle('Accessibility', si.ps_accessibility) +
            circle('SEO', si.ps_seo) +
            '</div>';
        for (const [name, key, errorAbove, warningAbove, note] of PAGESPEED_METRICS) {
            if (hasText(si[key])) {
                body += kv(name, styled(metricClass(si[key], errorAbove, warningAbove), esc(si[key])) + ' ' + styled('muted', note));
            }
        }
        if (hasText(si.ps_si)) {
            body += kv('Speed Index', esc(si.ps_si));
        }
        const cls = main >= 90 ? 'bok' : main >= 50 ? 'bwa' : 'ber';
        return sec('speed', 'Производительность (PageSpeed)', main + '/100', cls, body, false);
    }
    if (hasText(si.ps_error)) {
        return sec('speed', 'Производительность (PageSpeed)', 'Ошибка', 'ber', styled('error', 'PageSpeed не вернул данные.') + '<br>' + esc(si.ps_error), false);
    }
    return sec('speed', 'Производительность (PageSpeed)', '—', 'bmu', loadingNote('Анализ PageSpeed выполняется (~25 сек после завершения краулинга)...'), false);
}

function sectionUniqueness(si) {
    if (si.unique_checked === true) {
        const p = num0(si.unique_percent);
        const text = p.toFixed(1) + '%';
        const good = p >= 90;
        const body =
            kv('Уникальность', styled(good ? 'good' : 'error', esc(text))) +
            kv('Источник', hasText(si.unique_provider) ? esc(si.unique_provider) : 'ручной ввод') +
            hint(good ? styled('good', '90% и выше — блок в DOCX не выводится.') : styled('error', 'Ниже 90% — блок попадёт в DOCX.'));
        return sec('text', 'Уникальность текста', text, good ? 'bok' : 'ber', body, false);
    }
    if (hasText(si.unique_error)) {
        return sec('text', 'Уникальность текста', 'Ошибка', 'ber', styled('error', 'Проверка уникальности не вернула процент.') + '<br>' + esc(si.unique_error), false);
    }
    return sec('text', 'Уникальность текста', '—', 'bmu', hint('Уникальность не проверялась. Укажи Content Watch API ключ или ручной процент в настройках перед следующим аудитом.'), false);
}

function headingList(list, shown) {
    return (
        list
            .slice(0, shown)
            .map((h) => '<div>' + esc(h) + '</div>')
            .join('') + (list.length > shown ? '<div class="muted">' + '...ещё ' + esc(list.length - shown) + '</div>' : '')
    );
}

function sectionHeadings(si) {
    const h2s = listOf(si.h2s);
    const h3s = listOf(si.h3s);
    const h1 = hasText(si.h1);
    let body = kv('H1', h1 ? styled('good', esc(si.h1)) : styled('error', 'Отсутствует'));
    body += h2s.length > 0 ? kv('H2 — ' + esc(h2s.length) + ' шт.', headingList(h2s, 10)) : kv('H2', styled('warning', 'Нет H2 на главной'));
    if (h3s.length > 0) {
        body += kv('H3 — ' + esc(h3s.length) + ' шт.', headingList(h3s, 8));
    }
    body += kv('H2 по всему сайту', esc(num0(si.total_h2)) + ' шт.') + kv('H3 по всему сайту', esc(num0(si.total_h3)) + ' шт.');
    const badge = 'H1:' + (h1 ? '✓' : '✗') + ' H2:' + h2s.length + ' H3:' + h3s.length;
    return sec('heading', 'Теги заголовков H1–H3', badge, h1 ? 'bok' : 'bwa', body, false);
}

function sectionImages(si) {
    const images = num0(si.total_imgs) || auditCount('images');
    const noAlt = num0(si.total_img_no_alt) || auditCount('images_no_alt');
    const share = images > 0 ? Math.round((noAlt / images) * 100) : 0;
    const body =
        figures([
            figure('Всего', esc(images)),
            figure('Без alt', esc(noAlt), aboveZero(noAlt, 'warning')),
            figure('% без alt', esc(share) + '%', share > 20 ? 'error' : share > 5 ? 'warning' : 'good'),
            figure('Страниц с фото', esc(auditCount('image_pages'))),
        ]) + (noAlt > 0 ? hint('Изображения без alt не индексируются по поиску картинок. Добавьте описательный атрибут alt.') : '<div class="good">' + '✓ Все изображения имеют атрибут alt.' + '</div>');
    return sec('image', 'Изображения', noAlt > 0 ? noAlt + ' без alt' : 'OK', noAlt > 0 ? 'bwa' : 'bok', body, false);
}

function sectionLinkStructure() {
    const errors = auditCount('errors');
    const external = auditCount('external');
    // Site-wide, as its neighbours are: the audit's nofollow link records.
    const body = figures([
        figure('Внутренних стр.', esc(auditCount('internal'))),
        figure('Внешних ссылок', esc(external)),
        figure('Nofollow', esc(auditCount('nofollow_links'))),
        figure('Broken', esc(errors), aboveZero(errors, 'error')),
    ]);
    return sec('link', 'Ссылочная структура', external + ' внешних', 'bmu', body, false);
}

function sectionScripts(si) {
    const extScripts = num0(si.ext_scripts);
    const total = extScripts + num0(si.int_scripts) + num0(si.ext_styles) + num0(si.int_styles);
    const body =
        figures([
            figure('Внеш. скрипты', esc(extScripts), extScripts > 10 ? 'warning' : ''),
            figure('Встр. скрипты', esc(num0(si.int_scripts))),
            figure('Внеш. стили', esc(num0(si.ext_styles))),
            figure('Встр. стили', esc(num0(si.int_styles))),
        ]) +
        (extScripts > 10 ? hint('Много внешних скриптов замедляют загрузку страницы.') : '') +
        hint('Данные по главной странице сайта.');
    return sec('puzzle', 'Скрипты и стили', total > 0 ? total + ' ресурсов' : '—', 'bmu', body, false);
}

function sectionMetaTags(si) {
    const tags = listOf(si.all_meta);
    const n = tags.length;
    let body = loadingNote('Данные появятся после завершения аудита...');
    if (n > 0) {
        body =
            tbl(
                ['Тег', 'Содержимое'],
                tags.slice(0, 30).map((t) => {
                    const tag = isPlainObject(t) ? t : {};
                    return ['<span class="mono accent">' + esc(tag.name) + '</span>', esc(firstChars(tag.content, 200))];
                })
            ) + (n > 30 ? hint('...и ещё ' + esc(n - 30) + ' тегов') : '');
    }
    return sec('tag', 'Мета-теги главной страницы', n > 0 ? n + ' тегов' : '—', 'bmu', body, false);
}

function buildSections(si, rows, errors, ext, titleDupes, descDupes) {
    const box = $('reportSections');
    if (!box) {
        return;
    }
    const s = isPlainObject(si) ? si : {};
    const x = listOf(ext);
    const parts = [
        sectionMain(s),
        sectionTechnical(s),
        sectionRobots(s),
        sectionSitemap(s),
        sectionOpenGraph(s),
        sectionCrawlStats(),
        sectionErrors(),
        sectionRedirects(),
        sectionTitleDupes(listOf(titleDupes)),
        sectionDescDupes(listOf(descDupes)),
        sectionNoTitle(),
        sectionNoDescription(),
        sectionNoindex(),
        sectionSlow(),
        sectionLengths(),
        sectionExternal(x),
        sectionDNS(s),
        sectionSSL(s),
    ];
    if (hasPageSpeedSection(s)) {
        parts.push(sectionPageSpeed(s));
    }
    parts.push(sectionUniqueness(s), sectionHeadings(s), sectionImages(s), sectionLinkStructure(), sectionScripts(s), sectionMetaTags(s));
    box.innerHTML = parts.join('');
    hydrateIcons(box);
}

function showReport() {
    const si = isPlainObject(D.si) ? D.si : {};
    const site = stripScheme(str0(si.base_url));
    setNodeText('statusUrl', site || '—');
    setStatusCounts(tabCount('internal'), tabCount('errors'));
    setNodeText('statusSpeed', '—');
    setNodeText('rhDomain', site);
    setNodeText('rhDomain2', site);
    rememberAudit(si);
    showAppScreen('screen-report', 'navReports');
    buildHero(si);
    buildSections(si, D.rows, D.errors, D.ext, D.titleDupes, D.descDupes);
    const state = updateReportReadiness();
    setStatus(state.mode, state.title);
    startPageSpeedPolling();
}

PAGE_ACTIONS.toggleSec = (el) => toggleSec(el.dataset.arg);
PAGE_ACTIONS.switchView = (el) => switchView(el.dataset.arg);
