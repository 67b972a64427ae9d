// The job table's own rules, on a table whose jobs never run: the task registry
// refuses every start, so only the steps a test records reach a job. Then the
// workbook job's own function over a store.
#include "exports/export_jobs.h"

#include "core/json.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/exports/xlsx_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

class ExportJobTable : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so this runs before every test body. Without it a
    // running export could change the job between a test's own calls.
    ExportJobTable() { tasks_.stopAll(); }

    ExportJobs jobs_;
    AppState state_;
    BackgroundTasks tasks_;
};

TEST_F(ExportJobTable, AJobThatCannotStartEndsAtOnce)
{
    // The returned job is a copy taken while it was queued. By the time the call returns, the
    // table already holds the failed state, which is why the two are checked apart.
    const exportJob queued = jobs_.startExportJob(tasks_, state_, "xlsx", false);
    EXPECT_EQ(queued.Status, "queued") << "the reply shows the job as it was stored";
    EXPECT_EQ(queued.Progress, 1);
    const std::optional<exportJob> stored = jobs_.exportJobStatus(queued.ID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Status, "error");
    EXPECT_EQ(stored->Progress, 100);
    EXPECT_EQ(stored->Error, "the export job could not be started");
    EXPECT_EQ(stored->Kind, "xlsx");
}

TEST_F(ExportJobTable, EachStepChangesOnlyWhatItGives)
{
    // An empty kind is stored as "standard-docx", as the loop below checks. The refused start has
    // already left progress 100, a message and an error on the job, and the first step begins from
    // those.
    const std::string id = jobs_.startExportJob(tasks_, state_, "", false).ID;
    const Error boom{"boom"};
    // The steps build on one another, so their order matters: each row expects what the earlier
    // rows left behind. For example, the second sets the message "step", and the third passes an
    // empty message and still expects "step".
    const struct {
        const char* what;
        const char* status;
        // A negative value leaves the stored progress alone, while 0 is a real value and is
        // stored.
        int progress;
        const char* message;
        // Null keeps the error the job already has; a given error also forces the status to
        // "error", whatever status came with it.
        const Error* error;
        const char* path;
        // The job afterwards.
        const char* wantStatus;
        int wantProgress;
        const char* wantMessage;
        const char* wantError;
        const char* wantPath;
        const char* wantFilename;
    } steps[] = {
        {"a negative progress and an empty message keep theirs", "running", -1, "", nullptr, "", "running", 100,
         "Ошибка DOCX", "the export job could not be started", "", ""},
        {"progress 0 is set", "running", 0, "step", nullptr, "", "running", 0, "step",
         "the export job could not be started", "", ""},
        {"a path gives the file name", "done", 100, "", nullptr, "/tmp/a/b_report.docx", "done", 100, "step",
         "the export job could not be started", "/tmp/a/b_report.docx", "b_report.docx"},
        {"an error wins over the status", "done", 50, "failed", &boom, "", "error", 50, "failed", "boom",
         "/tmp/a/b_report.docx", "b_report.docx"},
        {"the status is always set", "running", -1, "", nullptr, "", "running", 50, "failed", "boom",
         "/tmp/a/b_report.docx", "b_report.docx"},
    };
    for (const auto& s : steps) {
        jobs_.updateExportJob(id, s.status, s.progress, s.message, s.error, s.path);
        const std::optional<exportJob> job = jobs_.exportJobStatus(id);
        ASSERT_TRUE(job) << s.what;
        EXPECT_EQ(job->Status, s.wantStatus) << s.what;
        EXPECT_EQ(job->Progress, s.wantProgress) << s.what;
        EXPECT_EQ(job->Message, s.wantMessage) << s.what;
        EXPECT_EQ(job->Error, s.wantError) << s.what;
        EXPECT_EQ(job->Path, s.wantPath) << s.what;
        EXPECT_EQ(job->Filename, s.wantFilename) << s.what;
        EXPECT_EQ(job->Kind, "standard-docx") << s.what;
        // Both times may fall on the same clock tick, so equality is allowed.
        EXPECT_GE(job->Updated, job->Created) << s.what;
    }

    const std::optional<exportJob> before = jobs_.exportJobStatus(id);
    // An empty id, a well-formed id that was not issued and a bare upper-case prefix must neither
    // match the job nor create a new one.
    for (const char* other : {"", "exp-0-0", "EXP"}) {
        jobs_.updateExportJob(other, "done", 1, "x", &boom, "/tmp/x");
        EXPECT_FALSE(jobs_.exportJobStatus(other)) << other;
    }
    const std::optional<exportJob> after = jobs_.exportJobStatus(id);
    ASSERT_TRUE(before && after);
    // Comparing the JSON forms covers all the written fields at once, including the update time.
    EXPECT_EQ(json::toCompact(*after), json::toCompact(*before)) << "an unknown id changes no job";
}

