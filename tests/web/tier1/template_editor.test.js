'use strict';
// The template editor against a small scripted template store: the list and the
// built-in template, the refusals that send nothing, block edits, the JSON box,
// import, unsaved templates the store does not know, and names, errors and
// previews that carry markup.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { sleep, until } = require('../support/until');

const BUILT_IN = 'technical_audit_default';

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

function block(id, sortOrder, extra) {
    return Object.assign({ id: id, type: 'static_text', enabled: true, title: 'Блок ' + id, show_when: 'always', sort_order: sortOrder }, extra || {});
}

function builtInTemplate() {
    const ids = ['intro', 'summary', 'webmaster', 'uniqueness', 'robots', 'sitemap', 'status_errors', 'duplicate_titles',
        'duplicate_descriptions', 'external_links', 'pagespeed', 'seo_split', 'priority_work'];
    return {
        id: BUILT_IN,
        name: 'Технический аудит сайта',
        version: '1.0',
        language: 'ru',
        blocks: ids.map((id, i) => block(id, (i + 1) * 10)),
    };
}

// The program's template routes over an in-memory store; `extra` list entries
// stand for files that failed to load.
function templateStore(api, options) {
    const opts = options || {};
    const store = {
        user: new Map((opts.user || []).map((t) => [t.id, t])),
        active: BUILT_IN,
        extra: opts.extra || [],
        preview: opts.preview || ((t) => 'Предпросмотр: ' + t.name),
    };
    const list = () => [
        { id: BUILT_IN, name: 'Технический аудит сайта', version: '1.0', language: 'ru', built_in: true, active: store.active === BUILT_IN },
        ...[...store.user.values()].map((t) => ({ id: t.id, name: t.name, version: '1.0', language: 'ru', built_in: false, active: store.active === t.id })),
        ...store.extra,
    ];
    const bad = (text) => ({ status: 400, body: text });
    const find = (id) => (!id || id === BUILT_IN ? builtInTemplate() : store.user.get(id));
    api.reply('/api/templates/list', () => ({ body: { ok: true, templates: list(), active: store.active, dir: '/home/u/.config/Orvanta/templates' } }));
    api.reply('/api/templates/get', (req) => {
        const t = find(req.query.id);
        return t ? { body: { ok: true, template: t, built_in: t.id === BUILT_IN, active: store.active === t.id } } : bad('open failed');
    });
    api.reply('POST /api/templates/save', (req) => {
        const t = JSON.parse(JSON.stringify(req.json.template));
        if (!t.id || t.id === BUILT_IN) {
            return bad('built-in template cannot be overwritten');
        }
        t.name = t.name || 'Новый шаблон';
        if (!Array.isArray(t.blocks) || t.blocks.length === 0) {
            t.blocks = builtInTemplate().blocks;
        }
        store.user.set(t.id, t);
        return { body: { ok: true, template: t, templates: list(), active: store.active } };
    });
    api.reply('POST /api/templates/duplicate', (req) => {
        const src = find(req.json.id);
        if (!src) {
            return bad('open failed');
        }
        const copy = Object.assign(JSON.parse(JSON.stringify(src)), { id: 'template_copy' + store.user.size, name: src.name + ' - копия' });
        store.user.set(copy.id, copy);
        return { body: { ok: true, template: copy, templates: list() } };
    });
    api.reply('POST /api/templates/delete', (req) => {
        if (!store.user.delete(req.json.id)) {
            return bad('missing');
        }
        if (store.active === req.json.id) {
            store.active = BUILT_IN;
        }
        return { body: { ok: true, templates: list(), active: store.active } };
    });
    api.reply('POST /api/templates/active', (req) => {
        if (req.json.id !== BUILT_IN && !store.user.has(req.json.id)) {
            return bad('open failed');
        }
        store.active = req.json.id;
        return { body: { ok: true, templates: list(), active: store.active } };
    });
    api.reply('/api/templates/preview', (req) => ({ body: { ok: true, preview: store.preview(req.json.template) } }));
    return store;
}

