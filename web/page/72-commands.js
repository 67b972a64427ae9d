// The commands that live behind the menus: the copy command, the text summaries
// (visualisations, sitemaps, crawl analysis), the local issue table, the Help
// dialogs and the update check. Summaries count the page rows held (the light
// report: at most 500 per list).
//
// Dialog bodies built as markup pass every data piece through esc; the others
// go through the message dialog's plain text.

function isEnglish() {
    return getUiLang() === 'en';
}

function tr(ru, en) {
    return isEnglish() ? en : ru;
}

// The address of a row as the table copies it: the first of its address fields
// that is set.
const ROW_URL_KEYS = ['url', 'target', 'final_url', 'canonical_url', 'hreflang_url', 'source'];

function rowURLText(row) {
    if (!isPlainObject(row)) {
        return '';
    }
    for (const key of ROW_URL_KEYS) {
        if (hasText(row[key])) {
            return str0(row[key]);
        }
    }
    return '';
}

const COPY_ROW_LIMIT = 200;

function pageRowsAsTSV(rows) {
    return rows
        .slice(0, COPY_ROW_LIMIT)
        .map((r) => [str0(r.url), str0(r.status), str0(r.title), str0(r.description)].join('\t'))
        .join('\n');
}

// The text the copy command takes: the table's cell selection, the selected
// row's address, the first page rows; "" when there is nothing.
function copySourceText() {
    const selection = str0(tblSelectionText());
    if (selection !== '') {
        return selection;
    }
    if (selectedTblRow) {
        const url = rowURLText(selectedTblRow);
        if (url !== '') {
            return url;
        }
    }
    return hasPageRows() ? pageRowsAsTSV(D.rows) : '';
}

// The clipboard API needs a secure context and may refuse; the older command is
// the fallback.
async function writeClipboard(text) {
    try {
        if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
            await navigator.clipboard.writeText(text);
            return true;
        }
    } catch (e) {
        // fall through to the selection copy
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let done = false;
    try {
        done = document.execCommand('copy');
    } catch (e) {
        done = false;
    }
    area.remove();
    return done;
}

async function copySelectedOrRows() {
    closeMenus();
    const text = copySourceText();
    if (text === '') {
        showReports();
        return false;
    }
    const done = await writeClipboard(text);
    if (done) {
        setCopyHint('Скопировано');
    }
    return done;
}

function preBlock(lines, cls) {
    return '<pre class="menu-pre' + (cls ? ' ' + cls : '') + '">' + (lines.length > 0 ? lines.map((l) => esc(l)).join('\n') : '—') + '</pre>';
}

// Counts of keys, largest first; equal counts keep the order of first appearance.
function rankedCounts(keys) {
    const counts = new Map();
    for (const key of keys) {
        counts.set(key, (counts.get(key) || 0) + 1);
    }
    return Array.from(counts).sort((a, b) => b[1] - a[1]);
}

// The directory summary of the whole audit, as the program counted it.
function directoryLines() {
    const list = isPlainObject(D.counts) ? listOf(D.counts.directories) : [];
    return list.filter(isPlainObject).map((line) => str0(line.path) + ' — ' + num0(line.count));
}

const WORD_LINES = 40;

function wordLines(rows, anchors) {
    const words = [];
    for (const row of rows) {
        const text = anchors
            ? listOf(row.outlinks).map(str0).join(' ')
            : [row.title, row.description, row.h1, row.text_snippet].map(str0).join(' ');
        const cleaned = text.toLowerCase().replace(/[^\p{L}\p{N}\s-]/gu, ' ');
        for (const word of cleaned.split(/\s+/)) {
            if (rlen(word) > 3) {
                words.push(word);
            }
        }
    }
    return rankedCounts(words)
        .slice(0, WORD_LINES)
        .map(([word, n]) => word + ' (' + n + ')');
}

function showVisualisation(name) {
    closeMenus();
    if (!hasPageRows()) {
        showReports();
        return;
    }
    const rows = D.rows;
    const title = str0(name);
    const lower = title.toLowerCase();
    const cloud = lower.includes('cloud');
    const lines = cloud ? wordLines(rows, lower.includes('anchor')) : directoryLines();
    // The word lists come from the rows the page holds.
    const held = cloud && rows.length < auditCount('internal') ? '<div class="muted">' + esc(tr(HELD_ROWS_NOTE, 'Shown for the first 500 pages')) + '</div>' : '';
    showInfoModalHTML(
        title,
        '<div>' +
            esc(tr('Страниц', 'Pages')) +
            ': ' +
            esc(auditCount('internal')) +
            '</div><div>' +
            esc(tr('Ссылок найдено', 'Links found')) +
            ': ' +
            esc(auditCount('links_found')) +
            '</div>' +
            held +
            preBlock(lines)
    );
}

