/*
 * Runs the HTTP client against local servers that record what reaches them, so a test can check
 * both ends: the response handed to the caller and the requests as they arrived. A networked test
 * sets its routes first, builds a client that follows redirects or hands them back, sends with a
 * limit on body bytes, then reads the server's record. The recorded remote port stands for the
 * client's connection: equal ports mean that a handle was reused. Header storage, target checks,
 * the credential rule and the table of limits are tested as plain calls, without a server.
 */
#include "net/http_client.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/site_server.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SiteReply;
using test::SiteServer;

// Sets nothing but the URL, so tests that use it unchanged rely on the default method being GET,
// as the "GET request failed" messages below confirm. Tests of other methods overwrite the method
// and body on the returned request.
HTTPRequest get(std::string url)
{
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

// The first letter and each letter after a hyphen go to upper case, the rest to lower case. "x--y"
// shows that an empty part between two hyphens is kept, and "-lead" that a leading hyphen still
// starts a new part.
TEST(HeaderNames, CanonicalForm)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"content-type", "Content-Type"},
        {"X-FORWARDED-FOR", "X-Forwarded-For"},
        {"accept", "Accept"},
        {"x--y", "X--Y"},
        {"-lead", "-Lead"},
        {"with space", "with space"}, // not a token: left as written
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalHeaderName(c.in), c.out) << c.in;
    }
}

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Copies names and values into strings of their own, so the list stays valid whatever is done to
// the headers afterwards and can be compared with one written in the test.
FieldList fieldList(const HTTPHeaders& headers)
{
    FieldList out;
    for (const auto& [name, value] : headers.fields()) {
        out.emplace_back(name, value);
    }
    return out;
}

// Fields share one text: removing, replacing and folding fields, and adding
// fields whose texts are read from the same headers while that text moves,
// keep each field's own name and value in arrival order.
TEST(HeaderFields, EditsKeepEachFieldAndItsOrder)
{
    HTTPHeaders headers;
    headers.add("content-type", "text/html");
    headers.add("set-cookie", "a=1");
    // 300 bytes make this field much longer than its neighbours: a wrong offset after a later edit
    // would show in its value, and eight copies of it add 2400 bytes to the shared text.
    headers.add("X-Long", std::string(300, 'v'));
    headers.add("SET-COOKIE", "b=2");
    headers.add("with space", "kept");
    EXPECT_EQ(fieldList(headers), (FieldList{{"Content-Type", "text/html"},
                                             {"Set-Cookie", "a=1"},
                                             {"X-Long", std::string(300, 'v')},
                                             {"Set-Cookie", "b=2"},
                                             {"with space", "kept"}}));
    // The two fields were added as "set-cookie" and "SET-COOKIE". Both are stored under one
    // canonical name, so a single lookup finds them, in arrival order and with the X-Long field
    // between them skipped.
    EXPECT_EQ(headers.values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_EQ(headers.get("WITH SPACE"), ""); // no token: matched only as written
    EXPECT_EQ(headers.get("with space"), "kept");

    // The last field removed: the one before it is folded where its value
    // no longer ends the text.
    headers.remove("With Space");
    // The remove above changed nothing: a name that is not a token has no canonical form, so "With
    // Space" and "with space" count as different names.
    EXPECT_EQ(headers.get("with space"), "kept");
    headers.remove("with space");
    // Folding joins the new text to the last field's value with one space, so "b=2" becomes "b=2
    // c=3". The last field is now the second Set-Cookie, and its value has to grow without running
    // into the bytes left behind it.
    headers.extendLast("c=3");
    EXPECT_EQ(headers.values("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2 c=3"}));
    EXPECT_EQ(headers.get("X-Long"), std::string(300, 'v'));

    // Texts read from the headers themselves, added until the text has moved.
    for (int i = 0; i < 8; ++i) {
        // The value comes from the same headers that are being extended. If add let its storage
        // grow before it had finished with the argument, a copy could hold stale bytes; the check
        // on all eight copies would show that.
        headers.add("X-Copy", headers.get("X-Long"));
    }
    // Both hazards at once: the field being replaced is X-Long, and the new value is read from
    // another field of the same headers. The old field goes and the new one is placed at the end,
    // which the check of the last field pins down.
    headers.set("x-long", headers.get("Content-Type"));
    EXPECT_EQ(headers.values("X-Copy"), std::vector<std::string_view>(8, std::string(300, 'v')));
    EXPECT_EQ(headers.get("X-Long"), "text/html");
    EXPECT_EQ(fieldList(headers).back(), (std::pair<std::string, std::string>{"X-Long", "text/html"}));

    HTTPHeaders same;
    for (const auto& [name, value] : fieldList(headers)) {
        same.add(name, value);
    }
    // Rebuilding from the copied list gives equal headers although their edit history differs, so
    // equality looks at the fields and not at how the text behind them is laid out.
    EXPECT_TRUE(same == headers);
    // Content-Type was the first field; set moves it to the end even though its value is the same.
    // Equality therefore depends on order.
    same.set("Content-Type", "text/html"); // same fields, another order
    EXPECT_FALSE(same == headers);

    headers.clear();
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(headers.get("Content-Type"), "");
    // Cleared headers can be filled again, and nothing of the earlier fields comes back with the
    // new one.
    headers.add("accept", "*/*");
    EXPECT_EQ(fieldList(headers), (FieldList{{"Accept", "*/*"}}));
}

