// The report page's screenshot and its key, the loading of the report (the
// report page's form of it, which does not grow with the audit), and the
// page's delegated events.
//
// The key of the screenshot service lives in the program's protected store as
// "screenshot"; the service's origin is a setting the store's answer carries.
// Without an origin the page builds no service image.

const SHOT_KEY_NAME = 'screenshot';
const LEGACY_SHOT_KEY = 'wrenlet_ss_key';
const SHOT_DATA_PREFIXES = ['data:image/png;base64,', 'data:image/jpeg;base64,', 'data:image/webp;base64,'];

// Filled before the report is built.
const shotSetting = { key: '', service: '' };

function isShotDataURI(value) {
    return typeof value === 'string' && SHOT_DATA_PREFIXES.some((prefix) => value.startsWith(prefix));
}

function serviceHost(origin) {
    try {
        return new URL(origin).host;
    } catch (e) {
        return '';
    }
}

// The origin without a trailing "/", or "" when it is no http(s) address.
function serviceOrigin(value) {
    const origin = text(value).trim().replace(/\/+$/, '');
    return isHttpURL(origin) && serviceHost(origin) !== '' ? origin : '';
}

function shotServiceURL(key, origin, siteURL) {
    const query = [
        ['access_key', key],
        ['url', siteURL],
        ['viewport_width', '1280'],
        ['viewport_height', '800'],
        ['format', 'jpg'],
        ['image_quality', '80'],
        ['block_ads', 'true'],
        ['block_cookie_banners', 'true'],
    ];
    return origin + '/take?' + query.map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
}

