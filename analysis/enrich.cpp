#include "analysis/enrich.h"

#include "analysis/detail/enrich_run.h"
#include "core/parallel_chunks.h"
#include "core/text.h"
#include "crawler/url_rules.h"
#include "net/url.h"
#include "store/page_kind.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace orv {

namespace {

constexpr std::string_view kXDefault = "x-default";

constexpr bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isAsciiAlnum(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls fn(language, url) for each entry of a hreflang field, with views into it.
template <class Fn> void forEachHreflangEntry(std::string_view text, Fn&& fn)
{
    std::size_t pos = 0;
    while (true) {
        const std::size_t bar = text.find('|', pos);
        const std::string_view piece =
            trimSpace(text.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos));
        if (!piece.empty()) {
            // The piece is trimmed, so its first field ends at its first space and
            // its last field begins after its last space.
            std::size_t firstEnd = std::string_view::npos;
            std::size_t lastStart = 0;
            std::size_t at = 0;
            while (at < piece.size()) {
                const std::size_t cpStart = at;
                if (isUnicodeSpace(decodeUtf8(piece, at))) {
                    if (firstEnd == std::string_view::npos) {
                        firstEnd = cpStart;
                    }
                    lastStart = at;
                }
            }
            if (firstEnd != std::string_view::npos) {
                fn(piece.substr(0, firstEnd), piece.substr(lastStart));
            }
        }
        if (bar == std::string_view::npos) {
            return;
        }
        pos = bar + 1;
    }
}

// The most a string holding `text` takes beside the string itself: a block
// for a text too long to sit inside it, rounded up, with the allocator's
// header.
constexpr std::size_t heldBy(std::string_view text)
{
    return text.size() < 16 ? 0 : text.size() + 32;
}

std::size_t heldBy(const std::vector<std::string>& list)
{
    std::size_t bytes = 16 + list.size() * sizeof(std::string);
    for (const std::string& text : list) {
        bytes += heldBy(text);
    }
    return bytes;
}

// What a table row costs once the run is over and its tables are kept: the
// row three times over (a growing vector holds its old and new blocks at
// once), the texts it holds, and for its URL the issues library's copy under
// the row's code and a comparison's two texts of code and URL.
template <class Row> std::size_t tableRowCost(std::string_view url, std::initializer_list<std::string_view> texts)
{
    std::size_t bytes = 3 * sizeof(Row) + heldBy(url) + 3 * (url.size() + 96);
    for (const std::string_view text : texts) {
        bytes += heldBy(text);
    }
    return bytes;
}

// A text the run looks up that no row or link record brought (a hreflang
// entry's, a canonical link's, a sitemap URL): the index's entry for it, its
// slot and its key's, beside the text itself.
constexpr std::size_t kLookupCost = 512;

// A code a row lists of its own (CanonicalIssues, HreflangIssues).
constexpr std::size_t listedCodeCost(std::string_view code)
{
    return 3 * sizeof(std::string) + heldBy(code);
}

// The rows one step of the in-place enrichment changes under the write lock.
constexpr std::size_t kRowBlock = 4096;

bool statusRedirects(const PageResult& row)
{
    return !row.RedirectTo.empty() || (row.Status >= 300 && row.Status <= 399);
}

std::vector<const PageResult*> pointersTo(const std::vector<PageResult>& rows)
{
    std::vector<const PageResult*> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.push_back(&row);
    }
    return out;
}

std::vector<const PageResult*> pointersTo(const PageRows& rows)
{
    std::vector<const PageResult*> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.push_back(row.get());
    }
    return out;
}

detail::LinkBatches batchesOf(const LinkList& links)
{
    detail::LinkBatches batches;
    batches.reserve(links.batchCount());
    for (std::size_t i = 0; i < links.batchCount(); ++i) {
        batches.push_back(&links.batch(i));
    }
    return batches;
}

EnrichResult runEnrichment(std::vector<PageResult> rows, const std::vector<const PageResult*>& external,
                           std::vector<LinkRecord> links, const std::vector<std::string>& sitemapURLs)
{
    LinkList list(std::move(links));
    IssueTables tables;
    LinkCompletions completions;
    {
        const std::vector<const PageResult*> read = pointersTo(rows);
        detail::EnrichRun run(read, external, batchesOf(list), sitemapURLs);
        run.run();
        tables = run.takeTables();
        completions = run.takeLinkCompletions();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            run.applyTo(i, rows[i]);
        }
    }
    list.complete(completions);
    return EnrichResult{std::move(rows), list.copy(), std::move(tables)};
}

} // namespace

// ---------------------------------------------------------------------------
// Small operations

std::vector<hreflangEntry> parseHreflangEntries(std::string_view text)
{
    std::vector<hreflangEntry> entries;
    forEachHreflangEntry(text, [&](std::string_view lang, std::string_view url) {
        entries.push_back(hreflangEntry{std::string(lang), std::string(url)});
    });
    return entries;
}

bool isHreflangLanguageCode(std::string_view code)
{
    std::size_t letters = 0;
    while (letters < code.size() && isAsciiLetter(code[letters])) {
        ++letters;
    }
    if (letters < 2 || letters > 3) {
        return false;
    }
    if (letters == code.size()) {
        return true;
    }
    const std::string_view region = code.substr(letters + 1);
    return code[letters] == '-' && region.size() >= 2 && region.size() <= 8 &&
           std::all_of(region.begin(), region.end(), isAsciiAlnum);
}

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts)
{
    for (const std::string_view text : texts) {
        if (!trimSpace(text).empty()) {
            return text;
        }
    }
    return {};
}

