'use strict';
// The template editor and the assistant screen against the program itself after
// a crawl of the fixture site: a template copy saved, previewed, made active and
// deleted; assistant tasks seeded from the audit and opened; and the hostile
// page's payloads over both screens.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile, openPage } = require('../support/browser');
const { startFixtureSite, startHarness } = require('../support/harness');
const { until } = require('../support/until');

const ACCEPTED = { wrenlet_eula_v2: 'accepted' };
const BUILT_IN = 'technical_audit_default';

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

async function withCrawl(options, body) {
    const site = await startFixtureSite({ hostileHome: options.hostileHome });
    const program = await startHarness();
    const tab = await openPage(profile, program.origin, { storage: ACCEPTED });
    try {
        const page = tab.page;
        await page.fill('#urlInp', site.origin);
        await page.click('#startBtn');
        await until(page, () => getComputedStyle(document.getElementById('screen-table')).display !== 'none', null, 'the end of the run', 60000);
        await body({ site, program, tab, page });
        assert.deepEqual(tab.errors, [], 'no script errors');
        assert.deepEqual(tab.blocked, [], 'no request left the origin');
        assert.deepEqual(tab.dialogs, [], 'no dialogs');
        assert.equal(await page.evaluate(() => window.__xss), undefined);
    } finally {
        await tab.page.close();
        await program.stop();
        await site.stop();
    }
}

function toastTitle(page, title) {
    return until(page, (t) => document.getElementById('downloadToastTitle').textContent === t, title, 'the toast ' + title);
}

function listEntries(page) {
    return page.evaluate(() =>
        Array.from(document.querySelectorAll('#tplList .tpl-item')).map((el) => ({
            name: el.querySelector('.tpl-item-name').textContent,
            badges: Array.from(el.querySelectorAll('.badge')).map((b) => b.textContent),
        }))
    );
}

async function openEditor(page) {
    await page.evaluate(() => showTemplateEditor());
    await until(page, () => TPL.current !== null && !['', 'Выбери шаблон.'].includes(document.getElementById('tplPreview').textContent), null, 'the editor');
}

test('the editor on the fixture crawl: a copy is saved, previewed, made active and deleted', async () => {
    await withCrawl({}, async ({ site, program, page }) => {
        await openEditor(page);
        assert.deepEqual(await listEntries(page), [{ name: 'Технический аудит сайта', badges: ['активный', 'default'] }]);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#tplBlocks .tpl-block').length), 13);
        const builtInPreview = await page.evaluate(() => document.getElementById('tplPreview').textContent);
        assert.match(builtInPreview, /ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА/);
        assert.ok(builtInPreview.includes(site.origin.replace('http://', '')), 'the preview is of the crawled site');
        const dir = (await page.evaluate(() => document.getElementById('tplDir').textContent)).replace(/^Папка: /, '');
        assert.ok(dir.startsWith(program.config), dir);

        await page.click('[data-action=templateDuplicate]');
        await toastTitle(page, 'Шаблон создан');
        const copyID = await page.evaluate(() => TPL.current.id);
        assert.notEqual(copyID, BUILT_IN);
        assert.ok(fs.existsSync(path.join(dir, copyID + '.json')));

        // Edit the copy: a new name, the intro's title, and the page-break block off.
        await page.fill('#tplName', 'Мой аудит');
        await page.dispatchEvent('#tplName', 'change');
        await page.fill('#tplBlockForm .field:nth-child(2) input', 'ВСТУПЛЕНИЕ КОПИИ');
        await page.click('[data-action=templateSave]');
        await toastTitle(page, 'Шаблон сохранён');
        const stored = JSON.parse(fs.readFileSync(path.join(dir, copyID + '.json'), 'utf8'));
        assert.equal(stored.name, 'Мой аудит');
        assert.equal(stored.blocks[0].title, 'ВСТУПЛЕНИЕ КОПИИ');
        assert.equal(stored.blocks.length, 13);

        await page.click('[data-action=templatePreview]');
        await until(page, () => document.getElementById('tplPreview').textContent.includes('ВСТУПЛЕНИЕ КОПИИ'), null, 'the preview of the copy');

        await page.click('[data-action=templateSetActive]');
        await toastTitle(page, 'Активный шаблон');
        assert.deepEqual(await listEntries(page), [
            { name: 'Технический аудит сайта', badges: ['default'] },
            { name: 'Мой аудит', badges: ['активный'] },
        ]);
        assert.equal(fs.readFileSync(path.join(path.dirname(dir), 'active_template.txt'), 'utf8'), copyID);

        await page.click('[data-action=templateDelete]');
        assert.equal(await page.evaluate(() => document.getElementById('infoModalBody').textContent), 'Удалить шаблон «Мой аудит»?');
        await page.click('#infoModalPrimary');
        await until(page, (id) => TPL.current && TPL.current.id === id, BUILT_IN, 'the built-in template again');
        assert.ok(!fs.existsSync(path.join(dir, copyID + '.json')));
        assert.deepEqual(await listEntries(page), [{ name: 'Технический аудит сайта', badges: ['активный', 'default'] }]);
    });
});

