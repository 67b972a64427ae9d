'use strict';
// The assistant screen (Mendora) against scripted /api/ostrik/ routes: the
// access form's kinds and ports, the checks that send nothing, tasks from table
// rows, a failing state route, what the feed and the file tools show for the
// selected task and profile, outside texts that carry markup, and the usage
// events of the POSTs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { eventually, sleep, until } = require('../support/until');

const ACTIONS = ['create', 'seed', 'message', 'update', 'clear', 'access/active', 'access/save', 'access/test', 'access/scan',
    'access/read', 'access/delete', 'diff/approve', 'diff/clear', 'apply'];
const XSS = '<img src=x onerror="window.__xss=1">';

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

function emptyState() {
    return {
        tasks: null,
        messages: null,
        access_profiles: [],
        active_access_id: '',
        selected_file: null,
        proposed_diff: null,
        last_apply: null,
        file: '/home/u/.config/Orvanta/ostrik_tasks.json',
        access_file: '/home/u/.config/Orvanta/ostrik_access.json',
    };
}

// Every route answers the success object of the state it holds plus the
// action's extras; `fail` names actions that answer 500.
function ostrikFake(api, initial) {
    const fake = { state: Object.assign(emptyState(), initial || {}), extras: {}, fail: new Set() };
    api.reply('/api/ostrik/state', () => (fake.fail.has('state') ? { status: 500, body: 'store broken' } : { body: Object.assign({ ok: true }, fake.state) }));
    for (const action of ACTIONS) {
        api.reply('POST /api/ostrik/' + action, () =>
            fake.fail.has(action) ? { status: 500, body: 'boom' } : { body: Object.assign({ ok: true }, fake.state, fake.extras[action] || {}) }
        );
    }
    return fake;
}

function posts(api) {
    return api.requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/ostrik/'));
}

function stateRequests(api) {
    return api.requestsTo('/api/ostrik/state').length;
}

async function withAssistant(options, body) {
    const s = await startPage(profile, { storage: Object.assign({}, ACCEPTED, options.storage || {}) });
    try {
        const fake = ostrikFake(s.api, options.state);
        for (const name of options.fail || []) {
            fake.fail.add(name);
        }
        if (options.open !== false) {
            await s.page.evaluate(() => showOstrik());
            await until(s.page, () => OSTRIK.loaded || ostrikFetchFailed, null, 'the first state');
        }
        await body(Object.assign({ fake }, s));
        assert.deepEqual(s.tab.errors, [], 'no script errors');
        assert.deepEqual(s.tab.blocked, [], 'no request left the origin');
        assert.deepEqual(s.tab.dialogs, [], 'no browser dialogs');
        assert.equal(await s.page.evaluate(() => window.__xss), undefined);
    } finally {
        await s.close();
    }
}

function infoModal(page) {
    return page.evaluate(() => ({
        open: document.getElementById('infoModal').classList.contains('open'),
        title: document.getElementById('infoModalTitle').textContent,
        text: document.getElementById('infoModalBody').textContent,
    }));
}

function toast(page) {
    return page.evaluate(() => [document.getElementById('downloadToastTitle').textContent, document.getElementById('downloadToastFile').textContent]);
}

// The page takes a state as if the program had answered with it.
function applyState(page, state) {
    return page.evaluate((st) => {
        ostrikApplyState(st);
        renderOstrik();
    }, Object.assign(emptyState(), state));
}

function ftpProfile(extra) {
    return Object.assign({ id: 'oa_1', name: 'Основной', kind: 'ftp', site_url: 'https://shop.example', host: 'ftp.shop.example', port: 21, root_path: '.', username: 'u' }, extra || {});
}

