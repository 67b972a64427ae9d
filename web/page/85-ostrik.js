// The assistant screen (Mendora): fix tasks, the chat about the selected task,
// remote access profiles with the file tree, one read file and the proposed diff.
// Everything shown comes from the state the routes under /api/ostrik/ answer
// with; every action posts to one of them and takes the answer as the new state.
// Russian only.
//
// Chat texts, task texts, file names, tree entries, previews, diffs and the
// program's messages are outside data (the assistant service, the site's server):
// markup passes them through esc, and the feed, previews and diff blocks are
// filled as text.

const OSTRIK = {
    tasks: [],
    messages: [],
    access_profiles: [],
    active_access_id: '',
    selected_file: null,
    proposed_diff: null,
    last_apply: null,
    loaded: false,
    file: '',
};
let ostrikSelectedId = '';
let ostrikSelectedAccessId = '';
let ostrikDraftFilePath = '';
let ostrikLoading = false;
// A failed state request is asked again only when the screen is opened again.
let ostrikFetchFailed = false;
// "Новый" asked for an empty form: the active profile must not stand in for the
// shown one, or saving the new access would overwrite the active profile.
let ostrikNewDraft = false;

const OSTRIK_MASK = '********';
const OSTRIK_ACCESS_HINT =
    'Нужны host, логин, пароль и порт. Секреты хранятся только на этом компьютере. SFTP / SSH надёжнее: обычный FTP передаёт пароль без шифрования.';
const OSTRIK_DIFF_REQUEST =
    'Проанализируй выбранный файл и предложи минимальный unified diff для этой задачи. Ничего не применять, только diff, риски, что проверить и какие файлы затронем. Обязательно верни и полный итоговый content файла после правки.';

const OSTRIK_EVENTS = Object.freeze({
    create: 'mendora_task_create',
    seed: 'mendora_seed',
    message: 'mendora_message',
    'access/save': 'mendora_access_save',
    'access/test': 'mendora_access_test',
    'access/scan': 'mendora_access_scan',
    'access/read': 'mendora_file_read',
    'access/delete': 'mendora_access_delete',
    'diff/approve': 'mendora_diff_approve',
    'diff/clear': 'mendora_diff_clear',
    apply: 'mendora_apply',
});

function ostrikEventOf(action, payload) {
    if (action === 'message' && isPlainObject(payload) && payload.include_selected_file === true) {
        return 'mendora_file_message';
    }
    return hasOwn(OSTRIK_EVENTS, action) ? OSTRIK_EVENTS[action] : 'mendora_action';
}

function ostrikRecordOrNull(value) {
    return isPlainObject(value) ? value : null;
}

function ostrikApplyState(answer) {
    const a = isPlainObject(answer) ? answer : {};
    OSTRIK.tasks = listOf(a.tasks).filter(isPlainObject);
    OSTRIK.messages = listOf(a.messages).filter(isPlainObject);
    OSTRIK.access_profiles = listOf(a.access_profiles).filter(isPlainObject);
    OSTRIK.active_access_id = str0(a.active_access_id) || OSTRIK.active_access_id || '';
    OSTRIK.selected_file = ostrikRecordOrNull(a.selected_file);
    OSTRIK.proposed_diff = ostrikRecordOrNull(a.proposed_diff);
    OSTRIK.last_apply = ostrikRecordOrNull(a.last_apply);
    OSTRIK.file = str0(a.file) || OSTRIK.file;
    OSTRIK.loaded = true;

    if (!OSTRIK.tasks.some((t) => str0(t.id) === ostrikSelectedId)) {
        ostrikSelectedId = OSTRIK.tasks.length > 0 ? str0(OSTRIK.tasks[0].id) : '';
    }
    if (OSTRIK.active_access_id) {
        ostrikSelectedAccessId = OSTRIK.active_access_id;
        ostrikNewDraft = false;
    }
    if (ostrikSelectedAccessId && !ostrikProfileById(ostrikSelectedAccessId)) {
        ostrikSelectedAccessId = '';
    }
    if (!ostrikSelectedAccessId && OSTRIK.access_profiles.length > 0) {
        ostrikSelectedAccessId = str0(OSTRIK.access_profiles[0].id);
        ostrikNewDraft = false;
    }
    if (OSTRIK.selected_file && str0(OSTRIK.selected_file.path)) {
        ostrikDraftFilePath = str0(OSTRIK.selected_file.path);
    }
}

// Every POST: one usage event with its outcome; a failure keeps the state and
// shows only "HTTP " and the status.
async function ostrikPost(action, payload, callback) {
    const body = payload || {};
    const event = ostrikEventOf(action, body);
    let answer;
    try {
        answer = await apiJSON('/api/ostrik/' + action, { method: 'POST', body: body });
    } catch (e) {
        trackEvent(event, { success: false });
        showDownloadToast('Mendora ошибка', errorText(e, 'Команда не выполнена'));
        setStatus('warn', 'Mendora ошибка');
        return null;
    }
    trackEvent(event, { success: true });
    const a = isPlainObject(answer) ? answer : {};
    ostrikApplyState(a);
    if (callback) {
        callback(a);
    }
    renderOstrik();
    return a;
}

