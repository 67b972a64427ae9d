// The report's lists of rows, asked from the table routes. A section whose
// count is the audit's lists the audit's own rows, chosen by the tab and
// filter that count them, so count and list agree whatever part of the audit
// the page holds. Each list is asked once per audit: the answers are kept
// while the audit's figures stay the same, so the rebuilds of the PageSpeed
// wait draw them again without asking, and an answer that comes back for
// figures no longer shown is dropped.
//
// A section draws reportList(name, render): a box that holds render(rows) once
// the rows are in, and a loading note until then.

const REPORT_LIST_ROWS = 20;
// A page answering slower than this (milliseconds) is slow, as the program counts it.
const SLOW_PAGE_MS = 2000;

// The query of each list. No filter names the slow pages: they are the
// internal pages slowest first, kept while above the threshold.
const REPORT_LISTS = Object.freeze({
    errors: { tab: 'errors', filter: 'all', sort: '' },
    redirects: { tab: 'internal', filter: '3xx', sort: '' },
    noTitle: { tab: 'titles', filter: 'missing', sort: '' },
    noDescription: { tab: 'descriptions', filter: 'missing', sort: '' },
    noindex: { tab: 'internal', filter: 'noindex', sort: '' },
    slow: { tab: 'internal', filter: 'all', sort: 'load_time_ms:desc', keep: (row) => num0(row.load_time_ms) > SLOW_PAGE_MS },
});

// {key, rows: {name: rows}, pending: {name: key}}; key names the audit the rows belong to.
let reportLists = { key: '', rows: {}, pending: {} };
// The latest drawing of each list, for the answer that arrives after the build.
const reportListRenders = {};

onPageHook('auditReset', () => {
    reportLists = { key: '', rows: {}, pending: {} };
});

// The audit the page shows, as far as the lists can tell: its site, date and figures.
function reportListsKey() {
    const si = isPlainObject(D.si) ? D.si : {};
    return JSON.stringify([str0(si.base_url), str0(si.analysis_date), isPlainObject(D.counts) ? D.counts : {}, isPlainObject(D.tableTotals) ? D.tableTotals : {}]);
}

function reportListPath(spec) {
    return (
        '/api/table?tab=' +
        encodeURIComponent(spec.tab) +
        '&offset=0&limit=' +
        REPORT_LIST_ROWS +
        '&filter=' +
        encodeURIComponent(spec.filter) +
        '&q=&sort=' +
        encodeURIComponent(spec.sort)
    );
}

function fillReportList(name, html) {
    for (const box of document.querySelectorAll('[data-report-list="' + name + '"]')) {
        box.innerHTML = html;
        hydrateIcons(box);
    }
}

async function loadReportList(name, key) {
    const spec = REPORT_LISTS[name];
    reportLists.pending[name] = key;
    let rows = null;
    try {
        const answer = await apiJSON(reportListPath(spec));
        rows = listOf(isPlainObject(answer) ? answer.rows : null).filter((r) => isPlainObject(r) && (!spec.keep || spec.keep(r)));
    } catch (e) {
        rows = null;
    }
    if (reportLists.key !== key || reportLists.pending[name] !== key) {
        return;
    }
    delete reportLists.pending[name];
    if (rows === null) {
        // Not kept: the next build asks again.
        fillReportList(name, hint('Не удалось загрузить список'));
        return;
    }
    reportLists.rows[name] = rows;
    fillReportList(name, reportListRenders[name](rows));
}

function reportList(name, render) {
    const key = reportListsKey();
    if (reportLists.key !== key) {
        reportLists = { key: key, rows: {}, pending: {} };
    }
    reportListRenders[name] = render;
    const rows = reportLists.rows[name];
    if (!rows && reportLists.pending[name] !== key) {
        loadReportList(name, key);
    }
    return '<div data-report-list="' + esc(name) + '">' + (rows ? render(rows) : loadingNote('Загружаю список...')) + '</div>';
}
