#pragma once

// Fix tasks: the defaults every new task receives, the five-line plan chosen
// from the task's words, the tasks seeded from the current audit, and the two
// texts the assistant writes without the remote service (a task's intro and the
// local reply to a user's message). All texts are the user's, in Russian.
//
// Only normalizeOstrikTask and seedOstrikTasksFromAudit read the store, and
// only through its methods (its read lock, for a moment each): call them
// without the store's lock, with or without the assistant's store mutex.

#include "assistant/store.h"
#include "store/page_records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
class AppState;
} // namespace orv

namespace orv::assistant {

// Affected URLs kept for any task, and for a task seeded from an issue.
inline constexpr std::size_t kMaxAffectedURLs = 200;
inline constexpr std::size_t kSeededIssueURLs = 80;

// Fills what a new task lacks, in this order: an "ft" id and the creation time
// when empty (the update time always now), "draft" for a blank status, the
// current audit's base URL, the first affected URL, a title (the code, else a
// fixed text), "normal" severity, at most 200 affected URLs, the plan of
// buildOstrikPlan and the four standard checks. Stored tasks never pass here
// again.
OstrikTask normalizeOstrikTask(OstrikTask task, const AppState& state);

// Five lines: two fixed ones, the pair of the first rule whose words occur in the
// lower-cased code, title, description and advice, and a fixed last line. Words
// match as substrings, so "alternate" counts as "alt".
std::vector<std::string> buildOstrikPlan(const OstrikTask& task);

// The task's first chat message: title, URL ("—" when blank), status, the
// numbered plan and checks; lines joined by LF, none at the end.
std::string ostrikIntroMessage(const OstrikTask& task);

// The reply when the service is not asked or fails. Without a task: an
// invitation to pick one. With one: the task, the next safe step and the
// promise not to touch production, plus the user's comment when there is one.
std::string ostrikReply(std::string_view text, const OstrikTask* task);

// Up to `limit` new tasks from the current audit: one per issue of the library,
// then one per page that needs fixing. The count is checked after each task, so a
// limit below 1 still gives one task when there is anything to seed. Each task
// is normalised. Reads the store through snapIssues and its shared internal rows.
std::vector<OstrikTask> seedOstrikTasksFromAudit(const AppState& state, int limit);

// Whether a crawled page gets a task of its own when the audit is seeded.
bool pageNeedsTask(const PageResult& page);

// The task for one page, not yet normalised; `baseURL` is the current audit's.
OstrikTask ostrikTaskFromPage(const PageResult& page, std::string_view baseURL);

} // namespace orv::assistant