test('the kind changes the port only from 21, 22 or empty; a wordpress profile shows and saves as ftp', async () => {
    const cases = [
        { from: 'ftp', to: 'ssh', port: '21', want: '22' },
        { from: 'ftp', to: 'ssh', port: '2222', want: '2222' },
        { from: 'ftp', to: 'sftp', port: '', want: '22' },
        { from: 'ssh', to: 'ftp', port: '22', want: '21' },
        { from: 'sftp', to: 'ftp', port: '990', want: '990' },
    ];
    const wp = { id: 'oa_wp', name: 'Блог', kind: 'wordpress', site_url: 'http://blog.example', username: 'admin', secret_configured: true, port: 0 };
    await withAssistant({ state: { access_profiles: [wp], active_access_id: 'oa_wp' } }, async ({ page, api }) => {
        const form = () =>
            page.evaluate(() => ({
                kind: document.getElementById('ostrikAccessKind').value,
                port: document.getElementById('ostrikAccessPort').value,
                secret: document.getElementById('ostrikAccessSecret').value,
                site: document.getElementById('ostrikAccessSite').value,
                keyShown: document.getElementById('ostrikSSHKeyDetails').style.display !== 'none',
            }));
        assert.deepEqual(await form(), { kind: 'ftp', port: '21', secret: '********', site: 'http://blog.example', keyShown: false });

        await page.fill('#ostrikAccessHost', 'blog.example');
        await page.click('[data-action=ostrikSaveAccess]');
        const [save] = await api.waitFor('/api/ostrik/access/save');
        assert.deepEqual(save.json, {
            profile: {
                id: 'oa_wp', kind: 'ftp', name: 'Блог', site_url: 'http://blog.example', host: 'blog.example', port: 21, root_path: '.',
                username: 'admin', secret: '********', private_key: '', passphrase: '',
            },
            active: true,
        });

        for (const c of cases) {
            await page.selectOption('#ostrikAccessKind', c.from);
            await page.fill('#ostrikAccessPort', c.port);
            await page.selectOption('#ostrikAccessKind', c.to);
            const f = await form();
            assert.equal(f.port, c.want, c.from + ' → ' + c.to + ' with ' + JSON.stringify(c.port));
            assert.equal(f.keyShown, c.to !== 'ftp');
        }
    });
});

test('"Новый" gives an empty form whose save sends no id, so the active profile stays; delete asks first', async () => {
    const state = { access_profiles: [ftpProfile({ secret_configured: true, tree: [{ path: 'index.php', type: 'file' }] })], active_access_id: 'oa_1' };
    await withAssistant({ state }, async ({ page, api, fake }) => {
        await page.evaluate(() => {
            D.si = { base_url: 'https://shop.example' };
        });
        await page.click('[data-action=ostrikNewAccess]');
        const form = await page.evaluate(() => ({
            select: document.getElementById('ostrikAccessSelect').value,
            host: document.getElementById('ostrikAccessHost').value,
            user: document.getElementById('ostrikAccessUser').value,
            secret: document.getElementById('ostrikAccessSecret').value,
            site: document.getElementById('ostrikAccessSite').value,
            port: document.getElementById('ostrikAccessPort').value,
            root: document.getElementById('ostrikAccessRoot').value,
            files: document.getElementById('ostrikFileSelect').options.length,
        }));
        assert.deepEqual(form, { select: '', host: '', user: '', secret: '', site: 'https://shop.example', port: '21', root: '.', files: 1 });

        await page.fill('#ostrikAccessHost', 'sftp.other.example');
        await page.fill('#ostrikAccessUser', 'deploy');
        await page.fill('#ostrikAccessSecret', 'typed');
        fake.state.access_profiles = [ftpProfile({ id: 'oa_2', name: 'sftp.other.example' }), ftpProfile()];
        fake.state.active_access_id = 'oa_2';
        await page.click('[data-action=ostrikSaveAccess]');
        const [save] = await api.waitFor('/api/ostrik/access/save');
        assert.equal(save.json.profile.id, '');
        assert.equal(save.json.profile.secret, 'typed');
        await until(page, () => document.getElementById('statusText').textContent === 'Mendora: доступ сохранён');
        assert.deepEqual(await toast(page), ['Доступ сохранён', 'Секреты хранятся локально в Orvanta']);
        assert.equal(await page.evaluate(() => document.getElementById('ostrikAccessSelect').value), 'oa_2');

        await page.click('[data-action=ostrikDeleteAccess]');
        assert.deepEqual(await infoModal(page), { open: true, title: 'Удалить доступ', text: 'Удалить доступ «sftp.other.example» с этого компьютера?' });
        assert.equal(posts(api).length, 1);
        fake.state.access_profiles = [ftpProfile()];
        fake.state.active_access_id = 'oa_1';
        await page.click('#infoModalPrimary');
        const [del] = await api.waitFor('/api/ostrik/access/delete');
        assert.deepEqual(del.json, { id: 'oa_2' });
        await until(page, () => document.getElementById('statusText').textContent === 'Mendora: доступ удалён');
        assert.equal((await infoModal(page)).open, false);
    });
});

