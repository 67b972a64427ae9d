/*
 * Builds the multi-sheet audit workbook: it turns the audit's pages, links and issue lists into
 * sheets, each a name, headers and a source of rows that can be run again for every pass. Both
 * export entry points gather the audit into one input that points into the caller's data, derive
 * the sheets from it, and hand them to the workbook writer. The writer cleans the names, measures
 * the columns in a first pass over the rows, splits sheets that are too long and packs the parts.
 * Rows are mostly formed on demand, so the audit, the input and the shared counts must stay alive
 * and unchanged until the write returns.
 */
#include "exports/xlsx_workbook.h"

#include "core/text.h"
#include "core/zip_package.h"
#include "exports/detail/sheet_columns.h"

#include "store/page_kind.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace orv {

namespace {

// A longest text of 20 characters gives 20 × 1.05 + 3 = 24. One of 4 gives 7.2 and is raised to 9;
// one of 100 gives 108 and is held to 72.
constexpr ColumnWidthRule kWorkbookWidths{1.05, 3, 9, 72};

// The first two cells of a page sheet's row, URL and status, in a row of `cells`.
void fillPageStart(const PageResult& page, XLSXRow& row, std::size_t cells)
{
    // The row is reused between records, so cells past the second may still hold the previous
    // page's texts; the caller must set each of them.
    row.resize(cells);
    row[0].assign(page.URL);
    setNumberCell(row[1], page.Status);
}

// How many pages share each value; the keys view the pages' texts.
using CountTable = std::unordered_map<std::string_view, std::int64_t>;

// 0 for a value no page has, the empty one included.
std::int64_t countOf(const CountTable& counts, std::string_view value)
{
    // A lookup that adds nothing, since the table is shared and constant. Empty texts are never
    // counted, so many untitled pages still report 0 rather than counting as duplicates of one
    // another.
    const auto found = counts.find(value);
    return found == counts.end() ? 0 : found->second;
}

// The non-empty content hashes, titles and descriptions of the internal pages,
// counted in one pass, so that each page is classified in constant time.
struct SharedValueCounts {
    // The keys are views, so the page texts must outlive these tables and must not change while
    // they are in use.
    CountTable hashes;
    CountTable titles;
    CountTable descriptions;

