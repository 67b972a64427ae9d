/*
 * Answers the table requests: picks the rows of a tab, filters, sorts and pages them, and writes
 * one JSON page. Page rows are first snapshotted from the store into a PageSource, then wrapped as
 * light views that filterSortPage reads without copying a row. The positions it returns index that
 * same source, and the rows at those positions are copied in light form and written. Links,
 * issues, compare rows and chain tables follow the same path with whole records instead of light
 * ones. The light form exists twice, as a view and as a copy, and the two have to agree.
 */
#include "core/api_table.h"

#include "core/api_reply.h"
#include "core/detail/parallel_chunks.h"
#include "core/table_filters.h"
#include "core/table_query.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orv {

namespace {

// ---------------------------------------------------------------------------
// The light row as a view

class LightPageSchema final : public RowSchema {
public:
    // Walks the field specs once and settles for each how a light row shows it, so value()
    // switches on a stored enum instead of comparing key names for each row. Keys and cuts are
    // pushed in the same pass and stay in spec order.
    LightPageSchema()
    {
        // The fields a light row leaves out; each is left out of the JSON form
        // when empty, so emptying it drops the key.
        static constexpr std::array<std::string_view, 10> kHeavyKeys{
            "outlinks",           "external_links",      "resources",     "header_text",
            "cookies_text",       "source_snippet",      "raw_html_path", "rendered_html_snippet",
            "rendered_html_path", "rendered_screenshot",
        };
        std::vector<std::string_view> keys;
        for (const auto& spec : fields().specs()) {
            keys.push_back(spec.key);
            Cut cut = Cut::None;
            if (std::find(kHeavyKeys.begin(), kHeavyKeys.end(), spec.key) != kHeavyKeys.end()) {
                cut = Cut::Drop;
            }
            else if (spec.key == "text_snippet") {
                cut = Cut::Snippet;
            }
            else if (spec.key == "crawl_path") {
                cut = Cut::CrawlPath;
            }
            else if (spec.key == "inlinks_count") {
                cut = Cut::Inlinks;
            }
            cuts_.push_back(cut);
        }
        setKeys(std::move(keys));
    }

    // Reads field i straight from the full row. `context` is the fresh inlink count that
    // lightPageView was given, or null.
    ValueView value(const void* row, const void* context, std::size_t i) const override
    {
        const auto& page = *static_cast<const PageResult*>(row);
        const auto& spec = fields().specs()[i];
        switch (cuts_[i]) {
        case Cut::Drop:
            return ValueView{};
        case Cut::Snippet: {
            ValueView view = json::fieldView(spec, page);
            if (view.kind == ValueView::Kind::String) {
                // Only the view is narrowed; the page's own text stays as it is. A snippet with
                // nothing left gives the same empty view as a dropped field.
                view.text = cutAtCharBoundary(view.text, kLightSnippetBytes);
                if (view.text.empty()) {
                    return ValueView{};
                }
            }
            return view;
        }
        case Cut::CrawlPath: {
            ValueView view = json::fieldView(spec, page);
            // Lowering the count hides the tail of the path and leaves the first entries, the same
            // ones lightPageRow keeps by resizing.
            view.count = std::min(view.count, kLightCrawlPathEntries);
            return view;
        }
        case Cut::Inlinks: {
            ValueView view = json::fieldView(spec, page);
            // Without a fresh count the number stored in the row stands.
            if (context != nullptr) {
                view.integer = *static_cast<const std::int64_t*>(context);
            }
            return view;
        }
        case Cut::None:
            break;
        }
        return json::fieldView(spec, page);
    }

private:
    enum class Cut : std::uint8_t { None, Drop, Snippet, CrawlPath, Inlinks };

    static const json::Fields<PageResult>& fields() { return jsonFields(json::Tag<PageResult>{}); }