async function ostrikFetch() {
    ostrikLoading = true;
    try {
        const answer = await apiJSON('/api/ostrik/state');
        ostrikLoading = false;
        ostrikApplyState(answer);
    } catch (e) {
        ostrikLoading = false;
        ostrikFetchFailed = true;
        setStatus('warn', 'Mendora: ' + errorText(e, 'не удалось загрузить задачи'));
    }
    renderOstrik();
}

function showOstrik() {
    setStatus('ok', 'Mendora');
    trackEvent('screen_mendora', { count: 0 });
    ostrikFetchFailed = false;
    renderOstrik();
    showAppScreen('screen-ostrik', 'navOstrik');
}

function ostrikShort(text, max) {
    const chars = Array.from(str0(text).trim());
    const n = max || 78;
    return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : chars.join('');
}

function ostrikTaskById(id) {
    return OSTRIK.tasks.find((t) => str0(t.id) === id) || null;
}

function ostrikSelectedTask() {
    return ostrikSelectedId ? ostrikTaskById(ostrikSelectedId) : null;
}

function ostrikProfileById(id) {
    return id ? OSTRIK.access_profiles.find((p) => str0(p.id) === id) || null : null;
}

function ostrikActiveAccess() {
    return ostrikProfileById(ostrikSelectedAccessId) || (ostrikNewDraft ? null : ostrikProfileById(OSTRIK.active_access_id));
}

// Records of another profile than the shown one are neither shown nor sent.
function ostrikOfShownProfile(record) {
    const profile = ostrikActiveAccess();
    return profile && record && str0(record.profile_id) === str0(profile.id) ? record : null;
}

function ostrikSelectedFile() {
    return ostrikOfShownProfile(OSTRIK.selected_file);
}

function ostrikCurrentDiff() {
    return ostrikOfShownProfile(OSTRIK.proposed_diff);
}

function ostrikCurrentApply() {
    return ostrikOfShownProfile(OSTRIK.last_apply);
}

function ostrikEvidence(task) {
    return task && isPlainObject(task.evidence) ? task.evidence : {};
}

function ostrikAIProviderLabel(task) {
    const ev = ostrikEvidence(task);
    const named = [str0(ev.ostrik_provider), str0(ev.ostrik_model)].filter((s) => s !== '');
    if (named.length > 0) {
        return named.join(' · ');
    }
    return str0(ev.ostrik_mode) || 'local';
}

function ostrikCurrentAILabel() {
    let task = ostrikSelectedTask();
    if (!task) {
        task = OSTRIK.tasks.find((t) => str0(ostrikEvidence(t).ostrik_provider) || str0(ostrikEvidence(t).ostrik_model)) || null;
    }
    const label = task ? ostrikAIProviderLabel(task) : '';
    return label === '' || label === 'local' ? 'Gemini/Groq/Mistral auto-fallback' : label;
}

function ostrikPromptForTask(task) {
    const t = isPlainObject(task) ? task : {};
    const dash = (value) => str0(value) || '—';
    const lines = [
        'FixTask для Mendora',
        'Сайт: ' + dash(t.base_url),
        'URL: ' + dash(t.url),
        'Проблема: ' + dash(t.title),
        'Код: ' + dash(t.code),
        'Статус: ' + (str0(t.status) || 'draft'),
        'Важность: ' + dash(t.severity),
        'Описание: ' + dash(t.description),
        'Что исправить: ' + dash(t.how_to_fix),
        'Затронутые URL: ' + dash(listOf(t.affected_urls).slice(0, 12).map(str0).join(', ')),
    ];
    const profile = ostrikActiveAccess();
    if (profile) {
        lines.push(
            'Локальный доступ: ' +
                (str0(profile.kind) || 'wordpress') +
                ' · ' +
                (str0(profile.site_url) || str0(profile.name) || 'настроен') +
                ' · ' +
                (str0(profile.status) || 'не проверен')
        );
    }
    const file = ostrikSelectedFile();
    if (file) {
        lines.push('Выбранный файл: ' + str0(file.path) + (str0(file.summary) ? ' · ' + str0(file.summary) : ''));
    }
    for (const [title, key] of [
        ['План:', 'plan'],
        ['Проверка:', 'verification'],
    ]) {
        const items = listOf(t[key]);
        if (items.length > 0) {
            lines.push(title);
            items.forEach((item, i) => lines.push(i + 1 + '. ' + str0(item)));
        }
    }
    lines.push('Правило: staging/diff сначала, production только после подтверждения.');
    return lines.join('\n');
}

async function ostrikCopyPrompt(task) {
    const prompt = ostrikPromptForTask(task);
    try {
        if (!navigator.clipboard) {
            throw new Error('no clipboard');
        }
        await navigator.clipboard.writeText(prompt);
        setStatus('ok', 'Prompt для Mendora скопирован');
    } catch (e) {
        showInfoModal('Ostrik prompt', prompt);
    }
}

