#pragma once

// A site on which the path that finds a page first is not its shortest, and
// the click depths a breadth-first walk over its links gives.
//
// The home page links /p before /a, and /p links /t; but /p's reply is held
// until /t has been requested, which only the long way /a, /b, /t can do, so a
// crawl with several workers meets /t first at three clicks where two suffice.
// /x has two parents at one depth, /tie1 (reached first) and /tie2, and /tie1
// is held until /x has been requested, so the crawl meets /x through /tie2.
// /old redirects to /new (one click), which leads to /deep. The sitemap lists
// every page but /b and /old, and /only-sitemap, which nothing links.
//
// Used by the crawler's and the program's tests: the driver on its own, and
// the whole pipeline with its link records and the crawl file.

#include "store/page_records.h"
#include "tests/support/record_builders.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace orv::test {

struct ClickDepthPage {
    std::string path;
    std::vector<std::string> links; // in page order
    std::string redirectTo;         // a 301 to this path instead of a page
    bool listed = true;             // in the sitemap
    std::string heldUntil;          // the reply waits for a request of this path
};

inline const std::vector<ClickDepthPage>& clickDepthPages()
{
    static const std::vector<ClickDepthPage> pages = {
        {"/", {"/p", "/a", "/tie1", "/tie2", "/old"}, "", true, ""},
        {"/p", {"/t"}, "", true, "/t"},
        {"/a", {"/b"}, "", true, ""},
        {"/b", {"/t"}, "", false, ""},
        {"/t", {"/"}, "", true, ""},
        {"/tie1", {"/x"}, "", true, "/x"},
        {"/tie2", {"/x"}, "", true, ""},
        {"/x", {}, "", true, ""},
        {"/old", {}, "/new", false, ""},
        {"/new", {"/deep"}, "", true, ""},
        {"/deep", {"/new"}, "", true, ""},
        {"/only-sitemap", {"/"}, "", true, ""},
    };
    return pages;
}

// Where a row should stand.
struct ClickPlace {
    std::int64_t depth = 0;
    std::string parent;
    std::vector<std::string> path;
};

class ClickDepthSite {
public:
    explicit ClickDepthSite(SiteServer& site) : site_(site)
    {
        std::string sitemap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
        for (const ClickDepthPage& page : clickDepthPages()) {
            if (page.listed) {
                sitemap += "<url><loc>" + site.url(page.path) + "</loc></url>";
            }
            if (!page.redirectTo.empty()) {
                site.route(page.path, {.status = 301, .headers = {{"Location", page.redirectTo}}});
                continue;
            }
            std::string html = "<html><head><title>Page " + page.path + "</title></head><body>";
            for (const std::string& link : page.links) {
                html += "<a href=\"" + link + "\">" + link + "</a> ";
            }
            site.route(page.path, {.body = html + "</body></html>", .holdUntilRequested = page.heldUntil});
        }
        site.route("/sitemap.xml", SiteReply{.body = sitemap + "</urlset>", .contentType = "application/xml"});
    }

    std::string url(const std::string& path) const { return site_.url(path); }

    // The rows a crawl should end with, by URL, and where each stands: the
    // breadth-first walk from the home page over the pages' links (a redirect
    // is one), each page's links in order; with the sitemap read, also the
    // listed page no link reaches, at depth 0 with no parent.
    std::map<std::string, ClickPlace> expected(bool sitemapSeeds) const
    {
        std::map<std::string, const ClickDepthPage*> byPath;
        for (const ClickDepthPage& page : clickDepthPages()) {
            byPath[page.path] = &page;
        }
        std::map<std::string, ClickPlace> places;
        std::deque<std::string> queue = {"/"};
        places[url("/")] = ClickPlace{0, "", {url("/")}};
        while (!queue.empty()) {
            const ClickDepthPage& page = *byPath.at(queue.front());
            queue.pop_front();
            const ClickPlace& from = places.at(url(page.path));
            std::vector<std::string> targets = page.links;
            if (!page.redirectTo.empty()) {
                targets = {page.redirectTo};
            }
            for (const std::string& target : targets) {
                if (places.count(url(target)) != 0) {
                    continue;
                }
                ClickPlace place{from.depth + 1, url(page.path), from.path};
                place.path.push_back(url(target));
                places[url(target)] = place;
                queue.push_back(target);
            }
        }
        if (sitemapSeeds) {
            for (const ClickDepthPage& page : clickDepthPages()) {
                if (page.listed && places.count(url(page.path)) == 0) {
                    places[url(page.path)] = ClickPlace{0, "", {url(page.path)}};
                }
            }
        }
        return places;
    }

    // Every row stands where `expected` puts it, and every expected row is there.
    static void expectPlaces(const std::vector<PageResult>& rows, const std::map<std::string, ClickPlace>& expected)
    {
        std::map<std::string, const PageResult*> byURL;
        for (const PageResult& row : rows) {
            byURL[row.URL] = &row;
        }
        for (const auto& [url, place] : expected) {
            auto found = byURL.find(url);
            if (found == byURL.end()) {
                ADD_FAILURE() << "no row " << url;
                continue;
            }
            const PageResult& row = *found->second;
            EXPECT_EQ(row.Depth, place.depth) << url;
            EXPECT_EQ(row.ParentURL, place.parent) << url;
            EXPECT_EQ(row.CrawlPath, test::sharedTexts(place.path)) << url;
        }
        for (const auto& [url, row] : byURL) {
            EXPECT_EQ(expected.count(url), 1u) << "a row the site should not give: " << url;
        }
    }

private:
    SiteServer& site_;
};

} // namespace orv::test