    // One entry for each field spec, None included, because value() uses the same index for both.
    std::vector<Cut> cuts_;
};

// Built on the first call and shared from then on; C++ runs the initialisation of a local static
// once even when several threads arrive together.
const LightPageSchema& lightSchema()
{
    static const LightPageSchema schema;
    return schema;
}

// ---------------------------------------------------------------------------
// Page rows behind a tab

// The rows of one tab as the request sees them: shared store rows (never
// changed, so read without a lock) followed by rows made for the request.
struct PageSource {
    PageRows rows;
    bool freshCounts = false; // the store's rows take their counts from the registry
    std::vector<PageResult> synthetic;

    // Either empty or exactly as long as `rows`, with matching indexes. Views hold pointers into
    // it, so it must not be resized once lightViews has run.
    std::vector<std::int64_t> counts; // fresh counts of `rows`, when freshCounts

    std::size_t size() const { return rows.size() + synthetic.size(); }
    // Joins the two lists under one index: with 3 store rows and 2 synthetic ones, i = 2 is the
    // last store row and i = 3 is synthetic[0].
    const PageResult& at(std::size_t i) const { return i < rows.size() ? *rows[i] : synthetic[i - rows.size()]; }
};

// Stands in for a sitemap file in the "sitemaps" tab; fields not set here keep their defaults.
PageResult syntheticSitemapRow(std::string url)
{
    PageResult row;
    row.URL = std::move(url);
    row.Status = 200;
    row.Title = "Sitemap";
    row.InSitemap = true;
    return row;
}

// Asking the registry costs a look-up in a large map per row, so the counts of
// all rows are taken only when the query can read them: a search text (every
// value is searched) or a sort by the count. No tab rule and no filter reads
// "inlinks_count"; otherwise only the rows of the page are counted.
bool queryReadsCounts(const TableQuery& query)
{
    return !query.q.empty() || parseSortParam(query.sort).key == "inlinks_count";
}

// Fills `counts` ahead of lightViews, which uses them only when there is one for each store row.
void takeFreshCounts(PageSource& source, const InlinkRegistry& registry)
{
    if (!source.freshCounts) {
        return;
    }
    // Sized before the chunks start: each then writes its own range of elements, so no lock is
    // needed. The registry is asked from several threads at once.
    source.counts.resize(source.rows.size());
    detail::forChunks(source.rows.size(), detail::threadsFor(source.rows.size()),
                      [&](std::size_t begin, std::size_t end, unsigned) {
                          for (std::size_t i = begin; i < end; ++i) {
                              source.counts[i] = static_cast<std::int64_t>(registry.Count(source.rows[i]->URL));
                          }
                      });
}

// Snapshots the rows of a tab. A name without a branch of its own gets the internal rows, and only
// "sitemaps" is narrowed here; for other tabs that is left to whoever runs the query.
PageSource pageSourceForTab(const AppState& state, std::string_view tab)
{
    PageSource source;
    source.freshCounts = tab != "external";
    std::vector<std::string> sitemapURLs;
    state.read([&](const AuditData& d) {
        if (tab == "errors") {
            source.rows = d.errors;
        }
        else if (tab == "external") {
            source.rows = d.external;
        }
        else if (tab == "titleDupes") {
            source.rows = d.titleDupes;
        }
        else if (tab == "descDupes") {
            source.rows = d.descDupes;
        }
        else {
            source.rows = d.internal;
        }
        if (tab == "sitemaps") {
            sitemapURLs = d.report.SitemapURLs;
        }
    });
    // Filtering and building rows happen after the read has ended, on the request's own list, so
    // the store is neither held up nor changed by them.
    if (tab == "sitemaps") {
        std::erase_if(source.rows, [](const PageRow& row) { return !row->InSitemap; });
        source.synthetic.reserve(sitemapURLs.size());
        for (auto& url : sitemapURLs) {
            source.synthetic.push_back(syntheticSitemapRow(std::move(url)));
        }
    }
    return source;
}

// Lists store rows first and synthetic ones after, the order of PageSource::at, so a position
// found among the views is also a valid index for lightCopyAt. The views point into `source`,
// which must outlive them and stay unchanged.
std::vector<RowView> lightViews(const PageSource& source)
{
    std::vector<RowView> views;
    views.reserve(source.size());
    // False when takeFreshCounts was skipped; the views then show the stored counts, which is
    // enough for a query that does not read them.
    const bool counted = source.freshCounts && source.counts.size() == source.rows.size();
    for (std::size_t i = 0; i < source.rows.size(); ++i) {
        views.push_back(lightPageView(*source.rows[i], counted ? &source.counts[i] : nullptr));
    }
    for (const auto& row : source.synthetic) {
        views.push_back(lightPageView(row, nullptr));
    }
    return views;
}

// Makes the row that is written out. Synthetic rows and those of the external tab keep the count
// they carry.
PageResult lightCopyAt(const PageSource& source, std::size_t i, const InlinkRegistry& registry)
{
    PageResult light = lightPageRow(source.at(i));
    if (source.freshCounts && i < source.rows.size()) {
        // `counts` is empty when the query did not need it, and the registry is then asked for
        // this one row. When it was filled, the reply shows the same number the sort used.
        light.Inlinks =
            i < source.counts.size() ? source.counts[i] : static_cast<std::int64_t>(registry.Count(light.URL));
    }
    return light;
}

// ---------------------------------------------------------------------------
// The table page reply

void replyBody(HttpReply& reply, std::string body)
{
    body += '\n';
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.body = std::move(body);
}

// Writes the table page object, keys in ascending byte order. `writeRow(w, i)`
// writes the i-th row of the page; `writeCompare`, when given, writes the
// "compare" value; `withLinks` repeats the rows under "links".
template <class WriteRow, class WriteCompare>
void replyPage(HttpReply& reply, std::string_view tab, const TableQuery& query, const TablePage& page,
               const WriteRow& writeRow, const WriteCompare* writeCompare, bool withLinks)
{
    // The keys are ordered by hand, so a new one has to be put in its place: "compare" comes
    // before "hasMore", and "links" between "limit" and "offset".
    std::string body;
    {
        // The writer works on `body`, so its scope closes before `body` is moved into the reply.
        json::Writer w(body);
        // May run twice for one reply, so `writeRow` has to give the same output each time it is
        // called for an index.
        auto writeRows = [&] {
            w.beginArray();
            for (std::size_t i = 0; i < page.positions.size(); ++i) {
                writeRow(w, i);
            }
            w.endArray();
        };
        w.beginObject();
        if (writeCompare != nullptr) {
            w.key("compare");
            (*writeCompare)(w);
        }
        w.key("hasMore");
        // With a total of 100, offset 40 and 20 rows give 60 < 100, so more follow; offset 80 and
        // 20 rows give 100 < 100, which is false.
        w.boolean(query.offset + static_cast<std::int64_t>(page.positions.size()) < page.total);
        w.key("limit");
        w.integer(query.limit);
        if (withLinks) {
            w.key("links");
            writeRows();
        }
        w.key("offset");
        w.integer(query.offset);
        w.key("rows");
        writeRows();
        w.key("tab");
        w.string(tab);
        w.key("total");
        w.integer(page.total);
        w.endObject();
    }
    replyBody(reply, std::move(body));
}

// Gives replyPage a type for WriteCompare when there is nothing to compare. Its callers pass a
// null pointer of this type, so the operator is there only to let the template compile.
struct NoCompare {
    void operator()(json::Writer&) const {}
};

// Pages a list of typed records and writes them whole.
template <class T>
void replyRecords(HttpReply& reply, std::string_view tab, const TableQuery& query, const std::vector<const T*>& rows,
                  bool withLinks = false)
{
    // views[i] is made from rows[i], so the positions found among the views index `rows` too. The
    // caller keeps the records alive until the reply is written.
    std::vector<RowView> views;
    views.reserve(rows.size());
    for (const T* row : rows) {
        views.push_back(viewRow(*row));
    }
    const TablePage page = filterSortPage(query, views);
    auto writeRow = [&](json::Writer& w, std::size_t i) { json::writeValue(w, *rows[page.positions[i]]); };
    replyPage(reply, tab, query, page, writeRow, static_cast<const NoCompare*>(nullptr), withLinks);
}

// The pointers lead into the caller's vector and hold only while it lives and is not resized; do
// not keep the result of a call on a temporary.
template <class T> std::vector<const T*> pointersTo(const std::vector<T>& rows)
{
    std::vector<const T*> pointers;
    pointers.reserve(rows.size());
    for (const T& row : rows) {
        pointers.push_back(&row);
    }
    return pointers;
}

// The issue table a name of /api/chains stands for.
enum class ChainTable { None, Redirect, Canonical, Hreflang, Sitemap };

// Returns a view of the same characters. The length is tested first, since the subtraction would
// wrap around for a name shorter than the suffix.
std::string_view withoutSuffix(std::string_view name, std::string_view suffix)
{
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
        name.remove_suffix(suffix.size());
    }
    return name;
}

} // namespace