function ostrikEnsureFileTools() {
    if ($('ostrikFileTools')) {
        return;
    }
    $('ostrikSend').insertAdjacentHTML(
        'afterend',
        '<button type="button" class="btn" id="ostrikSendWithFile" data-action="ostrikSendMessageWithFile">Отправить + файл</button>'
    );
    $('ostrikAccessStatus').insertAdjacentHTML(
        'afterend',
        '<div class="ostrik-tools" id="ostrikFileTools">' +
            '<div class="section-label">Файл</div>' +
            '<div class="ostrik-help"><b>Preview</b> — просто прочитать файл и показать здесь. AI увидит файл только если нажать «Отправить + файл» или «Попросить diff».</div>' +
            '<label class="ostrik-field"><span class="ostrik-label">Файл из скана</span><select id="ostrikFileSelect" data-change="ostrikPickFile"></select></label>' +
            '<label class="ostrik-field"><span class="ostrik-label">Путь вручную</span><input type="text" id="ostrikFilePath" placeholder="wp-content/themes/site/functions.php" spellcheck="false"></label>' +
            '<div class="ostrik-buttons">' +
            '<button type="button" class="btn small" data-action="ostrikReadSelectedFile">Прочитать файл</button>' +
            '<button type="button" class="btn small" data-action="ostrikAskFileDiff">Попросить diff</button>' +
            '</div>' +
            '<div class="ostrik-status" id="ostrikFileMeta">Выбери файл из дерева после скана.</div>' +
            '<textarea class="ostrik-preview mono" id="ostrikFilePreview" readonly spellcheck="false"></textarea>' +
            '<div class="section-label">Diff и применение</div>' +
            '<div class="ostrik-help"><b>Diff</b> — список предлагаемых изменений. <b>Применить</b> можно только после одобрения; перед записью создаётся backup.</div>' +
            '<div class="ostrik-status" id="ostrikDiffState">Пока нет сохранённого diff.</div>' +
            '<div class="ostrik-buttons" id="ostrikDiffActions">' +
            '<button type="button" class="btn small" data-action="ostrikShowProposedDiff">Показать diff</button>' +
            '<button type="button" class="btn small" data-action="ostrikApproveDiff">Одобрить</button>' +
            '<button type="button" class="btn small primary" data-action="ostrikApplyDiff">Применить</button>' +
            '<button type="button" class="btn small danger-outline" data-action="ostrikClearDiff">Сбросить</button>' +
            '</div>' +
            '</div>'
    );
}

function ostrikTaskCard(task, idx) {
    const url = str0(task.url) || str0(task.base_url) || '—';
    const badge = (text) => '<span class="badge purple">' + esc(text) + '</span>';
    const statusButton = (status, label) =>
        '<button type="button" class="btn small" data-action="ostrikSetStatus" data-idx="' + idx + '" data-arg="' + status + '">' + label + '</button>';
    return (
        '<div class="ostrik-task' +
        (str0(task.id) === ostrikSelectedId ? ' active' : '') +
        '" data-action="ostrikSelectTask" data-idx="' +
        idx +
        '"><div class="ostrik-task-title">' +
        esc(ostrikShort(task.title)) +
        '</div><div class="ostrik-task-url">' +
        esc(url) +
        '</div><div class="ostrik-badges">' +
        badge(str0(task.source_tab) || 'audit') +
        badge(str0(task.status) || 'draft') +
        badge(ostrikAIProviderLabel(task)) +
        '</div><div class="ostrik-buttons"><button type="button" class="btn small" data-action="ostrikCopyPrompt" data-idx="' +
        idx +
        '">Copy prompt</button>' +
        statusButton('planned', 'План') +
        statusButton('in_progress', 'В работе') +
        statusButton('fixed', 'Готово') +
        '</div></div>'
    );
}

function ostrikFeedCard(role, meta, text) {
    const card = document.createElement('div');
    card.className = 'ostrik-msg ' + (role === 'user' ? 'user' : 'agent');
    const head = document.createElement('div');
    head.className = 'ostrik-msg-meta';
    head.textContent = meta;
    const body = document.createElement('div');
    body.className = 'ostrik-msg-text';
    body.textContent = text;
    card.append(head, body);
    return card;
}

function ostrikMessageMeta(message) {
    const who = str0(message.role) === 'user' ? 'Вы' : 'Mendora';
    const time = firstChars(message.created_at, 16).replace('T', ' ');
    return time ? who + ' · ' + time : who;
}

function renderOstrikFeed() {
    const feed = $('ostrikFeed');
    const task = ostrikSelectedTask();
    feed.replaceChildren(
        ostrikFeedCard('agent', 'Активная задача', task ? ostrikPromptForTask(task) : 'Mendora готов принимать задачи из аудита.')
    );
    for (const m of OSTRIK.messages) {
        const taskID = str0(m.task_id);
        if (taskID === '' || !ostrikSelectedId || taskID === ostrikSelectedId) {
            feed.append(ostrikFeedCard(str0(m.role), ostrikMessageMeta(m), str0(m.text)));
        }
    }
    feed.scrollTop = feed.scrollHeight;
}

