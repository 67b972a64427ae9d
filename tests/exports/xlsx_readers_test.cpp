// The workbooks opened by the programs users open them with: openpyxl (through
// the system's Python) and LibreOffice, which converts them to XLSX and CSV.

#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"

#include "tests/exports/xlsx_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>

#include <unistd.h>

namespace orv {
namespace {

constexpr const char* kSoffice = "/usr/bin/soffice";
constexpr const char* kPython = "/usr/bin/python3";

bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

bool havePythonModule(const char* module)
{
    return executable(kPython) && test::runProgram({kPython, "-c", std::string("import ") + module}, {},
                                                   std::filesystem::temp_directory_path(), test::kProcessWait)
                                          .status == std::optional<int>(0);
}

std::vector<std::string> environmentFor(const test::SandboxDir& folder)
{
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + folder.path().string()};
}

// Prints what openpyxl sees of each workbook named on the command line, as
// JSON: per sheet its title, frozen cell, filter, column widths, which rows
// are bold, and every cell's value (an empty cell as "").
constexpr const char* kDumpScript = R"(
import sys, json, openpyxl
books = []
for path in sys.argv[1:]:
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        rows = [['' if cell.value is None else cell.value for cell in row] for row in ws.iter_rows()]
        bold = [all(cell.font.b for cell in row) for row in ws.iter_rows()]
        widths = {letter: dim.width for letter, dim in ws.column_dimensions.items()}
        sheets.append({'title': ws.title, 'freeze': ws.freeze_panes, 'filter': ws.auto_filter.ref,
                       'widths': widths, 'bold': bold, 'rows': rows})
    books.append(sheets)
print(json.dumps(books, ensure_ascii=False))
)";

