/*
 * Runs robots.txt and sitemap downloads over HTTP against a SiteServer that each test fills with
 * its own routes. A test picks a client with clientFor, registers replies, calls checkRobots or
 * fetchSitemap, then checks the result and often the requests the server recorded. Downloaded
 * robots text also goes through validateRobots and robotsDisallowPrefixes, so size limits are
 * tested together with the parsers behind them. A route has to be set before the fetch that needs
 * it, and a second route for the same path must replace the first.
 */
#include "crawler/crawl_settings.h"
#include "crawler/sitemap_robots.h"

#include "tests/support/site_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

using test::SiteReply;
using test::SiteServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string urlset(const std::vector<std::string>& locs)
{
    // Locs are inserted without XML escaping, so callers must not pass "&" or "<". White space in
    // a loc reaches the parser as given.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset>";
    for (const auto& loc : locs) {
        xml += "<url><loc>" + loc + "</loc></url>";
    }
    return xml + "</urlset>";
}

std::string sitemapIndex(const std::vector<std::string>& locs)
{
    std::string xml = "<sitemapindex>";
    for (const auto& loc : locs) {
        xml += "<sitemap><loc>" + loc + "</loc></sitemap>";
    }
    return xml + "</sitemapindex>";
}

TEST(RobotsFetchIntegration, FoundOnlyForAFinal200WithText)
{
    SiteServer site;
    const HTTPClient client = clientFor(ClientUse::RobotsAtStart);

    // No route is set yet, so this is the missing-file case: the content must stay empty, not
    // carry the text of an error reply.
    RobotsFile missing = checkRobots(site.origin(), client);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.content, "");

    site.route("/robots.txt", SiteReply{.body = "  \n\t ", .contentType = "text/plain"});
    EXPECT_FALSE(checkRobots(site.origin(), client).found);

    // The final reply decides, not the 301 before it. Line breaks around the text are trimmed,
    // while the one between the two directives stays.
    site.route("/robots.txt", SiteReply{.status = 301, .headers = {{"Location", "/real-robots"}}});
    site.route("/real-robots", SiteReply{.body = "\nUser-agent: *\nDisallow: /x\n\n", .contentType = "text/plain"});
    RobotsFile moved = checkRobots(site.origin(), client);
    EXPECT_TRUE(moved.found);
    EXPECT_EQ(moved.content, "User-agent: *\nDisallow: /x");

    site.route("/robots.txt", SiteReply{.status = 500, .body = "User-agent: *"});
    EXPECT_FALSE(checkRobots(site.origin(), client).found);

    EXPECT_FALSE(checkRobots("not a base", client).found);

    // The first entry belongs to the request for the missing file above. ASSERT leaves the test
    // before an empty list could be indexed.
    const auto seen = site.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0");
    EXPECT_FALSE(seen[0].hasHeader("Accept"));
}

TEST(RobotsFetchIntegration, HugeAndBinaryFilesAreBounded)
{
    SiteServer site;
    const HTTPClient client = clientFor(ClientUse::RobotsAtEnd);
    // The reply is 2^40 bytes long, so the test can only finish if the client stops reading early.
    // The cut text still counts as found, with exactly kRobotsBodyLimit bytes kept.
    site.route("/robots.txt", SiteReply{.contentType = "text/plain", .streamBytes = std::size_t{1} << 40});
    RobotsFile huge = checkRobots(site.origin(), client);
    EXPECT_TRUE(huge.found);
    EXPECT_EQ(huge.content.size(), kRobotsBodyLimit);
    EXPECT_THAT(validateRobots(huge.content),
                ElementsAre("строка 1: нет двоеточия в директиве", "не найден блок User-agent"));

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string junk(20'000, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random());
    }
    site.route("/robots.txt", SiteReply{.body = junk, .contentType = "application/octet-stream"});
    RobotsFile binary = checkRobots(site.origin(), client);
    const auto messages = validateRobots(binary.content);
    // back() on an empty vector is undefined, hence ASSERT here and not EXPECT. The junk may cause
    // other messages first, but the missing-block message comes last.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "не найден блок User-agent");
    EXPECT_THAT(robotsDisallowPrefixes(binary.content), IsEmpty());
}