function renderOstrik() {
    ostrikEnsureFileTools();
    if (!OSTRIK.loaded && !ostrikFetchFailed) {
        $('ostrikTasks').innerHTML = '<div class="empty-note">Загружаю задачи Mendora...</div>';
        $('ostrikFeed').textContent = 'Загружаю чат...';
        if (!ostrikLoading) {
            ostrikFetch();
        }
    } else {
        $('ostrikTasks').innerHTML =
            OSTRIK.tasks.length === 0
                ? '<div class="empty-note">Пока нет задач. Открой таблицу проблем и нажми «Передать Mendora».</div>'
                : OSTRIK.tasks.map(ostrikTaskCard).join('');
        renderOstrikFeed();
    }
    $('ostrikCurrentAI').textContent = 'Сейчас: ' + ostrikCurrentAILabel() + '.';
    ostrikRenderAccess();
}

function ostrikSelectTask(id) {
    ostrikSelectedId = str0(id);
    renderOstrik();
}

function ostrikRenderAccess() {
    const select = $('ostrikAccessSelect');
    const options = [new Option('Новый доступ', '')];
    for (const p of OSTRIK.access_profiles) {
        const label =
            (str0(p.name) || str0(p.site_url) || 'Доступ') + (str0(p.id) === OSTRIK.active_access_id ? ' · активный' : '');
        options.push(new Option(label, str0(p.id)));
    }
    select.replaceChildren(...options);
    const profile = ostrikActiveAccess();
    select.value = profile ? str0(profile.id) : '';
    ostrikAccessFill(profile);
    ostrikRenderFileTools();
}

function ostrikSiteBaseURL() {
    return isPlainObject(D.si) ? str0(D.si.base_url) : '';
}

function ostrikAccessFill(profile) {
    const p = profile || {};
    let kind = str0(p.kind) || 'ftp';
    if (kind === 'wordpress') {
        kind = 'ftp';
    }
    $('ostrikAccessKind').value = kind;
    $('ostrikAccessName').value = str0(p.name);
    $('ostrikAccessSite').value = str0(p.site_url) || ostrikSiteBaseURL();
    $('ostrikAccessHost').value = str0(p.host);
    $('ostrikAccessPort').value = num0(p.port) > 0 ? String(p.port) : kind === 'ftp' ? '21' : '22';
    $('ostrikAccessRoot').value = str0(p.root_path) || '.';
    $('ostrikAccessUser').value = str0(p.username);
    $('ostrikAccessSecret').value = p.secret_configured === true ? OSTRIK_MASK : '';
    $('ostrikAccessKey').value = p.key_configured === true ? OSTRIK_MASK : '';
    $('ostrikAccessPassphrase').value = '';
    const tree = listOf(p.tree);
    $('ostrikAccessStatus').textContent =
        (str0(p.last_test_message) || OSTRIK_ACCESS_HINT) + (tree.length > 0 ? ' · файлов в дереве: ' + tree.length : '');
    ostrikRefreshAccessForm();
}

function ostrikRefreshAccessForm() {
    const kind = $('ostrikAccessKind').value;
    const withKey = kind === 'sftp' || kind === 'ssh';
    $('ostrikSSHKeyDetails').style.display = withKey ? '' : 'none';
    const port = $('ostrikAccessPort');
    if (port.value === '' || port.value === '21' || port.value === '22') {
        port.value = kind === 'ftp' ? '21' : '22';
    }
    $('ostrikAccessRoot').placeholder = '/public_html или .';
}

function ostrikAccessPayload() {
    const profile = ostrikActiveAccess();
    const port = parseInt($('ostrikAccessPort').value, 10);
    return {
        id: profile ? str0(profile.id) : ostrikSelectedAccessId || '',
        kind: $('ostrikAccessKind').value,
        name: $('ostrikAccessName').value,
        site_url: $('ostrikAccessSite').value,
        host: $('ostrikAccessHost').value,
        port: Number.isFinite(port) ? port : 0,
        root_path: $('ostrikAccessRoot').value || '.',
        username: $('ostrikAccessUser').value,
        secret: $('ostrikAccessSecret').value,
        private_key: $('ostrikAccessKey').value,
        passphrase: $('ostrikAccessPassphrase').value,
    };
}

function ostrikNewAccess() {
    ostrikSelectedAccessId = '';
    ostrikNewDraft = true;
    ostrikDraftFilePath = '';
    $('ostrikAccessSelect').value = '';
    ostrikAccessFill({ kind: 'ftp', site_url: ostrikSiteBaseURL(), root_path: '.', port: 21 });
    ostrikRenderFileTools();
}

