#include "tables/table_pages.h"

#include "core/parallel_chunks.h"
#include "core/text.h"
#include "tables/table_filters.h"
#include "tables/table_query.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>
#include <utility>

namespace orv {

namespace {

// The light row's snippet, seen in the row or unpacked into `buffer`. A
// character that starts before the cut ends at most three bytes past it, so
// that much of the text settles the cut, and a packed snippet is unpacked no
// further.
std::string_view lightSnippet(const PackedText& snippet, std::string& buffer)
{
    return cutAtCharBoundary(snippet.prefix(kLightSnippetBytes + 3, buffer), kLightSnippetBytes);
}

ValueView textView(std::string_view text)
{
    ValueView view;
    if (!text.empty()) {
        view.kind = ValueView::Kind::String;
        view.text = text;
    }
    return view;
}

// ---------------------------------------------------------------------------
// The light row as a view

class LightPageSchema final : public RowSchema {
public:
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
        std::vector<ColumnKind> kinds = fieldColumnKinds<PageResult>();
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
            if (cut == Cut::Drop) {
                kinds[keys.size() - 1] = ColumnKind::kAbsent;
            }
        }
        setKeys(std::move(keys), std::move(kinds));
    }

    ValueView value(const void* row, const void* context, std::size_t i) const override
    {
        const auto& page = *static_cast<const PageResult*>(row);
        const auto& spec = specs_[i];
        switch (cuts_[i]) {
        case Cut::Drop:
            return ValueView{};
        case Cut::Snippet: {
            auto buffer = std::make_shared<std::string>();
            ValueView view = textView(lightSnippet(page.TextSnippet, *buffer));
            if (view.text.data() == buffer->data()) {
                view.held = std::move(buffer);
            }
            return view;
        }
        case Cut::CrawlPath: {
            ValueView view = json::fieldView(spec, page);
            view.count = std::min(view.count, kLightCrawlPathEntries);
            return view;
        }
        case Cut::Inlinks: {
            ValueView view = json::fieldView(spec, page);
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

    ValueView valueInto(const void* row, const void* context, std::size_t i, std::string& buffer) const override
    {
        if (cuts_[i] == Cut::Snippet) {
            // The search reads this for every row it does not match otherwise.
            return textView(lightSnippet(static_cast<const PageResult*>(row)->TextSnippet, buffer));
        }
        return value(row, context, i);
    }

private:
    enum class Cut : std::uint8_t { None, Drop, Snippet, CrawlPath, Inlinks };

    static const json::Fields<PageResult>& fields() { return jsonFields(json::Tag<PageResult>{}); }

    // Held here: the search reads every position of every row through it.
    const std::vector<json::FieldSpec<PageResult>>& specs_ = fields().specs();
    std::vector<Cut> cuts_;
};

const LightPageSchema& lightSchema()
{
    static const LightPageSchema schema;
    return schema;
}

// ---------------------------------------------------------------------------
// Page rows behind a tab

// A sitemap URL that no crawled row answers for. It was never fetched, so it
// carries no status: a 0 with the title "Sitemap" is how the page tells it from
// a crawled row.
PageResult syntheticSitemapRow(std::string url)
{
    PageResult row;
    row.URL = std::move(url);
    row.Title = "Sitemap";
    row.InSitemap = true;
    return row;
}

constexpr std::string_view kNotCrawledIssue = "sitemap_url_not_crawled";

// The sitemap URLs that stand as rows of their own: each once, in list order,
// and only when no crawled row answers for it, so a crawled URL is shown once,
// with its own status. After the enrichment its sitemap table says which URLs
// were not crawled (it matches URLs as they compare, a trailing slash or the
// host's case aside); before it, during a crawl, a URL is crawled when a row
// holds it exactly.
std::vector<std::string> uncrawledSitemapURLs(std::vector<std::string> sitemapURLs, const PageRows& internal,
                                              const std::vector<std::string>& notCrawled, bool enriched)
{
    std::unordered_set<std::string_view> crawled;
    std::unordered_set<std::string_view> uncrawled;
    if (enriched) {
        uncrawled.insert(notCrawled.begin(), notCrawled.end());
    }
    else {
        for (const PageRow& row : internal) {
            crawled.insert(trimSpace(row->URL));
        }
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> taken;
    for (std::string& url : sitemapURLs) {
        const std::string_view key = trimSpace(url);
        const bool stands = enriched ? uncrawled.contains(url) : !crawled.contains(key);
        if (key.empty() || !stands || !taken.emplace(key).second) {
            continue;
        }
        out.push_back(std::move(url));
    }
    return out;
}

// Asking the registry costs a look-up in a large map per row, so the counts of
// all rows are taken only when the query can read them: a search text that
// could lie in a number's text (every value is searched) or a sort by the
// count. No tab rule and no filter reads "inlinks_count"; otherwise only the
// rows of the page are counted.
bool queryReadsCounts(const TableQuery& query)
{
    return searchMayMatchIntegers(query.q) || parseSortParam(query.sort).key == "inlinks_count";
}

void takeFreshCounts(TabRows& source, const InlinkRegistry& registry)
{
    if (!source.freshCounts) {
        return;
    }
    source.counts.resize(source.rows.size());
    forChunks(source.rows.size(), threadsFor(source.rows.size()), [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t i = begin; i < end; ++i) {
            source.counts[i] = static_cast<std::int64_t>(registry.Count(source.rows[i]->URL));
        }
    });
}

// The tabs whose rule reads the duplicate groups.
bool readsDupeGroups(std::string_view tab)
{
    return tab == "titles" || tab == "descriptions";
}

TabRows tabRowsOf(const AppState& state, std::string_view tab)
{
    TabRows source;
    source.tab = std::string(tab);
    source.freshCounts = tab != "external";
    PageRows titleGroups, descGroups;
    std::vector<std::string> sitemapURLs;
    std::vector<std::string> notCrawled;
    bool enriched = false;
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
        if (readsDupeGroups(tab)) {
            titleGroups = d.titleDupes;
            descGroups = d.descDupes;
        }
        if (tab == "sitemaps") {
            sitemapURLs = d.report.SitemapURLs;
            enriched = !d.sitemapIssues.empty();
            for (const SitemapIssue& issue : d.sitemapIssues) {
                if (issue.Issue == kNotCrawledIssue) {
                    notCrawled.push_back(issue.URL);
                }
            }
        }
    });
    if (tab == "sitemaps") {
        std::vector<std::string> standing =
            uncrawledSitemapURLs(std::move(sitemapURLs), source.rows, notCrawled, enriched);
        std::erase_if(source.rows, [](const PageRow& row) { return !row->InSitemap; });
        source.synthetic.reserve(standing.size());
        for (auto& url : standing) {
            source.synthetic.push_back(syntheticSitemapRow(std::move(url)));
        }
    }
    source.dupes = DupeGroups(std::move(titleGroups), std::move(descGroups));
    return source;
}

std::vector<RowView> lightViews(const TabRows& source)
{
    std::vector<RowView> views;
    views.reserve(source.size());
    const bool counted = source.freshCounts && source.counts.size() == source.rows.size();
    for (std::size_t i = 0; i < source.rows.size(); ++i) {
        views.push_back(lightPageView(*source.rows[i], counted ? &source.counts[i] : nullptr));
    }
    for (const auto& row : source.synthetic) {
        views.push_back(lightPageView(row, nullptr));
    }
    return views;
}

PageResult lightCopy(const TabRows& source, std::size_t i, const InlinkRegistry& registry)
{
    PageResult light = lightPageRow(source.at(i));
    if (source.freshCounts && i < source.rows.size()) {
        light.Inlinks =
            i < source.counts.size() ? source.counts[i] : static_cast<std::int64_t>(registry.Count(light.URL));
    }
    return light;
}

} // namespace