TEST_F(ExportJobTable, TheJobsJsonFormOmitsEmptyTexts)
{
    // Path, filename and error are left out while empty. Once set, they stand between the message
    // and the created time, so the exact text pins the key order too.
    exportJob job;
    job.ID = "exp-5-1";
    job.Kind = "xlsx";
    job.Status = "queued";
    job.Progress = 1;
    job.Message = "m";
    job.Created = 5;
    job.Updated = 6;
    EXPECT_EQ(json::toCompact(job), R"({"id":"exp-5-1","kind":"xlsx","status":"queued","progress":1,"message":"m",)"
                                    R"("created":5,"updated":6})");
    job.Path = "/a/b.docx";
    job.Filename = "b.docx";
    job.Error = "e";
    EXPECT_EQ(json::toCompact(job), R"({"id":"exp-5-1","kind":"xlsx","status":"queued","progress":1,"message":"m",)"
                                    R"("path":"/a/b.docx","filename":"b.docx","error":"e","created":5,"updated":6})");
}

// The defaulted comparison lets a whole list of recorded steps be checked in one expectation.
struct Step {
    std::string id;
    int progress;
    std::string message;
    friend bool operator==(const Step&, const Step&) = default;
};

// The workbook's sheet names in order, and the number of data rows of each.
std::vector<std::pair<std::string, std::size_t>> sheetsOf(const std::string& path)
{
    // Reads the names from the workbook part, then counts the row elements in each sheet's own
    // part. A sheet whose part is absent is listed with 0 rows.
    std::string error;
    const std::map<std::string, std::string> entries = test::unzipFile(path, error);
    EXPECT_EQ(error, "") << path;
    std::vector<std::pair<std::string, std::size_t>> sheets;
    const auto workbook = entries.find("xl/workbook.xml");
    if (workbook == entries.end()) {
        ADD_FAILURE() << "no workbook part in " << path;
        return sheets;
    }
    const std::regex named("<sheet name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(workbook->second.begin(), workbook->second.end(), named);
         it != std::sregex_iterator(); ++it) {
        // The sheet is not in the list yet, so size() + 1 is its number, counted from 1.
        const auto sheet = entries.find("xl/worksheets/sheet" + std::to_string(sheets.size() + 1) + ".xml");
        std::size_t rows = 0;
        if (sheet != entries.end()) {
            // The space after "row" keeps longer element names that start the same way from being
            // counted.
            for (std::size_t at = sheet->second.find("<row "); at != std::string::npos;
                 at = sheet->second.find("<row ", at + 1)) {
                ++rows;
            }
        }
        // The header row is taken off, so 601 rows give 600. The test for 0 keeps the unsigned
        // count from wrapping.
        sheets.emplace_back((*it)[1].str(), rows == 0 ? 0 : rows - 1);
    }
    return sheets;
}

// The store starts empty for each test, which the "no data" check relies on.
class WorkbookJob : public test::AuditsFolderTest {
protected:
    AppState state_;
};

