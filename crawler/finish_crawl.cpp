#include "core/parallel_chunks.h"
#include "core/text.h"
#include "core/time_format.h"
#include "crawler/audit_paths.h"
#include "crawler/crawler.h"
#include "crawler/detail/frontier_offers.h"
#include "crawler/detail/stop_wait.h"
#include "crawler/sitemap_robots.h"
#include "crawler/url_rules.h"
#include "net/http_client.h"
#include "store/dupe_table.h"
#include "store/text_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace orv {
namespace {

constexpr std::size_t kManualRefetchLimit = 300;
constexpr int kRefetchPasses = 3;
// The rows one step of the end of the crawl changes under the store's write
// lock: readers wait for a block at most, never for the whole crawl.
constexpr std::size_t kRowBlock = 4096;
// How far ahead of the link it numbers the walk asks for a link's handle.
constexpr std::size_t kAheadLinks = 8;

bool unanswered(const PageResult& row)
{
    return row.Status == 0 && !trimSpace(row.URL).empty();
}

// A refetched row keeps where the crawl found it.
void keepPlacement(PageResult& fetched, const PageResult& old)
{
    fetched.Depth = old.Depth;
    fetched.CrawlPath = old.CrawlPath;
    fetched.ParentURL = old.ParentURL;
    fetched.DiscoveredFrom = old.DiscoveredFrom;
    fetched.InSitemap = old.InSitemap;
}

// A refetch that fails is one more unanswered attempt, as it is in the crawl:
// status 0 and the failure's text. While the crawl's pool and learners are
// there, a refetched page shares its texts and dictionaries with the crawl's.
ScrapedPage refetch(CrawlContext& context, const std::string& url, const std::string& baseURL, const HTTPClient& client,
                    const CrawlOptions& options, std::stop_token stop)
{
    try {
        return scrapePage(url, baseURL, client, options, context.timings.retry, context.crawlTexts, stop,
                          context.crawlSnippets);
    }
    catch (const std::exception& e) {
        ScrapedPage failed;
        failed.row.URL = url;
        failed.row.ErrorText = SharedText(cleanNetError(e.what()));
        return failed;
    }
}

std::int64_t countUnanswered(const PageRows& rows)
{
    return std::count_if(rows.begin(), rows.end(), [](const PageRow& row) { return unanswered(*row); });
}

std::vector<std::string> sitemapURLs(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.report.SitemapURLs; });
}

// The store's rows as they stand, with fresh inlink counts, and the lists
// derived from them, as replaceInternalRows stores a list: `held` is the
// caller's copy of the store's list.
void storeRowsAsTheyAre(AppState& state, PageRows& held)
{
    std::vector<std::int64_t> inlinks;
    for (std::size_t first = 0; first < held.size(); first += kRowBlock) {
        const std::size_t end = std::min(held.size(), first + kRowBlock);
        inlinks.clear();
        for (std::size_t i = first; i < end; ++i) {
            inlinks.push_back(static_cast<std::int64_t>(state.inlinks().Count(held[i]->URL)));
        }
        state.changeInternalRows(held, first, end,
                                 [&](std::size_t i, PageResult& row) { row.Inlinks = inlinks[i - first]; });
    }
    state.rederiveRowLists(held);
}

// Enrichment and issue tables into the store, its rows enriched where they
// lie; without an enrichment hook the rows and links stay as crawled. Gives
// the rows as the store now holds them: the running flag keeps every other
// writer away, so they are this run's.
PageRows enrichAndStore(CrawlContext& context)
{
    AppState& state = context.state;
    if (context.hooks.enrich) {
        context.hooks.enrich(state);
    }
    else {
        PageRows held = state.read([](const AuditData& d) { return d.internal; });
        storeRowsAsTheyAre(state, held);
        state.replaceIssueTables({}, {}, {}, {});
    }
    return state.read([](const AuditData& d) { return d.internal; });
}

