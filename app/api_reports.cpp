/*
 * Answers two routes with the standard DOCX report of the current audit. Saving leaves the work to
 * the export job and replies with the file it wrote; exporting builds the text and then the
 * package in memory, fills the reply, and writes the folder copies last, when the reply no longer
 * depends on them.
 */
#include "app/api_reports.h"

#include "app/api_reply.h"
#include "app/launchers.h"
#include "core/atomic_file.h"
#include "crawler/audit_paths.h"
#include "exports/report_export.h"
#include "reports/renderer.h"
#include "store/audit_store.h"

#include <string>
#include <utility>

namespace orv {

void handleSaveReport(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    Result<std::string> path = exportCurrentAuditDOCXJob(state, "", false);
    if (!path) {
        replyText(reply, 500, path.error().message);
        return;
    }
    if (queryValue(request.query, "open") == "1") {
        openFilePath(*path);
    }
    replyFile(reply, *path);
}

void handleExportReport(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    AuditReport report = currentAuditReport(state);
    if (report.Rows.empty()) {
        replyText(reply, 400, "no data");
        return;
    }
    // The report is moved into the builder, so the check for empty rows has to come before this.
    const std::string text = buildReportText(std::move(report));
    Result<std::string> docx = docxPackage(text);
    if (!docx) {
        replyText(reply, 500, docx.error().message);
        return;
    }
    const std::string baseURL = state.read([](const AuditData& d) { return d.baseURL; });
    // The document's bytes move into the reply here, which is why the folder copy below is written
    // from reply.body and not from docx.
    replyDownload(reply, kDocxMediaType, auditDownloadName(baseURL, "_report.docx"), std::move(*docx));

    // The copies in the audits folder are a convenience: the page has its download either way.
    const std::string base = auditBaseName(baseURL);
    (void)writeFileAtomic(base + "_report.docx", reply.body, 0644);
    (void)writeFileAtomic(base + "_report.txt", text, 0644);
}

} // namespace orv