function ostrikSelectAccess(id) {
    ostrikSelectedAccessId = str0(id);
    ostrikNewDraft = ostrikSelectedAccessId === '';
    ostrikDraftFilePath = '';
    ostrikAccessFill(ostrikActiveAccess());
    ostrikRenderFileTools();
    if (ostrikSelectedAccessId) {
        ostrikPost('access/active', { id: ostrikSelectedAccessId }, () => setStatus('ok', 'Mendora: доступ выбран'));
    }
}

function ostrikSaveAccess() {
    const profile = ostrikAccessPayload();
    const needsSite = profile.kind === 'wordpress';
    const where = needsSite ? profile.site_url : profile.host;
    if (profile.username.trim() === '' || where.trim() === '') {
        showInfoModal('Mendora доступ', 'Для FTP/SFTP/SSH укажи host и логин. Для WordPress укажи URL сайта и логин.');
        return null;
    }
    return ostrikPost('access/save', { profile: profile, active: true }, (a) => {
        ostrikSelectedAccessId = str0(a.active_access_id) || profile.id;
        ostrikNewDraft = false;
        setStatus('ok', 'Mendora: доступ сохранён');
        showDownloadToast('Доступ сохранён', 'Секреты хранятся локально в Orvanta');
    });
}

// The toast of a remote step whose answer says whether it worked.
function ostrikOutcomeToast(ok, message, done, failed) {
    const [title, fallback] = ok === true ? done : failed;
    showDownloadToast(title, str0(message) || fallback);
}

function ostrikTestAccess() {
    const profile = ostrikActiveAccess();
    return ostrikPost('access/test', { id: profile ? str0(profile.id) : '', profile: ostrikAccessPayload() }, (a) =>
        ostrikOutcomeToast(
            a.test_ok,
            a.test_message,
            ['Вход подтверждён', 'Доступ работает'],
            ['Вход не прошёл', 'Проверь host/URL, порт, логин и пароль/ключ']
        )
    );
}

function ostrikScanAccess() {
    const profile = ostrikActiveAccess();
    if (!profile) {
        showInfoModal('Mendora доступ', 'Сначала сохрани FTP/SFTP/SSH доступ.');
        return null;
    }
    if (str0(profile.kind) === 'wordpress') {
        showInfoModal(
            'Mendora доступ',
            'Сканирование структуры файлов работает для FTP/SFTP/SSH. Для WordPress используем REST-действия отдельно.'
        );
        return null;
    }
    return ostrikPost('access/scan', { id: str0(profile.id), max_depth: 6, max_items: 900 }, (a) =>
        ostrikOutcomeToast(
            a.scan_ok,
            a.scan_message,
            ['Структура просканирована', 'Дерево сайта сохранено для Ostrik'],
            ['Сканирование не прошло', 'Проверь доступ и root path']
        )
    );
}

function ostrikDeleteAccess() {
    const profile = ostrikActiveAccess();
    if (!profile) {
        ostrikNewAccess();
        return;
    }
    const id = str0(profile.id);
    showInfoModal(
        'Удалить доступ',
        'Удалить доступ «' + (str0(profile.name) || str0(profile.site_url)) + '» с этого компьютера?',
        'Удалить',
        () =>
            ostrikPost('access/delete', { id: id }, () => {
                ostrikSelectedAccessId = '';
                ostrikNewDraft = true;
                closeInfoModal();
                setStatus('ok', 'Mendora: доступ удалён');
            }),
        true
    );
}

function ostrikRenderFileTools() {
    ostrikEnsureFileTools();
    const profile = ostrikActiveAccess();
    const file = ostrikSelectedFile();
    const select = $('ostrikFileSelect');
    const options = [new Option('Выбери файл из скана', '')];
    const entries = profile ? listOf(profile.tree).filter((e) => isPlainObject(e) && str0(e.type) !== 'dir') : [];
    for (const entry of entries.slice(0, 400)) {
        const size = num0(entry.size);
        options.push(new Option(str0(entry.path) + (size > 0 ? ' · ' + size + ' B' : ''), str0(entry.path)));
    }
    select.replaceChildren(...options);
    const path = file ? str0(file.path) : ostrikDraftFilePath;
    select.value = path;
    const input = $('ostrikFilePath');
    if (document.activeElement !== input) {
        input.value = path;
    }
    let meta;
    let preview = '';
    if (!profile) {
        meta = 'Сначала сохрани и выбери FTP/SFTP/SSH доступ.';
    } else if (str0(profile.kind) === 'wordpress') {
        meta = 'Чтение файлов сейчас работает для FTP и SFTP/SSH.';
    } else if (file) {
        const size = num0(file.size);
        meta = [
            str0(file.summary) || 'Файл прочитан',
            str0(file.path) || 'файл',
            file.binary === true ? 'binary' : 'text',
            size > 0 ? size + ' B' : '',
            file.truncated === true ? 'preview truncated' : '',
        ]
            .filter((part) => part !== '')
            .join(' · ');
        preview =
            file.binary === true
                ? 'Binary preview скрыт. Нажми «Попросить diff» только для текстовых файлов.'
                : str0(file.content);
    } else {
        meta = 'Mendora читает только выбранный файл и не отправляет его в AI без явного действия.';
    }
    $('ostrikFileMeta').textContent = meta;
    $('ostrikFilePreview').value = preview;
    ostrikRenderDiffTools();
}

