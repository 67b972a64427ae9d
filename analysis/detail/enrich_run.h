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
#include <functional>
#include <limits>
#include <memory>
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

// The same edges in runs of one source: run r's targets are
// targets[first[r], first[r + 1]), all from the row source[r]. A page's links
// arrive together, so a crawl gives about one run a page, and the edges take
// one number each instead of two.
struct EdgeRuns {
    std::vector<std::uint32_t> targets;
    std::vector<std::uint32_t> source;
    std::vector<std::size_t> first{0};

    void add(std::uint32_t from, std::uint32_t to);
    // The edges of `more` after these, in order.
    void append(const EdgeRuns& more);
    std::size_t runCount() const { return source.size(); }
};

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
std::vector<double> scoresFromEdges(const std::vector<std::uint32_t>& pageOfRow, const EdgeRuns& edges);

// Called with the completions of the records of batches [firstBatch, endBatch)
// (their sources and targets, and the answers and keys of every text looked up
// so far) as soon as the run has read those batches, which it never reads
// again: so the caller may complete them at once, and no list of a
// completion per record is ever held for the whole graph.
using LinkBlockSink = std::function<void(const LinkCompletions& block, std::size_t firstBatch, std::size_t endBatch)>;

// What the run settles for one row besides its score and sitemap flag; most
// rows get nothing, and then keep no findings at all.
struct RowFindings {
    bool redirect = false;  // RedirectChain and RedirectLoop are settled
    bool canonical = false; // CanonicalChain and CanonicalLoop are settled
    bool redirectLoop = false;
    bool canonicalLoop = false;
    std::vector<std::string> redirectChain;
    std::vector<std::string> canonicalChain;
    std::vector<std::string> canonicalIssues;
    std::vector<std::string> hreflangIssues;
    std::vector<std::string> sitemapIssues;
};

class EnrichRun {
public:
    // Everything handed in must outlive the run. The rows are only read: what
    // the run settles for them is kept aside until applyTo hands it to a row,
    // so the rows may be the store's shared ones. Neither the row list nor
    // the rows' fields may change meanwhile; link records are only read, and
    // must stay unchanged, and where they are, until the run is gone (or, with
    // a block sink, until the sink has been handed their batches).
    EnrichRun(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external,
              LinkBatches links, const std::vector<std::string>& sitemapURLs);

    void buildIndexes(); // the lookups
    // Statuses, depths and keys of every link record, as completions: kept
    // for takeLinkCompletions, or handed to `sink` a block at a time.
    void completeLinks(const LinkBlockSink& sink = {});
    void computeScores();       // the link graph's scores
    void buildSitemapIndexes(); // sitemap counts and set, each row's hreflang key set
    void pagePass();            // per row: score, sitemap flag, redirect, canonical, hreflang
    void sitemapChecks();       // the sitemap list, then the crawled pages missing from it
    IssueTables takeTables();
    // What completeLinks settled for every link record (see completeLinkRecord).
    LinkCompletions takeLinkCompletions();
    // Gives `row` (row i as it was read, or a copy of it) what the run settled
    // for row i: its link score, sitemap flag, chains and the three lists of
    // codes (which it replaces). Once per row, after the run has ended.
    void applyTo(std::size_t i, PageResult& row);

    // The most the run may build beside what it is handed, in bytes: each row
    // of the issue tables, each chain and each code a row lists is charged
    // what it holds (with the issues library's and a comparison's copies of
    // its URL) before it is kept. Without a budget nothing is refused; once a
    // charge does not fit, the run keeps nothing more and overBudget() says
    // so, and its results are to be dropped.
    void setMemoryBudget(std::size_t bytes) { budgetLeft_ = bytes; }
    bool overBudget() const { return overBudget_; }

    void run(const LinkBlockSink& sink = {})
    {
        buildIndexes();
        completeLinks(sink);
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
    RowFindings& findingsOf(std::size_t row);
    void redirectBlock(std::size_t row);
    void canonicalBlock(std::size_t row);
    void hreflangBlock(std::size_t row);
    bool hreflangLinksBack(std::uint32_t target, URLKey page) const;
    std::size_t sitemapCount(URLKey key) const { return key < sitemapCount_.size() ? sitemapCount_[key] : 0; }
    // The answers and keys of the texts looked up since the last call.
    void answerNewEntries();
    // For each record of batches [firstBatch, endBatch), its source's and its
    // target's entry (kNoRow for a text the index has not met), and the
    // edges among them. Only reads: chunks of batches run on several threads.
    void lookUpLinks(std::size_t firstBatch, std::size_t endBatch, std::uint32_t* sources, std::uint32_t* targets,
                     EdgeRuns& edges) const;

    const std::vector<const PageResult*>& rows_;
    const std::vector<const PageResult*>& external_;
    LinkBatches links_;
    std::size_t linkCount_ = 0;
    const std::vector<std::string>& sitemapURLs_;

    std::optional<AuditIndex> index_;
    LinkCompletions completions_;
    EdgeRuns edges_;                          // collected while the link records are completed
    std::vector<double> scores_;              // by row
    std::vector<std::uint32_t> sitemapCount_; // by key
    // Each row's hreflang keys: in entry order, and sorted without repeats for the
    // return-tag test; rows' ranges one after the other.
    std::vector<std::size_t> hreflangStart_;
    std::vector<URLKey> hreflangKeys_;
    std::vector<std::size_t> hreflangSetStart_;
    std::vector<URLKey> hreflangSets_;
    IssueTables tables_;
    // The tables' codes and sentences, one handle each for all the rows that
    // give them. Used on the run's one thread, as the tables are.
    TextPool fixedTexts_;
    std::vector<bool> inSitemap_;                        // by row, from the page pass
    std::vector<std::unique_ptr<RowFindings>> findings_; // by row; null for none
    // Rows whose canonical chain is the row alone and does not loop: nearly
    // every page that names itself canonical. Marked here instead of in
    // findings, which would take an object and a copy of the URL per page
    // while the run lasts.
    std::vector<bool> ownCanonicalChain_;
    std::size_t budgetLeft_ = std::numeric_limits<std::size_t>::max();
    bool overBudget_ = false;
};

} // namespace orv::detail
