// Every route, called as the page calls it over a stored audit: each object a
// reply assembles from keys writes them in ascending byte order. Records (the
// rows, the site record, the comparison, the release record...) keep the order
// of their fields and are left out by the key they stand under.
#include "app/api.h"

#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::callAPI;

// Keys whose values are records or lists of records.
const std::set<std::string> kRecordKeys = {
    "siteInfo",       "compare",       "job",       "template", "templates", "internal",       "errors",
    "external",       "titleDupes",    "descDupes", "links",    "issues",    "redirectIssues", "canonicalIssues",
    "hreflangIssues", "sitemapIssues", "rows",
};

// Routes whose whole reply is one record, or a list of them.
const std::set<std::string> kRecordReplies = {"version", "update/apply", "data", "inlinks"};

// Walks a parsed reply depth first and checks the key order of the objects it reaches. It needs
// ordered_json, which keeps keys as they stood in the text, while plain nlohmann::json would sort
// them and make the check pass on any input. The path in where grows on the way down, so a failure
// under data[] of logs reads "logs.data[]". Scalars and null end the walk.
void expectAscending(const nlohmann::ordered_json& value, const std::string& where)
{
    // An array has no keys to order, so its elements are checked one by one. They share the path
    // with "[]" and no index, which keeps messages for long lists alike.
    if (value.is_array()) {
        for (const auto& item : value) {
            expectAscending(item, where + "[]");
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    // An empty string is a valid JSON key, and "" < "" is false, so an object that starts with an
    // empty key would fail against the initial value of previous. The first flag lets the opening
    // key through whatever it is.
    std::string previous;
    bool first = true;
    for (const auto& [key, item] : value.items()) {
        // The comparison is by bytes, not by alphabet: "Z" passes before "a", and "ok" passes
        // after "name", while "name" after "ok" fails.
        EXPECT_TRUE(first || previous < key) << where << ": \"" << key << "\" after \"" << previous << '"';
        first = false;
        previous = key;
        // The key of a record still has to stand in its place among its neighbours. Only the value
        // under it is left unvisited, so an object nested deeper inside a record is not checked
        // either.
        if (kRecordKeys.count(key) == 0) {
            expectAscending(item, where + "." + key);
        }
    }
}

// One request for a route. The pointers refer to string literals in the table below, which live as
// long as the program, so nothing here owns memory.
struct Call {
    const char* method;
    const char* query;
    const char* body;
};

// Fills the isolated program with a small audit before the test calls the routes. Empty lists
// would pass the order check without showing an object, so the store gets pages, a link, an issue
// and a log line.
class RouteKeyOrder : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        IsolatedRoutesTest::SetUp();
        // Nothing leaves the machine: the PageSpeed test meets a closed port.
        program_.pageSpeedTest.origin = "http://127.0.0.1:1";
        // The request to the closed port fails, so a pause between tries is cut to a millisecond
        // to keep the test quick.
        program_.pageSpeedTest.retryPause = 1ms;
        PageResult home = test::page("https://keys.test/", 200, "Home");
        home.Outlinks = {SharedText("https://keys.test/gone")};
        // The report record first, so that the stored rows become its rows too.
        state_.write([](AuditData& d) { d.report.SiteURL = "https://keys.test"; });
        test::storeCrawl(state_, "https://keys.test", {home, test::page("https://keys.test/gone", 404)},
                         {test::link("https://keys.test/", "https://keys.test/gone", "html", true)});
        // The issue names the same missing page that the crawl stored, and its Count of 1 agrees
        // with the single entry in URLs.
        IssueRecord issue;
        issue.Code = "client_errors";
        issue.Severity = "high";
        issue.URLs = {SharedText("https://keys.test/gone")};
        issue.Count = 1;
        issue.Evidence = {{"sample_urls", json::Value::array({"https://keys.test/gone"})}};
        state_.replaceIssues({issue});
        state_.addLog("<stored>");
    }
};

