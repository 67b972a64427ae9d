/*
 * Builds the page and audit records that the workbook tests feed to the exporters, and reads a
 * written package back into a map of its entries. The larger audit fixture starts from uniform
 * pages and alters one or a few fields of each, placing values on both sides of a length boundary
 * or making them equal to a neighbour's. Issue records are then added that refer to some of those
 * pages by URL. Tests depend on the exact lengths, counts and order here, so a changed value can
 * move a page to another sheet.
 */
#include "tests/exports/xlsx_fixture.h"

#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

namespace orv::test {

std::map<std::string, std::string> unzipFile(const std::filesystem::path& file, std::string& error)
{
    std::map<std::string, std::string> entries;
    for (auto& entry : readZipEntries(readFile(file), error)) {
        // The data is moved out of the entry, which is why the loop takes a non-const reference.
        // Should two entries share a name, the later one replaces the earlier.
        entries[entry.name] = std::move(entry.data);
    }
    return entries;
}

// Works on whole strings because a unit may take several bytes in UTF-8, as "я" does, which the
// fill constructor of std::string cannot repeat. A count of 0 gives an empty string.
std::string repeated(std::string_view unit, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

std::vector<PageResult> flatFixturePages()
{
    PageResult first;
    first.URL = "https://example.com/";
    first.Status = 200;
    first.Title = repeated("t", 40);
    first.Desc = repeated("d", 100);
    first.H1 = "Первая\nвторая";
    first.H2Count = 2;
    first.Indexed = "yes";
    first.Links = 9;
    first.LoadTime = 120;
    first.Size = 5120;
    // The ampersand and quotes must survive XML escaping, as must the angle brackets in the second
    // page's OGDesc.
    first.OGTitle = SharedText("OG & \"title\"");
    first.ContentType = SharedText("text/html; charset=utf-8");
    first.InSitemap = true;

    // Description, H1 and several counters are left at their defaults here, so this page shows how
    // unset fields are exported.
    PageResult second;
    second.URL = "https://example.com/товар";
    second.Status = 301;
    second.RedirectTo = SharedText("https://example.com/new");
    second.Title = "Товар";
    second.Links = 3;
    second.Canonical = "https://example.com/canonical";
    second.OGDesc = SharedText("<b>");
    second.ContentType = SharedText(";x");
    return {first, second};
}

PageResult plainPage(std::string url, std::int64_t status)
{
    PageResult page;
    page.Title = "Page title of " + url;
    page.Desc = "A description long enough to stay off its own sheet: " + url;
    page.URL = std::move(url);
    page.Status = status;
    page.H1 = "Heading";
    page.H2Count = 1;
    page.ContentType = SharedText("text/html");
    return page;
}

auditWorkbookData ruleFixture(bool externalAndRedirects)
{
    auditWorkbookData data;
    data.SiteInfo.BaseURL = "https://example.com";
    data.SiteInfo.PSStatus = "done";
    data.SiteInfo.PSMobilePerformance = 41;
    data.SiteInfo.PSPerformance = 87;
    data.SiteInfo.PSLCP = "2,1 с";

    // Refers to the list inside data, so pages added here are in the result. Variations edit
    // pages.back() right after the push, which keeps no element reference across a reallocation.
    auto& pages = data.Internal;
    for (const std::int64_t status : {200, 301, 302, 307, 308, 404, 410, 500, 503}) {
        pages.push_back(plainPage("https://example.com/s" + std::to_string(status), status));
    }
    // Three pages share one hash, while the page after them has a hash of its own; the status
    // pages above have none. This separates equal, unique and absent hashes.
    for (const char* name : {"dup-a", "dup-b", "dup-c"}) {
        pages.push_back(plainPage(std::string("https://example.com/") + name, 200));
        pages.back().ContentHash = "same-hash";
    }
    pages.push_back(plainPage("https://example.com/other-hash", 200));
    pages.back().ContentHash = "unique-hash";

    const std::string sharedTitle = repeated("s", 29) + "!";
    // The lengths 9 and 10, then 70 and 71, sit on either side of a boundary. The shared title has
    // 30 characters; the variants in capitals and with a trailing space differ from it by case or
    // by one space alone.
    const std::pair<const char*, std::string> titles[] = {
        {"title-10", repeated("a", 10)},
        {"title-70", repeated("b", 70)},
        {"title-9", repeated("c", 9)},
        {"title-71", repeated("d", 71)},
        {"shared-a", sharedTitle},
        {"shared-b", sharedTitle},
        {"no-title", ""},
        {"upper-title", repeated("S", 29) + "!"},
        {"spaced-title", sharedTitle + " "},
    };
    for (const auto& [name, title] : titles) {
        pages.push_back(plainPage(std::string("https://example.com/") + name, 200));
        pages.back().Title = title;
    }
    // Sixty letters take 120 bytes, so a length counted in bytes would differ from one counted in
    // characters.
    const std::string sharedDescription = repeated("я", 60);
    const std::pair<const char*, std::string> descriptions[] = {
        {"desc-50", repeated("e", 50)},       {"desc-170", repeated("f", 170)},     {"desc-49", repeated("g", 49)},
        {"desc-shared-a", sharedDescription}, {"desc-shared-b", sharedDescription}, {"no-desc", ""},
    };
    for (const auto& [name, description] : descriptions) {
        pages.push_back(plainPage(std::string("https://example.com/") + name, 200));
        pages.back().Desc = description;
    }

    pages.push_back(plainPage("https://example.com/semicolon", 200));
    // Nothing stands before the semicolon, so the media type is empty although the field is not.
    pages.back().ContentType = SharedText(";charset=utf-8");
    pages.push_back(plainPage("https://example.com/no-h1", 200));
    pages.back().H1.clear();
    pages.push_back(plainPage("https://example.com/no-h2", 200));
    pages.back().H2Count = 0;
    pages.push_back(plainPage("https://example.com/images", 200));
    pages.back().ImgCount = 3;
    pages.back().ImgNoAlt = 1;
    pages.back().OGImage = SharedText("https://example.com/og.png");
    pages.push_back(plainPage("https://example.com/alt-only", 200));
    // ImgCount is not set here, unlike on the page before, so the two image counters can be told
    // apart.
    pages.back().ImgNoAlt = 2;
    // The URL has 20 + 80 = 100 characters, which also stretches the derived title to 114 and the
    // description to 153.
    pages.push_back(plainPage("https://example.com/" + repeated("u", 80), 200));

    LinkRecord link;
    // Source and target are pages added above, and the statuses repeat theirs, 200 and 404, so the
    // records agree with each other.
    link.Source = SharedText("https://example.com/s200");
    link.Target = SharedText("https://example.com/s404");
    link.Anchor = SharedText("Битая ссылка");
    link.Rel = SharedText("nofollow");
    link.Type = SharedText("html");
    link.Status = 404;
    link.SourceStatus = 200;
    link.TargetStatus = 404;
    link.SourceDepth = 1;
    link.TargetDepth = 2;
    link.IsInternal = true;
    link.Nofollow = true;
    link.SourceTitle = SharedText("Page title");
    data.Links.push_back(link);

    IssueRecord issue;
    issue.Code = "broken_links";
    issue.Severity = "high";
    issue.Title = "Broken links";
    // Count matches the two URLs listed below.
    issue.Count = 2;
    issue.Source = "crawl";
    issue.Description = "Ссылки ведут на страницы с ошибкой";
    issue.HowToFix = "Исправьте ссылки";
    issue.URLs = {SharedText("https://example.com/s404"), SharedText("https://example.com/s410")};
    data.Issues.push_back(issue);

    CanonicalIssue canonical;
    canonical.URL = "https://example.com/s200";
    canonical.CanonicalURL = "https://other.example/";
    canonical.Issue = SharedText("canonical_external");
    canonical.Detail = SharedText("на другой хост");
    canonical.Status = 200;
    canonical.CanonicalStatus = 0;
    canonical.Depth = 1;
    canonical.External = true;
    data.CanonicalIssues.push_back(canonical);

    HreflangIssue hreflang;
    hreflang.URL = "https://example.com/s200";
    hreflang.HreflangURL = "https://example.com/en/";
    hreflang.Lang = "en";
    hreflang.Issue = SharedText("hreflang_no_return");
    hreflang.Detail = SharedText("нет обратной ссылки");
    hreflang.Status = 200;
    hreflang.TargetStatus = 200;
    hreflang.Depth = 3;
    data.HreflangIssues.push_back(hreflang);

    SitemapIssue sitemap;
    // This URL is not among the internal pages, in keeping with InCrawl being false and the status
    // 0.
    sitemap.URL = "https://example.com/orphan";
    sitemap.Issue = SharedText("sitemap_not_crawled");
    sitemap.Detail = SharedText("в sitemap, но не найдена");
    sitemap.Status = 0;
    sitemap.Depth = 0;
    sitemap.InCrawl = false;
    sitemap.InSitemap = true;
    data.SitemapIssues.push_back(sitemap);

    // Without the flag both lists stay empty, which lets a test see the workbook with no external
    // pages or redirects.
    if (externalAndRedirects) {
        PageResult external;
        external.URL = "https://other.example/page";
        external.Status = 200;
        external.IsExternal = true;
        external.LoadTime = 80;
        data.External.push_back(external);

        RedirectIssue redirect;
        redirect.URL = "https://example.com/s301";
        redirect.FinalURL = "https://example.com/final";
        redirect.Issue = SharedText("redirect_chain");
        redirect.Detail = SharedText("2 перехода");
        // The chain begins with URL and ends with FinalURL; three addresses make the two hops
        // named in Detail.
        redirect.Chain = {"https://example.com/s301", "https://example.com/s302", "https://example.com/final"};
        redirect.Status = 301;
        redirect.FinalStatus = 200;
        redirect.Depth = 1;
        data.RedirectIssues.push_back(redirect);
    }
    return data;
}

} // namespace orv::test
