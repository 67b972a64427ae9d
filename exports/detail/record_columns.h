#pragma once

// The columns of every exported record, one table per record, walked by the CSV
// writer (exports/exports.cpp) and by the workbook's sheets
// (exports/detail/sheet_columns.h), so that a column is added, renamed or read
// differently in one place.
//
// A column names its header and how its cell is read from the record: a text
// viewing the record, an integer, a truth value, a list joined with the
// column's separator, or a number already in its written form. Where the CSV
// file and the workbook sheet show a record differently, the column says so
// itself: in which of the two it appears, the sheet's header where it is not the
// CSV's, and its place on the sheet where the sheet orders the columns another
// way. The table's own order is the CSV file's.

#include "core/shared_text.h"
#include "core/text.h"
#include "store/audit_records.h"
#include "store/link_list.h"
#include "store/page_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orv::detail {

// A list written in one cell; the record holds the entries (strings, or the
// shared texts of the issues library's URLs).
struct CellList {
    std::variant<const std::vector<std::string>*, const std::vector<SharedText>*> entries;
};

// A number already in its written form; never guarded as a formula.
struct WrittenNumber {
    std::string digits;
};

// One cell as read from a record; a text views the record.
using RecordCell = std::variant<std::string_view, std::int64_t, bool, CellList, WrittenNumber>;

template <class Record> using CellReader = RecordCell (*)(const Record&);

// The files that show a column.
enum class ShownIn { both, csv, sheet };

template <class Record> struct RecordColumn {
    std::string_view header;
    CellReader<Record> read = nullptr;
    std::string_view separator = {}; // between the entries of a list
    ShownIn shownIn = ShownIn::both;
    std::string_view sheetHeader = {}; // the sheet's header, where it is not `header`
    std::size_t sheetPlace = 0;        // 1-based place on the sheet; 0 keeps the table's order
    // The page's inlink count. A shared row of the store keeps the count it was
    // stored with, so the writers show the count they are handed beside the row.
    bool showsInlinks = false;
};

inline RecordCell cellOf(const std::string& text)
{
    return std::string_view(text);
}
inline RecordCell cellOf(const SharedText& text)
{
    return std::string_view(text.str());
}
inline RecordCell cellOf(std::int64_t number)
{
    return number;
}
inline RecordCell cellOf(std::int32_t number)
{
    return std::int64_t{number};
}
inline RecordCell cellOf(std::int16_t number)
{
    return std::int64_t{number};
}
inline RecordCell cellOf(bool truth)
{
    return RecordCell(std::in_place_type<bool>, truth);
}
inline RecordCell cellOf(const std::vector<std::string>& entries)
{
    return CellList{&entries};
}
inline RecordCell cellOf(const std::vector<SharedText>& entries)
{
    return CellList{&entries};
}

template <auto Member> struct MemberOf;
template <class Record, class Type, Type Record::*Member> struct MemberOf<Member> {
    using Owner = Record;
};

// The cell of one member as it is.
template <auto Member> RecordCell field(const typename MemberOf<Member>::Owner& record)
{
    return cellOf(record.*Member);
}

// The characters (code points) of a text member.
template <auto Member> RecordCell lengthOf(const typename MemberOf<Member>::Owner& record)
{
    return static_cast<std::int64_t>(codePointLength(record.*Member));
}

// The cell of a link's field, read from the view of the record where the
// store keeps it: a field of the record's source or of its own edge, or what
// one of the view's functions gives.
template <auto Get> RecordCell viewField(const LinkView& view)
{
    using G = decltype(Get);
    if constexpr (std::is_member_object_pointer_v<G>) {
        if constexpr (std::is_same_v<typename MemberOf<Get>::Owner, LinkSource>) {
            return cellOf(view.source().*Get);
        }
        else {
            return cellOf(view.edge().*Get);
        }
    }
    else {
        return cellOf((view.*Get)());
    }
}

// The cell of `column` for `record`; the inlink count's column shows `*inlinks`
// when a count is given.
template <class Record>
RecordCell readCell(const RecordColumn<Record>& column, const Record& record, const std::int64_t* inlinks = nullptr)
{
    if (inlinks != nullptr && column.showsInlinks) {
        return cellOf(*inlinks);
    }
    return column.read(record);
}

inline constexpr std::string_view kChainSeparator = " -> ";
inline constexpr std::string_view kURLListSeparator = "\n";

// A column as one file shows it, in that file's order.
template <class Record> struct ShownColumn {
    std::string_view header;
    const RecordColumn<Record>* column = nullptr;
};

// The columns the CSV file shows, in the table's order.
template <class Record, std::size_t N>
std::vector<ShownColumn<Record>> csvColumns(const RecordColumn<Record> (&table)[N])
{
    std::vector<ShownColumn<Record>> shown;
    for (const RecordColumn<Record>& column : table) {
        if (column.shownIn != ShownIn::sheet) {
            shown.push_back({column.header, &column});
        }
    }
    return shown;
}

