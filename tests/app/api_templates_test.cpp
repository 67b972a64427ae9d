// The template routes through the dispatcher, over a configuration folder of
// the test's own.
#include "core/json.h"
#include "reports/audit_template.h"
#include "reports/renderer.h"
#include "reports/template_store.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"
#include "tests/support/subprocess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::callAPI;
using Json = nlohmann::json;

// The helpers send requests through program_ and read the folder of config_ directly, so a test
// can compare what a reply claims with what is really on disk.
class TemplateRoutes : public test::IsolatedRoutesTest {
protected:
    // For requests that must succeed. The checks do not stop the test, and parsing runs without
    // exceptions, so a body that is not JSON comes back as a discarded value and the caller's
    // first at() throws.
    Json call(const std::string& method, const std::string& route, const std::string& query = {},
              const std::string& body = {})
    {
        const HttpReply reply = callAPI(program_, method, "/api/" + route, query, body);
        EXPECT_EQ(reply.status, 200) << route << ": " << reply.body;
        EXPECT_EQ(test::headerOf(reply, "Content-Type"), "application/json") << route;
        return Json::parse(reply.body, nullptr, false);
    }

    // Errors are plain text and not JSON: the message and one newline. The whole body is compared,
    // so a changed wording fails as well.
    void expectError(const std::string& method, const std::string& route, const std::string& body, int status,
                     const std::string& message)
    {
        const HttpReply reply = callAPI(program_, method, "/api/" + route, "", body);
        EXPECT_EQ(reply.status, status) << route << " " << body;
        EXPECT_EQ(reply.body, message + "\n") << route << " " << body;
        EXPECT_EQ(test::headerOf(reply, "Content-Type"), "text/plain; charset=utf-8") << route;
    }

    // Saves a template of one static block and gives its stored id.
    std::string saveStatic(const std::string& id, const std::string& body, bool activate = false)
    {
        const Json reply =
            call("POST", "templates/save", {},
                 Json{{"template",
                       {{"id", id},
                        {"name", "Static " + id},
                        {"blocks", {{{"id", "only"}, {"type", "static_text"}, {"enabled", true}, {"body", body}}}}}},
                      {"activate", activate}}
                     .dump());
        // The id is taken from the reply because the store may change the one it was sent, by
        // trimming it or replacing characters.
        return reply.at("template").at("id");
    }

    // Keeps the order of the reply, so that tests can check that the built-in template comes
    // first.
    static std::vector<std::string> ids(const Json& templates)
    {
        std::vector<std::string> out;
        for (const auto& item : templates) {
            out.push_back(item.at("id"));
        }
        return out;
    }

