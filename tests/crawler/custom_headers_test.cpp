// Custom request headers (a cookie, a bearer token, an API key) over real
// loopback sites: they reach the origins the user named and no other, not
// another port of the same host, not plain http of an https start, not a
// subdomain, not a redirect's target elsewhere, and no request of a following
// client (robots.txt, sitemaps) or of the external check.
#include "crawler/crawler.h"

#include "store/audit_store.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/site_server.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SeenRequest;
using test::SiteReply;
using test::SiteServer;

// Each of the three secret values contains the word "value", so one log search for that word
// covers them all. Accept-Language is not secret but is withheld by the same rule, and carriesNone
// checks it too.
constexpr const char* kHeaderLines = "Cookie: session=c00kie-value\n"
                                     "Authorization: Bearer t0ken-value\n"
                                     "X-Api-Key: k3y-value\n"
                                     "Accept-Language: ru";

std::string page(const std::vector<std::string>& hrefs)
{
    std::string html = "<html><head><title>Page</title></head><body>";
    for (const std::string& href : hrefs) {
        html += "<a href=\"" + href + "\">x</a> ";
    }
    return html + "</body></html>";
}

// How many of the three secret headers the request carries (0 to 3), each
// with its exact value.
int secretsIn(const SeenRequest& request)
{
    // Each comparison is a bool that adds 0 or 1, so a header that is missing or altered lowers
    // the sum. Only 3 means that all three arrived intact.
    return (request.header("Cookie") == "session=c00kie-value") +
           (request.header("Authorization") == "Bearer t0ken-value") + (request.header("X-Api-Key") == "k3y-value");
}

// Tests presence and not the value, so a header sent empty or with changed text still counts as a
// leak.
bool carriesNone(const SeenRequest& request)
{
    return !request.hasHeader("Cookie") && !request.hasHeader("Authorization") && !request.hasHeader("X-Api-Key") &&
           !request.hasHeader("Accept-Language");
}

// Counts the log lines that contain the text, not its occurrences; whatever else a line holds
// around the text does not matter.
std::int64_t logCount(const AppState& state, std::string_view text)
{
    // Held in a local so that begin and end belong to the same vector.
    std::vector<std::string> logs = state.recentLogs();
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
}

// The set makes the comparison independent of the order in which the workers finish. A page
// recorded twice would look the same as one recorded once.
std::set<std::string> crawledURLs(const AppState& state)
{
    std::set<std::string> urls;
    for (const PageResult& row : state.snapInternal()) {
        urls.insert(row.URL);
    }
    return urls;
}

std::string withheldLine(const std::string& origin)
{
    // Must match the crawler's log line word for word. The colon right after the origin keeps port
    // 4100 from also matching a line about port 41001.
    return "пользовательские заголовки не отправлены на " + origin + ": это другой адрес, чем стартовый";
}

// The certificates are made once for the suite, while each test gets a new fixture object and so
// an AppState with no rows or logs of an earlier test.
class CustomHeaders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory comes first because the certificates are made under its path; the teardown
        // deletes the two in reverse order.
        sandbox_ = new test::SandboxDir();
        certs_ = new test::TestCertificates(test::makeTestCertificates(sandbox_->path()));
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        delete sandbox_;
    }

    // Runs one crawl with the shared headers and leaves its rows and log lines in state_. It
    // returns void because ASSERT_TRUE needs that; a failed claim ends this helper, not the
    // calling test.
    void crawl(CrawlParams params)
    {
        params.Workers = 3;
        params.TimeoutSec = 5;
        params.CustomHeaders = kHeaderLines;
        CrawlContext context{state_, {}, {}};
        // Short refetch pauses and a retry pause that returns at once keep a repeated attempt from
        // slowing the test.
        context.timings.refetchPauses = {1ms, 1ms, 1ms};
        context.timings.retry.pause = [](std::chrono::milliseconds) {};
        std::optional<RunClaim> claim = state_.claimRun();
        ASSERT_TRUE(claim);
        // The tests read state_ straight after this call, so they rely on runCrawl returning only
        // when the crawl is over.
        runCrawl(context, std::move(params), std::move(*claim));
    }

    static test::SiteTLS siteTLS() { return {certs_->good.cert.string(), certs_->good.key.string()}; }

    static inline test::SandboxDir* sandbox_ = nullptr;
    static inline test::TestCertificates* certs_ = nullptr;
    // Evaluated whenever a fixture is constructed, which is after SetUpTestSuite, so certs_ is
    // already set. The variable has to be in place before the crawl for the https site's
    // certificate to be accepted.
    test::ScopedEnv trust_{"ORVANTA_CA_FILE", certs_->caFile.string()};
    AppState state_;
};

