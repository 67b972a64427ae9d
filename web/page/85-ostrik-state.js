// The assistant screen (Mendora), its state and its routes: everything shown
// comes from the state the routes under /api/ostrik/ answer with; every action
// posts to one of them and takes the answer as the new state. Russian only.
// The access form, the file and diff tools and the tasks follow in the next files.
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
let newAccessDraft = false;

const ACTION_EVENTS = Object.freeze({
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

function actionEventOf(action, payload) {
    if (action === 'message' && isPlainObject(payload) && payload.include_selected_file === true) {
        return 'mendora_file_message';
    }
    return hasOwn(ACTION_EVENTS, action) ? ACTION_EVENTS[action] : 'mendora_action';
}

function recordOrNull(value) {
    return isPlainObject(value) ? value : null;
}

function ostrikApplyState(answer) {
    const a = isPlainObject(answer) ? answer : {};
    OSTRIK.tasks = listOf(a.tasks).filter(isPlainObject);
    OSTRIK.messages = listOf(a.messages).filter(isPlainObject);
    OSTRIK.access_profiles = listOf(a.access_profiles).filter(isPlainObject);
    OSTRIK.active_access_id = str0(a.active_access_id) || OSTRIK.active_access_id || '';
    OSTRIK.selected_file = recordOrNull(a.selected_file);
    OSTRIK.proposed_diff = recordOrNull(a.proposed_diff);
    OSTRIK.last_apply = recordOrNull(a.last_apply);
    OSTRIK.file = str0(a.file) || OSTRIK.file;
    OSTRIK.loaded = true;

    if (!OSTRIK.tasks.some((t) => str0(t.id) === ostrikSelectedId)) {
        ostrikSelectedId = OSTRIK.tasks.length > 0 ? str0(OSTRIK.tasks[0].id) : '';
    }
    if (OSTRIK.active_access_id) {
        ostrikSelectedAccessId = OSTRIK.active_access_id;
        newAccessDraft = false;
    }
    if (ostrikSelectedAccessId && !profileById(ostrikSelectedAccessId)) {
        ostrikSelectedAccessId = '';
    }
    if (!ostrikSelectedAccessId && OSTRIK.access_profiles.length > 0) {
        ostrikSelectedAccessId = str0(OSTRIK.access_profiles[0].id);
        newAccessDraft = false;
    }
    if (OSTRIK.selected_file && str0(OSTRIK.selected_file.path)) {
        ostrikDraftFilePath = str0(OSTRIK.selected_file.path);
    }
}

// Every POST: one usage event with its outcome; a failure keeps the state and
// shows only "HTTP " and the status.
async function ostrikPost(action, payload, callback) {
    const body = payload || {};
    const event = actionEventOf(action, body);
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

function ostrikTaskById(id) {
    return OSTRIK.tasks.find((t) => str0(t.id) === id) || null;
}

function ostrikSelectedTask() {
    return ostrikSelectedId ? ostrikTaskById(ostrikSelectedId) : null;
}

function profileById(id) {
    return id ? OSTRIK.access_profiles.find((p) => str0(p.id) === id) || null : null;
}

function ostrikActiveAccess() {
    return profileById(ostrikSelectedAccessId) || (newAccessDraft ? null : profileById(OSTRIK.active_access_id));
}

// Records of another profile than the shown one are neither shown nor sent.
function ofShownProfile(record) {
    const profile = ostrikActiveAccess();
    return profile && record && str0(record.profile_id) === str0(profile.id) ? record : null;
}

function ostrikSelectedFile() {
    return ofShownProfile(OSTRIK.selected_file);
}

function ostrikCurrentDiff() {
    return ofShownProfile(OSTRIK.proposed_diff);
}

function ostrikCurrentApply() {
    return ofShownProfile(OSTRIK.last_apply);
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
                : OSTRIK.tasks.map(taskCard).join('');
        renderFeed();
    }
    $('ostrikCurrentAI').textContent = 'Сейчас: ' + ostrikCurrentAILabel() + '.';
    ostrikRenderAccess();
}

function siteBaseURL() {
    return isPlainObject(D.si) ? str0(D.si.base_url) : '';
}

// The toast of a remote step whose answer says whether it worked.
function outcomeToast(ok, message, done, failed) {
    const [title, fallback] = ok === true ? done : failed;
    showDownloadToast(title, str0(message) || fallback);
}
