'use strict';
// The small helpers every part of the page relies on, as tables through the page.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');

// The icon set as the shell promises it: 51 drawings and 28 further names.
const ICON_NAMES = ["language", "plus", "current", "history", "report", "settings", "license", "interface", "folder", "save", "copy", "exit", "play", "stop", "refresh", "filter", "columns", "compare", "xlsx", "docx", "csv", "search", "help", "mail", "info", "alert", "key", "map", "phone", "globe", "calendar", "pin", "radio", "building", "speed", "lock", "link", "text", "image", "code", "list", "error", "redirect", "repeat", "ban", "heading", "puzzle", "tag", "chevron-down", "chevron-right", "arrow"];
const ICON_ALIASES = {"crawl": "refresh", "serp": "search", "content": "text", "title": "text", "description": "text", "cloud": "text", "spell": "text", "directives": "tag", "browser": "globe", "headers": "code", "schema": "code", "ostrik": "code", "extract": "filter", "internal": "link", "external": "link", "canonical": "link", "links": "link", "response": "radio", "images": "image", "pagespeed": "speed", "security": "lock", "sitemap": "map", "tree": "map", "check": "info", "diagram": "compare", "trash": "error", "duplicate": "copy", "table": "xlsx"};

let profile;
let s;
test.before(async () => {
    profile = await launchProfile();
    s = await startPage(profile, { storage: ACCEPTED });
});
test.after(async () => {
    await s.close();
    await profile.close();
});

function evalAll(fnName, cases) {
    return s.page.evaluate(
        ([name, args]) => args.map((a) => globalThis[name](...a)),
        [fnName, cases.map((c) => c.slice(0, -1))]
    );
}

async function checkTable(fnName, cases) {
    const got = await evalAll(fnName, cases);
    cases.forEach((c, i) => assert.deepEqual(got[i], c[c.length - 1], fnName + '(' + JSON.stringify(c.slice(0, -1)) + ')'));
}

test('esc escapes both quotes and keeps 0, and only a missing value is empty', async () => {
    await checkTable('esc', [
        [`"a" & 'b' <c>`, '&quot;a&quot; &amp; &#39;b&#39; &lt;c&gt;'],
        [0, '0'],
        [false, 'false'],
        [null, ''],
        [undefined, ''],
        ['', ''],
        ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ]);
    // An absent argument, not an explicit undefined.
    assert.equal(await s.page.evaluate(() => esc()), '');
});

test('rlen counts code points', async () => {
    await checkTable('rlen', [
        ['😀a', 2],
        ['𝒳𝒴𝒵', 3],
        ['абв', 3],
        ['', 0],
        [null, 0],
        [undefined, 0],
        [12345, 5],
    ]);
});

test('normColor and shadeHex', async () => {
    await checkTable('normColor', [
        ['#ABC', '#aabbcc'],
        ['  #A1B2C3 ', '#a1b2c3'],
        ['#abcd', ''],
        ['abc', ''],
        ['red', ''],
        ['#ggg', ''],
        [null, ''],
        [123, ''],
    ]);
    await checkTable('shadeHex', [
        ['#17171f', 0.08, '#2a2a31'],
        ['#7c5cfc', 0.18, '#9479fd'],
        ['#ffffff', -0.5, '#808080'],
        ['#FFF', -1, '#000000'],
        ['not a colour', 0.5, '#808080'],
        ['#123456', 0, '#123456'],
        ['#808080', 2, '#ffffff'],
    ]);
});

test('fmtSize', async () => {
    await checkTable('fmtSize', [
        [0, '—'],
        [undefined, '—'],
        [512, '512 B'],
        [1023, '1023 B'],
        [2047, '1 KB'],
        [1048575, '1023 KB'],
        [1572864, '1.5 MB'],
    ]);
});

test('setFontLevel clamps, stores and marks one level', async () => {
    const cases = [
        ['9', 4],
        ['0', 1],
        ['x', 1],
        ['3', 3],
        [2.7, 2],
        ['-5', 1],
    ];
    for (const [arg, level] of cases) {
        const got = await s.page.evaluate((a) => {
            setFontLevel(a);
            return {
                classes: [1, 2, 3, 4].filter((i) => document.body.classList.contains('font-level-' + i)),
                stored: localStorage.getItem('wrenlet_font_level'),
                read: getFontLevel(),
                active: Array.from(document.querySelectorAll('.font-level-btn.active')).map((b) => b.dataset.level),
            };
        }, arg);
        assert.deepEqual(got, { classes: [level], stored: String(level), read: level, active: [String(level)] }, 'level ' + arg);
    }
});

test('iconSvg draws every icon and alias, and nothing for other names', async () => {
    const got = await s.page.evaluate(
        ([names, aliases]) => ({
            drawn: names.concat(Object.keys(aliases)).filter((n) => iconSvg(n).startsWith('<svg class="svg-ico" viewBox="0 0 24 24" aria-hidden="true"')).length,
            aliasesMatch: Object.entries(aliases).every(([a, t]) => iconSvg(a) === iconSvg(t)),
            unknown: ['nosuch', 'constructor', '__proto__', 'toString', '', null].map((n) => iconSvg(n)),
        }),
        [ICON_NAMES, ICON_ALIASES]
    );
    assert.equal(ICON_NAMES.length + Object.keys(ICON_ALIASES).length, 79);
    assert.deepEqual(got, { drawn: 79, aliasesMatch: true, unknown: ['', '', '', '', '', ''] });
});

test('hydrateIcons replaces known names only, every slot of the page is drawn, and a second pass changes nothing', async () => {
    const got = await s.page.evaluate(() => {
        const undrawn = Array.from(document.querySelectorAll('.mi, .side-ico, .hero-info-ico')).filter((el) => !el.querySelector('svg')).map((el) => el.textContent);
        const box = document.createElement('div');
        box.innerHTML = '<span class="mi">folder</span><span class="mi"> nosuch </span><span class="side-ico">table</span><span class="hero-info-ico">pin</span>';
        hydrateIcons(box);
        const once = box.innerHTML;
        hydrateIcons(box);
        return { undrawn, once, twice: box.innerHTML, texts: Array.from(box.children).map((el) => el.textContent), icons: Array.from(box.children).map((el) => el.dataset.icon || '') };
    });
    assert.deepEqual(got.undrawn, []);
    assert.equal(got.twice, got.once);
    assert.deepEqual(got.texts, ['', ' nosuch ', '', '']);
    assert.deepEqual(got.icons, ['folder', '', 'table', 'pin']);
});