// The columns the sheet shows, ordered by their sheet places (the table's order
// where they have none).
template <class Record, std::size_t N>
std::vector<ShownColumn<Record>> sheetColumns(const RecordColumn<Record> (&table)[N])
{
    std::vector<ShownColumn<Record>> shown;
    for (const RecordColumn<Record>& column : table) {
        if (column.shownIn != ShownIn::csv) {
            shown.push_back({column.sheetHeader.empty() ? column.header : column.sheetHeader, &column});
        }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const ShownColumn<Record>& a, const ShownColumn<Record>& b) {
        return a.column->sheetPlace < b.column->sheetPlace;
    });
    return shown;
}

// Whether the sheet's columns either all keep the table's order or have the
// places 1 to M, each once: a place left out would sort its column first.
template <class Record, std::size_t N> consteval bool sheetPlacesAreWhole(const RecordColumn<Record> (&table)[N])
{
    std::size_t shown = 0;
    std::size_t placed = 0;
    for (const RecordColumn<Record>& column : table) {
        if (column.shownIn == ShownIn::csv) {
            continue;
        }
        ++shown;
        if (column.sheetPlace > 0) {
            ++placed;
        }
    }
    if (placed == 0) {
        return true;
    }
    for (std::size_t place = 1; place <= shown; ++place) {
        std::size_t holders = 0;
        for (const RecordColumn<Record>& column : table) {
            holders += column.shownIn != ShownIn::csv && column.sheetPlace == place ? 1 : 0;
        }
        if (holders != 1) {
            return false;
        }
    }
    return placed == shown;
}

// The page: the CSV's 34 columns of every field; the sheets' 19 (Internal, 404,
// 301-302 Redirects, 500, External), which add lengths and cut the content type
// at its parameters.
inline constexpr RecordColumn<PageResult> kPageColumns[] = {
    {.header = "URL", .read = field<&PageResult::URL>, .sheetPlace = 1},
    {.header = "Status", .read = field<&PageResult::Status>, .sheetPlace = 2},
    {.header = "Redirect To", .read = field<&PageResult::RedirectTo>, .shownIn = ShownIn::sheet, .sheetPlace = 3},
    {.header = "Reason", .read = field<&PageResult::ErrorText>, .shownIn = ShownIn::csv},
    {.header = "Content Type", .read = field<&PageResult::ContentType>, .shownIn = ShownIn::csv},
    {.header = "Title", .read = field<&PageResult::Title>, .sheetPlace = 4},
    {.header = "Title Len", .read = lengthOf<&PageResult::Title>, .shownIn = ShownIn::sheet, .sheetPlace = 5},
    {.header = "Description", .read = field<&PageResult::Desc>, .sheetPlace = 6},
    {.header = "Desc Len", .read = lengthOf<&PageResult::Desc>, .shownIn = ShownIn::sheet, .sheetPlace = 7},
    {.header = "H1", .read = field<&PageResult::H1>, .sheetPlace = 8},
    {.header = "H2 Count", .read = field<&PageResult::H2Count>, .sheetPlace = 9},
    {.header = "H3 Count", .read = field<&PageResult::H3Count>, .shownIn = ShownIn::sheet, .sheetPlace = 10},
    {.header = "Indexed", .read = field<&PageResult::Indexed>, .sheetPlace = 11},
    {.header = "Canonical", .read = field<&PageResult::Canonical>, .sheetPlace = 17},
    {.header = "rel prev", .read = field<&PageResult::RelPrev>, .shownIn = ShownIn::csv},
    {.header = "rel next", .read = field<&PageResult::RelNext>, .shownIn = ShownIn::csv},
    {.header = "Hreflang", .read = field<&PageResult::Hreflang>, .shownIn = ShownIn::csv},
    {.header = "AMP", .read = field<&PageResult::AMPHTML>, .shownIn = ShownIn::csv},
    {.header = "Robots Tag", .read = field<&PageResult::RobotsTag>, .shownIn = ShownIn::csv},
    {.header = "Meta Refresh", .read = field<&PageResult::MetaRefresh>, .shownIn = ShownIn::csv},
    {.header = "HTTP Refresh", .read = field<&PageResult::HTTPRefresh>, .shownIn = ShownIn::csv},
    {.header = "HSTS", .read = field<&PageResult::HSTS>, .shownIn = ShownIn::csv},
    {.header = "CSP", .read = field<&PageResult::CSP>, .shownIn = ShownIn::csv},
    {.header = "X-Frame-Options", .read = field<&PageResult::XFrame>, .shownIn = ShownIn::csv},
    {.header = "Mixed Content", .read = field<&PageResult::MixedContent>, .shownIn = ShownIn::csv},
    {.header = "Insecure Forms", .read = field<&PageResult::InsecureForms>, .shownIn = ShownIn::csv},
    {.header = "Words", .read = field<&PageResult::WordCount>, .shownIn = ShownIn::csv},
    // Ties of the binary value go to even, as "%.0f" does.
    {.header = "Readability",
     .read = [](const PageResult& page) -> RecordCell { return WrittenNumber{fixedDecimal(page.Readability, 0)}; },
     .shownIn = ShownIn::csv},
    {.header = "Images", .read = field<&PageResult::ImgCount>, .shownIn = ShownIn::csv},
    {.header = "Images Missing Alt", .read = field<&PageResult::ImgNoAlt>, .shownIn = ShownIn::csv},
    {.header = "Depth", .read = field<&PageResult::Depth>, .shownIn = ShownIn::sheet, .sheetPlace = 12},
    {.header = "Inlinks", .read = field<&PageResult::Inlinks>, .sheetPlace = 13, .showsInlinks = true},
    {.header = "Outlinks", .read = field<&PageResult::Links>, .sheetPlace = 14},
    {.header = "External Outlinks",
     .read = [](const PageResult& page) -> RecordCell { return static_cast<std::int64_t>(page.ExternalOut.size()); },
     .shownIn = ShownIn::csv},
    {.header = "URL Issues", .read = field<&PageResult::URLIssues>, .separator = "|", .shownIn = ShownIn::csv},
    {.header = "Content Hash", .read = field<&PageResult::ContentHash>, .shownIn = ShownIn::csv},
    {.header = "Text Hash", .read = field<&PageResult::TextHash>, .shownIn = ShownIn::csv},
    {.header = "Load ms", .read = field<&PageResult::LoadTime>, .sheetPlace = 15},
    {.header = "Size bytes", .read = field<&PageResult::Size>, .sheetPlace = 16},
    // The part before the first ";": the whole value without one, nothing when it begins with one.
    {.header = "Content Type",
     .read = [](const PageResult& page) -> RecordCell {
         return std::string_view(page.ContentType).substr(0, page.ContentType.find(';'));
     },
     .shownIn = ShownIn::sheet,
     .sheetPlace = 18},
    {.header = "In Sitemap", .read = field<&PageResult::InSitemap>, .shownIn = ShownIn::sheet, .sheetPlace = 19},
};