    std::vector<std::string> templateFiles() const
    {
        std::vector<std::string> names;
        // The folder may not exist before the first save; that counts as no files.
        if (fs::is_directory(config_.templatesDir())) {
            for (const auto& entry : fs::directory_iterator(config_.templatesDir())) {
                names.push_back(entry.path().filename().string());
            }
        }
        // Directory iteration has no set order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The choice of template is stored as an id in a file of its own, outside the template files.
    // Reading it shows whether a request changed the choice or only reported one.
    std::string activeFile() const { return test::readFile(config_.configDir() / "active_template.txt"); }
};

TEST_F(TemplateRoutes, ListNamesTheFolderTheActiveIdAndTheBuiltInFirst)
{
    const Json list = call("GET", "templates/list");
    EXPECT_EQ(list.at("ok"), true);
    // Nothing has been chosen in this fresh folder, so the built-in template counts as the active
    // one.
    EXPECT_EQ(list.at("active"), "technical_audit_default");
    EXPECT_EQ(list.at("dir"), config_.templatesDir().string());
    ASSERT_EQ(list.at("templates").size(), 1u);
    EXPECT_EQ(list.at("templates")[0].at("built_in"), true);
    EXPECT_EQ(list.at("templates")[0].at("active"), true);
}

TEST_F(TemplateRoutes, GetWithoutIdGivesTheBuiltInTemplate)
{
    const Json got = call("GET", "templates/get");
    EXPECT_EQ(got.at("built_in"), true);
    EXPECT_EQ(got.at("active"), true);
    // Both sides pass through the same parser and writer, so key order and spacing cannot cause a
    // difference and only the content is compared.
    EXPECT_EQ(got.at("template").dump(), Json::parse(json::toCompact(defaultTechnicalAuditTemplate())).dump());

    const std::string id = saveStatic("mine", "text");
    const Json mine = call("GET", "templates/get", "id=" + id);
    EXPECT_EQ(mine.at("built_in"), false);
    // Saving without the activate flag stores the template but leaves the choice where it was.
    EXPECT_EQ(mine.at("active"), false);
    EXPECT_EQ(mine.at("template").at("name"), "Static mine");

    const HttpReply missing = callAPI(program_, "GET", "/api/templates/get", "id=absent");
    EXPECT_EQ(missing.status, 400);
    // The error has to name the file that was looked for, which is the id with .json added.
    EXPECT_NE(missing.body.find("absent.json"), std::string::npos) << missing.body;
}

TEST_F(TemplateRoutes, SaveWithActivateShowsTheNewIdActiveInTheSameReply)
{
    const Json saved = call("POST", "templates/save", {},
                            R"({"template":{"id":" Client report.json ","name":"Client"},"activate":true})");
    EXPECT_EQ(saved.at("ok"), true);
    // The id is cleaned before it is stored: the outer spaces and the .json ending go, and the
    // inner space becomes an underscore.
    EXPECT_EQ(saved.at("template").at("id"), "Client_report");
    EXPECT_EQ(saved.at("active"), "Client_report");
    EXPECT_EQ(ids(saved.at("templates")), (std::vector<std::string>{"technical_audit_default", "Client_report"}));
    // Stored without blocks: the built-in blocks.
    EXPECT_EQ(saved.at("template").at("blocks").size(), defaultTechnicalAuditTemplate().Blocks.size());
    EXPECT_EQ(activeFile(), "Client_report");

    const Json plain = call("POST", "templates/save", {}, R"({"template":{"id":"second","name":"Second"}})");
    // A later save without activate must not take over, so the first template is still the active
    // one.
    EXPECT_EQ(plain.at("active"), "Client_report");
}

TEST_F(TemplateRoutes, SaveRefusesABodyThatDoesNotDecodeAndTheBuiltInId)
{
    // The first two bodies are not JSON, and the third gives activate as a string where a boolean
    // is needed. The last two decode but are refused for their id; a path such as ../.. gets the
    // same answer as the built-in id.
    const struct {
        const char* body;
        const char* message; // empty: any decoder text
    } cases[] = {
        {"not json", ""},
        {"", ""},
        {R"({"template":{"id":"x","name":"X"},"activate":"yes"})", ""},
        {R"({"template":{"id":"technical_audit_default","name":"X"}})", "built-in template cannot be overwritten"},
        {R"({"template":{"id":"../..","name":"X"}})", "built-in template cannot be overwritten"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = callAPI(program_, "POST", "/api/templates/save", "", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        if (*c.message != '\0') {
            EXPECT_EQ(reply.body, std::string(c.message) + "\n") << c.body;
        }
        else {
            // More than one byte means that there is some text before the closing newline.
            EXPECT_GT(reply.body.size(), 1u) << "the decoder's message for " << c.body;
        }
    }
    // A refused save must leave nothing behind, so this looks at the folder after the five
    // requests.
    EXPECT_TRUE(templateFiles().empty());

    // The other routes ignore what does not decode: a copy of the built-in template.
    const Json copy = call("POST", "templates/duplicate", {}, "not json");
    EXPECT_EQ(copy.at("template").at("name"), defaultTechnicalAuditTemplate().Name + " - копия");
    EXPECT_EQ(copy.at("template").at("description"), "Пользовательская копия шаблона.");
    EXPECT_EQ(templateFiles().size(), 1u);
}

TEST_F(TemplateRoutes, TwoCopiesInOneSecondGiveTwoFiles)
{
    // The clock is fixed so that both copies see the same second. The time alone then cannot tell
    // their ids apart, and the second one needs the suffix _2 to avoid overwriting the first file.
    setTemplateClock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
    const Json first = call("POST", "templates/duplicate", {}, R"({"id":"","name":"Copy"})");
    const Json second = call("POST", "templates/duplicate", {}, R"({"id":"","name":"Copy"})");
    const std::string firstID = first.at("template").at("id");
    const std::string secondID = second.at("template").at("id");
    EXPECT_EQ(secondID, firstID + "_2");
    EXPECT_EQ(templateFiles(), (std::vector<std::string>{firstID + ".json", secondID + ".json"}));
    EXPECT_EQ(ids(second.at("templates")), (std::vector<std::string>{"technical_audit_default", firstID, secondID}));
    // Unlike the save reply, this one has no active key, since copying a template does not choose
    // it.
    EXPECT_EQ(first.count("active"), 0u);

    // The expected text comes from the store function itself, so the route must pass that message
    // on unchanged.
    expectError("POST", "templates/duplicate", R"({"id":"absent"})", 400, getAuditTemplate("absent").error().message);
}

TEST_F(TemplateRoutes, ActiveByGetChangesNothingAndABadIdChangesNothing)
{
    const std::string id = saveStatic("chosen", "text");
    // The spaces around the id are trimmed before the lookup, and the trimmed id is what gets
    // written to the file.
    const Json set = call("POST", "templates/active", {}, R"({"id":" chosen "})");
    EXPECT_EQ(set.at("active"), id);
    EXPECT_EQ(activeFile(), "chosen");

    // The body names another template, but a GET only reads: the reply and the file must both keep
    // the earlier choice.
    const Json read = call("GET", "templates/active", {}, R"({"id":"technical_audit_default"})");
    EXPECT_EQ(read.at("active"), id);
    EXPECT_EQ(ids(read.at("templates")), (std::vector<std::string>{"technical_audit_default", id}));
    EXPECT_EQ(activeFile(), "chosen");

    const HttpReply refused = callAPI(program_, "POST", "/api/templates/active", "", R"({"id":"absent"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(activeFile(), "chosen");

    // A blank id puts the built-in template back.
    EXPECT_EQ(call("POST", "templates/active", {}, "{}").at("active"), "technical_audit_default");
}

TEST_F(TemplateRoutes, DeletingTheActiveTemplateMakesTheBuiltInOneActive)
{
    const std::string id = saveStatic("gone", "text", true);
    // The test has a point only if the template was really active before it is deleted, so it
    // stops here otherwise.
    ASSERT_EQ(activeFile(), id);
    const Json deleted = call("POST", "templates/delete", {}, R"({"id":"gone"})");
    EXPECT_EQ(deleted.at("active"), "technical_audit_default");
    EXPECT_EQ(ids(deleted.at("templates")), (std::vector<std::string>{"technical_audit_default"}));
    EXPECT_TRUE(templateFiles().empty());

    // The file is gone by now, so deleting the same id again is an error and not a silent success.
    const HttpReply missing = callAPI(program_, "POST", "/api/templates/delete", "", R"({"id":"gone"})");
    EXPECT_EQ(missing.status, 400);
    // A missing id stands for the built-in template here too, so it gets the same refusal as the
    // full id.
    expectError("POST", "templates/delete", "{}", 400, "built-in template cannot be deleted");
    expectError("POST", "templates/delete", R"({"id":"technical_audit_default"})", 400,
                "built-in template cannot be deleted");
}

TEST_F(TemplateRoutes, PreviewBeforeAnyCrawlRendersTheSampleAudit)
{
    const std::string sample = test::readFile(std::string(ORV_TEST_DATA_DIR) + "/../reports/golden/sample_preview.txt");
    // An empty reference text would make the comparisons below worthless, so the test ends at
    // once.
    ASSERT_FALSE(sample.empty());
    // None of these bodies gives a template that can be rendered: two hold no template, two do not
    // decode, one has no blocks, and the last has a blank id and name. They must all fall back to
    // the default template over the sample audit.
    for (const char* body : {"", "{}", "not json", R"({"template":{"id":"x","name":"No blocks"}})",
                             R"({"template":{"id":"","name":"","blocks":[{"id":"a","type":"static_text"}]}})"}) {
        const Json preview = call("POST", "templates/preview", {}, body);
        EXPECT_EQ(preview.at("ok"), true);
        EXPECT_EQ(preview.at("preview"), sample) << body;
    }
    // The sample: the documentation site, uniqueness 75.0, PageSpeed 69 and 56.
    EXPECT_NE(sample.find("Сайт https://example.com/ "), std::string::npos);
    EXPECT_NE(sample.find("75.0%"), std::string::npos);
    EXPECT_NE(sample.find("[[PAGESPEED_SCORES:56|"), std::string::npos);
    EXPECT_NE(sample.find("[[PAGESPEED_SCORES:69|"), std::string::npos);
}

TEST_F(TemplateRoutes, PreviewRendersAStoredTemplateByItsIdOverTheCurrentAudit)
{
    const std::string id = saveStatic("by_id", "Сайт {{site_url}}, проблем: {{issue_count}}");
    // Before a crawl the placeholders are filled from the sample audit, which gives its address
    // and an issue count of 0. The rendered text ends with a newline that the block itself does
    // not have.
    EXPECT_EQ(call("GET", "templates/preview", {}, R"({"id":"by_id"})").at("preview"),
              "Сайт https://example.com/, проблем: 0\n");
    // The body's own template wins over the id.
    EXPECT_EQ(
        call(
            "GET", "templates/preview", {},
            R"({"id":"by_id","template":{"id":"t","name":"T","blocks":[{"id":"a","type":"static_text","enabled":true,"body":"own"}]}})")
            .at("preview"),
        "own\n");
    expectError("POST", "templates/preview", R"({"id":"absent"})", 400, getAuditTemplate("absent").error().message);

    // With a crawl: the stored record and the store's issues library.
    state_.write([](AuditData& d) { d.report.SiteURL = "https://crawled.test"; });
    test::storeCrawl(state_, "https://crawled.test", {test::page("https://crawled.test/", 200, "Home")}, {});
    IssueRecord issue;
    issue.Code = "missing_h1";
    issue.Severity = "high";
    issue.Count = 1;
    // The same issue is stored twice and the preview must say 2, so equal codes are not merged.
    state_.replaceIssues({issue, issue});
    // The request is the same as before the crawl and the stored template has not changed; only
    // the audit behind it is different, so the new address and count show that the sample is no
    // longer used.
    EXPECT_EQ(call("POST", "templates/preview", {}, R"({"id":"by_id"})").at("preview"),
              "Сайт https://crawled.test/, проблем: 2\n");
    (void)id;
}

} // namespace
} // namespace orv