// ---------------------------------------------------------------------------
// Light rows

std::string_view cutAtCharBoundary(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text;
    }
    // Walk whole characters, an invalid byte counting as one, and stop before
    // the first one that would end past the cut.
    std::size_t pos = 0;
    // The text is longer than the cut here, so the break is what ends the walk. For "abcé" (5
    // bytes) and a cut of 4, pos reaches 3, the next character would end at 5, and "abc" is
    // returned.
    while (pos < text.size()) {
        std::size_t next = pos;
        decodeUtf8(text, next);
        if (next > maxBytes) {
            break;
        }
        pos = next;
    }
    return text.substr(0, pos);
}

// The copying twin of LightPageSchema: the fields cleared here and kHeavyKeys have to change
// together. Otherwise a search could match text the reply leaves out, or miss text it shows. The
// whole row is copied before it is trimmed, heavy fields included, so call this for the rows to be
// sent and not for filtering.
PageResult lightPageRow(const PageResult& row)
{
    PageResult light = row;
    light.Outlinks.clear();
    light.ExternalOut.clear();
    light.Resources.clear();
    light.HeaderText.clear();
    light.CookiesText.clear();
    light.SourceHTML.clear();
    light.RawHTMLPath.clear();
    light.RenderedHTML.clear();
    light.RenderedPath.clear();
    light.Screenshot.clear();
    light.TextSnippet = std::string(cutAtCharBoundary(row.TextSnippet, kLightSnippetBytes));
    // The test keeps resize from padding a short path with empty entries.
    if (light.CrawlPath.size() > kLightCrawlPathEntries) {
        light.CrawlPath.resize(kLightCrawlPathEntries);
    }
    return light;
}

