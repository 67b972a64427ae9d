#pragma once

// One run of the enrichment, split into its steps so that the benchmark can time
// and measure each of them. enrichCrawlData runs them in the order of run();
// the steps depend on that order and on nothing else.

#include "analysis/detail/audit_index.h"
#include "analysis/enrich.h"
#include "core/audit_records.h"
#include "core/page_records.h"
#include "core/state.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::detail {

class EnrichRun {
public:
    // Everything handed in must outlive the run; rows and links are changed in
    // place, and neither list may grow or shrink meanwhile.
    EnrichRun(std::vector<PageResult>& rows, const std::vector<const PageResult*>& external,
              std::vector<LinkRecord>& links, const std::vector<std::string>& sitemapURLs);

    void buildIndexes();        // the lookups; empties the rows' code lists
    void completeLinks();       // statuses, depths and keys of every link record
    void computeScores();       // the link graph's scores
    void buildSitemapIndexes(); // sitemap counts and set, each row's hreflang key set
    void pagePass();            // per row: score, sitemap flag, redirect, canonical, hreflang
    void sitemapChecks();       // the sitemap list, then the crawled pages missing from it
    IssueTables takeTables();

    void run()
    {
        buildIndexes();
        completeLinks();
        computeScores();
        buildSitemapIndexes();
        pagePass();
        sitemapChecks();
    }

private:
    bool redirects(std::uint32_t row) const;
    void redirectBlock(std::size_t row);
    void canonicalBlock(std::size_t row);
    void hreflangBlock(std::size_t row);
    bool hreflangLinksBack(std::uint32_t target, URLKey page) const;
    std::size_t sitemapCount(URLKey key) const { return key < sitemapCount_.size() ? sitemapCount_[key] : 0; }

    std::vector<PageResult>& rows_;
    const std::vector<const PageResult*>& external_;
    std::vector<LinkRecord>& links_;
    const std::vector<std::string>& sitemapURLs_;

    std::optional<AuditIndex> index_;
    std::vector<double> scores_;              // by row
    std::vector<std::uint32_t> sitemapCount_; // by key
    // Each row's hreflang keys: in entry order, and sorted without repeats for the
    // return-tag test; rows' ranges one after the other.
    std::vector<std::size_t> hreflangStart_;
    std::vector<URLKey> hreflangKeys_;
    std::vector<std::size_t> hreflangSetStart_;
    std::vector<URLKey> hreflangSets_;
    IssueTables tables_;
};

// Scores by row: `pageOf` maps a URL to the row that stands for its page (the
// same row for every row of that URL), or kNoRow when it is not a page.
template <class PageOf>
std::vector<double> linkScoresByRow(const std::vector<PageResult>& rows, const std::vector<LinkRecord>& links,
                                    PageOf&& pageOf);

bool isGraphLinkKind(std::string_view kind);

template <class PageOf>
std::vector<double> linkScoresByRow(const std::vector<PageResult>& rows, const std::vector<LinkRecord>& links,
                                    PageOf&& pageOf)
{
    const std::size_t n = rows.size();
    if (n == 0) {
        return {};
    }
    std::vector<std::uint32_t> pageOfRow(n);
    for (std::size_t i = 0; i < n; ++i) {
        pageOfRow[i] = pageOf(std::string_view(rows[i].URL));
    }
    // Edges grouped by source in record order: a counting sort of the pairs
    // keeps each source's edges in the order of the records.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::uint32_t> outCount(n, 0);
    for (const LinkRecord& link : links) {
        if (!link.IsInternal || link.Nofollow || !isGraphLinkKind(firstNonEmpty({link.LinkType, link.Type}))) {
            continue;
        }
        const std::uint32_t source = pageOf(std::string_view(link.Source));
        if (source == kNoRow) {
            continue;
        }
        const std::uint32_t target = pageOf(std::string_view(link.Target));
        if (target == kNoRow) {
            continue;
        }
        pairs.emplace_back(source, target);
        ++outCount[source];
    }
    std::vector<std::size_t> start(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        start[i + 1] = start[i] + outCount[i];
    }
    std::vector<std::uint32_t> targets(pairs.size());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (const auto& [source, target] : pairs) {
            targets[fill[source]++] = target;
        }
    }
    pairs = {};

    const double count = static_cast<double>(n);
    std::vector<double> score(n, 1.0 / count);
    std::vector<double> next(n);
    for (int iteration = 0; iteration < 18; ++iteration) {
        std::fill(next.begin(), next.end(), 0.15 / count);
        // Rows in list order, then each row's edges in record order: floating
        // sums depend on their order, and scores are compared to the last bit.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t page = pageOfRow[i];
            const std::uint32_t edges = outCount[page];
            if (edges == 0) {
                continue;
            }
            const double share = score[page] * 0.85 / static_cast<double>(edges);
            for (std::size_t e = start[page]; e < start[page + 1]; ++e) {
                next[targets[e]] += share;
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

} // namespace orv::detail