test('checks made before posting show their dialog and send nothing', async () => {
    const task = { id: 'ft_1', title: 'Ошибка 404', status: 'draft', severity: 'medium' };
    const textFile = { profile_id: 'oa_1', path: 'index.php', content: '<?php echo 1;', size: 13 };
    const draftDiff = { id: 'od_1', profile_id: 'oa_1', file_path: 'index.php', status: 'draft', unified_diff: '-a\n+b' };
    const HOST_LOGIN = 'Для FTP/SFTP/SSH укажи host и логин. Для WordPress укажи URL сайта и логин.';
    const cases = [
        { name: 'save without a host', state: {}, fill: { '#ostrikAccessUser': 'u', '#ostrikAccessHost': '' }, click: 'ostrikSaveAccess', title: 'Mendora доступ', text: HOST_LOGIN },
        { name: 'save without a login', state: {}, fill: { '#ostrikAccessUser': '  ', '#ostrikAccessHost': 'h.example' }, click: 'ostrikSaveAccess', title: 'Mendora доступ', text: HOST_LOGIN },
        { name: 'scan without a profile', state: {}, click: 'ostrikScanAccess', title: 'Mendora доступ', text: 'Сначала сохрани FTP/SFTP/SSH доступ.' },
        {
            name: 'scan of a wordpress profile',
            state: { access_profiles: [ftpProfile({ kind: 'wordpress' })], active_access_id: 'oa_1' },
            click: 'ostrikScanAccess',
            title: 'Mendora доступ',
            text: 'Сканирование структуры файлов работает для FTP/SFTP/SSH. Для WordPress используем REST-действия отдельно.',
        },
        { name: 'read without a profile', state: {}, fill: { '#ostrikFilePath': 'a.php' }, click: 'ostrikReadSelectedFile', title: 'Mendora файл', text: 'Сначала сохрани и выбери FTP/SFTP/SSH доступ.' },
        { name: 'read without a path', state: { access_profiles: [ftpProfile()] }, fill: { '#ostrikFilePath': '   ' }, click: 'ostrikReadSelectedFile', title: 'Mendora файл', text: 'Выбери файл из дерева или введи путь вручную.' },
        {
            name: 'diff without a task',
            state: { access_profiles: [ftpProfile()], selected_file: textFile },
            click: 'ostrikAskFileDiff',
            title: 'Mendora diff',
            text: 'Сначала выбери FixTask слева, чтобы diff был привязан к задаче.',
        },
        { name: 'diff without a file', state: { tasks: [task], access_profiles: [ftpProfile()] }, click: 'ostrikAskFileDiff', title: 'Mendora diff', text: 'Сначала прочитай конкретный файл.' },
        {
            name: 'diff of a truncated file',
            state: { tasks: [task], access_profiles: [ftpProfile()], selected_file: Object.assign({ truncated: true }, textFile) },
            click: 'ostrikAskFileDiff',
            title: 'Mendora diff',
            text: 'Для diff нужен небольшой текстовый файл с полным preview.',
        },
        {
            name: 'send with the file but none read',
            state: { tasks: [task], access_profiles: [ftpProfile()] },
            fill: { '#ostrikInput': 'посмотри файл' },
            click: 'ostrikSendMessageWithFile',
            title: 'Mendora файл',
            text: 'Сначала прочитай конкретный файл, потом отправляй сообщение с файлом.',
        },
        { name: 'approve without a diff', state: { access_profiles: [ftpProfile()] }, click: 'ostrikApproveDiff', title: 'Mendora diff', text: 'Сначала подготовь diff.' },
        {
            name: 'apply on a draft diff',
            state: { tasks: [task], access_profiles: [ftpProfile()], proposed_diff: draftDiff },
            click: 'ostrikApplyDiff',
            title: 'Mendora apply',
            text: 'Сначала одобри diff, потом применяй.',
        },
        {
            name: 'clear a diff of another profile',
            state: { access_profiles: [ftpProfile()], proposed_diff: Object.assign({}, draftDiff, { profile_id: 'oa_other' }) },
            click: 'ostrikClearDiff',
            title: 'Mendora diff',
            text: 'Сохранять нечего: diff ещё не создан.',
        },
    ];
    await withAssistant({}, async ({ page, api }) => {
        for (const c of cases) {
            await page.evaluate(() => {
                closeInfoModal();
                ostrikSelectedId = '';
                ostrikSelectedAccessId = '';
                ostrikDraftFilePath = '';
            });
            await applyState(page, c.state);
            for (const [sel, value] of Object.entries(c.fill || {})) {
                await page.fill(sel, value);
            }
            await page.click('[data-action=' + c.click + ']');
            assert.deepEqual(await infoModal(page), { open: true, title: c.title, text: c.text }, c.name);
        }

        // Apply of an approved diff without the tick: the dialog, then only the toast.
        await page.evaluate(() => closeInfoModal());
        await applyState(page, { tasks: [task], access_profiles: [ftpProfile()], proposed_diff: Object.assign({}, draftDiff, { status: 'approved' }) });
        await page.click('[data-action=ostrikApplyDiff]');
        assert.equal((await infoModal(page)).title, 'Применить diff');
        assert.equal(await page.evaluate(() => document.getElementById('ostrikDlgDiff').textContent), '-a\n+b');
        await page.click('#infoModalPrimary');
        assert.deepEqual(await toast(page), ['Нужно подтверждение', 'Поставь галочку перед apply']);
        assert.equal((await infoModal(page)).open, false);

        await sleep(150);
        assert.deepEqual(posts(api).map((r) => r.path), [], 'nothing was posted');

        // With the tick the apply goes out.
        await page.click('[data-action=ostrikApplyDiff]');
        await page.check('#ostrikApplyConfirm');
        await page.click('#infoModalPrimary');
        const [apply] = await api.waitFor('/api/ostrik/apply');
        assert.deepEqual(apply.json, { task_id: 'ft_1', confirm: true });
    });
});