void takeHomeFields(SiteInfo& site, const PageResult& row)
{
    site.Title = row.Title;
    site.Desc = row.Desc;
    site.H1 = row.H1;
    site.Lang = row.Lang;
    site.Charset = row.Charset;
    site.Viewport = row.Viewport;
    site.HasFavicon = row.HasFavicon;
    site.HasSchema = row.HasSchema;
    site.SchemaTypes = row.SchemaTypes;
    site.OGTitle = row.OGTitle;
    site.OGDesc = row.OGDesc;
    site.OGImage = row.OGImage;
    site.OGType = row.OGType;
    site.Canonical = row.Canonical;
    site.LoadTime = row.LoadTime;
    site.Size = row.Size;
    site.Status = row.Status;
    site.Indexed = row.Indexed;
}

void checkUniqueness(CrawlContext& context, const std::string& baseURL, const CrawlParams& params)
{
    AppState& state = context.state;
    bool haveResult = false;
    if (trimSpace(params.ContentWatchKey).empty()) {
        state.addLog("Content Watch: пропущен — API ключ не указан");
    }
    else {
        state.addLog("Content Watch: запуск проверки уникальности");
        state.broadcast("status", json::Object{{"msg", "Проверка уникальности Content Watch..."}, {"crawling", true}});
        Result<double> percent = context.hooks.checkContentWatch
                                     ? context.hooks.checkContentWatch(baseURL, params.ContentWatchKey)
                                     : Result<double>(makeError("проверка уникальности недоступна"));
        if (percent) {
            state.write([&](AuditData& d) {
                d.siteInfo.UniqueChecked = true;
                d.siteInfo.UniquePercent = *percent;
                d.siteInfo.UniqueProvider = "Content Watch";
            });
            state.addLog(printfText("Content Watch uniqueness: %.1f%%", *percent));
            haveResult = true;
        }
        else {
            std::string message = percent.error().message;
            state.write([&](AuditData& d) { d.siteInfo.UniqueError = message; });
            state.addLog("Content Watch: " + message);
        }
    }
    if (!haveResult && params.UniqueChecked) {
        double manual = std::clamp(params.UniquePercent, 0.0, 100.0);
        state.write([&](AuditData& d) {
            d.siteInfo.UniqueChecked = true;
            d.siteInfo.UniquePercent = manual;
            d.siteInfo.UniqueProvider = "manual";
        });
        state.addLog(printfText("Уникальность: ручной процент %.1f%%", manual));
    }
}

// The shortest clicks from the start: for each row its depth (-1 where no
// followed link reaches it) and the row it is reached from (kNoParent for a
// start and an unreached row). `rowAt(i)` gives row i; the rows must stay
// alive and their URLs, redirects and outlinks unchanged while this runs.
struct ClickWalk {
    static constexpr std::uint32_t kNoParent = UINT32_MAX;

    // The rows by URL, each row's number its value: the rows' URLs are their
    // crawl keys, each admitted once. Only read once it is filled, so any
    // number of threads may look up at once.
    TextTable rows{0, 0};
    std::vector<std::uint32_t> parent;
    std::vector<std::int64_t> depth;

    bool reached(std::size_t i) const { return depth[i] >= 0; }
    // The row of exactly this URL, kNoParent when none.
    std::uint32_t rowOf(std::string_view url) const
    {
        const std::size_t slot = rows.probe(url, TextTable::hashOf(url));
        return rows.idAt(slot) == TextTable::kNone ? kNoParent : rows.valueAt(slot);
    }
};

// The table of the rows' URLs, sized for them; the beginning a spread of them
// share is kept once.
template <class RowAt> TextTable rowTable(std::uint32_t count, RowAt rowAt)
{
    std::string_view prefix = count > 0 ? std::string_view(rowAt(0).URL) : std::string_view();
    const std::uint32_t step = std::max<std::uint32_t>(1, count / 256);
    for (std::uint32_t i = 0; i < count && !prefix.empty(); i += step) {
        const std::string& url = rowAt(i).URL;
        const auto differ = std::mismatch(prefix.begin(), prefix.end(), url.begin(), url.end());
        prefix = prefix.substr(0, static_cast<std::size_t>(differ.first - prefix.begin()));
    }
    std::size_t characters = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        characters += rowAt(i).URL.size();
    }
    TextTable table(count, characters, std::string(prefix));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string& url = rowAt(i).URL;
        const std::size_t hash = TextTable::hashOf(url);
        std::size_t slot = table.probe(url, hash);
        if (table.idAt(slot) == TextTable::kNone) {
            table.add(slot, url, hash, i);
        }
    }
    return table;
}

