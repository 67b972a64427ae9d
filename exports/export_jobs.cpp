/*
 * Turns a request for a report or workbook into a background task that can be polled by id.
 * startExportJob stores a queued record and then hands a task its id and kind; runExportJob makes
 * the file and reports through updateExportJob, which alone changes a job once it is stored. Rows
 * are taken from the store before a file is written, and what returns to the table is a path or an
 * error text. A kind is compared by exact match throughout, so it has to be normalized before it
 * is stored.
 */
#include "exports/export_jobs.h"

#include "core/text.h"
#include "crawler/audit_paths.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <utility>

namespace orv {

namespace {

constexpr std::string_view kQueuedMessage = "Экспорт поставлен в очередь";
constexpr std::string_view kGatheringMessage = "Собираю данные аудита";
constexpr std::string_view kFormingSheetsMessage = "Формирую листы XLSX";
constexpr std::string_view kWorkbookDoneMessage = "XLSX готов";
constexpr std::string_view kFullDocxDoneMessage = "Полный DOCX готов";
constexpr std::string_view kStandardDocxDoneMessage = "Стандартный DOCX готов";
constexpr std::string_view kWorkbookFailedMessage = "Ошибка XLSX";
constexpr std::string_view kDocxFailedMessage = "Ошибка DOCX";

std::int64_t unixSeconds()
{
    // The cast drops the fraction of a second. This is the wall clock, so a clock set back can
    // make a later reading smaller than an earlier one.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view failureMessage(std::string_view kind)
{
    // Tests for the workbook alone, as runExportJob does, so an unrecognized kind gets the
    // document text that fits the file it produces.
    return kind == kXlsxKind ? kWorkbookFailedMessage : kDocxFailedMessage;
}

std::string_view doneMessage(std::string_view kind)
{
    if (kind == kXlsxKind) {
        return kWorkbookDoneMessage;
    }
    return kind == kFullDocxKind ? kFullDocxDoneMessage : kStandardDocxDoneMessage;
}

} // namespace

const json::Fields<exportJob>& jsonFields(json::Tag<exportJob>)
{
    using json::field;
    using json::Presence;
    // Built on the first call and shared afterwards; initialization of a local static is
    // thread-safe, and the returned reference stays valid for later callers. A queued job has no
    // path, file name or error, so those three are marked to be left out while empty.
    static const json::Fields<exportJob> fields{
        field<&exportJob::ID>("id"),
        field<&exportJob::Kind>("kind"),
        field<&exportJob::Status>("status"),
        field<&exportJob::Progress>("progress"),
        field<&exportJob::Message>("message"),
        field<&exportJob::Path, Presence::OmitEmpty>("path"),
        field<&exportJob::Filename, Presence::OmitEmpty>("filename"),
        field<&exportJob::Error, Presence::OmitEmpty>("error"),
        field<&exportJob::Created>("created"),
        field<&exportJob::Updated>("updated"),
    };
    return fields;
}

AuditWorkbookRows currentAuditWorkbookRows(const AppState& state, const XLSXLimits& limits)
{
    const InlinkRegistry& registry = state.inlinks();
    // Both captures are references, which is enough because the lambda's result is handed back by
    // this same call. The counts are joined to the rows inside the read, so the two belong
    // together.
    return state.read([&registry, &limits](const AuditData& d) {
        AuditWorkbookRows rows;
        rows.SiteInfo = d.siteInfo;
        rows.Internal = withInlinkCounts(d.internal, registry);
        rows.External = d.external;
        rows.Links = d.links;
        // Formed here, under the lock: a copy of the library would hold every
        // URL it lists, where a cell holds what fits the cell limit.
        rows.IssueRows = issueSheetRows(d.issues, limits);
        // Kept beside the rows so the writer works with the same limits the issue rows were formed
        // with.
        rows.Limits = limits;
        rows.RedirectIssues = d.redirectIssues;
        rows.CanonicalIssues = d.canonicalIssues;
        rows.HreflangIssues = d.hreflangIssues;
        rows.SitemapIssues = d.sitemapIssues;
        return rows;
    });
}

Result<std::string> writeCurrentAuditWorkbook(const AuditWorkbookRows& rows, std::string_view baseURL)
{
    std::string path = auditBaseName(baseURL) + "_full.xlsx";
    if (Status written = exportAuditXLSX(path, rows); !written) {
        return written.error();
    }
    return path;
}

Result<std::string> exportCurrentAuditXLSXJob(const AppState& state, std::string_view id,
                                              const ExportProgress& progress)
{
    // The emptiness test and the writer use this one snapshot, so a store that changes meanwhile
    // cannot turn a passed test into an empty workbook.
    const AuditWorkbookRows rows = currentAuditWorkbookRows(state);
    if (rows.Internal.empty()) {
        return makeError("no data");
    }
    // An empty id means the export was called outside a job, so there is no table entry to report
    // to.
    if (!id.empty() && progress) {
        progress(id, 35, kFormingSheetsMessage);
    }
    return writeCurrentAuditWorkbook(rows, state.read([](const AuditData& d) { return d.baseURL; }));
}

exportJob ExportJobs::startExportJob(BackgroundTasks& tasks, const AppState& state, std::string_view kind, bool open)
{
    // Later comparisons are exact, so " XLSX " has to become "xlsx" here; otherwise it would run
    // as the standard document.
    std::string normalized = toLowerText(trimSpace(kind));
    if (normalized.empty()) {
        normalized = kStandardDocxKind;
    }
    // One reading serves the id and both times, so a new job has Created equal to Updated.
    const std::int64_t now = unixSeconds();
    exportJob job;
    {
        MutexLock lock(exportJobsMu_);
        // The counter keeps ids apart within a second: two starts at 1700000000 give
        // "exp-1700000000-1" and "exp-1700000000-2". Counting and inserting share one lock, so no
        // two starts see the same number.
        ++exportJobCounter_;
        job.ID = "exp-" + std::to_string(now) + "-" + std::to_string(exportJobCounter_);
        job.Kind = std::move(normalized);
        job.Status = "queued";
        job.Progress = 1;
        job.Message = kQueuedMessage;
        job.Created = now;
        job.Updated = now;
        // The job must be in the table before its task starts, because updateExportJob ignores an
        // unknown id and the first steps would be lost.
        exportJobs_.emplace(job.ID, job);
    }
    // The lock is released by now, since the task takes the same mutex for its first step. Id and
    // kind are captured by value because `job` is gone once this function returns. The stop token
    // is unused: a started job runs to its end.
    const bool started = tasks.start([this, &state, id = job.ID, jobKind = job.Kind, open](std::stop_token) {
        runExportJob(state, id, jobKind, open);
    });
    if (!started) {
        // Left queued, the page would poll it for ever.
        const Error error{"the export job could not be started"};
        updateExportJob(job.ID, "error", 100, failureMessage(job.Kind), &error);
    }
    return job;
}

std::optional<exportJob> ExportJobs::exportJobStatus(std::string_view id) const
{
    MutexLock lock(exportJobsMu_);
    // The map's transparent comparison finds a string_view without building a string.
    const auto it = exportJobs_.find(id);
    if (it == exportJobs_.end()) {
        return std::nullopt;
    }
    // The copy is made before the lock is released, so a concurrent update cannot be seen half
    // done.
    return it->second;
}

void ExportJobs::updateExportJob(std::string_view id, std::string_view status, int progress, std::string_view message,
                                 const Error* error, std::string_view path)
{
    const std::int64_t now = unixSeconds();
    MutexLock lock(exportJobsMu_);
    const auto it = exportJobs_.find(id);
    if (it == exportJobs_.end()) {
        return;
    }
    exportJob& job = it->second;
    job.Status = status;
    if (progress >= 0) {
        job.Progress = progress;
    }
    if (!message.empty()) {
        job.Message = message;
    }
    // Comes after the plain status assignment so that an error wins over whatever status was
    // passed in.
    if (error != nullptr) {
        job.Error = error->message;
        job.Status = "error";
    }
    if (!path.empty()) {
        job.Path = path;
        // For "audits/site_report.docx" this gives "site_report.docx"; a path without a folder is
        // its own file name.
        job.Filename = std::filesystem::path(path).filename().string();
    }
    job.Updated = now;
}

void ExportJobs::runExportJob(const AppState& state, const std::string& id, const std::string& kind, bool open)
{
    try {
        updateExportJob(id, "running", 8, kGatheringMessage);
        // Runs on the job's task in the middle of an export, with the mutex free, so
        // updateExportJob can take it.
        const ExportProgress progress = [this](std::string_view jobID, int percent, std::string_view message) {
            updateExportJob(jobID, "running", percent, message);
        };
        const bool workbook = kind == kXlsxKind;
        Result<std::string> path = workbook ? exportCurrentAuditXLSXJob(state, id, progress)
                                            : exportCurrentAuditDOCXJob(state, id, kind == kFullDocxKind, progress);
        if (!path) {
            updateExportJob(id, "error", 100, failureMessage(kind), &path.error());
            return;
        }
        // The page never asks to open a workbook; only documents are opened.
        if (!workbook && open && opener_) {
            // The job is still "running" here: "done" is recorded after the opener returns.
            try {
                opener_(*path);
            }
            catch (const std::exception&) {
                // Opening is a convenience: the document is written either way.
            }
        }
        // Status and path go in under one lock, so a poll that sees "done" also finds the path.
        updateExportJob(id, "done", 100, doneMessage(kind), nullptr, *path);
    }
    catch (const std::exception& e) {
        const Error error{e.what()};
        updateExportJob(id, "error", 100, failureMessage(kind), &error);
    }
    catch (...) {
        // A thrown object that is not a std::exception has no text to read, so a fixed one is
        // recorded.
        const Error error{"unknown error"};
        updateExportJob(id, "error", 100, failureMessage(kind), &error);
    }
}

} // namespace orv