nlohmann::json openpyxlDump(const test::SandboxDir& folder, const std::vector<std::filesystem::path>& books)
{
    std::vector<std::string> argv{kPython, "-c", kDumpScript};
    for (const auto& book : books) {
        argv.push_back(book.string());
    }
    const auto run = test::runProgram(argv, environmentFor(folder), folder.path(), std::chrono::seconds(120));
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

std::vector<std::string> textsOf(const nlohmann::json& row)
{
    std::vector<std::string> texts;
    for (const auto& value : row) {
        texts.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    }
    return texts;
}

TEST(XlsxReaders, OpenpyxlReadsTheFlatExport)
{
    if (!havePythonModule("openpyxl")) {
        GTEST_SKIP() << "needs python3-openpyxl";
    }
    test::SandboxDir folder;
    const auto full = folder / "site_full.xlsx";
    const auto empty = folder / "empty_full.xlsx";
    ASSERT_TRUE(exportXLSX(full, test::flatFixturePages()));
    ASSERT_TRUE(exportXLSX(empty, std::vector<PageResult>{}));
    const auto books = openpyxlDump(folder, {full, empty});
    ASSERT_TRUE(books.is_array() && books.size() == 2) << books.dump();

    ASSERT_EQ(books[0].size(), 1u);
    const auto& sheet = books[0][0];
    EXPECT_EQ(sheet["title"], "SEO Audit");
    EXPECT_EQ(sheet["filter"], "A1:R1");
    EXPECT_TRUE(sheet["freeze"].is_null());
    EXPECT_EQ(sheet["bold"], nlohmann::json::parse("[true, false, false]"));
    EXPECT_EQ(sheet["widths"]["D"], 47.0); // 40 characters
    EXPECT_EQ(sheet["widths"]["F"], 65.0); // 100 characters
    EXPECT_EQ(sheet["widths"]["K"], 8.5);  // "Links" over counts below 10
    EXPECT_EQ(sheet["widths"]["A"], 30.5); // 25 characters, 6 of them Cyrillic
    ASSERT_EQ(sheet["rows"].size(), 3u);
    const auto header = textsOf(sheet["rows"][0]);
    ASSERT_EQ(header.size(), 18u);
    EXPECT_EQ(header[13], "Canonical");
    EXPECT_EQ(header[16], "Content-Type");
    const auto first = textsOf(sheet["rows"][1]);
    const auto second = textsOf(sheet["rows"][2]);
    EXPECT_EQ(first[13], "--");
    EXPECT_EQ(second[13], "https://example.com/canonical");
    EXPECT_EQ(first[16], "text/html");
    EXPECT_EQ(second[16], ";x");
    EXPECT_EQ(second[3], "Товар");
    EXPECT_EQ(second[4], "5");
    EXPECT_EQ(first[7], "Первая\nвторая");
    EXPECT_EQ(first[14], "OG & \"title\"");
    EXPECT_EQ(second[15], "<b>");
    EXPECT_EQ(first[17], "true");
    EXPECT_EQ(second[17], "false");

    const auto& bare = books[1][0];
    EXPECT_EQ(bare["title"], "SEO Audit");
    EXPECT_EQ(bare["filter"], "A1:R1");
    ASSERT_EQ(bare["rows"].size(), 1u);
    EXPECT_EQ(textsOf(bare["rows"][0]).front(), "URL");
}

TEST(XlsxReaders, OpenpyxlReadsTheSimpleWorkbook)
{
    if (!havePythonModule("openpyxl")) {
        GTEST_SKIP() << "needs python3-openpyxl";
    }
    test::SandboxDir folder;
    const auto compare = folder / "site_compare.xlsx";
    ASSERT_TRUE(exportCompareXLSX(compare, {{"https://example.com/", "changed", "title", "Старый", "Новый", "medium"},
                                            {"https://example.com/b", "removed", "", "", "", "high"}}));
    const auto books = openpyxlDump(folder, {compare});
    ASSERT_TRUE(books.is_array() && books.size() == 1) << books.dump();
    const auto& sheet = books[0][0];
    EXPECT_EQ(sheet["title"], "Sheet1");
    EXPECT_EQ(sheet["filter"], "A1:F1");
    EXPECT_EQ(sheet["bold"], nlohmann::json::parse("[true, false, false]"));
    EXPECT_EQ(textsOf(sheet["rows"][0]),
              (std::vector<std::string>{"URL", "Change", "Field", "Before", "After", "Severity"}));
    EXPECT_EQ(textsOf(sheet["rows"][1]),
              (std::vector<std::string>{"https://example.com/", "changed", "title", "Старый", "Новый", "medium"}));
    EXPECT_EQ(textsOf(sheet["rows"][2]),
              (std::vector<std::string>{"https://example.com/b", "removed", "", "", "", "high"}));
}

// openpyxl sees exactly the built sheets: every name, header and cell, with
// the header bold and frozen on every sheet.
TEST(XlsxReaders, OpenpyxlReadsTheAuditWorkbookAsBuilt)
{
    if (!havePythonModule("openpyxl")) {
        GTEST_SKIP() << "needs python3-openpyxl";
    }
    test::SandboxDir folder;
    const auto data = test::ruleFixture(true);
    const auto path = folder / "site_full.xlsx";
    ASSERT_TRUE(exportAuditXLSX(path, data));
    const auto books = openpyxlDump(folder, {path});
    ASSERT_TRUE(books.is_array() && books.size() == 1) << books.dump();
    const auto& read = books[0];
    const auto built = buildAuditWorkbookSheets(data);
    ASSERT_EQ(read.size(), built.size());
    ASSERT_EQ(read.size(), 19u);
    for (std::size_t i = 0; i < built.size(); ++i) {
        const auto& sheet = read[i];
        const auto& expected = built[i];
        EXPECT_EQ(sheet["title"], expected.Name);
        EXPECT_EQ(sheet["freeze"], "A2") << expected.Name;
        EXPECT_EQ(sheet["filter"], "A1:" + colLetter(expected.Headers.size() - 1) + "1") << expected.Name;
        ASSERT_EQ(sheet["rows"].size(), expected.Rows.size() + 1) << expected.Name;
        EXPECT_EQ(textsOf(sheet["rows"][0]), expected.Headers) << expected.Name;
        EXPECT_TRUE(sheet["bold"][0].get<bool>()) << expected.Name;
        for (std::size_t r = 0; r < expected.Rows.size(); ++r) {
            EXPECT_EQ(textsOf(sheet["rows"][r + 1]), expected.Rows[r]) << expected.Name << " row " << r + 2;
            EXPECT_FALSE(sheet["bold"][r + 1].get<bool>()) << expected.Name;
        }
    }
    EXPECT_EQ(read[1]["title"], "Internal");
    EXPECT_EQ(read[1]["widths"]["A"], 72.0); // URLs longer than 70 characters
}

test::ProgramRun libreOffice(const test::SandboxDir& folder, const std::string& target,
                             const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& outdir)
{
    // A profile of its own, so that parallel runs never share one.
    const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
    std::vector<std::string> argv{kSoffice,       profile, "--headless", "--norestore",
                                  "--convert-to", target,  "--outdir",   outdir.string()};
    for (const auto& input : inputs) {
        argv.push_back(input.string());
    }
    return test::runProgram(argv, environmentFor(folder), folder.path(), std::chrono::minutes(3));
}

TEST(XlsxReaders, LibreOfficeConvertsTheFlatExportAndTheWorkbookToXlsx)
{
    if (!executable(kSoffice)) {
        GTEST_SKIP() << "needs libreoffice-calc-nogui";
    }
    test::SandboxDir folder;
    const auto flat = folder / "flat_full.xlsx";
    const auto workbook = folder / "audit_full.xlsx";
    ASSERT_TRUE(exportXLSX(flat, test::flatFixturePages()));
    ASSERT_TRUE(exportAuditXLSX(workbook, test::ruleFixture(true)));
    const auto out = folder / "converted";
    std::filesystem::create_directory(out);
    const auto convert = libreOffice(folder, "xlsx", {flat, workbook}, out);
    ASSERT_EQ(convert.status, std::optional<int>(0)) << convert.out << convert.err;
    ASSERT_TRUE(std::filesystem::exists(out / "flat_full.xlsx")) << convert.out << convert.err;
    ASSERT_TRUE(std::filesystem::exists(out / "audit_full.xlsx")) << convert.out << convert.err;

    // What LibreOffice wrote back still has every sheet under its name.
    if (havePythonModule("openpyxl")) {
        const auto books = openpyxlDump(folder, {out / "flat_full.xlsx", out / "audit_full.xlsx"});
        ASSERT_TRUE(books.is_array() && books.size() == 2) << books.dump();
        EXPECT_EQ(books[0][0]["title"], "SEO Audit");
        EXPECT_EQ(books[0][0]["rows"].size(), 3u);
        const auto built = buildAuditWorkbookSheets(test::ruleFixture(true));
        ASSERT_EQ(books[1].size(), built.size());
        for (std::size_t i = 0; i < built.size(); ++i) {
            EXPECT_EQ(books[1][i]["title"], built[i].Name);
        }
    }
}

// Prints the rows of a CSV file and the rows openpyxl reads from a workbook,
// both as lists of texts.
constexpr const char* kCsvScript = R"(
import sys, csv, json, openpyxl
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    csv_rows = [row for row in csv.reader(f)]
ws = openpyxl.load_workbook(sys.argv[2]).worksheets[0]
xlsx_rows = [['' if cell.value is None else str(cell.value) for cell in row] for row in ws.iter_rows()]
print(json.dumps({'csv': csv_rows, 'xlsx': xlsx_rows}, ensure_ascii=False))
)";

