// The assistant's remote access form: the profiles, the one shown (and made
// active), and the steps that save, test, scan and delete it. The routes answer
// a stored secret only as a "configured" flag; the form shows it as SECRET_MASK,
// which the program takes back as "keep the stored one".

const SECRET_MASK = '********';
const ACCESS_HINT =
    'Нужны host, логин, пароль и порт. Секреты хранятся только на этом компьютере. SFTP / SSH надёжнее: обычный FTP передаёт пароль без шифрования.';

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

function ostrikAccessFill(profile) {
    const p = profile || {};
    let kind = str0(p.kind) || 'ftp';
    if (kind === 'wordpress') {
        kind = 'ftp';
    }
    $('ostrikAccessKind').value = kind;
    $('ostrikAccessName').value = str0(p.name);
    $('ostrikAccessSite').value = str0(p.site_url) || siteBaseURL();
    $('ostrikAccessHost').value = str0(p.host);
    $('ostrikAccessPort').value = num0(p.port) > 0 ? String(p.port) : kind === 'ftp' ? '21' : '22';
    $('ostrikAccessRoot').value = str0(p.root_path) || '.';
    $('ostrikAccessUser').value = str0(p.username);
    $('ostrikAccessSecret').value = p.secret_configured === true ? SECRET_MASK : '';
    $('ostrikAccessKey').value = p.key_configured === true ? SECRET_MASK : '';
    $('ostrikAccessPassphrase').value = '';
    const tree = listOf(p.tree);
    $('ostrikAccessStatus').textContent =
        (str0(p.last_test_message) || ACCESS_HINT) + (tree.length > 0 ? ' · файлов в дереве: ' + tree.length : '');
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
    newAccessDraft = true;
    ostrikDraftFilePath = '';
    $('ostrikAccessSelect').value = '';
    ostrikAccessFill({ kind: 'ftp', site_url: siteBaseURL(), root_path: '.', port: 21 });
    ostrikRenderFileTools();
}

function ostrikSelectAccess(id) {
    ostrikSelectedAccessId = str0(id);
    newAccessDraft = ostrikSelectedAccessId === '';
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
        newAccessDraft = false;
        setStatus('ok', 'Mendora: доступ сохранён');
        showDownloadToast('Доступ сохранён', 'Секреты хранятся локально в Orvanta');
    });
}

function ostrikTestAccess() {
    const profile = ostrikActiveAccess();
    return ostrikPost('access/test', { id: profile ? str0(profile.id) : '', profile: ostrikAccessPayload() }, (a) =>
        outcomeToast(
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
        outcomeToast(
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
                newAccessDraft = true;
                closeInfoModal();
                setStatus('ok', 'Mendora: доступ удалён');
            }),
        true
    );
}

PAGE_ACTIONS.ostrikSaveAccess = () => ostrikSaveAccess();
PAGE_ACTIONS.ostrikTestAccess = () => ostrikTestAccess();
PAGE_ACTIONS.ostrikScanAccess = () => ostrikScanAccess();
PAGE_ACTIONS.ostrikNewAccess = () => ostrikNewAccess();
PAGE_ACTIONS.ostrikDeleteAccess = () => ostrikDeleteAccess();
PAGE_CHANGES.ostrikSelectAccess = (el) => ostrikSelectAccess(el.value);
PAGE_CHANGES.ostrikRefreshAccessForm = () => ostrikRefreshAccessForm();
