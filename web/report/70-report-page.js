// The stand-alone report page: the report page's form of the full report,
// loaded once, as a hero card with the site score, four score cards and 25
// sections. The program sends each section's first rows, cut as the section
// cuts them, and the audit's own figures ("auditCounts"), counted over every
// row: every count printed here is the audit's, never one of the rows held.
// Its score has one check more than the main page's (the charset).
//
// Markup is built as strings: every data piece goes through esc, row links are
// drawn only for http(s) values and open outside (the link handler), and texts
// given as markup (the entities) are constants of the page.

function num(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
}

function text(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

function given(value) {
    return text(value) !== '';
}

function list(value) {
    return Array.isArray(value) ? value : [];
}

function record(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function cut(value, n) {
    return Array.from(text(value)).slice(0, n).join('');
}


function fmtSize(bytes) {
    const n = num(bytes);
    if (n === 0) {
        return '--';
    }
    if (n < 1024) {
        return n + ' B';
    }
    if (n < 1048576) {
        return Math.floor(n / 1024) + ' KB';
    }
    return (n / 1048576).toFixed(1) + ' MB';
}

function span(cls, html) {
    return '<span class="' + cls + '">' + html + '</span>';
}

function pillOf(textValue, cls) {
    return '<span class="pill ' + cls + '">' + esc(textValue) + '</span>';
}

function ok(value, yes, no) {
    if (value === true || value === 'yes') {
        return pillOf('+ ' + (yes === undefined ? 'Есть' : yes), 'pok');
    }
    if (value === false || value === undefined || value === null || value === '' || value === 'no') {
        return pillOf('- ' + (no === undefined ? 'Отсутствует' : no), 'per');
    }
    return pillOf('! ' + text(value), 'pwa');
}

function lengthClass(n, min, max) {
    return n === 0 ? 'error' : n < min || n > max ? 'warning' : 'good';
}

// The fill width is set once the markup is in place, so no style attribute is written.
function lenBar(n, min, max) {
    const width = Math.min(100, (num(n) / Math.max(max, 1)) * 100);
    return '<div class="lbar"><div class="lbar-fill ' + lengthClass(num(n), min, max) + '" data-width="' + esc(width) + '"></div></div>';
}

function kv(key, value) {
    return '<div class="kv"><div class="kv-k">' + key + '</div><div class="kv-v">' + value + '</div></div>';
}

function tag(value, cls) {
    return given(value) ? '<span class="tag' + (cls ? ' ' + cls : '') + '">' + esc(value) + '</span>' : span('muted', '--');
}

function note(html) {
    return '<div class="hint">' + html + '</div>';
}

function link(url) {
    const t = text(url);
    return isHttpURL(t) ? '<a href="' + esc(t) + '" rel="noopener noreferrer">' + esc(t) + '</a>' : esc(t);
}

// A table of the first `cap` rows, closed by "...и ещё N" when the list has
// more: `total` rows in all (the rows given, when absent).
function table(headers, rows, cap, tail, total) {
    const shown = rows.slice(0, cap);
    const all = total === undefined ? rows.length : total;
    let body = shown.map((cells) => '<tr>' + cells.map((c) => '<td>' + c + '</td>').join('') + '</tr>').join('');
    if (all > shown.length) {
        body += '<tr><td class="muted more" colspan="' + headers.length + '">...и ещё ' + esc(all - shown.length) + (tail || '') + '</td></tr>';
    }
    return '<table class="rtbl"><thead><tr>' + headers.map((h) => '<th>' + h + '</th>').join('') + '</tr></thead><tbody>' + body + '</tbody></table>';
}

function fig(label, value, cls) {
    return '<div class="rfig"><div class="rfig-v' + (cls ? ' ' + cls : '') + '">' + value + '</div><div class="rfig-l">' + label + '</div></div>';
}

function figs(items) {
    return '<div class="rfigs">' + items.join('') + '</div>';
}

function over(n, cls, otherwise) {
    return n > 0 ? cls : otherwise === undefined ? 'good' : otherwise;
}

function sec(icon, title, badge, badgeClass, body, open) {
    const id = 's' + Math.random().toString(36).slice(2, 10);
    const state = open ? ' open' : '';
    return (
        '<div class="sec"><div class="sec-head' +
        state +
        '" data-action="tog" data-arg="' +
        id +
        '"><span class="sec-ico">' +
        (iconSvg(icon) || esc(icon)) +
        '</span><span class="sec-title">' +
        title +
        '</span>' +
        (badge === undefined ? '' : '<span class="badge ' + esc(badgeClass) + '">' + esc(badge) + '</span>') +
        '<span class="sec-arrow' +
        state +
        '" id="a' +
        id +
        '">' +
        iconSvg('chevron-right') +
        '</span></div><div class="sec-body' +
        state +
        '" id="' +
        id +
        '">' +
        body +
        '</div></div>'
    );
}

function tog(id) {
    const body = $(id);
    if (!body) {
        return;
    }
    const open = !body.classList.contains('open');
    for (const el of [body, body.previousElementSibling, $('a' + id)]) {
        if (el) {
            el.classList.toggle('open', open);
        }
    }
}

// Algorithm 1: the audit's figures, as the program counted them.
function reportFigures(c) {
    return {
        pages: num(c.internal),
        errors: num(c.errors),
        noTitle: num(c.no_title),
        noDesc: num(c.no_description),
        noindex: num(c.noindex),
        meanLoad: Math.round(num(c.mean_load_ms)),
        withSchema: num(c.schema_pages),
        imgNoAlt: num(c.images_no_alt),
        redirects: num(c.redirects),
    };
}

const SCORE_CHECKS = 15;

function reportScore(si, f) {
    const titleLen = rlen(si.title);
    const descLen = rlen(si.description);
    const passed = [
        si.is_https === true,
        titleLen >= 10 && titleLen <= 70,
        descLen >= 50 && descLen <= 170,
        si.robots_exists === true && list(si.robots_issues).length === 0,
        si.sitemap_exists === true,
        si.has_favicon === true,
        given(si.viewport),
        given(si.lang),
        given(si.charset),
        given(si.og_title),
        given(si.canonical),
        f.errors === 0,
        f.noTitle === 0,
        f.noDesc === 0,
        f.noindex === 0,
    ].filter(Boolean).length;
    const score = Math.round((passed / SCORE_CHECKS) * 100);
    return {
        passed,
        score,
        cls: score >= 80 ? 'good' : score >= 50 ? 'warning' : 'error',
        remarks: f.redirects + (f.noTitle > 0 ? 1 : 0) + (f.noDesc > 0 ? 1 : 0) + (f.noindex > 0 ? 1 : 0),
    };
}

function heroBar(label, cls, width) {
    return (
        '<div class="hbar"><div class="hbar-l ' +
        cls +
        '">' +
        label +
        '</div><div class="hbar-track"><div class="hbar-fill ' +
        cls +
        '" data-width="' +
        esc(Math.min(100, Math.max(0, width))) +
        '"></div></div></div>'
    );
}

function heroInfo(icon, caption, value) {
    return '<div class="hinfo"><span class="hinfo-ico">' + iconSvg(icon) + '</span><div><div class="hinfo-k">' + caption + '</div><div class="hinfo-v">' + value + '</div></div></div>';
}

function heroRight(si) {
    const rows = [];
    if (given(si.domain_age)) {
        rows.push(heroInfo('calendar', 'Возраст домена', esc(si.domain_age + (given(si.reg_date) ? ' (с ' + si.reg_date + ')' : ''))));
    }
    if (given(si.ip)) {
        rows.push(heroInfo('globe', 'IP адрес', '<span class="mono">' + esc(si.ip) + '</span>'));
    }
    if (given(si.city) || given(si.country)) {
        rows.push(heroInfo('pin', 'Регион хостинга', esc((given(si.city) ? si.city + ', ' : '') + text(si.country))));
    }
    if (given(si.isp)) {
        rows.push(heroInfo('radio', 'Провайдер (ISP)', esc(si.isp)));
    }
    if (given(si.org) && si.org !== si.isp) {
        rows.push(heroInfo('building', 'Датацентр / Org', esc(si.org)));
    }
    if (!given(si.ip)) {
        rows.push('<div class="muted">Технические данные собираются...</div>');
    }
    return '<div class="hero-right">' + rows.join('') + '</div>';
}

function buildHero(si, f, s) {
    const middle =
        '<div class="hero-mid"><div class="hero-cap">Оценка сайта</div><div class="hero-score"><span class="' +
        s.cls +
        '">' +
        esc(s.score) +
        '</span> <span class="muted">из 100</span></div>' +
        heroBar(esc(f.errors) + ' ошибок', 'error', (f.errors / SCORE_CHECKS) * 250) +
        heroBar(esc(s.remarks) + ' замечаний', 'warning', (s.remarks / SCORE_CHECKS) * 250) +
        heroBar(esc(s.passed) + ' тестов успешно', 'good', (s.passed / SCORE_CHECKS) * 100) +
        '<div class="hero-date">Дата анализа: ' +
        esc(si.analysis_date) +
        '</div></div>';
    return '<div class="hero"><div class="hero-left" id="heroShot">' + screenshotHTML(si) + '</div>' + middle + heroRight(si) + '</div>';
}

function scoreCards(f, s) {
    const card = (value, label, cls) => '<div class="scard"><div class="scard-v ' + cls + '">' + value + '</div><div class="scard-l">' + label + '</div></div>';
    return (
        '<div class="scards">' +
        card(esc(s.score), 'SEO Оценка /100', s.cls) +
        card(esc(f.errors), 'Страниц с ошибками', over(f.errors, 'error')) +
        card(esc(f.noTitle), 'Без Title', over(f.noTitle, 'error')) +
        card(esc(f.meanLoad) + ' мс', 'Среднее время', f.meanLoad > 2000 ? 'warning' : 'good') +
        '</div>'
    );
}

function lengthRow(value, min, max, missingHint) {
    const n = rlen(value);
    if (n === 0) {
        return ok(false, undefined, 'Отсутствует') + note(missingHint);
    }
    return tag(value, lengthClass(n, min, max)) + note(esc(n) + ' симв. (рекомендуется ' + min + '-' + max + ')') + lenBar(n, min, max);
}

function secMain(si) {
    const load = num(si.load_time_ms);
    const body =
        kv('Title', lengthRow(si.title, 10, 70, 'Title - важнейший SEO-тег. Без него поисковик выберет произвольный заголовок.')) +
        kv('Description', lengthRow(si.description, 50, 170, 'Meta description влияет на CTR в поисковой выдаче.')) +
        kv('H1', given(si.h1) ? tag(si.h1) : ok(false, undefined, 'Отсутствует') + note('Главный заголовок страницы. Должен быть один.')) +
        kv('Canonical', given(si.canonical) ? tag(si.canonical) : ok(false, undefined, 'Не задан') + note('Без canonical поисковики могут индексировать дубли.')) +
        kv('Indexed', si.indexed === 'no' ? pillOf('noindex - закрыта от индексации', 'per') : pillOf('Открыта для индексации', 'pok')) +
        kv('Время загрузки', span(load > 2000 ? 'warning' : 'good', esc(load) + ' мс') + note('Google рекомендует менее 2000 мс (Core Web Vitals)')) +
        kv('Размер', esc(fmtSize(si.size_bytes)));
    const titled = given(si.title);
    return sec('globe', 'Основные данные', titled ? 'OK' : 'Нет title', titled ? 'bok' : 'ber', body, true);
}

function secTechnical(si) {
    const body =
        kv('HTTPS', ok(si.is_https === true, 'Защищённое соединение', 'HTTP - сайт не защищён. Google понижает такие сайты.')) +
        kv('Язык (lang)', given(si.lang) ? ok(true, si.lang) : ok(false, undefined, 'Не задан') + note('Атрибут lang помогает определить язык контента.')) +
        kv('Кодировка', given(si.charset) ? ok(true, si.charset) : pillOf('? Не определена', 'pwa')) +
        kv(
            'Viewport',
            given(si.viewport)
                ? ok(true, si.viewport)
                : ok(false) + note('Без viewport мобильные устройства отобразят сайт как десктоп. Критично для Mobile-first индексации.')
        ) +
        kv('Favicon', si.has_favicon === true ? ok(true, 'Найден') : pillOf('! Не найден', 'pwa') + note('Favicon улучшает узнаваемость в браузере и поиске.')) +
        kv(
            'Schema.org',
            si.has_schema === true
                ? ok(true, 'Разметка найдена: ' + (given(si.schema_types) ? si.schema_types : 'JSON-LD'))
                : pillOf('! Не найдена', 'pwa') + note('Schema.org помогает получить расширенные сниппеты в выдаче.')
        );
    const problems = si.is_https !== true || !given(si.charset) || !given(si.viewport);
    return sec('settings', 'Технические данные', problems ? 'Проблемы' : 'OK', problems ? 'bwa' : 'bok', body, false);
}

function secRobots(si) {
    const exists = si.robots_exists === true;
    const issues = list(si.robots_issues);
    let body = kv('Статус', exists ? ok(true, 'Файл найден') : ok(false, undefined, 'Файл отсутствует') + note('robots.txt управляет обходом сайта поисковиками. Рекомендуется иметь.'));
    if (issues.length > 0) {
        body += kv('Проблемы', issues.slice(0, 10).map((i) => '<div class="issue">' + esc(i) + '</div>').join(''));
    }
    if (given(si.robots_content)) {
        body += kv('Содержимое', '<pre class="robots">' + esc(cut(si.robots_content, 800)) + '</pre>');
    }
    const badge = exists && issues.length > 0 ? ['Проблемы', 'bwa'] : exists ? ['Найден', 'bok'] : ['Отсутствует', 'ber'];
    return sec('code', 'Robots.txt', badge[0], badge[1], body, false);
}

// A sitemap the crawl did not read is neither found nor missing: the program
// says so, and why, in the reply's "sitemapNotChecked".
function secSitemap(si, f, unread) {
    if (unread !== '') {
        return sec('map', 'Sitemap.xml', unread, 'bmu', kv('Статус', pillOf(unread, 'pmu')), false);
    }
    const exists = si.sitemap_exists === true;
    const n = num(si.sitemap_count);
    let body = kv('Статус', exists ? ok(true, 'Найдена. URL: ' + n) : ok(false, undefined, 'Не найдена') + note('Sitemap.xml помогает поисковикам найти все страницы сайта.'));
    if (exists) {
        body += kv('Охват', span(n < f.pages ? 'warning' : 'good', esc(n) + ' из ' + esc(f.pages) + ' страниц в sitemap'));
    }
    return sec('map', 'Sitemap.xml', exists ? n + ' URL' : 'Отсутствует', exists ? 'bok' : 'ber', body, false);
}

function secOpenGraph(si) {
    const body =
        note('OG теги управляют отображением при репосте в соцсети (VK, Telegram, FB)') +
        kv('og:title', given(si.og_title) ? tag(si.og_title) : ok(false)) +
        kv('og:description', given(si.og_desc) ? tag(si.og_desc) : ok(false)) +
        kv('og:image', given(si.og_image) ? tag(si.og_image) : pillOf('! Не задан', 'pwa') + note('Без og:image соцсети покажут пустой превью.')) +
        kv('og:type', given(si.og_type) ? tag(si.og_type) : pillOf('-- не задан', 'pmu'));
    const full = given(si.og_title) && given(si.og_desc);
    return sec('phone', 'Open Graph', full ? 'OK' : 'Неполный', full ? 'bok' : 'bwa', body, false);
}

function secCrawlStats(d, f) {
    const c = d.counts;
    const withImages = num(c.image_pages);
    const body =
        figs([
            fig('Всего страниц', esc(f.pages)),
            fig('Ошибок 4xx/5xx', esc(f.errors), over(f.errors, 'error')),
            fig('Редиректов 3xx', esc(f.redirects), over(f.redirects, 'warning')),
            fig('Внешних ссылок', esc(num(c.external))),
        ]) +
        figs([
            fig('Без Title', esc(f.noTitle), over(f.noTitle, 'error')),
            fig('Без Description', esc(f.noDesc), over(f.noDesc, 'warning')),
            fig('Noindex', esc(f.noindex), over(f.noindex, 'warning', 'muted')),
            fig('Со Schema.org', esc(f.withSchema)),
        ]) +
        kv('Ср. время загрузки', span(f.meanLoad > 2000 ? 'warning' : 'good', esc(f.meanLoad) + ' мс')) +
        kv('Ср. слов на стр.', esc(Math.round(num(c.mean_words))) + ' слов') +
        kv('Стр. с изображениями', esc(withImages) + ' из ' + esc(f.pages)) +
        kv(
            'Изображений без alt',
            f.imgNoAlt > 0 ? span('warning', esc(f.imgNoAlt) + ' шт.') + note('Alt важен для доступности и SEO изображений.') : span('good', 'Все alt заполнены')
        );
    return sec('xlsx', 'Статистика краулинга', f.pages + ' стр.', 'bmu', body, false);
}

function orDashes(value) {
    return given(value) ? esc(value) : '--';
}

// Sections 7 to 15 appear only with rows; null leaves them out. `rows` are the
// list's first rows, `total` the audit's count of it.
function listSection(rows, total, icon, title, unit, cls, hintText, headers, cells, cap) {
    if (total === 0 && rows.length === 0) {
        return null;
    }
    const all = Math.max(total, rows.length);
    return sec(icon, title, all + unit, cls, note(hintText) + table(headers, rows.slice(0, cap).map(cells), cap, '', all), false);
}

function statusCell(status) {
    const s = num(status);
    if (s === 0) {
        return '--';
    }
    const cls = s === 200 ? 'good' : s >= 300 && s < 400 ? 'warning' : s >= 400 ? 'error' : 'muted';
    return span(cls, esc(s));
}

// The groups of the duplicate tables as the program sends them: the first 20
// in the order their text first appears, each with its size and first URLs.
function reportGroups(value, field) {
    return list(value)
        .slice(0, 20)
        .map((g) => {
            const group = record(g);
            const urls = list(group.urls);
            return { key: text(group[field]), size: Math.max(num(group.count), urls.length), urls };
        });
}

function groupURLs(g) {
    return (
        g.urls
            .slice(0, 5)
            .map((url) => '<div class="gurl">' + link(url) + '</div>')
            .join('') + (g.size > 5 ? '<div class="muted">...ещё ' + esc(g.size - 5) + '</div>' : '')
    );
}

function secTitleDupes(groupList, total) {
    if (total === 0 && groupList.length === 0) {
        return null;
    }
    const body =
        note('Дублированные title конкурируют в выдаче. Каждая страница должна иметь уникальный title.') +
        groupList.map((g) => '<div class="group"><div class="ghead warning">' + esc(g.key + ' - ' + g.size + ' стр.') + '</div>' + groupURLs(g) + '</div>').join('');
    return sec('repeat', 'Дублированные Title', total + ' стр.', 'bwa', body, false);
}

function secDescDupes(groupList, total) {
    if (total === 0 && groupList.length === 0) {
        return null;
    }
    const body =
        note('Уникальные description повышают CTR.') +
        groupList
            .map(
                (g) =>
                    '<div class="group"><div class="ghead warning">' +
                    esc(g.size + ' стр. с одинаковым описанием') +
                    '</div><div class="muted">' +
                    esc(cut(g.key, 120)) +
                    '</div>' +
                    groupURLs(g) +
                    '</div>'
            )
            .join('');
    return sec('repeat', 'Дублированные Description', total + ' стр.', 'bwa', body, false);
}

function secLengths(c) {
    const titleShort = num(c.title_short);
    const titleLong = num(c.title_long);
    const descShort = num(c.description_short);
    const descLong = num(c.description_long);
    const body =
        figs([
            fig('Ср. длина Title', esc(Math.round(num(c.mean_title_length)))),
            fig('Title &lt;10 симв.', esc(titleShort), over(titleShort, 'error')),
            fig('Title &gt;70 симв.', esc(titleLong), over(titleLong, 'warning')),
            fig('Ср. длина Desc', esc(Math.round(num(c.mean_description_length)))),
        ]) +
        figs([
            fig('Desc &lt;50 симв.', esc(descShort), over(descShort, 'warning')),
            fig('Desc &gt;170 симв.', esc(descLong), over(descLong, 'warning')),
            fig('Без Title', esc(num(c.no_title))),
            fig('Без Desc', esc(num(c.no_description))),
        ]);
    const problems = titleShort + titleLong + descShort + descLong > 0;
    return sec('text', 'Анализ длин Title и Desc', problems ? 'Есть проблемы' : 'OK', problems ? 'bwa' : 'bok', body, false);
}

function secDNS(si) {
    const a = list(si.dns_a);
    const ns = list(si.dns_ns);
    const mx = list(si.dns_mx);
    let body = note('Данные собираются после завершения аудита...');
    if (a.length > 0) {
        const perLine = (entries) => '<div class="mono">' + entries.map((e) => esc(e)).join('<br>') + '</div>';
        body = kv('A записи (IP)', '<span class="mono">' + esc(a.map(text).join(', ')) + '</span>');
        if (ns.length > 0) {
            body += kv('NS (серверы имён)', perLine(ns));
        }
        body += mx.length > 0 ? kv('MX (почта)', perLine(mx)) : note('MX записи не найдены — почта не настроена на домене.');
    }
    return sec('globe', 'DNS записи', a.length > 0 ? a.length + ' записей' : '—', 'bmu', body, false);
}

function secSSL(si) {
    const days = num(si.ssl_days_left);
    if (si.ssl_valid === undefined || si.ssl_valid === null || days === 0) {
        if (si.is_https === true) {
            return sec('lock', 'SSL сертификат', 'Проверяется', 'bmu', note('Проверка SSL...'), false);
        }
        return sec('lock', 'SSL сертификат', 'Нет HTTPS', 'bwa', note('Сайт не использует HTTPS.'), false);
    }
    const valid = si.ssl_valid === true;
    let body = kv('Статус', valid ? span('good', '&#x2713; Валидный') : span('error', '&#x2717; Ошибка'));
    if (given(si.ssl_issuer)) {
        body += kv('Выдан', esc(si.ssl_issuer));
    }
    if (given(si.ssl_expiry)) {
        body += kv('Действует до', span(days <= 14 ? 'error' : 'good', esc(si.ssl_expiry)));
    }
    body += kv('Дней осталось', span(days <= 30 ? 'warning' : 'good', esc(days)));
    if (days <= 30) {
        body += note('&#x26A0; Скоро истекает — не забудьте продлить.');
    }
    const badge = valid ? (days <= 14 ? 'Истекает!' : days + ' дн.') : 'Ошибка';
    const cls = valid && days > 14 ? 'bok' : days <= 14 ? 'bwa' : 'ber';
    return sec('lock', 'SSL сертификат', badge, cls, body, false);
}

function scoreCls(n) {
    return n >= 90 ? 'good' : n >= 50 ? 'warning' : 'error';
}

// The number a metric text begins with ("3.1 s" is 3.1), or null.
function metricNumber(value) {
    const m = /^\s*(\d[\d,]*(?:\.\d+)?)/.exec(text(value));
    return m ? Number(m[1].replace(/,/g, '')) : null;
}

const REPORT_METRICS = [
    ['LCP', 'ps_lcp', 4, 2.5, 'хорошо: &lt;2.5с'],
    ['FCP', 'ps_fcp', 3, 1.8, 'хорошо: &lt;1.8с'],
    ['CLS', 'ps_cls', 0.25, 0.1, 'хорошо: &lt;0.1'],
    ['TBT', 'ps_tbt', 600, 200, 'хорошо: &lt;200мс'],
    ['TTFB', 'ps_ttfb', 1800, 800, 'хорошо: &lt;800мс'],
];

function secPageSpeed(si) {
    const mobile = num(si.ps_mobile_performance);
    const desktop = num(si.ps_performance);
    if (si.ps_status !== 'running' && !given(si.ps_error) && mobile <= 0 && desktop <= 0) {
        return null;
    }
    const title = 'Производительность (PageSpeed)';
    if (mobile > 0 || desktop > 0) {
        const main = mobile > 0 ? mobile : desktop;
        let body = figs([
            fig('Mobile', esc(mobile), scoreCls(mobile)),
            fig('Desktop', esc(desktop), scoreCls(desktop)),
            fig('Accessibility', esc(num(si.ps_accessibility)), scoreCls(num(si.ps_accessibility))),
            fig('SEO', esc(num(si.ps_seo)), scoreCls(num(si.ps_seo))),
        ]);
        for (const [name, key, errorAbove, warningAbove, hintHTML] of REPORT_METRICS) {
            if (given(si[key])) {
                const n = metricNumber(si[key]);
                const cls = n === null ? 'good' : n > errorAbove ? 'error' : n > warningAbove ? 'warning' : 'good';
                body += kv(name, span(cls, esc(si[key])) + ' ' + span('muted', hintHTML));
            }
        }
        if (given(si.ps_si)) {
            body += kv('Speed Index', esc(si.ps_si));
        }
        return sec('speed', title, main + '/100', main >= 90 ? 'bok' : main >= 50 ? 'bwa' : 'ber', body, false);
    }
    if (given(si.ps_error)) {
        return sec('speed', title, 'Ошибка', 'ber', span('error', 'PageSpeed не вернул данные.') + '<br>' + esc(si.ps_error), false);
    }
    return sec('speed', title, 'Загружается', 'bmu', note('Анализ PageSpeed Insights выполняется (~25 сек после аудита)...'), false);
}

function secUniqueness(si) {
    const title = 'Уникальность текста';
    if (si.unique_checked === true) {
        const p = num(si.unique_percent);
        const shown = p.toFixed(1) + '%';
        const good = p >= 90;
        const body =
            kv('Уникальность', span(good ? 'good' : 'error', esc(shown))) +
            kv('Источник', given(si.unique_provider) ? esc(si.unique_provider) : 'ручной ввод') +
            note(good ? span('good', '90% и выше — блок в DOCX не выводится.') : span('error', 'Ниже 90% — блок попадёт в DOCX.'));
        return sec('text', title, shown, good ? 'bok' : 'ber', body, false);
    }
    if (given(si.unique_error)) {
        return sec('text', title, 'Ошибка', 'ber', span('error', 'Проверка уникальности не вернула процент.') + '<br>' + esc(si.unique_error), false);
    }
    return sec('text', title, '—', 'bmu', note('Уникальность не проверялась. Укажи Content Watch API ключ или ручной процент в настройках перед следующим аудитом.'), false);
}

function headingLines(items, shown) {
    return (
        items
            .slice(0, shown)
            .map((h) => '<div>' + esc(h) + '</div>')
            .join('') + (items.length > shown ? '<div class="muted">...ещё ' + esc(items.length - shown) + '</div>' : '')
    );
}

function secHeadings(si) {
    const h2s = list(si.h2s);
    const h3s = list(si.h3s);
    const h1 = given(si.h1);
    let body = kv('H1 (главная)', h1 ? span('good', esc(si.h1)) : span('error', 'Отсутствует'));
    body += h2s.length > 0 ? kv('H2 (' + h2s.length + ' шт.)', headingLines(h2s, 10)) : kv('H2', span('warning', 'Нет H2 на главной странице'));
    if (h3s.length > 0) {
        body += kv('H3 (' + h3s.length + ' шт.)', headingLines(h3s, 8));
    }
    body += kv('H2 по сайту', esc(num(si.total_h2)) + ' шт.') + kv('H3 по сайту', esc(num(si.total_h3)) + ' шт.');
    const badge = (h1 ? 'H1 ✓' : 'H1 ✗') + ' · H2:' + h2s.length + ' · H3:' + h3s.length;
    return sec('heading', 'Теги заголовков', badge, h1 ? 'bok' : 'bwa', body, false);
}

function secImages(si, c) {
    const images = num(si.total_imgs) || num(c.images);
    const noAlt = num(si.total_img_no_alt) || num(c.images_no_alt);
    const share = images > 0 ? Math.round((noAlt / images) * 100) : 0;
    const body =
        figs([
            fig('Всего изображений', esc(images)),
            fig('Без alt', esc(noAlt), over(noAlt, 'warning')),
            fig('% без alt', esc(share) + '%', share > 20 ? 'error' : share > 5 ? 'warning' : 'good'),
            fig('Страниц с фото', esc(num(c.image_pages))),
        ]) +
        (noAlt > 0
            ? note('Изображения без alt не индексируются корректно. Заполните атрибут alt описанием изображения.')
            : note(span('good', '&#x2713; Все изображения имеют атрибут alt.')));
    return sec('image', 'Изображения', noAlt > 0 ? noAlt + ' без alt' : 'OK', noAlt > 0 ? 'bwa' : 'bok', body, false);
}

function secLinkStructure(si, d, f) {
    const internal = num(si.total_int_links) || f.pages;
    const external = num(si.total_ext_links) || num(d.counts.external);
    const body = figs([
        fig('Внутренних страниц', esc(internal)),
        fig('Внешних ссылок', esc(external)),
        fig('Nofollow (главная)', esc(num(si.nofollow_links))),
        fig('Broken (4xx/5xx)', esc(f.errors), over(f.errors, 'error')),
    ]);
    return sec('link', 'Ссылочная структура', external + ' внешних', 'bmu', body, false);
}

function secScripts(si) {
    const extScripts = num(si.ext_scripts);
    const total = extScripts + num(si.int_scripts) + num(si.ext_styles) + num(si.int_styles);
    const body =
        figs([
            fig('Внешних скриптов', esc(extScripts), extScripts > 10 ? 'warning' : ''),
            fig('Встроенных скриптов', esc(num(si.int_scripts))),
            fig('Внешних стилей', esc(num(si.ext_styles))),
            fig('Встроенных стилей', esc(num(si.int_styles))),
        ]) +
        (extScripts > 10 ? note('&#x26A0; Много внешних скриптов замедляют загрузку.') : '') +
        note('Данные по главной странице сайта.');
    return sec('puzzle', 'Скрипты и стили', total > 0 ? total + ' ресурсов' : '—', 'bmu', body, false);
}

function secMetaTags(si) {
    const tags = list(si.all_meta);
    const body =
        tags.length > 0
            ? table(
                  ['Тег', 'Содержимое'],
                  tags.map((t) => ['<span class="mono accent">' + esc(record(t).name) + '</span>', esc(cut(record(t).content, 200))]),
                  30,
                  ' тегов'
              )
            : note('Данные появятся после завершения аудита...');
    return sec('tag', 'Мета-теги (главная)', tags.length > 0 ? tags.length + ' тегов' : '—', 'bmu', body, false);
}

function buildSections(si, d, f) {
    const c = d.counts;
    return [
        secMain(si),
        secTechnical(si),
        secRobots(si),
        secSitemap(si, f, d.sitemapUnread),
        secOpenGraph(si),
        secCrawlStats(d, f),
        listSection(
            d.errors,
            f.errors,
            'error',
            'Страницы с ошибками',
            ' шт.',
            'ber',
            'Страницы с ошибками нужно исправить или настроить редиректы. 404 размывают ссылочный вес.',
            ['URL', 'Статус', 'Title'],
            (r) => [link(r.url), statusCell(r.status), orDashes(r.title)],
            50
        ),
        listSection(
            d.redirects,
            f.redirects,
            'redirect',
            'Редиректы',
            ' шт.',
            'bwa',
            'Редиректы замедляют загрузку. Рекомендуется настраивать прямые ссылки.',
            ['URL', 'Код'],
            (r) => [link(r.url), span('warning', esc(num(r.status)))],
            50
        ),
        secTitleDupes(d.titleGroups, num(c.title_dupes)),
        secDescDupes(d.descGroups, num(c.desc_dupes)),
        listSection(
            d.noTitle,
            f.noTitle,
            'text',
            'Страницы без Title',
            ' шт.',
            'ber',
            'Поисковик сам выберет заголовок для сниппета - обычно некачественный.',
            ['URL', 'Статус', 'H1'],
            (r) => [link(r.url), statusCell(r.status), orDashes(r.h1)],
            50
        ),
        listSection(
            d.noDesc,
            f.noDesc,
            'docx',
            'Страницы без Description',
            ' шт.',
            'bwa',
            'Заполните description для повышения CTR в поиске.',
            ['URL', 'Title'],
            (r) => [link(r.url), orDashes(r.title)],
            50
        ),
        listSection(
            d.noindex,
            f.noindex,
            'ban',
            'Закрытые от индексации',
            ' шт.',
            'bwa',
            'Страницы закрыты через meta robots или X-Robots-Tag.',
            ['URL', 'Title'],
            (r) => [link(r.url), orDashes(r.title)],
            50
        ),
        listSection(
            d.slow,
            num(c.slow),
            'speed',
            'Медленные страницы',
            ' шт.',
            'bwa',
            'Время ответа более 2 сек. ухудшает ранжирование и поведенческие факторы.',
            ['URL', 'Время', 'Размер'],
            (r) => [link(r.url), span('warning', esc(num(r.load_time_ms)) + ' мс'), esc(fmtSize(r.size_bytes))],
            30
        ),
        listSection(
            d.external,
            num(c.external),
            'link',
            'Внешние ссылки',
            ' шт.',
            'bmu',
            'Внешние ссылки передают ссылочный вес на другие сайты. Оцените их необходимость.',
            ['URL', 'Статус', 'Редирект'],
            (r) => [link(r.url), statusCell(r.status), given(r.redirect_to) ? link(r.redirect_to) : '--'],
            50
        ),
        secLengths(c),
        secDNS(si),
        secSSL(si),
        secPageSpeed(si),
        secUniqueness(si),
        secHeadings(si),
        secImages(si, c),
        secLinkStructure(si, d, f),
        secScripts(si),
        secMetaTags(si),
    ]
        .filter((s) => s !== null)
        .join('');
}

const RU_MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];

function russianDate(date) {
    return String(date.getDate()).padStart(2, '0') + ' ' + RU_MONTHS[date.getMonth()] + ' ' + date.getFullYear();
}

// The reply's lists (each empty when missing) and the audit's figures.
function reportLists(reply) {
    return {
        counts: record(reply.auditCounts),
        errors: list(reply.errors),
        redirects: list(reply.redirects),
        noTitle: list(reply.noTitle),
        noDesc: list(reply.noDescription),
        noindex: list(reply.noindex),
        slow: list(reply.slow),
        external: list(reply.external),
        titleGroups: reportGroups(reply.titleDupes, 'title'),
        descGroups: reportGroups(reply.descDupes, 'description'),
        sitemapUnread: text(record(reply.sitemapNotChecked).ru),
    };
}

function buildReport(reply) {
    const si = record(reply.siteInfo);
    const d = reportLists(reply);
    const f = reportFigures(d.counts);
    const s = reportScore(si, f);
    $('rDomain').textContent = text(si.base_url);
    $('rDate').textContent = russianDate(new Date());
    const page = $('page');
    page.innerHTML = buildHero(si, f, s) + scoreCards(f, s) + buildSections(si, d, f);
    for (const el of page.querySelectorAll('[data-width]')) {
        el.style.width = num(el.dataset.width) + '%';
    }
}
