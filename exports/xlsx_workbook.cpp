#include "exports/xlsx_workbook.h"

#include "core/text.h"
#include "core/zip_package.h"
#include "store/page_kind.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace orv {

namespace {

constexpr ColumnWidthRule kWorkbookWidths{1.05, 3, 9, 72};

const std::vector<std::string>& pageHeaders()
{
    static const std::vector<std::string> headers{"URL",         "Status",    "Redirect To",  "Title",     "Title Len",
                                                  "Description", "Desc Len",  "H1",           "H2 Count",  "H3 Count",
                                                  "Indexed",     "Depth",     "Inlinks",      "Outlinks",  "Load ms",
                                                  "Size bytes",  "Canonical", "Content Type", "In Sitemap"};
    return headers;
}

// The part before the first ";": the whole value without one, nothing when it
// begins with one.
std::string_view pageContentType(std::string_view contentType)
{
    return contentType.substr(0, contentType.find(';'));
}

// The first two cells of a page sheet's row, URL and status, in a row of `cells`.
void fillPageStart(const PageResult& page, XLSXRow& row, std::size_t cells)
{
    row.resize(cells);
    row[0].assign(page.URL);
    setNumberCell(row[1], page.Status);
}

void fillPageRow(const PageResult& page, XLSXRow& row)
{
    fillPageStart(page, row, 19);
    row[2].assign(page.RedirectTo);
    row[3].assign(page.Title);
    setNumberCell(row[4], static_cast<std::int64_t>(codePointLength(page.Title)));
    row[5].assign(page.Desc);
    setNumberCell(row[6], static_cast<std::int64_t>(codePointLength(page.Desc)));
    row[7].assign(page.H1);
    setNumberCell(row[8], page.H2Count);
    setNumberCell(row[9], page.H3Count);
    row[10].assign(page.Indexed);
    setNumberCell(row[11], page.Depth);
    setNumberCell(row[12], page.Inlinks);
    setNumberCell(row[13], page.Links);
    setNumberCell(row[14], page.LoadTime);
    setNumberCell(row[15], page.Size);
    row[16].assign(page.Canonical);
    row[17].assign(pageContentType(page.ContentType));
    setBoolCell(row[18], page.InSitemap);
}

// How many pages share each value; the keys view the pages' texts.
using CountTable = std::unordered_map<std::string_view, std::int64_t>;

// 0 for a value no page has, the empty one included.
std::int64_t countOf(const CountTable& counts, std::string_view value)
{
    const auto found = counts.find(value);
    return found == counts.end() ? 0 : found->second;
}

// The non-empty content hashes, titles and descriptions of the internal pages,
// counted in one pass, so that each page is classified in constant time.
struct SharedValueCounts {
    CountTable hashes;
    CountTable titles;
    CountTable descriptions;

