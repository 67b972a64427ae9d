// The assistant's fix tasks: the list, the chat about the selected task, the
// prompt built from a task, and the tasks made from a table row or the audit.

function ostrikShort(text, max) {
    const chars = Array.from(str0(text).trim());
    const n = max || 78;
    return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : chars.join('');
}

function taskEvidence(task) {
    return task && isPlainObject(task.evidence) ? task.evidence : {};
}

function ostrikAIProviderLabel(task) {
    const ev = taskEvidence(task);
    const named = [str0(ev.ostrik_provider), str0(ev.ostrik_model)].filter((s) => s !== '');
    if (named.length > 0) {
        return named.join(' · ');
    }
    return str0(ev.ostrik_mode) || 'local';
}

function ostrikCurrentAILabel() {
    let task = ostrikSelectedTask();
    if (!task) {
        task = OSTRIK.tasks.find((t) => str0(taskEvidence(t).ostrik_provider) || str0(taskEvidence(t).ostrik_model)) || null;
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

function taskCard(task, idx) {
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

function feedCard(role, meta, text) {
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

function messageMeta(message) {
    const who = str0(message.role) === 'user' ? 'Вы' : 'Mendora';
    const time = firstChars(message.created_at, 16).replace('T', ' ');
    return time ? who + ' · ' + time : who;
}

function renderFeed() {
    const feed = $('ostrikFeed');
    const task = ostrikSelectedTask();
    feed.replaceChildren(
        feedCard('agent', 'Активная задача', task ? ostrikPromptForTask(task) : 'Mendora готов принимать задачи из аудита.')
    );
    for (const m of OSTRIK.messages) {
        const taskID = str0(m.task_id);
        if (taskID === '' || !ostrikSelectedId || taskID === ostrikSelectedId) {
            feed.append(feedCard(str0(m.role), messageMeta(m), str0(m.text)));
        }
    }
    feed.scrollTop = feed.scrollHeight;
}

function ostrikSelectTask(id) {
    ostrikSelectedId = str0(id);
    renderOstrik();
}

// The first of the row's keys that holds a value.
function rowValue(row, keys) {
    for (const key of keys) {
        const value = row[key];
        if (value !== undefined && value !== null && value !== '') {
            return value;
        }
    }
    return undefined;
}

function randomTail() {
    let tail = '';
    while (tail.length < 5) {
        tail += Math.random().toString(36).slice(2);
    }
    return tail.slice(0, 5);
}

function ostrikTaskFromRow(row, source) {
    const r = isPlainObject(row) ? row : {};
    const base = siteBaseURL();
    const text = (keys) => str0(rowValue(r, keys));
    const status = rowValue(r, ['status', 'target_status', 'final_status', 'canonical_status']);
    const statusCode = num0(status);
    let severity = text(['severity']);
    if (!severity) {
        severity = statusCode >= 500 ? 'high' : statusCode >= 400 ? 'medium' : 'normal';
    }
    const urls = Array.isArray(r.urls) ? r.urls : listOf(r.affected_urls);
    return {
        id: 'ft_' + Date.now() + '_' + randomTail(),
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

function selectedTableRow() {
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
    const row = selectedTableRow();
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

function taskAt(el) {
    return OSTRIK.tasks[Number(el.dataset.idx)] || null;
}

PAGE_ACTIONS.ostrikCreateFromCurrentAudit = () => ostrikCreateFromCurrentAudit();
PAGE_ACTIONS.ostrikClearInbox = () => ostrikClearInbox();
PAGE_ACTIONS.ostrikSendMessage = () => ostrikSendMessage(false);
PAGE_ACTIONS.ostrikSendMessageWithFile = () => ostrikSendMessage(true);
PAGE_ACTIONS.ostrikSelectTask = (el) => {
    const task = taskAt(el);
    if (task) {
        ostrikSelectTask(task.id);
    }
};
PAGE_ACTIONS.ostrikCopyPrompt = (el) => {
    const task = taskAt(el);
    if (task) {
        ostrikCopyPrompt(task);
    }
};
PAGE_ACTIONS.ostrikSetStatus = (el) => {
    const task = taskAt(el);
    if (task) {
        ostrikSetStatus(task.id, el.dataset.arg);
    }
};
PAGE_ACTIONS.ostrikSendSelectedRow = () => ostrikSendSelectedRow();
