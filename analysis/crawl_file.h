#pragma once

// The crawl file: one audit stored as one indented JSON object in the audits
// folder (site record, page rows, duplicate tables, link records, issue tables,
// issues library, log, settings, sitemap URLs), and the two ways an audit
// leaves and re-enters the store: saving the current audit, and opening a file
// as the current audit.
//
// Memory. The record holds page rows as shared immutable rows and links as
// shared batches, the way the store does, so assembling a file from the store
// copies pointers rather than rows, and a file that is read hands its rows to
// the store without another copy. Saving streams the text into the file; the
// whole text never exists in memory.
//
// Threads. Saving takes the store's read lock once, for a snapshot of one
// moment (shared rows and batches, copies of the small lists), and writes
// outside it; reading touches no shared state; opening takes the write lock once, for
// the whole replacement, and swaps the rebuilt inlink registry in under it
// (store lock before the registry's, as the store's header requires).

#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/crawl_params.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct CrawlFile {
    std::string Version;
    std::string CreatedAt; // RFC 3339, local time
    std::string BaseURL;
    orv::SiteInfo SiteInfo;
    PageRows Internal;
    PageRows External;
    // Absent when the file has no table (key missing or null): opening builds
    // it then. Written as a list, [] when empty or absent.
    std::optional<PageRows> TitleDupes;
    std::optional<PageRows> DescDupes;
    LinkList Links;
    std::vector<RedirectIssue> RedirectIssues;
    std::vector<CanonicalIssue> CanonicalIssues;
    std::vector<HreflangIssue> HreflangIssues;
    std::vector<SitemapIssue> SitemapIssues;
    std::vector<IssueRecord> Issues;
    std::vector<std::string> Logs; // oldest first
    CrawlParams Settings;
    std::vector<std::string> SitemapURLs;

    bool hasIssueTables() const
    {
        return !RedirectIssues.empty() || !CanonicalIssues.empty() || !HreflangIssues.empty() || !SitemapIssues.empty();
    }
};

const json::Fields<CrawlFile>& jsonFields(json::Tag<CrawlFile>);

// What reading adds to an older file that lacks the derived tables. Both are
// optional; an unset one leaves the file as read. Both run on the reading's
// thread, inside the WideValueBatch the file was read in (before it commits).
struct CrawlFileCompletion {
    // For a file with internal rows and no issue table: the link statuses and
    // scores, redirect chains and the four issue tables. It replaces the
    // file's internal rows, link records and tables; the external rows stay.
    // `memoryLeft` is what the reading left of the file's memory budget (see
    // decodeCrawlFile) for what the enrichment builds. An error refuses the
    // file (kTooManyWideLinkValues when its pages would give its links more
    // wide numbers than a file may bring, kCompletionOverBudget past the
    // budget); it is returned as the reading's.
    std::function<Status(CrawlFile&, std::size_t memoryLeft)> enrich;
    // For a file without an issues library: the library built from the file
    // as it stands after `enrich`.
    std::function<std::vector<IssueRecord>(const CrawlFile&)> buildIssues;
};

struct OpenedCrawlFile {
    std::string path; // absolute
    CrawlFile file;
};

// The file form: two-space indentation, no line feed after the closing brace.
// Fails on a non-finite float or a failing stream.
Status writeCrawlFile(std::ostream& out, const CrawlFile& file);

// Decodes a file's text strictly: anything but one JSON object of this form,
// or a value of the wrong kind anywhere, fails with the reader's error. So do
// a page row without a URL (kRowWithoutURL), a link record without its source
// or its target (kLinkWithoutEnds), and records that would cost more memory,
// with what opening or comparing the file builds from them, than 64 times the
// text's size plus 16 MiB (json::Reader::kOverBudget); each error names the
// offset where the reading stopped.
Result<CrawlFile> decodeCrawlFile(std::string_view text);
// The same, reading the file open on `fd` piece by piece (its size as it
// stands when the reading begins sets the budget); a failed read fails with
// the system's error naming `path`.
Result<CrawlFile> decodeCrawlFile(int fd, const std::string& path);
// The same, reading the text through `source`, of `fileBytes` bytes.
Result<CrawlFile> decodeCrawlFile(const json::ReadMore& source, std::uint64_t fileBytes);

// The current audit as a crawl file, taken from the store at one moment.
CrawlFile currentCrawlFile(const AppState& state,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the current audit to a new crawl file; returns its path. "no crawl
// data" when the store holds no internal row, no external row and no link.
Result<std::string> saveCrawlFile(const AppState& state,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Confines the path (blank: the newest crawl file), reads and decodes the file,
// and completes what an older file lacks. A file whose settings read no
// sitemap (the reading off, or a URL list) loses the sitemap findings an
// earlier build made: its sitemap issue rows and the library's "sitemap" and
// "sitemap_..." entries. Never writes anything back.
Result<OpenedCrawlFile> readCrawlFile(std::string_view path, const CrawlFileCompletion& completion = {});

// Reads a file for a comparison: what compareCrawlFiles uses of it (the site
// record, the base URL, the rows' compared fields, the issues) and nothing
// else, packing nothing, when the file carries its issue tables and a
// non-empty issues library; any other file is read as readCrawlFile reads it
// (its completion needs the snippets and the links) and then reduced alike.
// Either way without the sitemap findings readCrawlFile drops.
Result<OpenedCrawlFile> readCrawlFileForCompare(std::string_view path, const CrawlFileCompletion& completion = {});
// Drops from a file what a comparison does not read.
void reduceForCompare(CrawlFile& file);
// A crawl that read no sitemap makes no finding about one, but a file saved by
// an earlier build with the reading off still holds the findings that build
// made against the sitemap it never read: the readers above drop them, and the
// file on disk stays as it is.
void dropUnreadSitemapFindings(CrawlFile& file);

// Makes a crawl file the current audit in one step under the store's write
// lock, with the inlink registry rebuilt aside first and swapped in under that
// lock. Returns the absolute path of the opened file. On any failure the store
// and the registry stay exactly as they were. The caller holds the running
// flag for the duration, so no crawl writes into the store meanwhile.
Result<std::string> loadCrawlFile(AppState& state, std::string_view path, const CrawlFileCompletion& completion = {});

// The second half of loadCrawlFile: makes a file already read the current
// audit. Nothing in it can fail.
std::string installCrawlFile(AppState& state, OpenedCrawlFile opened);

inline constexpr std::string_view kNoCrawlData = "no crawl data";
inline constexpr std::string_view kRowWithoutURL = "page row without a URL";
inline constexpr std::string_view kLinkWithoutEnds = "link record without its source or target";
inline constexpr std::string_view kCompletionOverBudget =
    "more records than the file's size allows, with the issue tables its pages give";
inline constexpr std::string_view kTooManyWideLinkValues =
    "crawl file gives its links more distinct statuses or depths out of the usual range than one file may bring";
inline constexpr std::string_view kOpenedFromFileMessage = "Краул открыт из файла";

} // namespace orv
