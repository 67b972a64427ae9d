#pragma once

// A generated audit past the light report's 500 rows, whose figures are known
// by construction: 560 HTML pages under /docs/ and five rows that are no pages
// (two 404s, a 301, a text/plain download, a URL that never answered) under
// /other/. Row 3 is the first 404; everything from row 500 on (another 404, the
// redirect, the download, ten pages sharing a title, the dupe descriptions, a
// noindex page) is what a count over the first 500 rows misses.
//
// The browser test of the report view builds the same audit as a crawl file
// (tests/web/tier2/figures.test.js); a change here changes it too.

#include "store/page_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

inline constexpr const char* kFiguresSite = "https://figures.test";

inline std::string figuresPageURL(int n)
{
    std::string digits = std::to_string(n);
    return std::string(kFiguresSite) + "/docs/p" + std::string(3 - digits.size(), '0') + digits;
}

inline std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Page n of 560: titles of 12 code points ("Документ 007"), six pages titled
// "Итог" (13, 113, ... 513), ten titled "Общий заголовок" (520-529), eleven
// without a title (n % 50 == 45); descriptions of 60 code points, four shared
// (530-533), fourteen missing (n % 40 == 7); page 540 noindex; 2,500 ms for
// n % 100 == 0, else 100 ms; 100 words; schema on n % 10 == 0; two images each,
// one without alt on n % 20 == 0; three links each.
inline PageResult figuresPage(int n)
{
    PageResult p;
    p.URL = figuresPageURL(n);
    p.Status = 200;
    p.ContentType = SharedText("text/html; charset=utf-8");
    p.Indexed = n == 540 ? "no" : "yes";
    if (n % 50 == 45) {
        p.Title.clear();
    }
    else if (n % 100 == 13) {
        p.Title = "Итог";
    }
    else if (n >= 520 && n <= 529) {
        p.Title = "Общий заголовок";
    }
    else {
        std::string digits = std::to_string(n);
        p.Title = "Документ " + std::string(3 - digits.size(), '0') + digits;
    }
    if (n % 40 != 7) {
        if (n >= 530 && n <= 533) {
            p.Desc = "Общее описание " + repeated("ж", 45);
        }
        else {
            std::string digits = std::to_string(n);
            p.Desc = "Описание " + std::string(3 - digits.size(), '0') + digits + " " + repeated("ж", 47);
        }
    }
    p.LoadTime = n % 100 == 0 ? 2500 : 100;
    p.WordCount = 100;
    p.HasSchema = n % 10 == 0;
    p.ImgCount = 2;
    p.ImgNoAlt = n % 20 == 0 ? 1 : 0;
    p.Links = 3;
    p.IsHTTPS = true;
    p.HSTS = SharedText("max-age=31536000");
    p.Canonical = p.URL;
    return p;
}

inline PageResult figuresOther(std::string path, std::int64_t status, std::string contentType, std::string title)
{
    PageResult p;
    p.URL = std::string(kFiguresSite) + "/other/" + path;
    p.Status = status;
    p.ContentType = SharedText(std::move(contentType));
    p.Title = std::move(title);
    p.Indexed = "yes";
    p.LoadTime = status == 0 ? 0 : 100;
    p.IsHTTPS = true;
    return p;
}

// The rows in crawl order.
inline std::vector<PageResult> figuresAuditRows()
{
    std::vector<PageResult> rows;
    for (int n = 0; n < 3; ++n) {
        rows.push_back(figuresPage(n));
    }
    rows.push_back(figuresOther("missing-a", 404, "text/html", "404 Not Found"));
    for (int n = 3; n < 560; ++n) {
        rows.push_back(figuresPage(n));
    }
    rows.push_back(figuresOther("missing-b", 404, "text/html", ""));
    PageResult moved = figuresOther("old", 301, "text/html", "");
    moved.RedirectTo = SharedText(figuresPageURL(1));
    moved.Indexed = "no";
    rows.push_back(std::move(moved));
    rows.push_back(figuresOther("tool.py", 200, "text/plain", ""));
    rows.push_back(figuresOther("timeout", 0, "", ""));
    return rows;
}

inline std::vector<PageResult> figuresExternalRows()
{
    std::vector<PageResult> rows;
    for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/"}) {
        PageResult p;
        p.URL = url;
        p.Status = 200;
        p.IsExternal = true;
        rows.push_back(std::move(p));
    }
    return rows;
}

} // namespace orv::test