// A cap of 0 means no cap: for 50 rows, caps of 0 and 80 both give 50, and a cap of 20 gives the
// first 20.
std::vector<PageResult> lightPageRows(const std::vector<PageResult>& rows, std::size_t cap)
{
    const std::size_t n = cap > 0 && cap < rows.size() ? cap : rows.size();
    std::vector<PageResult> light;
    light.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        light.push_back(lightPageRow(rows[i]));
    }
    return light;
}

// Keeps the address of the row and of the count, so both must outlive the view. A null `inlinks`
// leaves the row's stored count in place.
RowView lightPageView(const PageResult& row, const std::int64_t* inlinks)
{
    return RowView(&row, lightSchema(), inlinks);
}

// Gives copies of the tab's rows with no query applied and no paging, so a name pageSourceForTab
// does not know yields all internal rows. Counts are not taken in bulk here; the registry is asked
// row by row.
std::vector<PageResult> tablePageRowsForTab(const AppState& state, std::string_view tab)
{
    const PageSource source = pageSourceForTab(state, tab);
    std::vector<PageResult> rows;
    rows.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        rows.push_back(lightCopyAt(source, i, state.inlinks()));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Totals

std::map<std::string, std::int64_t> tableTotalsSnapshot(const AppState& state)
{
    std::map<std::string, std::int64_t> totals;
    PageRows internal;
    state.read([&](const AuditData& d) {
        // Only the row list is taken under the read; the rules run over it afterwards, so a large
        // crawl does not hold up writers while it is counted.
        internal = d.internal;
        auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
        totals["internal"] = count(d.internal.size());
        totals["errors"] = count(d.errors.size());
        totals["titleDupes"] = count(d.titleDupes.size());
        totals["descDupes"] = count(d.descDupes.size());
        totals["external"] = count(d.external.size());
        totals["links"] = count(d.links.size());
        totals["issues"] = count(d.issues.size());
        totals["compare"] = count(d.compare.Rows.size());
        totals["redirect-chains"] = count(d.redirectIssues.size());
        totals["canonical-issues"] = count(d.canonicalIssues.size());
        totals["hreflang-issues"] = count(d.hreflangIssues.size());
        totals["sitemap-issues"] = count(d.sitemapIssues.size());
    });
    std::array<TabRule, kInternalSubTabs.size()> rules{};
    std::array<std::int64_t, kInternalSubTabs.size()> counts{};
    for (std::size_t t = 0; t < rules.size(); ++t) {
        rules[t] = resolveTabDefault(kInternalSubTabs[t]);
    }
    const unsigned chunks = detail::threadsFor(internal.size());
    // One set of counters for each chunk, written by that chunk alone and summed once all are
    // done, so the counting needs no lock.
    std::vector<std::array<std::int64_t, kInternalSubTabs.size()>> partial(chunks);
    detail::forChunks(internal.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
        auto& mine = partial[c];
        mine.fill(0);
        for (std::size_t i = begin; i < end; ++i) {
            // The rules see the full row here but the light view in handleTable. A rule reading a
            // dropped or shortened field could therefore count rows that its tab does not list.
            const RowView view = viewRow(*internal[i]);
            for (std::size_t t = 0; t < rules.size(); ++t) {
                // A tab without a rule counts every internal row.
                if (rules[t] == nullptr || rules[t](view)) {
                    ++mine[t];
                }
            }
        }
    });
    for (const auto& part : partial) {
        for (std::size_t t = 0; t < counts.size(); ++t) {
            counts[t] += part[t];
        }
    }
    for (std::size_t t = 0; t < rules.size(); ++t) {
        // A sub-tab that matches nothing gets no key, unlike the tables above, which are entered
        // even at 0.
        if (counts[t] > 0) {
            totals[std::string(kInternalSubTabs[t])] = counts[t];
        }
    }
    return totals;
}