TEST(XlsxReaders, LibreOfficeCsvOfTheFlatExportHasTheCellsOpenpyxlReads)
{
    if (!executable(kSoffice) || !havePythonModule("openpyxl")) {
        GTEST_SKIP() << "needs libreoffice-calc-nogui and python3-openpyxl";
    }
    test::SandboxDir folder;
    const auto flat = folder / "flat_full.xlsx";
    ASSERT_TRUE(exportXLSX(flat, test::flatFixturePages()));
    const auto out = folder / "converted";
    std::filesystem::create_directory(out);
    // Comma-separated, double quotes, UTF-8.
    const auto convert = libreOffice(folder, "csv:Text - txt - csv (StarCalc):44,34,76", {flat}, out);
    ASSERT_EQ(convert.status, std::optional<int>(0)) << convert.out << convert.err;
    const auto csv = out / "flat_full.csv";
    ASSERT_TRUE(std::filesystem::exists(csv)) << convert.out << convert.err;

    const auto run = test::runProgram({kPython, "-c", kCsvScript, csv.string(), flat.string()}, environmentFor(folder),
                                      folder.path(), std::chrono::seconds(60));
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
    const auto read = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(read.is_object()) << run.out;
    ASSERT_EQ(read["xlsx"].size(), 3u);
    EXPECT_EQ(read["csv"], read["xlsx"]);
    EXPECT_EQ(read["csv"][1][7], "Первая\nвторая");
}