std::unordered_map<std::string, double> computeLinkScores(const std::vector<PageResult>& rows,
                                                          const std::vector<LinkRecord>& links)
{
    std::unordered_map<std::string_view, std::uint32_t> pages;
    pages.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pages[rows[i].URL] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::uint32_t> pageOfRow;
    pageOfRow.reserve(rows.size());
    for (const auto& row : rows) {
        pageOfRow.push_back(pages.at(row.URL));
    }
    detail::LinkEdges edges;
    for (const auto& link : links) {
        if (!detail::isGraphLink(link)) {
            continue;
        }
        const auto source = pages.find(link.Source);
        const auto target = pages.find(link.Target);
        if (source != pages.end() && target != pages.end()) {
            edges.emplace_back(source->second, target->second);
        }
    }
    const std::vector<double> byRow = detail::scoresFromEdges(pageOfRow, edges);
    std::unordered_map<std::string, double> scores;
    scores.reserve(pages.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        scores[rows[i].URL] = byRow[i];
    }
    return scores;
}

// ---------------------------------------------------------------------------
// The pass

EnrichResult enrichCrawlData(std::vector<PageResult> rows, const std::vector<PageResult>& external,
                             std::vector<LinkRecord> links, const std::vector<std::string>& sitemapURLs)
{
    return runEnrichment(std::move(rows), pointersTo(external), std::move(links), sitemapURLs);
}

EnrichResult enrichCrawlData(std::vector<PageResult> rows, const PageRows& external, std::vector<LinkRecord> links,
                             const std::vector<std::string>& sitemapURLs)
{
    return runEnrichment(std::move(rows), pointersTo(external), std::move(links), sitemapURLs);
}

LinkEnrichment enrichSharedLinks(std::vector<PageResult> rows, const PageRows& external, const LinkList& links,
                                 const std::vector<std::string>& sitemapURLs, std::size_t memoryBudget)
{
    LinkEnrichment result;
    {
        const std::vector<const PageResult*> read = pointersTo(rows);
        const std::vector<const PageResult*> externalRows = pointersTo(external);
        detail::EnrichRun run(read, externalRows, batchesOf(links), sitemapURLs);
        run.setMemoryBudget(memoryBudget);
        run.run();
        if (run.overBudget()) {
            result.OverBudget = true;
            return result;
        }
        result.Tables = run.takeTables();
        result.Links = run.takeLinkCompletions();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            run.applyTo(i, rows[i]);
        }
    }
    result.Rows = std::move(rows);
    return result;
}

EnrichedAudit enrichAudit(AppState& state, std::vector<PageResult> rows)
{
    PageRows external;
    LinkList storedLinks;
    std::vector<std::string> sitemapURLs;
    SitemapReading sitemaps = SitemapReading::Read;
    state.read([&](const AuditData& d) {
        external = d.external;
        storedLinks = d.links;
        sitemapURLs = d.report.SitemapURLs;
        sitemaps = sitemapReading(d.params);
    });
    // A crawl that read no sitemap judges no page against one: no page is
    // flagged or given a sitemap code, and the table, which would hold only
    // "crawled, not in sitemap" rows, stays empty.
    if (sitemaps != SitemapReading::Read) {
        sitemapURLs.clear();
    }
    // The stored batches are read where they are; the completions go back in
    // place once this run's hold on them is handed back with them.
    LinkEnrichment result = enrichSharedLinks(std::move(rows), external, storedLinks, sitemapURLs);
    if (sitemaps != SitemapReading::Read) {
        result.Tables.sitemap.clear();
    }
    // The completions (a few words a link record) are spent before the rows are
    // shared, so they are never alive beside the rows' second copy.
    state.completeLinks(std::move(storedLinks), std::move(result.Links));
    state.replaceIssueTables(std::move(result.Tables.redirect), std::move(result.Tables.canonical),
                             std::move(result.Tables.hreflang), std::move(result.Tables.sitemap));
    state.replaceInternalRows(std::move(result.Rows));

    EnrichedAudit audit;
    audit.External = std::move(external);
    state.read([&](const AuditData& d) {
        audit.Rows = d.internal;
        audit.TitleDupes = d.titleDupes.size();
        audit.DescDupes = d.descDupes.size();
    });
    return audit;
}

EnrichedAudit enrichStoredAudit(AppState& state)
{
    PageRows rows;
    PageRows external;
    LinkList storedLinks;
    std::vector<std::string> sitemapURLs;
    SitemapReading sitemaps = SitemapReading::Read;
    state.read([&](const AuditData& d) {
        rows = d.internal;
        external = d.external;
        storedLinks = d.links;
        sitemapURLs = d.report.SitemapURLs;
        sitemaps = sitemapReading(d.params);
    });
    // As in enrichAudit: no sitemap read, no page judged against one.
    if (sitemaps != SitemapReading::Read) {
        sitemapURLs.clear();
    }
    {
        const std::vector<const PageResult*> read = pointersTo(rows);
        const std::vector<const PageResult*> externalRows = pointersTo(external);
        detail::EnrichRun run(read, externalRows, batchesOf(storedLinks), sitemapURLs);
        bool replaced = false;
        run.run([&](const LinkCompletions& block, std::size_t firstBatch, std::size_t endBatch) {
            replaced = state.completeLinkBlock(storedLinks, block, firstBatch, endBatch).replaced || replaced;
        });
        state.endLinkCompletion(std::move(storedLinks), replaced);
        IssueTables tables = run.takeTables();
        if (sitemaps != SitemapReading::Read) {
            tables.sitemap.clear();
        }
        state.replaceIssueTables(std::move(tables.redirect), std::move(tables.canonical), std::move(tables.hreflang),
                                 std::move(tables.sitemap));
        // The run reads no row any more: each block of rows takes its results
        // and its inlink count (read from the registry before the lock).
        std::vector<std::int64_t> inlinks;
        for (std::size_t first = 0; first < rows.size(); first += kRowBlock) {
            const std::size_t end = std::min(rows.size(), first + kRowBlock);
            inlinks.clear();
            for (std::size_t i = first; i < end; ++i) {
                inlinks.push_back(static_cast<std::int64_t>(state.inlinks().Count(rows[i]->URL)));
            }
            state.changeInternalRows(rows, first, end, [&](std::size_t i, PageResult& row) {
                run.applyTo(i, row);
                row.Inlinks = inlinks[i - first];
            });
        }
    }
    state.rederiveRowLists(rows);

    EnrichedAudit audit;
    audit.External = std::move(external);
    state.read([&](const AuditData& d) {
        audit.Rows = d.internal;
        audit.TitleDupes = d.titleDupes.size();
        audit.DescDupes = d.descDupes.size();
    });
    return audit;
}

