#pragma once

// The issues library: one IssueRecord for each issue code that affects at least
// one URL, with the catalogue's severity, source and texts, the affected URLs
// sorted, a sample of them and a one-line report text; the list sorted by
// severity, then by more URLs first, then by code.
//
// The builders are pure: they touch only their inputs, take no lock and run on
// any thread. A large list of rows is judged in parallel chunks on threads of
// the builder's own, all joined before it returns (core/parallel_chunks.h),
// which only read the rows: what a chunk throws reaches the caller.
// rebuildIssuesFromState and refreshStoredIssues are the only ways the
// store's library is replaced: the end of a crawl, the manual refetch and the
// PageSpeed merge call them after they have changed the store.

#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/crawl_params.h"
#include "store/dupe_table.h"
#include "store/page_records.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Words of the visible text that make the near-duplicate fingerprint.
inline constexpr std::size_t kNearDuplicateWords = 80;

// `sitemaps`: whether the crawl read the sitemaps; one it did not read gives no
// sitemap entry ("sitemap" nor "sitemap_..."), whatever the site record and the
// sitemap table say.
std::vector<IssueRecord> buildIssuesLibrary(const std::vector<PageResult>& rows, const SiteInfo& site,
                                            const IssueTables& tables, SitemapReading sitemaps = SitemapReading::Read);
// The same library over the store's shared rows, without copying them.
std::vector<IssueRecord> buildIssuesLibrary(const PageRows& rows, const SiteInfo& site, const IssueTables& tables,
                                            SitemapReading sitemaps = SitemapReading::Read);

// Builds the library from the store's current internal rows, site record and
// issue tables, stores it (the report record's copy too, while the report
// exists) and returns it. Callable from any thread, never under the store's lock.
// Whether the sitemaps were read is what the audit's settings say.
//
// Rebuilds are serialised by a mutex of their own, held across the whole
// snapshot-build-store step (lock order: that mutex, then the store's lock).
// So whichever rebuild stores last also read the store last, and a rebuild that
// follows an update of the store always ends with a library reflecting it, even
// when another rebuild that began before the update is still running.
std::vector<IssueRecord> rebuildIssuesFromState(AppState& state);
// The same rebuild for a caller that needs only the store brought up to date:
// the library goes to the store whole, so no third copy of it lives beside the
// store's two (its own and the report record's). Serialised with the above.
void refreshStoredIssues(AppState& state);

// The lower-cased text's first `words` words joined by single spaces; empty when
// the text has no word.
std::string textFingerprint(std::string_view text, std::size_t words);

// True when, trimmed and lower-cased, either text is empty or neither contains
// the other.
bool titleH1Mismatch(std::string_view title, std::string_view h1);

} // namespace orv