// Past both spreadsheet limits: rows one sheet cannot hold (their header
// included), an issue whose URL list is twice what a cell holds, and a title of
// characters that take two code units each. The rows and the list follow
// formulas the checking script works out again on its own.
constexpr std::size_t kSheetRows = 1'048'576;
constexpr std::size_t kCellUnits = 32'767;
constexpr std::size_t kPastOneSheet = kSheetRows - 1 + 3;
constexpr std::size_t kBigListURLs = 2'000;
constexpr std::size_t kBigTitleEmoji = 20'000;

std::string bigListURL(std::size_t i)
{
    return "https://big.test/страница-😀-" + std::to_string(i);
}

// An audit with the long list and title, and `links` link records following
// the script's formula.
auditWorkbookData pastTheCellLimit(std::size_t links)
{
    auditWorkbookData data;
    data.SiteInfo.BaseURL = "https://big.test";
    PageResult titled = test::plainPage("https://big.test/", 200);
    titled.Title = test::repeated("😀", kBigTitleEmoji);
    data.Internal = {titled, test::plainPage("https://big.test/p1", 200)};
    data.Links.reserve(links);
    const SharedText rel("nofollow");
    const SharedText type("html");
    const SharedText title("Заголовок 😀");
    for (std::size_t i = 0; i < links; ++i) {
        LinkRecord link;
        link.Source = SharedText("https://big.test/p" + std::to_string(i / 8));
        link.Target = SharedText("https://big.test/t" + std::to_string(i));
        link.Anchor = SharedText("якорь " + std::to_string(i % 100));
        link.Rel = i % 2 == 0 ? rel : SharedText();
        link.Type = type;
        link.Status = 200;
        link.SourceStatus = 200;
        link.TargetStatus = 200 + static_cast<std::int64_t>(i % 3);
        link.SourceDepth = 1;
        link.TargetDepth = 2;
        link.IsInternal = true;
        link.SourceTitle = title;
        data.Links.push_back(std::move(link));
    }
    IssueRecord listed;
    listed.Code = "big_list";
    listed.Severity = "medium";
    listed.Title = "A long list";
    for (std::size_t i = 0; i < kBigListURLs; ++i) {
        listed.URLs.push_back(SharedText(bigListURL(i)));
    }
    listed.Count = static_cast<std::int64_t>(kBigListURLs);
    data.Issues.push_back(std::move(listed));
    return data;
}

// Checks what a reader gives of a workbook, from the workbook itself (openpyxl,
// read-only) or from LibreOffice's CSV of each sheet, and prints a JSON summary:
// the sheet names, their row counts, how many rows of the sheets named like
// `row_sheet` differ from the formula of `row_kind` (and the first of them), the
// longest cell in UTF-16 code units, and whether the long list and title were
// cut as they should be. `skip` names sheets openpyxl leaves unread.
constexpr const char* kBigCheckScript = R"(
import sys, os, csv, json
config = json.loads(sys.argv[1])
mode, source, limit = config['mode'], config['path'], config['limit']
link_header = ['Source', 'Target', 'Anchor', 'Rel', 'Type', 'Status', 'Source Status', 'Target Status',
               'Source Depth', 'Target Depth', 'Internal', 'Nofollow', 'Source Title']