test('the assistant: tasks seeded from the fixture crawl open with their prompt and the agent\'s note; a 404 row becomes a medium task', async () => {
    await withCrawl({}, async ({ page }) => {
        await page.click('#navOstrik');
        await until(page, () => OSTRIK.loaded, null, 'the assistant state');
        assert.equal(await page.evaluate(() => OSTRIK.tasks.length), 0);

        await page.click('[data-action=ostrikCreateFromCurrentAudit]');
        await until(page, () => document.getElementById('statusText').textContent.startsWith('Mendora: создано задач '), null, 'the seeded tasks');
        const count = await page.evaluate(() => OSTRIK.tasks.length);
        assert.ok(count > 0);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#ostrikTasks .ostrik-task').length), count);

        for (let i = 0; i < count; i++) {
            await page.click('#ostrikTasks .ostrik-task:nth-child(' + (i + 1) + ') .ostrik-task-title');
            const shown = await page.evaluate(() => ({
                selected: ostrikSelectedId,
                active: document.querySelector('#ostrikTasks .ostrik-task.active .ostrik-task-title').textContent,
                prompt: document.querySelector('#ostrikFeed .ostrik-msg-text').textContent,
                notes: Array.from(document.querySelectorAll('#ostrikFeed .ostrik-msg')).slice(1).map((el) => el.querySelector('.ostrik-msg-meta').textContent),
            }));
            const task = await page.evaluate((id) => ostrikTaskById(id), shown.selected);
            assert.equal(shown.active, await page.evaluate((t) => ostrikShort(t.title), task));
            assert.ok(shown.prompt.startsWith('FixTask для Mendora\n'), shown.prompt);
            assert.ok(shown.prompt.includes('Проблема: ' + task.title));
            assert.ok(shown.notes.length >= 1 && shown.notes.every((m) => m.startsWith('Mendora · ')), shown.notes.join(' | '));
        }

        const row = await page.evaluate(() => D.errors.find((r) => Number(r.status) === 404));
        assert.ok(row, 'the fixture has a 404 row');
        await page.evaluate((r) => ostrikAddTask(ostrikTaskFromRow(r, 'errors')), row);
        await until(page, () => document.getElementById('statusText').textContent === 'Задача передана Mendora', null, 'the new task');
        const made = await page.evaluate(() => ostrikSelectedTask());
        assert.deepEqual([made.severity, made.source_tab, made.url], ['medium', 'errors', row.url]);
        assert.equal(await page.evaluate(() => OSTRIK.tasks.length), count + 1);
    });
});

test('the hostile crawl: the editor\'s list, preview and JSON box and the assistant\'s seeded tasks keep every payload as text', async () => {
    await withCrawl({ hostileHome: true }, async ({ page }) => {
        const injected = (root) =>
            page.evaluate((sel) => document.querySelectorAll(sel + ' script, ' + sel + ' img, ' + sel + ' svg:not(.svg-ico), ' + sel + ' iframe, [onerror], [onload]').length, root);

        await openEditor(page);
        const preview = await page.evaluate(() => document.getElementById('tplPreview').textContent);
        assert.match(preview, /onerror|onload|<script/i, 'the hostile site record reaches the preview');
        // A copy named by the hostile page's title, through the JSON box.
        await page.click('[data-action=templateDuplicate]');
        await toastTitle(page, 'Шаблон создан');
        const title = await page.evaluate(() => str0(D.si.title) || 'x');
        await page.evaluate((name) => {
            const t = JSON.parse(document.getElementById('tplJson').value);
            t.name = name + ' <img src=x onerror="window.__xss=1">';
            document.getElementById('tplJson').value = JSON.stringify(t);
            document.getElementById('tplJson').dispatchEvent(new Event('change', { bubbles: true }));
        }, title);
        await page.click('[data-action=templateSave]');
        await toastTitle(page, 'Шаблон сохранён');
        await openEditor(page);
        await page.click('[data-action=templatePreview]');
        assert.ok((await listEntries(page))[1].name.endsWith('<img src=x onerror="window.__xss=1">'));
        assert.equal(await injected('#screen-template'), 0);
        await page.click('[data-action=templateExportJson]');
        assert.equal(await injected('#infoModal'), 0);
        await page.click('#infoModalPrimary');

        await page.click('#navOstrik');
        await until(page, () => OSTRIK.loaded, null, 'the assistant state');
        await page.click('[data-action=ostrikCreateFromCurrentAudit]');
        await until(page, () => OSTRIK.tasks.length > 0, null, 'the seeded tasks');
        const texts = await page.evaluate(() => OSTRIK.tasks.map((t) => t.title + ' ' + t.url).join(' '));
        assert.match(texts, /hostile/, 'tasks come from the hostile page');
        const count = await page.evaluate(() => OSTRIK.tasks.length);
        for (let i = 0; i < count; i++) {
            await page.click('#ostrikTasks .ostrik-task:nth-child(' + (i + 1) + ') .ostrik-task-title');
            assert.equal(await injected('#screen-ostrik'), 0);
        }
        await page.fill('#ostrikInput', 'Что с этой страницей? <img src=x onerror="window.__xss=1">');
        await page.click('#ostrikSend');
        await until(page, () => OSTRIK.messages.some((m) => m.role === 'user'), null, 'the message');
        assert.equal(await injected('#screen-ostrik'), 0);
    });
});