function showSitemapStatus() {
    openTableTab('sitemaps');
    const found = isPlainObject(D.si) && D.si.sitemap_exists === true;
    const unread = sitemapUnreadText(getUiLang() === 'en');
    let body = tr('Sitemap в аудите не найден.', 'Sitemap was not detected in the audit.');
    if (found) {
        body = tr('Sitemap найден.', 'Sitemap is available.');
    } else if (unread !== '') {
        body = unread;
    }
    showInfoModal(tr('Проверка sitemap', 'Sitemap validation'), body);
}

// The program counts and lists the URLs by the sitemap file's own selection,
// over the whole audit (it sends the first 500 of them).
async function showSitemapListing() {
    closeMenus();
    if (!hasPageRows()) {
        showReports();
        return;
    }
    const run = auditRun;
    let answer;
    try {
        answer = await apiJSON('/api/sitemap/urls');
    } catch (e) {
        setStatus('warn', tr('Не удалось получить список URL для sitemap', 'Could not get the sitemap URLs'));
        return;
    }
    if (run !== auditRun) {
        return;
    }
    const a = isPlainObject(answer) ? answer : {};
    const urls = listOf(a.urls).map(str0);
    const base = isPlainObject(D.si) ? str0(D.si.base_url) : '';
    showInfoModalHTML(
        'XML Sitemap',
        '<div class="muted">' + esc(base) + ' · ' + esc(num0(a.count)) + ' URL</div>' + preBlock(urls, 'menu-pre-scroll')
    );
}

function showAnalysisSummary() {
    closeMenus();
    if (!hasPageRows()) {
        showReports();
        return;
    }
    const lines = [
        'Pages: ' + auditCount('internal'),
        'No response: ' + auditCount('no_response'),
        'Errors 4xx/5xx: ' + auditCount('errors'),
        'Redirects: ' + auditCount('redirects'),
        'Missing title: ' + auditCount('no_title'),
        'Missing description: ' + auditCount('no_description'),
        'Directories:',
    ].concat(directoryLines());
    showInfoModalHTML(tr('Анализ краула', 'Crawl Analysis'), preBlock(lines));
}

const PRIORITY_RANK = Object.freeze({ High: 3, Medium: 2, Low: 1 });
const PRIORITY_CLASS = Object.freeze({ High: 'error', Medium: 'warning', Low: 'muted' });

// [priority, name, the audit figure it counts, action text, tab, filter]
const ISSUE_LIBRARY = [
    ['High', 'No Response 0', 'no_response', 'Recrawl 0, then check timeout/firewall/WAF.', 'response', 'zero'],
    ['High', '4xx/5xx pages', 'errors', 'Fix broken pages or redirects; check source pages in Inlinks.', 'response', '4xx'],
    ['High', 'HTTP / not secure URLs', 'not_https', 'Move URLs to HTTPS and update internal links.', 'security', 'http'],
    ['High', 'Mixed content', 'mixed_content', 'Replace http resources with https versions.', 'security', 'mixed'],
    ['Medium', 'Missing Title', 'no_title', 'Write unique page titles.', 'titles', 'missing'],
    ['Medium', 'Duplicate Title', 'title_dupes', 'Make duplicate titles unique.', 'titles', 'duplicate'],
    ['Medium', 'Missing Description', 'no_description', 'Write meta descriptions for important pages.', 'descriptions', 'missing'],
    ['Medium', 'Duplicate Description', 'desc_dupes', 'Make duplicate descriptions unique.', 'descriptions', 'duplicate'],
    ['Medium', 'Missing canonical', 'no_canonical', 'Add canonical URLs where needed.', 'canonicals', 'missing'],
    ['Medium', 'Images missing alt', 'no_alt_pages', 'Add meaningful alt text.', 'images', 'missingAlt'],
    ['Medium', 'Missing HSTS', 'missing_hsts', 'Enable Strict-Transport-Security on HTTPS pages.', 'security', 'missingHsts'],
    ['Low', 'URL issues', 'url_issues', 'Clean long URLs, parameters, underscores and uppercase paths.', 'url', 'all'],
];

// The rules with a count above 0, by priority, then count, largest first.
function issueLibrary() {
    return ISSUE_LIBRARY.map(([priority, name, figure, action, tab, filter]) => ({
        priority,
        name,
        count: auditCount(figure),
        action,
        tab,
        filter,
    }))
        .filter((rule) => rule.count > 0)
        .sort((a, b) => PRIORITY_RANK[b.priority] - PRIORITY_RANK[a.priority] || b.count - a.count);
}

// The lines of the open issues dialog, for its delegated clicks.
let issueLines = [];

