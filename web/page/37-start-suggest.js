// Address suggestions under the start screen's address field, from the audit history.
let urlSuggestShown = [];

function urlSuggestItems() {
    const seen = new Set();
    const items = [];
    for (const entry of readHistory()) {
        const url = textOf(entry.url).trim();
        if (!url || seen.has(url.toLowerCase())) {
            continue;
        }
        seen.add(url.toLowerCase());
        items.push(url);
        if (items.length === 12) {
            break;
        }
    }
    return items;
}

function renderUrlSuggest() {
    const box = $('urlSuggest');
    const typed = stripScheme($('urlInp').value.trim().toLowerCase());
    urlSuggestShown = urlSuggestItems().filter(
        (url) => !typed || url.toLowerCase().includes(typed) || stripScheme(url).toLowerCase().includes(typed)
    );
    if (urlSuggestShown.length === 0) {
        closeUrlSuggest();
        return;
    }
    box.innerHTML =
        '<div class="url-sug-head"><span>Сохранённые сайты</span><button type="button" class="url-sug-x" data-action="closeUrlSuggest">×</button></div>' +
        urlSuggestShown
            .map(
                (url, i) =>
                    '<div class="url-sug-item" data-action="pickUrlSuggest" data-idx="' +
                    i +
                    '"><b>' +
                    esc(stripScheme(url).replace(/\/+$/, '')) +
                    '</b><span>' +
                    esc(url) +
                    '</span></div>'
            )
            .join('');
    box.classList.add('open');
}

function closeUrlSuggest() {
    const box = $('urlSuggest');
    if (box) {
        box.classList.remove('open');
    }
}

function pickUrlSuggest(url) {
    const field = $('urlInp');
    field.value = textOf(url);
    field.focus();
    closeUrlSuggest();
}

PAGE_ACTIONS.closeUrlSuggest = () => closeUrlSuggest();
PAGE_ACTIONS.pickUrlSuggest = (el) => {
    const url = urlSuggestShown[Number(el.dataset.idx)];
    if (url !== undefined) {
        pickUrlSuggest(url);
    }
};