// Texts numbered by the address of their block: a site's pages repeat the
// same menu and footer links, and the crawl's pool gives equal texts one
// block, so the block's address stands for the text. The address is known
// from the text's handle, without the block itself being read. The texts must
// stay alive, and so keep their blocks, while the numbers are used.
class TextAddresses {
public:
    explicit TextAddresses(std::size_t expected)
    {
        std::size_t slots = 16;
        while (slots < 2 * expected) {
            slots *= 2;
        }
        slots_.assign(slots, Slot{});
    }

    // The text's number, numbering it (the next one) on first sight.
    std::uint32_t number(const SharedText& text)
    {
        const std::string* address = &text.str();
        std::size_t at = find(address);
        if (slots_[at].address == nullptr) {
            if (2 * (texts_.size() + 1) > slots_.size()) {
                grow();
                at = find(address);
            }
            slots_[at] = Slot{address, static_cast<std::uint32_t>(texts_.size())};
            texts_.push_back(&text);
        }
        return slots_[at].number;
    }
    // Numbered texts by number.
    const std::vector<const SharedText*>& texts() const { return texts_; }

private:
    struct Slot {
        const std::string* address = nullptr;
        std::uint32_t number = 0;
    };

    std::size_t find(const std::string* address) const
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = ((reinterpret_cast<std::uintptr_t>(address) >> 3) * 0x9E3779B97F4A7C15ULL >> 20) & mask;
        while (slots_[at].address != nullptr && slots_[at].address != address) {
            at = (at + 1) & mask;
        }
        return at;
    }
    void grow()
    {
        std::vector<Slot> old(2 * slots_.size(), Slot{});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.address != nullptr) {
                slots_[find(slot.address)] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::vector<const SharedText*> texts_;
};

template <class RowAt>
ClickWalk walkClicks(std::size_t count, RowAt rowAt, const CrawlStart& start, const std::string& baseURL,
                     const CrawlOptions& options)
{
    if (count >= ClickWalk::kNoParent) {
        throw std::length_error("too many rows to count clicks over");
    }
    const auto rows = static_cast<std::uint32_t>(count);
    ClickWalk walk;
    walk.rows = rowTable(rows, rowAt);
    const auto rowOfAddress = [&](std::string_view address) { return walk.rowOf(normalizeCrawlURL(address, options)); };
    // Each outlink text asked once, and all of them before the walk: each row
    // of a distinct text is found on its own (a URL parsed and its crawl key
    // looked up), so they are found in parallel chunks over the texts. The
    // rows hold every text while this runs.
    TextAddresses outlinks(start.pageLinks ? count : 0);
    std::vector<std::uint32_t> rowOfOutlink;
    if (start.pageLinks) {
        for (std::uint32_t i = 0; i < rows; ++i) {
            const std::vector<SharedText>& links = rowAt(i).Outlinks;
            // Each handle's table slot is asked for a few links ahead.
            for (std::size_t k = 0; k < links.size(); ++k) {
                if (k + kAheadLinks < links.size()) {
                    links[k + kAheadLinks].prefetch();
                }
                (void)outlinks.number(links[k]);
            }
        }
        const std::vector<const SharedText*>& texts = outlinks.texts();
        rowOfOutlink.resize(texts.size());
        forChunks(texts.size(), threadsFor(texts.size()), [&](std::size_t begin, std::size_t end, unsigned) {
            for (std::size_t t = begin; t < end; ++t) {
                rowOfOutlink[t] = rowOfAddress(*texts[t]);
            }
        });
    }

    walk.parent.assign(rows, ClickWalk::kNoParent);
    walk.depth.assign(rows, -1);
    std::vector<std::uint32_t> order; // breadth first: every parent before its children
    order.reserve(rows);
    for (const std::string& key : start.keys) {
        const std::uint32_t row = walk.rowOf(key);
        if (row != ClickWalk::kNoParent && walk.depth[row] < 0) {
            walk.depth[row] = 0;
            order.push_back(row);
        }
    }
    for (std::size_t next = 0; next < order.size(); ++next) {
        const std::uint32_t from = order[next];
        const auto reach = [&](std::uint32_t to) {
            if (to != ClickWalk::kNoParent && walk.depth[to] < 0) {
                walk.depth[to] = walk.depth[from] + 1;
                walk.parent[to] = from;
                order.push_back(to);
            }
        };
        const PageResult& row = rowAt(from);
        if (const std::string redirect = detail::offeredRedirect(row, baseURL); !redirect.empty()) {
            reach(rowOfAddress(redirect));
        }
        if (!start.pageLinks) {
            continue;
        }
        const std::vector<SharedText>& links = row.Outlinks;
        for (std::size_t k = 0; k < links.size(); ++k) {
            if (k + kAheadLinks < links.size()) {
                links[k + kAheadLinks].prefetch();
            }
            reach(rowOfOutlink[outlinks.number(links[k])]);
        }
    }
    return walk;
}

