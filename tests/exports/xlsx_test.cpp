/*
 * Checks the spreadsheet writers from the smallest piece to the whole file: fixed XML parts
 * against golden bytes, then packages written into a sandbox folder, unzipped and read back as
 * XML. Later tests make writes fail through an unusable folder, a process-wide file-size limit or
 * a row source that throws, and look at the target's bytes and at the names left in its folder.
 * Golden files come from ORV_TEST_DATA_DIR, and the sheet golden alone can be rewritten through
 * the environment. The umask, the size limit and the signal handler belong to the whole process,
 * so tests that change them put them back.
 */
#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"

#include "tests/exports/xlsx_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>

namespace orv {
namespace {

std::string golden(const std::string& file)
{
    return test::readFile(std::string(ORV_TEST_DATA_DIR) + "/golden/" + file);
}

// The golden copy of a part the writer produces; with ORV_UPDATE_GOLDEN set it
// is written instead of compared.
void expectGolden(const std::string& actual, const std::string& file)
{
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/golden/" + file;
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the return. Binary mode keeps the bytes exactly as the writer made them.
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const std::string expected = test::readFile(path);
    // An empty file counts as missing, so it is reported with its path instead of as a long text
    // difference. The fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
    EXPECT_EQ(actual, expected) << file;
}

// Sorted, because directory iteration has no defined order and callers compare the whole list.
// Nothing below the first level is visited, and a leftover temporary file would show up as an
// extra name.
std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(XlsxParts, FixedPartsHaveTheirExactBytes)
{
    // The size is stated apart from the golden file, so a change made to both the writer and the
    // file still fails. The two workbook parts differ by 3 bytes, 286 against 283, which is "SEO
    // Audit" being three letters longer than "Sheet1".
    struct Case {
        std::string actual;
        const char* file;
        std::size_t size;
    };
    const Case cases[] = {
        {xlsxContentTypesPart(false), "content_types_flat.xml", 662},
        {xlsxContentTypesPart(true), "content_types_simple.xml", 679},
        {xlsxPackageRelsPart(false), "package_rels_flat.xml", 278},
        {xlsxPackageRelsPart(true), "package_rels_simple.xml", 295},
        {xlsxWorkbookPart({"SEO Audit"}), "workbook_flat.xml", 286},
        {xlsxWorkbookPart({"Sheet1"}), "workbook_simple.xml", 283},
        {xlsxWorkbookRelsPart(false, 1), "workbook_rels_flat.xml", 406},
        {xlsxWorkbookRelsPart(true, 1), "workbook_rels_simple.xml", 423},
        {xlsxStylesPart(), "styles.xml", 717},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual.size(), c.size) << c.file;
        EXPECT_EQ(c.actual, golden(c.file)) << c.file;
    }
}

TEST(XlsxParts, ColumnLettersCountInBijectiveBase26)
{
    // There is no zero digit, so the count goes from Z straight to AA, and from ZZ at 701 to AAA.
    // For XFD the sum is 24*676 + 6*26 + 4 = 16384, one more than the zero-based index 16383; it
    // is the last column Excel allows.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"},
    };
    for (const auto& [index, letters] : cases) {
        EXPECT_EQ(colLetter(index), letters) << index;
    }
}

