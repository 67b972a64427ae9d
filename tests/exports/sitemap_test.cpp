/*
 * Checks which crawled pages are selected for a sitemap and the exact text written for them. The
 * small page builders change a single field of a stock page, so a row of a test table differs from
 * its neighbours just in what it tests. Selection is checked first on in-memory rows and the image
 * rule on bare URLs; the later tests then write real files into a sandbox folder and compare them
 * whole, which ties down order, escaping and namespaces together. The last test forces a write
 * error and looks at what stays on disk.
 */
#include "exports/sitemap.h"

#include "tests/exports/export_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

PageResult withStatus(std::string url, std::int64_t status)
{
    // The lambda captures this function's parameter by reference, so it must run during the call
    // to page(); storing it for later would leave a dangling reference.
    return test::page(std::move(url), [&](PageResult& r) { r.Status = status; });
}
PageResult withIndexed(std::string url, std::string indexed)
{
    return test::page(std::move(url), [&](PageResult& r) { r.Indexed = indexed; });
}
PageResult withType(std::string url, std::string type)
{
    return test::page(std::move(url), [&](PageResult& r) { r.ContentType = SharedText(type); });
}
PageResult withCanonical(std::string url, std::string canonical)
{
    return test::page(std::move(url), [&](PageResult& r) { r.Canonical = canonical; });
}

TEST(SitemapRows, SelectsIndexablePagesThatAreTheirOwnCanonical)
{
    // The selected list is compared as a whole vector, so it fixes the order of the rows as well
    // as their number, and its URLs are spelled as the row keeps them.
    struct Case {
        const char* name;
        std::vector<PageResult> pages;
        std::vector<std::string> selected;
    };
    // In the first case three spellings trim to one URL and the earliest wins. In the second the
    // 404 page does not claim the URL, so the 200 page is kept, with its trailing space: selection
    // compares trimmed URLs but leaves the row as it was. In the canonical case /b stays because
    // host case and a final slash do not count as a difference, /c because a blank canonical means
    // none, and /d because a fragment is ignored; /e goes, since ?page=2 names another page.
    const std::vector<Case> cases{
        {"a trailing space names the same URL",
         {test::page("https://ex.com/a"), test::page("https://ex.com/a "), test::page(" https://ex.com/a\t")},
         {"https://ex.com/a"}},
        {"a page passed over blocks nothing",
         {withStatus("https://ex.com/a", 404), withStatus("https://ex.com/a ", 200)},
         {"https://ex.com/a "}},
        {"blank URLs are left out", {test::page(""), test::page("  ")}, {}},
        {"pages answered 2xx only: no redirect, no error",
         {withStatus("s0", 0), withStatus("s1", 1), withStatus("s200", 200), withStatus("s299", 299),
          withStatus("s301", 301), withStatus("s399", 399), withStatus("s400", 400), withStatus("s404", 404),
          withStatus("s500", 500), withStatus("neg", -1)},
         {"s200", "s299"}},
        {"indexed compared exactly with no",
         {withIndexed("no", "no"), withIndexed("empty", ""), withIndexed("yes", "yes"), withIndexed("No", "No"),
          withIndexed("padded", " no")},
         {"empty", "yes", "No", "padded"}},
        {"content types",
         {withType("html", "text/html; charset=utf-8"), withType("xml", "application/xml"), withType("none", ""),
          withType("xhtml", "APPLICATION/XHTML+XML"), withType("pdf", "application/pdf"), withType("png", "image/png"),
          withType("js", "text/javascript")},
         {"html", "xhtml"}},
        {"a page canonicalised elsewhere hands its place to the canonical",
         {withCanonical("https://ex.com/tutorial/", "https://ex.com/tutorial/"),
          withCanonical("https://ex.com/tutorial/index.html", "https://ex.com/tutorial/"),
          withCanonical("https://ex.com/b", "https://EX.com/b/"), withCanonical("https://ex.com/c", " "),
          withCanonical("https://ex.com/d", "https://ex.com/d#top"),
          withCanonical("https://ex.com/e", "https://ex.com/e?page=2")},
         {"https://ex.com/tutorial/", "https://ex.com/b", "https://ex.com/c", "https://ex.com/d"}},
    };
    for (const auto& c : cases) {
        // The case name is streamed because the vectors alone would not tell which rule broke.
        EXPECT_EQ(test::urlsOf(sitemapExportRows(c.pages)), c.selected) << c.name;
    }
}