    explicit SharedValueCounts(const std::vector<PageResult>& pages)
    {
        for (const PageResult& page : pages) {
            if (!isPage(page)) {
                continue; // error bodies and downloads are nobody's duplicates
            }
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
    if (text.empty() || count > 1) {
        return true;
    }
    const std::size_t length = codePointLength(text);
    return length < bounds.shortest || length > bounds.longest;
}

// The rows of a list that the source keeps alive itself.
RowSource ownedRows(std::vector<XLSXRow> rows)
{
    auto held = std::make_shared<const std::vector<XLSXRow>>(std::move(rows));
    return [held](std::size_t first) -> RowCursor {
        return [held, next = first]() mutable -> const XLSXRow* {
            return next < held->size() ? &(*held)[next++] : nullptr;
        };
    };
}

// The entries joined with `separator`, within `cellUnits` code units: when the
// whole list is longer, as many whole entries as fit, then "… ещё K URL" for the
// K left out.
std::string joinedWithin(const std::vector<std::string>& entries, std::string_view separator, std::size_t cellUnits)
{
    const std::size_t separatorUnits = excelLength(separator);
    std::size_t total = 0;
    std::vector<std::size_t> ends; // code units of the first i + 1 entries joined
    ends.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        total += (i > 0 ? separatorUnits : 0) + excelLength(entries[i]);
        ends.push_back(total);
        // Past the limit no longer prefix can be kept, and the rest need not be read.
        if (total > cellUnits) {
            break;
        }
    }
    const auto rest = [&](std::size_t kept) { return "… ещё " + std::to_string(entries.size() - kept) + " URL"; };
    std::size_t kept = 0;
    if (total <= cellUnits && ends.size() == entries.size()) {
        kept = entries.size();
    }
    else {
        // The mark gets shorter as more entries are kept, so every count is tried.
        for (std::size_t count = 1; count <= ends.size(); ++count) {
            if (ends[count - 1] + separatorUnits + excelLength(rest(count)) <= cellUnits) {
                kept = count;
            }
        }
    }
    std::string text;
    for (std::size_t i = 0; i < kept; ++i) {
        if (i > 0) {
            text += separator;
        }
        text += entries[i];
    }
    if (kept < entries.size()) {
        if (kept > 0) {
            text += separator;
        }
        text += rest(kept);
    }
    return text;
}

void fillLinkRow(const LinkRecord& link, XLSXRow& row)
{
    row.resize(13);
    row[0].assign(link.Source.str());
    row[1].assign(link.Target.str());
    row[2].assign(link.Anchor.str());
    row[3].assign(link.Rel.str());
    row[4].assign(link.Type.str());
    setNumberCell(row[5], link.Status);
    setNumberCell(row[6], link.SourceStatus);
    setNumberCell(row[7], link.TargetStatus);
    setNumberCell(row[8], link.SourceDepth);
    setNumberCell(row[9], link.TargetDepth);
    setBoolCell(row[10], link.IsInternal);
    setBoolCell(row[11], link.Nofollow);
    row[12].assign(link.SourceTitle.str());
}

void fillIssueRow(const IssueRecord& issue, XLSXRow& row, std::size_t cellUnits)
{
    row.resize(8);
    row[0].assign(issue.Code);
    row[1].assign(issue.Severity);
    row[2].assign(issue.Title);
    setNumberCell(row[3], issue.Count);
    row[4].assign(issue.Source);
    row[5].assign(issue.Description);
    row[6].assign(issue.HowToFix);
    row[7] = joinedWithin(issue.URLs, "\n", cellUnits);
}

void fillCanonicalRow(const CanonicalIssue& issue, XLSXRow& row)
{
    row.resize(8);
    row[0].assign(issue.URL);
    row[1].assign(issue.CanonicalURL);
    row[2].assign(issue.Issue);
    row[3].assign(issue.Detail);
    setNumberCell(row[4], issue.Status);
    setNumberCell(row[5], issue.CanonicalStatus);
    setNumberCell(row[6], issue.Depth);
    setBoolCell(row[7], issue.External);
}

void fillHreflangRow(const HreflangIssue& issue, XLSXRow& row)
{
    row.resize(8);
    row[0].assign(issue.URL);
    row[1].assign(issue.HreflangURL);
    row[2].assign(issue.Lang);
    row[3].assign(issue.Issue);
    row[4].assign(issue.Detail);
    setNumberCell(row[5], issue.Status);
    setNumberCell(row[6], issue.TargetStatus);
    setNumberCell(row[7], issue.Depth);
}

void fillSitemapIssueRow(const SitemapIssue& issue, XLSXRow& row)
{
    row.resize(7);
    row[0].assign(issue.URL);
    row[1].assign(issue.Issue);
    row[2].assign(issue.Detail);
    setNumberCell(row[3], issue.Status);
    setNumberCell(row[4], issue.Depth);
    setBoolCell(row[5], issue.InCrawl);
    setBoolCell(row[6], issue.InSitemap);
}

void fillRedirectRow(const RedirectIssue& issue, XLSXRow& row, std::size_t cellUnits)
{
    row.resize(8);
    row[0].assign(issue.URL);
    row[1].assign(issue.FinalURL);
    row[2].assign(issue.Issue);
    row[3].assign(issue.Detail);
    row[4] = joinedWithin(issue.Chain, " -> ", cellUnits);
    setNumberCell(row[5], issue.Status);
    setNumberCell(row[6], issue.FinalStatus);
    setNumberCell(row[7], issue.Depth);
}

template <class Keep> SheetSource pageSheet(std::string name, const std::vector<PageResult>& pages, Keep keep)
{
    return {std::move(name), pageHeaders(), recordRows(pages, keep, fillPageRow)};
}

SheetSource duplicatesSheet(const std::vector<PageResult>& pages, const SharedCounts& counts)
{
    return {"Duplicates",
            {"URL", "Status", "Title", "Content Hash", "Duplicate Count"},
            recordRows(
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
                      const std::vector<PageResult>& pages, const SharedCounts& counts,
                      CountTable SharedValueCounts::*table)
{
    return {std::move(name),
            {"URL", "Status", std::move(header), "Length", "Duplicate Count"},
            recordRows(
                pages,
                [counts, field, table, bounds](const PageResult& p) {
                    const std::string& text = p.*field;
                    return isPage(p) && outOfBoundsOrShared(text, bounds, countOf((*counts).*table, text));
                },
                [counts, field, table](const PageResult& p, XLSXRow& row) {
                    const std::string& text = p.*field;
                    fillPageStart(p, row, 5);
                    row[2].assign(text);
                    setNumberCell(row[3], static_cast<std::int64_t>(codePointLength(text)));
                    setNumberCell(row[4], countOf((*counts).*table, text));
                })};
}

XLSXRow metricRow(std::string metric, std::int64_t value)
{
    return {std::move(metric), std::to_string(value)};
}

// The sheets of the audit in workbook order; the sources read `data`, which
// must outlive them.
std::vector<SheetSource> auditSheetSources(const auditWorkbookData& data, const XLSXLimits& limits)
{
    const std::size_t cellUnits = limits.cellUnits;
    const std::vector<PageResult>& pages = data.Internal;
    const auto counts = std::make_shared<const SharedValueCounts>(pages);

    std::vector<SheetSource> sheets;
    sheets.push_back({"Summary", {"Metric", "Value"}, ownedRows(summaryRows(data))});
    sheets.push_back(pageSheet("Internal", pages, everyRecord));
    sheets.push_back(pageSheet("404", pages, [](const PageResult& p) { return p.Status == 404; }));
    sheets.push_back(
        pageSheet("301-302 Redirects", pages, [](const PageResult& p) { return p.Status >= 300 && p.Status <= 399; }));
    sheets.push_back(pageSheet("500", pages, [](const PageResult& p) { return p.Status >= 500; }));
    sheets.push_back(duplicatesSheet(pages, counts));
    sheets.push_back(
        textSheet("Titles", "Title", &PageResult::Title, {10, 70}, pages, counts, &SharedValueCounts::titles));
    sheets.push_back(textSheet("Descriptions", "Description", &PageResult::Desc, {50, 170}, pages, counts,
                               &SharedValueCounts::descriptions));
    sheets.push_back({"H1",
                      {"URL", "Status", "H1"},
                      recordRows(
                          pages, [](const PageResult& p) { return isPage(p) && p.H1.empty(); },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 3);
                              row[2].clear();
                          })});
    sheets.push_back({"H2",
                      {"URL", "Status", "H2 Count"},
                      recordRows(
                          pages, [](const PageResult& p) { return p.H2Count == 0; },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 3);
                              setNumberCell(row[2], p.H2Count);
                          })});
    sheets.push_back({"Images",
                      {"URL", "Status", "Images", "Missing Alt", "OG Image"},
                      recordRows(
                          pages, [](const PageResult& p) { return p.ImgCount > 0 || p.ImgNoAlt > 0; },
                          [](const PageResult& p, XLSXRow& row) {
                              fillPageStart(p, row, 5);
                              setNumberCell(row[2], p.ImgCount);
                              setNumberCell(row[3], p.ImgNoAlt);
                              row[4].assign(p.OGImage);
                          })});
    sheets.push_back({"Links",
                      {"Source", "Target", "Anchor", "Rel", "Type", "Status", "Source Status", "Target Status",
                       "Source Depth", "Target Depth", "Internal", "Nofollow", "Source Title"},
                      recordRows(data.Links, everyRecord, fillLinkRow)});
    sheets.push_back({"Issues",
                      {"Code", "Severity", "Title", "Count", "Source", "Description", "How To Fix", "URLs"},
                      recordRows(data.Issues, everyRecord, [cellUnits](const IssueRecord& issue, XLSXRow& row) {
                          fillIssueRow(issue, row, cellUnits);
                      })});
    sheets.push_back({"Canonicals",
                      {"URL", "Canonical", "Issue", "Detail", "Status", "Canonical Status", "Depth", "External"},
                      recordRows(data.CanonicalIssues, everyRecord, fillCanonicalRow)});
    sheets.push_back({"Hreflang",
                      {"URL", "Hreflang URL", "Lang", "Issue", "Detail", "Status", "Target Status", "Depth"},
                      recordRows(data.HreflangIssues, everyRecord, fillHreflangRow)});
    sheets.push_back({"Sitemap",
                      {"URL", "Issue", "Detail", "Status", "Depth", "In Crawl", "In Sitemap"},
                      recordRows(data.SitemapIssues, everyRecord, fillSitemapIssueRow)});
    sheets.push_back({"PageSpeed", {"Metric", "Value"}, ownedRows(pageSpeedRows(data.SiteInfo))});