TEST_F(CustomHeaders, AnHttpStartSendsThemToItsOwnOriginOnly)
{
    SiteServer site;
    SiteServer otherPort;
    // A different host, so its link is only checked as external. The other two servers differ from
    // the start in port or scheme alone, and their pages are crawled as internal.
    SiteServer external{"127.0.0.2"};
    SiteServer secure{"127.0.0.1", 0, siteTLS()};
    site.route("/", {.body = page({"/a", "/moved", otherPort.url("/b"), secure.url("/s"), external.url("/ext")})});
    site.route("/a", {.body = page({"/"})});
    site.route("/moved", SiteReply{.status = 302, .headers = {{"Location", otherPort.url("/landing")}}});
    site.route("/robots.txt", SiteReply{.body = "User-agent: *\nDisallow: /private\n", .contentType = "text/plain"});
    // The sitemap lists a page the start already links to, so reading it adds nothing to the
    // expected set of URLs.
    site.route("/sitemap.xml",
               SiteReply{.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                 site.url("/a") + "</loc></url></urlset>",
                         .contentType = "application/xml"});
    // This page is reached both by this link and by the redirect from /moved, which gives the
    // other port two crawled pages.
    otherPort.route("/b", {.body = page({otherPort.url("/landing")})});
    otherPort.route("/landing", {.body = page({})});
    secure.route("/s", {.body = page({})});
    external.route("/ext", {.body = "ok"});

    CrawlParams params;
    params.URL = site.origin();
    params.RespectRobots = true;
    params.UseSitemap = true;
    params.CollectExt = true;
    crawl(params);

    EXPECT_EQ(crawledURLs(state_),
              (std::set<std::string>{site.url("/"), site.url("/a"), site.url("/moved"), otherPort.url("/b"),
                                     otherPort.url("/landing"), secure.url("/s")}));
    // Counts the page requests, so the check for the secrets cannot pass merely because none was
    // made. The start, /a and /moved give at least 3.
    int pages = 0;
    for (const SeenRequest& request : site.requests()) {
        if (request.target == "/robots.txt" || request.target == "/sitemap.xml" ||
            request.target == "/sitemap_index.xml") {
            EXPECT_TRUE(carriesNone(request)) << request.target; // a following client's request
        }
        else {
            EXPECT_EQ(secretsIn(request), 3) << request.target;
            EXPECT_EQ(request.header("Accept-Language"), "ru") << request.target;
            ++pages;
        }
    }
    EXPECT_GE(pages, 3);
    for (const SiteServer* other : {&otherPort, &secure, &external}) {
        // A server that was never contacted would pass the loop below without a single check, so
        // each must have seen a request.
        ASSERT_FALSE(other->requests().empty()) << other->origin();
        for (const SeenRequest& request : other->requests()) {
            EXPECT_TRUE(carriesNone(request)) << other->origin() << request.target;
        }
    }
    // The start is http on a port of its own: no upgrade to https is named.
    EXPECT_EQ(logCount(state_, "пользовательские заголовки отправляются только на: " + site.origin()), 1);
    EXPECT_EQ(logCount(state_, withheldLine(otherPort.origin())), 1) << "once for two pages of that origin";
    EXPECT_EQ(logCount(state_, withheldLine(secure.origin())), 1);
    // The text without an origin matches the line of any origin: one for the other port and one
    // for the https site make 2.
    EXPECT_EQ(logCount(state_, "пользовательские заголовки не отправлены"), 2) << "the external check is not a crawl";
    EXPECT_EQ(logCount(state_, "value"), 0) << "no header value is logged";
}