test('a task from a table row: severity of its own, else from the status; "Передать Mendora" posts it and selects the answer', async () => {
    const cases = [
        { row: { url: 'https://shop.example/missing', status: 404 }, severity: 'medium' },
        { row: { url: 'https://shop.example/boom', status: 500 }, severity: 'high' },
        { row: { target: 'https://shop.example/gone', target_status: 503 }, severity: 'high' },
        { row: { url: 'https://shop.example/x', status: 404, severity: 'critical' }, severity: 'critical' },
        { row: { url: 'https://shop.example/', status: 200 }, severity: 'normal' },
        { row: { issue_code: 'missing_title', description: 'Нет title' }, severity: 'normal' },
    ];
    await withAssistant({}, async ({ page, api, fake }) => {
        await page.evaluate(() => {
            D.si = { base_url: 'https://shop.example' };
        });
        for (const c of cases) {
            const task = await page.evaluate((row) => ostrikTaskFromRow(row, 'errors'), c.row);
            assert.equal(task.severity, c.severity, JSON.stringify(c.row));
            assert.match(task.id, /^ft_\d{13}_[0-9a-z]{5}$/);
            assert.match(task.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        }
        const issue = await page.evaluate((row) => ostrikTaskFromRow(row, ''), cases[5].row);
        assert.deepEqual([issue.title, issue.code, issue.url, issue.source_tab, issue.base_url], ['missing_title', 'missing_title', 'https://shop.example', 'internal', 'https://shop.example']);

        // No selected row: the dialog, nothing sent.
        await page.evaluate(() => ostrikSendSelectedRow());
        assert.equal((await infoModal(page)).text, 'Выбери строку в таблице или проблему, затем нажми «Передать Mendora».');
        await page.evaluate(() => closeInfoModal());
        assert.equal(posts(api).length, 0);

        const made = { id: 'ft_server_1', title: 'https://shop.example/missing', status: 'draft', severity: 'medium' };
        fake.state.tasks = [{ id: 'ft_old', title: 'Старая' }, made];
        fake.extras.create = { task: made };
        await page.evaluate(() => {
            showReports();
            selectedTblRow = { url: 'https://shop.example/missing', status: 404 };
        });
        await page.evaluate(() => ostrikSendSelectedRow());
        const [create] = await api.waitFor('/api/ostrik/create');
        assert.equal(create.json.task.severity, 'medium');
        assert.equal(create.json.task.url, 'https://shop.example/missing');
        await until(page, () => ostrikSelectedId === 'ft_server_1');
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Задача передана Mendora');
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen-ostrik')).display), 'block');
        assert.equal(await page.evaluate(() => document.querySelector('#ostrikTasks .ostrik-task.active .ostrik-task-title').textContent), 'https://shop.example/missing');
    });
});

test('a failing state route: the error in the status line, empty lists, and no new request until the screen opens again', async () => {
    await withAssistant({ fail: ['state'] }, async ({ page, api, fake }) => {
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Mendora: HTTP 500');
        assert.equal(await page.evaluate(() => document.getElementById('ostrikTasks').textContent), 'Пока нет задач. Открой таблицу проблем и нажми «Передать Mendora».');
        assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#ostrikFeed .ostrik-msg-text')).map((el) => el.textContent)), [
            'Mendora готов принимать задачи из аудита.',
        ]);
        await page.evaluate(() => {
            renderOstrik();
            ostrikSelectTask('');
        });
        await sleep(200);
        assert.equal(stateRequests(api), 1);

        fake.fail.delete('state');
        fake.state.tasks = [{ id: 'ft_1', title: 'Задача' }];
        await page.evaluate(() => {
            showHistory();
            showOstrik();
        });
        await until(page, () => OSTRIK.loaded);
        assert.equal(stateRequests(api), 2);
        assert.equal(await page.evaluate(() => document.querySelectorAll('#ostrikTasks .ostrik-task').length), 1);
        await page.evaluate(() => showOstrik());
        await sleep(150);
        assert.equal(stateRequests(api), 2, 'the state is fetched once');
    });
});

