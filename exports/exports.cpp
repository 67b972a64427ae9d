/*
 * Writes audit records as CSV tables or a JSON array, each through an atomic file write. The
 * record exports pair a column table with a walk over their rows; writeRecords takes header and
 * cells from that table and feeds them to CsvLines, while exportIssueCSV feeds it ready-made
 * cells. CsvLines holds the line being built, so a line's cells must be added in column order and
 * closed with endLine before the next begins. When the stream fails, the loops stop and leave the
 * reason to the atomic write. JSON goes through the json writer instead.
 */
#include "exports/exports.h"

#include "core/atomic_file.h"
#include "core/json_fields.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "exports/detail/record_columns.h"

#include <cassert>
#include <charconv>
#include <functional>
#include <ostream>
#include <type_traits>

namespace orv {

namespace {

constexpr unsigned kCsvMode = 0644;
constexpr unsigned kJsonMode = 0666;
// U+FEFF in UTF-8. Spreadsheets take it as the sign of UTF-8; without it some read Cyrillic text
// in a local code page.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Characters that make a spreadsheet read a cell as a formula (or, for tab and
// carriage return, hide what follows them).
bool startsLikeFormula(std::string_view text)
{
    // front() on an empty view is undefined, so this test has to come first.
    if (text.empty()) {
        return false;
    }
    // The first byte alone decides, so "a=b" passes unchanged. Bytes of a multi-byte UTF-8
    // character are 0x80 or above and cannot match these cases.
    switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

// The apostrophe goes inside the quotes, ahead of the body: the text =A"1 is written as "'=A""1"
// when guarded. Separators and line breaks need no treatment because the quotes enclose them.
void appendCell(std::string& out, std::string_view body, bool guardFormula)
{
    out.push_back('"');
    if (guardFormula && startsLikeFormula(body)) {
        out.push_back('\'');
    }
    for (const char c : body) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void appendInteger(std::string& out, std::int64_t number)
{
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    // to_chars writes no terminator, so the length comes from the end pointer. The guard is off,
    // as it would turn -5 into text.
    appendCell(out, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)), false);
}

void appendValue(std::string& out, const CsvValue& value)
{
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The bool branch must stay apart from the integer one: a bool converts to
            // std::int64_t without complaint and would be written as 1 or 0.
            if constexpr (std::is_same_v<V, std::string>) {
                appendCell(out, v, true);
            }
            else if constexpr (std::is_same_v<V, bool>) {
                appendCell(out, v ? "true" : "false", false);
            }
            else {
                appendInteger(out, v);
            }
        },
        value);
}

std::string joined(const auto& items, std::string_view separator)
{
    std::string out;
    // A flag rather than a test for empty output, so a leading empty item keeps its place: "" and
    // "b" joined with " -> " give " -> b". An empty list gives an empty text.
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += separator;
        }
        first = false;
        out += std::string_view(item);
    }
    return out;
}

// Builds one line at a time and hands it to the file stream when it ends. The
// cell count of each line is checked against the header's in debug builds.
class CsvLines {
public:
    CsvLines(std::ostream& out, std::size_t columns) : out_(out), columns_(columns)
    {
        // Creating the object already writes to the file, so there must be one per file, made
        // before anything else is written.
        out_.write(kByteOrderMark.data(), static_cast<std::streamsize>(kByteOrderMark.size()));
    }

    void text(std::string_view value)
    {
        cell([&] { appendCell(line_, value, true); });
    }
    void integer(std::int64_t value)
    {
        cell([&] { appendInteger(line_, value); });
    }
    void boolean(bool value)
    {
        cell([&] { appendCell(line_, value ? "true" : "false", false); });
    }
    // A number already in its written form.
    void number(std::string_view digits)
    {
        // Left unguarded so that a leading minus sign stays part of the number.
        cell([&] { appendCell(line_, digits, false); });
    }
    void value(const CsvValue& value)
    {
        cell([&] { appendValue(line_, value); });
    }
    // A list is joined with `separator`.
    void recordCell(const detail::RecordCell& value, std::string_view separator)
    {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string_view>) {
                    text(v);
                }
                else if constexpr (std::is_same_v<V, std::int64_t>) {
                    integer(v);
                }
                else if constexpr (std::is_same_v<V, bool>) {
                    boolean(v);
                }
                else if constexpr (std::is_same_v<V, detail::CellList>) {
                    // The entries are pointers to lists and must not be null. The list is joined
                    // first and guarded as one text, so what counts is how the joined text begins,
                    // not each item.
                    std::visit([&](const auto* entries) { text(joined(*entries, separator)); }, v.entries);
                }
                else {
                    number(v.digits);
                }
            },
            value);
    }

    void endLine()
    {
        // Checked before the reset below; a missing or extra cell would shift the values under the
        // wrong headers.
        assert(cells_ == columns_);
        line_ += "\r\n";
        out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
        line_.clear();
        // Without the reset the next line would begin with a separator.
        cells_ = 0;
    }

    // False once the file has refused bytes; the writers stop early, and the
    // atomic write reports the system's reason.
    bool good() const { return static_cast<bool>(out_); }