// ---------------------------------------------------------------------------
// Routes

void handleTable(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    // Tabs with record types of their own are passed on with the whole request, and their handlers
    // parse the query again with their own default tab.
    const TableQuery query = parseTableQuery(request.query, "");
    const std::string& tab = query.tab;
    if (tab == "links") {
        handleLinks(state, request, reply);
        return;
    }
    if (tab == "issues") {
        handleIssues(state, request, reply);
        return;
    }
    if (tab == "compare") {
        handleCompare(state, request, reply);
        return;
    }
    // handleChains looks at "type" before "tab", so a request carrying both is answered for its
    // type.
    if (tab == "redirect-chains" || tab == "canonical-issues" || tab == "hreflang-issues" || tab == "sitemap-issues") {
        handleChains(state, request, reply);
        return;
    }
    PageSource source = pageSourceForTab(state, tab);
    // Must come before lightViews, which stores pointers to the counts.
    if (queryReadsCounts(query)) {
        takeFreshCounts(source, state.inlinks());
    }
    const std::vector<RowView> views = lightViews(source);
    const TablePage page = filterSortPage(query, views);
    // Light copies are made for the rows of this page only, however many rows the tab has.
    auto writeRow = [&](json::Writer& w, std::size_t i) {
        json::writeValue(w, lightCopyAt(source, page.positions[i], state.inlinks()));
    };
    replyPage(reply, tab, query, page, writeRow, static_cast<const NoCompare*>(nullptr), false);
}