function showIssues() {
    closeMenus();
    if (listOf(D.issues).length > 0) {
        openTableTab('issues');
        return;
    }
    if (!hasPageRows()) {
        showReports();
        return;
    }
    issueLines = issueLibrary();
    const title = tr('Проблемы', 'Issues');
    if (issueLines.length === 0) {
        showInfoModalHTML(title, '<div>' + esc(tr('Крупных проблем в текущем крауле не найдено.', 'No major issues found in current crawl.')) + '</div>');
        return;
    }
    const body = issueLines
        .map(
            (rule, i) =>
                '<tr class="issue-row" data-action="openIssueLine" data-idx="' +
                i +
                '"><td class="' +
                PRIORITY_CLASS[rule.priority] +
                '">' +
                esc(rule.priority) +
                '</td><td>' +
                esc(rule.name) +
                '</td><td>' +
                esc(rule.count) +
                '</td><td>' +
                esc(rule.action) +
                '</td></tr>'
        )
        .join('');
    showInfoModalHTML(
        title,
        '<table class="rtbl issue-table"><thead><tr><th>Priority</th><th>Issue</th><th>URLs</th><th>Action</th></tr></thead><tbody>' +
            body +
            '</tbody></table>'
    );
}

function openIssueLine(index) {
    const rule = issueLines[Number(index)];
    if (!rule) {
        return;
    }
    closeInfoModal();
    setTabAndFilter(rule.tab, rule.filter);
}

// The support address is a setting of the build; the generator writes it as
// SUPPORT_ADDRESS at the head of the script.
function supportAddress() {
    return typeof SUPPORT_ADDRESS === 'string' && SUPPORT_ADDRESS.trim() !== '' ? SUPPORT_ADDRESS.trim() : '—';
}

const APP_VERSION = '5.0.0';

function showDocumentation() {
    showInfoModal(
        tr('Справка', 'Documentation'),
        'Orvanta\n\n' +
            tr('Автоматический SEO-аудит сайта и генерация DOCX/XLSX отчётов.', 'Desktop SEO crawler and DOCX/XLSX report generator.') +
            '\n\n' +
            tr(
                'Разделы: текущий аудит, отчёт, таблица страниц, история, настройки и интерфейс.',
                'Sections: current crawl, report, page table, history, settings and interface.'
            )
    );
}

function shortcutLines() {
    return [
        ['Ctrl+N', tr('новый аудит', 'new crawl')],
        ['Ctrl+O', tr('открыть папку аудитов', 'open audits folder')],
        ['Ctrl+S', ui().file[3]],
        ['F5', tr('запустить аудит', 'start crawl')],
        ['F6', tr('остановить аудит', 'stop crawl')],
        ['F1', tr('справка', 'documentation')],
    ].map(([key, meaning]) => key + ' — ' + meaning);
}

function showShortcuts() {
    showInfoModal(tr('Горячие клавиши', 'Shortcuts'), shortcutLines().join('\n'));
}

function showSupport() {
    showInfoModal(
        tr('Поддержка', 'Support'),
        tr('Почта поддержки: ', 'Email: ') +
            supportAddress() +
            '\n\n' +
            tr(
                'В письме укажи сайт, что именно делал перед ошибкой, что ожидал получить, что произошло фактически, и приложи скриншот если есть.',
                'Include the website URL, what you were doing, the expected result, what happened instead, and a screenshot if possible.'
            )
    );
}

function showReportBug() {
    const items = isEnglish()
        ? ['Website URL', 'What button/action you used', 'What went wrong', 'Screenshot', 'Approximate time of the issue']
        : ['URL сайта', 'Какую кнопку/действие нажимал', 'Что пошло не так', 'Скриншот', 'Примерное время ошибки'];
    showInfoModal(
        tr('Сообщить об ошибке', 'Report a Bug'),
        tr('Отправь сообщение об ошибке на почту: ', 'Send the bug report to: ') +
            supportAddress() +
            '\n\n' +
            tr('Что приложить:', 'Please include:') +
            '\n' +
            items.map((item, i) => i + 1 + '. ' + item).join('\n')
    );
}

function diagnosticsLines() {
    const si = isPlainObject(D.si) ? D.si : {};
    const field = $('urlInp') ? $('urlInp').value.trim() : '';
    const url = hasText(si.base_url) ? si.base_url : field || '—';
    const lines = [
        'Orvanta ' + APP_VERSION,
        'Mendora AI providers: Gemini, Groq, Mistral',
        'Mendora current AI: ' + str0(ostrikCurrentAILabel()),
        'URL: ' + url,
        'Pages: ' + auditCount('internal'),
        'Errors: ' + auditCount('errors'),
        'External: ' + auditCount('external'),
        'Title dupes: ' + auditCount('title_dupes'),
        'Description dupes: ' + auditCount('desc_dupes'),
        'PageSpeed status: ' + (hasText(si.ps_status) ? si.ps_status : 'not checked'),
    ];
    if (hasText(si.ps_error)) {
        lines.push('PageSpeed error: ' + si.ps_error);
    }
    const search = storeGet(STORAGE_KEYS.customSearch);
    const extract = storeGet(STORAGE_KEYS.customExtract);
    lines.push('Custom Search: ' + (hasText(search) ? search : '—'), 'Custom Extraction: ' + (hasText(extract) ? extract : '—'));
    return lines;
}