test('the feed shows the selected task\'s messages and those without a task; a file of another profile is neither shown nor sent', async () => {
    const state = {
        tasks: [
            { id: 'ft_a', title: 'Задача A', plan: ['Шаг один'] },
            { id: 'ft_b', title: 'Задача B' },
        ],
        messages: [
            { id: 'om_1', role: 'user', task_id: 'ft_a', text: 'про A', created_at: '2030-03-01T10:05:00+03:00' },
            { id: 'om_2', role: 'agent', task_id: 'ft_b', text: 'про B', created_at: '2030-03-01T10:06:00+03:00' },
            { id: 'om_3', role: 'agent', text: 'общее', created_at: '2030-03-01T10:07:00+03:00' },
        ],
        access_profiles: [ftpProfile(), ftpProfile({ id: 'oa_2', name: 'Второй' })],
        active_access_id: 'oa_1',
        selected_file: { profile_id: 'oa_2', path: 'secret.php', content: 'чужой файл', summary: 'Файл прочитан' },
    };
    await withAssistant({ state }, async ({ page, api, fake }) => {
        const feed = () =>
            page.evaluate(() =>
                Array.from(document.querySelectorAll('#ostrikFeed .ostrik-msg')).map((el) => [
                    el.querySelector('.ostrik-msg-meta').textContent,
                    el.querySelector('.ostrik-msg-text').textContent.split('\n')[0],
                ])
            );
        assert.deepEqual(await feed(), [
            ['Активная задача', 'FixTask для Mendora'],
            ['Вы · 2030-03-01 10:05', 'про A'],
            ['Mendora · 2030-03-01 10:07', 'общее'],
        ]);
        const prompt = await page.evaluate(() => ostrikPromptForTask(ostrikSelectedTask()));
        assert.match(prompt, /\nЛокальный доступ: ftp · https:\/\/shop\.example · не проверен\n/);
        assert.match(prompt, /\nПлан:\n1\. Шаг один\n/);
        assert.doesNotMatch(prompt, /Выбранный файл/);

        await page.click('#ostrikTasks .ostrik-task:nth-child(2)');
        assert.deepEqual((await feed()).slice(1), [
            ['Mendora · 2030-03-01 10:06', 'про B'],
            ['Mendora · 2030-03-01 10:07', 'общее'],
        ]);
        await page.evaluate(() => ostrikSelectTask(''));
        assert.equal((await feed()).length, 4, 'no task selected: every message');

        // The file belongs to oa_2 while oa_1 is shown.
        const tools = () =>
            page.evaluate(() => ({
                meta: document.getElementById('ostrikFileMeta').textContent,
                preview: document.getElementById('ostrikFilePreview').value,
                path: document.getElementById('ostrikFilePath').value,
            }));
        assert.deepEqual(await tools(), {
            meta: 'Mendora читает только выбранный файл и не отправляет его в AI без явного действия.',
            preview: '',
            path: 'secret.php',
        });
        await page.fill('#ostrikInput', 'с файлом');
        await page.click('#ostrikSendWithFile');
        assert.equal((await infoModal(page)).text, 'Сначала прочитай конкретный файл, потом отправляй сообщение с файлом.');
        await page.evaluate(() => closeInfoModal());
        await sleep(100);
        assert.equal(posts(api).length, 0);

        // Shown with its own profile.
        fake.state.active_access_id = 'oa_2';
        await page.selectOption('#ostrikAccessSelect', 'oa_2');
        const [active] = await api.waitFor('/api/ostrik/access/active');
        assert.deepEqual(active.json, { id: 'oa_2' });
        await until(page, () => document.getElementById('statusText').textContent === 'Mendora: доступ выбран');
        assert.deepEqual(await tools(), { meta: 'Файл прочитан · secret.php · text', preview: 'чужой файл', path: 'secret.php' });
    });
});

