#pragma once

// The full audit report: a fixed, template-free Russian text that lists
// everything an audit found, every list complete. Each section starts with one
// of the DOCX writer's heading lines; the PageSpeed scores and screenshots are
// its marker lines. A section whose list is empty, or whose facts are absent,
// writes nothing, its heading included.
//
// Pure functions of the record they are given: no state, no lock, any thread.
// The duplicate groups, the pages without a description and the list of
// necessary works come from the template renderer's context, so both reports
// agree on them.

#include "reports/renderer.h"
#include "store/audit_records.h"
#include "store/page_records.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// A value (a trimmed title or description) and the URLs of the pages that carry it.
using ValueURLs = std::map<std::string, std::vector<std::string>>;

// Nine head lines, then the twenty sections in their fixed order.
std::string buildFullReportText(AuditReport report);

// The trimmed analysis date, or today's local date as "dd.mm.yyyy".
std::string fullAuditDate(const SiteInfo& site);

// The number of sitemap URLs, or the site record's count when the list is empty.
std::int64_t sitemapURLCount(const AuditReport& report);

// The section writers, each appending its lines to `out`.
void appendFullRobotsSection(std::string& out, const AuditReport& report);
void appendFullSitemapSection(std::string& out, const AuditReport& report);
void appendFullPageSpeedSection(std::string& out, const AuditReport& report);
void appendFullUniquenessSection(std::string& out, const AuditReport& report);
void appendFullStatusSection(std::string& out, std::string_view heading, const PageRows& pages,
                             const std::function<bool(const PageResult&)>& test);
void appendFullDuplicateSection(std::string& out, std::string_view heading, const ValueURLs& values);
void appendFullMissingDescriptionSection(std::string& out, const std::vector<std::string>& urls);
void appendFullImageAltSection(std::string& out, const PageRows& pages);
void appendFullExternalURLsSection(std::string& out, const PageRows& pages);
void appendFullRedirectIssuesSection(std::string& out, const std::vector<RedirectIssue>& issues);
void appendFullCanonicalIssuesSection(std::string& out, const std::vector<CanonicalIssue>& issues);
void appendFullHreflangIssuesSection(std::string& out, const std::vector<HreflangIssue>& issues);
void appendFullIssuesLibrarySection(std::string& out, const std::vector<IssueRecord>& issues);
void appendFullPriorityWorkSection(std::string& out, const AuditReport& report);
// The same over a rendering context already built from the report.
void appendFullPriorityWorkSection(std::string& out, const reportTemplateContext& ctx);

// One line about a page: status, URL, redirect target, title, canonical,
// sitemap membership and load time, the present ones joined by " | ".
std::string fullPageLine(const PageResult& page);

// Russian labels of stored values.
std::string severityRU(std::string_view severity);
std::string sourceRU(std::string_view source);
std::string sitemapIssueLabel(std::string_view code);
std::string issueTitleRU(std::string_view title);

} // namespace orv