TEST(LooksImageURL, ByTheExtensionBeforeQueryOrFragment)
{
    struct Case {
        const char* url;
        bool image;
    };
    // The extension must end the path, whatever its letter case, once the query or fragment is cut
    // off. So a.css?x.png is judged as a.css and thumb?file=a.jpg as thumb, both false, while
    // PHOTO.JPG?size=large&v=2 is judged as PHOTO.JPG. The entries .jpe and .svgz guard against
    // matching a mere prefix or a longer extension, and /jpg against matching without a dot.
    const std::vector<Case> cases{
        {"https://ex.com/a.jpg", true},
        {"https://ex.com/PHOTO.JPG?size=large&v=2", true},
        {"https://ex.com/a.jpeg#top", true},
        {"https://ex.com/a.png", true},
        {"https://ex.com/a.webp", true},
        {"https://ex.com/a.gif", true},
        {"https://ex.com/a.SVG", true},
        {"https://ex.com/a.jpe", false},
        {"https://ex.com/a.svgz", false},
        {"https://ex.com/a.js", false},
        {"https://ex.com/a.css?x.png", false},
        {"https://ex.com/a.jpg/page", false},
        {"https://ex.com/thumb?file=a.jpg", false},
        {"https://ex.com/jpg", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looksImageURL(c.url), c.image) << c.url;
    }
}

