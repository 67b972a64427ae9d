#pragma once

// One run of the enrichment, split into its steps so that the benchmark can time
// and measure each of them. enrichCrawlData runs them in the order of run();
// the steps depend on that order and on nothing else.

#include "analysis/detail/audit_index.h"
#include "analysis/enrich.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/page_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::detail {

// The link graph's edges as (source, target) rows, in record order. A page
// stands for all rows of its URL through one row: the last one with that URL.
using LinkEdges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The link records of a run, batch by batch, in record order.
using LinkBatches = std::vector<const LinkBatch*>;

// The links that count as edges once both ends are pages: internal, followed,
// and of the kind html or image (or of no kind).
bool isGraphLink(bool internal, bool nofollow, std::string_view linkType, std::string_view type);
inline bool isGraphLink(const LinkRecord& link)
{
    return isGraphLink(link.IsInternal, link.Nofollow, link.LinkType, link.Type);
}

// Scores by row. `pageOfRow` gives, for each row, the row that stands for its page.
std::vector<double> scoresFromEdges(const std::vector<std::uint32_t>& pageOfRow, const LinkEdges& edges);

class EnrichRun {
public:
    // Everything handed in must outlive the run. Rows are changed in place and
    // the row list may not grow or shrink meanwhile; link records are only read,
    // and must stay unchanged, and where they are, until the run is gone.
    EnrichRun(std::vector<PageResult>& rows, const std::vector<const PageResult*>& external, LinkBatches links,
              const std::vector<std::string>& sitemapURLs);

    void buildIndexes();        // the lookups; empties the rows' code lists
    void completeLinks();       // statuses, depths and keys of every link record, as completions
    void computeScores();       // the link graph's scores
    void buildSitemapIndexes(); // sitemap counts and set, each row's hreflang key set
    void pagePass();            // per row: score, sitemap flag, redirect, canonical, hreflang
    void sitemapChecks();       // the sitemap list, then the crawled pages missing from it
    IssueTables takeTables();
    // What completeLinks settled for every link record (see completeLinkRecord).
    LinkCompletions takeLinkCompletions();

    // The most the run may build beside what it is handed, in bytes: each row
    // of the issue tables, each chain and each code a row lists is charged
    // what it holds (with the issues library's and a comparison's copies of
    // its URL) before it is kept. Without a budget nothing is refused; once a
    // charge does not fit, the run keeps nothing more and overBudget() says
    // so, and its results are to be dropped.
    void setMemoryBudget(std::size_t bytes) { budgetLeft_ = bytes; }
    bool overBudget() const { return overBudget_; }

    void run()
    {
        buildIndexes();
        completeLinks();
        computeScores();
        buildSitemapIndexes();
        // A run past its budget has nothing more to keep.
        if (!overBudget_) {
            pagePass();
        }
        if (!overBudget_) {
            sitemapChecks();
        }
    }

private:
    bool keep(std::size_t bytes);
    bool redirects(std::uint32_t row) const;
    void redirectBlock(std::size_t row);
    void canonicalBlock(std::size_t row);
    void hreflangBlock(std::size_t row);
    bool hreflangLinksBack(std::uint32_t target, URLKey page) const;
    std::size_t sitemapCount(URLKey key) const { return key < sitemapCount_.size() ? sitemapCount_[key] : 0; }

    std::vector<PageResult>& rows_;
    const std::vector<const PageResult*>& external_;
    LinkBatches links_;
    std::size_t linkCount_ = 0;
    const std::vector<std::string>& sitemapURLs_;

    std::optional<AuditIndex> index_;
    LinkCompletions completions_;
    LinkEdges edges_;                         // collected while the link records are completed
    std::vector<double> scores_;              // by row
    std::vector<std::uint32_t> sitemapCount_; // by key
    // Each row's hreflang keys: in entry order, and sorted without repeats for the
    // return-tag test; rows' ranges one after the other.
    std::vector<std::size_t> hreflangStart_;
    std::vector<URLKey> hreflangKeys_;
    std::vector<std::size_t> hreflangSetStart_;
    std::vector<URLKey> hreflangSets_;
    IssueTables tables_;
    std::size_t budgetLeft_ = std::numeric_limits<std::size_t>::max();
    bool overBudget_ = false;
};

} // namespace orv::detail