namespace detail {

bool isGraphLink(bool internal, bool nofollow, std::string_view linkType, std::string_view type)
{
    if (!internal || nofollow) {
        return false;
    }
    const std::string_view kind = firstNonEmpty({linkType, type});
    if (kind.empty()) {
        return true;
    }
    if (isAscii(kind)) {
        return equalsIgnoreAsciiCase(kind, "html") || equalsIgnoreAsciiCase(kind, "image");
    }
    const std::string lower = toLowerText(kind);
    return lower == "html" || lower == "image";
}

void EdgeRuns::add(std::uint32_t from, std::uint32_t to)
{
    if (source.empty() || source.back() != from) {
        source.push_back(from);
        first.push_back(first.back());
    }
    targets.push_back(to);
    ++first.back();
}

void EdgeRuns::append(const EdgeRuns& more)
{
    for (std::size_t r = 0; r < more.runCount(); ++r) {
        if (source.empty() || source.back() != more.source[r]) {
            source.push_back(more.source[r]);
            first.push_back(first.back());
        }
        targets.insert(targets.end(), more.targets.begin() + static_cast<std::ptrdiff_t>(more.first[r]),
                       more.targets.begin() + static_cast<std::ptrdiff_t>(more.first[r + 1]));
        first.back() += more.first[r + 1] - more.first[r];
    }
}

std::vector<double> scoresFromEdges(const std::vector<std::uint32_t>& pageOfRow, const LinkEdges& edges)
{
    EdgeRuns runs;
    runs.targets.reserve(edges.size());
    for (const auto& [source, target] : edges) {
        runs.add(source, target);
    }
    return scoresFromEdges(pageOfRow, runs);
}

std::vector<double> scoresFromEdges(const std::vector<std::uint32_t>& pageOfRow, const EdgeRuns& edges)
{
    const std::size_t n = pageOfRow.size();
    if (n == 0) {
        return {};
    }
    // Each page's runs together, in record order: a counting sort of the runs
    // by source. A page's edges are then its runs' targets one run after the
    // other, which is their record order.
    std::vector<std::uint32_t> outCount(n, 0);
    std::vector<std::size_t> start(n + 1, 0);
    for (std::size_t r = 0; r < edges.runCount(); ++r) {
        outCount[edges.source[r]] += static_cast<std::uint32_t>(edges.first[r + 1] - edges.first[r]);
        ++start[edges.source[r] + 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
        start[i + 1] += start[i];
    }
    std::vector<std::uint32_t> runsOf(edges.runCount());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < edges.runCount(); ++r) {
            runsOf[fill[edges.source[r]]++] = static_cast<std::uint32_t>(r);
        }
    }

    const double count = static_cast<double>(n);
    std::vector<double> score(n, 1.0 / count);
    std::vector<double> next(n);
    for (int iteration = 0; iteration < 18; ++iteration) {
        std::fill(next.begin(), next.end(), 0.15 / count);
        // Rows in list order, then each row's edges in record order: floating
        // sums depend on their order, and scores are compared to the last bit.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t page = pageOfRow[i];
            const std::uint32_t out = outCount[page];
            if (out == 0) {
                continue;
            }
            const double share = score[page] * 0.85 / static_cast<double>(out);
            for (std::size_t k = start[page]; k < start[page + 1]; ++k) {
                const std::uint32_t r = runsOf[k];
                for (std::size_t e = edges.first[r]; e < edges.first[r + 1]; ++e) {
                    next[edges.targets[e]] += share;
                }
            }
        }
        score.swap(next);
    }
    std::vector<double> byRow(n);
    for (std::size_t i = 0; i < n; ++i) {
        byRow[i] = score[pageOfRow[i]];
    }
    return byRow;
}

// ---------------------------------------------------------------------------
// EnrichRun

EnrichRun::EnrichRun(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external,
                     LinkBatches links, const std::vector<std::string>& sitemapURLs)
    : rows_(rows), external_(external), links_(std::move(links)), sitemapURLs_(sitemapURLs)
{
    for (const LinkBatch* batch : links_) {
        linkCount_ += batch->size();
    }
}

bool EnrichRun::keep(std::size_t bytes)
{
    if (!overBudget_ && bytes <= budgetLeft_) {
        budgetLeft_ -= bytes;
        return true;
    }
    overBudget_ = true;
    return false;
}

IssueTables EnrichRun::takeTables()
{
    return std::exchange(tables_, IssueTables{});
}

