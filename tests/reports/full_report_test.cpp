/*
 * Checks the text of the full audit report at two levels. Whole reports are built from a filled
 * audit, from the audit shared with the standard report and from nearly empty ones, and are
 * compared with golden files or text written out here. Single section functions, which append to a
 * string, are then called on their own to test empty data, errors and sort order, followed by the
 * small label functions. Audit records are plain values filled in by hand; a test that needs a
 * fixed text also sets the audit date, since a blank date is replaced by today's.
 */
#include "reports/full_report.h"

#include "core/time_format.h"
#include "tests/reports/report_fixture.h"
#include "tests/support/record_builders.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace orv {
namespace {

// Gives an HTML page with just an address and a status. The other fields keep their defaults, so a
// test sets only what it wants to see in the report.
PageResult page(std::string url, std::int64_t status)
{
    PageResult row;
    row.URL = std::move(url);
    row.Status = status;
    row.ContentType = SharedText("text/html");
    return row;
}

// The count is set apart from the URL list and need not match it: an issue can stand for 25 URLs
// and carry two of them.
IssueRecord issue(std::string code, std::string severity, std::string title, std::int64_t count,
                  std::vector<std::string> urls, std::string source)
{
    IssueRecord record;
    record.Code = std::move(code);
    record.Severity = std::move(severity);
    record.Title = std::move(title);
    record.Count = count;
    record.URLs = test::sharedTexts(urls);
    record.Source = std::move(source);
    return record;
}

// A small audit that reaches every section of the full report: pages of seven
// statuses, duplicate titles and descriptions, images without alt, external
// pages, the four issue tables and a library with a short URL list.
AuditReport fixtureReport()
{
    AuditReport report;
    // Several values here have spaces around them, such as the address, the date and the mobile
    // screenshot, so the golden text shows how outer spaces are treated in each place.
    report.SiteURL = "  https://example.com/  ";
    SiteInfo& site = report.SiteInfo;
    site.AnalysisDate = " 01.02.2024 10:00:00 ";
    // Deliberately not the number of sitemap URLs listed below, which is three. The golden text
    // thus shows which of the two numbers the report prints.
    site.SitemapCount = 120;
    site.PSMobilePerformance = 45;
    site.PSMobileAccessibility = 80;
    site.PSMobileBestPractices = 92;
    site.PSMobileSEO = 100;
    site.PSPerformance = 96;
    site.PSAccessibility = 88;
    site.PSBestPractices = 100;
    site.PSSEO = 91;
    site.PSLCP = "2.1 s";
    site.PSCLS = "0.05";
    // A value of blanks only, between metrics that are filled in, to cover a metric without
    // content.
    site.PSTBT = "  ";
    site.PSSI = "3.4 s";
    site.PSStatus = " done ";
    site.ScreenshotMobile = "  data:image/png;base64,QUJD  ";
    site.Screenshot = "data:image/jpeg;base64,REVG";
    site.UniqueChecked = true;
    // The second decimal shows the rounding: the report prints one decimal, so this becomes 87.5.
    site.UniquePercent = 87.54;
    site.UniqueProvider = "Content Watch";

    report.RobotsExists = true;
    report.RobotsOK = false;
    // The second entry is blank, so the golden text also fixes what becomes of an issue without
    // text.
    report.RobotsIssues = {"Disallow: / закрывает весь сайт", "   "};
    report.SitemapOK = true;
    report.SitemapURLs = {"https://example.com/", "https://example.com/a", "https://example.com/b"};
    SitemapIssue non200;
    non200.URL = "https://example.com/gone";
    non200.Issue = SharedText("sitemap_url_non_200");
    non200.Status = 404;
    SitemapIssue custom;
    custom.URL = "https://example.com/b";
    // This code is not among those in the label test below. A code without a label of its own is
    // printed with its underscores turned into spaces.
    custom.Issue = SharedText("sitemap_lastmod_in_future");
    custom.Detail = SharedText("  lastmod 2031-01-01 ");
    report.SitemapIssues = {non200, custom};

    PageResult home = page("https://example.com/", 200);
    home.Title = "Главная";
    home.Desc = "Описание сайта";
    home.LoadTime = 85;
    home.InSitemap = true;
    home.Canonical = "https://example.com/";
    PageResult a = page("https://example.com/a", 200);
    // The titles of these three pages differ only in outer spaces, as do the two descriptions, so
    // the golden text fixes how they are grouped as duplicates. This page has no description and
    // so also belongs to the missing ones.
    a.Title = " Главная ";
    a.ImgNoAlt = 3;
    PageResult b = page("https://example.com/b", 200);
    b.Title = "Главная";
    b.Desc = "Описание сайта ";
    PageResult moved = page("https://example.com/old", 301);
    moved.RedirectTo = SharedText("https://example.com/new");
    moved.Title = "Старая";
    // A redirecting page that is in the sitemap and has a load time, so that its line carries
    // nearly all the optional pieces.
    moved.InSitemap = true;
    moved.LoadTime = 120;
    PageResult temporary = page("https://example.com/tmp", 307);
    temporary.RedirectTo = SharedText("https://example.com/b");
    PageResult forbidden = page("https://example.com/secret", 403);
    forbidden.Title = "Доступ закрыт";
    PageResult missing = page("https://example.com/gone", 404);
    // The same title as the 403 page. The golden text therefore also settles whether error pages
    // count in the duplicate titles.
    missing.Title = "Доступ закрыт";
    missing.ImgNoAlt = 1;
    PageResult broken = page("https://example.com/api", 503);
    // Status 0 stands for a page that gave no HTTP answer.
    PageResult silent = page("https://example.com/slow", 0);
    report.Rows = shareRows({home, a, b, moved, temporary, forbidden, missing, broken, silent});

    PageResult out1 = page("https://other.org/", 200);
    out1.LoadTime = 40;
    PageResult out2 = page("http://moved.net/", 301);
    out2.RedirectTo = SharedText("https://moved.net/");
    report.External = shareRows({out1, out2});
    // Three blank records are enough here to give the report a link count other than zero.
    report.Links = LinkList(std::vector<LinkRecord>(3));

    // The three issues differ in how much they carry. The first has a count of 25 with two URLs
    // and a severity with spaces and capitals; the second has no title; the third has neither
    // severity nor source, which the label functions turn into "Инфо" and "Разное".
    std::vector<IssueRecord> issues = {
        issue("http_4xx", " HIGH ", "HTTP 4xx", 25, {"https://example.com/gone", "https://example.com/secret"},
              "Crawl"),
        issue("sitemap_url_non_200", "medium", "", 1, {"https://example.com/gone"}, "sitemap"),
        issue("custom_check", "", "custom_check_name", 1, {"https://example.com/a"}, ""),
    };
    // Only the first issue gets a description and advice, so the golden text shows an entry with
    // these lines and entries without them.
    issues[0].Description = "  Страницы отвечают ошибкой клиента. ";
    issues[0].HowToFix = "Исправьте ссылки или верните страницы.";
    report.Issues = std::move(issues);

    // The first redirect fills every field set in this fixture, and the second has just an address
    // and a code. Together they show which pieces of a line are left out when there is nothing to
    // print.
    RedirectIssue chain;
    chain.URL = "https://example.com/old";
    chain.FinalURL = "https://example.com/new";
    chain.Issue = SharedText("redirect_chain");
    chain.Status = 301;
    chain.FinalStatus = 200;
    chain.Chain = {"https://example.com/old", "https://example.com/mid", "https://example.com/new"};
    chain.Detail = SharedText("3 шага");
    RedirectIssue bare;
    bare.URL = "https://example.com/tmp";
    bare.Issue = SharedText("redirect_temporary");
    report.RedirectIssues = {chain, bare};

    CanonicalIssue canonical;
    canonical.URL = "https://example.com/a";
    canonical.CanonicalURL = "https://example.com/";
    canonical.Issue = SharedText("canonical_points_elsewhere");
    canonical.Status = 200;
    canonical.CanonicalStatus = 200;
    // A chain of two addresses, one shorter than the redirect's, and no detail text, so this row
    // covers a canonical issue without a closing remark.
    canonical.Chain = {"https://example.com/a", "https://example.com/"};
    report.CanonicalIssues = {canonical};

    HreflangIssue hreflang;
    hreflang.URL = "https://example.com/";
    hreflang.HreflangURL = "https://example.com/en/";
    hreflang.Lang = "en";
    hreflang.Issue = SharedText("hreflang_target_404");
    // Only the target's status is set; the status of the page itself is left at its default.
    hreflang.TargetStatus = 404;
    hreflang.Detail = SharedText("цель не отвечает");
    report.HreflangIssues = {hreflang};
    return report;
}

// Compares with a golden file; ORV_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& text, const std::string& name)
{
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/golden/" + name;
    // Any value will do, as only the presence of the variable is tested. The test then passes
    // without comparing anything, so the new file has to be checked by eye.
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    const std::string golden = test::readFile(path);
    // A missing or empty golden file stops here with its path, instead of a long difference
    // against nothing.
    ASSERT_FALSE(golden.empty()) << "missing golden file " << path;
    EXPECT_EQ(text, golden);
}

TEST(FullReport, FixtureGivesTheGoldenText)
{
    expectGolden(buildFullReportText(fixtureReport()), "full_report.txt");
}

// The audit the standard report's golden text comes from, so the two reports of
// one audit can be read side by side.
TEST(FullReport, SharedFixtureGivesItsGoldenText)
{
    expectGolden(buildFullReportText(test::standardFixtureReport()), "full_report_standard_fixture.txt");
}

TEST(FullReport, EmptyAuditWritesOnlyTheHeadTheTwoFileSectionsAndTheWorks)
{
    AuditReport report;
    // A date is needed even in an empty audit: without it the report would print the current day
    // and the expected text would hold for one day only.
    report.SiteInfo.AnalysisDate = "01.02.2024";
    // Counts of zero are still printed in the head, while sections with no data vanish completely.
    // With no robots.txt and no sitemap, both files are listed as work next to the webmaster
    // panels.
    EXPECT_EQ(buildFullReportText(report), "ПОЛНЫЙ ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА\n\n"
                                           "Сводка аудита\n"
                                           "Сайт: \n"
                                           "Дата аудита: 01.02.2024\n"
                                           "Внутренние URL: 0\n"
                                           "Внешние URL: 0\n"
                                           "Ссылки: 0\n"
                                           "Проблемы: 0\n"
                                           "URL в sitemap: 0\n\n"
                                           "Индексация сайта - robots.txt\n"
                                           "Файл robots.txt не найден.\n\n"
                                           "Индексация сайта - sitemap.xml\n"
                                           "Файл sitemap.xml не найден, пустой, устарел или не был корректно "
                                           "обработан.\n\n"
                                           "Список необходимых работ:\n"
                                           "Добавление сайта в панели вебмастера\n"
                                           "Корректное составление файла robots.txt\n"
                                           "Обновление файла sitemap.xml\n\n");
}

// A sitemap the crawl did not read: the head line and the section say it was
// not checked, and why; no work is listed for it.
TEST(FullReport, SitemapNotReadIsNotCheckedRatherThanMissing)
{
    AuditReport report;
    report.RobotsExists = true;
    // With robots.txt in order, its entry disappears from the list of works, leaving the webmaster
    // panels as the only one.
    report.RobotsOK = true;
    report.SiteInfo.AnalysisDate = "01.02.2024";
    report.Sitemaps = SitemapReading::TurnedOff;
    EXPECT_EQ(buildFullReportText(report), "ПОЛНЫЙ ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА\n\n"
                                           "Сводка аудита\n"
                                           "Сайт: \n"
                                           "Дата аудита: 01.02.2024\n"
                                           "Внутренние URL: 0\n"
                                           "Внешние URL: 0\n"
                                           "Ссылки: 0\n"
                                           "Проблемы: 0\n"
                                           "URL в sitemap: не проверялся (чтение sitemap выключено в настройках "
                                           "аудита)\n\n"
                                           "Индексация сайта - robots.txt\n"
                                           "robots.txt найден, критичных проблем не обнаружено.\n\n"
                                           "Индексация сайта - sitemap.xml\n"
                                           "Sitemap.xml: не проверялся (чтение sitemap выключено в настройках "
                                           "аудита)\n\n"
                                           "Список необходимых работ:\n"
                                           "Добавление сайта в панели вебмастера\n\n");
    // The same report with another reason for not reading the sitemap. Just the sitemap section is
    // built this time, as it is the part that names the reason.
    report.Sitemaps = SitemapReading::URLList;
    std::string section;
    appendFullSitemapSection(section, report);
    EXPECT_EQ(section, "Индексация сайта - sitemap.xml\nSitemap.xml: не проверялся (аудит по списку URL)\n\n");
}

TEST(FullReport, SectionsAtTheirEdges)
{
    // The section functions share one signature and append to the string they are given. This
    // wrapper hands each a new string, so a result holds that section and nothing from the one
    // before.
    const auto section = [](void (*append)(std::string&, const AuditReport&), const AuditReport& report) {
        std::string out;
        append(out, report);
        return out;
    };
    // One report is changed step by step through the whole test, so every block relies on the
    // values set above it. Moving a block can change what it sees.
    AuditReport report;
    report.RobotsExists = true;
    report.RobotsOK = true;
    // With RobotsOK set, the list of issues is not printed, even when it has entries.
    report.RobotsIssues = {"ignored"};
    EXPECT_EQ(section(appendFullRobotsSection, report),
              "Индексация сайта - robots.txt\nrobots.txt найден, критичных проблем не обнаружено.\n\n");

    report.SitemapOK = true;
    report.SiteInfo.SitemapCount = 120;
    // No URL list is set here, so the count comes from SiteInfo.
    EXPECT_EQ(sitemapURLCount(report), 120);
    EXPECT_EQ(section(appendFullSitemapSection, report),
              "Индексация сайта - sitemap.xml\nВ sitemap найдено URL: 120.\nПроблем sitemap не обнаружено.\n\n");
    // The count line depends on the number alone: it stays when the sitemap is not OK, and only
    // the line below it changes.
    report.SitemapOK = false;
    EXPECT_EQ(section(appendFullSitemapSection, report),
              "Индексация сайта - sitemap.xml\nВ sitemap найдено URL: 120.\n"
              "Файл sitemap.xml не найден, пустой, устарел или не был корректно обработан.\n\n");

    // Without scores, metrics or an error the section is left out together with its heading.
    EXPECT_EQ(section(appendFullPageSpeedSection, report), "");
    // An error does not hide the metrics that did arrive: both lines are printed, the error
    // trimmed and first.
    report.SiteInfo.PSError = " quota exceeded ";
    report.SiteInfo.PSFCP = "1.2 s";
    EXPECT_EQ(section(appendFullPageSpeedSection, report),
              "Оптимизация сайта по скорости загрузки\nОшибка PageSpeed: quota exceeded\nFCP: 1.2 s\n\n");

    EXPECT_EQ(section(appendFullUniquenessSection, report), "");
    report.SiteInfo.UniqueChecked = true;
    report.SiteInfo.UniquePercent = 87.54;
    EXPECT_EQ(section(appendFullUniquenessSection, report), "Контент сайта\nУникальность текста: 87.5%.\n\n");
    // The percentage is still set from the step above, but with the check marked as not done only
    // the error is shown.
    report.SiteInfo.UniqueChecked = false;
    report.SiteInfo.UniqueError = " HTTP 500 ";
    EXPECT_EQ(section(appendFullUniquenessSection, report),
              "Контент сайта\nОшибка проверки уникальности: HTTP 500\n\n");

    std::string library;
    // The heading line joins severity, title, count and source, each in its Russian form, and the
    // URLs follow one per line. The code "x" does not appear.
    appendFullIssuesLibrarySection(library, {issue("x", "low", "Missing H1", 2, {"u1", "u2"}, "content")});
    EXPECT_EQ(library, "Полная библиотека проблем\nВсего групп проблем: 1.\n\n"
                       "Низкая — Отсутствует H1 — 2 URL — Контент\nu1\nu2\n\n");

    // All the sections append to this one string, so a stray heading from any of them would show
    // up in the final comparison. The inputs are empty or hold nothing to report: single-URL
    // groups, a page without images lacking alt, and a page that is not a 404.
    std::string none;
    appendFullDuplicateSection(none, "Все дублированные title", {{"a", {"u1"}}, {"b", {"u2"}}});
    appendFullMissingDescriptionSection(none, {});
    appendFullImageAltSection(none, shareRows({page("u", 200)}));
    appendFullExternalURLsSection(none, {});
    appendFullRedirectIssuesSection(none, {});
    appendFullCanonicalIssuesSection(none, {});
    appendFullHreflangIssuesSection(none, {});
    appendFullIssuesLibrarySection(none, {});
    // The caller chooses the rows through a predicate. Since the only page has status 200, nothing
    // matches and the heading must not be written.
    appendFullStatusSection(none, "Страницы с 404 ошибкой", shareRows({page("u", 200)}),
                            [](const PageResult& row) { return row.Status == 404; });
    EXPECT_EQ(none, "");
}

TEST(FullReport, DuplicateGroupsLargestFirstWithTheirTotal)
{
    std::string out;
    // The group with one URL is no duplicate and counts in neither number: 3 + 2 + 2 gives 7 URLs
    // in 3 groups. The largest comes first although it is given second. "Б" and "Г" are equal in
    // size and stay in the order given, which is also the alphabetical one.
    appendFullDuplicateSection(out, "Все дублированные title",
                               {{"Б", {"u4", "u5"}}, {"А", {"u1", "u2", "u3"}}, {"В", {"u6"}}, {"Г", {"u7", "u8"}}});
    EXPECT_EQ(out, "Все дублированные title\nВсего URL в дублях: 7. Групп дублей: 3.\n\n"
                   "Значение: А\nu1\nu2\nu3\n\n"
                   "Значение: Б\nu4\nu5\n\n"
                   "Значение: Г\nu7\nu8\n\n");
}

TEST(FullReport, PageLineHasItsPiecesInOrder)
{
    PageResult moved = page("https://ex.com/old", 301);
    moved.RedirectTo = SharedText("https://ex.com/new");
    moved.Title = "Старая";
    moved.InSitemap = true;
    moved.LoadTime = 120;
    // This page has no canonical address, so no such piece appears between the title and the
    // sitemap note.
    EXPECT_EQ(fullPageLine(moved), "HTTP 301 | https://ex.com/old | -> https://ex.com/new | Title: Старая | "
                                   "в sitemap | load 120ms");
    PageResult plain = page("https://ex.com/", 0);
    plain.Title = " ";
    plain.Canonical = "https://ex.com/";
    // Status 0 is printed as it is. The title of one blank counts as present and is not trimmed,
    // which gives three spaces before the bar. A canonical equal to the page's own address is
    // still shown, while the redirect, the sitemap note and a zero load time are left out.
    EXPECT_EQ(fullPageLine(plain), "HTTP 0 | https://ex.com/ | Title:   | Canonical: https://ex.com/");
}

TEST(FullReport, AuditDateFallsBackToToday)
{
    SiteInfo site;
    // A date of blanks and tabs counts as missing, just like an empty one.
    site.AnalysisDate = " \t";
    EXPECT_EQ(fullAuditDate(site), dayMonthYear(std::chrono::system_clock::now()));
    // A date that is present loses its outer white space but is not parsed or shortened: the time
    // of day stays.
    site.AnalysisDate = " 31.12.2023 23:59:59\n";
    EXPECT_EQ(fullAuditDate(site), "31.12.2023 23:59:59");
}

TEST(FullReportLabels, Tables)
{
    // Each row names the function to call, so one loop covers four functions with different rules.
    // severityRU and sourceRU ignore case and outer spaces when matching, yet return an unknown
    // value untouched, spaces included. sitemapIssueLabel matches exactly, so a leading space or
    // capitals miss the table and just the underscores are replaced. issueTitleRU ignores outer
    // spaces but not case: " HTTP 5xx " is found and "missing title" is not.
    const struct {
        std::string (*label)(std::string_view);
        const char* value;
        const char* expected;
    } cases[] = {
        {severityRU, "critical", "Критично"},
        {severityRU, " HIGH ", "Высокая"},
        {severityRU, "Medium", "Средняя"},
        {severityRU, "low", "Низкая"},
        {severityRU, "info", "Инфо"},
        {severityRU, "  ", "Инфо"},
        {severityRU, " Blocker ", " Blocker "},
        {sourceRU, "Crawl", "Краул"},
        {sourceRU, "content", "Контент"},
        {sourceRU, "sitemap", "Sitemap"},
        {sourceRU, "redirect", "Редиректы"},
        {sourceRU, "security", "Безопасность"},
        {sourceRU, " CANONICAL", "Canonical"},
        {sourceRU, "pagespeed", "PageSpeed"},
        {sourceRU, "", "Разное"},
        {sourceRU, " Other ", " Other "},
        {sitemapIssueLabel, "sitemap_url_non_200", "URL из sitemap возвращает не 200"},
        {sitemapIssueLabel, "duplicate_sitemap_url", "URL дублируется в sitemap"},
        {sitemapIssueLabel, "sitemap_url_redirects", "URL из sitemap редиректит"},
        {sitemapIssueLabel, "sitemap_url_no_response", "URL из sitemap не вернул корректный HTTP-ответ"},
        {sitemapIssueLabel, "sitemap_url_not_crawled", "URL есть в sitemap, но не был просканирован"},
        {sitemapIssueLabel, "sitemap_url_non_indexable", "URL из sitemap не индексируемый"},
        {sitemapIssueLabel, "crawled_url_not_in_sitemap", "просканированный URL отсутствует в sitemap"},
        {sitemapIssueLabel, "sitemap_url_canonicalizes_elsewhere", "URL из sitemap canonical ведёт на другой адрес"},
        {sitemapIssueLabel, " sitemap_url_non_200", " sitemap url non 200"},
        {sitemapIssueLabel, "SITEMAP_URL_NON_200", "SITEMAP URL NON 200"},
        {sitemapIssueLabel, "", ""},
        {issueTitleRU, "HTTP 4xx", "Ошибки 4xx"},
        {issueTitleRU, " HTTP 5xx ", "Ошибки 5xx"},
        {issueTitleRU, "No Response", "Нет ответа HTTP"},
        {issueTitleRU, "Missing Title", "Отсутствует Title"},
        {issueTitleRU, "Missing H1", "Отсутствует H1"},
        {issueTitleRU, "Missing Description", "Отсутствует Description"},
        {issueTitleRU, "Duplicate Title", "Дубли Title"},
        {issueTitleRU, "Duplicate Description", "Дубли Description"},
        {issueTitleRU, "Duplicate Body Text", "Дубли основного текста"},
        {issueTitleRU, "Low Mobile PageSpeed", "Низкая скорость Mobile"},
        {issueTitleRU, "Low Desktop PageSpeed", "Низкая скорость Desktop"},
        {issueTitleRU, "missing title", "missing title"},
        {issueTitleRU, "Sitemap_Broken", "Проблема sitemap"},
        {issueTitleRU, " weak_anchor_text ", " weak anchor text "},
        {issueTitleRU, "", ""},
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing spaces visible, as several rows
        // differ in nothing else.
        EXPECT_EQ(c.label(c.value), c.expected) << "'" << c.value << "'";
    }
}

} // namespace
} // namespace orv
