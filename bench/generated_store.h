#pragma once
// A store of generated pages for the benchmarks: every page linking on to the
// next 30, with the texts, headers and snippets a crawl would keep.
#include "store/audit_store.h"

#include <memory>
#include <string>
#include <vector>

namespace orv::bench {

inline std::string generatedURL(int i)
{
    return "https://example.com/catalog/section-" + std::to_string(i % 97) + "/item-" + std::to_string(i);
}

inline PageResult generatedPage(int i, int rows)
{
    PageResult p;
    p.URL = generatedURL(i);
    p.Status = i % 50 == 0 ? 404 : (i % 31 == 0 ? 301 : 200);
    p.Depth = i % 7;
    p.Title = (i % 3 == 0 ? "Купить товар номер " : "Product page number ") + std::to_string(i % 20000);
    p.Desc = "Описание страницы каталога с товаром и его свойствами, номер " + std::to_string(i);
    p.H1 = "Товар " + std::to_string(i);
    p.H2Count = i % 4;
    p.ContentType = SharedText("text/html; charset=utf-8");
    p.Indexed = i % 11 == 0 ? "no" : "yes";
    p.Links = 40 + i % 60;
    p.InSitemap = i % 2 == 0;
    p.LoadTime = 100 + i % 900;
    p.Size = 20000 + i % 50000;
    p.Canonical = p.URL;
    p.Viewport = SharedText("width=device-width, initial-scale=1");
    p.IsHTTPS = true;
    p.HSTS = SharedText(i % 5 == 0 ? "" : "max-age=31536000");
    p.ImgCount = i % 12;
    p.ImgNoAlt = i % 3;
    p.WordCount = 150 + i % 900;
    p.CrawlPath = {SharedText("https://example.com/"), SharedText("https://example.com/catalog/")};
    for (int k = 0; k < 30; ++k) {
        p.Outlinks.push_back(SharedText("https://example.com/catalog/item-" + std::to_string((i + k) % rows)));
    }
    p.HeaderText = orv::HeaderLines(std::string(600, 'h'));
    p.SourceHTML = std::string(2000, 's');
    p.TextSnippet = std::string(400, 't');
    p.Readability = 30 + i % 60;
    return p;
}

// `rows` internal pages in a store whose report exists; each page counts the
// one before it as its inlink, and has `linksPerPage` link records to the
// pages after it. fillGeneratedStore fills a store the caller holds (an empty one).
inline void fillGeneratedStore(AppState& state, int rows, int linksPerPage = 0)
{
    AppState* s = &state;
    std::vector<PageResult> pages;
    pages.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        pages.push_back(generatedPage(i, rows));
        if (i > 0) {
            s->inlinks().Add(pages[static_cast<std::size_t>(i - 1)].URL, pages.back().URL);
        }
    }
    s->write([](AuditData& d) {
        d.baseURL = "https://example.com";
        d.report.SiteURL = "https://example.com";
    });
    for (int i = 0; i < rows && linksPerPage > 0; ++i) {
        std::vector<LinkRecord> links;
        const PageResult& page = pages[static_cast<std::size_t>(i)];
        for (int k = 0; k < linksPerPage; ++k) {
            LinkRecord link;
            link.Source = SharedText(page.URL);
            link.Target = page.Outlinks[static_cast<std::size_t>(k) % page.Outlinks.size()];
            link.Anchor = SharedText("Товар " + std::to_string(i + k));
            link.Type = SharedText("html");
            link.LinkType = SharedText("html");
            link.IsInternal = true;
            link.Status = 200;
            links.push_back(std::move(link));
        }
        s->addLinks(std::move(links));
    }
    s->replaceInternalRows(std::move(pages));
}

inline std::unique_ptr<AppState> generatedStore(int rows, int linksPerPage = 0)
{
    auto s = std::make_unique<AppState>();
    fillGeneratedStore(*s, rows, linksPerPage);
    return s;
}

// External URLs, issue tables and an issues library in proportion to the
// `rows` generated pages of generatedPage: one external URL per 10 pages, a
// redirect issue for each 301 page, canonical, hreflang and sitemap issues on
// every 20th, 50th and 40th page, and 24 library entries that list the pages
// they concern.
inline void addGeneratedIssueTables(AppState& s, int rows)
{
    for (int i = 0; i < rows / 10; ++i) {
        PageResult external;
        external.URL = "https://partner-" + std::to_string(i % 300) + ".example/page-" + std::to_string(i);
        external.Status = i % 40 == 0 ? 404 : 200;
        external.IsExternal = true;
        external.LoadTime = 200 + i % 500;
        s.addExternal(std::move(external));
    }
    std::vector<RedirectIssue> redirects;
    std::vector<CanonicalIssue> canonicals;
    std::vector<HreflangIssue> hreflangs;
    std::vector<SitemapIssue> sitemaps;
    std::vector<IssueRecord> library(24);
    for (std::size_t k = 0; k < library.size(); ++k) {
        library[k].Code = "generated_issue_" + std::to_string(k);
        library[k].Severity = k % 3 == 0 ? "high" : "medium";
        library[k].Title = "Generated issue " + std::to_string(k);
        library[k].Description = "Описание найденной проблемы и её влияния на поисковую выдачу";
        library[k].HowToFix = "Исправьте страницы из списка и повторите проверку";
        library[k].Source = "crawl";
    }
    // One text per code and sentence, as the enrichment gives its rows.
    const SharedText chainCode("redirect_chain");
    const SharedText chainDetail("301 -> 200");
    const SharedText canonicalCode("canonical_mismatch");
    const SharedText canonicalDetail("другой адрес");
    const SharedText hreflangCode("hreflang_no_return");
    const SharedText hreflangDetail("нет обратной ссылки");
    const SharedText sitemapCode("sitemap_not_crawled");
    const SharedText sitemapDetail("в sitemap, но не найдена");
    for (int i = 0; i < rows; ++i) {
        const std::string page = generatedURL(i);
        if (i % 50 != 0 && i % 31 == 0) {
            redirects.push_back({page, page + "/", chainCode, chainDetail, {page, page + "/"}, 301, 200, i % 7});
        }
        if (i % 20 == 0) {
            canonicals.push_back(
                {page, page + "?ref=canonical", canonicalCode, canonicalDetail, {}, 200, 200, i % 7, false});
        }
        if (i % 50 == 1) {
            hreflangs.push_back({page, page + "?lang=en", "en", hreflangCode, hreflangDetail, 200, 200, i % 7});
        }
        if (i % 40 == 3) {
            sitemaps.push_back({page, sitemapCode, sitemapDetail, 200, i % 7, false, true});
        }
        IssueRecord& entry = library[static_cast<std::size_t>(i) % library.size()];
        if (i % 3 == 0) {
            entry.URLs.push_back(SharedText(page));
            entry.Count = static_cast<std::int64_t>(entry.URLs.size());
        }
    }
    s.replaceIssueTables(std::move(redirects), std::move(canonicals), std::move(hreflangs), std::move(sitemaps));
    s.replaceIssues(std::move(library));
}

} // namespace orv::bench