TEST(FlatExport, PackageHasTheFlatPartsAndTheGoldenSheet)
{
    test::SandboxDir folder;
    const auto path = folder / "example.com_full.xlsx";
    const Status written = exportXLSX(path, test::flatFixturePages());
    ASSERT_TRUE(written) << written.error().message;

    std::string error;
    // The headers are read separately because the unpacked contents do not tell how an entry was
    // stored. Validity is asserted first, since a loop over no entries would check nothing. Method
    // 8 is deflate.
    const auto raw = test::parseZipHeaders(test::readFile(path));
    ASSERT_TRUE(raw.valid);
    for (const auto& entry : raw.entries) {
        EXPECT_EQ(entry.method, 8) << entry.name;
    }
    const auto entries = test::unzipFile(path, error);
    ASSERT_EQ(error, "");
    // One sheet and five supporting parts. The exact count rules out extra entries, which the
    // lookups by name below would not notice.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.at("[Content_Types].xml"), golden("content_types_flat.xml"));
    EXPECT_EQ(entries.at("_rels/.rels"), golden("package_rels_flat.xml"));
    EXPECT_EQ(entries.at("xl/workbook.xml"), golden("workbook_flat.xml"));
    EXPECT_EQ(entries.at("xl/_rels/workbook.xml.rels"), golden("workbook_rels_flat.xml"));
    EXPECT_EQ(entries.at("xl/styles.xml"), golden("styles.xml"));
    const std::string& sheet = entries.at("xl/worksheets/sheet1.xml");
    // A line break inside a cell has to be written as a character reference. This check still
    // holds in a run that updates the golden file, where the next call compares nothing.
    EXPECT_NE(sheet.find("<t>Первая&#xA;вторая</t>"), std::string::npos);
    expectGolden(sheet, "flat_sheet1.xml");
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"example.com_full.xlsx"});
}

// The flat export keeps 0666 and the simple writer 0644, both before the umask;
// an existing file is replaced whole.
TEST(XlsxWriters, FilesGetTheirModesAndReplaceAnExistingFile)
{
    test::SandboxDir folder;
    // With the common umask 022 both 0666 and 0644 would come out as 0644, and the two kinds of
    // writer could not be told apart. A zero mask shows the mode each one asks for.
    const mode_t previous = ::umask(0);
    struct Case {
        const char* name;
        std::function<Status(const std::filesystem::path&)> write;
        unsigned mode;
    };
    const Case cases[] = {
        {"flat.xlsx", [](const auto& path) { return exportXLSX(path, test::flatFixturePages()); }, 0666},
        {"simple.xlsx", [](const auto& path) { return exportSimpleXLSX(path, {"A"}, {{"1"}}); }, 0644},
        {"compare.xlsx", [](const auto& path) { return exportCompareXLSX(path, {}); }, 0644},
        {"audit.xlsx", [](const auto& path) { return exportAuditXLSX(path, test::ruleFixture(false)); }, 0644},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        // The old file is 1 MiB, so writing over its start without truncating would leave a tail
        // of x. It is also created with 0666 under the zero umask, so a 0644 result cannot be the
        // old file's mode carried over.
        std::ofstream(path) << std::string(1 << 20, 'x');
        const Status written = c.write(path);
        ASSERT_TRUE(written) << c.name << ": " << written.error().message;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file-type bits that stat reports along with the permissions.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
        std::string error;
        test::unzipFile(path, error);
        EXPECT_EQ(error, "") << c.name;
    }
    ::umask(previous);
    EXPECT_EQ(folderNames(folder.path()),
              (std::vector<std::string>{"audit.xlsx", "compare.xlsx", "flat.xlsx", "simple.xlsx"}));
}

// Uses non-fatal checks because a fatal gtest assertion needs a void function. If the sheet entry
// is absent the result is an empty document, on which pugixml lookups give null nodes rather than
// crash. Nodes point into the document, so callers keep it in a variable while they read.
pugi::xml_document parsedSheet(const std::filesystem::path& path)
{
    std::string error;
    const auto entries = test::unzipFile(path, error);
    EXPECT_EQ(error, "");
    pugi::xml_document document;
    const auto found = entries.find("xl/worksheets/sheet1.xml");
    if (found != entries.end()) {
        EXPECT_TRUE(document.load_string(found->second.c_str()));
    }
    return document;
}