// Each reached row's URL as a handle, for the paths the walk settles: the last
// entry of the row's path when that is the row's own URL (a crawled row's path
// ends with its key, as the crawl's handle), else the handle `texts` gives
// (the crawl's pool when there is one, else one made here). So every path
// that passes through a row holds the one text.
template <class RowAt>
std::vector<SharedText> urlHandles(const ClickWalk& walk, std::size_t rows, RowAt rowAt, ConcurrentTextPool* texts)
{
    std::vector<SharedText> handles(rows);
    TextPool own;
    for (std::size_t i = 0; i < rows; ++i) {
        if (!walk.reached(i)) {
            continue;
        }
        const PageResult& row = rowAt(i);
        if (!row.CrawlPath.empty() && row.CrawlPath.back() == row.URL) {
            handles[i] = row.CrawlPath.back();
        }
        else {
            handles[i] = texts != nullptr ? texts->intern(row.URL) : own.intern(row.URL);
        }
    }
    return handles;
}

// Gives reached row i the place the walk found: its depth, parent and path.
// A path is the row's ancestors from the start and the row, the earliest
// entries dropped beyond the cap: what each parent's path and the row would
// give, as crawlPathFor gives it, without the parents' paths being settled
// first. Fields that already hold what they would get are left alone, so an
// unchanged path is never built again. `urls` is urlHandles of the walk.
template <class RowAt>
void settlePlace(const ClickWalk& walk, std::size_t i, PageResult& row, RowAt rowAt,
                 const std::vector<SharedText>& urls)
{
    row.Depth = walk.depth[i];
    const std::uint32_t parent = walk.parent[i];
    if (parent == ClickWalk::kNoParent) {
        row.ParentURL.clear();
    }
    else if (const std::string& parentURL = rowAt(parent).URL; row.ParentURL != parentURL) {
        row.ParentURL = parentURL;
    }
    const auto entries = static_cast<std::size_t>(std::min<std::int64_t>(walk.depth[i] + 1, kMaxCrawlPath));
    bool same = row.CrawlPath.size() == entries;
    std::size_t at = i;
    for (std::size_t k = entries; same && k-- > 0; at = walk.parent[at]) {
        same = row.CrawlPath[k] == urls[at];
    }
    if (same) {
        return;
    }
    std::vector<SharedText> path(entries);
    at = i;
    for (std::size_t k = entries; k-- > 0; at = walk.parent[at]) {
        path[k] = urls[at];
    }
    row.CrawlPath = std::move(path);
}

// The store's link records whose source is a row take the row's settled depth.
template <class RowAt> void settleLinkDepths(AppState& state, const ClickWalk& walk, RowAt rowAt)
{
    state.setLinkSourceDepths([&](const SharedText& source) -> std::optional<std::int64_t> {
        const std::uint32_t i = walk.rowOf(source);
        if (i == ClickWalk::kNoParent) {
            return std::nullopt;
        }
        return walk.reached(i) ? walk.depth[i] : rowAt(i).Depth;
    });
}

} // namespace

