/*
 * Builds one audit report in memory from literals, reading no clock, disk or network, so equal
 * calls give equal content and a writer's output can be compared with a stored text. The small
 * page and issue builders take their strings by value and move them into a record. The report
 * builder calls them, then sets the fields they don't cover while the pages are still plain
 * values, and finally shares the pages as report rows.
 */
#pragma once

// One small audit report that exercises every section of the standard report:
// pages with statuses 200, 301, 302, 404 and 500, title duplicate groups of three
// and two pages, one duplicated description pair, a page without description,
// two external URLs, a robots.txt that is present but faulty, no sitemap,
// uniqueness 75.0, PageSpeed 56 on mobile and 69 on desktop, a fixed analysis
// date, and a few issues. The report writers' tests (text, DOCX, exports) share it.

#include "store/audit_records.h"
#include "tests/support/record_builders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

// Sets only these five fields; the others keep the defaults of PageResult, so redirect targets and
// image counts must be set afterwards. Redirect and error pages get the HTML content type too.
inline PageResult fixturePage(std::string url, std::int64_t status, std::string title, std::string desc)
{
    PageResult page;
    page.URL = std::move(url);
    page.Status = status;
    page.ContentType = SharedText("text/html");
    page.Title = std::move(title);
    page.Desc = std::move(desc);
    return page;
}

// The same page as a report record holds it.
inline PageRow fixtureRow(std::string url, std::int64_t status, std::string title, std::string desc)
{
    return std::make_shared<const PageResult>(fixturePage(std::move(url), status, std::move(title), std::move(desc)));
}

inline IssueRecord fixtureIssue(std::string code, std::string severity, std::string title,
                                std::vector<std::string> urls, std::string howToFix, std::string reportText = {})
{
    IssueRecord issue;
    issue.Code = std::move(code);
    issue.Severity = std::move(severity);
    issue.Title = std::move(title);
    // Reads the title back from the record, because the parameter was moved from on the line
    // before.
    issue.Description = issue.Title + " found";
    issue.HowToFix = std::move(howToFix);
    // Count follows from the list, so the two cannot disagree: five URLs give 5.
    issue.Count = static_cast<std::int64_t>(urls.size());
    issue.URLs = test::sharedTexts(urls);
    issue.Source = "crawl";
    issue.ReportText = std::move(reportText);
    return issue;
}

inline AuditReport standardFixtureReport()
{
    AuditReport report;
    report.SiteURL = "https://shop.example/";

    SiteInfo& site = report.SiteInfo;
    site.BaseURL = "https://shop.example";
    site.Title = "Shop Example";
    site.Status = 200;
    site.IsHTTPS = true;
    site.RobotsExists = true;
    // The misspelled directive stands on the second line, which the entry in RobotsIssues names.
    // Correcting the spelling would make the fixture contradict itself.
    site.RobotsContent = "User-agent: *\nDisalow: /cart\n";
    site.RobotsIssues = {"line 2: unknown directive"};
    site.AnalysisDate = "14.03.2025 10:20:30";
    site.UniqueChecked = true;
    site.UniquePercent = 75.0;
    site.UniqueProvider = "Content Watch";
    site.PSPerformance = 69;
    site.PSAccessibility = 91;
    site.PSBestPractices = 96;
    site.PSSEO = 100;
    site.PSMobilePerformance = 56;
    site.PSMobileAccessibility = 88;
    site.PSMobileBestPractices = 79;
    site.PSMobileSEO = 92;
    site.PSStatus = "done";

    report.RobotsExists = true;
    report.RobotsOK = false;
    report.RobotsIssues = site.RobotsIssues;
    report.SitemapOK = false;

    const std::string base = "https://shop.example";
    // The order matters: the code below picks rows 1, 6 and 7 by position, so a row inserted
    // before them shifts those changes to other pages. The third catalog title has spaces around
    // it and joins the group of three only when titles are compared trimmed.
    std::vector<PageResult> rows = {
        fixturePage(base + "/", 200, "Shop Example", "Everything for the home"),
        fixturePage(base + "/catalog", 200, "Catalog", "All our goods"),
        fixturePage(base + "/catalog?page=2", 200, "Catalog", "All our goods"),
        fixturePage(base + "/catalog?page=3", 200, " Catalog ", ""),
        fixturePage(base + "/about", 200, "About us", "Who we are"),
        fixturePage(base + "/contacts", 200, "About us", "How to reach us"),
        fixturePage(base + "/old-price", 301, "", ""),
        fixturePage(base + "/promo", 302, "", ""),
        fixturePage(base + "/missing", 404, "Not found", ""),
        fixturePage(base + "/checkout", 500, "", ""),
    };
    rows[6].RedirectTo = SharedText(base + "/catalog");
    rows[7].RedirectTo = SharedText(base + "/catalog?page=2");
    rows[1].ImgCount = 4;
    rows[1].ImgNoAlt = 2;
    // The vector is moved away here, so changes to single pages must come before this line.
    report.Rows = shareRows(std::move(rows));

    PageResult partner;
    partner.URL = "https://partner.example/";
    partner.Status = 200;
    partner.IsExternal = true;
    PageResult social;
    social.URL = "https://social.example/shop";
    // This 404 belongs to an external page and is not among the URLs of the HTTP error issue
    // below.
    social.Status = 404;
    social.IsExternal = true;
    report.External = shareRows({partner, social});

    // The issues are written by hand, not computed from the rows, so a changed status, title or
    // description must be carried over here.
    report.Issues = {
        fixtureIssue("http_4xx_5xx", "critical", "HTTP 4xx/5xx", {base + "/missing", base + "/checkout"},
                     "Fix or remove the failing pages."),
        fixtureIssue("robots", "high", "Robots.txt Issue", {base + "/robots.txt"}, "Correct robots.txt.",
                     "robots.txt has an unknown directive."),
        fixtureIssue("redirects", "medium", "Redirect URLs", {base + "/old-price", base + "/promo"},
                     "Link to the final URLs."),
        fixtureIssue("duplicate_title", "medium", "Duplicate Title",
                     {base + "/about", base + "/catalog", base + "/catalog?page=2", base + "/catalog?page=3",
                      base + "/contacts"},
                     "Give every page its own title."),
        fixtureIssue("missing_description", "medium", "Missing Description", {base + "/catalog?page=3"},
                     "Write a description."),
    };
    return report;
}

} // namespace orv::test
