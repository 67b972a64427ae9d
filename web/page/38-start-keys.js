// The page's side of the key store. Plain keys left by earlier versions are moved
// at start-up and whenever a key is read.
const PAGE_KEYS = Object.freeze({
    pagespeed: { storageKey: STORAGE_KEYS.pageSpeedKey, field: 'pageSpeedKey' },
    contentwatch: { storageKey: STORAGE_KEYS.contentWatchKey, field: 'contentWatchKey' },
});
const legacyKeyMoves = {};

// Resolves to a plain value that still stands because the store did not take it.
async function moveLegacyOptionKey() {
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (!isPlainObject(stored) || !hasOwn(stored, 'pageSpeedKey')) {
        return '';
    }
    const plain = typeof stored.pageSpeedKey === 'string' ? stored.pageSpeedKey.trim() : '';
    if (plain) {
        try {
            await keyStoreSet('pagespeed', plain);
        } catch (e) {
            return plain;
        }
    }
    // Read again: the options may have changed while the store answered.
    const now = storeGetJSON(CRAWL_CONFIG_KEY);
    if (isPlainObject(now)) {
        delete now.pageSpeedKey;
        storeSetJSON(CRAWL_CONFIG_KEY, now);
    }
    return '';
}

function moveLegacyKeysOf(name) {
    if (!legacyKeyMoves[name]) {
        legacyKeyMoves[name] = (async () => {
            // The dedicated key goes last, so it is the one kept when both exist.
            const fromOptions = name === 'pagespeed' ? await moveLegacyOptionKey() : '';
            const plain = await moveLegacyKey(PAGE_KEYS[name].storageKey, name);
            return plain || fromOptions;
        })().finally(() => {
            delete legacyKeyMoves[name];
        });
    }
    return legacyKeyMoves[name];
}

function moveLegacyKeys() {
    return Promise.all(Object.keys(PAGE_KEYS).map(moveLegacyKeysOf));
}

// The stored key, or a plain one the store could not take yet, or "".
async function readKey(name) {
    const leftover = await moveLegacyKeysOf(name);
    try {
        return (await keyStoreGet(name)) || leftover;
    } catch (e) {
        return leftover;
    }
}

function fillKeyField(name) {
    const id = PAGE_KEYS[name].field;
    readKey(name).then((value) => {
        // A key the user typed meanwhile wins over the stored one.
        if (value && $(id) && $(id).value === '') {
            setFieldValue(id, value);
            if (name === 'pagespeed') {
                setFieldValue('cfgPageSpeedKey', value);
            }
        }
    });
}

function fillSettingsFromStorage(options) {
    setFieldValue('customSearchPattern', textOf(options.customSearch));
    setFieldValue('customExtractPattern', textOf(options.customExtract));
    fillKeyField('contentwatch');
    fillKeyField('pagespeed');
}

// The field's key, else the stored one; a key typed into the field is stored.
async function keyForRequest(name) {
    const typed = $(PAGE_KEYS[name].field).value.trim();
    if (!typed) {
        return readKey(name);
    }
    try {
        await keyStoreSet(name, typed);
    } catch (e) {
        // The crawl still gets the key; the store is asked again next time.
    }
    return typed;
}

const PAGESPEED_TEST_FALLBACK_URL = 'https://example.com/';

async function testPageSpeedKey() {
    const key = $('pageSpeedKey').value.trim() || (await readKey('pagespeed'));
    const url = currentSiteURL() || $('urlInp').value.trim() || PAGESPEED_TEST_FALLBACK_URL;
    showDownloadToast('PageSpeed', 'Проверяю ключ...');
    setStatus('run', 'Проверяю PageSpeed ключ');
    try {
        const reply = await apiJSON('/api/pagespeed/test', { method: 'POST', body: { url: url, key: key } });
        if (reply && reply.ok === true) {
            showDownloadToast(
                'PageSpeed OK',
                'Mobile Performance: ' + (reply.performance || 0) + '/100, SEO: ' + (reply.seo || 0) + '/100'
            );
            setStatus('ok', 'PageSpeed ключ работает');
        } else {
            showDownloadToast('PageSpeed ошибка', textOf(reply && reply.error) || 'Ключ не прошёл проверку');
            setStatus('warn', 'PageSpeed ошибка');
        }
    } catch (e) {
        showDownloadToast('PageSpeed ошибка', (e && e.message) || 'Не удалось проверить ключ');
        setStatus('warn', 'PageSpeed ошибка');
    }
}

PAGE_ACTIONS.testPageSpeedKey = () => testPageSpeedKey();
