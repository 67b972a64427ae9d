#pragma once

// The records the audit analysis produces and the store keeps: the rows of the four
// issue tables, the issues library's entries, the comparison of two crawls, and the
// audit report record that gathers an audit for the reports and exports. All are
// plain values; lists of them are handed on as copies or replaced whole.
//
// JSON form: keys in field order, keys marked as left out when empty disappear for
// "", 0, false and empty lists. A status of 0 (no response known) is therefore
// absent, and a reader takes a missing status as 0.
//
// A table may hold a row for every page, and a row's Issue and Detail are one
// of a few fixed codes and sentences: they are shared texts, so the rows that
// report alike hold one text between them (the enrichment and the crawl-file
// reader each give one handle per distinct text).

#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "core/shared_list.h"
#include "core/shared_text.h"
#include "store/crawl_params.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct RedirectIssue {
    std::string URL;
    std::string FinalURL;
    SharedText Issue;
    SharedText Detail;
    std::vector<std::string> Chain; // starts with URL
    std::int64_t Status = 0;
    std::int64_t FinalStatus = 0;
    std::int64_t Depth = 0;

    friend bool operator==(const RedirectIssue&, const RedirectIssue&) = default;
};

struct CanonicalIssue {
    std::string URL;
    std::string CanonicalURL;
    SharedText Issue;
    SharedText Detail;
    std::vector<std::string> Chain; // only the chain and loop codes fill it
    std::int64_t Status = 0;
    std::int64_t CanonicalStatus = 0;
    std::int64_t Depth = 0;
    bool External = false; // the canonical URL is on another host

    friend bool operator==(const CanonicalIssue&, const CanonicalIssue&) = default;
};

struct HreflangIssue {
    std::string URL;
    std::string HreflangURL;
    std::string Lang;
    SharedText Issue;
    SharedText Detail;
    std::int64_t Status = 0;
    std::int64_t TargetStatus = 0;
    std::int64_t Depth = 0;

    friend bool operator==(const HreflangIssue&, const HreflangIssue&) = default;
};

// InCrawl and InSitemap are always written, false included: the pair is what tells
// the reader which side of the comparison the URL is missing from.
struct SitemapIssue {
    std::string URL;
    SharedText Issue;
    SharedText Detail;
    std::int64_t Status = 0;
    std::int64_t Depth = 0;
    bool InCrawl = false;
    bool InSitemap = false;

    friend bool operator==(const SitemapIssue&, const SitemapIssue&) = default;
};

// One entry of the issues library. Written with its eleven keys; read through a
// tolerant form that also accepts the legacy keys "issue_code", "affected_urls" and
// "affected_count", so crawl files of older versions open unchanged. Decoded values
// are neither trimmed nor recounted: a count that differs from the URL list stays.
struct IssueRecord {
    std::string Code;             // unique within one library
    std::string Severity;         // "critical", "high", "medium", "low" or "info"
    std::string Title;            // English
    std::string Description;      // Russian
    std::string HowToFix;         // Russian
    std::vector<SharedText> URLs; // written as null when there is none; one text per URL for every code
    std::int64_t Count = 0;
    std::string Source;    // the area that found it: "crawl", "sitemap", "security", ...
    json::Object Evidence; // the library puts "sample_urls" here
    json::Object Data;     // never filled by the analysis, kept when decoded
    std::string ReportText;

    // Decodes the bytes of exactly one JSON value with the tolerant rules. On failure
    // returns the reader's error and leaves the record as it was.
    Status UnmarshalJSON(std::string_view bytes);

    friend bool operator==(const IssueRecord&, const IssueRecord&) = default;
};

struct CompareRow {
    std::string URL;
    std::string Change;
    std::string Field;
    std::string Before;
    std::string After;
    std::string Severity;

    friend bool operator==(const CompareRow&, const CompareRow&) = default;
};

// The comparison of two crawl files; held by the store and served to the page,
// never stored in a file.
struct CompareReport {
    std::string Version;
    std::string CreatedAt;
    std::string LeftFile;
    std::string RightFile;
    std::string LeftBaseURL;
    std::string RightBaseURL;
    std::vector<CompareRow> Rows; // always written, null when empty
    std::vector<std::string> NewURLs;
    std::vector<std::string> RemovedURLs;
    std::vector<CompareRow> ChangedStatus;
    std::vector<CompareRow> ChangedMeta;
    std::vector<std::string> ErrorsAppeared;
    std::vector<std::string> ErrorsDisappeared;
    std::vector<CompareRow> PageSpeed;
    std::vector<CompareRow> LinkCounts;

    friend bool operator==(const CompareReport&, const CompareReport&) = default;
};

// The audit report record: one per audit, held by the store and read by the report
// writers and the exports. It has no JSON form and is never written to a file. The
// end of a crawl and the opening of a crawl file leave Links and the four issue
// tables empty; readers that need them fill a copy from the store's own lists.
// The page lists are the store's shared rows and the issues library the store's
// shared list: the record that describes an audit holds its pages and its
// library once, however often it is copied.
struct AuditReport {
    std::string SiteURL;    // the record counts as present when this is not empty
    orv::SiteInfo SiteInfo; // the site record as it stood when this was assembled
    bool RobotsOK = false;
    bool RobotsExists = false;
    std::vector<std::string> RobotsIssues;
    bool SitemapOK = false;
    std::vector<std::string> SitemapURLs; // in the order read
    // Whether the crawl read the sitemaps at all (its settings': sitemapReading).
    SitemapReading Sitemaps = SitemapReading::Read;
    PageRows Rows; // internal pages
    PageRows External;
    LinkList Links; // the store's batches, read where they lie
    SharedList<IssueRecord> Issues;
    std::vector<RedirectIssue> RedirectIssues;
    std::vector<CanonicalIssue> CanonicalIssues;
    std::vector<HreflangIssue> HreflangIssues;
    std::vector<SitemapIssue> SitemapIssues;

    // Compares the pages and links, not where they are kept.
    friend bool operator==(const AuditReport& a, const AuditReport& b);
};

const json::Fields<RedirectIssue>& jsonFields(json::Tag<RedirectIssue>);
const json::Fields<CanonicalIssue>& jsonFields(json::Tag<CanonicalIssue>);
const json::Fields<HreflangIssue>& jsonFields(json::Tag<HreflangIssue>);
const json::Fields<SitemapIssue>& jsonFields(json::Tag<SitemapIssue>);
const json::Fields<IssueRecord>& jsonFields(json::Tag<IssueRecord>);
const json::Fields<CompareRow>& jsonFields(json::Tag<CompareRow>);
const json::Fields<CompareReport>& jsonFields(json::Tag<CompareReport>);

// The codec's decode hook for IssueRecord: takes precedence over its field table,
// which then serves only for writing. Null leaves the record as it was.
bool jsonDecode(json::Reader& reader, IssueRecord& record);

} // namespace orv