void autoRecrawlZeroRows(CrawlContext& context, const std::string& baseURL, PageRows& held, std::stop_token stop,
                         const CrawlOptions& options)
{
    AppState& state = context.state;
    std::int64_t count = countUnanswered(held);
    if (count == 0 || stop.stop_requested()) {
        return;
    }
    HTTPClient client = clientFor(ClientUse::AutomaticRefetch);
    state.addLog(printfText("No Response 0: автоматическая перепроверка %lld URL", static_cast<long long>(count)));
    for (int pass = 1; pass <= kRefetchPasses; ++pass) {
        if (stop.stop_requested()) {
            return;
        }
        std::int64_t tried = 0;
        std::int64_t answered = 0;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!unanswered(*held[i])) {
                continue;
            }
            if (stop.stop_requested()) {
                return;
            }
            const std::string url = held[i]->URL;
            ScrapedPage page = refetch(context, url, baseURL, client, options, stop);
            if (page.row.URL.empty()) {
                page.row.URL = url;
            }
            const bool answer = page.row.Status != 0;
            if (answer || !trimSpace(page.row.ErrorText).empty()) {
                state.changeInternalRows(held, i, i + 1, [&](std::size_t, PageResult& row) {
                    if (answer) {
                        keepPlacement(page.row, row);
                        row = std::move(page.row);
                    }
                    else {
                        row.ErrorText = page.row.ErrorText;
                        row.LoadTime = page.row.LoadTime;
                    }
                });
            }
            if (answer) {
                state.addLog(printfText("No Response 0: %s -> HTTP %lld", held[i]->URL.c_str(),
                                        static_cast<long long>(held[i]->Status)));
                ++answered;
            }
            ++tried;
            if (tried % 25 == 0) {
                state.broadcast("status",
                                json::Object{{"msg", printfText("Перепроверяю No Response 0: круг %d, %lld URL", pass,
                                                                static_cast<long long>(tried))},
                                             {"crawling", true}});
            }
        }
        std::int64_t left = countUnanswered(held);
        state.addLog(printfText("No Response 0: круг %d завершён, восстановлено %lld, осталось %lld", pass,
                                static_cast<long long>(answered), static_cast<long long>(left)));
        if (left == 0) {
            break;
        }
        if (!detail::pauseUnlessStopped(stop, context.timings.refetchPauses[static_cast<std::size_t>(pass - 1)])) {
            return;
        }
    }
    storeRowsAsTheyAre(state, held);
}

void settleClickDepths(AppState& state, std::vector<PageResult>& rows, const CrawlStart& start,
                       const std::string& baseURL, const CrawlOptions& options)
{
    const auto rowAt = [&](std::size_t i) -> const PageResult& { return rows[i]; };
    const ClickWalk walk = walkClicks(rows.size(), rowAt, start, baseURL, options);
    const std::vector<SharedText> urls = urlHandles(walk, rows.size(), rowAt, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (walk.reached(i)) {
            settlePlace(walk, i, rows[i], rowAt, urls);
        }
    }
    settleLinkDepths(state, walk, rowAt);
}

