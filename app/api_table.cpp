/*
 * Answers table requests with one page of rows as streamed JSON. A handler takes its list from the
 * store, lets the query filter and sort the whole list into positions, and copies the rows at
 * those positions. The copies and the page head then move into the writer, which must own what it
 * writes because it can run after the handler's locals are gone. handleTable is the general entry
 * and passes the tabs with their own record types on to the other handlers; writePage gives all of
 * them the same reply shape.
 */
#include "app/api_table.h"

#include "app/api_reply.h"
#include "core/shared_list.h"
#include "core/text.h"
#include "tables/table_pages.h"
#include "tables/table_query.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

namespace orv {
namespace {

// What a table page reply says besides its rows; keys in ascending byte order.
struct PageHead {
    std::string tab;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    std::int64_t total = 0;
    bool hasMore = false;
};

PageHead pageHead(std::string_view tab, const TableQuery& query, const TablePage& page)
{
    PageHead head;
    head.tab = std::string(tab);
    head.offset = query.offset;
    head.limit = query.limit;
    head.total = page.total;
    // Compares the end of this page with the count of matching rows. With offset 100, 50 rows on
    // the page and a total of 151, 150 < 151 says there is more; with a total of 150 this is the
    // last page.
    head.hasMore = query.offset + static_cast<std::int64_t>(page.positions.size()) < page.total;
    return head;
}

// The table page object. `writeRows(w)` writes the page's rows as an array;
// `writeCompare`, when set, writes the "compare" value; `withLinks` repeats the
// rows under "links".
void writePage(json::Writer& w, const PageHead& head, const std::function<void(json::Writer&)>& writeRows,
               const std::function<void(json::Writer&)>& writeCompare, bool withLinks)
{
    // The keys are written by hand in ascending byte order, with the optional "compare" and
    // "links" at their sorted places. A new key has to be put in at its own place too.
    w.beginObject();
    if (writeCompare) {
        w.key("compare");
        writeCompare(w);
    }
    w.key("hasMore");
    w.boolean(head.hasMore);
    w.key("limit");
    w.integer(head.limit);
    // writeRows runs a second time below for "rows", so it has to be repeatable: it may read the
    // rows but not move or use them up.
    if (withLinks) {
        w.key("links");
        writeRows(w);
    }
    w.key("offset");
    w.integer(head.offset);
    w.key("rows");
    writeRows(w);
    w.key("tab");
    w.string(head.tab);
    w.key("total");
    w.integer(head.total);
    w.endObject();
}

// Pages a list of typed records; only the page's records go into the reply,
// each as `copy` makes it (a plain copy unless told).
template <class T> const T& recordOf(const T* row)
{
    return *row;
}
// Link views are held by value and the other records by pointer; this overload lets the pager
// below treat both kinds of list alike.
const LinkView& recordOf(const LinkView& row)
{
    return row;
}

// The views are built in the order of the rows, one for each, so a position found in the views is
// also the index of the record. Views are made for the whole list, since the filter and the sort
// have to see every row, but `copy` runs just for the page's records.
template <class Row, class Copy>
void replyRecordsAs(HttpReply& reply, std::string_view tab, const TableQuery& query, const std::vector<Row>& rows,
                    bool withLinks, Copy copy)
{
    std::vector<RowView> views;
    views.reserve(rows.size());
    for (const Row& row : rows) {
        views.push_back(viewRow(recordOf(row)));
    }
    const TablePage page = filterSortPage(query, views);
    // The element type is whatever `copy` returns, so `copy` has to return by value. The call to
    // front() is not evaluated, which makes an empty list fine here.
    std::vector<std::invoke_result_t<Copy, decltype(recordOf(rows.front()))>> pageRows;
    pageRows.reserve(page.positions.size());
    for (std::size_t position : page.positions) {
        pageRows.push_back(copy(recordOf(rows[position])));
    }
    replyStreamedJSON(reply,
                      [head = pageHead(tab, query, page), pageRows = std::move(pageRows), withLinks](json::Writer& w) {
                          writePage(
                              w, head, [&](json::Writer& out) { writeArray(out, pageRows); }, nullptr, withLinks);
                      });
}

template <class T>
void replyRecords(HttpReply& reply, std::string_view tab, const TableQuery& query, const std::vector<const T*>& rows,
                  bool withLinks = false, T (*copy)(const T&) = nullptr)
{
    // Capturing by reference is enough, because the copying is finished before replyRecordsAs
    // returns; the streamed writer keeps the copied rows and not this function.
    replyRecordsAs(reply, tab, query, rows, withLinks, [&](const T& row) { return copy != nullptr ? copy(row) : row; });
}

// The pointers lead into the caller's list, which has to stay alive and unchanged until the page's
// records have been copied.
template <class T> std::vector<const T*> pointersTo(const std::vector<T>& rows)
{
    std::vector<const T*> pointers;
    pointers.reserve(rows.size());
    for (const T& row : rows) {
        pointers.push_back(&row);
    }
    return pointers;
}

template <class T> std::vector<const T*> pointersTo(const SharedList<T>& rows)
{
    return pointersTo(rows.items());
}

// The issue table a name of /api/chains stands for.
enum class ChainTable { None, Redirect, Canonical, Hreflang, Sitemap };

std::string_view withoutSuffix(std::string_view name, std::string_view suffix)
{
    // The size test comes first because substr would otherwise get a start that has wrapped around
    // below zero. A name without the suffix comes back unchanged.
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
        name.remove_suffix(suffix.size());
    }
    return name;
}

template <class List> void cutList(List& list, std::size_t n)
{
    // Keeps the first n entries. Without the test, a shorter list would give erase a start past
    // its end.
    if (list.size() > n) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
    }
}

} // namespace