async function withEditor(options, body) {
    const s = await startPage(profile, { storage: ACCEPTED });
    try {
        const store = templateStore(s.api, options);
        await s.page.evaluate(() => showTemplateEditor());
        await until(s.page, () => TPL.current !== null && document.getElementById('tplPreview').textContent !== 'Выбери шаблон.', null, 'the first template');
        await body(Object.assign({ store }, s));
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
        assert.deepEqual(s.tab.dialogs, [], 'no browser dialogs');
        assert.equal(await s.page.evaluate(() => window.__xss), undefined);
    } finally {
        await s.close();
    }
}

function listEntries(page) {
    return page.evaluate(() =>
        Array.from(document.querySelectorAll('#tplList .tpl-item')).map((el) => ({
            name: el.querySelector('.tpl-item-name').textContent,
            badges: Array.from(el.querySelectorAll('.badge')).map((b) => b.textContent),
            line: el.querySelector('.tpl-item-line').textContent,
            current: el.classList.contains('active'),
        }))
    );
}

function blockRows(page) {
    return page.evaluate(() => Array.from(document.querySelectorAll('#tplBlocks .tpl-block-title')).map((el) => el.textContent));
}

function toast(page) {
    return page.evaluate(() => [document.getElementById('downloadToastTitle').textContent, document.getElementById('downloadToastFile').textContent]);
}

function infoModal(page) {
    return page.evaluate(() => ({
        open: document.getElementById('infoModal').classList.contains('open'),
        title: document.getElementById('infoModalTitle').textContent,
        text: document.getElementById('infoModalBody').textContent,
    }));
}

async function openTemplate(page, id) {
    await page.evaluate((tid) => loadTemplate(tid), id);
    await until(page, (tid) => TPL.current && TPL.current.id === tid, id, 'template ' + id);
}

test('no user templates: the built-in entry is active and default, 13 blocks, one preview request', async () => {
    await withEditor({}, async ({ page, api }) => {
        await sleep(200);
        assert.deepEqual(await listEntries(page), [
            { name: 'Технический аудит сайта', badges: ['активный', 'default'], line: BUILT_IN, current: true },
        ]);
        assert.equal((await blockRows(page)).length, 13);
        assert.equal(api.requestsTo('/api/templates/preview').length, 1);
        assert.equal(api.requestsTo('/api/templates/preview')[0].method, 'POST');
        assert.equal(api.requestsTo('/api/templates/preview')[0].headers['content-type'], 'application/json');
        assert.equal(await page.evaluate(() => document.getElementById('tplPreview').textContent), 'Предпросмотр: Технический аудит сайта');
        assert.equal(await page.evaluate(() => document.getElementById('tplDir').textContent), 'Папка: /home/u/.config/Orvanta/templates');
        assert.equal(await page.evaluate(() => TPL.builtIn), true);
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen-template')).display), 'block');
        assert.match(await page.evaluate(() => document.querySelector('#screen-template .panel-sub').textContent), /в папке настроек/);
    });
});

test('save and delete on the built-in template show their dialog and send nothing, also with another id in the JSON box', async () => {
    const user = { id: 'mine', name: 'Мой', version: '1.0', language: 'ru', blocks: [block('a', 10)] };
    const cases = [
        { name: 'built-in as loaded', open: BUILT_IN, id: null },
        { name: 'built-in with its id changed in the JSON box', open: BUILT_IN, id: 'renamed_copy' },
        { name: 'user template given the built-in id in the JSON box', open: 'mine', id: BUILT_IN },
    ];
    await withEditor({ user: [user] }, async ({ page, api }) => {
        for (const c of cases) {
            await openTemplate(page, c.open);
            if (c.id) {
                const text = await page.evaluate(() => document.getElementById('tplJson').value);
                await page.fill('#tplJson', text.replace('"id": "' + c.open + '"', '"id": "' + c.id + '"'));
                await page.dispatchEvent('#tplJson', 'change');
                assert.equal(await page.evaluate(() => TPL.current.id), c.id, c.name);
            }
            await page.click('[data-action=templateSave]');
            assert.deepEqual(await infoModal(page), {
                open: true,
                title: 'Встроенный шаблон',
                text: 'Встроенный шаблон нельзя перезаписать. Сначала нажми «Дублировать», затем редактируй копию.',
            }, c.name);
            await page.evaluate(() => closeInfoModal());
            await page.click('[data-action=templateDelete]');
            assert.equal((await infoModal(page)).text, 'Дефолтный шаблон нельзя удалить. Его можно дублировать и редактировать копию.', c.name);
            await page.evaluate(() => closeInfoModal());
        }
        await sleep(100);
        assert.equal(api.requestsTo('/api/templates/save').length, 0);
        assert.equal(api.requestsTo('/api/templates/delete').length, 0);
    });
});