def units(text): return len(text.encode('utf-16-le')) // 2
def link_row(i):
    return ['https://big.test/p%d' % (i // 8), 'https://big.test/t%d' % i, 'якорь %d' % (i % 100),
            'nofollow' if i % 2 == 0 else '', 'html', '200', '200', str(200 + i % 3), '1', '2',
            'true', 'false', 'Заголовок 😀']
formulas = {'link': (link_header, link_row), 'url': (['URL'], lambda i: ['https://big.test/t%d' % i])}
row_header, row_of = formulas[config['row_kind']]
width = len(row_header)
def texts(cells): return (cells + [''] * width)[:width]

def sheets():
    if mode == 'xlsx':
        import openpyxl
        book = openpyxl.load_workbook(source, read_only=True)
        for ws in book.worksheets:
            yield ws.title, ([] if ws.title in config['skip'] else ws.iter_rows(values_only=True))
    else:
        stem = os.path.splitext(os.path.basename(source))[0]
        for name in config['names']:
            with open(os.path.join(config['csv'], stem + '-' + name + '.csv'), newline='', encoding='utf-8') as f:
                yield name, list(csv.reader(f))

report = {'sheets': [], 'rows': {}, 'bad_rows': 0, 'first_bad': None, 'longest': 0,
          'list_ok': None, 'title_ok': None}
next_row = 0
read_rows = 0
for name, rows in sheets():
    if name in config['skip'] and name == config['row_sheet']:
        next_row += config['sheet_rows'] - 1
    report['sheets'].append(name)
    count = 0
    header = None
    for row in rows:
        count += 1
        cells = ['' if v is None else str(v) for v in row]
        for cell in cells:
            report['longest'] = max(report['longest'], units(cell))
        if header is None:
            header = cells
            continue
        if name == config['row_sheet'] or name.startswith(config['row_sheet'] + ' ('):
            if texts(cells) != row_of(next_row) or texts(header) != row_header:
                report['bad_rows'] += 1
                if report['first_bad'] is None:
                    report['first_bad'] = [name, count, cells]
            next_row += 1
            read_rows += 1
        elif name == 'Issues' and cells[0] == 'big_list':
            urls = ['https://big.test/страница-😀-%d' % i for i in range(config['list_urls'])]
            lines = cells[7].split('\n')
            kept = len(lines) - 1
            more = '\n'.join(urls[:kept + 1]) + '\n… ещё %d URL' % (len(urls) - kept - 1)
            report['list_ok'] = (lines[:kept] == urls[:kept] and lines[-1] == '… ещё %d URL' % (len(urls) - kept)
                                 and units(cells[7]) <= limit < units(more))
            report['list_kept'] = kept
        elif name == 'Internal' and cells[0] == 'https://big.test/':
            report['title_ok'] = cells[3] == '😀' * ((limit - 1) // 2) + '…'
    report['rows'][name] = count
report['rows_read'] = read_rows
print(json.dumps(report, ensure_ascii=False))
)";

// One workbook for the readers to check: which sheet holds the rows of a
// formula and how many, and whether it carries the long list and title.
struct BigBook {
    std::filesystem::path path;
    std::vector<std::string> names;
    std::string rowSheet;
    std::string rowKind;
    std::size_t rows = 0;
    bool audit = false;
};

// LibreOffice converts every sheet of every book to CSV while openpyxl reads
// the books (leaving out the sheets named in `openpyxlSkips`); both must see
// every sheet with its header, every row of the formula, no cell over the
// limit, and the list and title cut as they should be.
void expectReadersSeeEveryRow(const test::SandboxDir& folder, const std::vector<BigBook>& books,
                              const std::vector<std::string>& openpyxlSkips)
{
    const auto csvFolder = folder / "csv";
    std::filesystem::create_directory(csvFolder);
    std::vector<std::filesystem::path> paths;
    for (const auto& book : books) {
        paths.push_back(book.path);
    }
    auto converted = std::async(std::launch::async, [&] {
        return libreOffice(folder, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                           paths, csvFolder);
    });
    const auto check = [&](const BigBook& book, const std::string& mode) {
        const auto runFolder = folder / (mode + "-" + book.path.stem().string());
        std::filesystem::create_directories(runFolder);
        const nlohmann::json config{
            {"mode", mode},
            {"path", book.path.string()},
            {"csv", csvFolder.string()},
            {"names", book.names},
            {"skip", mode == "xlsx" ? openpyxlSkips : std::vector<std::string>{}},
            {"row_sheet", book.rowSheet},
            {"row_kind", book.rowKind},
            {"list_urls", kBigListURLs},
            {"limit", kCellUnits},
            {"sheet_rows", kSheetRows},
        };
        const auto run = test::runProgram({kPython, "-c", kBigCheckScript, config.dump()}, environmentFor(folder),
                                          runFolder, std::chrono::minutes(10));
        SCOPED_TRACE(mode + " " + book.path.filename().string());
        ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
        const auto report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        EXPECT_EQ(report["sheets"], nlohmann::json(book.names));
        EXPECT_EQ(report["bad_rows"], 0) << report["first_bad"].dump();
        EXPECT_LE(report["longest"].get<std::size_t>(), kCellUnits);
        const bool skipped = mode == "xlsx" && std::find(openpyxlSkips.begin(), openpyxlSkips.end(), book.rowSheet) !=
                                                   openpyxlSkips.end();
        const std::size_t onFirst = std::min(book.rows, kSheetRows - 1);
        EXPECT_EQ(report["rows_read"], skipped ? book.rows - onFirst : book.rows);
        EXPECT_EQ(report["rows"][book.rowSheet], skipped ? 0 : onFirst + 1);
        if (book.rows > onFirst) {
            EXPECT_EQ(report["rows"][book.rowSheet + " (2)"], book.rows - onFirst + 1);
        }
        if (book.audit) {
            EXPECT_EQ(report["list_ok"], true) << report.value("list_kept", -1);
            EXPECT_EQ(report["title_ok"], true);
        }
    };
    for (const auto& book : books) {
        check(book, "xlsx");
    }
    const auto convert = converted.get();
    ASSERT_EQ(convert.status, std::optional<int>(0)) << convert.out << convert.err;
    for (const auto& book : books) {
        check(book, "csv");
    }
}

std::vector<std::string> auditSheetNames(bool linksContinue)
{
    std::vector<std::string> names;
    for (const auto& sheet : buildAuditWorkbookSheets(auditWorkbookData{})) {
        names.push_back(sheet.Name);
        if (sheet.Name == "Links" && linksContinue) {
            names.push_back("Links (2)");
        }
    }
    return names;
}

// At the real limits, openpyxl and LibreOffice read the audit workbook with a
// URL list and a title longer than a cell holds, and a workbook with more rows
// than a sheet holds: every row on "Sheet1" and "Sheet1 (2)", each with its
// header, the list ending at a whole URL with the count left out, the title cut
// at a whole character, no cell over 32,767 code units. One column keeps the
// million rows quick to write and to read; the next test is the audit itself.
TEST(XlsxReaders, WorkbooksPastTheSpreadsheetLimitsOpenWhole)
{
    if (!havePythonModule("openpyxl") || !executable(kSoffice)) {
        GTEST_SKIP() << "needs python3-openpyxl and libreoffice-calc-nogui";
    }
    test::SandboxDir folder;
    const BigBook audit{folder / "big_full.xlsx", auditSheetNames(false), "Links", "link", 5, true};
    ASSERT_TRUE(exportAuditXLSX(audit.path, pastTheCellLimit(audit.rows)));

    const BigBook rows{folder / "big_rows.xlsx", {"Sheet1", "Sheet1 (2)"}, "Sheet1", "url", kPastOneSheet, false};
    {
        std::vector<XLSXRow> urls;
        urls.reserve(rows.rows);
        for (std::size_t i = 0; i < rows.rows; ++i) {
            urls.push_back({"https://big.test/t" + std::to_string(i)});
        }
        ASSERT_TRUE(exportSimpleXLSX(rows.path, {"URL"}, urls));
    }
    expectReadersSeeEveryRow(folder, {audit, rows}, {});
}

// The audit workbook with more link records than a sheet holds, the list and
// the title: LibreOffice reads every row of "Links" and "Links (2)", openpyxl
// every sheet but the full "Links" one, whose 13.6 million cells take it
// minutes (ORV_XLSX_OPENPYXL_ALL=1 has it read that one too). Writing the
// million link rows under the sanitizers takes a few minutes as well, so the
// test runs only when ORV_XLSX_AUDIT_PAST_LIMITS=1 is set.
TEST(XlsxReaders, AnAuditWithMoreLinksThanASheetHoldsOpensWhole)
{
    if (std::getenv("ORV_XLSX_AUDIT_PAST_LIMITS") == nullptr) {
        GTEST_SKIP() << "takes minutes: set ORV_XLSX_AUDIT_PAST_LIMITS=1";
    }
    if (!havePythonModule("openpyxl") || !executable(kSoffice)) {
        GTEST_SKIP() << "needs python3-openpyxl and libreoffice-calc-nogui";
    }
    test::SandboxDir folder;
    const BigBook audit{folder / "big_full.xlsx", auditSheetNames(true), "Links", "link", kPastOneSheet, true};
    ASSERT_TRUE(exportAuditXLSX(audit.path, pastTheCellLimit(audit.rows)));
    const bool all = std::getenv("ORV_XLSX_OPENPYXL_ALL") != nullptr;
    expectReadersSeeEveryRow(folder, {audit}, all ? std::vector<std::string>{} : std::vector<std::string>{"Links"});
}

} // namespace
} // namespace orv