void handleLinks(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "links");
    // The batches are immutable: holding them keeps every record alive after
    // the lock is gone.
    const LinkList links = state.read([](const AuditData& d) { return d.links; });
    std::vector<const LinkRecord*> rows;
    rows.reserve(links.size());
    links.forEach([&](const LinkRecord& link) { rows.push_back(&link); });
    // The last argument writes the rows a second time under "links".
    replyRecords(reply, "links", query, rows, true);
}

void handleIssues(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "issues");
    const std::vector<IssueRecord> issues = state.snapIssues();
    // The pointers lead into the local snapshot, which lives until the reply has been written.
    replyRecords(reply, "issues", query, pointersTo(issues));
}

void handleCompare(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "compare");
    CompareReport compare = state.snapCompare();
    // All rows are moved out so that the report can be refilled with this page's rows alone;
    // writeCompare then writes a report no longer than the page. The clear is needed because a
    // moved-from vector has no guaranteed content.
    std::vector<CompareRow> all = std::move(compare.Rows);
    compare.Rows.clear();
    const TablePage page = filterSortPage(query, viewRows(all));
    for (std::size_t position : page.positions) {
        compare.Rows.push_back(all[position]);
    }
    // compare.Rows already is the page, so `i` indexes it directly and not through page.positions.
    auto writeRow = [&](json::Writer& w, std::size_t i) { json::writeValue(w, compare.Rows[i]); };
    auto writeCompare = [&](json::Writer& w) { json::writeValue(w, compare); };
    replyPage(reply, "compare", query, page, writeRow, &writeCompare, false);
}

void handleChains(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    // `stripped` and, for an unknown name, `tab` are views into this string, so it has to stay
    // unchanged until the reply is written.
    std::string name(trimSpace(queryValue(request.query, "type")));
    if (name.empty()) {
        name = std::string(trimSpace(queryValue(request.query, "tab")));
    }
    // "redirect-chains", "redirect-issues" and plain "redirect" all come out as "redirect", so
    // each table answers to its short name and to its tab name.
    std::string_view stripped = withoutSuffix(withoutSuffix(name, "-issues"), "-chains");

    ChainTable table = ChainTable::None;
    // A known table gets its full tab name below; an unknown one is echoed back without its
    // suffix.
    std::string_view tab = stripped;
    if (stripped == "redirect") {
        table = ChainTable::Redirect;
        tab = "redirect-chains";
    }
    else if (stripped == "canonical") {
        table = ChainTable::Canonical;
        tab = "canonical-issues";
    }
    else if (stripped == "hreflang") {
        table = ChainTable::Hreflang;
        tab = "hreflang-issues";
    }
    else if (stripped == "sitemap") {
        table = ChainTable::Sitemap;
        tab = "sitemap-issues";
    }
    const TableQuery query = parseTableQuery(request.query, tab);

    switch (table) {
    case ChainTable::Redirect: {
        auto rows = state.read([](const AuditData& d) { return d.redirectIssues; });
        replyRecords(reply, tab, query, pointersTo(rows));
        return;
    }
    case ChainTable::Canonical: {
        auto rows = state.read([](const AuditData& d) { return d.canonicalIssues; });
        replyRecords(reply, tab, query, pointersTo(rows));
        return;
    }
    case ChainTable::Hreflang: {
        auto rows = state.read([](const AuditData& d) { return d.hreflangIssues; });
        replyRecords(reply, tab, query, pointersTo(rows));
        return;
    }
    case ChainTable::Sitemap: {
        auto rows = state.read([](const AuditData& d) { return d.sitemapIssues; });
        replyRecords(reply, tab, query, pointersTo(rows));
        return;
    }
    case ChainTable::None:
        break;
    }
    // An unknown name is answered with status 200 and an empty page, not an error. With no
    // positions to write, this function is not called.
    auto noRow = [](json::Writer&, std::size_t) {};
    replyPage(reply, tab, query, TablePage{}, noRow, static_cast<const NoCompare*>(nullptr), false);
}

} // namespace orv