test('block edits: moves renumber the sort orders, an added block goes last, numbers keep their leading integer, an empty name keeps the old one', async () => {
    const five = { id: 'five', name: 'Пять блоков', version: '1.0', language: 'ru', blocks: ['b1', 'b2', 'b3', 'b4', 'b5'].map((id, i) => block(id, i + 1)) };
    await withEditor({ user: [five] }, async ({ page, api }) => {
        await openTemplate(page, 'five');
        const previews = api.requestsTo('/api/templates/preview').length;
        const lists = api.requestsTo('/api/templates/list').length;

        await page.click('#tplBlocks .tpl-block:nth-child(3) [data-arg="-1"]');
        assert.deepEqual(await page.evaluate(() => TPL.current.blocks.map((b) => [b.id, b.sort_order])), [
            ['b1', 10], ['b3', 20], ['b2', 30], ['b4', 40], ['b5', 50],
        ]);
        assert.equal(await page.evaluate(() => TPL.selectedBlock), 1, 'the moved block stays selected');
        // Either end: nothing moves.
        await page.click('#tplBlocks .tpl-block:nth-child(1) [data-arg="-1"]');
        await page.click('#tplBlocks .tpl-block:nth-child(5) [data-arg="1"]');
        assert.deepEqual(await page.evaluate(() => TPL.current.blocks.map((b) => b.id)), ['b1', 'b3', 'b2', 'b4', 'b5']);

        // The row limit and the font size as typed into their fields.
        await page.click('#tplBlocks .tpl-block:nth-child(4) .tpl-block-main');
        const fieldOf = (label) =>
            page.evaluate((l) => {
                const labels = Array.from(document.querySelectorAll('#tplBlockForm .field-label'));
                return labels.find((el) => el.textContent === l).nextElementSibling.id;
            }, label);
        const rows = '#' + (await fieldOf('Лимит строк'));
        const font = '#' + (await fieldOf('Размер шрифта'));
        await page.fill(rows, '12.5');
        assert.equal(await page.evaluate(() => TPL.current.blocks[3].max_rows), 12);
        // A number field holds no letters: what the browser leaves is stored as 0.
        await page.evaluate((sel) => {
            const el = document.querySelector(sel);
            el.value = 'abc';
            el.dispatchEvent(new Event('input', { bubbles: true }));
        }, rows);
        assert.equal(await page.evaluate(() => TPL.current.blocks[3].max_rows), 0);
        assert.equal(await page.evaluate(() => [blockSetNum('max_rows', '7 rows'), TPL.current.blocks[3].max_rows][1]), 7);
        assert.equal(await page.evaluate(() => [blockSetNum('max_rows', 'many'), TPL.current.blocks[3].max_rows][1]), 0);
        assert.equal(await page.inputValue(font), '12', 'shown as 12 without a style');
        await page.fill(font, '14.9');
        assert.deepEqual(await page.evaluate(() => TPL.current.blocks[3].style), { font_size: 14 });
        await page.fill('#' + (await fieldOf('Поля / columns через запятую')), ' url, ,status ,');
        assert.deepEqual(await page.evaluate(() => TPL.current.blocks[3].columns), ['url', 'status']);
        assert.deepEqual(JSON.parse(await page.inputValue('#tplJson')), await page.evaluate(() => TPL.current));

        // The name: cleared keeps the old one, a new one is taken.
        await page.fill('#tplName', '');
        await page.dispatchEvent('#tplName', 'change');
        assert.equal(await page.evaluate(() => TPL.current.name), 'Пять блоков');
        await page.fill('#tplName', 'Новое имя');
        await page.dispatchEvent('#tplName', 'change');
        assert.equal(await page.evaluate(() => TPL.current.name), 'Новое имя');
        assert.equal(JSON.parse(await page.inputValue('#tplJson')).name, 'Новое имя');
        assert.equal((await listEntries(page))[1].name, 'Пять блоков', 'the list is not redrawn by edits');

        await sleep(100);
        assert.equal(api.requestsTo('/api/templates/preview').length, previews, 'no preview after edits');
        assert.equal(api.requestsTo('/api/templates/list').length, lists);

        await openTemplate(page, BUILT_IN);
        await page.click('[data-action=templateAddBlock][data-arg=url_table]');
        const added = await page.evaluate(() => ({ n: TPL.current.blocks.length, block: TPL.current.blocks[13], selected: TPL.selectedBlock }));
        assert.equal(added.n, 14);
        assert.equal(added.selected, 13);
        assert.match(added.block.id, /^url_table_\d{13}$/);
        assert.deepEqual(Object.assign({}, added.block, { id: '' }), {
            id: '',
            type: 'url_table',
            enabled: true,
            title: 'Новый блок',
            body: 'Текст блока',
            show_when: 'always',
            style: { heading_color: '4D2469', font_size: 12, bold: true },
            max_rows: 10,
            sort_order: 140,
        });
    });
});

