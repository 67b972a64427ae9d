/*
 * Runs the DOCX export job on an in-memory state and a stored crawl, then inspects the files it
 * leaves in the audits folder. The fixture first stores an audit record and can afterwards enlarge
 * the live state, so the two sources differ and each figure in a report shows where it was read.
 * The standard report is checked through its text copy, the full one through the XML inside its
 * DOCX. Further tests cover the progress calls, an audit without pages and a folder that cannot be
 * written to.
 */
#include "exports/report_export.h"

#include "store/audit_store.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/reports/config_sandbox.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

// The lines of a document as the DOCX writer was given them: one per paragraph,
// the texts of its runs joined.
std::string documentLines(const fs::path& docx)
{
    std::string error;
    const auto entries = test::readZipEntries(test::readAll(docx), error);
    EXPECT_EQ(error, "");
    const auto document = std::find_if(entries.begin(), entries.end(),
                                       [](const test::ZipEntryRead& e) { return e.name == "word/document.xml"; });
    if (document == entries.end()) {
        ADD_FAILURE() << "no word/document.xml in " << docx;
        return {};
    }
    // Paragraph ends must become line breaks before the tags are stripped, because the second pass
    // removes them too. Two runs "A" and "B" in one paragraph come out as "AB" and a line break.
    // XML entities are not decoded, so a text with & would have to be looked for in its escaped
    // form.
    std::string xml = std::regex_replace(document->data, std::regex("</w:p>"), "\n");
    return std::regex_replace(xml, std::regex("<[^>]*>"), "");
}

// Matches a whole line only: "Ссылки: 1" is not found in "Ссылки: 15". The line break put in front
// lets the first line match as well; a last line without its own line break does not.
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// One progress call, kept as owned strings because the callback receives views that need not
// outlive the call. The defaulted comparison lets a whole sequence be checked at once.
struct Step {
    std::string id;
    int progress;
    std::string message;
    friend bool operator==(const Step&, const Step&) = default;
};

class ReportExportTest : public test::AuditsFolderTest {
protected:
    // `pages` pages of one title in the report record of a finished crawl of
    // "https://big.test", whose record names the site "https://stored.test/".
    void storeAudit(int pages)
    {
        std::vector<PageResult> rows;
        for (int i = 0; i < pages; ++i) {
            rows.push_back(test::page("https://big.test/p" + std::to_string(i), 200, "Страница"));
            rows.back().ContentType = SharedText("text/html");
        }
        // The site name differs from the crawled address on purpose: the file name is expected to
        // start with big.test, while the report text must show stored.test.
        state_.write([](AuditData& d) {
            d.report.SiteURL = "https://stored.test/";
            d.report.SitemapURLs = {"https://big.test/p0", "https://big.test/p1", "https://big.test/p2"};
        });
        test::storeCrawl(state_, "https://big.test", std::move(rows), {});
    }

    // What the store learns after the record was made: a page, an external URL,
    // a link, a redirect issue, a uniqueness figure and the issues library.
    void growStore()
    {
        PageResult late = test::page("https://big.test/late", 200, "Страница");
        late.ContentType = SharedText("text/html");
        state_.addInternal(late);
        state_.addExternal(test::page("https://elsewhere.test/", 200));
        state_.addLinks({test::link("https://big.test/p0", "https://elsewhere.test/", "html", false)});
        RedirectIssue redirect;
        redirect.URL = "https://big.test/old";
        redirect.Issue = SharedText("redirect_chain");
        state_.replaceIssueTables({redirect}, {}, {}, {});
        state_.write([](AuditData& d) {
            d.siteInfo.UniqueChecked = true;
            d.siteInfo.UniquePercent = 42.5;
        });
        // The issue claims one URL although every stored page has the same title. A report that
        // counts 800 or 801 duplicates therefore worked from the pages and not from this record.
        IssueRecord issue;
        issue.Code = "duplicate_title";
        issue.Severity = "high";
        issue.Title = "Duplicate Title";
        issue.Count = 1;
        issue.URLs = {SharedText("https://big.test/p3")};
        state_.replaceIssues({issue});
    }

    // Directory iteration has no defined order, hence the sort. Whatever lies in the audits folder
    // is listed, so a leftover or partial file would show up in the counts.
    std::vector<fs::path> written() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(audits())) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    test::ConfigSandbox config_;
    AppState state_;
};