TEST(SitemapFetchIntegration, SitemapsAndIndexes)
{
    SiteServer site;
    const HTTPClient client = clientFor(ClientUse::Sitemaps);
    // The middle entry has no route. Its failure must add nothing and must not keep /s2.xml from
    // being read.
    site.route("/sitemap.xml",
               SiteReply{.body = sitemapIndex({site.url("/s1.xml"), site.url("/missing.xml"), site.url("/s2.xml")}),
                         .contentType = "application/xml"});
    site.route("/s1.xml", SiteReply{.body = urlset({site.url("/a"), site.url("/a"), " " + site.url("/b")}),
                                    .contentType = "application/xml"});
    site.route("/s2.xml",
               SiteReply{.body = urlset({"https://elsewhere.test/c"}), .contentType = "application/xml", .gzip = true});

    // Results follow the order of the index, then the order inside each sitemap. Repeats, the
    // leading space and a URL on another host all survive, so cleaning them up is left to the
    // caller.
    EXPECT_THAT(fetchSitemap(site.url("/sitemap.xml"), client, 0),
                ElementsAre(site.url("/a"), site.url("/a"), " " + site.url("/b"), "https://elsewhere.test/c"));
    const auto seen = site.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].header("User-Agent"), kBotUserAgent);

    // Depth 4 is past the limit, so nothing is requested: the hit count stays at the 1 left by the
    // index fetch above.
    EXPECT_THAT(fetchSitemap(site.url("/s1.xml"), client, 4), IsEmpty());
    EXPECT_EQ(site.hits("/s1.xml"), 1);
    EXPECT_THAT(fetchSitemap("", client, 0), IsEmpty());
}

TEST(SitemapFetchIntegration, SelfListingIndexStopsAtTheDepthLimit)
{
    SiteServer site;
    site.route("/loop.xml", SiteReply{.body = sitemapIndex({site.url("/loop.xml")}), .contentType = "text/xml"});
    EXPECT_THAT(fetchSitemap(site.url("/loop.xml"), clientFor(ClientUse::Sitemaps), 0), IsEmpty());
    // Depths 0, 1, 2 and 3 each fetch the file once; the call for depth 4 returns before a
    // request.
    EXPECT_EQ(site.hits("/loop.xml"), 4);
}

TEST(SitemapFetchIntegration, BadDocumentsGiveNothing)
{
    SiteServer site;
    const HTTPClient client = clientFor(ClientUse::Sitemaps);
    const std::string good = urlset({site.url("/a")});
    // These gzip bytes come without a Content-Encoding header, so the client has no cue to unpack
    // them and the parser gets packed data. /bomb.xml does send the header, and its small body
    // unpacks to over 16 MiB.
    site.route("/packed.xml.gz", SiteReply{.body = test::gzipBytes(good), .contentType = "application/x-gzip"});
    site.route("/broken.xml",
               SiteReply{.body = "<urlset><url><loc>" + site.url("/a") + "</loc>", .contentType = "application/xml"});
    site.route("/404.xml", SiteReply{.status = 404, .body = good, .contentType = "application/xml"});
    site.route("/huge.xml", SiteReply{.contentType = "application/xml", .streamBytes = kSitemapBodyLimit + 1000});
    site.route("/bomb.xml", SiteReply{.headers = {{"Content-Encoding", "gzip"}},
                                      .body = test::gzipBytes("<urlset>" + std::string(16 << 20, ' ')),
                                      .contentType = "application/octet-stream"});
    site.route("/empty-index.xml", SiteReply{.body = "<sitemapindex/>", .contentType = "application/xml"});
    for (const char* path :
         {"/packed.xml.gz", "/broken.xml", "/404.xml", "/huge.xml", "/bomb.xml", "/empty-index.xml"}) {
        EXPECT_THAT(fetchSitemap(site.url(path), client, 0), IsEmpty()) << path;
    }
}

} // namespace
} // namespace orv