bool EnrichRun::redirects(std::uint32_t row) const
{
    return statusRedirects(*rows_[row]);
}

RowFindings& EnrichRun::findingsOf(std::size_t row)
{
    std::unique_ptr<RowFindings>& findings = findings_[row];
    if (!findings) {
        findings = std::make_unique<RowFindings>();
    }
    return *findings;
}

void EnrichRun::applyTo(std::size_t i, PageResult& row)
{
    if (!scores_.empty()) {
        row.LinkScore = scores_[i];
    }
    if (inSitemap_[i]) {
        row.InSitemap = true;
    }
    row.CanonicalIssues.clear();
    row.HreflangIssues.clear();
    row.SitemapIssues.clear();
    if (ownCanonicalChain_[i]) {
        row.CanonicalChain.assign(1, row.URL);
        row.CanonicalLoop = false;
    }
    const std::unique_ptr<RowFindings> findings = std::move(findings_[i]);
    if (!findings) {
        return;
    }
    if (findings->redirect) {
        row.RedirectChain = std::move(findings->redirectChain);
        row.RedirectLoop = findings->redirectLoop;
    }
    if (findings->canonical) {
        row.CanonicalChain = std::move(findings->canonicalChain);
        row.CanonicalLoop = findings->canonicalLoop;
    }
    row.CanonicalIssues = std::move(findings->canonicalIssues);
    row.HreflangIssues = std::move(findings->hreflangIssues);
    row.SitemapIssues = std::move(findings->sitemapIssues);
}

void EnrichRun::buildIndexes()
{
    index_.emplace(rows_, external_);
    inSitemap_.assign(rows_.size(), false);
    findings_.clear();
    findings_.resize(rows_.size());
    ownCanonicalChain_.assign(rows_.size(), false);
}

namespace {

// A hint that a shared text's characters will be read soon. It reads the
// string, so it should follow that string's own prefetch by a while.
void prefetchChars(const SharedText& text)
{
    __builtin_prefetch(text.data());
    __builtin_prefetch(text.data() + text.size()); // a URL often spans two cache lines
}

} // namespace

void EnrichRun::answerNewEntries()
{
    const AuditIndex& index = *index_;
    if (completions_.answers.empty()) {
        completions_.answers.reserve(index.entryCount());
        completions_.keys.reserve(index.keyCount());
    }
    for (auto e = static_cast<std::uint32_t>(completions_.answers.size()); e < index.entryCount(); ++e) {
        const AuditIndex::Found found = index.entryAnswer(e);
        const bool page = found.row != kNoRow;
        completions_.answers.push_back(
            LinkCompletions::Answer{page ? found.rowStatus : found.status, found.rowDepth, found.key, page});
    }
    for (auto key = static_cast<URLKey>(completions_.keys.size()); key < index.keyCount(); ++key) {
        completions_.keys.push_back(index.keyText(key));
    }
}

void EnrichRun::lookUpLinks(std::size_t firstBatch, std::size_t endBatch, std::uint32_t* sources,
                            std::uint32_t* targets, EdgeRuns& edges) const
{
    const AuditIndex& index = *index_;
    // A record's texts and its target's slot in the index lie in unrelated
    // places, and one record reads a chain of them (the target's string, its
    // characters, a slot, the characters the slot names). Done one record at a
    // time each read waits for the one before. Here each record goes through
    // the chain as a pipeline: while record i is looked up, the slot's
    // characters of a record a few places on are requested, the slot of one
    // further on, and so on, so every read has several records' time to arrive
    // and the waits overlap. How many records behind the newest each step works:
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kChars = kAhead;
    constexpr std::size_t kSlot = 2 * kAhead;
    constexpr std::size_t kText = 3 * kAhead;
    constexpr std::size_t kLookup = 4 * kAhead;
    constexpr std::size_t kRing = 64; // hashes in flight, from the slot step to the lookup
    static_assert((kRing & (kRing - 1)) == 0 && kRing > kLookup - kSlot);
    std::array<std::size_t, kRing> hashes{};
    // A page's links arrive together, so the source of the previous record is
    // usually the source of this one.
    const SharedText* lastSource = nullptr;
    AuditIndex::Hit source;
    std::size_t at = 0;
    for (std::size_t b = firstBatch; b < endBatch; ++b) {
        const LinkBatch* batch = links_[b];
        const std::span<const LinkEdge> links = batch->edges();
        const std::size_t n = links.size();
        std::size_t run = 0; // the run of the record being looked up
        // The record `distance` places behind i, when there is one.
        const auto behind = [&](std::size_t i, std::size_t distance, std::size_t& k) {
            k = i - distance;
            return i >= distance && k < n;
        };
        for (std::size_t i = 0; i < n + kLookup; ++i) {
            std::size_t k = 0;
            if (i < n) {
                links[i].Target.prefetch();
                links[i].Type.prefetch();
            }
            if (behind(i, kChars, k)) {
                prefetchChars(links[k].Target);
            }
            if (behind(i, kSlot, k)) {
                hashes[k % kRing] = AuditIndex::hashOf(links[k].Target);
                index.prefetchSlot(hashes[k % kRing]);
            }
            if (behind(i, kText, k)) {
                index.prefetchEntryText(hashes[k % kRing]);
            }
            if (!behind(i, kLookup, k)) {
                continue;
            }
            const LinkEdge& link = links[k];
            while (k >= batch->runStart(run + 1)) {
                ++run;
            }
            const SharedText& sourceURL = batch->runSource(run).Source;
            if (lastSource == nullptr || *lastSource != sourceURL) {
                lastSource = &sourceURL;
                source = index.findKnown(sourceURL, AuditIndex::hashOf(sourceURL));
            }
            const AuditIndex::Hit target = index.findKnown(link.Target, hashes[k % kRing]);
            sources[at] = source.entry;
            targets[at] = target.entry;
            ++at;
            // The record is at hand now; the scores step needs only the pairs.
            // The kind test gives the same on the record as on its completed
            // form: the fills only copy one kind field into the other. A text
            // the index has not met is no page, so every edge is found here.
            if (source.exactRow != kNoRow && target.exactRow != kNoRow) {
                const LinkExtras* extras = batch->extrasOf(k);
                if (isGraphLink(link.has(LinkEdge::kInternal), link.has(LinkEdge::kNofollow),
                                extras != nullptr ? extras->LinkType : link.Type, link.Type)) {
                    edges.add(source.exactRow, target.exactRow);
                }
            }
        }
    }
}

