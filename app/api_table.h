#pragma once
// The paged table routes: /api/table, /api/links, /api/issues, /api/compare and
// /api/chains. Each takes what it needs from the store at one moment (see
// core/table_pages.h), chooses the page, and streams the page object; only the
// page's rows are copied. No table request fails: unreadable numbers fall back
// to their defaults.
#include "platform/http_message.h"

namespace orv {

class AppState;

void handleTable(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleLinks(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleIssues(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleCompare(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleChains(AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
