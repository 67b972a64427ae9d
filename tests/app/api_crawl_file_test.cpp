#include "analysis/crawl_file.h"
#include "store/audit_store.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace orv {
namespace {

using CrawlFileRoute = test::AuditsFolderTest;

PageResult row(const std::string& url, std::int64_t status, std::int64_t depth)
{
    PageResult r;
    r.URL = url;
    r.Status = status;
    r.Depth = depth;
    return r;
}

LinkRecord link(const std::string& source, const std::string& target)
{
    LinkRecord l;
    l.Source = source;
    l.Target = target;
    l.Type = "html";
    l.IsInternal = true;
    return l;
}

// A file saved without issue tables is completed as it opens, through the
// application's own completion: its links get both ends' statuses and depths.
TEST_F(CrawlFileRoute, OpeningAFileWithoutTablesCompletesItsLinks)
{
    CrawlFile file;
    file.BaseURL = "https://o.test";
    PageResult moved = row("https://o.test/old", 301, 1);
    moved.RedirectTo = "https://o.test/";
    file.Internal = shareRows({row("https://o.test/", 200, 0), row("https://o.test/gone", 404, 2), moved});
    file.Links =
        LinkList({link("https://o.test/", "https://o.test/gone"), link("https://o.test/", "https://o.test/old"),
                  link("https://o.test/gone", "https://elsewhere.test/")});
    std::ostringstream out;
    ASSERT_TRUE(writeCrawlFile(out, file));
    writeFile("o.wrcrawl.json", out.str());

    PackageState program;

    AppState& state = program.appState;
    const HttpReply reply = test::callAPI(program, "GET", "/api/open/crawl", "path=o.wrcrawl.json");
    ASSERT_EQ(reply.status, 200) << reply.body;

    const std::vector<LinkRecord> links = state.snapLinks();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(std::tie(links[0].SourceStatus, links[0].TargetStatus, links[0].TargetDepth, links[0].Status),
              std::make_tuple(200, 404, 2, 404));
    EXPECT_EQ(links[0].TargetURL, "https://o.test/gone");
    EXPECT_EQ(std::tie(links[1].TargetStatus, links[1].TargetDepth), std::make_tuple(301, 1));
    EXPECT_EQ(std::tie(links[2].SourceStatus, links[2].SourceDepth, links[2].TargetStatus), std::make_tuple(404, 2, 0));
}

} // namespace
} // namespace orv