TEST(RequestTarget, OnlyHttpAndHttpsWithAHost)
{
    EXPECT_TRUE(checkRequestTarget("http://127.0.0.1:1/x"));
    EXPECT_TRUE(checkRequestTarget("https://example.test/"));
    // The list covers other schemes, a path without scheme or host, an empty string, and an http
    // URL whose bracketed IPv6 host is not closed, so that the right scheme alone is not enough.
    for (const char* bad : {"ftp://127.0.0.1/", "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)",
                            "/relative", "", "http://[::1/"}) {
        EXPECT_FALSE(checkRequestTarget(bad)) << bad;
    }
}

// A chain /r0 -> /r1 -> ... -> /r5 -> /end: six redirects.
void routeChain(SiteServer& site)
{
    // The Location values are bare paths, so a client that follows them has to resolve each
    // against the URL it has just fetched.
    for (int i = 0; i < 6; ++i) {
        const std::string next = i == 5 ? "/end" : "/r" + std::to_string(i + 1);
        site.route("/r" + std::to_string(i), SiteReply{.status = 302, .headers = {{"Location", next}}});
    }
    site.route("/end", SiteReply{.body = "done"});
}

// The limit counts requests, not redirects: /r0 to /r4 are five requests and four followed
// redirects. The fifth response is then handed back as a success with its 302 and its Location,
// and /r5 is not asked for.
TEST(HTTPClientIntegration, FollowingClientStopsAtTheFifthRequest)
{
    SiteServer site;
    routeChain(site);
    const HTTPClient client = buildFollowClient(2);

    auto response = client.send(get(site.url("/r0")), 1024);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->requests, 5);
    EXPECT_EQ(response->headers.get("Location"), "/r5");
    EXPECT_EQ(response->url, site.url("/r4"));
    EXPECT_EQ(site.hits("/r5"), 0);

    // Four redirects in all are followed to the end.
    auto shorter = client.send(get(site.url("/r2")), 1024);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->status, 200);
    EXPECT_EQ(shorter->body, "done");
    // /r2, /r3, /r4, /r5 and /end: the last request the rule allows is also the one that gets the
    // final answer.
    EXPECT_EQ(shorter->requests, 5);
}

TEST(HTTPClientIntegration, NonFollowingClientHandsBackTheRedirect)
{
    SiteServer site;
    routeChain(site);
    // The client is a temporary and is gone before the checks run, so the response has to hold its
    // status, headers and URL by itself.
    auto response = buildClient(2).send(get(site.url("/r0")), 1024);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->headers.get("Location"), "/r1");
    EXPECT_EQ(response->requests, 1);
    EXPECT_EQ(site.hits("/r1"), 0);
}

TEST(HTTPClientIntegration, RedirectToAnotherSchemeIsRefusedAndNeverSent)
{
    SiteServer site;
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(site.port()) + "/file";
    site.route("/to-ftp", SiteReply{.status = 301, .headers = {{"Location", ftp}}});
    auto response = buildFollowClient(2).send(get(site.url("/to-ftp")), 1024);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("redirect refused"), std::string::npos) << response.error().message;
    // The one request is the fetch of /to-ftp. The refusal is an error and not a handed-back 301,
    // unlike a chain that merely grows too long.
    EXPECT_EQ(site.requests().size(), 1U);

    // The same URL given directly is refused by a client that does not follow redirects, so the
    // scheme check covers first requests as well as redirect targets.
    auto direct = buildClient(1).send(get(ftp), 1024);
    EXPECT_FALSE(direct);
    EXPECT_EQ(site.requests().size(), 1U);
}