function ostrikRenderDiffTools() {
    const diff = ostrikCurrentDiff();
    const apply = ostrikCurrentApply();
    let text;
    if (!diff) {
        text = 'Пока нет сохранённого diff.';
        if (apply && str0(apply.file_path)) {
            text += ' Последний apply: ' + str0(apply.file_path) + (str0(apply.smoke_message) ? ' · ' + str0(apply.smoke_message) : '');
        }
    } else {
        const own = apply && str0(apply.diff_id) === str0(diff.id) ? apply : null;
        text = [
            'Статус: ' + (str0(diff.status) || 'draft'),
            'Файл: ' + (str0(diff.file_path) || '—'),
            str0(diff.summary),
            str0(diff.last_error) ? 'Ошибка: ' + str0(diff.last_error) : '',
            own && str0(own.backup_path) ? 'Backup: ' + str0(own.backup_path) : '',
            own ? str0(own.smoke_message) : '',
        ]
            .filter((part) => part !== '')
            .join(' · ');
    }
    $('ostrikDiffState').textContent = text;
}

function ostrikPickFile(value) {
    ostrikDraftFilePath = str0(value);
    $('ostrikFilePath').value = ostrikDraftFilePath;
}

function ostrikReadSelectedFile() {
    const profile = ostrikActiveAccess();
    const path = ($('ostrikFilePath').value || ostrikDraftFilePath).trim();
    if (!profile) {
        showInfoModal('Mendora файл', 'Сначала сохрани и выбери FTP/SFTP/SSH доступ.');
        return null;
    }
    if (str0(profile.kind) === 'wordpress') {
        showInfoModal('Mendora файл', 'Чтение файлов сейчас работает для FTP и SFTP/SSH.');
        return null;
    }
    if (path === '') {
        showInfoModal('Mendora файл', 'Выбери файл из дерева или введи путь вручную.');
        return null;
    }
    ostrikDraftFilePath = path;
    return ostrikPost('access/read', { id: str0(profile.id), path: path }, (a) =>
        ostrikOutcomeToast(a.read_ok, a.read_message, ['Файл прочитан', path], ['Файл не прочитан', 'Проверь путь и тип файла'])
    );
}

// The dialogs' markup holds no data: each slot is filled as text afterwards.
function ostrikFillSlots(slots) {
    for (const [id, text] of Object.entries(slots)) {
        const el = $(id);
        if (el) {
            el.textContent = text;
        }
    }
}

function ostrikShowProposedDiff() {
    const diff = ostrikCurrentDiff();
    if (!diff) {
        showInfoModal('Mendora diff', 'Сначала попроси Mendora подготовить diff по выбранному файлу.');
        return;
    }
    const risks = listOf(diff.risks).map(str0);
    const checks = listOf(diff.checks).map(str0);
    showInfoModalHTML(
        'Предложенный diff',
        '<div class="ostrik-dlg">' +
            '<div><b>Файл:</b> <span id="ostrikDlgFile"></span></div>' +
            '<div><b>Статус:</b> <span id="ostrikDlgStatus"></span></div>' +
            '<div><b>Summary:</b> <span id="ostrikDlgSummary"></span></div>' +
            (risks.length > 0 ? '<div class="ostrik-dlg-label">Риски</div><div class="ostrik-dlg-list" id="ostrikDlgRisks"></div>' : '') +
            (checks.length > 0 ? '<div class="ostrik-dlg-label">Проверка</div><div class="ostrik-dlg-list" id="ostrikDlgChecks"></div>' : '') +
            '<div class="ostrik-dlg-label">Unified diff</div><pre class="ostrik-diff mono" id="ostrikDlgDiff"></pre>' +
            '</div>',
        'Готово'
    );
    ostrikFillSlots({
        ostrikDlgFile: str0(diff.file_path),
        ostrikDlgStatus: str0(diff.status) || 'draft',
        ostrikDlgSummary: str0(diff.summary) || '—',
        ostrikDlgRisks: risks.join('\n'),
        ostrikDlgChecks: checks.join('\n'),
        ostrikDlgDiff: str0(diff.unified_diff),
    });
}

function ostrikApproveDiff() {
    if (!ostrikCurrentDiff()) {
        showInfoModal('Mendora diff', 'Сначала подготовь diff.');
        return null;
    }
    return ostrikPost('diff/approve', { task_id: ostrikSelectedId }, (a) =>
        showDownloadToast('Diff одобрен', str0(a.diff_message) || 'Теперь можно применять после подтверждения')
    );
}