// Every field but the URLs is copied whole; the URLs past those shown are
// never copied.
IssueRecord issueAsShown(const IssueRecord& record)
{
    IssueRecord shown;
    shown.Code = record.Code;
    shown.Severity = record.Severity;
    shown.Title = record.Title;
    shown.Description = record.Description;
    shown.HowToFix = record.HowToFix;
    const std::size_t n = std::min(record.URLs.size(), kIssueURLsShown);
    shown.URLs.assign(record.URLs.begin(), record.URLs.begin() + static_cast<std::ptrdiff_t>(n));
    // The count is taken over and not worked out from the cut list, so a shortened record still
    // carries the count of the whole one.
    shown.Count = record.Count;
    shown.Source = record.Source;
    shown.Evidence = record.Evidence;
    shown.Data = record.Data;
    shown.ReportText = record.ReportText;
    return shown;
}

void cutCompareLists(CompareReport& compare, std::size_t n)
{
    cutList(compare.Rows, n);
    cutList(compare.NewURLs, n);
    cutList(compare.RemovedURLs, n);
    cutList(compare.ChangedStatus, n);
    cutList(compare.ChangedMeta, n);
    cutList(compare.ErrorsAppeared, n);
    cutList(compare.ErrorsDisappeared, n);
    cutList(compare.PageSpeed, n);
    cutList(compare.LinkCounts, n);
}

void handleTable(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    // `tab` refers into `query`, so the query has to outlive its uses. The tabs passed on below go
    // with the untouched request, and their handlers parse it again for themselves.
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
    if (tab == "redirect-chains" || tab == "canonical-issues" || tab == "hreflang-issues" || tab == "sitemap-issues") {
        handleChains(state, request, reply);
        return;
    }
    TabRows rows = tabRows(state, tab);
    const TablePage page = queryTabRows(rows, query, state.inlinks());
    // A page holds at most kMaxTableLimit light rows: made here, with the
    // counts of this moment, and written from the reply.
    std::vector<PageResult> pageRows;
    pageRows.reserve(page.positions.size());
    for (std::size_t position : page.positions) {
        pageRows.push_back(lightRowAt(rows, position, state.inlinks()));
    }
    replyStreamedJSON(reply, [head = pageHead(tab, query, page), pageRows = std::move(pageRows)](json::Writer& w) {
        writePage(
            w, head, [&](json::Writer& out) { writeArray(out, pageRows); }, nullptr, false);
    });
}

void handleLinks(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "links");
    // The batches are immutable: holding them keeps every record alive after
    // the lock is gone.
    const LinkList links = state.read([](const AuditData& d) { return d.links; });
    // The pager picks rows by position, so the links are gathered into a vector of views first.
    // Full records are made by record() for the page's links alone.
    std::vector<LinkView> rows;
    rows.reserve(links.size());
    links.forEach([&](const LinkView& link) { rows.push_back(link); });
    // The reply is written after the batches are let go: its rows are copies.
    replyRecordsAs(reply, "links", query, rows, true, [](const LinkView& link) { return link.record(); });
}

void handleIssues(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "issues");
    const SharedList<IssueRecord> issues = state.read([](const AuditData& d) { return d.issues; });
    // Searched and filtered whole; only the rows sent are cut.
    replyRecords(reply, "issues", query, pointersTo(issues), false, &issueAsShown);
}

void handleCompare(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const TableQuery query = parseTableQuery(request.query, "compare");
    CompareReport compare = state.snapCompare();
    // The rows are taken out so that the query runs over all of them while the cut below shortens
    // the other lists. The page's rows then go back into compare.Rows, from which "rows" is
    // written.
    std::vector<CompareRow> all = std::move(compare.Rows);
    compare.Rows.clear();
    const TablePage page = filterSortPage(query, viewRows(all));
    // The page's limit also bounds the eight other lists: with a limit of 100, each keeps at most
    // its first 100 entries. The offset does not move them, so later pages repeat the same
    // entries.
    cutCompareLists(compare, static_cast<std::size_t>(query.limit));
    for (std::size_t position : page.positions) {
        compare.Rows.push_back(all[position]);
    }
    replyStreamedJSON(reply, [head = pageHead("compare", query, page), compare = std::move(compare)](json::Writer& w) {
        writePage(
            w, head, [&](json::Writer& out) { writeArray(out, compare.Rows); },
            [&](json::Writer& out) { json::writeValue(out, compare); }, false);
    });
}

void handleChains(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    // "type" wins over "tab". A request passed on by handleTable usually names its table in "tab",
    // and the fallback finds it there.
    std::string name(trimSpace(queryValue(request.query, "type")));
    if (name.empty()) {
        name = std::string(trimSpace(queryValue(request.query, "tab")));
    }
    // Short and full names meet here: "redirect" and "redirect-chains" both become "redirect". The
    // result is a view into `name`, which therefore has to live until the reply's head has made
    // its own copy.
    std::string_view stripped = withoutSuffix(withoutSuffix(name, "-issues"), "-chains");

    ChainTable table = ChainTable::None;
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
        // The local list holds the records that the pointers lead to, so it has to stay in scope
        // until replyRecords has copied the page. The other three cases rely on the same.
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
    // An unknown name gets an empty page and not an error, and the store is not read for it. The
    // reply repeats the name without its suffix: "foo-issues" is answered with the tab "foo".
    replyStreamedJSON(reply, [head = pageHead(tab, query, TablePage{})](json::Writer& w) {
        writePage(
            w, head,
            [](json::Writer& out) {
                out.beginArray();
                out.endArray();
            },
            nullptr, false);
    });
}

} // namespace orv