namespace {

// settleClickDepths over the store's rows where they lie, a block at a time;
// `held` is the caller's copy of the store's list, `texts` null or the crawl's pool.
void settleStoredClickDepths(AppState& state, PageRows& held, const CrawlStart& start, const std::string& baseURL,
                             const CrawlOptions& options, ConcurrentTextPool* texts)
{
    const auto rowAt = [&](std::size_t i) -> const PageResult& { return *held[i]; };
    ClickWalk walk = walkClicks(held.size(), rowAt, start, baseURL, options);
    settleLinkDepths(state, walk, rowAt);
    walk.rows = TextTable(0, 0);
    const std::vector<SharedText> urls = urlHandles(walk, held.size(), rowAt, texts);
    for (std::size_t first = 0; first < held.size(); first += kRowBlock) {
        const std::size_t end = std::min(held.size(), first + kRowBlock);
        state.changeInternalRows(held, first, end, [&](std::size_t i, PageResult& row) {
            if (walk.reached(i)) {
                settlePlace(walk, i, row, rowAt, urls);
            }
        });
    }
}

// What the end of the crawl read about robots.txt and the sitemaps; the site
// record and the report record both describe it.
struct SiteFiles {
    RobotsFile robots;
    std::vector<std::string> robotsMessages;
    std::vector<std::string> sitemap;
};

struct DupeCounts {
    std::int64_t title = 0;
    std::int64_t description = 0;
};

DupeCounts storedDupeCounts(const AppState& state)
{
    return state.read([](const AuditData& d) {
        return DupeCounts{static_cast<std::int64_t>(d.titleDupes.size()),
                          static_cast<std::int64_t>(d.descDupes.size())};
    });
}

SiteFiles readSiteFiles(const std::string& baseURL, std::vector<std::string> sitemap)
{
    SiteFiles files;
    files.robots = checkRobots(baseURL, clientFor(ClientUse::RobotsAtEnd));
    files.robotsMessages = validateRobots(files.robots.content);
    files.sitemap = std::move(sitemap);
    return files;
}

// A new site record from the enriched rows; the home page's head fields are the
// ones the driver recorded for this crawl.
void storeSiteRecord(AppState& state, const std::string& baseURL, const SiteFiles& files, const PageRows& rows)
{
    SiteInfo site;
    site.BaseURL = baseURL;
    site.IsHTTPS = baseURL.starts_with("https://");
    site.RobotsExists = files.robots.found;
    site.RobotsContent = files.robots.content;
    site.RobotsIssues = files.robotsMessages;
    site.SitemapExists = !files.sitemap.empty();
    site.SitemapCount = static_cast<std::int64_t>(files.sitemap.size());
    auto home = std::find_if(rows.begin(), rows.end(),
                             [&](const PageRow& row) { return row->URL == baseURL + "/" || row->URL == baseURL; });
    if (home != rows.end()) {
        takeHomeFields(site, **home);
    }
    if (site.Title.empty() && !rows.empty()) {
        takeHomeFields(site, *rows.front());
    }
    state.write([&](AuditData& d) {
        const SiteInfo& crawled = d.siteInfo;
        site.H2s = crawled.H2s;
        site.H3s = crawled.H3s;
        site.AllMeta = crawled.AllMeta;
        site.ExtScripts = crawled.ExtScripts;
        site.IntScripts = crawled.IntScripts;
        site.ExtStyles = crawled.ExtStyles;
        site.IntStyles = crawled.IntStyles;
        site.NofollowLinks = crawled.NofollowLinks;
        d.siteInfo = std::move(site);
    });
}

// The totals and the analysis date.
void storeTotals(AppState& state, const PageRows& rows, std::int64_t externalCount)
{
    std::int64_t words = 0, images = 0, noAlt = 0, h2 = 0, h3 = 0, h1 = 0;
    for (const PageRow& row : rows) {
        words += row->WordCount;
        images += row->ImgCount;
        noAlt += row->ImgNoAlt;
        h2 += row->H2Count;
        h3 += row->H3Count;
        h1 += row->H1.empty() ? 0 : 1;
    }
    std::string date = analysisDate(std::chrono::system_clock::now());
    state.write([&](AuditData& d) {
        SiteInfo& s = d.siteInfo;
        s.TotalWords = words;
        s.TotalImgs = images;
        s.TotalImgNoAlt = noAlt;
        s.TotalH2 = h2;
        s.TotalH3 = h3;
        s.TotalH1 = h1;
        s.TotalExtLinks = externalCount;
        s.TotalIntLinks = static_cast<std::int64_t>(rows.size());
        s.AnalysisDate = date;
    });
}

void runSiteLookups(CrawlContext& context, const std::string& baseURL, const CrawlParams& params)
{
    if (context.hooks.gatherTechInfo) {
        context.hooks.gatherTechInfo(context.state, baseURL);
    }
    checkUniqueness(context, baseURL, params);
}

void storeReport(AppState& state, const std::string& baseURL, SiteFiles files, const PageRows& rows,
                 const PageRows& external)
{
    AuditReport report;
    report.SiteURL = baseURL;
    report.RobotsExists = files.robots.found;
    report.RobotsOK = files.robots.found && files.robotsMessages.empty();
    report.RobotsIssues = std::move(files.robotsMessages);
    report.SitemapOK = !files.sitemap.empty();
    report.SitemapURLs = std::move(files.sitemap);
    report.Rows = rows;
    report.External = external;
    // The previous record may be the last holder of an earlier audit's rows:
    // they are freed after the lock, not under it.
    state.write([&](AuditData& d) {
        report.SiteInfo = d.siteInfo;
        report.Sitemaps = sitemapReading(d.params);
        std::swap(d.report, report);
    });
}

// The automatic workbook, written on a thread of its own from the moment the
// rows are final: it reads them alone, so it goes on beside the site's
// lookups and the issues library. A failure is logged when the workbook is
// awaited, where its line came when it was written after them.
class Workbook {
public:
    Workbook(CrawlContext& context, const std::string& baseURL, const PageRows& rows)
        : context_(context), baseURL_(baseURL), rows_(rows), wanted_(!rows.empty() && context.hooks.exportXLSX)
    {
        if (!wanted_) {
            return;
        }
        try {
            writer_ = std::jthread([this] { write(); });
            onThread_ = true;
        }
        catch (const std::system_error&) {
            // No thread to be had: written when awaited.
        }
    }