DupeGroups::DupeGroups(PageRows titleGroupRows, PageRows descGroupRows)
    : titleRows(std::move(titleGroupRows)), descRows(std::move(descGroupRows)), titles(dupeMembers(titleRows)),
      descriptions(dupeMembers(descRows))
{
}

// ---------------------------------------------------------------------------
// Light rows

std::string_view cutAtCharBoundary(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text;
    }
    // Whole characters, an invalid byte counting as one, are cut before the
    // first one that would end past the cut. A character takes continuation
    // bytes only after its first byte, so every other byte starts one, and the
    // character that holds the byte at the cut starts at most three bytes
    // before it; found there, the text before the cut is never walked.
    std::size_t start = maxBytes;
    while (start > 0 && maxBytes - start < 3 && isUtf8Continuation(text[start])) {
        --start;
    }
    if (!isUtf8Continuation(text[start])) {
        std::size_t next = start;
        decodeUtf8(text, next);
        if (next > maxBytes) {
            return text.substr(0, start);
        }
    }
    // The byte at the cut is a continuation byte that no character took.
    return text.substr(0, maxBytes);
}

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
    std::string buffer;
    light.TextSnippet = PackedText(lightSnippet(row.TextSnippet, buffer));
    if (light.CrawlPath.size() > kLightCrawlPathEntries) {
        light.CrawlPath.resize(kLightCrawlPathEntries);
    }
    return light;
}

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