void EnrichRun::completeLinks(const LinkBlockSink& sink)
{
    AuditIndex& index = *index_;
    edges_ = EdgeRuns();
    completions_ = LinkCompletions();
    // The records go in blocks of whole batches of about this many: each
    // block is looked up in parallel chunks, and with a sink its completions
    // go out before the next block is read, a few megabytes at a time where
    // all of a large crawl's would take tens.
    constexpr std::size_t kBlockRecords = std::size_t{1} << 18;
    if (!sink) {
        completions_.sources.reserve(linkCount_);
        completions_.targets.reserve(linkCount_);
    }
    edges_.targets.reserve(linkCount_); // most links are edges: one allocation, no regrowth
    std::vector<std::size_t> offsets;   // of the block's batches' first records
    for (std::size_t first = 0; first < links_.size();) {
        std::size_t end = first;
        std::size_t records = 0;
        offsets.assign(1, 0);
        while (end < links_.size() && (end == first || records < kBlockRecords)) {
            records += links_[end++]->size();
            offsets.push_back(records);
        }
        const std::size_t base = completions_.sources.size();
        completions_.sources.resize(base + records);
        completions_.targets.resize(base + records);

        // Looked up read-only, each chunk of batches on its own thread: the
        // texts the index has not met are left for the step after.
        const auto chunks = static_cast<unsigned>(std::min<std::size_t>(threadsFor(records), end - first));
        std::vector<EdgeRuns> edges(chunks);
        forChunks(end - first, chunks, [&](std::size_t from, std::size_t to, unsigned chunk) {
            lookUpLinks(first + from, first + to, completions_.sources.data() + base + offsets[from],
                        completions_.targets.data() + base + offsets[from], edges[chunk]);
        });
        for (const EdgeRuns& part : edges) {
            edges_.append(part);
        }
        // Then in record order the texts not met before take their entries,
        // a source before its record's target, as one lookup after another
        // would have made them.
        std::size_t at = base;
        for (std::size_t b = first; b < end; ++b) {
            const LinkBatch& batch = *links_[b];
            const std::span<const LinkEdge> links = batch.edges();
            std::size_t run = 0;
            for (std::size_t k = 0; k < links.size(); ++k, ++at) {
                if (completions_.sources[at] == kNoRow) {
                    while (k >= batch.runStart(run + 1)) {
                        ++run;
                    }
                    const SharedText& sourceURL = batch.runSource(run).Source;
                    completions_.sources[at] = index.find(sourceURL, AuditIndex::hashOf(sourceURL)).entry;
                }
                if (completions_.targets[at] == kNoRow) {
                    completions_.targets[at] = index.find(links[k].Target, AuditIndex::hashOf(links[k].Target)).entry;
                }
            }
        }
        // The answers of every text looked up so far, by entry: the records
        // name them, and an entry's answer never changes once it is made.
        if (sink) {
            answerNewEntries();
            sink(completions_, first, end);
            completions_.sources.clear();
            completions_.targets.clear();
        }
        first = end;
    }
    if (sink) {
        completions_ = LinkCompletions();
    }
    else {
        answerNewEntries();
    }
}

LinkCompletions EnrichRun::takeLinkCompletions()
{
    return std::exchange(completions_, LinkCompletions());
}

void EnrichRun::computeScores()
{
    const AuditIndex& index = *index_;
    std::vector<std::uint32_t> pageOfRow;
    pageOfRow.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        pageOfRow.push_back(index.pageRow(i));
    }
    scores_ = scoresFromEdges(pageOfRow, edges_);
    edges_ = EdgeRuns();
}

void EnrichRun::buildSitemapIndexes()
{
    AuditIndex& index = *index_;
    if (!keep(sitemapURLs_.size() * kLookupCost)) {
        return;
    }
    index.lookupEach(
        sitemapURLs_.size(), [&](std::size_t i) -> std::string_view { return sitemapURLs_[i]; },
        [&](std::size_t, const AuditIndex::Found& found) {
            if (found.key == kEmptyKey) {
                return;
            }
            if (found.key >= sitemapCount_.size()) {
                sitemapCount_.resize(index.keyCount(), 0);
            }
            ++sitemapCount_[found.key];
        });

    hreflangStart_.assign(1, 0);
    hreflangSetStart_.assign(1, 0);
    hreflangStart_.reserve(rows_.size() + 1);
    hreflangSetStart_.reserve(rows_.size() + 1);
    hreflangKeys_.clear();
    hreflangSets_.clear();
    for (const PageResult* row : rows_) {
        const std::size_t first = hreflangKeys_.size();
        forEachHreflangEntry(row->Hreflang, [&](std::string_view, std::string_view url) {
            hreflangKeys_.push_back(keep(kLookupCost) ? index.keyOf(url) : kEmptyKey);
        });
        hreflangStart_.push_back(hreflangKeys_.size());
        const std::size_t setFirst = hreflangSets_.size();
        hreflangSets_.insert(hreflangSets_.end(), hreflangKeys_.begin() + static_cast<std::ptrdiff_t>(first),
                             hreflangKeys_.end());
        const auto setBegin = hreflangSets_.begin() + static_cast<std::ptrdiff_t>(setFirst);
        std::sort(setBegin, hreflangSets_.end());
        hreflangSets_.erase(std::unique(setBegin, hreflangSets_.end()), hreflangSets_.end());
        hreflangSetStart_.push_back(hreflangSets_.size());
    }
}