    explicit SharedValueCounts(const std::vector<CountedPage>& pages)
    {
        for (const CountedPage& counted : pages) {
            const PageResult& page = *counted.page;
            if (!isPage(page)) {
                continue; // error bodies and downloads are nobody's duplicates
            }
            // Without these tests for empty texts, pages that merely lack a value would count as
            // sharing one.
            if (!page.ContentHash.empty()) {
                ++hashes[page.ContentHash];
            }
            if (!page.Title.empty()) {
                ++titles[page.Title];
            }
            if (!page.Desc.empty()) {
                ++descriptions[page.Desc];
            }
        }
    }
};
using SharedCounts = std::shared_ptr<const SharedValueCounts>;

// In characters.
struct LengthBounds {
    std::size_t shortest;
    std::size_t longest;
};

// A title or description goes on its sheet when it is empty, shorter or longer
// than the bounds, or shared with another page.
bool outOfBoundsOrShared(std::string_view text, LengthBounds bounds, std::int64_t count)
{
    // A page is included in its own count, so a text is shared only from 2 on. Testing for empty
    // first also lists a missing text whatever the bounds are.
    if (text.empty() || count > 1) {
        return true;
    }
    // Measured in characters, not bytes, so accented or non-Latin text is not taken for longer
    // than it reads. Both bounds are allowed lengths: with 10 and 70, texts of 10 and 70
    // characters pass, while 9 and 71 are listed.
    const std::size_t length = codePointLength(text);
    return length < bounds.shortest || length > bounds.longest;
}

// The rows of a list that the source keeps alive itself.
RowSource ownedRows(std::vector<XLSXRow> rows)
{
    // Shared ownership lets copies of the source and every cursor it starts use one list, which is
    // freed with the last of them. Each cursor keeps its own position, so passes do not disturb
    // one another.
    auto held = std::make_shared<const std::vector<XLSXRow>>(std::move(rows));
    return [held](std::size_t first) -> RowCursor {
        return [held, next = first]() mutable -> const XLSXRow* {
            // A start at or past the end of the list gives null on the first call.
            return next < held->size() ? &(*held)[next++] : nullptr;
        };
    };
}

// A sheet of records with the sheet's columns of their table.
template <class Record, std::size_t N, class Keep>
SheetSource recordSheet(std::string name, const detail::RecordColumn<Record> (&table)[N],
                        const std::vector<Record>& records, Keep keep, std::size_t cellUnits)
{
    // Headers and rows come from the same column table, which keeps each cell under its own
    // header.
    return {std::move(name), detail::sheetHeaders(detail::sheetColumns(table)),
            detail::columnRows(table, records, std::move(keep), cellUnits)};
}

// One row per page that `keep(page)` accepts, formed by `fill(page, row)`.
template <class Keep, class Fill> RowSource rowsOfPages(const std::vector<CountedPage>& pages, Keep keep, Fill fill)
{
    // Adapts tests and fillers written for a plain page to the counted records. The list is
    // captured by reference further down, so `pages` must outlive the source.
    return recordRows(
        pages, [keep](const CountedPage& counted) { return keep(*counted.page); },
        [fill](const CountedPage& counted, XLSXRow& row) { fill(*counted.page, row); });
}

// A sheet of the page columns, each page showing the count beside it.
template <class Keep>
SheetSource pageSheet(std::string name, const std::vector<CountedPage>& pages, std::size_t cellUnits, Keep keep)
{
    auto columns = detail::sheetColumns(detail::kPageColumns);
    // Taken before `columns` is moved into the row filler below; afterwards the list could no
    // longer be read here.
    auto headers = detail::sheetHeaders(columns);
    return {std::move(name), std::move(headers),
            recordRows(
                pages, [keep](const CountedPage& counted) { return keep(*counted.page); },
                [columns = std::move(columns), cellUnits](const CountedPage& counted, XLSXRow& row) {
                    detail::fillSheetRow(columns, *counted.page, row, cellUnits, &counted.inlinks);
                })};
}

// One row per link record, read where it lies, from the 0-based record `first`
// on; `links` must outlive every pass.
RowSource linkRows(const LinkList& links, std::size_t cellUnits)
{
    return [&links, columns = detail::sheetColumns(detail::kLinkColumns), cellUnits](std::size_t first) -> RowCursor {
        std::size_t batch = 0;
        std::size_t skipped = 0;
        // Skips whole batches that end at or before `first`, so a continued worksheet starts
        // without walking through the earlier links. With batches of 3 and 4 records and `first`
        // 5, the first batch is skipped (3 <= 5), the second is not (7 > 5), and reading starts at
        // its record 5 - 3 = 2.
        while (batch < links.batchCount() && skipped + links.batch(batch).size() <= first) {
            skipped += links.batch(batch).size();
            ++batch;
        }
        // `skipped` never exceeds `first`, so the subtraction cannot wrap. If `first` lies past
        // the last link, `batch` already equals the batch count and the cursor ends at once.
        return
            [&links, columns, cellUnits, batch, next = first - skipped, row = XLSXRow()]() mutable -> const XLSXRow* {
                // A loop rather than a single step, because several empty batches may follow one
                // another. It runs before the read, so the record index is always inside the
                // batch.
                while (batch < links.batchCount() && next >= links.batch(batch).size()) {
                    ++batch;
                    next = 0;
                }
                if (batch >= links.batchCount()) {
                    return nullptr;
                }
                // The row belongs to the cursor and is overwritten by the next call, so a caller
                // that wants to keep it must copy it.
                detail::fillSheetRow(columns, links.batch(batch).at(next++), row, cellUnits);
                return &row;
            };
    };
}

// A page without a hash has count 0 and stays off the sheet. If two pages and one error body share
// a hash, only the two pages are listed, each with count 2. The lambdas hold the counts by shared
// pointer, which keeps the tables alive as long as the source.
SheetSource duplicatesSheet(const std::vector<CountedPage>& pages, const SharedCounts& counts)
{
    return {"Duplicates",
            {"URL", "Status", "Title", "Content Hash", "Duplicate Count"},
            rowsOfPages(
                pages,
                [counts](const PageResult& p) { return isPage(p) && countOf(counts->hashes, p.ContentHash) > 1; },
                [counts](const PageResult& p, XLSXRow& row) {
                    fillPageStart(p, row, 5);
                    row[2].assign(p.Title);
                    row[3].assign(p.ContentHash);
                    setNumberCell(row[4], countOf(counts->hashes, p.ContentHash));
                })};
}

// Titles and descriptions: one rule, each with its own bounds and count table.
SheetSource textSheet(std::string name, std::string header, std::string PageResult::*field, LengthBounds bounds,
                      const std::vector<CountedPage>& pages, const SharedCounts& counts,
                      CountTable SharedValueCounts::*table)
{
    // `field` and `table` must belong together, titles with titles and descriptions with
    // descriptions, or texts would be looked up among the counts of the other kind.
    return {std::move(name),
            {"URL", "Status", std::move(header), "Length", "Duplicate Count"},
            rowsOfPages(
                pages,
                [counts, field, table, bounds](const PageResult& p) {
                    const std::string& text = p.*field;
                    return isPage(p) && outOfBoundsOrShared(text, bounds, countOf((*counts).*table, text));
                },
                [counts, field, table](const PageResult& p, XLSXRow& row) {
                    const std::string& text = p.*field;
                    fillPageStart(p, row, 5);
                    row[2].assign(text);
                    // The length is that of the whole text, even when the worksheet writer later
                    // cuts the cell beside it.
                    setNumberCell(row[3], static_cast<std::int64_t>(codePointLength(text)));
                    setNumberCell(row[4], countOf((*counts).*table, text));
                })};
}

XLSXRow metricRow(std::string metric, std::int64_t value)
{
    return {std::move(metric), std::to_string(value)};
}

// What the sheets read, wherever the audit lies: the pages with the counts
// they show, the link batches and the other lists. It points into the audit it
// was made from, which must outlive it.
struct WorkbookInput {
    const orv::SiteInfo& site;
    // The two page lists are held by value, because they are built for this input. Sheet sources
    // refer to them where they lie, so the input itself, not just the audit, must stay in place
    // while the sources are used.
    std::vector<CountedPage> internal;
    std::vector<CountedPage> external;
    const LinkList& links;
    const std::vector<XLSXRow>& issueRows;
    const std::vector<RedirectIssue>& redirectIssues;
    const std::vector<CanonicalIssue>& canonicalIssues;
    const std::vector<HreflangIssue>& hreflangIssues;
    const std::vector<SitemapIssue>& sitemapIssues;
};

// This form of the audit holds plain links and issue records, so the caller makes the link list
// and the issue rows first and keeps them alive; only references to them are stored here.
WorkbookInput inputOf(const auditWorkbookData& data, const LinkList& links, const std::vector<XLSXRow>& issueRows)
{
    return {data.SiteInfo,     countedPages(data.Internal), countedPages(data.External), links,
            issueRows,         data.RedirectIssues,         data.CanonicalIssues,        data.HreflangIssues,
            data.SitemapIssues};
}

// These rows already carry the link batches and the formed issue rows, so they are referred to
// directly and nothing has to be prepared beforehand.
WorkbookInput inputOf(const AuditWorkbookRows& rows)
{
    return {rows.SiteInfo,       rows.Internal.pages(), countedPages(rows.External), rows.Links,        rows.IssueRows,
            rows.RedirectIssues, rows.CanonicalIssues,  rows.HreflangIssues,         rows.SitemapIssues};
}

// Counted over the internal pages.
std::vector<XLSXRow> summaryOf(const orv::SiteInfo& site, const std::vector<CountedPage>& internal,
                               std::size_t external, std::size_t links)
{
    std::int64_t clientErrors = 0;
    std::int64_t serverErrors = 0;
    std::int64_t redirects = 0;
    std::int64_t noTitle = 0;
    std::int64_t noDescription = 0;
    std::int64_t noH1 = 0;
    std::int64_t imagesWithoutAlt = 0;
    for (const CountedPage& counted : internal) {
        const PageResult& page = *counted.page;
        // Each comparison adds 0 or 1. The status counts and the missing alt total take in every
        // internal record, not only those that isPage accepts.
        clientErrors += page.Status >= 400 && page.Status <= 499;
        serverErrors += page.Status >= 500;
        redirects += page.Status >= 300 && page.Status <= 399;
        // Counted as the issues library counts them: pages only, blank as missing.
        const bool contentPage = isPage(page);
        // Trimmed first, so a title of nothing but spaces counts as missing.
        noTitle += contentPage && trimSpace(page.Title).empty();
        noDescription += contentPage && trimSpace(page.Desc).empty();
        noH1 += contentPage && trimSpace(page.H1).empty();
        imagesWithoutAlt += page.ImgNoAlt;
    }
    return {
        {"Base URL", site.BaseURL},
        metricRow("Internal pages", static_cast<std::int64_t>(internal.size())),
        metricRow("External URLs", static_cast<std::int64_t>(external)),
        metricRow("Links", static_cast<std::int64_t>(links)),
        metricRow("4xx", clientErrors),
        metricRow("5xx", serverErrors),
        metricRow("Redirects", redirects),
        metricRow("Missing Title", noTitle),
        metricRow("Missing Description", noDescription),
        metricRow("Missing H1", noH1),
        metricRow("Images missing alt", imagesWithoutAlt),
        metricRow("PageSpeed Mobile", site.PSMobilePerformance),
        metricRow("PageSpeed Desktop", site.PSPerformance),
        {"PageSpeed Status", site.PSStatus},
        {"PageSpeed Error", site.PSError},
    };
}

// The sheets of the audit in workbook order; the sources read `input`, which
// must outlive them.
std::vector<SheetSource> auditSheetSources(const WorkbookInput& input, const XLSXLimits& limits)
{
    const std::size_t cellUnits = limits.cellUnits;
    const std::vector<CountedPage>& pages = input.internal;
    // Counted once and shared by the Duplicates, Titles and Descriptions sheets. The sources run
    // after this function has returned, so they need shared ownership rather than a reference to a
    // local.
    const auto counts = std::make_shared<const SharedValueCounts>(pages);

    std::vector<SheetSource> sheets;
    // The summary rows are temporary, so the source has to own them; listRows would leave it
    // pointing at a destroyed list.
    sheets.push_back({"Summary",
                      {"Metric", "Value"},
                      ownedRows(summaryOf(input.site, pages, input.external.size(), input.links.size()))});
    // This sheet takes every internal page, and the filtered ones after it repeat some of them: a
    // page with status 404 stands both here and on the next sheet.
    sheets.push_back(pageSheet("Internal", pages, cellUnits, everyRecord));
    sheets.push_back(pageSheet("404", pages, cellUnits, [](const PageResult& p) { return p.Status == 404; }));
    // Covers the whole range from 300 to 399, so a page answering 307 or 308 is listed too.
    sheets.push_back(pageSheet("301-302 Redirects", pages, cellUnits,
                               [](const PageResult& p) { return p.Status >= 300 && p.Status <= 399; }));
    // Any status from 500 up belongs here, 503 for instance.
    sheets.push_back(pageSheet("500", pages, cellUnits, [](const PageResult& p) { return p.Status >= 500; }));
    sheets.push_back(duplicatesSheet(pages, counts));
    sheets.push_back(
        textSheet("Titles", "Title", &PageResult::Title, {10, 70}, pages, counts, &SharedValueCounts::titles));
    // Descriptions of 50 to 170 characters pass unless shared; one of 49 or 171 is listed.
    sheets.push_back(textSheet("Descriptions", "Description", &PageResult::Desc, {50, 170}, pages, counts,
                               &SharedValueCounts::descriptions));
    sheets.push_back({"H1",
                      {"URL", "Status", "H1"},
                      rowsOfPages(
                          pages, [](const PageResult& p) { return isPage(p) && p.H1.empty(); },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 3);
                              // The test admits only pages whose H1 is empty, so the cell has
                              // nothing to show; clearing it keeps the rule that a filler sets
                              // every cell.
                              row[2].clear();
                          })});
    sheets.push_back({"H2",
                      {"URL", "Status", "H2 Count"},
                      rowsOfPages(
                          pages, [](const PageResult& p) { return p.H2Count == 0; },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 3);
                              setNumberCell(row[2], p.H2Count);
                          })});
    sheets.push_back({"Images",
                      {"URL", "Status", "Images", "Missing Alt", "OG Image"},
                      rowsOfPages(
                          pages, [](const PageResult& p) { return p.ImgCount > 0 || p.ImgNoAlt > 0; },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 5);
                              setNumberCell(row[2], p.ImgCount);
                              setNumberCell(row[3], p.ImgNoAlt);
                              row[4].assign(p.OGImage);
                          })});
    // The links are read from their batches on each pass, so this sheet needs no list of formed
    // rows.
    sheets.push_back(
        {"Links", detail::sheetHeaders(detail::sheetColumns(detail::kLinkColumns)), linkRows(input.links, cellUnits)});
    // The issue rows are formed before the sources are made and are only referred to here, so
    // their owner must keep them until the last pass.
    sheets.push_back(
        {"Issues", detail::sheetHeaders(detail::sheetColumns(detail::kIssueColumns)), listRows(input.issueRows)});
    sheets.push_back(
        recordSheet("Canonicals", detail::kCanonicalColumns, input.canonicalIssues, everyRecord, cellUnits));
    sheets.push_back(recordSheet("Hreflang", detail::kHreflangColumns, input.hreflangIssues, everyRecord, cellUnits));
    sheets.push_back(recordSheet("Sitemap", detail::kSitemapColumns, input.sitemapIssues, everyRecord, cellUnits));
    sheets.push_back({"PageSpeed", {"Metric", "Value"}, ownedRows(pageSpeedRows(input.site))});

    // The sheets above are always present, even without rows. The two optional ones come last, so
    // their presence does not shift the position of any other sheet.
    if (!input.external.empty()) {
        sheets.push_back(pageSheet("External", input.external, cellUnits, everyRecord));
    }
    if (!input.redirectIssues.empty()) {
        sheets.push_back(
            recordSheet("Redirect Chains", detail::kRedirectColumns, input.redirectIssues, everyRecord, cellUnits));
    }
    return sheets;
}

} // namespace