TEST_F(WorkbookJob, WritesEveryPageOfTheStoreAndReportsItsStep)
{
    std::vector<Step> steps;
    // The id and message arrive as views, so they are copied into strings that outlast the call.
    const ExportProgress record = [&](std::string_view id, int progress, std::string_view message) {
        steps.push_back({std::string(id), progress, std::string(message)});
    };
    // An empty store must be refused before a step is reported or a file appears in the audits
    // folder.
    const Result<std::string> none = exportCurrentAuditXLSXJob(state_, "exp-1-1", record);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no data");
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(auditEntries().empty());

    // More pages than the standard report keeps, all of which the workbook holds.
    std::vector<PageResult> rows;
    for (int i = 0; i < 600; ++i) {
        rows.push_back(test::page("https://wide.test:8080/p" + std::to_string(i), 200, "Страница"));
    }
    test::storeCrawl(state_, "https://wide.test:8080", std::move(rows),
                     {test::link("https://wide.test:8080/p0", "https://wide.test:8080/p1", "html", true)});
    // An external page is kept apart from the crawled ones: it adds one row to the External sheet
    // and leaves Internal at 600.
    state_.addExternal(test::page("https://elsewhere.test/", 200));
    RedirectIssue redirect;
    redirect.URL = "https://wide.test:8080/old";
    state_.replaceIssueTables({redirect}, {}, {}, {});
    // A text that appears nowhere else in the data, so finding it in the workbook proves the site
    // record was used.
    state_.write([](AuditData& d) { d.siteInfo.PSStatus = "done-by-the-store"; });

    const Result<std::string> path = exportCurrentAuditXLSXJob(state_, "exp-1-2", record);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(fs::path(*path).parent_path(), audits());
    // The file name starts with the host alone; the port 8080 is not part of it.
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("wide.test_")) << *path;
    EXPECT_TRUE(path->ends_with("_full.xlsx")) << *path;
    EXPECT_EQ(steps, (std::vector<Step>{{"exp-1-2", 35, "Формирую листы XLSX"}}));

    const auto sheets = sheetsOf(*path);
    // The indexes count from 0, so sheets[17] is the eighteenth sheet. Adding or moving a sheet
    // means changing these numbers.
    ASSERT_EQ(sheets.size(), 19u);
    EXPECT_EQ(sheets[1], std::make_pair(std::string("Internal"), std::size_t{600}));
    EXPECT_EQ(sheets[17], std::make_pair(std::string("External"), std::size_t{1}));
    EXPECT_EQ(sheets[18], std::make_pair(std::string("Redirect Chains"), std::size_t{1}));
    std::string error;
    const auto entries = test::unzipFile(*path, error);
    bool siteRecordSeen = false;
    // All parts are searched, so the test does not depend on which one holds the cell's text.
    for (const auto& [name, text] : entries) {
        siteRecordSeen = siteRecordSeen || text.find("done-by-the-store") != std::string::npos;
    }
    EXPECT_TRUE(siteRecordSeen) << "the PageSpeed sheet comes from the store's site record";

    // Without a job id nothing is told.
    steps.clear();
    ASSERT_TRUE(exportCurrentAuditXLSXJob(state_, "", record));
    EXPECT_TRUE(steps.empty());
}

TEST_F(WorkbookJob, AFailedWriteIsTheJobsError)
{
    // One row is enough to get past the "no data" check and reach the write.
    state_.replaceInternalRows({test::page("https://wide.test/", 200)});
    const fs::path blocker = outside() / "blocker";
    // A regular file stands where a parent folder is needed, so the audits folder below it cannot
    // be created.
    writeFile(blocker, "x");
    ::setenv("ORVANTA_AUDITS_DIR", (blocker / "audits").c_str(), 1);
    const Result<std::string> path = exportCurrentAuditXLSXJob(state_, "exp-1-1");
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().message.find((blocker / "audits").string()), std::string::npos) << path.error().message;
}

} // namespace
} // namespace orv