// Under the default credential scope Authorization is dropped when either the host or the port
// changes, while an ordinary field such as X-Trace travels on. The wider scope, tested further
// down, disregards the port.
TEST(HTTPClientIntegration, CredentialsStayWithTheirHost)
{
    SiteServer site;
    SiteServer other("127.0.0.2");
    SiteServer otherPort; // the same host on another port is another origin
    for (SiteServer* target : {&other, &otherPort}) {
        SCOPED_TRACE(target->origin());
        target->route("/landing", SiteReply{.body = "x"});
        // Each pass gives /away a new Location, so the second pass leads to the other port and no
        // longer to the other address.
        site.route("/away", SiteReply{.status = 302, .headers = {{"Location", target->url("/landing")}}});
        HTTPRequest request = get(site.url("/away"));
        request.headers.set("Authorization", "Bearer secret");
        request.headers.set("X-Trace", "1");
        ASSERT_TRUE(buildFollowClient(1).send(request, 16));
        ASSERT_EQ(target->requests().size(), 1U);
        EXPECT_FALSE(target->requests()[0].hasHeader("Authorization"));
        EXPECT_EQ(target->requests()[0].header("X-Trace"), "1");
        // The first site collects requests from both passes; the last one belongs to this pass. It
        // shows that the field was sent at first and dropped at the redirect, not missing from the
        // start.
        EXPECT_EQ(site.requests().back().header("Authorization"), "Bearer secret");
    }
}

// Two conditions must hold: the next host equals the host the chain began at or is a subdomain of
// it, and the step does not go from https to http. Host case and port do not matter.
// "badexample.com" fails because the shared ending does not begin at a dot, and "1.10.0.0.1"
// because an IP address has no subdomains.
TEST(CredentialRule, SameHostOrSubdomainAndNeverDownToHttp)
{
    const struct {
        // The URL the chain began at; its host is the one that the next host is measured against.
        const char* first;
        const char* from;
        const char* to;
        bool keeps;
    } cases[] = {
        {"https://example.com/a", "https://example.com/a", "https://www.example.com/b", true},
        {"https://example.com/a", "https://example.com/a", "https://example.com:8443/b", true},
        {"https://example.com/a", "https://example.com/a", "https://EXAMPLE.com/b", true},
        {"https://example.com/a", "https://example.com/a", "https://badexample.com/b", false},
        {"https://www.example.com/a", "https://www.example.com/a", "https://example.com/b", false},
        {"https://example.com/a", "https://example.com/a", "http://example.com/b", false},
        {"https://example.com/a", "https://www.example.com/a", "http://www.example.com/b", false},
        {"http://example.com/a", "http://example.com/a", "https://example.com/b", true},
        {"http://example.com/a", "http://example.com/a", "http://example.com/b", true},
        // The chain's first host decides, not the hop before.
        {"https://example.com/a", "https://www.example.com/a", "https://example.com/b", true},
        {"http://10.0.0.1/a", "http://10.0.0.1/a", "http://1.10.0.0.1/b", false},
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "http://127.0.0.2:1/b", false},
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "http://127.0.0.1:2/b", true},
        {"https://example.com/a", "https://example.com/a", "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credentialsFollowRedirect(c.first, c.from, c.to), c.keeps)
            << c.first << " " << c.from << " -> " << c.to;
    }
}

// /c0 -> /c1 -> ... -> /cN: N redirects, then 200.
void routeRedirects(SiteServer& site, int count)
{
    // With a count of 11 this routes /c0 to /c10 as redirects and /c11 as the page, so starting at
    // /cK leaves 11 - K redirects to follow.
    for (int i = 0; i < count; ++i) {
        site.route("/c" + std::to_string(i),
                   SiteReply{.status = 302, .headers = {{"Location", "/c" + std::to_string(i + 1)}}});
    }
    site.route("/c" + std::to_string(count), SiteReply{.body = "end"});
}

TEST(HTTPClientIntegration, ARedirectLimitFollowsThatManyAndFailsOnTheNext)
{
    SiteServer site;
    routeRedirects(site, 11);
    HTTPClient client = buildFollowClient(1);
    // Setting a limit also changes what happens at its end: the send fails with an error, where
    // the client otherwise hands back the redirect it stopped at.
    client.setRedirectLimit(10);

    // From /c1 the chain holds ten redirects: all followed.
    auto ten = client.send(get(site.url("/c1")), 1024);
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "end");
    // Ten followed redirects make eleven requests, /c1 to /c11, so the rule of five requests no
    // longer applies once a limit is set.
    EXPECT_EQ(ten->requests, 11);
    EXPECT_EQ(ten->url, site.url("/c11"));

    auto eleven = client.send(get(site.url("/c0")), 1024);
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message, "stopped after 10 redirects");
    // The single hit comes from the first send. The second one follows ten redirects up to /c10
    // and fails on the Location that /c10 returns.
    EXPECT_EQ(site.hits("/c11"), 1) << "the eleventh redirect is never followed";

    // The crawler's clients keep their rule: the fifth response handed back.
    auto crawler = buildFollowClient(1).send(get(site.url("/c0")), 1024);
    ASSERT_TRUE(crawler);
    EXPECT_EQ(crawler->status, 302);
    EXPECT_EQ(crawler->requests, 5);
}

