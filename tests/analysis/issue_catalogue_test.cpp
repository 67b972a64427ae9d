/*
 * Checks how an issue code becomes the severity, source and texts shown for it, and how severities
 * are ranked. Each table row goes to issueMeta by itself and the returned fields are compared with
 * literals, so a changed text or a reordered family test shows up as a failed row. The tests share
 * no state and may run in any order. Codes are matched as given, with no trimming or case folding
 * before the lookup.
 */
#include "analysis/issue_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// Expected fields of one code. Description and advice are left to FamiliesCarryTheirOwnTexts,
// which keeps this table at one line a code.
struct LookupCase {
    const char* code;
    const char* severity;
    const char* source;
    const char* title;
};

// Named codes keep their row; everything else falls to the first family whose
// test matches, and takes the code itself as its title.
const LookupCase kLookups[] = {
    {"robots", "high", "crawl", "Robots.txt Issue"},
    {"Robots", "info", "crawl", "Robots"},
    {" robots", "info", "crawl", " robots"},
    {"", "info", "crawl", ""},
    {"redirects", "medium", "redirect", "Redirect URLs"},
    {"http_4xx_5xx", "critical", "crawl", "HTTP 4xx/5xx"},
    {"uniqueness_low", "high", "content", "Low Text Uniqueness"},
    {"redirect_anything", "high", "redirect", "redirect_anything"},
    {"redirect_canonical_loop", "high", "redirect", "redirect_canonical_loop"},
    {"hreflang_missing_self_reference", "medium", "hreflang", "hreflang_missing_self_reference"},
    {"canonical_missing_self_reference", "high", "canonical", "canonical_missing_self_reference"},
    {"sitemap_sitemap_url_canonicalizes_elsewhere", "high", "canonical", "sitemap_sitemap_url_canonicalizes_elsewhere"},
    {"page_x_default_gap", "medium", "hreflang", "page_x_default_gap"},
    {"sitemap_crawled_url_not_in_sitemap", "medium", "sitemap", "sitemap_crawled_url_not_in_sitemap"},
    {"crawled_url_orphan", "medium", "sitemap", "crawled_url_orphan"},
    {"sitemap_url_hreflang", "medium", "hreflang", "sitemap_url_hreflang"},
    {"Redirect_chain", "info", "crawl", "Redirect_chain"},
    {"broken_thing", "info", "crawl", "broken_thing"},
};

TEST(IssueCatalogue, LooksUpNamedCodesAndFamilies)
{
    // Family order matters for codes that fit two families: redirect_canonical_loop has to stay
    // with redirect, and sitemap_url_hreflang has to reach hreflang before the sitemap family can
    // take it.
    for (const LookupCase& c : kLookups) {
        // The quotes keep the empty code and the one with a leading space visible in a failure
        // message.
        SCOPED_TRACE(std::string("code \"") + c.code + "\"");
        const IssueMeta meta = issueMeta(c.code);
        EXPECT_EQ(meta.severity, c.severity);
        EXPECT_EQ(meta.source, c.source);
        EXPECT_EQ(meta.title, c.title);
    }
}

TEST(IssueCatalogue, FamiliesCarryTheirOwnTexts)
{
    struct TextCase {
        const char* code;
        const char* description;
        const char* howToFix;
    };
    // The first four rows stand for one family each. Robots shows the fallback, because its
    // capital letter misses the named row, and no_response shows a named code with texts of its
    // own.
    const TextCase cases[] = {
        {"redirect_redirect_loop", "Проблема в цепочке редиректов.",
         "Исправить цепочку, убрать лишние hops, loops и редиректы на ошибки."},
        {"canonical_canonical_chain", "Проблема с canonical.",
         "Проверить canonical-граф: статус целевой страницы, self-reference, цепочки и внешние canonical."},
        {"hreflang_missing_x_default", "Проблема с hreflang.",
         "Проверить return tags, self-reference, x-default, язык/регион и статус целевых URL."},
        {"sitemap_duplicate_sitemap_url", "Проблема в sitemap.",
         "Синхронизировать sitemap с индексируемыми URL, убрать редиректы/ошибки/дубли."},
        {"Robots", "Проблема найдена в данных краула.", "Проверить затронутые URL и исправить источник проблемы."},
        {"no_response",
         "Wrenlet не получил HTTP-ответ от URL. Это не 4xx/5xx, чаще таймаут, WAF, лимит соединений или "
         "нестабильный сервер.",
         "Запусти Recrawl 0, снизь потоки, увеличь таймаут или проверь блокировки на сервере."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.code);
        const IssueMeta meta = issueMeta(c.code);
        EXPECT_EQ(meta.description, c.description);
        EXPECT_EQ(meta.howToFix, c.howToFix);
    }
}

TEST(IssueCatalogue, SeverityRankFollowsTheOrderAndRanksUnknownFirst)
{
    EXPECT_EQ(severityRank("critical"), 0);
    EXPECT_EQ(severityRank("high"), 1);
    EXPECT_EQ(severityRank("medium"), 2);
    EXPECT_EQ(severityRank("low"), 3);
    EXPECT_EQ(severityRank("info"), 4);
    // Names are compared with their case, so Info counts as unknown and gets 0, the same rank as
    // critical.
    EXPECT_EQ(severityRank("Info"), 0);
    EXPECT_EQ(severityRank(""), 0);
}

} // namespace
} // namespace orv
