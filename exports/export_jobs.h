#pragma once

// The export jobs: reports and the audit workbook made in the background while
// the page polls their state.
//
// A job is started, runs on a task of the program's background-task registry
// (which joins it at shutdown) and records each step in the job table: queued
// (1), running (8, 35, then 75 for the documents), done or error (100). The
// table keeps every job until the program exits.
//
// Locking. One mutex guards the table and the job counter; it is held only to
// read or change them, never while the store is read, a file is written or the
// opener runs. Every reader gets a copy of a job. Any thread may call these.
//
// Lifetime. The table, the store and the opener must outlive the registry's
// tasks: the program object declares the table and the store before the
// registry, so the registry joins every job first.

#include "core/background_tasks.h"
#include "core/json_fields.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/thread_annotations.h"
#include "exports/report_export.h"
#include "exports/xlsx_workbook.h"
#include "store/audit_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// One export job as the page sees it.
struct exportJob {
    std::string ID;      // "exp-<Unix seconds>-<counter>"
    std::string Kind;    // trimmed and lower-cased; "standard-docx" when blank
    std::string Status;  // "queued", "running", "done" or "error"
    int Progress = 0;    // 0 to 100
    std::string Message; // the step's Russian text
    std::string Path;    // the written file, once there is one
    std::string Filename;
    std::string Error;
    std::int64_t Created = 0; // Unix seconds
    std::int64_t Updated = 0;
};
const json::Fields<exportJob>& jsonFields(json::Tag<exportJob>);

inline constexpr std::string_view kStandardDocxKind = "standard-docx";
inline constexpr std::string_view kFullDocxKind = "full-docx";
inline constexpr std::string_view kXlsxKind = "xlsx";

// What the audit workbook is written from, taken from the store in one step
// under its read lock: the shared page rows with the inlink counts of that
// moment and the link batches (pointers), the "Issues" sheet's rows formed
// within `limits`, copies of the issue tables and of the site record. Never
// called under the store's lock.
AuditWorkbookRows currentAuditWorkbookRows(const AppState& state, const XLSXLimits& limits = {});

// Writes the audit workbook of `rows`, which the caller has taken (and found
// with internal pages), to "<base of baseURL>_full.xlsx" and gives its path, or
// the writer's error.
Result<std::string> writeCurrentAuditWorkbook(const AuditWorkbookRows& rows, std::string_view baseURL);

// Writes the audit workbook of the current audit, every page of it, to
// "<base>_full.xlsx" and gives its path. Fails with "no data" without internal
// pages, and with the workbook writer's error. `progress` hears of step 35
// (forming the sheets) when `id` is not empty. Never opens the file.
Result<std::string> exportCurrentAuditXLSXJob(const AppState& state, std::string_view id,
                                              const ExportProgress& progress = {});

// Opens a finished document in the desktop's application for it. Best effort:
// it reports nothing, and a failure leaves the job done. Called on the job's task.
using FileOpener = std::function<void(std::string_view path)>;

class ExportJobs {
public:
    explicit ExportJobs(FileOpener opener = {}) : opener_(std::move(opener)) {}
    ExportJobs(const ExportJobs&) = delete;
    ExportJobs& operator=(const ExportJobs&) = delete;

    // Stores a new job queued with progress 1 and starts runExportJob on `tasks`;
    // gives the job as stored. Any kind is accepted: a word other than the three
    // kinds runs as the standard report. When no task can be started (the
    // registry is shutting down) the stored job ends "error" at once; the copy
    // given back still shows it queued.
    exportJob startExportJob(BackgroundTasks& tasks, const AppState& state, std::string_view kind, bool open)
        ORV_EXCLUDES(exportJobsMu_);

    // A copy of the job of that id; nothing for an id never issued.
    std::optional<exportJob> exportJobStatus(std::string_view id) const ORV_EXCLUDES(exportJobsMu_);

    // Records a step of a job: the status always, `progress` when 0 or more,
    // `message` when not empty, an error (which makes the status "error"), a
    // path with its last element as the file name, and the time. An id not in
    // the table, the empty one included, changes nothing.
    void updateExportJob(std::string_view id, std::string_view status, int progress, std::string_view message,
                         const Error* error = nullptr, std::string_view path = {}) ORV_EXCLUDES(exportJobsMu_);

    // The body of a job's task: makes the file of `kind` from the current audit
    // and records each step. Every failure, an exception included, ends the job
    // "error" with its text; none leaves this function.
    void runExportJob(const AppState& state, const std::string& id, const std::string& kind, bool open)
        ORV_EXCLUDES(exportJobsMu_);

private:
    mutable Mutex exportJobsMu_;
    std::map<std::string, exportJob, std::less<>> exportJobs_ ORV_GUARDED_BY(exportJobsMu_);
    std::int64_t exportJobCounter_ ORV_GUARDED_BY(exportJobsMu_) = 0;
    const FileOpener opener_;
};

} // namespace orv
