#include "exports/report_export.h"

#include "core/atomic_file.h"
#include "crawler/audit_paths.h"
#include "reports/docx.h"
#include "reports/full_report.h"
#include "reports/renderer.h"

#include <utility>

namespace orv {

namespace {

constexpr unsigned kReportFileMode = 0644;

// The full form's record: the stored one, whose site URL, robots and sitemap
// facts describe the crawl, with every list the store has grown since.
void refreshForFullReport(const AppState& state, AuditReport& report)
{
    // The store's rows and link batches as they lie: the report texts show no
    // inlink count, so the stored ones serve as well as fresh ones would.
    state.read([&](const AuditData& d) {
        report.Rows = d.internal;
        report.External = d.external;
        report.Links = d.links;
    });
    IssueTables tables = state.snapIssueTables();
    report.RedirectIssues = std::move(tables.redirect);
    report.CanonicalIssues = std::move(tables.canonical);
    report.HreflangIssues = std::move(tables.hreflang);
    report.SitemapIssues = std::move(tables.sitemap);
    report.SiteInfo = state.read([](const AuditData& d) { return d.siteInfo; });
}

void tell(const ExportProgress& progress, std::string_view id, int percent, std::string_view message)
{
    if (!id.empty() && progress) {
        progress(id, percent, message);
    }
}

} // namespace

AuditReport currentAuditReport(const AppState& state)
{
    return state.read([](const AuditData& d) {
        AuditReport report = d.report;
        report.Issues = d.issues;
        return report;
    });
}

Result<std::string> docxPackage(std::string_view text)
{
    std::string bytes;
    const Status written = generateDocxToWriter(
        [&bytes](std::string_view piece) {
            bytes.append(piece);
            return ok();
        },
        text);
    if (!written) {
        return written.error();
    }
    return bytes;
}

Result<std::string> exportCurrentAuditDOCXJob(const AppState& state, std::string_view id, bool full,
                                              const ExportProgress& progress)
{
    AuditReport report = currentAuditReport(state);
    if (full) {
        refreshForFullReport(state, report);
    }
    if (report.Rows.empty()) {
        return makeError("no data");
    }

    tell(progress, id, 35, "Рендерю DOCX шаблон");
    const std::string text = full ? buildFullReportText(std::move(report)) : buildReportText(std::move(report));
    Result<std::string> docx = docxPackage(text);
    if (!docx) {
        return docx.error();
    }

    const std::string base = auditBaseName(state.read([](const AuditData& d) { return d.baseURL; }));
    const std::string path = base + (full ? "_full_report.docx" : "_report.docx");
    tell(progress, id, 75, "Записываю файл");
    if (Status written = writeFileAtomic(path, *docx, kReportFileMode); !written) {
        return written.error();
    }
    if (!full) {
        // The text copy is a convenience beside the document; the job stands without it.
        (void)writeFileAtomic(base + "_report.txt", text, kReportFileMode);
    }
    return path;
}

} // namespace orv
