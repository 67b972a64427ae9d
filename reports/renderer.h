#pragma once

// The template renderer: an audit template and an audit report record become the
// standard report text, Russian plain text with "\n" line ends in which a few
// whole lines are markers for the DOCX writer ("[[PAGE_BREAK]]", lines beginning
// "[[SCREENSHOT:" or "[[PAGESPEED_SCORES:").
//
// A rendering builds one context from the report (variables, counters, named
// lists, lookup tables and flags), orders a copy of the blocks, keeps the enabled
// blocks whose show_when condition holds, and joins what the block renderers
// return. Nothing is shared or cached: the context and the sorted copy belong to
// the call, so renderings may run at once on any threads over reports that
// nothing changes meanwhile.

#include "core/result.h"
#include "reports/audit_template.h"
#include "store/audit_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The site address that stands in when a report has none, and the address of
// the preview's sample audit.
inline constexpr std::string_view kPlaceholderSiteURL = "https://example.com";

// The pages that share one trimmed value.
struct duplicateGroup {
    std::string key;
    std::vector<std::string> urls; // in page order
};

struct DuplicateGroups {
    std::vector<duplicateGroup> groups; // largest first, equal sizes by key in byte order
    std::int64_t total = 0;             // URLs over all groups
};

// Every value with more than one URL becomes a group.
DuplicateGroups duplicateGroups(const std::map<std::string, std::vector<std::string>>& values);

// The URLs of every issue whose code begins with `prefix` (letter case counts),
// trimmed, blank ones and repeats dropped, in byte order.
std::vector<std::string> issueURLsByPrefix(const std::vector<IssueRecord>& issues, std::string_view prefix);

// What one rendering knows about the report. Built by newReportTemplateContext,
// owned by the caller, never shared.
struct reportTemplateContext {
    AuditReport report;
    std::map<std::string, std::string, std::less<>> vars;               // the 16 template variables
    std::map<std::string, std::int64_t, std::less<>> counts;            // an absent name reads as 0
    std::map<std::string, std::vector<std::string>, std::less<>> lists; // an absent name reads as empty
    // Index into report.Issues of each code; of two equal codes, the later.
    std::map<std::string, std::size_t, std::less<>> issuesByCode;
    std::map<std::int64_t, std::vector<std::string>> errGroups; // status >= 300 -> URLs, page order
    std::map<std::string, std::vector<std::string>> titleMap;   // trimmed non-empty title -> URLs
    std::map<std::string, std::vector<std::string>> descMap;    // trimmed non-empty description -> URLs
    std::vector<std::string> noDescURLs;                        // status 200 pages without a description
    std::int64_t titleDupes = 0;
    std::int64_t descDupes = 0;
    std::int64_t noDesc = 0;
    bool uniquenessNeedsFix = false;
    bool mobileSpeedNeedsFix = false;
    bool desktopSpeedNeedsFix = false;
    bool speedHasError = false;
    bool speedNeedsFix = false;

    std::int64_t count(std::string_view name) const;
    const std::vector<std::string>& list(std::string_view name) const;
    std::string var(std::string_view name) const;
    // The issue of exactly that code, or null.
    const IssueRecord* issueByCode(std::string_view code) const;
    // The URLs of one HTTP status, empty when none has it.
    const std::vector<std::string>& statusURLs(std::int64_t status) const;

    // The show_when condition language: "" or "always", "issue_exists:NAME",
    // "count_gt:NAME:NUMBER", "score_lt:NAME:NUMBER", "list_not_empty:NAME";
    // anything else is false.
    bool showBlock(std::string_view condition) const;
    bool issueExists(std::string_view name) const;
    // Every "{{name}}" of the 16 variables replaced by its value, in one pass, so
    // a value that itself holds a placeholder is left as it is.
    std::string replaceVars(std::string_view text) const;
};

reportTemplateContext newReportTemplateContext(AuditReport report);

// Never fails; an empty text is possible. A template whose id is empty renders
// the built-in template instead.
std::string renderAuditTemplate(const AuditTemplate& tpl, AuditReport report);
// Renders with the active template, read from disk on every call.
std::string buildReportText(AuditReport report);

// The audit the template preview renders over when the current audit has no
// pages: one home page, uniqueness 75.0, PageSpeed 69 on desktop and 56 on mobile.
AuditReport samplePreviewReport();

// The text of the template preview. A template without an id is replaced by the
// template of `id` when `id` is not empty (a load failure is returned); a
// template that is not valid previews the built-in one; a report without pages
// is replaced whole by the sample audit. Stores nothing.
Result<std::string> renderTemplatePreview(AuditTemplate tpl, std::string_view id, AuditReport report);

} // namespace orv
