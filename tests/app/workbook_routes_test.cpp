// The workbook routes through the dispatcher: the audit workbook saved or sent
// as a download, and the comparison workbook, written into an audits folder of
// the test's own and read back with libzip.
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"
#include "tests/support/zip_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::callAPI;

// Runs the workbook routes on small stored audits and checks both the reply and the file behind
// it. storeAudit fills state_, callAPI runs a route, fileReply checks the JSON answer and where
// its path lies, and readWorkbook unpacks the bytes so that a test can count sheets and rows in
// the raw XML. The cases go from an audit without pages through a save, a download and a
// comparison, made on demand or already stored, to a folder that cannot be created.
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// What a workbook holds: its sheet names in order and each sheet's part.
struct Workbook {
    // Runs in step with sheets: the same index in both is the same sheet.
    std::vector<std::string> names;
    std::vector<std::string> sheets;
};

// Takes the nth sheet named in xl/workbook.xml to be xl/worksheets/sheetN.xml, counting from 1,
// without following the relationship parts. A part that is not in the archive reads as an empty
// string, so it shows up as a sheet with zero rows.
Workbook readWorkbook(const std::string& bytes)
{
    std::string error;
    const std::vector<test::ZipEntryRead> entries = test::readZipEntries(bytes, error);
    EXPECT_EQ(error, "");
    Workbook book;
    std::map<std::string, std::string> parts;
    for (const auto& entry : entries) {
        parts[entry.name] = entry.data;
    }
    const std::string& workbook = parts["xl/workbook.xml"];
    const std::regex named("<sheet name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), named); it != std::sregex_iterator(); ++it) {
        book.names.push_back((*it)[1].str());
        // names has just grown, so its size is the number of this sheet: the first one reads
        // sheet1.xml.
        book.sheets.push_back(parts["xl/worksheets/sheet" + std::to_string(book.names.size()) + ".xml"]);
    }
    return book;
}

// Counts opening tags by "<row " with its blank, so closing tags do not match. A header and two
// pages give 3.
std::size_t rowsOf(const std::string& sheet)
{
    std::size_t rows = 0;
    for (std::size_t at = sheet.find("<row "); at != std::string::npos; at = sheet.find("<row ", at + 1)) {
        ++rows;
    }
    return rows;
}

class WorkbookRoutes : public test::IsolatedRoutesTest {
protected:
    void storeAudit(const std::string& site)
    {
        test::storeCrawl(state_, site, {test::page(site + "/", 200, "Главная"), test::page(site + "/gone", 404, "Нет")},
                         {test::link(site + "/", site + "/gone", "html", true)});
    }

    // Checks what the JSON replies share: status 200, ok, a path directly in the audits folder, a
    // filename that agrees with it, and the suffix. A body that is not JSON fails the test and
    // gives an empty object, on which a caller's value() calls fall back to their defaults.
    nlohmann::json fileReply(const HttpReply& reply, const std::string& suffix) const
    {
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        if (body.is_discarded()) {
            ADD_FAILURE() << reply.body;
            return nlohmann::json::object();
        }
        const std::string path = body.value("path", "");
        EXPECT_EQ(body.value("ok", false), true);
        EXPECT_EQ(fs::path(path).parent_path(), audits());
        EXPECT_EQ(body.value("filename", ""), fs::path(path).filename().string());
        EXPECT_TRUE(path.ends_with(suffix)) << path;
        return body;
    }
};

TEST_F(WorkbookRoutes, WithoutPagesTheAuditWorkbookIsNoData)
{
    state_.write([](AuditData& d) { d.baseURL = "https://shop.test"; });
    // An external page is stored on purpose: it does not count as a page of the audit, so both
    // routes still answer "no data".
    state_.addExternal(test::page("https://elsewhere.test/", 200));
    for (const char* route : {"save/xlsx", "export/xlsx"}) {
        const HttpReply reply = callAPI(program_, "GET", std::string("/api/") + route);
        EXPECT_EQ(reply.status, 400) << route;
        EXPECT_EQ(reply.body, "no data\n") << route;
    }
    EXPECT_TRUE(auditFiles("").empty());
}

TEST_F(WorkbookRoutes, SaveWritesTheWholeAuditWorkbook)
{
    storeAudit("https://shop.test");
    const auto body = fileReply(callAPI(program_, "GET", "/api/save/xlsx"), "_full.xlsx");
    // The row count belongs to the comparison's reply; the audit's has none.
    EXPECT_FALSE(body.contains("rows"));
    EXPECT_TRUE(body.value("filename", "").starts_with("shop.test_")) << body.dump();
    const Workbook book = readWorkbook(test::readAll(body.value("path", "")));
    ASSERT_EQ(book.names.size(), 17u) << "no external pages, no redirect issues";
    EXPECT_EQ(book.names[0], "Summary");
    EXPECT_EQ(book.names[1], "Internal");
    EXPECT_EQ(rowsOf(book.sheets[1]), 3u) << "the header and both pages";
    EXPECT_NE(book.sheets[1].find("https://shop.test/gone"), std::string::npos);
}

