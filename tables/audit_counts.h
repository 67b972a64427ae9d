#pragma once

// The audit's own figures: every count the page and the reports present as the
// audit's, computed once over the whole audit, never over the first rows of a
// list. The page holds at most 500 rows per list, so it prints these
// instead of counting what it holds; the light report carries them beside the
// table totals, and any other capped view of the audit takes them from here.
//
// Content figures (titles, descriptions, their lengths, words, noindex) count
// pages only (store/page_kind.h): an error page, a redirect or a download has no
// title or description of the site's own. The other figures count every
// internal row, as the screens that show them always did.

#include "core/json_fields.h"
#include "core/json_writer.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "store/page_rows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct AuditData;
class AppState;

// One line of the directory summary: "/" plus a first path segment plus "/"
// (or "/"), and the internal rows under it.
struct DirectoryCount {
    std::string path;
    std::int64_t count = 0;

    friend bool operator==(const DirectoryCount&, const DirectoryCount&) = default;
};
const json::Fields<DirectoryCount>& jsonFields(json::Tag<DirectoryCount>);

// How many lines the directory summary keeps.
inline constexpr std::size_t kDirectoryLines = 20;

// A page answering slower than this (milliseconds) counts, and is listed, as slow.
inline constexpr std::int64_t kSlowPageMs = 2000;

struct AuditCounts {
    // Rows of the store's lists.
    std::int64_t internal = 0; // internal rows (every crawled URL of the site)
    std::int64_t errors = 0;   // internal rows answering 400 or more
    std::int64_t external = 0;
    std::int64_t titleDupes = 0; // rows of the title duplicate table
    std::int64_t descDupes = 0;

    // Over the internal rows.
    std::int64_t redirects = 0;  // 300 to 399
    std::int64_t noResponse = 0; // status 0
    std::int64_t linksFound = 0; // sum of the rows' link counts
    std::int64_t slow = 0;       // loaded in more than kSlowPageMs
    double meanLoadMs = 0;
    std::int64_t schemaPages = 0;
    std::int64_t imagePages = 0; // with at least one image
    std::int64_t images = 0;     // sum of the rows' images
    std::int64_t imagesNoAlt = 0;
    std::int64_t noAltPages = 0; // with at least one image without alt
    std::int64_t notHTTPS = 0;
    std::int64_t mixedContent = 0;
    std::int64_t missingHSTS = 0; // HTTPS rows without Strict-Transport-Security
    std::int64_t noCanonical = 0; // pages without a canonical, as the canonicals tab lists them
    std::int64_t urlIssues = 0;
    std::vector<DirectoryCount> directories; // largest first, at most kDirectoryLines

    // Over the link records: those the Links tab lists under its "nofollow" filter.
    std::int64_t nofollowLinks = 0;

    // Over the pages.
    std::int64_t pages = 0;
    std::int64_t noTitle = 0;
    std::int64_t noDescription = 0;
    std::int64_t noindex = 0;
    double meanWords = 0;
    std::int64_t titled = 0;     // pages with a title; the four length figures count them
    double meanTitleLength = 0;  // in code points
    std::int64_t titleShort = 0; // below 10 code points
    std::int64_t titleLong = 0;  // above 70
    std::int64_t described = 0;  // pages with a description
    double meanDescriptionLength = 0;
    std::int64_t descriptionShort = 0; // below 50
    std::int64_t descriptionLong = 0;  // above 170

    friend bool operator==(const AuditCounts&, const AuditCounts&) = default;
};
// The JSON form, one object under "auditCounts" of /api/fullreport; keys are
// the record's fields in snake_case ("no_title", "mean_load_ms", ...).
const json::Fields<AuditCounts>& jsonFields(json::Tag<AuditCounts>);

// The figures of these lists. Over the rows only: the list sizes of the store's
// other lists are the caller's (see auditCounts below).
AuditCounts auditCountsOfRows(const PageRows& internal);

// The figures of the audit the store holds. Take the lists under the store's
// read lock (cheap: shared rows) with auditCountLists, count outside it.
struct AuditCountLists {
    PageRows internal;
    LinkList links; // shared batches, as cheap to take as the rows
    std::int64_t errors = 0;
    std::int64_t external = 0;
    std::int64_t titleDupes = 0;
    std::int64_t descDupes = 0;
};
AuditCountLists auditCountLists(const AuditData& data);
AuditCounts auditCounts(const AuditCountLists& lists);
// Both steps: the lists of one moment of the store, counted after its lock is released.
AuditCounts auditCounts(const AppState& state);

// The record written as one JSON object, for a reply that writes its keys itself.
void writeAuditCounts(json::Writer& w, const AuditCounts& counts);

// The directory key of a URL: "/" plus the first non-empty path segment plus
// "/", or "/" when the path has none or the text is no absolute URL.
std::string directoryKey(std::string_view url);

} // namespace orv
