#pragma once

// The audit workbook: the whole audit in one XLSX file, a worksheet each for the
// summary, the page lists by kind of problem, the link graph, the issues
// library, the issue tables and the PageSpeed figures. It follows the package
// conventions of exports/xlsx.h; every worksheet freezes the header row and
// sizes its columns at characters × 1.05 + 3 within 9 to 72.
//
// exportAuditXLSX writes the workbook sheet by sheet: each sheet's rows are
// formed from the data while the package is compressed and never kept, but for
// the few of the "Issues" sheet, formed first; beside the data it holds only
// those, the column widths, a pointer and a count for each page and the counts
// of shared content hashes, titles and descriptions.

#include "core/result.h"
#include "core/shared_list.h"
#include "exports/xlsx.h"
#include "store/audit_records.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The audit a workbook is written from, as plain copies.
struct auditWorkbookData {
    orv::SiteInfo SiteInfo;
    std::vector<PageResult> Internal;
    std::vector<PageResult> External;
    std::vector<LinkRecord> Links;
    std::vector<IssueRecord> Issues;
    std::vector<RedirectIssue> RedirectIssues;
    std::vector<CanonicalIssue> CanonicalIssues;
    std::vector<HreflangIssue> HreflangIssues;
    std::vector<SitemapIssue> SitemapIssues;
};

// The same audit as the store keeps it, which the routes and the export job
// write from: the shared page rows (the internal ones with the inlink counts of
// the moment they were taken, the external ones with their own), the link
// batches and the issue tables, read where they lie. Of the issues library
// only the "Issues" sheet's rows are kept (issueSheetRows): an entry can list
// every page of the audit, and its cell shows what fits the cell limit.
struct AuditWorkbookRows {
    orv::SiteInfo SiteInfo;
    CountedPageRows Internal;
    PageRows External;
    LinkList Links;
    std::vector<XLSXRow> IssueRows;
    SharedList<RedirectIssue> RedirectIssues;
    SharedList<CanonicalIssue> CanonicalIssues;
    SharedList<HreflangIssue> HreflangIssues;
    SharedList<SitemapIssue> SitemapIssues;
    XLSXLimits Limits; // the issue rows were formed within these; the workbook is written within them
};

// One sheet with its rows as texts.
struct workbookSheet {
    std::string Name;
    std::vector<std::string> Headers;
    std::vector<XLSXRow> Rows;
};

// One sheet whose rows are formed on every pass over them.
struct SheetSource {
    std::string name;
    std::vector<std::string> headers;
    RowSource rows;
};

// The sheets of the audit in workbook order, their rows formed: 17 always, then
// "External" and "Redirect Chains" when they have rows.
// A list of URLs in one cell (an issue's URLs, a redirect chain) is cut at a
// whole entry to fit `limits.cellUnits` and ends "… ещё K URL".
std::vector<workbookSheet> buildAuditWorkbookSheets(const auditWorkbookData& data, const XLSXLimits& limits = {});

// The 19 page columns of the page sheets (Internal, 404, 301-302 Redirects, 500,
// External).
XLSXRow pageRow(const PageResult& page);
// The 15 rows of the "Summary" sheet, counted over the internal pages.
std::vector<XLSXRow> summaryRows(const auditWorkbookData& data);
// The rows of the "Issues" sheet, one per entry, each cell within the cell limit.
std::vector<XLSXRow> issueSheetRows(const std::vector<IssueRecord>& issues, const XLSXLimits& limits = {});
// The 14 rows of the "PageSpeed" sheet.
std::vector<XLSXRow> pageSpeedRows(const orv::SiteInfo& site);

// One worksheet part of the workbook (pane, widths, rows, filter): the first
// worksheet the rows fill.
std::string sheetXML(const std::vector<std::string>& headers, const std::vector<XLSXRow>& rows,
                     const XLSXLimits& limits = {});

// Packs the sheets, numbered from 1 in order, into one workbook at `path` (mode
// 0644): the worksheets first, then the fixed parts, the style sheet at
// relationship "rId(N+1)". A sheet whose rows pass the row limit continues on
// worksheets named like it with " (2)", " (3)" and so on, right after it. The
// archive goes to a hidden temporary beside `path` and replaces `path` only once
// it is complete; nothing is left behind when it fails.
Status writeWorkbookXLSX(const std::filesystem::path& path, const std::vector<workbookSheet>& sheets,
                         const XLSXLimits& limits = {});
Status writeWorkbookXLSX(const std::filesystem::path& path, const std::vector<SheetSource>& sheets,
                         const XLSXLimits& limits = {});

// A legal sheet name: trimmed, each of [ ] : * ? / \ made a space, runs of white
// space made one space, "Sheet" when nothing is left, cut to 31 characters.
std::string sheetName(std::string_view text);

// Writes the audit workbook of `data` to `path`; "no data" when there is no sheet.
Status exportAuditXLSX(const std::filesystem::path& path, const auditWorkbookData& data, const XLSXLimits& limits = {});
// The same workbook of the store's rows, within their limits; they must stay
// held until it returns.
Status exportAuditXLSX(const std::filesystem::path& path, const AuditWorkbookRows& rows);

} // namespace orv
