// Helpers shared by the page and the report page. Both documents are one classic
// script in strict mode, so everything here is a global that later files and the
// browser tests call by name.

function $(id) {
    return document.getElementById(id);
}

function elementOf(target) {
    return typeof target === 'string' ? $(target) : target;
}

function show(target) {
    const el = elementOf(target);
    if (el) {
        el.style.display = 'flex';
    }
}

function hide(target) {
    const el = elementOf(target);
    if (el) {
        el.style.display = 'none';
    }
}

const ESC_TABLE = Object.freeze({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' });

// Every text that came from the program or the crawled site passes through here
// before it becomes markup. Only a missing value is empty: 0 and false are shown.
function esc(value) {
    if (value === undefined || value === null) {
        return '';
    }
    return String(value).replace(/[&<>"']/g, (c) => ESC_TABLE[c]);
}

// Length in code points, so an astral character counts once.
function rlen(value) {
    if (value === undefined || value === null) {
        return 0;
    }
    let n = 0;
    for (const _ of String(value)) {
        n++;
    }
    return n;
}

function hasOwn(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
}

function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Browser storage can refuse (quota, a profile without storage); the page then
// behaves as if nothing was stored rather than stopping.
function storeGet(key) {
    try {
        return window.localStorage.getItem(key);
    } catch (e) {
        return null;
    }
}

function storeSet(key, value) {
    try {
        window.localStorage.setItem(key, String(value));
        return true;
    } catch (e) {
        return false;
    }
}

function storeRemove(key) {
    try {
        window.localStorage.removeItem(key);
    } catch (e) {
        // nothing stored, nothing to remove
    }
}

// A stored JSON value, or undefined when absent or unreadable; callers check
// the kind of what they get member by member.
function storeGetJSON(key) {
    const raw = storeGet(key);
    if (raw === null) {
        return undefined;
    }
    try {
        return JSON.parse(raw);
    } catch (e) {
        return undefined;
    }
}

function storeSetJSON(key, value) {
    return storeSet(key, JSON.stringify(value));
}

// Requests go to the program's own origin only. A reply that is not 2xx fails
// with "HTTP " and its status; its body is never shown to the user.
async function apiFetch(path, options) {
    const opts = options || {};
    const init = { method: opts.method || 'GET' };
    if (opts.body !== undefined) {
        init.headers = { 'Content-Type': 'application/json' };
        init.body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body);
    }
    const response = await fetch(path, init);
    if (!response.ok) {
        throw new Error('HTTP ' + response.status);
    }
    return response;
}

async function apiJSON(path, options) {
    const response = await apiFetch(path, options);
    return response.json();
}

// What a crawled row is for the content checks, as the program decides it
// (store/page_kind.h; a change there changes these too). A page answered 2xx with
// an HTML body; an error page, a redirect or a download has no title,
// description or words of the site's own. Indexable: a page not marked noindex.
function isPageRow(row) {
    if (!row || typeof row !== 'object') {
        return false;
    }
    const status = Number(row.status) || 0;
    const type = typeof row.content_type === 'string' ? row.content_type.toLowerCase() : '';
    return status >= 200 && status <= 299 && type.includes('html');
}

function isIndexableRow(row) {
    return isPageRow(row) && row.indexed !== 'no';
}

// A sitemap URL that no crawled row answers for: the program sends it with
// the title "Sitemap" and no status, as it was never fetched.
function isUncheckedSitemapRow(row) {
    return !!row && typeof row === 'object' && row.title === 'Sitemap' && row.in_sitemap === true && !(Number(row.status) > 0);
}

function isHttpURL(value) {
    return typeof value === 'string' && /^https?:\/\//i.test(value.trim());
}

// Outside addresses open in the system browser through the program. Only when
// the program gives no answer at all does the page fall back to a new window,
// which the window host hands to the system browser as well.
async function openURLValue(value) {
    const url = typeof value === 'string' ? value.trim() : '';
    if (!isHttpURL(url)) {
        return false;
    }
    try {
        await fetch('/api/open/url?url=' + encodeURIComponent(url));
    } catch (e) {
        window.open(url, '_blank', 'noopener,noreferrer');
    }
    return true;
}

// One delegated handler for every link of a document: a crawled address never
// loads inside the view. Links inside the page itself ("#...") are left alone.
function installLinkHandler(root) {
    const onLink = (event) => {
        const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
        if (!link) {
            return;
        }
        const href = link.getAttribute('href') || '';
        if (href.startsWith('#')) {
            return;
        }
        event.preventDefault();
        if (event.type === 'click' || event.button === 1) {
            openURLValue(href);
        }
    };
    (root || document).addEventListener('click', onLink);
    (root || document).addEventListener('auxclick', onLink);
}

// The protected key store of the program. Values never go into browser storage;
// a plain value that an earlier version left there is moved into the store and
// removed only after the store has taken it.
async function keyStoreGet(name) {
    const reply = await apiJSON('/api/keys/get?name=' + encodeURIComponent(name));
    return reply && typeof reply.value === 'string' ? reply.value : '';
}

async function keyStoreSet(name, value) {
    const reply = await apiJSON('/api/keys/set', { method: 'POST', body: { name: name, value: String(value || '') } });
    if (!reply || reply.ok !== true) {
        throw new Error('key store refused ' + name);
    }
}

// Moves the plain value under storageKey into the store as name. Resolves to the
// value that still stands in plain form because the store did not take it ("" once
// it is moved or when there was none).
async function moveLegacyKey(storageKey, name) {
    const plain = storeGet(storageKey);
    if (plain === null) {
        return '';
    }
    if (plain.trim() === '') {
        storeRemove(storageKey);
        return '';
    }
    try {
        await keyStoreSet(name, plain.trim());
    } catch (e) {
        return plain.trim();
    }
    storeRemove(storageKey);
    return '';
}