    // Waits for the workbook, or writes it now, and logs a failure.
    void finish()
    {
        if (onThread_) {
            writer_.join();
        }
        else if (wanted_) {
            write();
        }
        wanted_ = false;
        onThread_ = false;
        // A workbook that cannot be written changes nothing else; the log says why.
        if (failure_) {
            try {
                std::rethrow_exception(std::exchange(failure_, nullptr));
            }
            catch (const std::exception& e) {
                context_.state.addLog(std::string("Автоматическая выгрузка XLSX не удалась: ") + e.what());
            }
        }
    }

private:
    void write()
    {
        try {
            context_.hooks.exportXLSX(auditBaseName(baseURL_) + "_full.xlsx", rows_);
        }
        catch (...) {
            failure_ = std::current_exception();
        }
    }

    CrawlContext& context_;
    const std::string& baseURL_;
    const PageRows& rows_;
    bool wanted_;
    bool onThread_ = false;
    std::exception_ptr failure_;
    std::jthread writer_; // last: joined before anything it uses goes
};

// The issues library, the PageSpeed run and the automatic workbook.
void runEndHooks(CrawlContext& context, const std::string& baseURL, const CrawlParams& params, Workbook& workbook)
{
    AppState& state = context.state;
    if (context.hooks.rebuildIssues) {
        context.hooks.rebuildIssues(state);
    }
    if (context.hooks.runPageSpeedAsync) {
        context.hooks.runPageSpeedAsync(state, baseURL, params.PageSpeedKey);
    }
    workbook.finish();
}

void announceDone(AppState& state, std::int64_t total, DupeCounts dupes, std::int64_t externalCount)
{
    std::int64_t errors = state.read([](const AuditData& d) { return static_cast<std::int64_t>(d.errors.size()); });
    state.broadcast("done", json::Object{{"total", total},
                                         {"errors", errors},
                                         {"titleDupes", dupes.title},
                                         {"descDupes", dupes.description},
                                         {"external", externalCount}});
}

} // namespace

