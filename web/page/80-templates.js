// The template editor: the built-in and user audit templates of the program,
// one template edited in the page (name, blocks, raw JSON) and its preview for
// the current audit. Edits change TPL.current only; nothing reaches the program
// until the user saves. Russian only: the interface language never touches it.
//
// Template names, ids, error texts and the preview come from the program and are
// outside data: markup passes them through esc, the preview and the JSON boxes
// are filled as text or as values.

const BUILT_IN_TEMPLATE_ID = 'technical_audit_default';

const TEMPLATE_BLOCK_TYPES = Object.freeze([
    'static_text',
    'custom_markdown',
    'issue_block',
    'url_table',
    'pagespeed',
    'uniqueness',
    'sitemap',
    'robots',
    '404',
    'redirects',
    'duplicates',
    'images',
    'page_break',
]);

const TPL = {
    items: [],
    current: null,
    builtIn: false,
    selectedBlock: 0,
    active: BUILT_IN_TEMPLATE_ID,
};

function templateBlocks() {
    return TPL.current && Array.isArray(TPL.current.blocks) ? TPL.current.blocks : [];
}

function templateLabel(template) {
    const t = isPlainObject(template) ? template : {};
    return str0(t.name) || str0(t.id);
}

// Refused before anything is sent: the flag the program gave when the template
// was opened, and the built-in id however the template got it (the JSON box).
function isBuiltInTemplate() {
    return TPL.builtIn || (TPL.current !== null && str0(TPL.current.id).trim() === BUILT_IN_TEMPLATE_ID);
}

function templateJSONText(template) {
    return JSON.stringify(template, null, 2);
}

// The leading decimal integer of a typed number; 0 when there is none.
function templateLeadingInteger(value) {
    const n = parseInt(str0(value), 10);
    return Number.isFinite(n) ? n : 0;
}

async function templateCall(path, body) {
    return apiJSON(path, body === undefined ? undefined : { method: 'POST', body: body });
}

// A request whose answer carries a template: the answer, or null once the
// failure's toast is shown.
async function templateAnswer(path, body, title, fallback) {
    try {
        const answer = await templateCall(path, body);
        if (isPlainObject(answer) && isPlainObject(answer.template)) {
            return answer;
        }
        throw new Error('');
    } catch (e) {
        showDownloadToast(title, errorText(e, fallback));
        return null;
    }
}

// The template the program stored (save, duplicate, import) becomes current.
function takeStoredTemplate(answer) {
    TPL.current = answer.template;
    TPL.items = listOf(answer.templates).filter(isPlainObject);
    TPL.builtIn = false;
    TPL.selectedBlock = 0;
}

function showTemplateEditor() {
    closeDownloadMenus();
    closeMenus();
    showAppScreen('screen-template', 'navReports');
    return loadTemplates();
}

async function loadTemplates() {
    let answer;
    try {
        answer = await templateCall('/api/templates/list');
    } catch (e) {
        showDownloadToast('Ошибка шаблонов', errorText(e, 'Не удалось загрузить шаблоны'));
        return;
    }
    const a = isPlainObject(answer) ? answer : {};
    TPL.items = listOf(a.templates).filter(isPlainObject);
    TPL.active = str0(a.active) || BUILT_IN_TEMPLATE_ID;
    $('tplDir').textContent = 'Папка: ' + str0(a.dir);
    renderTemplateList();
    const first = TPL.items.length > 0 ? str0(TPL.items[0].id) : '';
    const id = (TPL.current && str0(TPL.current.id)) || TPL.active || first;
    if (id) {
        await loadTemplate(id);
    }
}

function templateListEntry(item, idx) {
    const current = TPL.current !== null && str0(item.id) === str0(TPL.current.id);
    const badges =
        (item.active === true ? '<span class="badge green">активный</span>' : '') +
        (item.built_in === true ? '<span class="badge purple">default</span>' : '');
    const line = esc(item.id) + (str0(item.error) ? ' · ошибка: ' + esc(item.error) : '');
    return (
        '<button type="button" class="tpl-item' +
        (current ? ' active' : '') +
        '" data-action="templateOpenEntry" data-idx="' +
        idx +
        '"><span class="tpl-item-head"><span class="tpl-item-name">' +
        esc(str0(item.name) || str0(item.id)) +
        '</span>' +
        badges +
        '</span><span class="tpl-item-line">' +
        line +
        '</span></button>'
    );
}