function ostrikClearDiff() {
    const diff = ostrikCurrentDiff();
    if (!diff) {
        showInfoModal('Mendora diff', 'Сохранять нечего: diff ещё не создан.');
        return;
    }
    showInfoModal(
        'Сбросить diff',
        'Удалить текущий черновик diff для файла «' + (str0(diff.file_path) || 'файл') + '»?',
        'Сбросить',
        () =>
            ostrikPost('diff/clear', {}, (a) => {
                closeInfoModal();
                showDownloadToast('Diff сброшен', str0(a.diff_message) || 'Черновик удалён');
            }),
        true
    );
}

function ostrikApplyDiff() {
    const diff = ostrikCurrentDiff();
    if (!diff) {
        showInfoModal('Mendora apply', 'Сначала подготовь diff.');
        return;
    }
    if (str0(diff.status) !== 'approved') {
        showInfoModal('Mendora apply', 'Сначала одобри diff, потом применяй.');
        return;
    }
    showInfoModalHTML(
        'Применить diff',
        '<div class="ostrik-dlg">' +
            '<div><b>Файл:</b> <span id="ostrikDlgFile"></span></div>' +
            '<div><b>Summary:</b> <span id="ostrikDlgSummary"></span></div>' +
            '<pre class="ostrik-diff short mono" id="ostrikDlgDiff"></pre>' +
            '<label class="check"><input type="checkbox" id="ostrikApplyConfirm"><span>Подтверждаю запись в production, создание backup и smoke-check после apply.</span></label>' +
            '</div>',
        'Применить',
        () => {
            const confirmed = $('ostrikApplyConfirm') && $('ostrikApplyConfirm').checked;
            if (!confirmed) {
                showDownloadToast('Нужно подтверждение', 'Поставь галочку перед apply');
                return;
            }
            ostrikPost('apply', { task_id: ostrikSelectedId, confirm: true }, (a) =>
                showDownloadToast('Diff применён', str0(a.apply_message) || 'Файл обновлён')
            );
        },
        true
    );
    ostrikFillSlots({
        ostrikDlgFile: str0(diff.file_path),
        ostrikDlgSummary: str0(diff.summary) || '—',
        ostrikDlgDiff: str0(diff.unified_diff),
    });
}

// The first of the row's keys that holds a value.
function ostrikRowValue(row, keys) {
    for (const key of keys) {
        const value = row[key];
        if (value !== undefined && value !== null && value !== '') {
            return value;
        }
    }
    return undefined;
}

function ostrikRandomTail() {
    let tail = '';
    while (tail.length < 5) {
        tail += Math.random().toString(36).slice(2);
    }
    return tail.slice(0, 5);
}

function ostrikTaskFromRow(row, source) {
    const r = isPlainObject(row) ? row : {};
    const base = ostrikSiteBaseURL();
    const text = (keys) => str0(ostrikRowValue(r, keys));
    const status = ostrikRowValue(r, ['status', 'target_status', 'final_status', 'canonical_status']);
    const statusCode = num0(status);
    let severity = text(['severity']);
    if (!severity) {
        severity = statusCode >= 500 ? 'high' : statusCode >= 400 ? 'medium' : 'normal';
    }
    const urls = Array.isArray(r.urls) ? r.urls : listOf(r.affected_urls);
    return {
        id: 'ft_' + Date.now() + '_' + ostrikRandomTail(),
        created_at: new Date().toISOString(),
        status: 'draft',
        source_tab: str0(source) || currentTableTab(),
        base_url: base,
        url: text(['url', 'target', 'final_url', 'canonical_url', 'hreflang_url', 'source']) || base,
        title: text(['title', 'code', 'issue_code', 'issue', 'description', 'url', 'target']) || 'Задача из аудита',
        severity: severity,
        code: text(['code', 'issue_code', 'issue']),
        description: text(['description', 'detail', 'error_text']),
        how_to_fix: text(['how_to_fix']),
        affected_urls: urls.slice(0, 80),
        evidence: {
            status: status === undefined ? 0 : status,
            redirect_to: text(['redirect_to', 'final_url']),
            canonical: text(['canonical', 'canonical_url']),
            hreflang: text(['hreflang', 'hreflang_url']),
            title: text(['title']),
            description: text(['description']),
            source: text(['source']),
            target: text(['target']),
        },
    };
}

function ostrikSelectedTableRow() {
    return isPlainObject(selectedTblRow) ? selectedTblRow : null;
}

function ostrikAddTask(task) {
    return ostrikPost('create', { task: task }, (a) => {
        if (isPlainObject(a.task) && str0(a.task.id)) {
            ostrikSelectedId = str0(a.task.id);
        }
        setStatus('ok', 'Задача передана Mendora');
        showAppScreen('screen-ostrik', 'navOstrik');
    });
}

function ostrikSendSelectedRow() {
    const row = ostrikSelectedTableRow();
    if (!row) {
        showInfoModal('Mendora', 'Выбери строку в таблице или проблему, затем нажми «Передать Mendora».');
        return null;
    }
    const sent = ostrikAddTask(ostrikTaskFromRow(row, currentTableTab()));
    showOstrik();
    return sent;
}