void finishCrawl(CrawlContext& context, std::stop_token stop, const std::string& baseURL, const CrawlOptions& options,
                 const CrawlParams& params, const CrawlStart& start)
{
    AppState& state = context.state;
    {
        // The store's rows are settled where they lie, a block at a time: no
        // copy of the crawl is made, and a row that a reader holds meanwhile
        // is changed on a copy of its own. Held here only until the
        // enrichment, which takes the rows itself.
        PageRows held = state.read([](const AuditData& d) { return d.internal; });
        // Before the refetch, which keeps a row's place: with many workers the
        // path that found a page first is often not its shortest, and a page
        // the sitemap listed was admitted at depth 0 however deep it lies.
        settleStoredClickDepths(state, held, start, baseURL, options, context.crawlTexts);
        if (!stop.stop_requested()) {
            autoRecrawlZeroRows(context, baseURL, held, stop, options);
        }
    }
    // Shared with the store, as the report record keeps them.
    const PageRows external = state.read([](const AuditData& d) { return d.external; });
    const auto externalCount = static_cast<std::int64_t>(external.size());
    std::vector<std::string> sitemap = sitemapURLs(state);

    // The store's rows from here on, read where they lie: the report record and
    // the workbook share them too, as do both duplicate tables.
    const PageRows rows = enrichAndStore(context);
    const DupeCounts dupes = storedDupeCounts(state);
    Workbook workbook(context, baseURL, rows);

    SiteFiles files = readSiteFiles(baseURL, std::move(sitemap));
    storeSiteRecord(state, baseURL, files, rows);
    storeTotals(state, rows, externalCount);
    runSiteLookups(context, baseURL, params);
    storeReport(state, baseURL, std::move(files), rows, external);
    runEndHooks(context, baseURL, params, workbook);
    announceDone(state, static_cast<std::int64_t>(rows.size()), dupes, externalCount);
}

RefetchOutcome recrawlZeroPages(CrawlContext& context, RunClaim claim, std::stop_token cancel)
{
    AppState& state = context.state;
    PageRows held;
    auto [baseURL, logins] = state.read([&](const AuditData& d) {
        held = d.internal;
        return std::tuple(d.baseURL, d.logins);
    });
    if (baseURL.empty() || held.empty()) {
        return RefetchOutcome{"no data", 0, 0};
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < held.size() && candidates.size() < kManualRefetchLimit; ++i) {
        if (unanswered(*held[i])) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return RefetchOutcome{};
    }
    HTTPClient client = clientFor(ClientUse::ManualRefetch);
    const auto checked = static_cast<std::int64_t>(candidates.size());
    state.addLog(printfText("Recrawl 0: перепроверяю %lld URL", static_cast<long long>(checked)));
    CrawlOptions fixed;
    fixed.StoreImages = true;
    fixed.StoreCSS = true;
    fixed.StoreJS = true;
    fixed.Logins = std::move(logins); // while the crawl that listed them is the current audit
    // The fetched rows wait here: a cancelled refetch stores nothing.
    std::vector<std::pair<std::size_t, PageResult>> fetched;
    for (std::size_t index : candidates) {
        if (cancel.stop_requested()) {
            return RefetchOutcome{"cancelled", 0, 0};
        }
        const PageResult& row = *held[index];
        ScrapedPage page = refetch(context, row.URL, baseURL, client, fixed, cancel);
        if (page.row.URL.empty()) {
            page.row.URL = row.URL;
        }
        if (page.row.Status == 0 && page.row.Title.empty() && page.row.Desc.empty() && page.row.ContentType.empty()) {
            continue;
        }
        keepPlacement(page.row, row);
        fetched.emplace_back(index, std::move(page.row));
    }
    if (cancel.stop_requested()) {
        return RefetchOutcome{"cancelled", 0, 0};
    }
    const auto updated = static_cast<std::int64_t>(fetched.size());
    for (auto& [index, row] : fetched) {
        state.changeInternalRows(held, index, index + 1,
                                 [&row](std::size_t, PageResult& stored) { stored = std::move(row); });
    }
    fetched.clear();
    held.clear(); // the enrichment takes the rows itself; a hold here would make it copy them
    enrichAndStore(context);
    if (context.hooks.rebuildIssues) {
        context.hooks.rebuildIssues(state);
    }
    state.addLog(printfText("Recrawl 0: обновлено %lld из %lld", static_cast<long long>(updated),
                            static_cast<long long>(checked)));
    (void)claim; // held until the reply is made
    return RefetchOutcome{"", checked, updated};
}

} // namespace orv