// The link, read from where the store keeps it (store/link_list.h): the sheet
// names the two ends shorter, leaves out what the CSV adds and puts the status
// first.
inline constexpr RecordColumn<LinkView> kLinkColumns[] = {
    {.header = "Source URL", .read = viewField<&LinkSource::Source>, .sheetHeader = "Source", .sheetPlace = 1},
    {.header = "Destination URL", .read = viewField<&LinkEdge::Target>, .sheetHeader = "Target", .sheetPlace = 2},
    {.header = "Normalized Destination URL", .read = viewField<&LinkEdge::NormalizedTarget>, .shownIn = ShownIn::csv},
    {.header = "Anchor", .read = viewField<&LinkEdge::Anchor>, .sheetPlace = 3},
    {.header = "Image Alt", .read = viewField<&LinkView::imageAlt>, .shownIn = ShownIn::csv},
    {.header = "Text", .read = viewField<&LinkView::text>, .shownIn = ShownIn::csv},
    {.header = "Rel", .read = viewField<&LinkView::rel>, .sheetPlace = 4},
    {.header = "Type", .read = viewField<&LinkEdge::Type>, .sheetPlace = 5},
    {.header = "Source Status", .read = viewField<&LinkSource::SourceStatus>, .sheetPlace = 7},
    {.header = "Target Status", .read = viewField<&LinkEdge::TargetStatus>, .sheetPlace = 8},
    {.header = "Status", .read = viewField<&LinkView::status>, .sheetPlace = 6},
    {.header = "Source Depth", .read = viewField<&LinkSource::SourceDepth>, .sheetPlace = 9},
    {.header = "Target Depth", .read = viewField<&LinkEdge::TargetDepth>, .sheetPlace = 10},
    {.header = "Depth", .read = viewField<&LinkSource::Depth>, .shownIn = ShownIn::csv},
    {.header = "Internal", .read = viewField<&LinkView::isInternal>, .sheetPlace = 11},
    {.header = "Nofollow", .read = viewField<&LinkView::nofollow>, .sheetPlace = 12},
    {.header = "Sponsored", .read = viewField<&LinkView::sponsored>, .shownIn = ShownIn::csv},
    {.header = "UGC", .read = viewField<&LinkView::ugc>, .shownIn = ShownIn::csv},
    {.header = "From JS", .read = viewField<&LinkView::fromJS>, .shownIn = ShownIn::csv},
    {.header = "Source Title", .read = viewField<&LinkSource::SourceTitle>, .sheetPlace = 13},
};