TEST(HTTPClientIntegration, HostAndSubdomainScopeKeepsCredentialsOnTheSameHostOnly)
{
    SiteServer site;
    SiteServer other("127.0.0.2");
    other.route("/landing", SiteReply{.body = "x"});
    site.route("/away", SiteReply{.status = 302, .headers = {{"Location", other.url("/landing")}}});
    site.route("/here", SiteReply{.status = 302, .headers = {{"Location", "/landing"}}});
    site.route("/landing", SiteReply{.body = "y"});
    HTTPClient client = buildFollowClient(1);
    // This scope applies the host and subdomain rule. The two servers differ in address, so the
    // redirect to the second must lose the field, while the one from /here stays on the same host
    // and must keep it.
    client.setCredentialScope(CredentialScope::HostAndSubdomains);

    for (const char* start : {"/away", "/here"}) {
        HTTPRequest request = get(site.url(start));
        request.headers.set("Authorization", "Basic c2VjcmV0");
        ASSERT_TRUE(client.send(request, 16)) << start;
    }
    ASSERT_EQ(other.requests().size(), 1U);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    const std::vector<test::SeenRequest> seen = site.requests();
    // One request for /away, then /here and the /landing it leads to. The landing of the first
    // chain went to the other server and is counted there.
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[2].target, "/landing");
    EXPECT_EQ(seen[2].header("Authorization"), "Basic c2VjcmV0");
}

// As browsers do: 307 and 308 repeat a POST as it was, the other redirects go
// on as a GET without the body (and without its type).
TEST(HTTPClientIntegration, RedirectedPostKeepsItsMethodOnlyOn307And308)
{
    SiteServer site;
    const struct {
        int status;
        const char* method;
        const char* body;
    } cases[] = {
        {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "a=1&b=2"}, {308, "POST", "a=1&b=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string from = "/from" + std::to_string(c.status);
        const std::string to = "/to" + std::to_string(c.status);
        // The method prefix ties this route to POST, while the landing route has none and answers
        // the repeated POST of 307 and 308 as well as the GET of the others.
        site.route("POST " + from, SiteReply{.status = c.status, .headers = {{"Location", to}}});
        site.route(to, SiteReply{.body = "landed"});
        HTTPRequest request = get(site.url(from));
        request.method = "POST";
        request.body = "a=1&b=2";
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        auto response = buildFollowClient(1).send(request, 64);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "landed");

        const auto seen = site.requests();
        // The server's record holds the requests of the earlier cases too, so this case's landing
        // is looked up by its own target, such as /to307.
        const auto landed = std::find_if(seen.begin(), seen.end(), [&](const auto& r) { return r.target == to; });
        ASSERT_NE(landed, seen.end());
        EXPECT_EQ(landed->method, c.method);
        EXPECT_EQ(landed->body, c.body);
        EXPECT_EQ(landed->hasHeader("Content-Type"), std::string(c.method) == "POST");
    }
}

// What the caller's functions throw inside libcurl's callbacks fails the
// request with its text; nothing unwinds through libcurl, and the client goes
// on serving.
TEST(HTTPClientIntegration, ThrowingBodyLimitOrSinkFailsTheRequest)
{
    SiteServer site;
    site.route("/page", SiteReply{.body = std::string(64 * 1024, 'x')});
    const HTTPClient client = buildClient(1);

    // The body limit may be a function of the response instead of a number. Here it throws, and
    // the message of the exception becomes the text of the error after the method's name.
    auto limited = client.send(get(site.url("/page")),
                               [](const HTTPResponse&) -> std::size_t { throw std::runtime_error("limit refused"); });
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message, "GET request failed: limit refused");

    HTTPRequest sunk = get(site.url("/page"));
    sunk.sink = [](std::string_view) -> bool { throw std::length_error("sink full"); };
    auto failed = client.send(sunk, 1 << 20);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "GET request failed: sink full");

    HTTPRequest odd = get(site.url("/page"));
    // An int carries no message, so it takes the catch-all path and yields a fixed text. Catching
    // only standard exceptions would let it pass.
    odd.sink = [](std::string_view) -> bool { throw 42; };
    auto unknown = client.send(odd, 1 << 20);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "GET request failed: unknown error");

    // The client was built for one connection and has failed three times by now. A full body of 64
    // KiB, well under the limit of 1 MiB, shows that the failures left it usable.
    auto plain = client.send(get(site.url("/page")), 1 << 20);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->body.size(), 64u * 1024);
}

TEST(HTTPClientIntegration, TwoClientsKeepSeparateConnections)
{
    SiteServer site;
    site.route("/", SiteReply{.body = "hello"});
    const HTTPClient first = buildClient(1);
    const HTTPClient second = buildClient(1);
    // The clients alternate, so requests 0 and 2 belong to the first and 1 and 3 to the second. A
    // pool shared between them would show up as one port for both.
    for (const HTTPClient* client : {&first, &second, &first, &second}) {
        ASSERT_TRUE(client->send(get(site.url("/")), 64));
    }
    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 4U);
    // Each client reuses its own connection and never the other's.
    EXPECT_EQ(seen[0].remotePort, seen[2].remotePort);
    EXPECT_EQ(seen[1].remotePort, seen[3].remotePort);
    EXPECT_NE(seen[0].remotePort, seen[1].remotePort);
}

