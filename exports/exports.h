#pragma once

// The audit's data as CSV files and one JSON file in the audits folder.
//
// Every CSV file speaks one dialect: UTF-8 opened by the byte-order mark, ";"
// between cells, CR LF after every line (the last one too), every cell in double
// quotes with inner quotes doubled and line breaks kept inside the quotes. A text
// that begins with "=", "+", "-", "@", a tab or a carriage return gets an
// apostrophe in front, so a spreadsheet shows it instead of running it as a
// formula; numbers and truth values never do. Every row has the header's cells
// in the header's order.
//
// Files are streamed into a hidden temporary beside the final name and renamed
// into place once complete, so a failed or interrupted write never leaves part
// of a file under that name (core/atomic_file.h). Errors read
// "write <path>: <reason>". The functions hold no lock and share nothing: the
// routes hand them the store's shared rows and link batches, read where they
// lie, and the smaller lists as copies, on any thread.

#include "core/result.h"
#include "store/audit_records.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "store/page_rows.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

// One cell of a table row: a text, an integer or a truth value.
using CsvValue = std::variant<std::string, std::int64_t, bool>;
using CsvRow = std::vector<CsvValue>;

// The quoted cell of `value`: texts as they are (guarded as above), integers in
// decimal, truth values as "true" or "false".
std::string csvCell(const CsvValue& value);

// One row per page, 34 columns from "URL" to "Size bytes"; mode 0644. An empty
// list gives the header line alone.
Status exportCSV(const std::filesystem::path& path, const std::vector<PageResult>& pages);
// The same of pages wherever they lie, each with the inlink count it shows.
Status exportCountedCSV(const std::filesystem::path& path, std::span<const CountedPage> pages);

// One row per link record, 20 columns from "Source URL" to "Source Title"; mode 0644.
Status exportLinksCSV(const std::filesystem::path& path, const std::vector<LinkRecord>& links);
// The same of the store's batches, each record read where it lies.
Status exportLinkListCSV(const std::filesystem::path& path, const LinkList& links);

// The common writer of the table CSVs: the header line, then one line per row;
// mode 0644. A row whose number of cells differs from the header's is an error,
// and nothing is written.
Status exportIssueCSV(const std::filesystem::path& path, const std::vector<std::string>& headers,
                      const std::vector<CsvRow>& rows);

// The tables, one row per record. Chains are joined with " -> ", the URLs of an
// issues-library entry with line feeds inside one cell.
Status exportRedirectIssuesCSV(const std::filesystem::path& path, const std::vector<RedirectIssue>& records);
Status exportCanonicalIssuesCSV(const std::filesystem::path& path, const std::vector<CanonicalIssue>& records);
Status exportHreflangIssuesCSV(const std::filesystem::path& path, const std::vector<HreflangIssue>& records);
Status exportSitemapIssuesCSV(const std::filesystem::path& path, const std::vector<SitemapIssue>& records);
Status exportIssuesLibraryCSV(const std::filesystem::path& path, const std::vector<IssueRecord>& records);
Status exportCompareCSV(const std::filesystem::path& path, const std::vector<CompareRow>& records);

// The pages one table tab shows in its CSV, in the order given: those that
// `shows`, the tab's own rule, keeps (every page when it is empty). The rule is
// the table engine's, chosen by the caller, so the file holds the rows the tab
// shows. The list is taken by value so a caller done with it can move it in.
std::vector<PageResult> exportTabRows(std::vector<PageResult> pages,
                                      const std::function<bool(const PageResult&)>& shows);

// The pages as one JSON array in the codec's indented form (two spaces, the
// page records' keys and omission rules), followed by one line feed; mode 0666.
// An empty list gives "[]". A value the codec cannot write (a non-finite number)
// fails the export and leaves no file.
Status exportJSON(const std::filesystem::path& path, const std::vector<PageResult>& pages);
// The same of pages wherever they lie, each written with the inlink count
// beside it.
Status exportCountedJSON(const std::filesystem::path& path, std::span<const CountedPage> pages);

} // namespace orv