function showDiagnostics() {
    showInfoModal(tr('Диагностика', 'Diagnostics'), diagnosticsLines().join('\n'));
}

function showAbout() {
    showInfoModal(
        tr('О программе', 'About'),
        'Orvanta\n\n' +
            tr(
                'Автоматический SEO-аудит сайта и генерация DOCX/XLSX отчётов. Версия 5.0.0.',
                'Desktop SEO crawler and DOCX/XLSX report generator. Version 5.0.0.'
            ) +
            '\n\n' +
            tr(
                'ИИ-провайдеры Mendora: Gemini, Groq и Mistral. Текущая модель показывается внутри Mendora после ответа ИИ. Рекомендации ИИ могут быть ошибочными: решение о доступе к сайту и применении изменений остаётся за вами.',
                'Mendora AI providers: Gemini, Groq and Mistral. The current model is shown inside Mendora after an AI answer. AI recommendations can be wrong: you decide on granting site access and applying changes.'
            )
    );
}

function releaseSizeText(release) {
    const bytes = num0(release.size_bytes);
    return bytes > 0 ? ' · ' + (bytes / 1048576).toFixed(1) + ' MB' : '';
}

async function checkUpdates() {
    closeMenus();
    setStatus('run', 'Проверяю обновления...');
    showDownloadToast('Проверка обновлений', 'Запрашиваю сервер Orvanta...');
    let release;
    try {
        release = await apiJSON('/api/version');
    } catch (e) {
        showDownloadToast('Ошибка обновления', errorText(e, 'Не удалось проверить обновления'));
        setStatus('warn', 'Ошибка проверки обновлений');
        return;
    }
    const r = isPlainObject(release) ? release : {};
    const latest = hasText(r.latest_version) ? r.latest_version : hasText(r.version) ? r.version : '—';
    const current = hasText(r.current) ? r.current : APP_VERSION;
    const size = releaseSizeText(r);
    if (r.update_available === true) {
        showDownloadToast('Доступна версия ' + latest, (hasText(r.changelog) ? r.changelog : 'Можно скачать новую сборку.') + size);
        setStatus('ok', 'Доступна новая версия ' + latest);
        showInfoModal(
            'Доступно обновление',
            'Доступна Orvanta ' +
                latest +
                '.\n' +
                (hasText(r.changelog) ? r.changelog : 'Можно установить обновление автоматически.') +
                size +
                '\n\nПриложение скачает новую версию, закроется, заменит исполняемый файл и откроется снова.',
            'Обновить',
            applyUpdate,
            true
        );
        return;
    }
    if (r.ok === true) {
        showDownloadToast('Обновлений нет', 'Установлена актуальная версия ' + current + '. Сервер: ' + latest + size);
        setStatus('ok', 'Версия актуальна');
        return;
    }
    showDownloadToast('Ошибка обновления', hasText(r.message) ? r.message : 'Сервер обновлений не ответил');
    setStatus('warn', 'Ошибка проверки обновлений');
}

async function applyUpdate() {
    setStatus('run', 'Скачиваю обновление...');
    showDownloadToast('Обновление', 'Скачиваю новую версию Orvanta...');
    let answer;
    let failure = '';
    try {
        answer = await apiJSON('/api/update/apply', { method: 'POST', body: {} });
    } catch (e) {
        failure = errorText(e, '');
    }
    const a = isPlainObject(answer) ? answer : {};
    if (a.ok === true) {
        showDownloadToast('Обновление готово', hasText(a.message) ? a.message : 'Orvanta перезапустится');
        showInfoModal('Обновление готово', hasText(a.message) ? a.message : 'Orvanta сейчас закроется, заменит файл и откроется снова.', 'ОК');
        setStatus('run', 'Orvanta перезапускается');
        return;
    }
    const message = hasText(a.message) ? a.message : failure;
    showDownloadToast('Ошибка обновления', message || 'Не удалось обновить приложение');
    showInfoModal('Ошибка обновления', message || 'Не удалось обновить приложение. Можно скачать новую версию вручную через сайт.', 'Понятно');
    setStatus('warn', 'Ошибка обновления');
}

PAGE_ACTIONS.openIssueLine = (el) => openIssueLine(el.dataset.idx);
