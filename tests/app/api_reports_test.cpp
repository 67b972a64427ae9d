// save/report and export/report through the dispatcher, over a small stored
// audit, with the audits and configuration folders of the test's own.
#include "exports/report_export.h"
#include "platform/launcher.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"
#include "tests/support/zip_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::callAPI;

// Adds a small stored crawl and a listing of the audits folder to the isolated base. A test that
// does not call storeAudit() runs against an empty audit.
class ReportFileRoutes : public test::IsolatedRoutesTest {
protected:
    // The address is given without a trailing slash, since the two page addresses are made by
    // adding "/" and "/gone" to it.
    void storeAudit(const std::string& baseURL)
    {
        state_.write([&](AuditData& d) { d.report.SiteURL = baseURL; });
        test::storeCrawl(state_, baseURL,
                         {test::page(baseURL + "/", 200, "Главная"), test::page(baseURL + "/gone", 404, "Нет")}, {});
    }

    // The files in the audits folder whose names end with `suffix`.
    std::vector<fs::path> written(const std::string& suffix) const
    {
        std::vector<fs::path> found;
        // directory_iterator throws if the folder is missing or is a file, so both cases give an
        // empty list. An empty suffix matches any name, so written("") lists everything.
        if (fs::is_directory(audits())) {
            for (const auto& entry : fs::directory_iterator(audits())) {
                if (entry.path().filename().string().ends_with(suffix)) {
                    found.push_back(entry.path());
                }
            }
        }
        return found;
    }
};

TEST_F(ReportFileRoutes, SaveReportWithoutACrawlAnswersNoData)
{
    // open=1 is sent although there is nothing to open, which shows that the launcher is not
    // called when no report was saved.
    const HttpReply reply = callAPI(program_, "GET", "/api/save/report", "open=1");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "no data\n");
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_TRUE(written("").empty());
}

TEST_F(ReportFileRoutes, SaveReportWritesBothFilesAndOpensOnlyForOpenOne)
{
    storeAudit("https://shop.test");
    // The value is compared as text, so "true" and "01" do not count as 1. When the key is given
    // twice the first value decides, so open=1&open=0 still opens.
    const struct {
        const char* query;
        bool opens;
    } cases[] = {{"open=1", true}, {"open=true", false}, {"", false}, {"open=01", false}, {"open=1&open=0", true}};
    for (const auto& c : cases) {
        // Without this the launch recorded for one row would be counted in the next.
        launcher_.calls.clear();
        const HttpReply reply = callAPI(program_, "GET", "/api/save/report", c.query);
        ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
        const auto body = nlohmann::json::parse(reply.body);
        const std::string path = body.at("path");
        EXPECT_EQ(body.at("ok"), true);
        EXPECT_EQ(body.at("filename"), fs::path(path).filename().string());
        EXPECT_EQ(fs::path(path).parent_path(), audits());
        EXPECT_TRUE(path.ends_with("_report.docx")) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        // Five characters are cut for ".docx", so x_report.docx leads to x_report.txt.
        EXPECT_TRUE(fs::is_regular_file(path.substr(0, path.size() - 5) + ".txt")) << "the text copy beside it";
        if (c.opens) {
            ASSERT_EQ(launcher_.calls.size(), 1u) << c.query;
            EXPECT_EQ(launcher_.calls[0], (std::vector<std::string>{"<default>", platform::fileUri(path)})) << c.query;
        }
        else {
            EXPECT_TRUE(launcher_.calls.empty()) << c.query;
        }
    }
    // Five requests in quick succession leave five documents, so each save needs a name of its own
    // and must not overwrite the one before.
    EXPECT_EQ(written("_report.docx").size(), std::size(cases));
}

TEST_F(ReportFileRoutes, ExportReportWithoutPagesAnswersNoData)
{
    const HttpReply reply = callAPI(program_, "GET", "/api/export/report");
    // The body is the same as that of save/report for an empty audit, but the status is 400 here
    // and 500 there.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "no data\n");
    EXPECT_TRUE(written("").empty());
}

TEST_F(ReportFileRoutes, ExportReportSendsTheDocumentNamedByTheHostAndKeepsCopies)
{
    storeAudit("http://127.0.0.1:8081");
    const HttpReply reply = callAPI(program_, "GET", "/api/export/report");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(test::headerOf(reply, "Content-Type"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(test::headerOf(reply, "Content-Disposition"), "attachment; filename=\"127.0.0.1_report.docx\"");
    EXPECT_EQ(test::headerOf(reply, "Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(test::headerOf(reply, "Access-Control-Allow-Origin"), "*");

    std::string error;
    const auto entries = test::readZipEntries(reply.body, error);
    ASSERT_EQ(error, "");
    // A docx is a zip archive with its main text in word/document.xml, so the page address is
    // looked for in the unpacked entry and not in the reply's bytes.
    const auto document = std::find_if(entries.begin(), entries.end(),
                                       [](const test::ZipEntryRead& e) { return e.name == "word/document.xml"; });
    ASSERT_NE(document, entries.end());
    EXPECT_NE(document->data.find("http://127.0.0.1:8081/gone"), std::string::npos) << "the 404 page is listed";

    const auto docx = written("_report.docx");
    const auto text = written("_report.txt");
    ASSERT_EQ(docx.size(), 1u);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(docx[0].filename().string().substr(0, 10), "127.0.0.1_");
    EXPECT_EQ(test::readAll(docx[0]), reply.body);
    // Four characters are cut for ".txt" and five for ".docx"; the rest has to be equal, so the
    // two copies share one name.
    EXPECT_EQ(text[0].string().substr(0, text[0].string().size() - 4),
              docx[0].string().substr(0, docx[0].string().size() - 5));
    const std::string copy = test::readAll(text[0]);
    EXPECT_NE(copy.find("http://127.0.0.1:8081/gone"), std::string::npos);
    EXPECT_FALSE(copy.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
    // Masking with perms::all leaves the nine permission bits, which have to be 0644.
    EXPECT_EQ(fs::status(docx[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ReportFileRoutes, ExportReportStillSendsTheDocumentWhenTheCopiesCannotBeWritten)
{
    storeAudit("https://shop.test");
    // The audits folder is a file: neither copy can be written there.
    std::ofstream(audits()) << "not a folder";
    const HttpReply reply = callAPI(program_, "GET", "/api/export/report");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(test::headerOf(reply, "Content-Disposition"), "attachment; filename=\"shop.test_report.docx\"");
    // "PK" is how a zip archive begins, so this is the document and not an error text.
    EXPECT_TRUE(reply.body.starts_with("PK"));

    // The same failure is fatal for save/report, because the written file is its whole result,
    // while the export still has a document to send.
    const HttpReply saved = callAPI(program_, "GET", "/api/save/report");
    EXPECT_EQ(saved.status, 500);
    EXPECT_TRUE(saved.body.starts_with("write ")) << saved.body;
}

} // namespace
} // namespace orv