// A thread takes back the handle, and so the connection, it used last, even
// when another thread's handle came back after its own.
TEST(HTTPClientIntegration, AThreadTakesBackItsOwnHandle)
{
    SiteServer site;
    site.route("/first-a", SiteReply{.body = "a", .headerDelay = 100ms});
    site.route("/first-b", SiteReply{.body = "b", .headerDelay = 400ms});
    site.route("/again-a", SiteReply{.body = "a"});
    site.route("/again-b", SiteReply{.body = "b"});
    // The delays fix the order: thread a finishes after about 100 ms, b after about 400 ms. When a
    // sends again, the handle returned last is b's, so simply taking the newest or the first free
    // one would give the wrong connection to one of the threads.
    const HTTPClient client = buildClient(2);
    std::atomic<bool> bDone{false};
    {
        std::jthread a([&] {
            EXPECT_TRUE(client.send(get(site.url("/first-a")), 64));
            // Thread a waits until b is done with both requests, so that both handles are free and
            // a really has a choice.
            while (!bDone.load()) {
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_TRUE(client.send(get(site.url("/again-a")), 64));
        });
        std::jthread b([&] {
            EXPECT_TRUE(client.send(get(site.url("/first-b")), 64));
            EXPECT_TRUE(client.send(get(site.url("/again-b")), 64));
            bDone = true;
        });
    }
    // Both threads are joined at the end of the block above, so the record is complete. It is
    // keyed by target because the order of arrival is not what is tested.
    std::map<std::string, int> portOf;
    for (const auto& seen : site.requests()) {
        portOf[seen.target] = seen.remotePort;
    }
    ASSERT_EQ(portOf.size(), 4U);
    EXPECT_NE(portOf["/first-a"], portOf["/first-b"]);
    EXPECT_EQ(portOf["/again-a"], portOf["/first-a"]);
    EXPECT_EQ(portOf["/again-b"], portOf["/first-b"]);
}

// Threads that take turns each keep a handle of their own while the client
// has few, rather than passing one from thread to thread.
TEST(HTTPClientIntegration, ThreadsTakingTurnsKeepAHandleEach)
{
    SiteServer site;
    site.route("/", SiteReply{.body = "x"});
    const HTTPClient client = buildClient(2);
    std::atomic<int> turn{0};
    {
        std::vector<std::jthread> threads;
        for (int self = 0; self < 3; ++self) {
            threads.emplace_back([&, self] {
                for (int round = 0; round < 3; ++round) {
                    // The counter hands out nine turns: thread 1 in round 2 waits for 3 * 2 + 1 =
                    // 7. At most one send is under way at a time, so a single handle would be
                    // enough for the work.
                    while (turn.load() != 3 * round + self) {
                        std::this_thread::sleep_for(1ms);
                    }
                    // The query carries the thread's number, so the server's record shows which
                    // thread sent a request while all of them use the route for "/".
                    EXPECT_TRUE(client.send(get(site.url("/?" + std::to_string(self))), 64));
                    ++turn;
                }
            });
        }
    }
    std::map<std::string, std::set<int>> portsOf; // by the thread's target
    for (const auto& seen : site.requests()) {
        portsOf[seen.target].insert(seen.remotePort);
    }
    ASSERT_EQ(portsOf.size(), 3U);
    std::set<int> all;
    for (const auto& [target, ports] : portsOf) {
        EXPECT_EQ(ports.size(), 1U) << target;
        all.insert(ports.begin(), ports.end());
    }
    // One port for each thread, and no port shared between two, although the client was built with
    // 2 and has three threads to serve.
    EXPECT_EQ(all.size(), 3U);
}

TEST(HTTPClientIntegration, NoCookiesNoProxyNoDefaultHeaders)
{
    SiteServer site;
    site.route("/set", SiteReply{.headers = {{"Set-Cookie", "session=1; Path=/"}}, .body = "x"});
    site.route("/next", SiteReply{.body = "y"});
    // A proxy named by the environment must not be used: nothing listens there.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    const HTTPClient client = buildClient(1);
    auto first = client.send(get(site.url("/set")), 64);
    auto second = client.send(get(site.url("/next")), 64);
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    // The variables are cleared before the first ASSERT, because a failing ASSERT leaves the test
    // at once and would leave them set for the tests that follow.
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_FALSE(seen[1].hasHeader("Cookie"));
    EXPECT_FALSE(seen[0].hasHeader("Accept"));
    EXPECT_FALSE(seen[0].hasHeader("User-Agent"));
    // The one field checked here that the client adds unasked: it offers gzip, and the body tests
    // below show that it hands back the decoded text.
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
}

// A handle keeps its options from one request to the next, so each request
// must say everything that may differ: one client with one handle sends
// requests of every shape in turn, and each arrives as it was given, with
// nothing of the one before (method, body, header fields, protocols, roots).
TEST(HTTPClientIntegration, AReusedHandleCarriesNothingFromTheRequestBefore)
{
    SiteServer site;
    SiteServer other("127.0.0.2");
    for (SiteServer* server : {&site, &other}) {
        server->route("/page", SiteReply{.body = "page"});
        server->route("POST /form", SiteReply{.body = "posted"});
        server->route("/big", SiteReply{.body = std::string(64 * 1024, 'b')});
    }
    // One request and its expected answer. The order of the steps matters, since each is meant to
    // expose something left over from the one before, such as a GET right after a HEAD or after a
    // body that was cut short.
    struct Step {
        const char* name;
        SiteServer* server;
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::size_t limit;
        const char* answer; // the body read back
    };
    const std::vector<Step> steps = {
        {"post with fields",
         &site,
         "POST",
         "/form",
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Custom", "one"}, {"Authorization", "Bearer t"}},
         "a=1",
         64,
         "posted"},
        {"bare get", &site, "GET", "/page", {}, "", 64, "page"},
        {"head elsewhere", &other, "HEAD", "/page", {{"X-Other", "two"}}, "", 64, ""},
        {"get with a field", &site, "GET", "/page", {{"X-Custom", "one"}}, "", 64, "page"},
        {"the field gone", &site, "GET", "/page", {}, "", 64, "page"},
        {"post elsewhere", &other, "POST", "/form", {}, "b=2", 64, "posted"},
        {"head", &site, "HEAD", "/page", {}, "", 64, ""},
        {"get after head", &site, "GET", "/page", {{"Accept", "text/html"}}, "", 64, "page"},
        {"cut short", &site, "GET", "/big", {{"X-Custom", "cut"}}, "", 10, "bbbbbbbbbb"},
        {"get after a cut", &site, "GET", "/page", {}, "", 64, "page"},
    };
    // Built for one connection and used from one thread, so the steps share a handle and anything
    // that sticks to it reaches the next step.
    const HTTPClient client = buildClient(1);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        HTTPRequest request = get(step.server->url(step.target));
        request.method = step.method;
        request.body = step.body;
        for (const auto& [name, value] : step.headers) {
            request.headers.add(name, value);
        }
        auto response = client.send(request, step.limit);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, step.answer);
    }

    // A second walk over the steps, with one position for each server: every step takes the next
    // recorded request of the server it was sent to, which keeps the pairing right although the
    // two servers' requests were interleaved.
    std::size_t at[2] = {0, 0};
    const std::vector<test::SeenRequest> seen[2] = {site.requests(), other.requests()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int which = step.server == &site ? 0 : 1;
        ASSERT_LT(at[which], seen[which].size());
        const test::SeenRequest& got = seen[which][at[which]++];
        EXPECT_EQ(got.method, step.method);
        EXPECT_EQ(got.target, step.target);
        EXPECT_EQ(got.body, step.body);
        // The names used by any step, and User-Agent, which none gives. A field the step did not
        // give must be absent, which catches one kept from an earlier request.
        for (const char* name : {"Content-Type", "X-Custom", "X-Other", "Authorization", "Accept", "User-Agent"}) {
            const auto given = std::find_if(step.headers.begin(), step.headers.end(),
                                            [&](const auto& field) { return field.first == name; });
            const bool posted = std::string(step.method) == "POST" && std::string(name) == "Content-Type";
            if (given != step.headers.end()) {
                EXPECT_EQ(got.header(name), given->second) << name;
            }
            else if (!posted) { // libcurl names a body without a type itself
                EXPECT_FALSE(got.hasHeader(name)) << name;
            }
        }
        EXPECT_EQ(got.header("Accept-Encoding"), "gzip");
        EXPECT_FALSE(got.hasHeader("Cookie"));
        // A length left over from a POST would announce a body on the GET or HEAD after it, and
        // the server would wait for bytes that do not come.
        EXPECT_EQ(got.hasHeader("Content-Length"), std::string(step.method) == "POST");
    }
    // Both records are used up, so no step caused an extra request such as a silent retry.
    EXPECT_EQ(at[0], seen[0].size());
    EXPECT_EQ(at[1], seen[1].size());
    // One handle served them: up to its HEAD (after which the server closes
    // the connection), every request to the first site came over the same
    // kept-alive connection, with the other site's requests in between.
    ASSERT_GE(seen[0].size(), 5U);
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(seen[0][i].remotePort, seen[0][0].remotePort) << seen[0][i].method << " " << seen[0][i].target;
    }

    // Neither the protocols nor the roots of an https-only request stay: a
    // plain http request goes on the same handle, and without the extra roots
    // the test CA is trusted no longer.
    test::SandboxDir sandbox;
    const test::TestCertificates certs = test::makeTestCertificates(sandbox.path());
    SiteServer secure{"127.0.0.1", 0, {certs.good.cert.string(), certs.good.key.string()}};
    secure.route("/page", SiteReply{.body = "secure"});
    {
        // The extra roots are named by the environment for this block alone. The request marked as
        // https-only succeeds with them, which also proves that the server and its certificate
        // work before the refusal below is tested.
        test::ScopedEnv trust("ORVANTA_CA_FILE", certs.caFile.string());
        HTTPRequest onlyHttps = get(secure.url("/page"));
        onlyHttps.httpsOnly = true;
        auto answered = client.send(onlyHttps, 64);
        ASSERT_TRUE(answered) << answered.error().message;
        EXPECT_EQ(answered->body, "secure");
    }
    auto plain = client.send(get(site.url("/page")), 64);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->body, "page");
    EXPECT_FALSE(client.send(get(secure.url("/page")), 64));
    // The count is still the one from the trusted request: the later attempt failed before any
    // HTTP request reached the server.
    EXPECT_EQ(secure.requests().size(), 1U);
}