function renderTemplateList() {
    const box = $('tplList');
    if (TPL.items.length === 0) {
        box.innerHTML = '<div class="empty-note">Шаблонов нет</div>';
        return;
    }
    box.innerHTML = TPL.items.map(templateListEntry).join('');
}

async function loadTemplate(id) {
    const answer = await templateAnswer('/api/templates/get?id=' + encodeURIComponent(str0(id)), undefined, 'Ошибка шаблона', 'Не удалось открыть шаблон');
    if (!answer) {
        return;
    }
    TPL.current = answer.template;
    TPL.builtIn = answer.built_in === true;
    TPL.selectedBlock = 0;
    renderTemplateList();
    renderTemplateEditor();
    await templatePreview();
}

function templateBlockRow(block, idx) {
    const b = isPlainObject(block) ? block : {};
    const title = str0(b.title) || str0(b.id) || str0(b.type);
    const line = (str0(b.type) || 'static_text') + ' · ' + (str0(b.show_when) || 'always');
    const cls = 'tpl-block' + (idx === TPL.selectedBlock ? ' active' : '') + (b.enabled === true ? '' : ' off');
    return (
        '<div class="' +
        cls +
        '"><input type="checkbox" data-change="templateToggleBlock" data-idx="' +
        idx +
        '"' +
        (b.enabled === true ? ' checked' : '') +
        '><button type="button" class="tpl-block-main" data-action="templateSelectBlock" data-idx="' +
        idx +
        '"><span class="tpl-block-title">' +
        esc(title) +
        '</span><span class="tpl-block-line">' +
        esc(line) +
        '</span></button><button type="button" class="tpl-move" data-action="templateMoveBlock" data-idx="' +
        idx +
        '" data-arg="-1">↑</button><button type="button" class="tpl-move" data-action="templateMoveBlock" data-idx="' +
        idx +
        '" data-arg="1">↓</button></div>'
    );
}

function renderTemplateBlockList() {
    const blocks = templateBlocks();
    $('tplBlocks').innerHTML =
        blocks.length === 0 ? '<div class="empty-note">Блоков нет</div>' : blocks.map(templateBlockRow).join('');
}

function renderTemplateEditor() {
    const t = TPL.current;
    $('tplName').value = t ? str0(t.name) : '';
    $('tplId').value = t ? str0(t.id) : '';
    renderTemplateBlockList();
    renderBlockEditor();
    templateWriteJson();
}

function templateSelectBlock(idx) {
    TPL.selectedBlock = idx;
    renderTemplateBlockList();
    renderBlockEditor();
}

function currentBlock() {
    const block = templateBlocks()[TPL.selectedBlock];
    return isPlainObject(block) ? block : null;
}

// Fields of the block form. Each input names the setter that writes it; values
// are set on the inputs after the markup is in place, never written into it.
const BLOCK_FORM_FIELDS = Object.freeze([
    { label: 'Тип блока', key: 'type', input: 'type', set: 'text' },
    { label: 'Заголовок', key: 'title', input: 'text', set: 'text' },
    { label: 'Текст', key: 'body', input: 'area', set: 'text' },
    { label: 'Условие показа', key: 'show_when', input: 'text', set: 'text' },
    { label: 'Лимит строк', key: 'max_rows', input: 'number', set: 'num' },
    { label: 'Источник таблицы', key: 'table_source', input: 'text', set: 'text' },
    { label: 'Поля / columns через запятую', key: 'columns', input: 'text', set: 'list' },
    { label: 'Цвет заголовка', key: 'heading_color', input: 'text', set: 'style' },
    { label: 'Размер шрифта', key: 'font_size', input: 'number', set: 'styleNum' },
    { label: 'Жирный заголовок', key: 'bold', input: 'check', set: 'styleBool' },
    { label: 'Разрыв страницы до блока', key: 'page_break_before', input: 'check', set: 'bool' },
    { label: 'Разрыв страницы после блока', key: 'page_break_after', input: 'check', set: 'bool' },
]);

function templateFormValue(block, field) {
    const style = isPlainObject(block.style) ? block.style : {};
    switch (field.key) {
        case 'show_when':
            return str0(block.show_when) || 'always';
        case 'columns':
            return listOf(block.columns).map(str0).join(', ');
        case 'max_rows':
            return String(templateLeadingInteger(block.max_rows));
        case 'heading_color':
            return hasOwn(style, 'heading_color') ? str0(style.heading_color) : '4D2469';
        case 'font_size':
            return hasOwn(style, 'font_size') ? String(style.font_size) : '12';
        case 'bold':
            return style.bold !== false;
        case 'page_break_before':
        case 'page_break_after':
            return block[field.key] === true;
        default:
            return str0(block[field.key]);
    }
}

