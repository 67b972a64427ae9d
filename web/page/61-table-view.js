// The data actions of the table view.
async function recrawlZero() {
    if (D.rows.length === 0) {
        showReports();
        return;
    }
    const zero = auditCount('no_response');
    if (zero === 0) {
        setStatus('ok', 'URL со статусом 0 нет');
        setCopyHint('URL со статусом 0 нет');
        return;
    }
    setStatus('run', 'Recrawl 0: перепроверяю ' + zero + ' URL');
    setCopyHint('Recrawl 0 выполняется...');
    try {
        const answer = await apiJSON('/api/recrawl-zero', { method: 'POST' });
        if (!isPlainObject(answer) || answer.ok !== true) {
            throw new Error((isPlainObject(answer) && textOf(answer.error)) || 'recrawl failed');
        }
        resetPagedTables();
        await refreshFullReport(false, { light: true });
        renderTbl();
        const text = 'Recrawl 0: обновлено ' + numberOr0(answer.updated) + ' из ' + numberOr0(answer.checked);
        setStatus('ok', text);
        setCopyHint(text);
    } catch (e) {
        setStatus('warn', 'Recrawl 0: ошибка');
        setCopyHint((e && e.message) || 'Ошибка recrawl');
    }
}

async function compareLatestUI() {
    const en = getUiLang() === 'en';
    setStatus('run', en ? 'Comparing latest crawls...' : 'Сравниваю последние краулы...');
    try {
        const answer = await apiJSON('/api/compare/latest', { method: 'POST' });
        if (!isPlainObject(answer) || answer.ok === false) {
            throw new Error('compare failed');
        }
        let compare;
        if (isPlainObject(answer.compare)) {
            compare = Object.assign({}, answer.compare);
            compare.rows = Array.isArray(compare.rows) ? compare.rows : [];
        } else {
            compare = { rows: Array.isArray(answer.rows) ? answer.rows : [] };
        }
        D.compare = compare;
        D.tableTotals.compare = compare.rows.length;
        resetPagedTab('compare');
        openTableTab('compare');
        setStatus('ok', en ? 'Compare ready' : 'Сравнение готово');
    } catch (e) {
        setStatus('warn', en ? 'Compare failed' : 'Не удалось сравнить краулы');
        showInfoModal(
            en ? 'Compare Crawls' : 'Сравнение краулов',
            en ? 'Need at least two saved .wrcrawl.json files in audits folder.' : 'Нужно минимум два сохранённых .wrcrawl.json в папке audits.'
        );
    }
}

// The table chrome in the current language; a hint that reports a recrawl is
// left as it stands.
function applyTableCaptions(t) {
    const screen = $('screen-table');
    if (screen) {
        applyMarkedCaptions(t, screen);
    }
}

function refreshTablesForLanguage() {
    const hint = $('tblHint') ? $('tblHint').textContent : '';
    renderSeoChecks();
    renderSeoTabs();
    renderDetailTabs();
    renderDetailBody();
    if (isScreenShown('screen-table')) {
        renderTbl();
    } else {
        updateTblBadges();
    }
    if (hint.includes('Recrawl')) {
        setNodeText('tblHint', hint);
    }
}

onPageHook('boot', () => {
    makeCols();
    bindTableListeners();
    renderSeoTabs();
    renderDetailTabs();
    renderDetailBody();
});
onPageHook('settingsShown', renderSeoChecks);
onPageHook('languageSwitch', refreshTablesForLanguage);
onPageHook('auditReset', () => {
    selectedTblRow = null;
    clearTblSelection(false);
});

PAGE_ACTIONS.switchTab = (el) => switchTab(el.dataset.arg);
PAGE_ACTIONS.sortTblColumn = (el) => sortTblColumn(el.dataset.arg);
PAGE_ACTIONS.recrawlZero = () => recrawlZero();
PAGE_ACTIONS.compareLatestUI = () => compareLatestUI();
PAGE_ACTIONS.openSelectedRowURL = () => openSelectedRowURL();
PAGE_CHANGES.setSeoTabEnabled = (el) => setSeoTabEnabled(el.dataset.arg, el.checked);