TEST(HTTPClientIntegration, TotalDeadlineCoversEveryHop)
{
    SiteServer site;
    site.route("/a", SiteReply{.status = 302, .headers = {{"Location", "/b"}}, .headerDelay = 250ms});
    site.route("/b", SiteReply{.status = 302, .headers = {{"Location", "/c"}}, .headerDelay = 250ms});
    site.route("/c", SiteReply{.body = "late", .headerDelay = 250ms});
    HTTPClient client = buildFollowClient(1);
    // Each hop takes 250 ms and fits into 600 ms by itself, but three take 750 ms. A limit started
    // afresh at every hop would let the chain through.
    client.setTimeout(600ms);
    const auto start = std::chrono::steady_clock::now();
    auto response = client.send(get(site.url("/a")), 64);
    EXPECT_FALSE(response);
    // A wide margin for slow machines; what matters is that the send gives up instead of waiting
    // on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // The same client and chain succeed with more time, so the earlier failure came from the
    // deadline and not from the redirects. It also shows that the timeout can be changed between
    // sends.
    client.setTimeout(5s);
    auto patient = client.send(get(site.url("/a")), 64);
    ASSERT_TRUE(patient) << patient.error().message;
    EXPECT_EQ(patient->body, "late");
}

TEST(HTTPClientIntegration, SlowHeadersHitTheHeaderLimit)
{
    SiteServer site;
    site.route("/slow", SiteReply{.body = "x", .headerDelay = 5s});
    HTTPClient client = buildClient(1);
    // The total time keeps its default, and the error text must name the wait for headers, so a
    // failure through another limit would not pass the test.
    client.setResponseHeaderTimeout(200ms);
    auto response = client.send(get(site.url("/slow")), 64);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("timeout awaiting response headers"), std::string::npos)
        << response.error().message;
}