function siteDomain(si) {
    return text(si.base_url)
        .replace(/^https?:\/\//i, '')
        .replace(/\/+$/, '');
}

function shotPlaceholder(si) {
    const favicon = text(si.favicon_url);
    return (
        '<div class="shot-ph" data-action="openKeyModal" title="Нажмите чтобы добавить API ключ для скриншотов">' +
        (favicon.startsWith('https://') ? '<img class="shot-fav" src="' + esc(favicon) + '" alt="">' : '') +
        '<div class="shot-domain">' +
        esc(siteDomain(si)) +
        '</div>' +
        (given(si.title) ? '<div class="shot-title">' + esc(si.title) + '</div>' : '') +
        '<div class="shot-hint">+ Добавить скриншот</div></div>'
    );
}

// The site record's own image first, then the service's with a stored key,
// else the placeholder.
function screenshotHTML(si) {
    if (isShotDataURI(si.screenshot)) {
        return '<img class="shot" src="' + esc(si.screenshot) + '" alt="" title="Нажмите для настройки скриншотов" data-action="openKeyModal">';
    }
    if (shotSetting.key !== '' && shotSetting.service !== '') {
        return (
            '<img class="shot shot-service" src="' +
            esc(shotServiceURL(shotSetting.key, shotSetting.service, text(si.base_url))) +
            '" alt="" title="Нажмите для настройки скриншотов" data-action="openKeyModal">'
        );
    }
    return shotPlaceholder(si);
}

let reportSite = {};

// Load errors do not bubble: one capturing listener serves every image.
function onImageError(event) {
    const el = event.target;
    if (!(el instanceof HTMLImageElement)) {
        return;
    }
    if (el.classList.contains('shot-service')) {
        const box = el.parentElement;
        if (box) {
            box.innerHTML = shotPlaceholder(reportSite);
        }
    } else if (el.classList.contains('shot-fav')) {
        el.style.display = 'none';
    }
}

async function readShotSetting() {
    const plain = await moveLegacyKey(LEGACY_SHOT_KEY, SHOT_KEY_NAME);
    try {
        const reply = record(await apiJSON('/api/keys/get?name=' + encodeURIComponent(SHOT_KEY_NAME)));
        shotSetting.key = text(reply.value).trim() || plain;
        shotSetting.service = serviceOrigin(reply.service);
    } catch (e) {
        shotSetting.key = plain;
        shotSetting.service = '';
    }
}

function openKeyModal() {
    if ($('keyModal')) {
        return;
    }
    const host = serviceHost(shotSetting.service);
    const service =
        host !== ''
            ? '<p>Используется бесплатный сервис <b>' +
              esc(host) +
              '</b><br>Бесплатный план: 100 скриншотов/месяц. Без кредитной карты.</p><a class="kmodal-link" href="' +
              esc(shotSetting.service) +
              '" rel="noopener noreferrer">&#x2197; Получить бесплатный API ключ</a>'
            : '<p>Бесплатный план: 100 скриншотов/месяц. Без кредитной карты.</p>';
    const modal = document.createElement('div');
    modal.className = 'kmodal';
    modal.id = 'keyModal';
    modal.innerHTML =
        '<div class="kmodal-card"><div class="kmodal-title">Скриншоты сайтов</div>' +
        service +
        '<input type="text" id="ssKeyInput" placeholder="Вставьте Access Key..." autocomplete="off" spellcheck="false">' +
        '<div class="kmodal-error" id="ssKeyError"></div><div class="kmodal-buttons">' +
        (shotSetting.key !== '' ? '<button type="button" class="kbtn danger" data-action="clearSsKey">Удалить ключ</button>' : '') +
        '<button type="button" class="kbtn" data-action="closeKeyModal">Отмена</button>' +
        '<button type="button" class="kbtn primary" data-action="saveSsKey">Сохранить и перезагрузить</button></div></div>';
    document.body.appendChild(modal);
    installLinkHandler(modal);
    const input = $('ssKeyInput');
    input.value = shotSetting.key;
    input.focus();
}

function closeKeyModal() {
    const modal = $('keyModal');
    if (modal) {
        modal.remove();
    }
}

// The store trims the value and removes the key when it is empty; the page
// reloads only once the store has taken it.
async function storeShotKey(value) {
    try {
        await keyStoreSet(SHOT_KEY_NAME, value);
    } catch (e) {
        setNodeError('Ошибка: ' + (e && e.message ? e.message : String(e)));
        return;
    }
    storeRemove(LEGACY_SHOT_KEY);
    window.location.reload();
}

function setNodeError(message) {
    const el = $('ssKeyError');
    if (el) {
        el.textContent = message;
    }
}

function saveSsKey() {
    const input = $('ssKeyInput');
    return storeShotKey(input ? input.value.trim() : '');
}

function clearSsKey() {
    return storeShotKey('');
}

const REPORT_ACTIONS = {
    tog: (el) => tog(el.dataset.arg),
    openKeyModal: () => openKeyModal(),
    closeKeyModal: () => closeKeyModal(),
    saveSsKey: () => saveSsKey(),
    clearSsKey: () => clearSsKey(),
};

function bindReportEvents() {
    document.addEventListener('click', (event) => {
        const el = event.target instanceof Element ? event.target.closest('[data-action]') : null;
        if (el && hasOwn(REPORT_ACTIONS, el.dataset.action)) {
            REPORT_ACTIONS[el.dataset.action](el, event);
        }
    });
    document.addEventListener('error', onImageError, true);
    // Row links open outside; the header's way back to the main page stays a link.
    installLinkHandler($('page'));
}

async function load() {
    const message = $('loadingMsg');
    try {
        const reply = await apiJSON('/api/fullreport?form=report');
        const si = record(record(reply).siteInfo);
        if (!given(si.base_url)) {
            message.textContent = 'Нет данных - запустите аудит на главной странице';
            return;
        }
        await readShotSetting();
        reportSite = si;
        buildReport(reply);
        hide('loading');
        $('report').style.display = 'block';
    } catch (e) {
        message.textContent = 'Ошибка: ' + (e && e.message ? e.message : String(e));
    }
}

bindReportEvents();
load();