    if (!data.External.empty()) {
        sheets.push_back(pageSheet("External", data.External, everyRecord));
    }
    if (!data.RedirectIssues.empty()) {
        sheets.push_back(
            {"Redirect Chains",
             {"URL", "Final URL", "Issue", "Detail", "Chain", "Status", "Final Status", "Depth"},
             recordRows(data.RedirectIssues, everyRecord, [cellUnits](const RedirectIssue& issue, XLSXRow& row) {
                 fillRedirectRow(issue, row, cellUnits);
             })});
    }
    return sheets;
}

} // namespace

XLSXRow pageRow(const PageResult& page)
{
    XLSXRow row;
    fillPageRow(page, row);
    return row;
}

std::vector<XLSXRow> summaryRows(const auditWorkbookData& data)
{
    std::int64_t clientErrors = 0;
    std::int64_t serverErrors = 0;
    std::int64_t redirects = 0;
    std::int64_t noTitle = 0;
    std::int64_t noDescription = 0;
    std::int64_t noH1 = 0;
    std::int64_t imagesWithoutAlt = 0;
    for (const PageResult& page : data.Internal) {
        clientErrors += page.Status >= 400 && page.Status <= 499;
        serverErrors += page.Status >= 500;
        redirects += page.Status >= 300 && page.Status <= 399;
        // Counted as the issues library counts them: pages only, blank as missing.
        const bool contentPage = isPage(page);
        noTitle += contentPage && trimSpace(page.Title).empty();
        noDescription += contentPage && trimSpace(page.Desc).empty();
        noH1 += contentPage && trimSpace(page.H1).empty();
        imagesWithoutAlt += page.ImgNoAlt;
    }
    const orv::SiteInfo& site = data.SiteInfo;
    return {
        {"Base URL", site.BaseURL},
        metricRow("Internal pages", static_cast<std::int64_t>(data.Internal.size())),
        metricRow("External URLs", static_cast<std::int64_t>(data.External.size())),
        metricRow("Links", static_cast<std::int64_t>(data.Links.size())),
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

std::vector<workbookSheet> buildAuditWorkbookSheets(const auditWorkbookData& data, const XLSXLimits& limits)
{
    std::vector<workbookSheet> sheets;
    for (SheetSource& source : auditSheetSources(data, limits)) {
        workbookSheet sheet{std::move(source.name), std::move(source.headers), {}};
        RowCursor cursor = source.rows(0);
        while (const XLSXRow* row = cursor()) {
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
    WorksheetPart first = worksheetParts("", headers, source, kWorkbookWidths, limits).front();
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
    if (sheets.empty()) {
        return makeError("no data");
    }
    ZipPackage package;
    std::vector<std::string> names;
    for (const SheetSource& sheet : sheets) {
        for (WorksheetPart& part :
             worksheetParts(sheetName(sheet.name), sheet.headers, sheet.rows, kWorkbookWidths, limits)) {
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
    return package.finishToFile(path, 0644);
}

Status writeWorkbookXLSX(const std::filesystem::path& path, const std::vector<workbookSheet>& sheets,
                         const XLSXLimits& limits)
{
    std::vector<SheetSource> sources;
    sources.reserve(sheets.size());
    for (const workbookSheet& sheet : sheets) {
        sources.push_back({sheet.Name, sheet.Headers, listRows(sheet.Rows)});
    }
    return writeWorkbookXLSX(path, sources, limits);
}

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
    if (name.empty()) {
        return "Sheet";
    }
    constexpr std::size_t kLongest = 31; // in characters
    std::size_t end = 0;
    for (std::size_t characters = 0; end < name.size() && characters < kLongest; ++characters) {
        (void)decodeUtf8(name, end);
    }
    name.resize(end);
    return name;
}

Status exportAuditXLSX(const std::filesystem::path& path, const auditWorkbookData& data, const XLSXLimits& limits)
{
    return writeWorkbookXLSX(path, auditSheetSources(data, limits), limits);
}

} // namespace orv