TEST(HTTPClientIntegration, BodyBreakingOffAfterHeadersKeepsTheStatus)
{
    SiteServer site;
    site.route("/stall", SiteReply{.body = std::string(4000, 'z'), .bodyStall = 5s});
    HTTPClient client = buildClient(1);
    // The total deadline runs out during the stall, after half of the 4000 bytes have arrived. As
    // the headers were complete, the send counts as a success that carries the partial body.
    client.setTimeout(400ms);
    auto response = client.send(get(site.url("/stall")), 1 << 20);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, std::string(2000, 'z'));
    // Two ways for a body to be short are kept apart: bodyError reports a transfer that broke off,
    // bodyCut a body stopped at the caller's limit. Here the limit of 1 MiB was not reached.
    EXPECT_FALSE(response->bodyError.empty());
    EXPECT_FALSE(response->bodyCut);
}

TEST(HTTPClientIntegration, BodyIsCappedOnDecodedBytes)
{
    SiteServer site;
    // 2^40 bytes are far too many to read to the end, so the test finishes only if the client
    // stops the transfer itself at the cap.
    site.route("/endless", SiteReply{.streamBytes = std::size_t{1} << 40});
    // 16 MiB of zeros packs into a few KiB.
    site.route("/bomb", SiteReply{.headers = {{"Content-Encoding", "gzip"}},
                                  .body = test::gzipBytes(std::string(16 << 20, '\0')),
                                  .contentType = "application/octet-stream"});
    site.route("/small", SiteReply{.body = "<p>compressed</p>", .gzip = true});
    const HTTPClient client = buildClient(1);
    const std::size_t cap = 100'000;

    auto endless = client.send(get(site.url("/endless")), cap);
    ASSERT_TRUE(endless) << endless.error().message;
    EXPECT_EQ(endless->body.size(), cap);
    EXPECT_TRUE(endless->bodyCut);
    EXPECT_TRUE(endless->bodyError.empty());

    auto bomb = client.send(get(site.url("/bomb")), cap);
    ASSERT_TRUE(bomb) << bomb.error().message;
    // The packed body is smaller than the cap, so counting the bytes received would not cut it.
    // Exactly 100,000 zeros and the cut flag show that the count is taken after decoding.
    EXPECT_EQ(bomb->body, std::string(cap, '\0'));
    EXPECT_TRUE(bomb->bodyCut);

    auto small = client.send(get(site.url("/small")), cap);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "<p>compressed</p>");
    EXPECT_FALSE(small->bodyCut);

    // A limit of zero still gives a successful response with its status; only the body is dropped.
    auto none = client.send(get(site.url("/small")), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_TRUE(none->body.empty());
}

