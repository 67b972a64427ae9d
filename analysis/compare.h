#pragma once

// The comparison of two crawl files: pages that appeared or disappeared,
// changed statuses, titles, descriptions, H1 headings, canonical URLs and link
// counts, issues that appeared or disappeared, and changed PageSpeed results.
// The older file is the left side, the newer the right side. Pages are matched
// by their comparison key, issues by code and key, through hash maps: the work
// grows with the rows, never pairwise.

#include "analysis/crawl_file.h"
#include "core/result.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/page_rows.h"

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orv {

inline constexpr std::string_view kNeedTwoCrawlFiles = "need at least two crawl files";

// Comparison key to row over internal rows; empty keys are left out and of
// rows with the same key the later one wins.
std::unordered_map<std::string, PageRow> pageMapByNorm(const PageRows& rows);

// code + "|" + comparison key for every URL of every issues-library entry;
// URLs whose key is empty are left out.
std::unordered_set<std::string> pageIssueSet(const CrawlFile& file);

// Never fails. Rows come in groups (new pages, removed pages, changed pages,
// appeared issues, disappeared issues, PageSpeed); within a group they follow
// the files' own order, though no reader may rely on that.
CompareReport compareCrawlFiles(std::string olderPath, std::string newerPath, const CrawlFile& older,
                                const CrawlFile& newer,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Compares the two newest crawl files and stores the result as the store's
// comparison; on failure the stored comparison stays as it was. Runs on the
// caller's task; only the final store takes the write lock.
Result<CompareReport> compareLatestCrawls(AppState& state, const CrawlFileCompletion& completion = {});

} // namespace orv
