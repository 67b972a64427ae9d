// The job table's own rules, on a table whose jobs never run: the task registry
// refuses every start, so only the steps a test records reach a job.
#include "exports/export_jobs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv {
namespace {

class ExportJobTable : public ::testing::Test {
protected:
    ExportJobTable() { tasks_.stopAll(); }

    ExportJobs jobs_;
    AppState state_;
    BackgroundTasks tasks_;
};

TEST_F(ExportJobTable, AJobThatCannotStartEndsAtOnce)
{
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
    const std::string id = jobs_.startExportJob(tasks_, state_, "", false).ID;
    const Error boom{"boom"};
    const struct {
        const char* what;
        const char* status;
        int progress;
        const char* message;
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
        EXPECT_GE(job->Updated, job->Created) << s.what;
    }

    const std::optional<exportJob> before = jobs_.exportJobStatus(id);
    for (const char* other : {"", "exp-0-0", "EXP"}) {
        jobs_.updateExportJob(other, "done", 1, "x", &boom, "/tmp/x");
        EXPECT_FALSE(jobs_.exportJobStatus(other)) << other;
    }
    const std::optional<exportJob> after = jobs_.exportJobStatus(id);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(json::toCompact(*after), json::toCompact(*before)) << "an unknown id changes no job";
}

TEST_F(ExportJobTable, TheJobsJsonFormOmitsEmptyTexts)
{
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

} // namespace
} // namespace orv