function ostrikCreateFromCurrentAudit() {
    return ostrikPost('seed', {}, (a) => {
        const created = num0(a.created);
        if (created === 0) {
            showInfoModal('Mendora', 'В текущем аудите нет явных проблем для передачи.');
            return;
        }
        setStatus('ok', 'Mendora: создано задач ' + created);
        showAppScreen('screen-ostrik', 'navOstrik');
    });
}

function ostrikSendMessage(withFile) {
    const input = $('ostrikInput');
    const text = input.value.trim();
    if (text === '') {
        return null;
    }
    if (withFile === true && !ostrikSelectedFile()) {
        showInfoModal('Mendora файл', 'Сначала прочитай конкретный файл, потом отправляй сообщение с файлом.');
        return null;
    }
    input.value = '';
    return ostrikPost('message', {
        role: 'user',
        task_id: ostrikSelectedId || '',
        text: text,
        include_selected_file: withFile === true,
    });
}

function ostrikAskFileDiff() {
    if (!ostrikSelectedTask()) {
        showInfoModal('Mendora diff', 'Сначала выбери FixTask слева, чтобы diff был привязан к задаче.');
        return null;
    }
    const file = ostrikSelectedFile();
    if (!file) {
        showInfoModal('Mendora diff', 'Сначала прочитай конкретный файл.');
        return null;
    }
    if (file.binary === true || str0(file.content) === '' || file.truncated === true) {
        showInfoModal('Mendora diff', 'Для diff нужен небольшой текстовый файл с полным preview.');
        return null;
    }
    trackEvent('mendora_diff_request', { count: 0 });
    return ostrikPost(
        'message',
        { role: 'user', task_id: ostrikSelectedId, text: OSTRIK_DIFF_REQUEST, include_selected_file: true },
        () => setStatus('ok', 'Mendora: запрошен diff по файлу')
    );
}

function ostrikSetStatus(id, status) {
    return ostrikPost('update', { id: str0(id), status: status }, () => setStatus('ok', 'Mendora: статус ' + status));
}

function ostrikClearInbox() {
    showInfoModal(
        'Очистить Mendora',
        'Удалить задачи и сообщения Mendora на этом компьютере?',
        'Очистить',
        () =>
            ostrikPost('clear', {}, () => {
                ostrikSelectedId = '';
                closeInfoModal();
            }),
        true
    );
}

function ostrikTaskAt(el) {
    return OSTRIK.tasks[Number(el.dataset.idx)] || null;
}

PAGE_ACTIONS.ostrikCreateFromCurrentAudit = () => ostrikCreateFromCurrentAudit();
PAGE_ACTIONS.ostrikClearInbox = () => ostrikClearInbox();
PAGE_ACTIONS.ostrikSendMessage = () => ostrikSendMessage(false);
PAGE_ACTIONS.ostrikSendMessageWithFile = () => ostrikSendMessage(true);
PAGE_ACTIONS.ostrikSelectTask = (el) => {
    const task = ostrikTaskAt(el);
    if (task) {
        ostrikSelectTask(task.id);
    }
};
PAGE_ACTIONS.ostrikCopyPrompt = (el) => {
    const task = ostrikTaskAt(el);
    if (task) {
        ostrikCopyPrompt(task);
    }
};
PAGE_ACTIONS.ostrikSetStatus = (el) => {
    const task = ostrikTaskAt(el);
    if (task) {
        ostrikSetStatus(task.id, el.dataset.arg);
    }
};
PAGE_ACTIONS.ostrikSaveAccess = () => ostrikSaveAccess();
PAGE_ACTIONS.ostrikTestAccess = () => ostrikTestAccess();
PAGE_ACTIONS.ostrikScanAccess = () => ostrikScanAccess();
PAGE_ACTIONS.ostrikNewAccess = () => ostrikNewAccess();
PAGE_ACTIONS.ostrikDeleteAccess = () => ostrikDeleteAccess();
PAGE_ACTIONS.ostrikReadSelectedFile = () => ostrikReadSelectedFile();
PAGE_ACTIONS.ostrikAskFileDiff = () => ostrikAskFileDiff();
PAGE_ACTIONS.ostrikShowProposedDiff = () => ostrikShowProposedDiff();
PAGE_ACTIONS.ostrikApproveDiff = () => ostrikApproveDiff();
PAGE_ACTIONS.ostrikApplyDiff = () => ostrikApplyDiff();
PAGE_ACTIONS.ostrikClearDiff = () => ostrikClearDiff();
PAGE_ACTIONS.ostrikSendSelectedRow = () => ostrikSendSelectedRow();
PAGE_CHANGES.ostrikSelectAccess = (el) => ostrikSelectAccess(el.value);
PAGE_CHANGES.ostrikRefreshAccessForm = () => ostrikRefreshAccessForm();
PAGE_CHANGES.ostrikPickFile = (el) => ostrikPickFile(el.value);
