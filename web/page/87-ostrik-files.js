// The assistant's file tools: one file of the shown profile read into a preview,
// the diff the assistant proposed for it, its approval and its apply. The file
// reaches the assistant service only with an explicit "send with file" or diff
// request.

const DIFF_REQUEST =
    'Проанализируй выбранный файл и предложи минимальный unified diff для этой задачи. Ничего не применять, только diff, риски, что проверить и какие файлы затронем. Обязательно верни и полный итоговый content файла после правки.';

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
        outcomeToast(a.read_ok, a.read_message, ['Файл прочитан', path], ['Файл не прочитан', 'Проверь путь и тип файла'])
    );
}

// The dialogs' markup holds no data: each slot is filled as text afterwards.
function fillSlots(slots) {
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
    fillSlots({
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
    fillSlots({
        ostrikDlgFile: str0(diff.file_path),
        ostrikDlgSummary: str0(diff.summary) || '—',
        ostrikDlgDiff: str0(diff.unified_diff),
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
        { role: 'user', task_id: ostrikSelectedId, text: DIFF_REQUEST, include_selected_file: true },
        () => setStatus('ok', 'Mendora: запрошен diff по файлу')
    );
}

PAGE_ACTIONS.ostrikReadSelectedFile = () => ostrikReadSelectedFile();
PAGE_ACTIONS.ostrikAskFileDiff = () => ostrikAskFileDiff();
PAGE_ACTIONS.ostrikShowProposedDiff = () => ostrikShowProposedDiff();
PAGE_ACTIONS.ostrikApproveDiff = () => ostrikApproveDiff();
PAGE_ACTIONS.ostrikApplyDiff = () => ostrikApplyDiff();
PAGE_ACTIONS.ostrikClearDiff = () => ostrikClearDiff();
PAGE_CHANGES.ostrikPickFile = (el) => ostrikPickFile(el.value);
