// The audit's figures on every road they leave the program by, over an audit
// past the light report's 500 rows: the light report's counts record and the
// standard report on its three paths (the export job, save/report and
// export/report) all give the figures the audit was built with.
#include "tests/app/request.h"
#include "tests/support/figures_audit.h"
#include "tests/support/zip_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::callAPI;

std::string documentXML(const std::string& package)
{
    std::string error;
    const auto entries = test::readZipEntries(package, error);
    EXPECT_EQ(error, "");
    const auto document = std::find_if(entries.begin(), entries.end(),
                                       [](const test::ZipEntryRead& e) { return e.name == "word/document.xml"; });
    if (document == entries.end()) {
        // ASSERT macros need a void function, so the failure is recorded here and an empty text
        // returned; the test then carries on with that.
        ADD_FAILURE() << "no word/document.xml";
        return {};
    }
    return document->data;
}

// The paragraphs of a document, one per line, the texts of their runs joined.
std::string documentLines(const std::string& xml)
{
    // Paragraph ends must become newlines before the tags are stripped. Paragraphs a and b then
    // come out on separate lines, where the reverse order would join them as ab.
    return std::regex_replace(std::regex_replace(xml, std::regex("</w:p>"), "\n"), std::regex("<[^>]*>"), "");
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads one known audit into state_ before each test, then gives three ways to fetch the standard
// report through program_: jobReport follows a background job to its file, saveReport reads the
// file named in the answer, and exportReport takes the package from the reply itself.
class AuditFigures : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        IsolatedRoutesTest::SetUp();
        state_.write([](AuditData& d) {
            d.baseURL = test::kFiguresSite;
            d.siteInfo.BaseURL = test::kFiguresSite;
            d.siteInfo.AnalysisDate = "16.12.2026";
            d.report.SiteURL = test::kFiguresSite;
            d.report.RobotsOK = true;
            d.report.RobotsExists = true;
            d.report.SitemapOK = true;
        });
        state_.replaceInternalRows(test::figuresAuditRows());
        for (PageResult& row : test::figuresExternalRows()) {
            state_.addExternal(std::move(row));
        }
        // The duplicate-title block of the built-in template shows for this issue.
        IssueRecord issue;
        issue.Code = "duplicate_title";
        issue.Severity = "medium";
        issue.Title = "Duplicate Title";
        issue.Count = 16;
        state_.replaceIssues({issue});
    }

    nlohmann::json jsonOf(const HttpReply& reply)
    {
        EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        // Parsing without exceptions yields a discarded value on bad JSON. An empty object takes
        // its place, so value() lookups fall back to their defaults instead of throwing.
        const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << reply.body.substr(0, 300);
        return parsed.is_discarded() ? nlohmann::json::object() : parsed;
    }

    // The standard report as the export job writes it, followed to its end as the page does.
    std::string jobReport()
    {
        const auto queued = jsonOf(callAPI(program_, "POST", "/api/export/start", "", R"({"kind":"standard-docx"})"));
        const std::string id = queued["job"].value("id", "");
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        nlohmann::json job;
        // Asks at least once, then about every 10 ms until progress reaches 100 or 120 seconds
        // pass. A missing progress counts as 0 and keeps the loop going.
        do {
            std::this_thread::sleep_for(10ms);
            job = jsonOf(callAPI(program_, "GET", "/api/export/status", "id=" + id))["job"];
        } while (job.value("progress", 0) < 100 && std::chrono::steady_clock::now() < deadline);
        // Full progress is not taken as success by itself, and this check also catches a job still
        // unfinished at the deadline.
        EXPECT_EQ(job.value("status", ""), "done") << job.dump();
        return fileBytes(job.value("path", ""));
    }

    std::string saveReport()
    {
        const auto answer = jsonOf(callAPI(program_, "GET", "/api/save/report"));
        return fileBytes(answer.value("path", ""));
    }

    std::string exportReport()
    {
        const HttpReply reply = callAPI(program_, "GET", "/api/export/report");
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    }
};

TEST_F(AuditFigures, TheLightReportCarriesTheWholeAuditsCounts)
{
    const auto report = jsonOf(callAPI(program_, "GET", "/api/fullreport", "light=1"));
    // The light form cuts the rows to 500 of 565, so counts taken from the rows sent would fall
    // short of the record checked below.
    EXPECT_EQ(report["internal"].size(), 500u);
    const auto& counts = report["auditCounts"];
    const struct {
        const char* key;
        double value;
    } figures[] = {
        {"internal", 565},
        {"pages", 560},
        {"errors", 2},
        {"redirects", 1},
        {"no_response", 1},
        {"external", 3},
        {"links_found", 1680},
        {"no_title", 11},
        {"no_description", 14},
        {"noindex", 1},
        {"title_dupes", 16},
        {"desc_dupes", 4},
        {"slow", 6},
        {"schema_pages", 56},
        {"images", 1120},
        {"images_no_alt", 28},
        {"title_short", 6},
        {"mean_words", 100},
        {"mean_description_length", 60},
    };
    for (const auto& f : figures) {
        // Fatal, because counts is const and reading a missing key from a const nlohmann object is
        // undefined.
        ASSERT_TRUE(counts.contains(f.key)) << f.key;
        EXPECT_EQ(counts[f.key].get<double>(), f.value) << f.key;
    }
    // The mean need not be whole: anything from 124.5 to just under 125.5 passes.
    EXPECT_EQ(std::lround(counts["mean_load_ms"].get<double>()), 125);
    // The 560 and 5 add up to the 565 internal rows, so the directory counts cover the whole audit
    // too.
    EXPECT_EQ(counts["directories"],
              nlohmann::json::parse(R"([{"path":"/docs/","count":560},{"path":"/other/","count":5}])"));
    // The list totals of the tabs and the record agree.
    for (const char* key : {"internal", "errors", "external"}) {
        EXPECT_EQ(report["tableTotals"][key], counts[key]) << key;
    }
    EXPECT_EQ(report["tableTotals"]["titleDupes"], counts["title_dupes"]);
    EXPECT_EQ(report["tableTotals"]["descDupes"], counts["desc_dupes"]);

    const auto full = jsonOf(callAPI(program_, "GET", "/api/fullreport"));
    EXPECT_EQ(full["auditCounts"], counts);
}