// The order of the two setup calls is the point: the record is made first, then the state grows.
// The standard report must show none of the later data, the full report all of it.
TEST_F(ReportExportTest, StandardReportReadsEveryPageOfTheStoredRecordAndTheFullReportEverything)
{
    storeAudit(800);
    growStore();

    const Result<std::string> standard = exportCurrentAuditDOCXJob(state_, "", false);
    ASSERT_TRUE(standard) << standard.error().message;
    // Fatal on purpose: the suffix is cut off by its length below, which is only meaningful once
    // it is known to be there.
    ASSERT_TRUE(standard->ends_with("_report.docx")) << *standard;
    EXPECT_TRUE(fs::path(*standard).filename().string().starts_with("big.test_"));
    // Turns "<base>_report.docx" into "<base>" to find the text copy, which is written beside the
    // document under the same base name.
    const std::string base = standard->substr(0, standard->size() - std::string("_report.docx").size());
    const std::string text = test::readAll(base + "_report.txt");
    // Every page shares the title, and the duplicate section shows for the issue
    // of the store's library: it counts every page of the record, only its
    // example list is short.
    EXPECT_NE(text.find("в количестве 800 страниц:"), std::string::npos) << text;
    // 800 pages less the 790 summed up here leaves ten addresses in the example list.
    EXPECT_NE(text.find("...и ещё 790\n"), std::string::npos);
    EXPECT_NE(text.find("https://stored.test/"), std::string::npos);
    EXPECT_EQ(text.find("https://big.test/late"), std::string::npos);
    EXPECT_EQ(text.find("42.5"), std::string::npos) << "the stored site record, not the store's";

    const Result<std::string> full = exportCurrentAuditDOCXJob(state_, "", true);
    ASSERT_TRUE(full) << full.error().message;
    // The standard name's ending would match this file too, so the longer suffix is what tells the
    // two kinds apart.
    ASSERT_TRUE(full->ends_with("_full_report.docx")) << *full;
    const std::string lines = documentLines(*full);
    EXPECT_TRUE(hasLine(lines, "Сайт: https://stored.test/")) << lines.substr(0, 600);
    // The 800 stored pages plus the late one.
    EXPECT_TRUE(hasLine(lines, "Внутренние URL: 801"));
    EXPECT_TRUE(hasLine(lines, "Внешние URL: 1"));
    EXPECT_TRUE(hasLine(lines, "Ссылки: 1"));
    EXPECT_TRUE(hasLine(lines, "Проблемы: 1"));
    EXPECT_TRUE(hasLine(lines, "URL в sitemap: 3"));
    // The late page has the same title, so it joins the one existing group and raises it from 800
    // to 801.
    EXPECT_TRUE(hasLine(lines, "Всего URL в дублях: 801. Групп дублей: 1."));
    // The last stored page is present, so the full report does not shorten its list as the
    // standard one does.
    EXPECT_TRUE(hasLine(lines, "https://big.test/p799"));
    EXPECT_TRUE(hasLine(lines, "https://big.test/late"));
    EXPECT_TRUE(hasLine(lines, "Уникальность текста: 42.5%."));
    EXPECT_TRUE(hasLine(lines, "https://big.test/old — redirect_chain"));
    // The issues list repeats the record's own count of 1, unlike the duplicate section, which
    // counts 801.
    EXPECT_TRUE(hasLine(lines, "Высокая — Дубли Title — 1 URL — Разное"));

    // Two reports, three files: the full report writes no text copy.
    const auto files = written();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const fs::path& p) { return p.extension() == ".txt"; }), 1);
    for (const auto& file : files) {
        // The mask drops any bits beyond the nine access bits; what remains must be exactly 0644,
        // readable by everyone and writable by the owner.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
            << file;
    }
}

// The job id decides whether progress is told. The same callback is passed both times, and with an
// empty id it must not be called even once.
TEST_F(ReportExportTest, ProgressIsToldOnlyForAJob)
{
    storeAudit(3);
    for (const bool full : {false, true}) {
        std::vector<Step> steps;
        const ExportProgress record = [&](std::string_view id, int progress, std::string_view message) {
            steps.push_back({std::string(id), progress, std::string(message)});
        };
        // Both report kinds must make the same two calls in this order, with the id passed through
        // unchanged.
        ASSERT_TRUE(exportCurrentAuditDOCXJob(state_, "exp-1-1", full, record));
        EXPECT_EQ(steps, (std::vector<Step>{{"exp-1-1", 35, "Рендерю DOCX шаблон"}, {"exp-1-1", 75, "Записываю файл"}}))
            << full;
        steps.clear();
        ASSERT_TRUE(exportCurrentAuditDOCXJob(state_, "", full, record));
        EXPECT_TRUE(steps.empty()) << full;
    }
}

// The two reports take their pages from different places, so each has its own idea of empty. With
// neither source filled both fail; adding a page to the live state alone helps only the full
// report.
TEST_F(ReportExportTest, NoPagesIsNoDataAndWritesNothing)
{
    // A record without pages, though the store has some: the full report counts the store's.
    state_.write([](AuditData& d) { d.report.SiteURL = "https://big.test"; });
    for (const bool full : {false, true}) {
        const Result<std::string> path = exportCurrentAuditDOCXJob(state_, "", full);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message, "no data");
    }
    // Checked after both attempts, so neither may leave a document or a text copy behind.
    EXPECT_TRUE(written().empty());

    state_.addInternal(test::page("https://big.test/", 200, "Home"));
    EXPECT_FALSE(exportCurrentAuditDOCXJob(state_, "", false)) << "the standard report reads the record's pages";
    EXPECT_TRUE(exportCurrentAuditDOCXJob(state_, "", true)) << "the full report reads the store's pages";
}

// Puts a regular file where the folder should be. Nothing can be created beneath a file, whatever
// rights the user running the test has.
TEST_F(ReportExportTest, AFailedWriteIsTheError)
{
    storeAudit(2);
    const fs::path blocked = outside() / "blocked";
    // The temporary stream is destroyed at the end of this statement, so the file exists and is
    // closed before the export starts.
    std::ofstream(blocked) << "a file where the audits folder should be";
    ::setenv("ORVANTA_AUDITS_DIR", blocked.c_str(), 1);
    for (const bool full : {false, true}) {
        const Result<std::string> path = exportCurrentAuditDOCXJob(state_, "", full);
        ASSERT_FALSE(path);
        // The message must name the full target path, not just the folder, so only the changing
        // rest of the file name is left unchecked.
        EXPECT_TRUE(path.error().message.starts_with("write " + blocked.string() + "/big.test_"))
            << path.error().message;
    }
}

} // namespace
} // namespace orv
