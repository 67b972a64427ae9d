// Drawing the table: the rows in view, the header, and the controls that
// redraw them.

function tblLoadingNow() {
    return isPagedTab(tblTab) && pagedStateOf(tblTab).loading;
}

function buildTblBody(forceDetail) {
    const started = performance.now();
    const body = $('tblBody');
    if (!body) {
        return;
    }
    const cols = colsFor(tblTab);
    const wrap = $('tblWrap');
    const viewport = wrap && wrap.clientHeight ? wrap.clientHeight : TBL_DEFAULT_VIEWPORT;
    const scrollTop = wrap ? wrap.scrollTop : 0;
    const n = tblRows.length;
    const start = Math.max(0, Math.floor(scrollTop / tblRowHeight) - tblOverscan);
    const visible = Math.ceil(viewport / tblRowHeight) + 2 * tblOverscan;
    const end = Math.min(n, start + visible);
    tblVirtualStart = start;
    tblVirtualEnd = end;
    const parts = [];
    if (n === 0) {
        parts.push(
            '<tr class="tbl-empty"><td colspan="' +
                cols.length +
                '" style="height:44px">' +
                (tblLoadingNow() ? 'Загружаю данные...' : 'Нет данных') +
                '</td></tr>'
        );
    } else {
        if (start > 0) {
            parts.push('<tr class="tbl-spacer"><td colspan="' + cols.length + '" style="height:' + start * tblRowHeight + 'px"></td></tr>');
        }
        for (let i = start; i < end; i++) {
            const row = tblRows[i];
            const r = isPlainObject(row) ? row : {};
            let cells = '';
            for (let c = 0; c < cols.length; c++) {
                const w = cols[c].w;
                cells +=
                    '<td data-idx="' + i + '" data-col="' + c + '" style="width:' + w + 'px;max-width:' + w + 'px">' + cols[c].r(r) + '</td>';
            }
            parts.push('<tr class="tbl-row' + (row === selectedTblRow ? ' selected' : '') + '" data-idx="' + i + '">' + cells + '</tr>');
        }
        if (end < n) {
            parts.push('<tr class="tbl-spacer"><td colspan="' + cols.length + '" style="height:' + (n - end) * tblRowHeight + 'px"></td></tr>');
        }
    }
    body.innerHTML = parts.join('');
    paintTblSelection();
    if (forceDetail !== false) {
        renderDetailBody();
    }
    maybeLoadMorePagedRows();
    console.log('[Orvanta table render]', tblTab, n, start, end, body.rows.length, (performance.now() - started).toFixed(1) + ' ms');
}

function onTblScroll() {
    if (tblScrollFrame) {
        return;
    }
    tblScrollFrame = requestAnimationFrame(() => {
        tblScrollFrame = 0;
        buildTblBody(false);
    });
}

function renderTblHeader() {
    const head = $('tblHead');
    if (!head) {
        return;
    }
    const cols = colsFor(tblTab);
    head.innerHTML =
        '<tr>' +
        cols
            .map((c, i) => {
                const sorted = tblSort.col === i;
                const cls = sorted ? ' class="sorted ' + (tblSort.asc ? 'asc' : 'desc') + '"' : '';
                const mark = sorted ? '<span class="sort-mark">' + (tblSort.asc ? '▲' : '▼') + '</span>' : '';
                return (
                    '<th data-action="sortTblColumn" data-arg="' + i + '"' + cls + ' style="width:' + c.w + 'px;min-width:' + Math.round(c.w * 0.4) + 'px">' + esc(c.l) + mark + '</th>'
                );
            })
            .join('') +
        '</tr>';
}

function sortTblColumn(index) {
    const i = Number(index);
    if (!Number.isInteger(i) || i < 0) {
        return;
    }
    if (tblSort.col === i) {
        tblSort.asc = !tblSort.asc;
    } else {
        tblSort = { col: i, asc: true };
    }
    if (isPagedTab(tblTab)) {
        resetPagedTab(tblTab);
    }
    renderTblHeader();
    applyTblFilter(false);
}

function setTblFilter(key) {
    tblFilter = typeof key === 'string' && key !== '' ? key : 'all';
    if (isPagedTab(tblTab)) {
        resetPagedTab(tblTab);
    }
    const select = $('tblFilterSel');
    if (select && select.value !== tblFilter) {
        select.value = tblFilter;
    }
    applyTblFilter(false);
}

function scheduleTblFilter() {
    clearTimeout(tblSearchTimer);
    tblSearchTimer = setTimeout(() => {
        tblSearchTimer = null;
        applyTblFilter(false);
    }, TBL_SEARCH_DELAY_MS);
}

function setCopyHint(text) {
    setNodeText('tblHint', text ? text : ui().table.copy);
}