RowView lightPageView(const PageResult& row, const std::int64_t* inlinks)
{
    return RowView(&row, lightSchema(), inlinks);
}

PageResult CountedRows::at(std::size_t i) const
{
    PageResult row = *rows[i];
    if (i < counts.size()) {
        row.Inlinks = counts[i];
    }
    return row;
}

CountedRows countedRows(const PageRows& rows, const InlinkRegistry& registry, std::size_t cap)
{
    CountedRows counted;
    const std::size_t n = std::min(rows.size(), cap);
    counted.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    counted.counts.reserve(n);
    for (const PageRow& row : counted.rows) {
        counted.counts.push_back(static_cast<std::int64_t>(registry.Count(row->URL)));
    }
    return counted;
}

TabRows tabRows(const AppState& state, std::string_view tab)
{
    return tabRowsOf(state, tab);
}

TablePage queryTabRows(TabRows& rows, const TableQuery& query, const InlinkRegistry& registry)
{
    if (queryReadsCounts(query)) {
        takeFreshCounts(rows, registry);
    }
    const std::vector<RowView> views = lightViews(rows);
    return filterSortPage(query, views, rows.dupes.context());
}

PageResult lightRowAt(const TabRows& rows, std::size_t i, const InlinkRegistry& registry)
{
    return lightCopy(rows, i, registry);
}

std::function<bool(const PageResult&)> tabRowRule(const TabRows& rows)
{
    const TabRule rule = resolveTabDefault(rows.tab);
    if (rule == nullptr) {
        return [](const PageResult&) { return true; };
    }
    return [rule, context = rows.dupes.context()](const PageResult& row) {
        return rule(lightPageView(row, nullptr), context);
    };
}

std::vector<PageResult> tablePageRowsForTab(const AppState& state, std::string_view tab)
{
    const TabRows source = tabRowsOf(state, tab);
    std::vector<PageResult> rows;
    rows.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        rows.push_back(lightCopy(source, i, state.inlinks()));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Totals

TableTotalsBase tableTotalsBase(const AuditData& d)
{
    TableTotalsBase base;
    base.internal = d.internal;
    base.titleDupes = d.titleDupes;
    base.descDupes = d.descDupes;
    auto& totals = base.sizes;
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
    return base;
}

std::map<std::string, std::int64_t> tableTotalsSnapshot(const AppState& state)
{
    return finishTableTotals(state.read([](const AuditData& d) { return tableTotalsBase(d); }));
}

std::map<std::string, std::int64_t> finishTableTotals(TableTotalsBase base)
{
    std::map<std::string, std::int64_t> totals = std::move(base.sizes);
    const PageRows& internal = base.internal;
    const DupeGroups dupes(std::move(base.titleDupes), std::move(base.descDupes));
    const FilterContext context = dupes.context();
    std::array<TabRule, kInternalSubTabs.size()> rules{};
    std::array<std::int64_t, kInternalSubTabs.size()> counts{};
    for (std::size_t t = 0; t < rules.size(); ++t) {
        rules[t] = resolveTabDefault(kInternalSubTabs[t]);
    }
    const unsigned chunks = threadsFor(internal.size());
    std::vector<std::array<std::int64_t, kInternalSubTabs.size()>> partial(chunks);
    forChunks(internal.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
        auto& mine = partial[c];
        mine.fill(0);
        for (std::size_t i = begin; i < end; ++i) {
            const RowView view = viewRow(*internal[i]);
            for (std::size_t t = 0; t < rules.size(); ++t) {
                if (rules[t] == nullptr || rules[t](view, context)) {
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
        if (counts[t] > 0) {
            totals[std::string(kInternalSubTabs[t])] = counts[t];
        }
    }
    return totals;
}

} // namespace orv
