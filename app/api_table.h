#pragma once
// The paged table routes: /api/table, /api/links, /api/issues, /api/compare and
// /api/chains. Each takes what it needs from the store at one moment (see
// tables/table_pages.h), chooses the page, and streams the page object; only the
// page's rows are copied. No table request fails: unreadable numbers fall back
// to their defaults.
#include "platform/http_message.h"
#include "store/audit_records.h"

#include <cstddef>

namespace orv {

class AppState;

// What a reply to the page carries of the lists inside one record, which grow
// with the audit: never more than the page shows.
//
// An issues-library entry keeps its first kIssueURLsShown URLs (the most the
// detail panel lists); its "count" stays the audit's.
inline constexpr std::size_t kIssueURLsShown = 120;
IssueRecord issueAsShown(const IssueRecord& record);
// Each of a comparison's lists, its rows included, cut to its first `n` entries.
void cutCompareLists(CompareReport& compare, std::size_t n);

void handleTable(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleLinks(AppState& state, const HttpRequest& request, HttpReply& reply);
// The entries' URL lists are cut (issueAsShown).
void handleIssues(AppState& state, const HttpRequest& request, HttpReply& reply);
// The "compare" object's other lists are cut to the page's limit.
void handleCompare(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleChains(AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
