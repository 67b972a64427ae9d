// The export jobs through the dispatcher: export/start queues a job, and
// export/status follows it to its end while the job writes its files into an
// audits folder of the test's own.
#include "platform/launcher.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::callAPI;

class ExportJobRoutes : public test::IsolatedRoutesTest {
protected:
    // Stores one page that answers 200 and one that answers 404, enough for each kind of export to
    // end as done. Tests that expect "no data" leave this call out.
    void storeAudit()
    {
        const std::string site = "https://shop.test";
        state_.write([&](AuditData& d) { d.report.SiteURL = site; });
        test::storeCrawl(state_, site, {test::page(site + "/", 200, "Главная"), test::page(site + "/gone", 404, "Нет")},
                         {});
    }

    // Queues a job and returns its first record, as the reply to the POST gives it. The helper
    // returns a value, so it can use EXPECT but not ASSERT, and the caller has to check the id it
    // takes from the record.
    nlohmann::json start(const std::string& body)
    {
        const HttpReply reply = callAPI(program_, "POST", "/api/export/start", "", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << reply.body;
        EXPECT_EQ(parsed.value("ok", false), true) << reply.body;
        return parsed.is_discarded() ? nlohmann::json::object() : parsed.value("job", nlohmann::json::object());
    }

    nlohmann::json status(const std::string& id)
    {
        const HttpReply reply = callAPI(program_, "GET", "/api/export/status", "id=" + id);
        EXPECT_EQ(reply.status, 200) << id << ": " << reply.body;
        // Parsing without exceptions gives a discarded value for a bad body, which becomes an
        // empty object; the callers then read their defaults, such as progress 0.
        const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json::object() : parsed.value("job", nlohmann::json::object());
    }

    // Polls the job as the page does until it has ended.
    nlohmann::json finished(const std::string& id)
    {
        // The deadline turns a job that hangs into a failed check instead of a test that never
        // returns.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        nlohmann::json job = status(id);
        // A record without a progress counts as 0 and is polled again. The end is read from the
        // progress and not from the status, so a job that ends in an error leaves the loop too.
        while (job.value("progress", 0) < 100 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            job = status(id);
        }
        EXPECT_EQ(job.value("progress", 0), 100) << "job " << id << " did not end: " << job.dump();
        return job;
    }
};

TEST_F(ExportJobRoutes, KindsAreNormalisedAndRunToTheirEnd)
{
    storeAudit();
    // An empty kind falls back to the standard report, and spaces and upper case are dropped: "
    // FULL-DOCX " is stored as "full-docx". The kind "pdf" keeps its name in the record but writes
    // the standard DOCX, with that report's message and suffix.
    const struct {
        const char* kind;
        const char* stored;
        const char* status;
        const char* message;
        const char* suffix; // of the written file
    } cases[] = {
        {"", "standard-docx", "done", "Стандартный DOCX готов", "_report.docx"},
        {"pdf", "pdf", "done", "Стандартный DOCX готов", "_report.docx"},
        {" FULL-DOCX ", "full-docx", "done", "Полный DOCX готов", "_full_report.docx"},
        {"  XLSX ", "xlsx", "done", "XLSX готов", "_full.xlsx"},
    };
    const std::regex idForm("exp-([0-9]+)-([0-9]+)");
    for (const auto& c : cases) {
        const nlohmann::json body = {{"kind", c.kind}};
        const auto queued = start(body.dump());
        const std::string id = queued.value("id", "");
        std::smatch parts;
        // The match results point into the id, so the id has to be a named string that lives as
        // long as they are read.
        ASSERT_TRUE(std::regex_match(id, parts, idForm)) << id;
        EXPECT_EQ(queued.value("kind", ""), c.stored) << c.kind;
        EXPECT_EQ(queued.value("status", ""), "queued");
        EXPECT_EQ(queued.value("progress", 0), 1);
        EXPECT_EQ(queued.value("message", ""), "Экспорт поставлен в очередь");
        // The first number of an id is the job's creation time: an id "exp-1700000000-3" would
        // need a "created" of 1700000000.
        EXPECT_EQ(std::to_string(queued.value("created", 0LL)), parts[1].str());
        EXPECT_EQ(queued.value("updated", 0LL), queued.value("created", 0LL));
        // These keys must be absent from a queued record, not present and empty.
        for (const char* key : {"path", "filename", "error"}) {
            EXPECT_FALSE(queued.contains(key)) << key;
        }

        // Each job is followed to its end before the next case starts, so the file counts after
        // the loop are final.
        const auto job = finished(id);
        EXPECT_EQ(job.value("id", ""), id);
        EXPECT_EQ(job.value("kind", ""), c.stored);
        EXPECT_EQ(job.value("status", ""), c.status) << c.kind << ": " << job.dump();
        EXPECT_EQ(job.value("message", ""), c.message) << c.kind;
        EXPECT_GE(job.value("updated", 0LL), job.value("created", 0LL));
        EXPECT_FALSE(job.contains("error"));
        const std::string path = job.value("path", "");
        // The name of a full report also ends with "_report.docx", so this check alone cannot tell
        // the two reports apart; the kind, the message and the counts below do.
        EXPECT_TRUE(path.ends_with(c.suffix)) << path;
        EXPECT_EQ(fs::path(path).parent_path(), audits());
        EXPECT_EQ(job.value("filename", ""), fs::path(path).filename().string());
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    // The two standard reports wrote their text copies beside them; the full one did not.
    EXPECT_EQ(auditFiles("_full_report.docx").size(), 1u);
    // The empty kind and "pdf" write one standard report each, and "_full_report.docx" matches the
    // shorter suffix as well: 2 + 1 = 3. The text copies come from the two standard reports alone,
    // hence 2.
    EXPECT_EQ(auditFiles("_report.docx").size(), 3u) << "two standard reports and the full one";
    EXPECT_EQ(auditFiles("_report.txt").size(), 2u);
    EXPECT_EQ(auditFiles(".xlsx").size(), 1u);
    EXPECT_TRUE(launcher_.calls.empty()) << "nothing asked to be opened";
}

TEST_F(ExportJobRoutes, AFinishedJobReadsTheSameOnEveryCall)
{
    storeAudit();
    const std::string id = start(R"({"kind":"full-docx"})").value("id", "");
    const auto job = finished(id);
    // The wait is longer than one second, so a time in whole seconds that was taken anew on each
    // status call would show as a difference in the comparison of the whole records.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(id), job);
}

TEST_F(ExportJobRoutes, JobsStartedInOneSecondDifferOnlyInTheCounter)
{
    // Two starts may straddle a second now and then; a few tries find a pair within one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string first = start(R"({"kind":"xlsx"})").value("id", "");
        const std::string second = start(R"({"kind":"xlsx"})").value("id", "");
        // Splits at the last dash: "exp-1700000000-4" gives the stem "exp-1700000000" and the
        // number 4.
        const auto cut = [](const std::string& id) {
            const std::size_t dash = id.rfind('-');
            return std::make_pair(id.substr(0, dash), std::stoll(id.substr(dash + 1)));
        };
        const auto [firstStem, firstCount] = cut(first);
        const auto [secondStem, secondCount] = cut(second);
        // Checked on each attempt, also when the pair straddles a second: the counter goes up by
        // one from job to job and does not start again with a new second.
        EXPECT_EQ(secondCount, firstCount + 1) << first << " " << second;
        (void)finished(first);
        (void)finished(second);
        // Equal stems mean that both jobs got the same time, which is the case the test is after;
        // otherwise the next attempt begins once both jobs have ended.
        if (firstStem == secondStem) {
            EXPECT_EQ(first.substr(0, first.rfind('-') + 1), second.substr(0, second.rfind('-') + 1));
            return;
        }
    }
    ADD_FAILURE() << "no two jobs started within one second";
}

// No audit is stored, so each kind is still accepted and queued, and then ends with progress 100
// and the status "error". A failed job has no path, and its open flag must not start the launcher.
TEST_F(ExportJobRoutes, WithoutDataEveryKindEndsNoData)
{
    const struct {
        const char* kind;
        const char* message;
    } cases[] = {{"standard-docx", "Ошибка DOCX"},
                 {"full-docx", "Ошибка DOCX"},
                 {"xlsx", "Ошибка XLSX"},
                 {"pdf", "Ошибка DOCX"}};
    for (const auto& c : cases) {
        const nlohmann::json body = {{"kind", c.kind}, {"open", true}};
        const auto job = finished(start(body.dump()).value("id", ""));
        EXPECT_EQ(job.value("status", ""), "error") << c.kind;
        // The message depends on the kind of document that was to be written, so "pdf" reports the
        // DOCX error; the cause stands apart from it in "error".
        EXPECT_EQ(job.value("message", ""), c.message) << c.kind;
        EXPECT_EQ(job.value("error", ""), "no data") << c.kind;
        EXPECT_FALSE(job.contains("path")) << c.kind;
    }
    EXPECT_TRUE(auditFiles("").empty());
    EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(ExportJobRoutes, TheOpenFlagOpensAFinishedDocument)
{
    storeAudit();
    const struct {
        const char* body;
        bool opens;
    } cases[] = {
        {R"({"kind":"standard-docx","open":true})", true},   {R"({"kind":"full-docx","open":true})", true},
        {R"({"kind":"standard-docx","open":false})", false}, {R"({"kind":"standard-docx"})", false},
        {R"({"kind":"full-docx","open":"yes"})", false}, // not a truth value: skipped
        {R"({"kind":"xlsx","open":true})", false},       // a workbook is never opened
    };
    for (const auto& c : cases) {
        // The launcher keeps its calls from case to case, so the list is emptied before each job.
        launcher_.calls.clear();
        const auto job = finished(start(c.body).value("id", ""));
        // The calls are read as soon as the job shows its end, so the document has to be opened
        // before the progress reaches 100.
        ASSERT_EQ(job.value("status", ""), "done") << c.body << ": " << job.dump();
        if (!c.opens) {
            EXPECT_TRUE(launcher_.calls.empty()) << c.body;
            continue;
        }
        ASSERT_EQ(launcher_.calls.size(), 1u) << c.body;
        // One call with exactly two arguments: the marker for the default program and the written
        // file as a URI, not as a plain path.
        EXPECT_EQ(launcher_.calls[0], (std::vector<std::string>{"<default>", platform::fileUri(job.value("path", ""))}))
            << c.body;
    }
}

TEST_F(ExportJobRoutes, UnknownJobsAndOtherMethodsAreRefused)
{
    // An unknown id, an empty one, a missing one and one in the right form that no job has all get
    // the same 404.
    for (const char* query : {"id=unknown", "id=", "", "id=exp-1-1"}) {
        const HttpReply reply = callAPI(program_, "GET", "/api/export/status", query);
        EXPECT_EQ(reply.status, 404) << query;
        EXPECT_EQ(reply.body, "job not found\n") << query;
    }
    // The body would be valid for a POST, so it is the method alone that is refused.
    const HttpReply get = callAPI(program_, "GET", "/api/export/start", "", R"({"kind":"xlsx"})");
    EXPECT_EQ(get.status, 405);
}

TEST_F(ExportJobRoutes, ABodyThatIsNoJsonStartsAStandardReport)
{
    // The body is no JSON, yet the request is accepted with a 200, which start() checks, and the
    // kind falls back to the default. With no audit stored the job then ends with "no data".
    const auto queued = start("not json");
    EXPECT_EQ(queued.value("kind", ""), "standard-docx");
    EXPECT_EQ(finished(queued.value("id", "")).value("error", ""), "no data");
}

} // namespace
} // namespace orv