// The issues library: the sheet puts the count and the source before the
// texts and leaves out the report text.
inline constexpr RecordColumn<IssueRecord> kIssueColumns[] = {
    {.header = "Issue Code", .read = field<&IssueRecord::Code>, .sheetHeader = "Code", .sheetPlace = 1},
    {.header = "Severity", .read = field<&IssueRecord::Severity>, .sheetPlace = 2},
    {.header = "Title", .read = field<&IssueRecord::Title>, .sheetPlace = 3},
    {.header = "Description", .read = field<&IssueRecord::Description>, .sheetPlace = 6},
    {.header = "How To Fix", .read = field<&IssueRecord::HowToFix>, .sheetPlace = 7},
    {.header = "Count", .read = field<&IssueRecord::Count>, .sheetPlace = 4},
    {.header = "URLs", .read = field<&IssueRecord::URLs>, .separator = kURLListSeparator, .sheetPlace = 8},
    {.header = "Source", .read = field<&IssueRecord::Source>, .sheetPlace = 5},
    {.header = "Report Text", .read = field<&IssueRecord::ReportText>, .shownIn = ShownIn::csv},
};

inline constexpr RecordColumn<RedirectIssue> kRedirectColumns[] = {
    {"URL", field<&RedirectIssue::URL>},
    {"Final URL", field<&RedirectIssue::FinalURL>},
    {"Issue", field<&RedirectIssue::Issue>},
    {"Detail", field<&RedirectIssue::Detail>},
    {"Chain", field<&RedirectIssue::Chain>, kChainSeparator},
    {"Status", field<&RedirectIssue::Status>},
    {"Final Status", field<&RedirectIssue::FinalStatus>},
    {"Depth", field<&RedirectIssue::Depth>},
};

// The sheet has no chain column and names the target "Canonical".
inline constexpr RecordColumn<CanonicalIssue> kCanonicalColumns[] = {
    {"URL", field<&CanonicalIssue::URL>},
    {.header = "Canonical URL", .read = field<&CanonicalIssue::CanonicalURL>, .sheetHeader = "Canonical"},
    {"Issue", field<&CanonicalIssue::Issue>},
    {"Detail", field<&CanonicalIssue::Detail>},
    {"Chain", field<&CanonicalIssue::Chain>, kChainSeparator, ShownIn::csv},
    {"Status", field<&CanonicalIssue::Status>},
    {"Canonical Status", field<&CanonicalIssue::CanonicalStatus>},
    {"Depth", field<&CanonicalIssue::Depth>},
    {"External", field<&CanonicalIssue::External>},
};

inline constexpr RecordColumn<HreflangIssue> kHreflangColumns[] = {
    {"URL", field<&HreflangIssue::URL>},
    {"Hreflang URL", field<&HreflangIssue::HreflangURL>},
    {"Lang", field<&HreflangIssue::Lang>},
    {"Issue", field<&HreflangIssue::Issue>},
    {"Detail", field<&HreflangIssue::Detail>},
    {"Status", field<&HreflangIssue::Status>},
    {"Target Status", field<&HreflangIssue::TargetStatus>},
    {"Depth", field<&HreflangIssue::Depth>},
};

inline constexpr RecordColumn<SitemapIssue> kSitemapColumns[] = {
    {"URL", field<&SitemapIssue::URL>},
    {"Issue", field<&SitemapIssue::Issue>},
    {"Detail", field<&SitemapIssue::Detail>},
    {"Status", field<&SitemapIssue::Status>},
    {"Depth", field<&SitemapIssue::Depth>},
    {"In Crawl", field<&SitemapIssue::InCrawl>},
    {"In Sitemap", field<&SitemapIssue::InSitemap>},
};

inline constexpr RecordColumn<CompareRow> kCompareColumns[] = {
    {"URL", field<&CompareRow::URL>},     {"Change", field<&CompareRow::Change>},
    {"Field", field<&CompareRow::Field>}, {"Before", field<&CompareRow::Before>},
    {"After", field<&CompareRow::After>}, {"Severity", field<&CompareRow::Severity>},
};

static_assert(sheetPlacesAreWhole(kPageColumns));
static_assert(sheetPlacesAreWhole(kLinkColumns));
static_assert(sheetPlacesAreWhole(kIssueColumns));
static_assert(sheetPlacesAreWhole(kRedirectColumns));
static_assert(sheetPlacesAreWhole(kCanonicalColumns));
static_assert(sheetPlacesAreWhole(kHreflangColumns));
static_assert(sheetPlacesAreWhole(kSitemapColumns));
static_assert(sheetPlacesAreWhole(kCompareColumns));

} // namespace orv::detail