bool EnrichRun::hreflangLinksBack(std::uint32_t target, URLKey page) const
{
    const auto begin = hreflangSets_.begin() + static_cast<std::ptrdiff_t>(hreflangSetStart_[target]);
    const auto end = hreflangSets_.begin() + static_cast<std::ptrdiff_t>(hreflangSetStart_[target + 1]);
    return std::binary_search(begin, end, page);
}

void EnrichRun::pagePass()
{
    for (std::size_t i = 0; i < rows_.size() && !overBudget_; ++i) {
        if (sitemapCount(index_->rowKey(i)) > 0) {
            inSitemap_[i] = true;
        }
        redirectBlock(i);
        canonicalBlock(i);
        hreflangBlock(i);
    }
}

void EnrichRun::redirectBlock(std::size_t i)
{
    const PageResult& row = *rows_[i];
    if (!statusRedirects(row)) {
        return;
    }
    AuditIndex& index = *index_;
    URLChain chain = chainFrom(row.URL, [&](std::string_view url) -> std::string_view {
        const std::uint32_t hop = index.findPageRow(url);
        return hop == kNoRow ? std::string_view() : std::string_view(rows_[hop]->RedirectTo);
    });
    std::string finalURL;
    AuditIndex::Found final;
    if (!chain.URLs.empty()) {
        finalURL = chain.URLs.back();
        final = index.lookupTransient(finalURL);
    }
    const std::int64_t finalStatus = chain.URLs.empty() ? 0 : final.status;
    const std::size_t length = chain.URLs.size();

    // The row keeps its chain; each issue row holds a copy.
    if (!keep(heldBy(chain.URLs))) {
        return;
    }
    auto add = [&](std::string_view issue, std::string_view detail) {
        if (!keep(tableRowCost<RedirectIssue>(row.URL, {finalURL, issue, detail}) + heldBy(chain.URLs))) {
            return;
        }
        RedirectIssue item;
        item.URL = row.URL;
        item.FinalURL = finalURL;
        item.Issue = fixedTexts_.intern(issue);
        item.Detail = fixedTexts_.intern(detail);
        item.Chain = chain.URLs;
        item.Status = row.Status;
        item.FinalStatus = finalStatus;
        item.Depth = row.Depth;
        tables_.redirect.push_back(std::move(item));
    };
    if (length > 2) {
        add("redirect_chain", "Redirect chain has more than one hop");
    }
    if (chain.Loop) {
        add("redirect_loop", "Redirect chain loops back to an already seen URL");
    }
    if (finalStatus >= 400) {
        add("redirect_to_4xx_5xx", "Redirect target returns an error status");
    }
    else if (finalStatus == 0 && length >= 2) {
        add("redirect_to_no_response", "Redirect target did not return a valid HTTP response");
    }
    if (length >= 2) {
        if (final.row != kNoRow && rows_[final.row]->Indexed == "no") {
            add("redirect_to_non_indexable", "Redirect target is non-indexable");
        }
        const auto first = parseURL(chain.URLs.front());
        const auto last = parseURL(finalURL);
        if (first && last) {
            if (first->scheme == "http" && last->scheme == "https") {
                add("http_to_https", "HTTP URL redirects to HTTPS");
            }
            if (first->scheme == "https" && last->scheme == "http") {
                add("https_to_http", "HTTPS URL redirects to HTTP");
            }
        }
    }
    // A chain is built with room for the longest one; the row keeps it for the
    // audit's life, so it keeps only what it holds.
    chain.URLs.shrink_to_fit();
    RowFindings& findings = findingsOf(i);
    findings.redirect = true;
    findings.redirectChain = std::move(chain.URLs);
    findings.redirectLoop = chain.Loop;
}