private:
    // Puts the separator before a cell instead of after it, so three cells get two separators and
    // no line ends in one. The cell methods go through here, which keeps cells_ in step with
    // line_.
    template <class Append> void cell(Append&& append)
    {
        if (cells_ > 0) {
            line_.push_back(';');
        }
        append();
        ++cells_;
    }

    std::ostream& out_;
    std::size_t columns_;
    std::size_t cells_ = 0;
    std::string line_;
};

// Writes the header line, then one line per record that `walk(line)` hands to
// `line(record, inlinks)`, its cells read by the CSV's columns of `table`;
// `inlinks`, when not null, is the count the inlink count's column shows.
template <class Record, std::size_t N, class Walk>
Status writeRecords(const std::filesystem::path& path, const detail::RecordColumn<Record> (&table)[N], Walk walk)
{
    // Header and cells are both driven by this list, so they agree in number and order. Its size
    // is also the count endLine checks.
    const auto columns = detail::csvColumns(table);
    return writeFileAtomic(path, kCsvMode, [&](std::ostream& out) -> Status {
        CsvLines csv(out, columns.size());
        for (const detail::ShownColumn<Record>& column : columns) {
            csv.text(column.header);
        }
        csv.endLine();
        // The returned value tells the walk whether to go on; a walk must stop at false, or it
        // would run through the remaining records for nothing.
        walk([&](const Record& record, const std::int64_t* inlinks) {
            if (!csv.good()) {
                return false;
            }
            for (const detail::ShownColumn<Record>& column : columns) {
                csv.recordCell(detail::readCell(*column.column, record, inlinks), column.column->separator);
            }
            csv.endLine();
            return true;
        });
        // Also reached after an early stop: the failed stream itself carries the news to the
        // atomic write.
        return ok();
    });
}

template <class Record, std::size_t N>
Status writeTable(const std::filesystem::path& path, const detail::RecordColumn<Record> (&table)[N],
                  const std::vector<Record>& records)
{
    return writeRecords(path, table, [&](const auto& line) {
        for (const Record& record : records) {
            // These records have no separate inlink count, hence the null.
            if (!line(record, nullptr)) {
                return;
            }
        }
    });
}

} // namespace

std::string csvCell(const CsvValue& value)
{
    std::string out;
    appendValue(out, value);
    return out;
}

Status exportCSV(const std::filesystem::path& path, const std::vector<PageResult>& pages)
{
    // The counted list is a temporary that lives until the end of this statement, so the span
    // stays valid for the whole write.
    return exportCountedCSV(path, countedPages(pages));
}

Status exportCountedCSV(const std::filesystem::path& path, std::span<const CountedPage> pages)
{
    return writeRecords(path, detail::kPageColumns, [&](const auto& line) {
        for (const CountedPage& page : pages) {
            // The count is passed beside the record because it may differ from the one stored in
            // the page. Both pointers are used within this call, but the page itself must outlive
            // the write.
            if (!line(*page.page, &page.inlinks)) {
                return;
            }
        }
    });
}

Status exportLinksCSV(const std::filesystem::path& path, const std::vector<LinkRecord>& links)
{
    return exportLinkListCSV(path, LinkList(links));
}

Status exportLinkListCSV(const std::filesystem::path& path, const LinkList& links)
{
    return writeRecords(path, detail::kLinkColumns, [&](const auto& line) {
        for (std::size_t b = 0; b < links.batchCount(); ++b) {
            const LinkBatch& batch = links.batch(b);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (!line(batch.at(i), nullptr)) {
                    // Leaves both loops; a break would go on with the next batch.
                    return;
                }
            }
        }
    });
}

