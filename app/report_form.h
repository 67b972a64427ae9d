#pragma once

// The report page's form of /api/fullreport ("?form=report"): what the page's
// sections draw, cut as they cut it, and the audit's own figures for every
// count they print. Its size stops growing with the audit once the lists are
// full: a section of 50 rows never gets more, whatever the audit holds.

#include "store/audit_store.h"
#include "store/page_rows.h"
#include "store/site_info.h"
#include "tables/audit_counts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// How many rows or groups each section of the report page shows.
inline constexpr std::size_t kReportListRows = 50;
inline constexpr std::size_t kReportSlowRows = 30;
inline constexpr std::size_t kReportGroups = 20;
inline constexpr std::size_t kReportGroupURLs = 5;
inline constexpr std::size_t kReportGroupDescriptionChars = 120;

// Pages that share a title (or a description): the shared text, how many rows
// of the duplicate table carry it, and the first of their URLs.
struct ReportGroup {
    std::string text; // a description is cut to kReportGroupDescriptionChars characters
    std::int64_t count = 0;
    std::vector<std::string> urls; // at most kReportGroupURLs
};

// The lists of the report form, each cut; the counts they belong to are the
// audit's (`counts`).
struct ReportForm {
    SiteInfo siteInfo;
    SitemapReading sitemaps = SitemapReading::Read;
    AuditCounts counts;
    PageRows errors, redirects, noTitle, noDescription, noindex, slow, external;
    std::vector<ReportGroup> titleGroups, descriptionGroups;
};

// The store's lists the form is drawn from, taken under its read lock (shared
// rows: cheap); the form is then built from them without the lock.
struct ReportFormLists {
    SiteInfo siteInfo;
    AuditCountLists countLists;
    PageRows errors, titleDupes, descDupes, external;
    SitemapReading sitemaps = SitemapReading::Read;
};
ReportFormLists reportFormLists(const AuditData& data);

// One pass over each list: the first rows of each section in store order
// (the slow pages slowest first, equal times in store order) and the first
// groups in the order their text first appears, with their whole sizes.
ReportForm buildReportForm(ReportFormLists lists);

// The reply object, keys in ascending byte order: "auditCounts", "descDupes",
// "errors", "external", "form" ("report"), "noDescription", "noTitle",
// "noindex", "redirects", "siteInfo", "sitemapNotChecked" (see below),
// "slow", "titleDupes". A row carries only the keys its section reads.
void writeReportForm(json::Writer& w, const ReportForm& form);

// The key "sitemapNotChecked" of the report replies, only when the crawl did
// not read the sitemaps: {"en": ..., "ru": ...}, the text that stands where
// the sitemap would be called missing. The pages show it; they never decide
// it. The replies of an audit that read its sitemap stay as they were.
void writeSitemapNotChecked(json::Writer& w, SitemapReading sitemaps);

} // namespace orv