void EnrichRun::canonicalBlock(std::size_t i)
{
    const PageResult& row = *rows_[i];
    AuditIndex& index = *index_;
    const URLKey rowKey = index.rowKey(i);
    if (!keep((row.CanonicalLinks.size() + (row.Canonical.empty() ? 0 : 1)) * kLookupCost)) {
        return;
    }

    // The candidates under their keys, in order of first appearance, each key
    // with the text of its last candidate.
    struct Candidate {
        URLKey key;
        std::string_view text;
    };
    std::vector<Candidate> candidates;
    auto record = [&](std::string_view text) {
        const URLKey key = index.keyOf(text);
        if (key == kEmptyKey) {
            return;
        }
        for (auto& c : candidates) {
            if (c.key == key) {
                c.text = text;
                return;
            }
        }
        candidates.push_back(Candidate{key, text});
    };
    if (!row.CanonicalLinks.empty()) {
        // Pages list a handful of canonical links; past that many a map keeps
        // the key test linear.
        if (row.CanonicalLinks.size() > 16) {
            std::unordered_map<URLKey, std::size_t> at;
            for (const auto& text : row.CanonicalLinks) {
                const URLKey key = index.keyOf(text);
                if (key == kEmptyKey) {
                    continue;
                }
                const auto [it, added] = at.try_emplace(key, candidates.size());
                if (added) {
                    candidates.push_back(Candidate{key, text});
                }
                else {
                    candidates[it->second].text = text;
                }
            }
        }
        else {
            for (const auto& text : row.CanonicalLinks) {
                record(text);
            }
        }
    }
    else if (!row.Canonical.empty()) {
        record(row.Canonical);
    }

    const bool contentPage = row.Status >= 200 && row.Status <= 299 &&
                             (toLowerText(row.ContentType).find("html") != std::string::npos || !row.Title.empty() ||
                              !row.H1.empty() || !row.Desc.empty());
    if (row.Canonical.empty() && candidates.empty() && !contentPage) {
        return;
    }
    const bool selfReference =
        std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.key == rowKey; });

    auto add = [&](std::string_view issue, std::string_view canonicalURL, std::int64_t canonicalStatus, bool external,
                   std::string_view detail, const std::vector<std::string>* chain = nullptr) {
        if (!keep(tableRowCost<CanonicalIssue>(row.URL, {canonicalURL, issue, detail}) + listedCodeCost(issue) +
                  (chain != nullptr ? heldBy(*chain) : 0))) {
            return;
        }
        CanonicalIssue item;
        item.URL = row.URL;
        item.CanonicalURL = canonicalURL;
        item.Issue = fixedTexts_.intern(issue);
        item.Detail = fixedTexts_.intern(detail);
        if (chain != nullptr) {
            item.Chain = *chain;
        }
        item.Status = row.Status;
        item.CanonicalStatus = canonicalStatus;
        item.Depth = row.Depth;
        item.External = external;
        tables_.canonical.push_back(std::move(item));
        findingsOf(i).canonicalIssues.emplace_back(issue);
    };

    const AuditIndex::Found canonical = index.lookup(row.Canonical);
    if (candidates.size() > 1) {
        add("multiple_canonicals", row.Canonical, canonical.status, false,
            "More than one canonical link element was found");
    }
    if (!selfReference) {
        add("missing_self_reference", row.Canonical, canonical.status, false,
            "Page does not declare a self-referencing canonical");
    }
    for (const Candidate& c : candidates) {
        if (c.text.empty() || c.text == row.Canonical) {
            continue;
        }
        const bool otherHost = !sameHostOnly(c.text, row.URL);
        const AuditIndex::Found found = index.lookup(c.text);
        if (otherHost) {
            add("canonical_to_external", c.text, found.status, true, "Canonical URL points to another host");
        }
        if (found.status >= 400) {
            add("canonical_to_non_200", c.text, found.status, otherHost, "Canonical URL returns an error status");
        }
        else if (found.status == 0 && !otherHost) {
            add("canonical_to_no_response", c.text, 0, false, "Canonical URL did not return a valid HTTP response");
        }
        if (found.row != kNoRow && redirects(found.row)) {
            add("canonical_to_redirected_url", c.text, rows_[found.row]->Status, otherHost, "Canonical URL redirects");
        }
    }
    if (row.Canonical.empty()) {
        return;
    }

    const bool otherHost = !sameHostOnly(row.Canonical, row.URL);
    if (canonical.status >= 400) {
        add("canonical_to_non_200", row.Canonical, canonical.status, otherHost,
            "Canonical URL returns an error status");
    }
    else if (canonical.status == 0) {
        add("canonical_to_no_response", row.Canonical, 0, otherHost,
            "Canonical URL did not return a valid HTTP response");
    }
    if (canonical.row != kNoRow && redirects(canonical.row)) {
        add("canonical_to_redirected_url", row.Canonical, rows_[canonical.row]->Status, otherHost,
            "Canonical URL redirects");
    }
    if (otherHost) {
        add("canonical_to_external", row.Canonical, canonical.status, true, "Canonical URL points to another host");
    }
    URLChain chain = chainFrom(row.URL, [&](std::string_view url) -> std::string_view {
        const std::uint32_t hop = index.findPageRow(url);
        if (hop == kNoRow) {
            return {};
        }
        const std::string_view next = trimSpace(rows_[hop]->Canonical);
        if (next.empty() || index.keyOf(next) == index.keyOf(url)) {
            return {};
        }
        return next;
    });
    if (chain.URLs.size() > 2) {
        add("canonical_chain", row.Canonical, canonical.status, otherHost, "Canonical graph has more than one hop",
            &chain.URLs);
    }
    if (chain.Loop) {
        add("canonical_loop", row.Canonical, canonical.status, otherHost,
            "Canonical graph loops back to an already seen URL", &chain.URLs);
    }
    chain.URLs.shrink_to_fit(); // as the redirect chain
    if (!keep(heldBy(chain.URLs))) {
        return;
    }
    if (!chain.Loop && chain.URLs.size() == 1 && chain.URLs.front() == row.URL) {
        ownCanonicalChain_[i] = true;
        return;
    }
    RowFindings& findings = findingsOf(i);
    findings.canonical = true;
    findings.canonicalChain = std::move(chain.URLs);
    findings.canonicalLoop = chain.Loop;
}