TEST_F(CustomHeaders, AnHttpsStartNeverSendsThemToPlainHttp)
{
    SiteServer plain;
    SiteServer secure{"127.0.0.1", 0, siteTLS()};
    secure.route("/", {.body = page({plain.url("/linked"), "/down", "/page"})});
    secure.route("/page", {.body = page({"/"})});
    secure.route("/down", SiteReply{.status = 301, .headers = {{"Location", plain.url("/after-301")}}});
    plain.route("/linked", {.body = page({})});
    plain.route("/after-301", {.body = page({})});

    CrawlParams params;
    params.URL = secure.url("/");
    crawl(params);

    EXPECT_EQ(crawledURLs(state_), (std::set<std::string>{secure.url("/"), secure.url("/page"), secure.url("/down"),
                                                          plain.url("/linked"), plain.url("/after-301")}));
    for (const SeenRequest& request : secure.requests()) {
        // The robots.txt request goes out without the headers, as the first test checks, so it is
        // left out here.
        if (request.target != "/robots.txt") {
            EXPECT_EQ(secretsIn(request), 3) << request.target;
        }
    }
    // Exactly the two pages, /linked and /after-301, so plain http saw no other request, not even
    // for robots.txt.
    ASSERT_EQ(plain.requests().size(), 2u);
    for (const SeenRequest& request : plain.requests()) {
        EXPECT_TRUE(carriesNone(request)) << request.target;
    }
    EXPECT_EQ(logCount(state_, "пользовательские заголовки отправляются только на: " + secure.origin()), 1);
    EXPECT_EQ(logCount(state_, withheldLine(plain.origin())), 1);
}

TEST_F(CustomHeaders, ListModeSendsThemToEachListedOriginAndNotToARedirectsOtherPort)
{
    SiteServer first;
    SiteServer second;
    SiteServer elsewhere;
    first.route("/x", SiteReply{.status = 302, .headers = {{"Location", elsewhere.url("/landing")}}});
    // The link has no route and is missing from the expected URLs: list mode does not follow
    // links, though it does follow a redirect to its target.
    second.route("/y", {.body = page({"/not-followed"})});
    elsewhere.route("/landing", {.body = page({})});

    CrawlParams params;
    params.ListMode = true;
    params.URLList = first.url("/x") + "\n" + second.url("/y");
    crawl(params);

    EXPECT_EQ(crawledURLs(state_),
              (std::set<std::string>{first.url("/x"), second.url("/y"), elsewhere.url("/landing")}));
    for (const SiteServer* listed : {&first, &second}) {
        ASSERT_FALSE(listed->requests().empty());
        for (const SeenRequest& request : listed->requests()) {
            if (request.target != "/robots.txt") {
                EXPECT_EQ(secretsIn(request), 3) << listed->origin() << request.target;
            }
        }
    }
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_TRUE(carriesNone(elsewhere.requests()[0]));
    // The log names the origins in string order, and the ports are not known beforehand. As
    // strings, port 10000 sorts before 9000.
    const std::string named = first.origin() < second.origin() ? first.origin() + ", " + second.origin()
                                                               : second.origin() + ", " + first.origin();
    EXPECT_EQ(logCount(state_, "пользовательские заголовки отправляются только на: " + named), 1);
    EXPECT_EQ(logCount(state_, withheldLine(elsewhere.origin())), 1);
}

// "localhost" and its subdomains reach the loopback address without asking any
// resolver, so the subdomain is served by the same site; the Host header tells
// the two apart.
TEST_F(CustomHeaders, ASubdomainCrawledAsInternalGetsNone)
{
    SiteServer site;
    const std::string port = std::to_string(site.port());
    const std::string start = "http://localhost:" + port;
    const std::string subdomain = "http://sub.localhost:" + port;
    site.route("/", {.body = page({subdomain + "/s", "/a"})});
    site.route("/a", {.body = page({})});
    site.route("/s", {.body = page({})});

    CrawlParams params;
    params.URL = start;
    // Makes sub.localhost internal, so its page is crawled and gets a row. Being internal is still
    // not enough to receive the headers.
    params.CrawlAllSubdomains = true;
    crawl(params);

    // The start was given without a path, and its row is recorded with the trailing slash.
    EXPECT_EQ(crawledURLs(state_), (std::set<std::string>{start + "/", start + "/a", subdomain + "/s"}));
    int toSubdomain = 0;
    for (const SeenRequest& request : site.requests()) {
        // Both hosts share one request list, so the Host header, port included, decides which rule
        // a request must meet.
        if (request.header("Host") == "sub.localhost:" + port) {
            ++toSubdomain;
            EXPECT_TRUE(carriesNone(request)) << request.target;
        }
        else if (request.target != "/robots.txt") {
            EXPECT_EQ(secretsIn(request), 3) << request.target;
        }
    }
    EXPECT_EQ(toSubdomain, 1);
    EXPECT_EQ(logCount(state_, withheldLine(subdomain)), 1);
}

} // namespace
} // namespace orv