// Uses the default cell limit and passes no separate inlink count, unlike the page sheets, which
// hand over the count kept beside each page.
XLSXRow pageRow(const PageResult& page)
{
    XLSXRow row;
    detail::fillSheetRow(detail::sheetColumns(detail::kPageColumns), page, row, XLSXLimits{}.cellUnits);
    return row;
}

std::vector<XLSXRow> summaryRows(const auditWorkbookData& data)
{
    // The temporary page list lives until the call ends, and the returned rows hold their own
    // texts, so nothing refers to it afterwards.
    return summaryOf(data.SiteInfo, countedPages(data.Internal), data.External.size(), data.Links.size());
}

std::vector<XLSXRow> issueSheetRows(const std::vector<IssueRecord>& issues, const XLSXLimits& limits)
{
    const auto columns = detail::sheetColumns(detail::kIssueColumns);
    // Sized up front so that each row is filled in place; row i always belongs to issue i, and no
    // issues give an empty list.
    std::vector<XLSXRow> rows(issues.size());
    for (std::size_t i = 0; i < issues.size(); ++i) {
        detail::fillSheetRow(columns, issues[i], rows[i], limits.cellUnits);
    }
    return rows;
}

std::vector<XLSXRow> pageSpeedRows(const orv::SiteInfo& site)
{
    return {
        {"Status", site.PSStatus},
        {"Error", site.PSError},
        metricRow("Mobile Performance", site.PSMobilePerformance),
        metricRow("Desktop Performance", site.PSPerformance),
        metricRow("Mobile SEO", site.PSMobileSEO),
        metricRow("Desktop SEO", site.PSSEO),
        metricRow("Accessibility", site.PSAccessibility),
        metricRow("Best Practices", site.PSBestPractices),
        {"LCP", site.PSLCP},
        {"FCP", site.PSFCP},
        {"CLS", site.PSCLS},
        {"TBT", site.PSTBT},
        {"TTFB", site.PSTTFB},
        {"Speed Index", site.PSSI},
    };
}