test('the JSON box: text that does not parse changes nothing; an import gets a new id and is shown with the blocks the store gave it', async () => {
    await withEditor({}, async ({ page, api }) => {
        const before = await page.evaluate(() => JSON.stringify(TPL.current));
        for (const text of ['{"id": "x", ', '[1, 2]', '']) {
            await page.fill('#tplJson', text);
            await page.dispatchEvent('#tplJson', 'change');
            assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'JSON шаблона содержит ошибку');
            assert.equal(await page.evaluate(() => JSON.stringify(TPL.current)), before, JSON.stringify(text));
            await page.evaluate(() => setStatus('ok', ''));
        }

        await page.click('[data-action=templateImportJson]');
        assert.equal((await infoModal(page)).title, 'Импорт шаблона JSON');
        assert.equal(await page.getAttribute('#tplImportText', 'placeholder'), 'Вставь JSON шаблона');
        await page.fill('#tplImportText', '{"id": "technical_audit_default", "name": "Импортированный"}');
        await page.click('#infoModalPrimary');
        const [save] = await api.waitFor('/api/templates/save');
        assert.match(save.json.template.id, /^template_\d{13}$/);
        assert.equal(save.json.activate, false);
        assert.equal(save.json.template.blocks, undefined);
        const id = save.json.template.id;
        // The screen is opened anew: the list again, then the imported template from the store.
        await until(page, () => {
            const current = document.querySelector('#tplList .tpl-item.active .tpl-item-name');
            return current && current.textContent === 'Импортированный';
        }, null, 'the imported template in the list');
        await until(page, (tid) => TPL.current.id === tid && document.getElementById('tplId').value === tid, id, 'the imported template open');
        assert.equal(await page.evaluate(() => document.querySelectorAll('#tplBlocks .tpl-block').length), 13);
        assert.deepEqual(api.requestsTo('/api/templates/get').map((r) => r.query.id), ['technical_audit_default', id]);
        assert.deepEqual(await toast(page), ['Шаблон импортирован', 'Импортированный']);
        assert.equal(await page.evaluate(() => TPL.builtIn), false);
        const entries = await listEntries(page);
        assert.deepEqual(entries.map((e) => [e.name, e.current]), [['Технический аудит сайта', false], ['Импортированный', true]]);

        // Pasted text that does not parse sends nothing.
        await page.click('[data-action=templateImportJson]');
        await page.fill('#tplImportText', 'not json');
        await page.click('#infoModalPrimary');
        assert.equal((await toast(page))[0], 'Ошибка JSON');
        await sleep(100);
        assert.equal(api.requestsTo('/api/templates/save').length, 1);
    });
});