Status exportIssueCSV(const std::filesystem::path& path, const std::vector<std::string>& headers,
                      const std::vector<CsvRow>& rows)
{
    // All rows are checked before the file is opened, so a bad one costs no partial output. Rows
    // are counted from 1 without the header: a third row of 4 cells under 5 headers reads "row 3
    // has 4 cells, the header 5".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != headers.size()) {
            return makeError("write " + path.string() + ": row " + std::to_string(i + 1) + " has " +
                             std::to_string(rows[i].size()) + " cells, the header " + std::to_string(headers.size()));
        }
    }
    return writeFileAtomic(path, kCsvMode, [&](std::ostream& out) -> Status {
        CsvLines csv(out, headers.size());
        for (const std::string& header : headers) {
            csv.text(header);
        }
        csv.endLine();
        for (const CsvRow& row : rows) {
            if (!csv.good()) {
                break;
            }
            for (const CsvValue& value : row) {
                // The cell's type decides the guard: the integer -5 stays a number, while the text
                // "-5" gets an apostrophe.
                csv.value(value);
            }
            csv.endLine();
        }
        return ok();
    });
}

Status exportRedirectIssuesCSV(const std::filesystem::path& path, const std::vector<RedirectIssue>& records)
{
    // This export and the five below differ in their column table and record type alone, so a
    // change to a file's columns belongs in the table.
    return writeTable(path, detail::kRedirectColumns, records);
}

Status exportCanonicalIssuesCSV(const std::filesystem::path& path, const std::vector<CanonicalIssue>& records)
{
    return writeTable(path, detail::kCanonicalColumns, records);
}

Status exportHreflangIssuesCSV(const std::filesystem::path& path, const std::vector<HreflangIssue>& records)
{
    return writeTable(path, detail::kHreflangColumns, records);
}

Status exportSitemapIssuesCSV(const std::filesystem::path& path, const std::vector<SitemapIssue>& records)
{
    return writeTable(path, detail::kSitemapColumns, records);
}

Status exportIssuesLibraryCSV(const std::filesystem::path& path, const std::vector<IssueRecord>& records)
{
    return writeTable(path, detail::kIssueColumns, records);
}

Status exportCompareCSV(const std::filesystem::path& path, const std::vector<CompareRow>& records)
{
    return writeTable(path, detail::kCompareColumns, records);
}

std::vector<PageResult> exportTabRows(std::vector<PageResult> pages,
                                      const std::function<bool(const PageResult&)>& shows)
{
    // An empty std::function throws when called, so it is tested first and then keeps every page.
    if (shows) {
        // erase_if removes what matches, hence the negation; the pages that stay keep their order.
        std::erase_if(pages, [&](const PageResult& page) { return !shows(page); });
    }
    return pages;
}

Status exportJSON(const std::filesystem::path& path, const std::vector<PageResult>& pages)
{
    return exportCountedJSON(path, countedPages(pages));
}

Status exportCountedJSON(const std::filesystem::path& path, std::span<const CountedPage> pages)
{
    return writeFileAtomic(path, kJsonMode, [&](std::ostream& out) -> Status {
        json::Writer writer(out, json::Layout::Indented);
        writer.beginArray();
        for (const CountedPage& page : pages) {
            // Ends the loop early; the failure itself is picked up from finish() below.
            if (writer.failed()) {
                break;
            }
            // The usual case writes the shared row directly and saves copying a whole record. The
            // row is const, so a differing count cannot be set in place.
            if (page.page->Inlinks == page.inlinks) {
                json::writeValue(writer, *page.page);
            }
            else {
                // A count that moved since the row was stored: this one row is
                // written from a copy that shows the count handed in.
                PageResult counted = *page.page;
                counted.Inlinks = page.inlinks;
                json::writeValue(writer, counted);
            }
        }
        writer.endArray();
        writer.lineFeed();
        const Status finished = writer.finish();
        if (!finished && !out) {
            return ok(); // the file refused the bytes: the atomic write names the system's reason
        }
        // A failure with the stream still good is the writer's own, such as a non-finite number.
        // It has to be returned, since ok() would let the incomplete file take the final name.
        return finished;
    });
}

} // namespace orv
