// Logins written into listed addresses and the values of the secret headers
// stay in memory only: the stored options hold them stripped, and reading the
// options puts them back for as long as the stored text is the one they were
// stripped from, so every crawl of this run still sends them. The rules are the
// program's own, so that the page keeps what the program would keep.
const SECRET_HEADER_WORDS = ['token', 'key', 'auth', 'secret', 'session', 'password'];
const heldCredentials = {};

// Authorization, Proxy-Authorization, Cookie, and every name holding one of the
// words, in any letter case.
function isSecretHeaderName(name) {
    const lower = name.trim().toLowerCase();
    return lower === 'cookie' || SECRET_HEADER_WORDS.some((word) => lower.includes(word));
}

const BLANKS = ' \t\n\r\v\f';

// Where the text after "scheme://" or a leading "//" starts, blanks and quotes
// in front skipped; -1 for an entry written without either.
function authorityStart(entry) {
    const m = /^[ "']*(?:([a-z][a-z0-9+.-]*:)?\/\/)/i.exec(entry);
    if (!m) {
        return -1;
    }
    return m[0].length;
}

// One past the last "@" before the first "/", "?", "#", "\" or blank after
// `from`; `from` when there is none.
function userinfoEnd(entry, from) {
    let stop = from;
    while (stop < entry.length && !'/?#\\'.includes(entry[stop]) && !BLANKS.includes(entry[stop])) {
        stop += 1;
    }
    const at = entry.slice(from, stop).lastIndexOf('@');
    return at < 0 ? from : from + at + 1;
}

// The list's fields with the separator after each: line breaks and tabs always
// split, commas and semicolons only outside an entry's login.
function listFields(text) {
    const fields = [];
    for (;;) {
        let shielded = 0;
        const start = authorityStart(text);
        const lineEnd = text.search(/[\n\r\t]/);
        const line = lineEnd < 0 ? text.length : lineEnd;
        if (start >= 0 && start <= line) {
            shielded = userinfoEnd(text.slice(0, line), start);
        }
        const sep = text.slice(shielded).search(/[,;]/);
        const cut = Math.min(line, sep < 0 ? text.length : shielded + sep);
        fields.push({ text: text.slice(0, cut), sep: text.slice(cut, cut + 1) });
        if (cut >= text.length) {
            return fields;
        }
        text = text.slice(cut + 1);
    }
}

// A field without blanks and quotes at both ends, and where that entry starts
// in the field; '' for a comment.
function listEntryOf(field) {
    const trimmed = field.trim();
    const quotes = /^["']*/.exec(trimmed)[0].length;
    const entry = trimmed.slice(quotes).replace(/["']+$/, '');
    return { entry: entry.startsWith('#') ? '' : entry, at: field.length - field.trimStart().length + quotes };
}

// What completes the entry to an absolute address.
function completionOf(entry, base) {
    if (entry.startsWith('//')) {
        return 'https:';
    }
    if (entry.startsWith('/') && base) {
        return base;
    }
    return /^https?:\/\//i.test(entry) ? '' : 'https://';
}

function completeEntry(entry, base) {
    return (completionOf(entry, base) + entry).replace(/#+$/, '');
}

// Text after an entry's authority that holds another address's login: a "//"
// or a blank followed by an "@" before the next "/", "?", "#" or blank. A blank
// does not split the list, so a second address joined to the first by one
// would carry its login in the first one's path.
function holdsAnotherLogin(rest) {
    for (let at = 0; at < rest.length; at += 1) {
        let from;
        if (BLANKS.includes(rest[at])) {
            from = at + 1;
        } else if (rest.startsWith('//', at)) {
            from = at + 2;
        } else {
            continue;
        }
        let stop = from;
        while (stop < rest.length && !'/?#'.includes(rest[stop]) && !BLANKS.includes(rest[stop])) {
            stop += 1;
        }
        if (rest.slice(from, stop).includes('@')) {
            return true;
        }
    }
    return false;
}

function percentDecode(text) {
    return text.replace(/%([0-9a-fA-F]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)));
}

// A host and optional port as the program's URL reader takes them.
function validHostPort(text) {
    const v6 = /^\[([0-9a-fA-F:.]*)\](?::(\d*))?$/.exec(text);
    let host = text;
    let port = '';
    if (text.startsWith('[')) {
        if (!v6 || !v6[1].includes(':')) {
            return false;
        }
        host = v6[1];
        port = v6[2] || '';
    } else {
        const colon = text.lastIndexOf(':');
        if (colon >= 0) {
            host = text.slice(0, colon);
            port = text.slice(colon + 1);
        }
        if (/%(?![0-9a-fA-F]{2})/.test(host)) {
            return false;
        }
        // Letters beyond ASCII are international names, checked by the program.
        if (!/^[A-Za-z0-9\-._~!$&'()*+,;=\u0080-\uffff]*$/.test(percentDecode(host))) {
            return false;
        }
    }
    if (port && (!/^\d{1,5}$/.test(port) || Number(port) > 65535)) {
        return false;
    }
    return host !== '';
}

// A completed entry read for admission: { address, user, password, loginStart,
// loginEnd } (where the login stands in the entry) or { refused: 'encode' |
// 'colon' }.
function readListEntry(entry) {
    const start = authorityStart(entry);
    if (start < 0) {
        return { refused: 'encode' };
    }
    const loginEnd = userinfoEnd(entry, start);
    const address = entry.slice(0, start) + entry.slice(loginEnd);
    const rest = address.slice(start);
    const authorityEnd = rest.search(/[/?#\\]/);
    const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
    if (!validHostPort(authority)) {
        return { refused: 'encode' };
    }
    if (holdsAnotherLogin(rest.slice(rest.search(/[/?#\\ \t\n\r\v\f]|$/)))) {
        return { refused: 'encode' };
    }
    let queryAt = start;
    while (queryAt < entry.length && entry[queryAt] !== '?' && entry[queryAt] !== '#' && !BLANKS.includes(entry[queryAt])) {
        queryAt += 1;
    }
    const rel = entry.slice(start).search(/[/\\]/);
    const slash = rel < 0 ? -1 : start + rel;
    const lastAt = entry.slice(0, queryAt).lastIndexOf('@');
    if (slash >= 0 && lastAt >= 0 && slash < lastAt && entry.slice(slash, lastAt).includes(':')) {
        return { refused: 'encode' };
    }
    let user = '';
    let password = '';
    if (loginEnd > start) {
        const userinfo = entry.slice(start, loginEnd - 1);
        const colon = userinfo.indexOf(':');
        user = percentDecode(colon < 0 ? userinfo : userinfo.slice(0, colon));
        password = colon < 0 ? '' : percentDecode(userinfo.slice(colon + 1));
        if (user.includes(':')) {
            return { refused: 'colon' };
        }
    }
    return { address, user, password, loginStart: start, loginEnd };
}

// One field of the list as the program admits it, and where the login written
// into the field stands in it: the addresses and the stored copy of the list
// both come from this reading, so the copy loses exactly what the crawl takes
// out. null for an empty field or a comment.
function readListField(field, base) {
    const { entry, at } = listEntryOf(field);
    if (!entry) {
        return null;
    }
    const prefix = completionOf(entry, base).length;
    const read = readListEntry(completeEntry(entry, base));
    read.loginFrom = 0;
    read.loginTo = 0;
    // A login that came in with the base is not the field's to lose.
    if (!read.refused && read.loginEnd > read.loginStart && read.loginStart >= prefix) {
        read.loginFrom = at + read.loginStart - prefix;
        read.loginTo = at + read.loginEnd - prefix;
    }
    return read;
}

// The admitted addresses of a list, logins taken out, and the numbers of the
// refused entries; as the program reads the list.
function admitUrlList(text, base) {
    const urls = [];
    const admitted = [];
    const refused = [];
    let number = 0;
    for (const field of listFields(text)) {
        const read = readListField(field.text, base);
        if (!read) {
            continue;
        }
        number += 1;
        if (read.refused) {
            refused.push({ number, reason: read.refused });
        } else if (!urls.includes(read.address)) {
            urls.push(read.address);
            admitted.push({ address: read.address, user: read.user, password: read.password });
        }
    }
    return { urls, admitted, refused };
}

// Each admitted entry without its login, each refused one taken out whole:
// a refused entry may be half a password.
function listWithoutLogins(text) {
    return listFields(text)
        .map((field) => {
            const read = readListField(field.text, 'https://base.invalid');
            if (!read) {
                return field.text + field.sep;
            }
            return (read.refused ? '' : field.text.slice(0, read.loginFrom) + field.text.slice(read.loginTo)) + field.sep;
        })
        .join('');
}

// A secret header keeps its name, so the user sees what to fill in again; a
// commented-out one keeps no value either.
function headersWithoutCredentials(text) {
    return text
        .split('\n')
        .map((line) => {
            const colon = line.indexOf(':');
            const name = colon < 0 ? '' : line.slice(0, colon).trim().replace(/^[#\s]+/, '');
            if (!name || !isSecretHeaderName(name)) {
                return line;
            }
            return line.slice(0, colon + 1) + (line.endsWith('\r') ? '\r' : '');
        })
        .join('\n');
}

const CREDENTIAL_STRIPPERS = Object.freeze({ urlList: listWithoutLogins, customHeaders: headersWithoutCredentials });

// The text to store for an option; what it leaves out is held in memory.
function storableOption(name, value) {
    if (typeof value !== 'string') {
        delete heldCredentials[name];
        return value;
    }
    const stripped = CREDENTIAL_STRIPPERS[name](value);
    if (stripped === value) {
        delete heldCredentials[name];
    } else {
        heldCredentials[name] = { full: value, stripped: stripped };
    }
    return stripped;
}

// Options stored by an earlier version may still hold logins: they leave
// storage at start-up and are kept in memory for this run, as typed ones are.
function moveStoredCredentials() {
    const stored = storeGetJSON(CRAWL_CONFIG_KEY);
    if (!isPlainObject(stored)) {
        return;
    }
    let changed = false;
    for (const name of Object.keys(CREDENTIAL_STRIPPERS)) {
        if (hasOwn(stored, name) && typeof stored[name] === 'string') {
            const stripped = storableOption(name, stored[name]);
            changed = changed || stripped !== stored[name];
            stored[name] = stripped;
        }
    }
    if (changed) {
        storeSetJSON(CRAWL_CONFIG_KEY, stored);
    }
}