function templateFormInput(field, idx) {
    const attrs = ' id="tplField' + idx + '" data-block-field="' + idx + '"';
    switch (field.input) {
        case 'type':
            return (
                '<select' +
                attrs +
                '>' +
                TEMPLATE_BLOCK_TYPES.map((t) => '<option value="' + esc(t) + '">' + esc(t) + '</option>').join('') +
                '</select>'
            );
        case 'area':
            return '<textarea rows="5"' + attrs + '></textarea>';
        case 'number':
            return '<input type="number"' + attrs + '>';
        case 'check':
            return '<input type="checkbox"' + attrs + '>';
        default:
            return '<input type="text" spellcheck="false"' + attrs + '>';
    }
}

function renderBlockEditor() {
    const box = $('tplBlockForm');
    const block = currentBlock();
    if (!block) {
        box.textContent = 'Выбери блок слева.';
        return;
    }
    box.innerHTML = BLOCK_FORM_FIELDS.map((field, idx) => {
        if (field.input === 'check') {
            return '<label class="check tpl-check">' + templateFormInput(field, idx) + '<span>' + esc(field.label) + '</span></label>';
        }
        return '<label class="field"><span class="field-label">' + esc(field.label) + '</span>' + templateFormInput(field, idx) + '</label>';
    }).join('');
    BLOCK_FORM_FIELDS.forEach((field, idx) => {
        const input = $('tplField' + idx);
        const value = templateFormValue(block, field);
        if (field.input === 'check') {
            input.checked = value === true;
        } else {
            // A type outside the list shows no choice and stays until one is picked.
            input.value = value;
        }
    });
}

// Writes one form input into the selected block.
function templateFieldChanged(input) {
    const field = BLOCK_FORM_FIELDS[Number(input.dataset.blockField)];
    if (!field) {
        return;
    }
    const value = field.input === 'check' ? input.checked : input.value;
    switch (field.set) {
        case 'num':
            blockSetNum(field.key, value);
            break;
        case 'list':
            blockSetList(field.key, value);
            break;
        case 'style':
        case 'styleBool':
            blockSetStyle(field.key, value);
            break;
        case 'styleNum':
            blockSetStyleNum(field.key, value);
            break;
        default:
            blockSet(field.key, value);
    }
}

function blockSet(key, value) {
    const block = currentBlock();
    if (!block) {
        return;
    }
    block[key] = value;
    templateWriteJson();
}

function blockSetNum(key, value) {
    blockSet(key, templateLeadingInteger(value));
}

function blockSetList(key, value) {
    blockSet(
        key,
        str0(value)
            .split(',')
            .map((part) => part.trim())
            .filter((part) => part !== '')
    );
}

function blockSetStyle(key, value) {
    const block = currentBlock();
    if (!block) {
        return;
    }
    if (!isPlainObject(block.style)) {
        block.style = {};
    }
    block.style[key] = value;
    templateWriteJson();
}

function blockSetStyleNum(key, value) {
    blockSetStyle(key, templateLeadingInteger(value));
}

function templateToggleBlock(idx, enabled) {
    const block = templateBlocks()[idx];
    if (!isPlainObject(block)) {
        return;
    }
    block.enabled = enabled === true;
    renderTemplateBlockList();
    renderBlockEditor();
    templateWriteJson();
}

function templateMoveBlock(idx, step) {
    const blocks = templateBlocks();
    const to = idx + step;
    if (idx < 0 || idx >= blocks.length || to < 0 || to >= blocks.length) {
        return;
    }
    [blocks[idx], blocks[to]] = [blocks[to], blocks[idx]];
    blocks.forEach((block, i) => {
        if (isPlainObject(block)) {
            block.sort_order = (i + 1) * 10;
        }
    });
    TPL.selectedBlock = to;
    renderTemplateBlockList();
    renderBlockEditor();
    templateWriteJson();
}

