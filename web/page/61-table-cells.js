// Rows: selection for the detail panel and opening the row's address.
function rowAt(el) {
    const tr = el instanceof Element ? el.closest('tr.tbl-row') : null;
    if (!tr) {
        return null;
    }
    const i = Number(tr.dataset.idx);
    return Number.isInteger(i) && i >= 0 && i < tblRows.length ? { tr, row: tblRows[i] } : null;
}

function selectTblRow(row, tr) {
    const body = $('tblBody');
    if (body) {
        for (const el of body.querySelectorAll('tr.selected')) {
            el.classList.remove('selected');
        }
    }
    selectedTblRow = row;
    if (tr) {
        tr.classList.add('selected');
    }
    renderDetailBody();
    updateTblBadges();
}

function onTblRowClick(event) {
    if (tblSel.dragging) {
        return;
    }
    const hit = rowAt(event.target);
    if (hit) {
        selectTblRow(hit.row, hit.tr);
    }
}

function onTblRowDoubleClick(event) {
    const hit = rowAt(event.target);
    if (hit) {
        selectTblRow(hit.row, hit.tr);
        openSelectedRowURL();
    }
}

function rowOpenURL(row) {
    if (!isPlainObject(row)) {
        return '';
    }
    for (const k of ['url', 'target', 'final_url', 'canonical_url', 'hreflang_url', 'source']) {
        if (hasValue(row[k])) {
            return textOf(row[k]);
        }
    }
    return '';
}

function openSelectedRowURL() {
    const url = rowOpenURL(selectedTblRow);
    if (!url) {
        return;
    }
    setCopyHint('Открываю URL: ' + url);
    openURLValue(url);
}

function tableRowSelected() {
    return selectedTblRow !== null;
}

function tableCellSelected() {
    return tblSel.start !== null;
}

// Cell selection: a rectangle between two corner cells.
function cellAt(el) {
    const td = el instanceof Element ? el.closest('td[data-col]') : null;
    if (!td) {
        return null;
    }
    const r = Number(td.dataset.idx);
    const c = Number(td.dataset.col);
    return Number.isInteger(r) && Number.isInteger(c) ? { r, c } : null;
}

function onTblCellDown(event) {
    const cell = cellAt(event.target);
    if (!cell || event.button !== 0) {
        return;
    }
    event.preventDefault();
    const wrap = $('tblWrap');
    if (wrap) {
        wrap.focus({ preventScroll: true });
    }
    if (event.shiftKey && tblSel.start) {
        setTblSelection(tblSel.start, cell);
    } else {
        setTblSelection(cell, cell);
    }
    tblSel.dragging = true;
}

function onTblCellOver(event) {
    if (!tblSel.dragging) {
        return;
    }
    const cell = cellAt(event.target);
    if (cell && (!tblSel.end || cell.r !== tblSel.end.r || cell.c !== tblSel.end.c)) {
        setTblSelection(tblSel.start, cell);
    }
}

function onDocumentMouseDown(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('#tblBody, #tblHead, .tbl-filterbar')) {
        return;
    }
    if (tblSel.start) {
        clearTblSelection(true);
        setCopyHint('');
    }
}

function setTblSelection(start, end) {
    tblSel.start = start;
    tblSel.end = end;
    paintTblSelection();
}

function clearTblSelection(paint) {
    tblSel = { start: null, end: null, dragging: false };
    if (paint) {
        paintTblSelection();
    }
}

function normalizeSel() {
    if (!tblSel.start || !tblSel.end) {
        return null;
    }
    return {
        r0: Math.min(tblSel.start.r, tblSel.end.r),
        r1: Math.max(tblSel.start.r, tblSel.end.r),
        c0: Math.min(tblSel.start.c, tblSel.end.c),
        c1: Math.max(tblSel.start.c, tblSel.end.c),
    };
}

function paintTblSelection() {
    const body = $('tblBody');
    if (!body) {
        return;
    }
    for (const td of body.querySelectorAll('td.cell-sel')) {
        td.classList.remove('cell-sel');
    }
    const s = normalizeSel();
    if (!s) {
        return;
    }
    for (const td of body.querySelectorAll('td[data-col]')) {
        const r = Number(td.dataset.idx);
        const c = Number(td.dataset.col);
        if (r >= s.r0 && r <= s.r1 && c >= s.c0 && c <= s.c1) {
            td.classList.add('cell-sel');
        }
    }
    setCopyHint('Выбрано ячеек: ' + (s.r1 - s.r0 + 1) * (s.c1 - s.c0 + 1) + '. Ctrl+C скопирует выделение');
}

function tblCopyVal(row, column) {
    const key = column.k;
    if (key === '_tlen' || key === '_dlen' || key === '_url_len') {
        const n = tblSortValue(row, key);
        return n ? String(n) : '';
    }
    const v = row[key];
    if (v === undefined || v === null) {
        return '';
    }
    if (Array.isArray(v)) {
        return v.map((x) => textOf(x)).join(' | ');
    }
    return isPlainObject(v) ? JSON.stringify(v) : String(v);
}

function tblSelectionText() {
    const s = normalizeSel();
    if (!s) {
        return '';
    }
    const cols = colsFor(tblTab);
    const lines = [];
    for (let r = s.r0; r <= s.r1 && r < tblRows.length; r++) {
        const row = isPlainObject(tblRows[r]) ? tblRows[r] : {};
        const cells = [];
        for (let c = s.c0; c <= s.c1 && c < cols.length; c++) {
            cells.push(tblCopyVal(row, cols[c]));
        }
        lines.push(cells.join('\t'));
    }
    return lines.join('\n');
}

function copyHintFor(text) {
    setCopyHint('Скопировано: ' + text.split('\n').length + ' строк');
}

// The browser's copy event on the table screen: the selected cells, else the
// selected row's address. Copying inside a text field is left to the field.
function onTblCopy(event) {
    if (!isScreenShown('screen-table') || isTypingTarget(document.activeElement)) {
        return;
    }
    const text = tblSelectionText() || rowOpenURL(selectedTblRow);
    if (!text || !event.clipboardData) {
        return;
    }
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
    copyHintFor(text);
}