TEST_F(WorkbookRoutes, TheDownloadIsTheFileLeftInTheAuditsFolderNamedWithoutThePort)
{
    // The port is there to tell two things apart: the file names drop it, while the URLs in the
    // cells keep it.
    storeAudit("https://shop.test:8443");
    const HttpReply reply = callAPI(program_, "GET", "/api/export/xlsx");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(test::headerOf(reply, "Content-Type"), kXlsxType);
    EXPECT_EQ(test::headerOf(reply, "Content-Disposition"), "attachment; filename=\"shop.test_full.xlsx\"");
    EXPECT_EQ(test::headerOf(reply, "Content-Length"), std::to_string(reply.body.size()));

    const std::vector<fs::path> files = auditFiles("_full.xlsx");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("shop.test_")) << files[0];
    // The route sends the very bytes it leaves on disk, though the name offered to the browser is
    // shorter than the file's own.
    EXPECT_EQ(reply.body, test::readAll(files[0]));
    const Workbook book = readWorkbook(reply.body);
    ASSERT_EQ(book.names.size(), 17u);
    EXPECT_NE(book.sheets[1].find("https://shop.test:8443/gone"), std::string::npos);
}

TEST_F(WorkbookRoutes, TheComparisonWorkbookComparesTheNewestCrawlFilesWhenNoneIsStored)
{
    storeAudit("https://shop.test");
    // An audit in memory is not enough for a comparison made on demand: it needs two saved crawl
    // files, and none exists yet.
    const HttpReply none = callAPI(program_, "GET", "/api/save/comparexlsx");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "need at least two crawl files\n");
    EXPECT_TRUE(auditFiles(".xlsx").empty());

    // Two crawl files of one audit: no change, and the header-only workbook all the same.
    ASSERT_EQ(callAPI(program_, "GET", "/api/save/crawl").status, 200);
    // The two saves have to leave two files, or the comparison below would be refused again.
    ASSERT_EQ(callAPI(program_, "GET", "/api/save/crawl").status, 200);
    const auto empty = fileReply(callAPI(program_, "GET", "/api/save/comparexlsx"), "_compare.xlsx");
    EXPECT_EQ(empty.value("rows", -1), 0);
    Workbook book = readWorkbook(test::readAll(empty.value("path", "")));
    ASSERT_EQ(book.names.size(), 1u);
    // The single row is the header: equal crawls give zero changes.
    EXPECT_EQ(rowsOf(book.sheets[0]), 1u);
    EXPECT_FALSE(state_.snapCompare().LeftFile.empty()) << "the fresh comparison is stored";

    CompareReport stored;
    stored.Rows = {CompareRow{"https://shop.test/", "changed", "title", "A", "B", "medium"},
                   CompareRow{"https://shop.test/new", "new", "", "", "", "info"}};
    // From here on the stored comparison is used, not the crawl files still on disk: its two rows
    // and the header make 3.
    state_.replaceCompare(stored);
    const auto rows = fileReply(callAPI(program_, "GET", "/api/save/comparexlsx"), "_compare.xlsx");
    EXPECT_EQ(rows.value("rows", -1), 2);
    book = readWorkbook(test::readAll(rows.value("path", "")));
    ASSERT_EQ(book.names.size(), 1u);
    EXPECT_EQ(rowsOf(book.sheets[0]), 3u);
    EXPECT_NE(book.sheets[0].find("https://shop.test/new"), std::string::npos);
}

TEST_F(WorkbookRoutes, AFailedWriteAnswers500AndLeavesNoFile)
{
    storeAudit("https://shop.test");
    CompareReport stored;
    stored.Rows = {CompareRow{"https://shop.test/", "changed", "title", "A", "B", "medium"}};
    state_.replaceCompare(stored);
    // The audits folder cannot be made under a regular file.
    const fs::path blocker = audits().parent_path() / "blocker";
    // With a regular file where a folder is needed, creating "blocker/audits" fails, whatever
    // rights the test runs with.
    std::ofstream(blocker) << "x";
    ::setenv("ORVANTA_AUDITS_DIR", (blocker / "audits").c_str(), 1);
    for (const char* route : {"save/xlsx", "export/xlsx", "save/comparexlsx"}) {
        const HttpReply reply = callAPI(program_, "GET", std::string("/api/") + route);
        EXPECT_EQ(reply.status, 500) << route;
        EXPECT_NE(reply.body.find((blocker / "audits").string()), std::string::npos) << route << ": " << reply.body;
        // A failed download is a plain error answer: with this header a browser would save the
        // error text as a workbook.
        EXPECT_EQ(test::headerOf(reply, "Content-Disposition"), "<absent>") << route;
    }
    EXPECT_TRUE(auditFiles("").empty());
}

} // namespace
} // namespace orv