test('markup from the assistant, the server and the stores renders as text', async () => {
    const state = {
        tasks: [{ id: 'ft_x', title: XSS, url: XSS, source_tab: XSS, status: XSS, evidence: { ostrik_provider: XSS } }],
        messages: [{ id: 'om_x', role: 'agent', task_id: 'ft_x', text: 'Ответ ' + XSS + ' <a href="javascript:alert(1)">ссылка</a>' }],
        access_profiles: [ftpProfile({ name: XSS, last_test_message: XSS, tree: [{ path: XSS + '.php', type: 'file', size: 5 }, { path: 'dir', type: 'dir' }] })],
        active_access_id: 'oa_1',
        selected_file: { profile_id: 'oa_1', path: XSS + '.php', content: '<?php ' + XSS, summary: XSS },
        proposed_diff: { id: 'od_x', profile_id: 'oa_1', task_id: 'ft_x', file_path: XSS, status: 'approved', summary: XSS, risks: [XSS], checks: [XSS], unified_diff: '+' + XSS },
        last_apply: { diff_id: 'od_x', profile_id: 'oa_1', file_path: XSS, backup_path: XSS, smoke_message: XSS },
    };
    await withAssistant({ state }, async ({ page, fake }) => {
        const injected = () =>
            page.evaluate(() => document.querySelectorAll('#screen-ostrik img, #screen-ostrik a, #infoModal img, #infoModal a, [onerror]').length);
        assert.equal(await injected(), 0);
        const shown = await page.evaluate(() => ({
            title: document.querySelector('.ostrik-task-title').textContent,
            badges: Array.from(document.querySelectorAll('.ostrik-task .badge')).map((b) => b.textContent),
            message: document.querySelectorAll('#ostrikFeed .ostrik-msg-text')[1].textContent,
            ai: document.getElementById('ostrikCurrentAI').textContent,
            options: Array.from(document.getElementById('ostrikFileSelect').options).map((o) => o.textContent),
            profiles: Array.from(document.getElementById('ostrikAccessSelect').options).map((o) => o.textContent),
            preview: document.getElementById('ostrikFilePreview').value,
            diffState: document.getElementById('ostrikDiffState').textContent,
            status: document.getElementById('ostrikAccessStatus').textContent,
        }));
        assert.equal(shown.title, XSS);
        assert.deepEqual(shown.badges, [XSS, XSS, XSS]);
        assert.equal(shown.message, 'Ответ ' + XSS + ' <a href="javascript:alert(1)">ссылка</a>');
        assert.equal(shown.ai, 'Сейчас: ' + XSS + '.');
        assert.deepEqual(shown.options, ['Выбери файл из скана', XSS + '.php · 5 B']);
        assert.deepEqual(shown.profiles, ['Новый доступ', XSS + ' · активный']);
        assert.equal(shown.preview, '<?php ' + XSS);
        assert.equal(shown.diffState, ['Статус: approved', 'Файл: ' + XSS, XSS, 'Backup: ' + XSS, XSS].join(' · '));
        assert.equal(shown.status, XSS + ' · файлов в дереве: 2');

        await page.click('[data-action=ostrikShowProposedDiff]');
        assert.equal(await page.evaluate(() => document.getElementById('ostrikDlgDiff').textContent), '+' + XSS);
        assert.equal(await page.evaluate(() => document.getElementById('ostrikDlgRisks').textContent), XSS);
        assert.equal(await injected(), 0);
        await page.click('#infoModalPrimary');
        await page.click('[data-action=ostrikApplyDiff]');
        assert.equal(await injected(), 0);
        await page.evaluate(() => closeInfoModal());

        fake.extras['access/scan'] = { scan_ok: false, scan_message: XSS };
        await page.click('[data-action=ostrikScanAccess]');
        await until(page, () => document.getElementById('downloadToastTitle').textContent === 'Сканирование не прошло');
        assert.deepEqual(await toast(page), ['Сканирование не прошло', XSS]);
        await page.click('.ostrik-task [data-action=ostrikCopyPrompt]');
        await until(page, () => document.getElementById('infoModal').classList.contains('open') || document.getElementById('statusText').textContent === 'Prompt для Mendora скопирован');
        assert.equal(await injected(), 0);
    });
});