// The report's nofollow figure is the Links tab's total under "nofollow", over
// every batch of link records: a record marked by its flag, one whose rel alone
// says so (as a crawl file may hold it), and records of other rel words.
TEST_F(AuditFigures, TheNofollowFigureIsTheLinksTabsNofollowTotal)
{
    const auto linkOf = [](int i, bool flag, const char* rel) {
        LinkRecord link;
        // The modulus keeps the addresses to p0 through p559, and p559 links back to p0.
        link.Source = SharedText(std::string(test::kFiguresSite) + "/docs/p" + std::to_string(i % 560));
        link.Target = SharedText(std::string(test::kFiguresSite) + "/docs/p" + std::to_string((i + 1) % 560));
        link.Type = SharedText("html");
        link.IsInternal = true;
        link.Nofollow = flag;
        link.Rel = SharedText(rel);
        return link;
    };
    std::int64_t expected = 0;
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<LinkRecord> links;
        for (int i = 0; i < 300; ++i) {
            // The number runs on across batches, from 0 to 11,999, so the patterns below do not
            // restart with each batch.
            const int n = batch * 300 + i;
            const bool flag = n % 7 == 0;
            const char* rel = n % 11 == 0 ? "nofollow noopener" : n % 13 == 0 ? "sponsored" : "";
            // Adds one when either sign is there, so n = 77, with both, counts once; 14 counts by
            // its flag, 11 by its rel, and 13, merely sponsored, not at all. Over the whole run
            // that is 1,715 + 1,091 - 156 = 2,650.
            expected += flag || n % 11 == 0;
            links.push_back(linkOf(n, flag, rel));
        }
        state_.addLinks(std::move(links));
    }
    // With limit=1 a single row is asked for, so total must come from the whole filtered list and
    // not from the rows returned.
    const auto links = jsonOf(callAPI(program_, "GET", "/api/links", "filter=nofollow&limit=1"));
    EXPECT_EQ(links["total"], expected);
    const auto light = jsonOf(callAPI(program_, "GET", "/api/fullreport", "light=1"));
    EXPECT_EQ(light["auditCounts"]["nofollow_links"], expected);
    EXPECT_EQ(jsonOf(callAPI(program_, "GET", "/api/fullreport", "form=report"))["auditCounts"]["nofollow_links"],
              expected);
}

TEST_F(AuditFigures, TheStandardReportCountsEveryPageOnAllThreePaths)
{
    // The raw XML is kept for the formatting check at the end; the three-way comparison uses text
    // alone, so differences in markup would not show there.
    const std::string job = documentXML(jobReport());
    const std::string lines[] = {documentLines(job), documentLines(documentXML(saveReport())),
                                 documentLines(documentXML(exportReport()))};
    EXPECT_EQ(lines[0], lines[1]) << "export job against save/report";
    EXPECT_EQ(lines[0], lines[2]) << "export job against export/report";
    // The added newline lets the first paragraph match too. Each line is sought between newlines,
    // so a figure of 2 cannot match 20 and a listed address must fill its paragraph.
    const std::string text = "\n" + lines[0];
    for (const char* line : {
             "На сайте обнаружены страницы с 404 ошибкой: 2",
             "https://figures.test/other/missing-a",
             "https://figures.test/other/missing-b",
             "На сайте обнаружены страницы со статусом 301 в количестве 1 страниц:",
             "https://figures.test/other/old",
             "На сайте найден дублированный тэг «title» в количестве 16 страниц:",
             "...и ещё 6",
             "На сайте найден дублированный тэг «description» в количестве 4 страниц:",
         }) {
        EXPECT_NE(text.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << lines[0];
    }
    // The figures are exact, so the word for "more than" must not appear anywhere.
    EXPECT_EQ(text.find("более"), std::string::npos);
    // The 404 sentence stays a heading of the document, as the status sentences are.
    EXPECT_NE(job.find(R"(<w:b/><w:color w:val="4D2469"/><w:sz w:val="18"/></w:rPr>)"
                       R"(<w:t xml:space="preserve">На сайте обнаружены страницы с 404 ошибкой: 2<)"),
              std::string::npos);
}

} // namespace
} // namespace orv
