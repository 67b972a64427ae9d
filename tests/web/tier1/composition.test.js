'use strict';
// What ships: one document with one inline script and one style sheet, the
// favicon made of the icon's bytes, and the interface font.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchProfile } = require('../support/browser');
const { startPage, ACCEPTED } = require('../support/page_setup');
const { webBuildDir } = require('../support/fake_api');

let profile;
test.before(async () => {
    profile = await launchProfile();
});
test.after(async () => {
    await profile.close();
});

test('the page is one document with one inline script and no outside resource', async () => {
    const s = await startPage(profile, { storage: ACCEPTED });
    try {
        const facts = await s.page.evaluate(() => ({
            lang: document.documentElement.lang,
            title: document.title,
            scripts: Array.from(document.scripts).map((el) => ({ src: el.getAttribute('src'), strict: el.text.trimStart().startsWith("'use strict';") })),
            sheets: document.querySelectorAll('link[rel=stylesheet]').length,
            styles: document.querySelectorAll('style').length,
            fontFaces: Array.from(document.styleSheets).flatMap((sheet) => Array.from(sheet.cssRules)).filter((r) => r.type === CSSRule.FONT_FACE_RULE).length,
            favicon: document.querySelector('link[rel=icon]').getAttribute('href'),
            logos: Array.from(document.querySelectorAll('img')).filter((img) => img.getAttribute('src') === '/assets/icons/wrenlet.svg').length,
        }));
        assert.equal(facts.lang, 'ru');
        assert.equal(facts.title, 'Orvanta');
        assert.deepEqual(facts.scripts, [{ src: null, strict: true }]);
        assert.equal(facts.sheets, 0);
        assert.equal(facts.styles, 1);
        assert.equal(facts.fontFaces, 1);
        const prefix = 'data:image/svg+xml;base64,';
        assert.ok(facts.favicon.startsWith(prefix));
        const icon = fs.readFileSync(path.join(webBuildDir(), 'wrenlet.svg'));
        const decoded = await s.page.evaluate((b64) => Array.from(atob(b64), (c) => c.charCodeAt(0)), facts.favicon.slice(prefix.length));
        assert.deepEqual(Buffer.from(decoded), icon);
        const served = await s.page.evaluate(async () => Array.from(new Uint8Array(await (await fetch('/assets/icons/wrenlet.svg')).arrayBuffer())));
        assert.deepEqual(Buffer.from(served), icon);
        assert.ok(facts.logos >= 3, 'the brand, side-bar and start-screen logos use the served icon');
        assert.deepEqual(s.tab.errors, []);
        assert.deepEqual(s.tab.blocked, []);
    } finally {
        await s.close();
    }
});

test('the interface font loads when the build has it', { skip: process.env.ORV_HAVE_FONT !== '1' && 'built without the font package' }, async () => {
    const s = await startPage(profile, { storage: ACCEPTED });
    try {
        const loaded = await s.page.evaluate(async () => {
            await document.fonts.load("16px 'Space Grotesk'");
            return document.fonts.check("16px 'Space Grotesk'") && Array.from(document.fonts).some((f) => f.family.includes('Space Grotesk') && f.status === 'loaded');
        });
        assert.equal(loaded, true);
    } finally {
        await s.close();
    }
});

test('the report page is assembled by the same generator and carries the shared helpers', async () => {
    const s = await startPage(profile, { path: '/report' });
    try {
        const facts = await s.page.evaluate(() => ({
            title: document.title,
            lang: document.documentElement.lang,
            scripts: Array.from(document.scripts).map((el) => el.getAttribute('src')),
            helpers: [typeof esc, typeof iconSvg, typeof showAppScreen],
        }));
        assert.deepEqual(facts, { title: 'Orvanta Report', lang: 'ru', scripts: [null], helpers: ['function', 'function', 'undefined'] });
        assert.deepEqual(s.tab.errors, []);
    } finally {
        await s.close();
    }
});
