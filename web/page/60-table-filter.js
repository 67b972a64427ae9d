// Local filtering and sorting of the rows the page holds, and applying the
// tab's filter, search and sort to the view.

function rowSearchText(row) {
    const parts = [
        'url',
        'source',
        'target',
        'final_url',
        'canonical_url',
        'hreflang_url',
        'issue',
        'detail',
        'anchor',
        'image_alt',
        'rel',
        'title',
        'description',
        'h1',
        'canonical',
        'schema_types',
    ].map((k) => textOf(row[k]));
    parts.push(listValue(row.chain).join(' '));
    return parts.join(' ').toLowerCase();
}

function tblSortValue(row, key) {
    if (key === '_tlen') {
        return rlen(row.title);
    }
    if (key === '_dlen') {
        return rlen(row.description);
    }
    if (key === '_url_len') {
        return rlen(row.url);
    }
    const v = row[key];
    return typeof v === 'number' ? v : textOf(v).toLowerCase();
}

function sortLocalRows(rows) {
    const column = colsFor(tblTab)[tblSort.col];
    if (tblSort.col < 0 || !column || !column.k) {
        return rows;
    }
    const dir = tblSort.asc ? 1 : -1;
    // Array sort is stable, so equal values keep their order.
    return rows.sort((a, b) => {
        const x = tblSortValue(a, column.k);
        const y = tblSortValue(b, column.k);
        if (x < y) {
            return -dir;
        }
        return x > y ? dir : 0;
    });
}

function resetTblView() {
    tblVirtualStart = 0;
    tblVirtualEnd = 0;
    clearTblSelection(false);
    const wrap = $('tblWrap');
    if (wrap) {
        wrap.scrollTop = 0;
    }
}

function setTblCounters(shown, total) {
    setNodeText('tblShown', shown);
    setNodeText('tblTotal', total);
}

function logTableTiming(started) {
    console.log('[Orvanta table]', tblTab, tblRows.length, tblFilteredTotal, (performance.now() - started).toFixed(1) + ' ms', tblVirtualEnd - tblVirtualStart);
}

function applyTblFilter(keepScroll) {
    const started = performance.now();
    if (isPagedTab(tblTab)) {
        const st = pagedStateOf(tblTab);
        const key = tblParamKey(tblTab);
        if (st.paramKey !== '' && st.paramKey !== key) {
            resetPagedTab(tblTab);
        }
        st.paramKey = key;
        if (st.rows.length === 0 && !st.loading && st.hasMore) {
            loadPagedRows(tblTab, false);
        }
        tblRows = st.rows.slice();
        tblFilteredTotal = typeof st.total === 'number' ? st.total : st.rows.length;
        if (!keepScroll) {
            resetTblView();
        }
        buildTblBody(true);
        const held = tblRows.length;
        setTblCounters(held + (tblFilteredTotal > held ? ' из ' + tblFilteredTotal : ''), tblFilteredTotal);
        if (st.loading) {
            setCopyHint('Загружаю данные вкладки...');
        } else if (st.hasMore) {
            setCopyHint('Порционная загрузка: ' + held + ' из ' + tblFilteredTotal);
        } else {
            setCopyHint('');
        }
    } else {
        const source = getSrcForTab(tblTab);
        const q = tblSearchRaw().trim().toLowerCase();
        tblRows = sortLocalRows(source.filter((row) => matchTblFilter(row) && (q === '' || rowSearchText(row).includes(q))));
        tblFilteredTotal = tblRows.length;
        resetTblView();
        buildTblBody(true);
        setTblCounters(tblRows.length, source.length);
        setCopyHint(tblRows.length > 500 ? 'Виртуальный скролл: в DOM только видимые строки из ' + tblRows.length : '');
    }
    updateTblBadges();
    logTableTiming(started);
}