test('one usage event per POST with its outcome; a failed POST keeps the state and shows only "HTTP " and the status', async () => {
    const task = { id: 'ft_1', title: 'Задача' };
    const state = {
        tasks: [task],
        access_profiles: [ftpProfile()],
        active_access_id: 'oa_1',
        selected_file: { profile_id: 'oa_1', path: 'a.php', content: 'echo 1;' },
        proposed_diff: { id: 'od_1', profile_id: 'oa_1', file_path: 'a.php', status: 'approved', unified_diff: '-a\n+b' },
    };
    const steps = [
        { run: () => ostrikCreateFromCurrentAudit(), event: 'mendora_seed' },
        { run: () => ostrikAddTask(ostrikTaskFromRow({ url: 'https://a.example/' }, 'internal')), event: 'mendora_task_create' },
        { run: () => ((document.getElementById('ostrikInput').value = 'привет'), ostrikSendMessage(false)), event: 'mendora_message' },
        { run: () => ((document.getElementById('ostrikInput').value = 'с файлом'), ostrikSendMessage(true)), event: 'mendora_file_message' },
        { run: () => ostrikSetStatus('ft_1', 'planned'), event: 'mendora_action' },
        { run: () => ostrikSaveAccess(), event: 'mendora_access_save' },
        { run: () => ostrikTestAccess(), event: 'mendora_access_test' },
        { run: () => ostrikScanAccess(), event: 'mendora_access_scan' },
        { run: () => ostrikReadSelectedFile(), event: 'mendora_file_read' },
        { run: () => ostrikApproveDiff(), event: 'mendora_diff_approve' },
        { run: () => ostrikPost('diff/clear', {}), event: 'mendora_diff_clear' },
        { run: () => ostrikPost('apply', { task_id: 'ft_1', confirm: true }), event: 'mendora_apply' },
        { run: () => ostrikPost('access/delete', { id: 'oa_1' }), event: 'mendora_access_delete' },
        { run: () => ostrikPost('clear', {}), event: 'mendora_action' },
    ];
    await withAssistant({ state }, async ({ page, api, fake }) => {
        fake.extras.seed = { created: 2 };
        const events = () =>
            api
                .requestsTo('/api/telemetry/event')
                .map((r) => r.json)
                .filter((e) => e.event.startsWith('mendora_'));
        for (const step of steps) {
            const seen = events().length;
            const before = posts(api).length;
            await page.evaluate(step.run);
            assert.equal(posts(api).length, before + 1, step.event + ': one POST');
            await eventually(() => events().length > seen, step.event);
            await sleep(50);
            assert.deepEqual(events().slice(seen), [{ event: step.event, count: 0, success: true }], step.event);
            fake.state = Object.assign(emptyState(), state);
            await page.evaluate((st) => ostrikApplyState(st), fake.state);
        }

        // The diff request counts besides its message.
        let seen = events().length;
        await page.evaluate(() => ostrikAskFileDiff());
        await until(page, () => document.getElementById('statusText').textContent === 'Mendora: запрошен diff по файлу');
        await eventually(() => events().length >= seen + 2, 'two events');
        await sleep(50);
        assert.deepEqual(events().slice(seen).map((e) => e.event).sort(), ['mendora_diff_request', 'mendora_file_message']);

        // A failure: state unchanged, the toast and the status line.
        fake.fail.add('update');
        seen = events().length;
        const before = await page.evaluate(() => JSON.stringify(OSTRIK));
        await page.evaluate(() => ostrikSetStatus('ft_1', 'fixed'));
        assert.deepEqual(await toast(page), ['Mendora ошибка', 'HTTP 500']);
        assert.equal(await page.evaluate(() => document.getElementById('statusText').textContent), 'Mendora ошибка');
        assert.equal(await page.evaluate(() => JSON.stringify(OSTRIK)), before);
        await eventually(() => events().length > seen, 'the failure event');
        await sleep(50);
        assert.deepEqual(events().slice(seen), [{ event: 'mendora_action', count: 0, success: false }]);
    });
});