TEST(SitemapXML, WritesOneEntryPerSelectedPageWithEscapedURLs)
{
    test::SandboxDir folder;
    const auto path = folder / "sitemap.xml";
    // Three inputs give two entries: the padded URL is trimmed and has its &, < and > escaped, the
    // 404 page is dropped, and the Cyrillic path is expected as plain UTF-8, not percent-encoded.
    const Status written = exportSitemapXML(path, {
                                                      test::page("  https://ex.com/?a=1&b=<2>  "),
                                                      withStatus("https://ex.com/gone", 404),
                                                      test::page("https://ex.com/страница"),
                                                  });
    // ASSERT leaves the test here on failure, so the file is not read after a failed write. The
    // message is streamed in the failure branch alone, where error() has a value to give.
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(test::readFile(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                                    "  <url>\n"
                                    "    <loc>https://ex.com/?a=1&amp;b=&lt;2&gt;</loc>\n"
                                    "  </url>\n"
                                    "  <url>\n"
                                    "    <loc>https://ex.com/страница</loc>\n"
                                    "  </url>\n"
                                    "</urlset>\n");
    // The mask limits the check to the owner's read and write bits; group and other bits may
    // differ between environments and are not compared.
    EXPECT_EQ(test::permissionsOf(path) & 0600u, 0600u);
}

TEST(SitemapXML, NoSelectedPageGivesAnEmptyUrlset)
{
    test::SandboxDir folder;
    ASSERT_TRUE(exportSitemapXML(folder / "s.xml", {withStatus("https://ex.com/", 0)}));
    // This page has the default status and would enter the plain sitemap; it is missing here
    // because it lists no image. The line above gets its empty set from status 0, which is not
    // 2xx.
    ASSERT_TRUE(exportImageSitemapXML(folder / "i.xml", {test::page("https://ex.com/")}));
    EXPECT_EQ(test::readFile(folder / "s.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                                                "</urlset>\n");
    // The image namespace is declared even when no image element uses it, so the header does not
    // depend on the pages.
    EXPECT_EQ(test::readFile(folder / "i.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
                                                "xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n"
                                                "</urlset>\n");
}

TEST(ImageSitemapXML, ListsEachPagesDistinctImagesAndLeavesOutPagesWithout)
{
    test::SandboxDir folder;
    const auto path = folder / "images.xml";
    const std::vector<PageResult> pages{
        test::page("https://ex.com/a",
                   [](PageResult& r) {
                       // Seven resources leave two images: the padded Logo.JPG and its repeat
                       // become one after trimming, the blank is skipped, and the script, .jpe and
                       // .svgz are not images. The query stays part of the written URL.
                       r.Resources = {
                           "https://ex.com/app.js", " https://ex.com/Logo.JPG?v=2 ", "https://ex.com/Logo.JPG?v=2", "",
                           "https://ex.com/x.jpe",  "https://ex.com/y.svgz",         "https://ex.com/a&b.png"};
                   }),
        test::page("https://ex.com/scripts",
                   [](PageResult& r) {
                       r.Resources = {"https://ex.com/app.js", "https://ex.com/site.css"};
                   }),
        test::page("https://ex.com/gone",
                   [](PageResult& r) {
                       r.Status = 404;
                       // The image is valid, so the page can be left out for its status alone:
                       // page selection also applies to the image sitemap.
                       r.Resources = {"https://ex.com/gone.png"};
                   }),
        test::page("https://ex.com/b", [](PageResult& r) { r.Resources = {"https://ex.com/a&b.png"}; }),
    };
    const Status written = exportImageSitemapXML(path, pages);
    ASSERT_TRUE(written) << written.error().message;
    // The image a&b.png is expected under both /a and /b, because repeats are dropped within a
    // page and not across the whole file.
    EXPECT_EQ(test::readFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
              "xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n"
              "  <url>\n"
              "    <loc>https://ex.com/a</loc>\n"
              "    <image:image><image:loc>https://ex.com/Logo.JPG?v=2</image:loc></image:image>\n"
              "    <image:image><image:loc>https://ex.com/a&amp;b.png</image:loc></image:image>\n"
              "  </url>\n"
              "  <url>\n"
              "    <loc>https://ex.com/b</loc>\n"
              "    <image:image><image:loc>https://ex.com/a&amp;b.png</image:loc></image:image>\n"
              "  </url>\n"
              "</urlset>\n");

    // The page of scripts and style sheets still belongs in the plain sitemap.
    ASSERT_TRUE(exportSitemapXML(folder / "sitemap.xml", pages));
    EXPECT_NE(test::readFile(folder / "sitemap.xml").find("<loc>https://ex.com/scripts</loc>"), std::string::npos);
}

TEST(ImageSitemapXML, APageListsItsFirstHundredImages)
{
    test::SandboxDir folder;
    const auto path = folder / "images.xml";
    PageResult many = test::page("https://ex.com/gallery", [](PageResult& r) {
        // Pushes 300 resources for 150 distinct images. If repeats used up the quota, the first
        // hundred entries would end at img49, and the check for img99 below would fail.
        for (int i = 0; i < 150; ++i) {
            r.Resources.push_back("https://ex.com/img" + std::to_string(i) + ".png");
            r.Resources.push_back("https://ex.com/img" + std::to_string(i) + ".png"); // repeats do not count
        }
    });
    ASSERT_TRUE(exportImageSitemapXML(path, {many}));
    const std::string text = test::readFile(path);
    std::size_t count = 0;
    // Resuming one character past the last match finds the next opening tag; the closing tag and
    // image:loc do not contain the searched text, so an image counts once.
    for (std::size_t at = text.find("<image:image>"); at != std::string::npos;
         at = text.find("<image:image>", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, kSitemapImagesPerPage);
    // Numbering starts at 0, so the hundredth distinct image is img99. Its presence and the
    // absence of img100 show that the first images are kept, in order.
    EXPECT_NE(text.find("img99.png"), std::string::npos);
    EXPECT_EQ(text.find("img100.png"), std::string::npos);
}

TEST(SitemapXML, AFailedWriteLeavesNothingBehind)
{
    test::SandboxDir folder;
    // A directory already standing at the target path makes the write fail without relying on file
    // permissions.
    fs::create_directory(folder / "sitemap.xml");
    const Status written = exportSitemapXML(folder / "sitemap.xml", {test::page("https://ex.com/")});
    ASSERT_FALSE(written);
    // rfind with position 0 is a prefix test; the text after the prefix is left open because it
    // may depend on the system.
    EXPECT_EQ(written.error().message.rfind("write ", 0), 0u);
    // The directory made above is the single entry expected, so a leftover temporary file under
    // another name would fail the test.
    EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"sitemap.xml"});
}

} // namespace
} // namespace orv