TEST(SimpleWriter, EveryRowGetsOneCellPerHeader)
{
    test::SandboxDir folder;
    std::vector<std::string> headers;
    for (int i = 0; i < 30; ++i) {
        headers.push_back("H" + std::to_string(i));
    }
    // One row is two cells short of the 30 headers and the other two cells too long, to show both
    // padding and cutting.
    std::vector<XLSXRow> rows{XLSXRow(28, "short"), XLSXRow(32, "x")};
    rows[0][0] = test::repeated("ж", 100);
    rows[1][31] = test::repeated("z", 200); // beyond the headers: neither written nor measured
    const auto path = folder / "simple.xlsx";
    ASSERT_TRUE(exportSimpleXLSX(path, headers, rows));

    const auto document = parsedSheet(path);
    const auto worksheet = document.child("worksheet");
    EXPECT_STREQ(worksheet.child("autoFilter").attribute("ref").value(), "A1:AD1");
    EXPECT_FALSE(worksheet.child("sheetViews"));
    std::vector<std::string> widths;
    for (const auto col : worksheet.child("cols").children("col")) {
        widths.push_back(col.attribute("width").value());
    }
    ASSERT_EQ(widths.size(), 30u);
    // The 100 letters in the first column are held to the upper bound of 70. In the last column
    // the longest text is "H29", which is raised to the lower bound of 8.
    EXPECT_EQ(widths[0], "70.0");
    EXPECT_EQ(widths[29], "8.0");
    std::vector<std::size_t> cellCounts;
    for (const auto row : worksheet.child("sheetData").children("row")) {
        cellCounts.push_back(
            static_cast<std::size_t>(std::distance(row.children("c").begin(), row.children("c").end())));
    }
    EXPECT_EQ(cellCounts, (std::vector<std::size_t>{30, 30, 30}));
    const auto lastRow = worksheet.child("sheetData").last_child();
    // Index 29 is column AD, and the second data row is sheet row 3 because the header takes row
    // 1.
    EXPECT_STREQ(lastRow.last_child().attribute("r").value(), "AD3");
    EXPECT_STREQ(lastRow.last_child().child("is").child_value("t"), "x");
    // The short row is filled up with empty cells in style 0, where header cells carry style 1.
    const auto secondRow = lastRow.previous_sibling();
    EXPECT_STREQ(secondRow.last_child().attribute("s").value(), "0");
    EXPECT_STREQ(secondRow.last_child().child("is").child_value("t"), "");
}

TEST(SimpleWriter, NoHeadersGiveNoFilterAndAComparisonWithoutRowsOnlyItsHeader)
{
    test::SandboxDir folder;
    ASSERT_TRUE(exportSimpleXLSX(folder / "empty.xlsx", {}, {{"dropped"}}));
    const auto empty = parsedSheet(folder / "empty.xlsx");
    EXPECT_FALSE(empty.child("worksheet").child("autoFilter"));
    EXPECT_FALSE(empty.child("worksheet").child("row").child("c"));

    ASSERT_TRUE(exportCompareXLSX(folder / "compare.xlsx", {}));
    const auto compare = parsedSheet(folder / "compare.xlsx");
    const auto sheetData = compare.child("worksheet").child("sheetData");
    ASSERT_EQ(std::distance(sheetData.children("row").begin(), sheetData.children("row").end()), 1);
    std::vector<std::string> header;
    for (const auto cell : sheetData.child("row").children("c")) {
        EXPECT_STREQ(cell.attribute("s").value(), "1");
        header.push_back(cell.child("is").child_value("t"));
    }
    EXPECT_EQ(header, (std::vector<std::string>{"URL", "Change", "Field", "Before", "After", "Severity"}));
    EXPECT_STREQ(compare.child("worksheet").child("autoFilter").attribute("ref").value(), "A1:F1");
}

