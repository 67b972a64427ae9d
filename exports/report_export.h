#pragma once

// The DOCX reports of the current audit: the standard report rendered from the
// active audit template, and the full report in its fixed layout. Both are
// built in memory from the store's shared rows and link batches and copies of
// its smaller lists, and written whole into the audits folder under a new base
// name, so reports made at the same time never share a file.
//
// Any thread may call these, never under the store's lock: they take it
// themselves, only for the moment of a copy, and render and write after it is
// released.

#include "core/result.h"
#include "store/audit_records.h"
#include "store/audit_store.h"

#include <functional>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::string_view kDocxMediaType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Told of each step of a report job: the job's id, its progress (0 to 100) and
// the step's Russian message. Called on the job's own thread, without any lock
// of the store held.
using ExportProgress = std::function<void(std::string_view id, int progress, std::string_view message)>;

// The store's audit report record, copied under the read lock, with a fresh
// copy of the issues library in place of the record's own issues.
AuditReport currentAuditReport(const AppState& state);

// The DOCX package of a report text, in memory.
Result<std::string> docxPackage(std::string_view text);

// Renders and writes the report of the current audit and gives the DOCX file's
// path.
//   full false: the stored record with every page (only the report's example
//     lists are short), rendered by the active template as export/report
//     renders it; writes "<base>_report.docx" and, when it can, the text as
//     "<base>_report.txt".
//   full true: the stored record with the store's current pages, external
//     URLs, links, issue tables and site record (its site URL, robots and
//     sitemap facts stay as stored), as the full report; writes
//     "<base>_full_report.docx".
// Fails with "no data" when the record has no pages, and with the error of the
// DOCX writer or of the file write. `progress` hears of step 35 (rendering) and
// step 75 (writing) when `id` is not empty. Files get mode 0644.
Result<std::string> exportCurrentAuditDOCXJob(const AppState& state, std::string_view id, bool full,
                                              const ExportProgress& progress = {});

} // namespace orv