test('a created template that was never saved: duplicate and activate fail with their toasts, save stores it, delete asks first', async () => {
    await withEditor({}, async ({ page, api }) => {
        await page.click('[data-action=templateCreate]');
        const created = await page.evaluate(() => TPL.current);
        assert.match(created.id, /^template_\d{13}$/);
        assert.equal(created.name, 'Новый шаблон');
        assert.equal((await blockRows(page)).length, 1);
        assert.equal(api.requestsTo('/api/templates/save').length, 0);

        await page.click('[data-action=templateDuplicate]');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Ошибка дублирования');
        assert.deepEqual(await toast(page), ['Ошибка дублирования', 'HTTP 400']);
        await page.click('[data-action=templateSetActive]');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Ошибка шаблона');
        assert.deepEqual(await toast(page), ['Ошибка шаблона', 'HTTP 400']);
        assert.equal(await page.evaluate(() => TPL.current.id), created.id, 'a failure leaves the template as it was');
        assert.equal(await page.evaluate(() => TPL.active), BUILT_IN);

        await page.click('[data-action=templateSave]');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Шаблон сохранён');
        assert.deepEqual((await listEntries(page)).map((e) => [e.name, e.current]), [['Технический аудит сайта', false], ['Новый шаблон', true]]);

        await page.click('[data-action=templateSetActive]');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Активный шаблон');
        assert.deepEqual((await listEntries(page)).map((e) => e.badges), [['default'], ['активный']]);

        await page.click('[data-action=templateDelete]');
        assert.deepEqual(await infoModal(page), { open: true, title: 'Удалить шаблон', text: 'Удалить шаблон «Новый шаблон»?' });
        assert.equal(await page.evaluate(() => document.getElementById('infoModalPrimary').textContent), 'Удалить');
        await page.click('#infoModalPrimary');
        await until(page, (bid) => TPL.current && TPL.current.id === bid, BUILT_IN, 'the active template after the delete');
        assert.deepEqual((await api.requestsTo('/api/templates/delete')).map((r) => r.json), [{ id: created.id }]);
        assert.deepEqual((await listEntries(page)).map((e) => e.badges), [['активный', 'default']]);
    });
});

test('markup in names, error texts, the preview and the JSON box stays text', async () => {
    const payload = '<img src=x onerror="window.__xss=1">';
    const extra = [{ id: 'broken', name: '', version: '', language: '', built_in: false, active: false, path: '/t/broken.json', error: '<b>x</b>' }];
    const user = { id: 'evil', name: payload, version: '1.0', language: 'ru', blocks: [block('e', 10, { title: payload, show_when: payload })] };
    await withEditor({ extra, user: [user], preview: () => 'Итог ' + payload + '\n<b>жирный</b>' }, async ({ page }) => {
        await openTemplate(page, 'evil');
        await until(page, () => document.getElementById('tplPreview').textContent.startsWith('Итог'));
        const entries = await listEntries(page);
        assert.deepEqual(entries[2], { name: 'broken', badges: [], line: 'broken · ошибка: <b>x</b>', current: false });
        assert.equal(entries[1].name, payload);
        assert.equal(await page.evaluate(() => document.getElementById('tplPreview').textContent), 'Итог ' + payload + '\n<b>жирный</b>');
        assert.deepEqual(await blockRows(page), [payload]);
        assert.equal(await page.inputValue('#tplName'), payload);
        await page.click('[data-action=templateExportJson]');
        assert.equal(JSON.parse(await page.inputValue('#tplExportText')).name, payload);
        assert.equal(
            await page.evaluate(() => document.querySelectorAll('#screen-template img, #screen-template b, #infoModal img').length),
            0
        );
        await page.click('#infoModalPrimary');
    });
});