// Pages whose texts compress badly, so that the archive grows well past a
// small file-size limit.
std::vector<PageResult> noisyPages(std::size_t count)
{
    // A fixed seed gives the same pages in each run. Sixty letters out of 36 hold about 60 * 5.17
    // bits, or 39 bytes, that no compression can remove, so 1000 pages need some 38 KB, well over
    // the 16 KiB limit used below.
    std::mt19937 random(7);
    std::vector<PageResult> pages;
    for (std::size_t i = 0; i < count; ++i) {
        PageResult page = test::plainPage("https://example.com/p" + std::to_string(i), 200);
        page.Title.clear();
        for (int k = 0; k < 60; ++k) {
            page.Title += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

// Writes fail with EFBIG past `bytes` while it lives, instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal is ignored before the limit drops, since its default action would end the
        // test process at the first oversized write.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets an
        // unprivileged process raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the limit goes back first, so the signal is still ignored for as
    // long as the low limit is in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the old settings a second time, at the end of its own life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// A target whose folder is a regular file (which fails for root as well), and
// a write that stops midway: the final name never holds a partial archive, an
// existing file keeps its bytes and nothing is left beside it.
TEST(XlsxFailures, NothingReachesTheFinalNameWhenAWriteFails)
{
    const auto pages = noisyPages(1000);
    auditWorkbookData data;
    data.Internal = pages;
    struct Writer {
        const char* what;
        std::function<Status(const std::filesystem::path&)> write;
    };
    const Writer writers[] = {
        {"flat export", [&](const auto& path) { return exportXLSX(path, pages); }},
        {"audit workbook", [&](const auto& path) { return exportAuditXLSX(path, data); }},
    };
    for (const auto& writer : writers) {
        test::SandboxDir folder;
        std::ofstream(folder / "file") << "a file, not a folder";
        const auto underFile = folder / "file" / "site_full.xlsx";
        const Status refused = writer.write(underFile);
        ASSERT_FALSE(refused) << writer.what;
        EXPECT_NE(refused.error().message.find(underFile.string()), std::string::npos) << refused.error().message;

        const auto path = folder / "site_full.xlsx";
        std::ofstream(path) << "old";
        // Declared outside the block so that the result outlives the limit. The checks, and
        // whatever gtest prints for them, then run with normal file sizes.
        Status stopped = ok();
        {
            FileSizeLimit limit(16 * 1024);
            stopped = writer.write(path);
        }
        ASSERT_FALSE(stopped) << writer.what;
        EXPECT_NE(stopped.error().message.find("zip"), std::string::npos) << stopped.error().message;
        EXPECT_EQ(test::readFile(path), "old") << writer.what;
        EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"file", "site_full.xlsx"})) << writer.what;

        // Without the limit the same data is written.
        EXPECT_TRUE(writer.write(path)) << writer.what;
    }
}

TEST(XlsxFailures, ASheetThatFailsMidwayLeavesNothing)
{
    test::SandboxDir folder;
    const auto path = folder / "site_full.xlsx";
    std::ofstream(path) << "old";
    const XLSXRow row{"https://example.com/", "200"};
    // The widths pass reads 3000 rows; every later pass, made while the archive
    // is written, fails after 1000.
    const RowSource failingMidway = [&row, pass = std::make_shared<int>(0)](std::size_t) -> RowCursor {
        // The counter is shared through a pointer, so copies of this source count the same passes.
        // Each call opens a new pass with its own row count, and the first is taken to be the one
        // that measures widths.
        const bool widths = ++*pass == 1;
        return [&row, widths, given = 0]() mutable -> const XLSXRow* {
            if (widths && given == 3000) {
                return nullptr;
            }
            if (!widths && given == 1000) {
                throw std::runtime_error("out of memory");
            }
            ++given;
            return &row;
        };
    };
    const std::vector<XLSXRow> rows(5000, row);
    // The failing sheet stands between two good ones, so the first has already been written when
    // the error comes. The sources refer to the row data above, which has to outlive the write.
    const std::vector<SheetSource> sheets{
        {"First", {"URL", "Status"}, listRows(rows)},
        {"Second", {"URL", "Status"}, failingMidway},
        {"Third", {"URL", "Status"}, listRows(rows)},
    };
    const Status written = writeWorkbookXLSX(path, sheets);
    ASSERT_FALSE(written);
    // The exception comes back as a failed Status whose text joins the target path, the archive
    // entry being written and the original message. The second sheet in the list is sheet2.xml.
    EXPECT_EQ(written.error().message,
              "write " + path.string() + ": zip entry xl/worksheets/sheet2.xml: out of memory");
    EXPECT_EQ(test::readFile(path), "old");
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"site_full.xlsx"});
}

} // namespace
} // namespace orv