// Goes through the routes the program registers, not through the request table, so a new route
// without a request fails here at once. Replies that are not assembled JSON are skipped, and the
// list at the end catches a route that was skipped but should have been checked.
TEST_F(RouteKeyOrder, EveryAssembledReplyObjectHasItsKeysAscending)
{
    // Two crawl files, for open/crawl and compare/latest.
    ASSERT_EQ(callAPI(program_, "GET", "/api/save/crawl").status, 200);
    // The path of the second save is kept, because open/crawl has to be given a file that really
    // exists.
    const HttpReply saved = callAPI(program_, "GET", "/api/save/crawl");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string savedPath = nlohmann::json::parse(saved.body).at("path");

    // Requests are looked up by route name, so the order of this table has no effect. The calls
    // follow the order of apiRoutes().
    const std::map<std::string, Call> calls = {
        {"start", {"POST", "", R"({"url":""})"}},
        {"stop", {"GET", "", ""}},
        {"progress", {"GET", "", ""}},
        {"logs", {"GET", "", ""}},
        {"data", {"GET", "tab=internal", ""}},
        {"inlinks", {"GET", "url=https%3A%2F%2Fkeys.test%2Fgone", ""}},
        {"fullreport", {"GET", "", ""}},
        {"recrawl-zero", {"POST", "", ""}},
        {"pagespeed/test", {"POST", "", R"({"url":"https://keys.test/"})"}},
        {"version", {"GET", "", ""}},
        {"update/apply", {"POST", "", ""}},
        {"telemetry/event", {"POST", "", R"({"event":"keys"})"}},
        {"table", {"GET", "tab=internal&sort=status:desc", ""}},
        {"links", {"GET", "", ""}},
        {"issues", {"GET", "", ""}},
        {"compare", {"GET", "", ""}},
        {"chains", {"GET", "type=redirect", ""}},
        {"save/csv", {"GET", "", ""}},
        {"save/xlsx", {"GET", "", ""}},
        {"save/sitemap", {"GET", "", ""}},
        {"save/image-sitemap", {"GET", "", ""}},
        {"sitemap/urls", {"GET", "", ""}},
        {"save/tabcsv", {"GET", "tab=internal", ""}},
        {"save/comparexlsx", {"GET", "", ""}},
        {"save/crawl", {"GET", "", ""}},
        {"save/report", {"GET", "", ""}},
        {"export/json", {"GET", "", ""}},
        {"export/xlsx", {"GET", "", ""}},
        {"export/report", {"GET", "", ""}},
        {"export/start", {"POST", "", R"({"kind":"standard-docx"})"}},
        {"export/status", {"GET", "id=none", ""}},
        {"open/url", {"GET", "", ""}},
        {"open/folder", {"GET", "", ""}},
        {"open/crawl", {"GET", "", ""}}, // the newest file: the query is set below
        {"compare/latest", {"POST", "", ""}},
        {"templates/list", {"GET", "", ""}},
        {"templates/get", {"GET", "", ""}},
        {"templates/save", {"POST", "", R"({"template":{"id":"keys","name":"Keys"}})"}},
        {"templates/duplicate", {"POST", "", R"({"id":"","name":"Copy"})"}},
        {"templates/delete", {"POST", "", R"({"id":"keys"})"}},
        {"templates/active", {"GET", "", ""}},
        {"templates/preview", {"POST", "", "{}"}},
        {"keys/get", {"GET", "name=screenshot", ""}},
        {"keys/set", {"POST", "", R"({"name":"pagespeed","value":"order-key"})"}},
    };

    std::set<std::string> checked;
    std::string jobID = "none"; // export/status follows the job export/start queued before it
    // The routes share one program, so what one call changes is seen by the calls after it.
    for (const ApiRoute& route : apiRoutes()) {
        const std::string name(route.name);
        const auto call = calls.find(name);
        // Stops the test before the iterator is used, since reading through calls.end() would be
        // undefined.
        ASSERT_NE(call, calls.end()) << "no request for the route " << name;
        if (name == "start") {
            continue; // last: it resets the store
        }
        std::string query = call->second.query;
        if (name == "open/crawl") {
            query = "path=" + savedPath;
        }
        else if (name == "export/status") {
            query = "id=" + jobID;
        }
        const HttpReply reply = callAPI(program_, call->second.method, "/api/" + name, query, call->second.body);
        // The status is tested first because the body of a refusal need not be JSON, and this
        // parse throws on bad text.
        if (name == "export/start" && reply.status == 200) {
            jobID = nlohmann::json::parse(reply.body).at("job").at("id");
        }
        const std::string* type = reply.header("Content-Type");
        // The order of these conditions matters: the missing header is ruled out before type is
        // dereferenced.
        if (reply.status != 200 || type == nullptr || *type != "application/json" || kRecordReplies.count(name) != 0) {
            continue; // a text error, a download, or a record written whole
        }
        // With exceptions turned off, bad text gives a discarded value, so the failure can name
        // the route and print its body.
        const auto parsed = nlohmann::ordered_json::parse(reply.body, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << name << ": " << reply.body;
        expectAscending(parsed, name);
        checked.insert(name);
    }
    // The routes built so far that answer assembled objects all took part.
    for (const char* name : {"stop",
                             "progress",
                             "logs",
                             "fullreport",
                             "recrawl-zero",
                             "pagespeed/test",
                             "telemetry/event",
                             "table",
                             "links",
                             "issues",
                             "compare",
                             "chains",
                             "save/csv",
                             "save/xlsx",
                             "save/sitemap",
                             "save/image-sitemap",
                             "sitemap/urls",
                             "save/tabcsv",
                             "save/comparexlsx",
                             "save/crawl",
                             "save/report",
                             "export/json",
                             "export/start",
                             "export/status",
                             "open/url",
                             "open/folder",
                             "open/crawl",
                             "compare/latest",
                             "templates/list",
                             "templates/get",
                             "templates/save",
                             "templates/duplicate",
                             "templates/delete",
                             "templates/active",
                             "templates/preview",
                             "keys/get",
                             "keys/set"}) {
        // Without this list a route that began to answer with an error would fall into the skip
        // above and the test would still pass.
        EXPECT_EQ(checked.count(name), 1u) << name << " was not checked";
    }

    // The reply to start has a single key, so its whole text is compared instead of its order.
    const HttpReply started = callAPI(program_, "POST", "/api/start", "", R"({"url":""})");
    EXPECT_EQ(started.body, "{\"ok\":true}\n");
    // Waits for the crawl to end before the fixture is taken down, for at most 500 steps of 10 ms,
    // about five seconds. Running out of steps is not reported as a failure.
    for (int i = 0; i < 500 && state_.isCrawling(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace
} // namespace orv