// Runs the same sources as the export but copies every row into memory, so its memory use grows
// with the audit. Rows are not split at the sheet limit here; that happens when the sheets are
// written.
std::vector<workbookSheet> buildAuditWorkbookSheets(const auditWorkbookData& data, const XLSXLimits& limits)
{
    // The input refers to `links` and `issueRows`, so both must be declared before it and live
    // until the last cursor is done.
    const LinkList links(data.Links);
    const std::vector<XLSXRow> issueRows = issueSheetRows(data.Issues, limits);
    const WorkbookInput input = inputOf(data, links, issueRows);
    std::vector<workbookSheet> sheets;
    for (SheetSource& source : auditSheetSources(input, limits)) {
        workbookSheet sheet{std::move(source.name), std::move(source.headers), {}};
        RowCursor cursor = source.rows(0);
        while (const XLSXRow* row = cursor()) {
            // Copied because the cursor may reuse the row on its next call.
            sheet.Rows.push_back(*row);
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

std::string sheetXML(const std::vector<std::string>& headers, const std::vector<XLSXRow>& rows,
                     const XLSXLimits& limits)
{
    const RowSource source = listRows(rows);
    // Only the first worksheet is rendered. With a limit of 3 sheet rows, that is the header and
    // the first two data rows; later rows would belong to continuation sheets. A sheet without
    // rows still has one worksheet, so there is always a front element.
    WorksheetPart first = worksheetParts("", headers, source, kWorkbookWidths, limits).front();
    // The producer is called once, for a single pass. Its row source points into `rows`, which
    // outlives the loop below.
    EntryPieces pieces = worksheetProducer(headers, std::move(first), source, true, limits.cellUnits)();
    std::string part;
    for (;;) {
        // The worksheet's own pieces never fail.
        const Result<bool> more = pieces(part);
        if (!more || !*more) {
            return part;
        }
    }
}

Status writeWorkbookXLSX(const std::filesystem::path& path, const std::vector<SheetSource>& sheets,
                         const XLSXLimits& limits)
{
    // Refused before any file is touched, as a workbook needs at least one sheet.
    if (sheets.empty()) {
        return makeError("no data");
    }
    ZipPackage package;
    std::vector<std::string> names;
    for (const SheetSource& sheet : sheets) {
        // This first pass over the rows measures widths and finds the splits. The rows are formed
        // again when the part is produced, so a source has to give the same rows each time.
        for (WorksheetPart& part :
             worksheetParts(sheetName(sheet.name), sheet.headers, sheet.rows, kWorkbookWidths, limits)) {
            // The name is copied before the part is moved away. The size of `names` then serves as
            // the part number, counted across all sheets: if the first sheet fills two worksheets,
            // the second sheet becomes sheet3.xml. The workbook and its relationships number the
            // worksheets in this same order.
            names.push_back(part.name);
            package.addEntry("xl/worksheets/sheet" + std::to_string(names.size()) + ".xml",
                             worksheetProducer(sheet.headers, std::move(part), sheet.rows, true, limits.cellUnits));
        }
    }
    package.addEntry("[Content_Types].xml", xlsxWorkbookContentTypesPart(names.size()));
    package.addEntry("_rels/.rels", xlsxPackageRelsPart(false));
    package.addEntry("xl/workbook.xml", xlsxWorkbookPart(names));
    package.addEntry("xl/_rels/workbook.xml.rels", xlsxWorkbookRelsPart(false, names.size()));
    package.addEntry("xl/styles.xml", xlsxStylesPart());
    // The row sources must stay valid until this returns, because the package may still draw rows
    // from them while compressing.
    return package.finishToFile(path, 0644);
}

Status writeWorkbookXLSX(const std::filesystem::path& path, const std::vector<workbookSheet>& sheets,
                         const XLSXLimits& limits)
{
    std::vector<SheetSource> sources;
    sources.reserve(sheets.size());
    for (const workbookSheet& sheet : sheets) {
        // Name and headers are copied, but the rows are read where they lie, so `sheets` must stay
        // unchanged until the write ends.
        sources.push_back({sheet.Name, sheet.Headers, listRows(sheet.Rows)});
    }
    return writeWorkbookXLSX(path, sources, limits);
}

// Turns the characters a sheet name may not hold into spaces, joins the remaining words with
// single spaces and cuts the result. "Q1/Q2: a" becomes "Q1 Q2  a" and then "Q1 Q2 a".
std::string sheetName(std::string_view text)
{
    // Byte by byte: the characters are ASCII, which never occur inside a
    // multi-byte sequence, and a name that is not valid UTF-8 is still cleaned.
    static const RE2 kSheetNamePattern(R"([\[\]:*?/\\])", RE2::Latin1);
    std::string replaced(text);
    RE2::GlobalReplace(&replaced, kSheetNamePattern, " ");
    std::string name;
    for (const std::string_view word : splitWords(replaced)) {
        if (!name.empty()) {
            name += ' ';
        }
        name += word;
    }
    // Reached when the text was empty or held only spaces and forbidden characters, as "///" does;
    // a sheet cannot go without a name.
    if (name.empty()) {
        return "Sheet";
    }
    constexpr std::size_t kLongest = 31; // in characters
    std::size_t end = 0;
    // Each decoding step moves `end` past one whole character, so the cut never splits a
    // multi-byte sequence: 31 two-byte characters keep all 62 bytes. The limit applies after the
    // spaces are collapsed, so dropped characters do not use it up.
    for (std::size_t characters = 0; end < name.size() && characters < kLongest; ++characters) {
        (void)decodeUtf8(name, end);
    }
    name.resize(end);
    return name;
}

Status exportAuditXLSX(const std::filesystem::path& path, const auditWorkbookData& data, const XLSXLimits& limits)
{
    // These locals back the references inside `input`, and the sources refer to `input` in turn;
    // all of them last until the write below has returned.
    const LinkList links(data.Links);
    const std::vector<XLSXRow> issueRows = issueSheetRows(data.Issues, limits);
    const WorkbookInput input = inputOf(data, links, issueRows);
    return writeWorkbookXLSX(path, auditSheetSources(input, limits), limits);
}

Status exportAuditXLSX(const std::filesystem::path& path, const AuditWorkbookRows& rows)
{
    // The limits travel with the rows, and the same ones must go to both calls below so that cells
    // and worksheets are cut alike.
    const WorkbookInput input = inputOf(rows);
    return writeWorkbookXLSX(path, auditSheetSources(input, rows.Limits), rows.Limits);
}

} // namespace orv