void EnrichRun::hreflangBlock(std::size_t i)
{
    const PageResult& row = *rows_[i];
    const std::size_t first = hreflangStart_[i];
    if (hreflangStart_[i + 1] == first) {
        return;
    }
    AuditIndex& index = *index_;
    const URLKey pageKey = index.rowKey(i);

    auto add = [&](std::string_view issue, std::string_view url, std::string_view lang, std::int64_t targetStatus,
                   std::string_view detail) {
        if (!keep(tableRowCost<HreflangIssue>(row.URL, {url, lang, issue, detail}) + listedCodeCost(issue))) {
            return;
        }
        HreflangIssue item;
        item.URL = row.URL;
        item.HreflangURL = url;
        item.Lang = lang;
        item.Issue = fixedTexts_.intern(issue);
        item.Detail = fixedTexts_.intern(detail);
        item.Status = row.Status;
        item.TargetStatus = targetStatus;
        item.Depth = row.Depth;
        tables_.hreflang.push_back(std::move(item));
        findingsOf(i).hreflangIssues.emplace_back(issue);
    };

    bool hasXDefault = false;
    bool includesPage = false;
    std::size_t entry = first;
    forEachHreflangEntry(row.Hreflang, [&](std::string_view lang, std::string_view url) {
        const URLKey key = hreflangKeys_[entry++];
        if (lang == kXDefault) {
            hasXDefault = true;
        }
        if (key == pageKey) {
            includesPage = true;
        }
        const AuditIndex::Found found = index.lookup(url);
        if (lang != kXDefault && !isHreflangLanguageCode(lang)) {
            add("invalid_language", url, lang, found.status, "Invalid hreflang language or region code");
        }
        if (found.status >= 400) {
            add("hreflang_to_non_200", url, lang, found.status, "Hreflang target returns an error status");
        }
        else if (found.status == 0) {
            add("hreflang_to_no_response", url, lang, 0, "Hreflang target did not return a valid HTTP response");
        }
        if (found.row != kNoRow && redirects(found.row)) {
            add("hreflang_to_redirected_url", url, lang, rows_[found.row]->Status, "Hreflang target redirects");
        }
        if (found.row == kNoRow || !hreflangLinksBack(found.row, pageKey)) {
            add("missing_return_tag", url, lang, found.status, "Target page does not link back with hreflang");
        }
    });
    if (!includesPage) {
        add("missing_self_reference", row.URL, {}, row.Status, "Hreflang cluster does not include the current URL");
    }
    if (!hasXDefault) {
        add("missing_x_default", {}, kXDefault, 0, "Hreflang cluster has no x-default URL");
    }
}

void EnrichRun::sitemapChecks()
{
    AuditIndex& index = *index_;
    auto add = [&](std::string_view url, std::string_view issue, std::int64_t status, std::int64_t depth, bool inCrawl,
                   bool inSitemap, std::string_view detail) {
        if (!keep(tableRowCost<SitemapIssue>(url, {issue, detail}))) {
            return false;
        }
        SitemapIssue item;
        item.URL = url;
        item.Issue = fixedTexts_.intern(issue);
        item.Detail = fixedTexts_.intern(detail);
        item.Status = status;
        item.Depth = depth;
        item.InCrawl = inCrawl;
        item.InSitemap = inSitemap;
        tables_.sitemap.push_back(std::move(item));
        return true;
    };

    index.lookupEach(
        sitemapURLs_.size(), [&](std::size_t i) -> std::string_view { return sitemapURLs_[i]; },
        [&](std::size_t i, const AuditIndex::Found& found) {
            const std::string& url = sitemapURLs_[i];
            const URLKey key = found.key;
            if (key == kEmptyKey) {
                return;
            }
            if (sitemapCount_[key] > 1) {
                add(url, "duplicate_sitemap_url", found.status, 0, found.row != kNoRow, true,
                    "URL appears in sitemap more than once");
                sitemapCount_[key] = 1;
            }
            if (found.row == kNoRow) {
                add(url, "sitemap_url_not_crawled", found.status, 0, false, true,
                    "URL is present in sitemap but was not crawled");
                return;
            }
            const PageResult& row = *rows_[found.row];
            auto addRow = [&](std::string_view issue, std::int64_t status, std::string_view detail) {
                if (add(url, issue, status, row.Depth, true, true, detail) && keep(listedCodeCost(issue))) {
                    findingsOf(found.row).sitemapIssues.emplace_back(issue);
                }
            };
            if (row.Status >= 400) {
                addRow("sitemap_url_non_200", row.Status, "Sitemap URL returns an error status");
            }
            else if (row.Status == 0) {
                addRow("sitemap_url_no_response", 0, "Sitemap URL did not return a valid HTTP response");
            }
            if ((row.Status >= 300 && row.Status <= 399) || !row.RedirectTo.empty()) {
                addRow("sitemap_url_redirects", row.Status, "Sitemap URL redirects");
            }
            if (row.Indexed == "no") {
                addRow("sitemap_url_non_indexable", row.Status, "Sitemap URL is non-indexable");
            }
            if (!row.Canonical.empty() && index.keyOf(row.Canonical) != index.rowKey(found.row)) {
                addRow("sitemap_url_canonicalizes_elsewhere", row.Status, "Sitemap URL canonicalizes to another URL");
            }
        });

    for (std::size_t i = 0; i < rows_.size() && !overBudget_; ++i) {
        const PageResult& row = *rows_[i];
        // Only what the sitemap file would hold counts as missing from it: an
        // indexable page that is its own canonical. Reporting an error page, a
        // redirect, a noindex page or a canonicalised copy would ask to add it.
        if (sitemapCount(index.rowKey(i)) > 0 || !isIndexable(row) || row.IsExternal ||
            (!row.Canonical.empty() && index.keyOf(row.Canonical) != index.rowKey(i))) {
            continue;
        }
        add(row.URL, "crawled_url_not_in_sitemap", row.Status, row.Depth, true, false,
            "URL was crawled but is not present in sitemap");
    }
}

} // namespace detail

} // namespace orv
