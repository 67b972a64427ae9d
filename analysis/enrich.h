#pragma once

// The enrichment of a crawl: completes the link records (statuses and depths of
// both ends), scores the internal link graph, flags the pages listed in the
// sitemap, follows redirect and canonical chains, and derives the redirect,
// canonical, hreflang and sitemap issue tables, with each page's own list of the
// canonical, hreflang and sitemap codes it got.
//
// enrichCrawlData is a pure pass over the lists handed to it: no lock, no task,
// no state kept between runs, linear in rows, links and sitemap URLs (the 18
// score iterations each linear in pages plus edges). Running it twice over the
// same data gives the same tables and lists. enrichAudit runs it over the store.

#include "core/text.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/dupe_table.h"
#include "store/page_records.h"
#include "store/page_rows.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {

// One alternate of a page as its hreflang field lists it.
struct hreflangEntry {
    std::string Lang;
    std::string URL;

    friend bool operator==(const hreflangEntry&, const hreflangEntry&) = default;
};

// Pieces separated by "|", each trimmed; a piece is a language and a URL
// separated by white space (its first and last field; fields between are
// ignored). Empty pieces and pieces of one field are skipped.
std::vector<hreflangEntry> parseHreflangEntries(std::string_view text);

// "^[a-zA-Z]{2,3}(-[a-zA-Z0-9]{2,8})?$"; "x-default" is handled by the caller.
bool isHreflangLanguageCode(std::string_view code);

// The first text not blank after trimming, as given (untrimmed); empty when all
// are blank. The result views one of the arguments.
std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts);

// A redirect or canonical chain holds at most this many URLs.
inline constexpr std::size_t kMaxChainLength = 40;

struct URLChain {
    std::vector<std::string> URLs; // the start URL first; a loop ends with the repeated URL
    bool Loop = false;
};

// Follows `next` from the trimmed start URL until it gives empty text, a URL
// already in the chain (a loop) or the chain holds kMaxChainLength URLs. `next`
// takes a URL and returns its next step (std::string or std::string_view; empty
// for none); its result is trimmed.
template <class Next> URLChain chainFrom(std::string_view start, Next&& next);

// Page URL -> score, from the internal rows and the completed link records: 18
// iterations with damping 0.85 over the html and image links that are internal,
// followed and between two crawled pages. Empty when there are no rows.
std::unordered_map<std::string, double> computeLinkScores(const std::vector<PageResult>& rows,
                                                          const std::vector<LinkRecord>& links);

struct EnrichResult {
    std::vector<PageResult> Rows;
    std::vector<LinkRecord> Links;
    IssueTables Tables;
};

// The rows and links are taken over, changed and handed back in the result; the
// external rows and the sitemap URLs are only read. Cannot fail.
EnrichResult enrichCrawlData(std::vector<PageResult> rows, const std::vector<PageResult>& external,
                             std::vector<LinkRecord> links, const std::vector<std::string>& sitemapURLs);
// The same over the store's shared external rows, which are then never copied.
EnrichResult enrichCrawlData(std::vector<PageResult> rows, const PageRows& external, std::vector<LinkRecord> links,
                             const std::vector<std::string>& sitemapURLs);

// The same pass over link records it only reads, such as the store's shared
// batches: the rows come back enriched and the links as one completion per
// record, in record order, for the caller to apply (AppState::completeLinks,
// LinkList::complete or completeLinkRecord). Applied, they give exactly the
// records enrichCrawlData returns. `links` must stay unchanged until it returns.
//
// `memoryBudget` bounds what the pass builds beside what it is handed (the
// issue tables' rows, the chains, the codes each row lists), with the issues
// library's and a comparison's copies of the tables' URLs: a crawl file's
// completion hands it what is left of the file's budget after the reading.
// A pass that would pass it stops and gives only OverBudget.
struct LinkEnrichment {
    std::vector<PageResult> Rows;
    LinkCompletions Links;
    IssueTables Tables;
    bool OverBudget = false;
};
LinkEnrichment enrichSharedLinks(std::vector<PageResult> rows, const PageRows& external, const LinkList& links,
                                 const std::vector<std::string>& sitemapURLs,
                                 std::size_t memoryBudget = std::numeric_limits<std::size_t>::max());

// What the end of a crawl goes on with after the enrichment.
struct EnrichedAudit {
    PageRows Rows;     // the enriched internal rows as the store now holds them
    PageRows External; // the external rows the links were judged against
    std::size_t TitleDupes = 0;
    std::size_t DescDupes = 0;
};

// Enriches `rows` (the internal rows the caller holds: the store's, refetched or
// not) against the store's external rows, link records and the report record's
// sitemap URL list, then stores the results with completeLinks,
// replaceIssueTables and last replaceInternalRows (which also rebuilds the error
// rows and both duplicate tables). The link records are read where the store keeps them,
// outside its lock, and completed in place; the lock is held only to take the
// inputs, to apply the completions and to swap the other results in. When the
// audit's settings read no sitemap, no page is judged against one.
//
// Called in the task of a job that holds the running flag (the end of a crawl,
// the manual refetch), never under the store's lock. The flag keeps any other
// writer of rows away, so the rows read back belong to this run.
EnrichedAudit enrichAudit(AppState& state, std::vector<PageResult> rows);

// The same over the store's own internal rows, which are enriched where they
// lie: no copy of them is made (AppState::changeInternalRows; a row a reader
// still holds is changed on a copy that takes its place), and the link records
// are completed a block of batches at a time as the run reads them. The rows
// take their results in blocks, with fresh inlink counts, after the link
// records and the issue tables are stored; then the error rows and the
// duplicate tables are derived again (AppState::rederiveRowLists). Each step
// holds the write lock for one block only. The stored results are exactly
// enrichAudit's over a copy of the same rows.
//
// Called, like enrichAudit, in the task of a job that holds the running flag,
// never under the store's lock.
EnrichedAudit enrichStoredAudit(AppState& state);

// ---------------------------------------------------------------------------

template <class Next> URLChain chainFrom(std::string_view start, Next&& next)
{
    // A next step that returns views is handed those same views, never views of
    // the chain's own copies, so it may keep them (the enrichment's lookups do).
    using Step = std::decay_t<std::invoke_result_t<Next&, std::string_view>>;
    URLChain chain;
    chain.URLs.reserve(kMaxChainLength);
    // Hashes beside the URLs keep the seen test cheap on the longest chains.
    std::array<std::size_t, kMaxChainLength> hashes{};
    const std::hash<std::string_view> hash;
    Step step{};
    std::string_view current = trimSpace(start);
    while (!current.empty() && chain.URLs.size() < kMaxChainLength) {
        const std::size_t h = hash(current);
        for (std::size_t i = 0; i < chain.URLs.size(); ++i) {
            if (hashes[i] == h && chain.URLs[i] == current) {
                chain.URLs.emplace_back(current);
                chain.Loop = true;
                return chain;
            }
        }
        hashes[chain.URLs.size()] = h;
        chain.URLs.emplace_back(current);
        step = next(current);
        current = trimSpace(std::string_view(step));
    }
    return chain;
}

} // namespace orv
