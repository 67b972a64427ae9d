// The workbooks opened by the programs users open them with: openpyxl (through
// the system's Python) and LibreOffice, which converts them to XLSX and CSV.

#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"

#include "tests/exports/xlsx_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

} // namespace
} // namespace orv