TEST(HTTPClientIntegration, OversizedHeadersAreAnError)
{
    SiteServer site;
    // Each field stays below what libcurl takes per line; together they pass our limit.
    std::vector<std::pair<std::string, std::string>> fields;
    // Four fields of a third of the limit each come to four thirds of it, so it is the sum over
    // all header lines that has to be counted.
    for (int i = 0; i < 4; ++i) {
        fields.emplace_back("X-Big-" + std::to_string(i), std::string(kMaxResponseHeaderBytes / 3, 'h'));
    }
    site.route("/fat", SiteReply{.headers = fields, .body = "x"});
    auto response = buildClient(1).send(get(site.url("/fat")), 64);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("headers exceed"), std::string::npos) << response.error().message;
}

TEST(HTTPClientIntegration, RefusedConnectionIsATransportError)
{
    int port = 0;
    {
        // The server exists just long enough to learn a free port. Once it is destroyed nothing
        // listens there, and the connection is refused at once instead of timing out.
        SiteServer gone;
        port = gone.port();
    }
    auto response = buildClient(1).send(get("http://127.0.0.1:" + std::to_string(port) + "/"), 64);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.find("127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
        << "the URL is never quoted: " << response.error().message;
}

TEST(HTTPClientTable, EveryUseHasItsLimits)
{
    const struct {
        ClientUse use;
        int connections;
        // False means that a redirect is handed back to the caller as the response.
        bool follows;
        std::chrono::milliseconds total;
    } cases[] = {
        {ClientUse::PageFetch, 20, false, 30s},       {ClientUse::ExternalCheck, 10, false, 6s},
        {ClientUse::RobotsAtStart, 2, true, 15s},     {ClientUse::Sitemaps, 3, true, 15s},
        {ClientUse::RobotsAtEnd, 5, true, 15s},       {ClientUse::SiteLookups, 3, false, 8s},
        {ClientUse::AutomaticRefetch, 2, false, 45s}, {ClientUse::ManualRefetch, 8, false, 15s},
        {ClientUse::PageSpeedLookups, 3, false, 10s},
    };
    for (const auto& c : cases) {
        // Every use is asked for with the same 20 connections and 30 s, so the differences in the
        // table come from the use and not from the arguments.
        const HTTPClient client = clientFor(c.use, 20, 30s);
        // The use is printed as a number because a scoped enum has no stream output of its own.
        EXPECT_EQ(client.connections(), c.connections) << static_cast<int>(c.use);
        EXPECT_EQ(client.followsRedirects(), c.follows) << static_cast<int>(c.use);
        EXPECT_EQ(client.timeouts().total, c.total) << static_cast<int>(c.use);
    }
    // The number for external checks depends on the one passed in: 20 gives 10 above, and 3 gives
    // 2, so the half is not rounded down.
    EXPECT_EQ(clientFor(ClientUse::ExternalCheck, 3).connections(), 2);
    const HTTPClient refetch = clientFor(ClientUse::AutomaticRefetch);
    // This use has longer limits than the plain client below for each stage as well as in total:
    // 12 s against 8 s for the handshake, and 30 s against 15 s for the headers.
    EXPECT_EQ(refetch.timeouts().tlsHandshake, 12s);
    EXPECT_EQ(refetch.timeouts().responseHeaders, 30s);
    // Built without naming a use or any times, so these are the defaults. The header limit equals
    // the total of 15 s.
    const HTTPClient plain = buildHTTPClient(4, false);
    EXPECT_EQ(plain.timeouts().total, 15s);
    EXPECT_EQ(plain.timeouts().tlsHandshake, 8s);
    EXPECT_EQ(plain.timeouts().responseHeaders, 15s);
}

} // namespace
} // namespace orv
