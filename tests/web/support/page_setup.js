'use strict';
// One page against its own fake: a fresh origin per test, so browser storage
// starts empty (or as seeded) even though a test file shares one profile.

const { FakeApi } = require('./fake_api');
const { openPage } = require('./browser');

const ACCEPTED = Object.freeze({ wrenlet_eula_v2: 'accepted' });

async function startPage(profile, options) {
    const opts = options || {};
    const api = new FakeApi({ keys: opts.keys });
    const origin = await api.start();
    for (const [route, script] of Object.entries(opts.replies || {})) {
        api.reply(route, script);
    }
    const tab = await openPage(profile, origin, { storage: opts.storage, clock: opts.clock, path: opts.path });
    return {
        api,
        tab,
        page: tab.page,
        async close() {
            await tab.page.close();
            await api.close();
        },
    };
}

module.exports = { startPage, ACCEPTED };