function templateAddBlock(type) {
    if (!TPL.current) {
        return;
    }
    if (!Array.isArray(TPL.current.blocks)) {
        TPL.current.blocks = [];
    }
    const blocks = TPL.current.blocks;
    blocks.push({
        id: type + '_' + Date.now(),
        type: type,
        enabled: true,
        title: 'Новый блок',
        body: 'Текст блока',
        show_when: 'always',
        style: { heading_color: '4D2469', font_size: 12, bold: true },
        max_rows: 10,
        sort_order: blocks.length * 10 + 10,
    });
    TPL.selectedBlock = blocks.length - 1;
    renderTemplateBlockList();
    renderBlockEditor();
    templateWriteJson();
}

function templateMetaChanged() {
    if (!TPL.current) {
        return;
    }
    const name = $('tplName').value;
    if (name !== '') {
        TPL.current.name = name;
    }
    templateWriteJson();
}

function templateWriteJson() {
    $('tplJson').value = TPL.current ? templateJSONText(TPL.current) : '';
}

// The whole template from the JSON box. Only an object can stand for a
// template; anything else counts as text that does not parse.
function parseTemplateText(text) {
    const parsed = JSON.parse(text);
    if (!isPlainObject(parsed)) {
        throw new Error('');
    }
    return parsed;
}

function templateJsonChanged() {
    if (!TPL.current) {
        return;
    }
    let parsed;
    try {
        parsed = parseTemplateText($('tplJson').value);
    } catch (e) {
        setStatus('warn', 'JSON шаблона содержит ошибку');
        return;
    }
    TPL.current = parsed;
    TPL.selectedBlock = 0;
    renderTemplateList();
    renderTemplateEditor();
}

function templateCreate() {
    TPL.current = {
        id: 'template_' + Date.now(),
        name: 'Новый шаблон',
        version: '1.0',
        language: 'ru',
        description: 'Пользовательский шаблон аудита',
        global_styles: { heading_color: '4D2469' },
        blocks: [
            {
                id: 'intro',
                type: 'static_text',
                enabled: true,
                title: 'ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА',
                body: 'SEO аудит сайта {{site_url}}.',
                show_when: 'always',
                sort_order: 10,
            },
        ],
    };
    TPL.builtIn = false;
    TPL.selectedBlock = 0;
    renderTemplateEditor();
}

async function templatePreview() {
    if (!TPL.current) {
        return;
    }
    const box = $('tplPreview');
    try {
        const answer = await templateCall('/api/templates/preview', { template: TPL.current });
        box.textContent = isPlainObject(answer) ? str0(answer.preview) : '';
    } catch (e) {
        box.textContent = 'Ошибка предпросмотра: ' + errorText(e, '');
    }
}

async function templateSave() {
    if (!TPL.current) {
        return;
    }
    if (isBuiltInTemplate()) {
        showInfoModal(
            'Встроенный шаблон',
            'Встроенный шаблон нельзя перезаписать. Сначала нажми «Дублировать», затем редактируй копию.'
        );
        return;
    }
    const answer = await templateAnswer(
        '/api/templates/save',
        { template: TPL.current, activate: false },
        'Ошибка сохранения',
        'Не удалось сохранить шаблон'
    );
    if (!answer) {
        return;
    }
    const selected = TPL.selectedBlock;
    takeStoredTemplate(answer);
    if (selected < templateBlocks().length) {
        TPL.selectedBlock = selected;
    }
    showDownloadToast('Шаблон сохранён', templateLabel(TPL.current));
    renderTemplateList();
    renderTemplateEditor();
}

async function templateDuplicate() {
    if (!TPL.current) {
        return;
    }
    const answer = await templateAnswer('/api/templates/duplicate', { id: str0(TPL.current.id) }, 'Ошибка дублирования', 'Не удалось дублировать');
    if (!answer) {
        return;
    }
    takeStoredTemplate(answer);
    showDownloadToast('Шаблон создан', templateLabel(TPL.current));
    renderTemplateList();
    renderTemplateEditor();
}

function templateDelete() {
    if (!TPL.current) {
        return;
    }
    if (isBuiltInTemplate()) {
        showInfoModal('Встроенный шаблон', 'Дефолтный шаблон нельзя удалить. Его можно дублировать и редактировать копию.');
        return;
    }
    const id = str0(TPL.current.id);
    showInfoModal('Удалить шаблон', 'Удалить шаблон «' + templateLabel(TPL.current) + '»?', 'Удалить', () => deleteTemplateNow(id), true);
}

