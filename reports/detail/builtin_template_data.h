/*
 * Compile-time tables for one complete report template: its identity, its global styles and its
 * thirteen blocks in display order. The strings are views of literals, so the data needs no set-up
 * and stays valid for the whole run. The block ids, types and table sources are words that the
 * block renderers compare exactly, so changing one here changes which text is printed.
 */
#pragma once

// The built-in audit template as data; its texts are copied mechanically from the
// product's wording. audit_template.cpp turns it into a fresh AuditTemplate.

#include <array>
#include <cstdint>
#include <string_view>

namespace orv::builtin_template {

// Has the same value as kBuiltInTemplateID in audit_template.h; the two must stay equal for the id
// to mean one template.
inline constexpr std::string_view kID = "technical_audit_default";
inline constexpr std::string_view kName = "Технический аудит сайта";
inline constexpr std::string_view kDescription = "Дефолтный шаблон технического SEO-аудита Wrenlet.";
inline constexpr std::string_view kVersion = "1.0";
inline constexpr std::string_view kLanguage = "ru";

struct Style {
    std::string_view key;
    std::string_view value;
};

// Colours are six hexadecimal digits without a leading number sign.
inline constexpr Style kGlobalStyles[] = {
    {"font", "Arial"},
    {"heading_color", "4D2469"},
    {"body_color", "000000"},
};

// Unused entries of the two lists are empty.
struct Block {
    // The values go up in tens, so a block can be put between two others without renumbering: 45
    // falls between uniqueness and robots.
    std::int64_t sortOrder;
    std::string_view id;
    std::string_view type;
    bool enabled;
    std::string_view title;
    // A condition word with its arguments after colons, such as score_lt:unique_percent:90, or
    // just "always".
    std::string_view showWhen;
    std::string_view body;
    // The four issue blocks below are recognised by id first, so renderIssueBlock does not look up
    // their codes.
    std::string_view issueCode;
    std::string_view tableSource;
    // Among these blocks only external_links has its value read by the renderers; the HTTP and
    // duplicate lists have a fixed cap.
    std::int64_t maxRows;
    // The array sizes are hard limits: a fourth variable or a third column does not compile until
    // they are raised.
    std::array<std::string_view, 3> variables;
    std::array<std::string_view, 2> columns;
};

// Entries are filled by position, so their values must follow the field order of Block.
// Neighbouring strings share one type: swapping a title and a condition compiles without
// complaint.
inline constexpr Block kBlocks[] = {
    {10,
     "intro",
     "static_text",
     true,
     "ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА",
     "always",
     "SEO аудит сайта - это комплексный анализ сайта, в ходе которого выявляются все факторы, которые способствуют или "
     "препятствуют высокому ранжированию сайта в поисковых системах.",
     "",
     "",
     0,
     {},
     {}},
    {20,
     "summary",
     "summary",
     false,
     "Краткое резюме аудита",
     "list_not_empty:issues",
     "",
     "",
     "",
     0,
     {"issue_count", "critical_count", "high_count"},
     {}},
    {30,
     "webmaster",
     "static_text",
     true,
     "Добавление сайта в панели Вебмастера",
     "always",
     "Сайт {{site_url}} рекомендуется добавить в Яндекс Вебмастер. Данный сервис предоставит нам информацию о том, как "
     "индексируется Ваш сайт, позволит сообщить Яндексу о новых и удаленных страницах, настроить индексирование сайта "
     "и улучшить представление сайта в результатах поиска.",
     "",
     "",
     0,
     {"site_url"},
     {}},
    {40,
     "uniqueness",
     "uniqueness",
     true,
     "Контент сайта",
     "score_lt:unique_percent:90",
     "",
     "",
     "",
     0,
     {"unique_percent"},
     {}},
    {50,
     "robots",
     "issue_block",
     true,
     "Индексация сайта - robots.txt",
     "issue_exists:robots",
     "",
     "robots",
     "",
     0,
     {"robots_url"},
     {}},
    {60,
     "sitemap",
     "issue_block",
     true,
     "Индексация сайта - sitemap.xml",
     "issue_exists:sitemap",
     "",
     "sitemap",
     "",
     0,
     {"sitemap_url"},
     {}},
    {70,
     "status_errors",
     "url_table",
     true,
     "Ошибки HTTP",
     "count_gt:http_status_issue_count:0",
     "",
     "",
     "http_errors",
     10,
     {},
     {"url", "status"}},
    {80,
     "duplicate_titles",
     "issue_block",
     true,
     "Дублированный тэг title",
     "issue_exists:duplicate_title",
     "",
     "duplicate_title",
     "",
     10,
     {},
     {}},
    {90,
     "duplicate_descriptions",
     "issue_block",
     true,
     "Дублированный тэг description",
     "count_gt:description_problem_count:0",
     "",
     "duplicate_description",
     "",
     10,
     {},
     {}},
    {100,
     "external_links",
     "url_table",
     true,
     "Исходящие ссылки с домена",
     "list_not_empty:external_urls",
     "",
     "",
     "external_urls",
     10,
     {},
     {"url"}},
    {110,
     "pagespeed",
     "pagespeed",
     true,
     "Оптимизация сайта по скорости загрузки",
     "issue_exists:pagespeed",
     "",
     "",
     "",
     0,
     {"pagespeed_mobile", "pagespeed_desktop"},
     {}},
    {120, "seo_split", "page_break", true, "", "always", "[[SEO_SPLIT]]", "", "", 0, {}, {}},
    {130, "priority_work", "summary", true, "Список необходимых работ", "always", "", "", "priority_work", 0, {}, {}},
};

} // namespace orv::builtin_template