async function deleteTemplateNow(id) {
    let answer;
    try {
        answer = await templateCall('/api/templates/delete', { id: id });
    } catch (e) {
        showDownloadToast('Ошибка удаления', errorText(e, 'Не удалось удалить'));
        return;
    }
    const a = isPlainObject(answer) ? answer : {};
    TPL.items = listOf(a.templates).filter(isPlainObject);
    TPL.active = str0(a.active) || BUILT_IN_TEMPLATE_ID;
    TPL.current = null;
    TPL.builtIn = false;
    TPL.selectedBlock = 0;
    renderTemplateList();
    await loadTemplate(TPL.active);
}

async function templateSetActive() {
    if (!TPL.current) {
        return;
    }
    let answer;
    try {
        answer = await templateCall('/api/templates/active', { id: str0(TPL.current.id) });
    } catch (e) {
        showDownloadToast('Ошибка шаблона', errorText(e, 'Не удалось выбрать активный'));
        return;
    }
    const a = isPlainObject(answer) ? answer : {};
    TPL.active = str0(a.active) || BUILT_IN_TEMPLATE_ID;
    TPL.items = listOf(a.templates).filter(isPlainObject);
    showDownloadToast('Активный шаблон', templateLabel(TPL.current));
    renderTemplateList();
}

// The dialogs' text boxes get their text as a value, never inside the markup.
function templateExportJson() {
    if (!TPL.current) {
        return;
    }
    showInfoModalHTML('Экспорт шаблона JSON', '<textarea class="tpl-dialog-text mono" id="tplExportText" readonly spellcheck="false"></textarea>', 'Готово');
    $('tplExportText').value = templateJSONText(TPL.current);
}

function templateImportJson() {
    showInfoModalHTML(
        'Импорт шаблона JSON',
        '<textarea class="tpl-dialog-text mono" id="tplImportText" spellcheck="false" placeholder="Вставь JSON шаблона"></textarea>',
        'Импортировать',
        () => importTemplateText($('tplImportText').value),
        true
    );
}

async function importTemplateText(text) {
    let template;
    try {
        template = parseTemplateText(text);
    } catch (e) {
        showDownloadToast('Ошибка JSON', errorText(e, 'Не удалось импортировать'));
        return;
    }
    template.id = 'template_' + Date.now();
    const answer = await templateAnswer('/api/templates/save', { template: template, activate: false }, 'Ошибка импорта', 'Не удалось сохранить шаблон');
    if (!answer) {
        return;
    }
    takeStoredTemplate(answer);
    showDownloadToast('Шаблон импортирован', templateLabel(TPL.current));
    await showTemplateEditor();
}

function bindTemplateEditor() {
    const form = $('tplBlockForm');
    const onField = (event) => {
        const input = event.target instanceof Element ? event.target.closest('[data-block-field]') : null;
        if (!input) {
            return;
        }
        const checkLike = input.type === 'checkbox' || input.tagName === 'SELECT';
        // Typed fields are written as they change; ticks and choices on change.
        if ((event.type === 'input') !== checkLike) {
            templateFieldChanged(input);
        }
    };
    form.addEventListener('input', onField);
    form.addEventListener('change', onField);
}

onPageHook('boot', bindTemplateEditor);

PAGE_ACTIONS.templateOpenEntry = (el) => {
    const item = TPL.items[Number(el.dataset.idx)];
    if (item) {
        loadTemplate(str0(item.id));
    }
};
PAGE_ACTIONS.templateSelectBlock = (el) => templateSelectBlock(Number(el.dataset.idx));
PAGE_ACTIONS.templateMoveBlock = (el) => templateMoveBlock(Number(el.dataset.idx), Number(el.dataset.arg));
PAGE_ACTIONS.templateAddBlock = (el) => templateAddBlock(el.dataset.arg);
PAGE_ACTIONS.templateCreate = () => templateCreate();
PAGE_ACTIONS.templateDuplicate = () => templateDuplicate();
PAGE_ACTIONS.templateDelete = () => templateDelete();
PAGE_ACTIONS.templateSetActive = () => templateSetActive();
PAGE_ACTIONS.templateExportJson = () => templateExportJson();
PAGE_ACTIONS.templateImportJson = () => templateImportJson();
PAGE_ACTIONS.templatePreview = () => templatePreview();
PAGE_ACTIONS.templateSave = () => templateSave();
PAGE_CHANGES.templateToggleBlock = (el) => templateToggleBlock(Number(el.dataset.idx), el.checked);
PAGE_CHANGES.templateMetaChanged = () => templateMetaChanged();
PAGE_CHANGES.templateJsonChanged = () => templateJsonChanged();
