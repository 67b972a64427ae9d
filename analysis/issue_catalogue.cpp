/*
 * Turns an issue code into the severity, area, title and texts that the issues library stores with
 * it. A code is first looked up by exact match in a fixed table of named issues. Any other code,
 * such as one formed from a table prefix and a row's issue, takes the shared texts of a family
 * picked by what the code contains. A separate function turns a severity into its sort position,
 * which puts the library's records in order. The data is constant and the functions keep no state.
 */
#include "analysis/issue_catalogue.h"

#include <algorithm>
#include <string_view>

namespace orv {

namespace {

// One catalogue entry. Its views point at string literals, which live as long as the program, so
// the table owns no memory. The severity has to be spelled exactly as in kSeverityOrder, because
// severityRank gives an unknown word the rank of "critical".
struct NamedIssue {
    std::string_view code;
    std::string_view severity;
    std::string_view source;
    std::string_view title;
    std::string_view description;
    std::string_view howToFix;
};

// In the order in which the library's rules produce them. The Russian texts are
// the product's own wording, typography included.
constexpr NamedIssue kNamedIssues[] = {
    {"robots", "high", "crawl", "Robots.txt Issue", "Файл robots.txt отсутствует или содержит проблемы.",
     "Создать или исправить robots.txt в корне сайта."},
    {"sitemap", "medium", "sitemap", "Sitemap Issue", "Файл sitemap.xml отсутствует или не содержит URL.",
     "Создать или обновить sitemap.xml и оставить только индексируемые URL."},
    {"no_response", "high", "crawl", "No Response",
     "Wrenlet не получил HTTP-ответ от URL. Это не 4xx/5xx, чаще таймаут, WAF, лимит соединений или нестабильный "
     "сервер.",
     "Запусти Recrawl 0, снизь потоки, увеличь таймаут или проверь блокировки на сервере."},
    {"http_4xx_5xx", "critical", "crawl", "HTTP 4xx/5xx", "Страницы возвращают клиентские или серверные ошибки.",
     "Исправить URL, восстановить страницы или поставить корректный редирект на релевантную страницу."},
    {"redirects", "medium", "redirect", "Redirect URLs", "В крауле есть URL, которые отдают редирект.",
     "По возможности заменить внутренние ссылки на финальные URL и проверить цепочки редиректов."},
    {"missing_title", "high", "content", "Missing Title", "У страниц отсутствует тег title.",
     "Добавить уникальный title под интент страницы."},
    {"missing_description", "medium", "content", "Missing Description", "У страниц отсутствует meta description.",
     "Добавить уникальное описание для важных страниц."},
    {"thin_content", "medium", "content", "Thin Content", "На страницах мало видимого текста.",
     "Расширить полезный контент, характеристики, FAQ или описание услуги."},
    {"low_word_count", "low", "content", "Low Word Count", "Количество слов ниже рекомендуемого уровня.",
     "Проверить, должна ли страница быть посадочной; если да, добавить содержательный текст."},
    {"title_h1_mismatch", "low", "content", "Title / H1 Mismatch",
     "Title и H1 сильно расходятся или один из элементов отсутствует.",
     "Согласовать основной заголовок страницы с title без полного копирования."},
    {"boilerplate_heavy", "low", "content", "Boilerplate Heavy",
     "Страница похожа на шаблон с малой долей уникального текста.",
     "Добавить уникальный основной контент выше шаблонных блоков."},
    {"missing_alt", "low", "content", "Images Missing Alt", "На страницах есть изображения без alt.",
     "Добавить полезные alt для контентных изображений."},
    {"http_url", "high", "security", "HTTP URLs", "Страницы доступны по небезопасному HTTP.",
     "Перевести URL на HTTPS и обновить внутренние ссылки."},
    {"missing_hsts", "medium", "security", "Missing HSTS", "HTTPS-страницы не отдают Strict-Transport-Security.",
     "Включить HSTS после проверки корректной HTTPS-конфигурации."},
    {"missing_csp", "low", "security", "Missing CSP", "Не найден Content-Security-Policy.",
     "Добавить CSP постепенно, начиная с report-only режима."},
    {"mixed_content", "high", "security", "Mixed Content", "HTTPS-страницы загружают ресурсы по HTTP.",
     "Заменить http-ресурсы на https или локальные версии."},
    {"insecure_forms", "high", "security", "Insecure Forms", "Формы на HTTPS-страницах отправляются на HTTP.",
     "Исправить action формы на HTTPS."},
    {"duplicate_title", "medium", "content", "Duplicate Title", "Одинаковый title найден на нескольких URL.",
     "Развести title по смыслу страниц, категориям, товарам или регионам."},
    {"duplicate_description", "low", "content", "Duplicate Description",
     "Одинаковый description найден на нескольких URL.",
     "Сделать description уникальными или убрать шаблонные повторы."},
    {"duplicate_body_text", "high", "content", "Duplicate Body Text",
     "Несколько страниц имеют одинаковый текстовый хэш.",
     "Уникализировать основной контент или закрыть/каноникализировать дубли."},
    {"near_duplicate_content", "medium", "content", "Near Duplicate Content",
     "Несколько страниц имеют очень похожий видимый текст.",
     "Развести шаблонные страницы, добавить уникальные блоки и проверить canonical."},
    {"pagespeed_error", "medium", "pagespeed", "PageSpeed Error", "PageSpeed не вернул корректную оценку.",
     "Проверить API-ключ, квоты Google Cloud и доступность сайта для PageSpeed."},
    {"pagespeed_low_mobile", "high", "pagespeed", "Low Mobile PageSpeed", "Мобильная оценка PageSpeed ниже 90.",
     "Оптимизировать LCP/FCP/CLS/TBT, изображения, кеширование и критический CSS."},
    {"pagespeed_low_desktop", "medium", "pagespeed", "Low Desktop PageSpeed", "Десктопная оценка PageSpeed ниже 90.",
     "Оптимизировать ресурсы, кеширование, серверный ответ и JS."},
    {"uniqueness_low", "high", "content", "Low Text Uniqueness", "Уникальность текста ниже 90%.",
     "Переписать или расширить контент с учётом ключевых запросов."},
};

// The texts shared by the codes of one family. It has no title, since issueMeta uses the code
// itself for that, so records of one family can still be told apart.
struct Family {
    std::string_view severity;
    std::string_view source;
    std::string_view description;
    std::string_view howToFix;
};

constexpr Family kRedirectFamily{"high", "redirect", "Проблема в цепочке редиректов.",
                                 "Исправить цепочку, убрать лишние hops, loops и редиректы на ошибки."};
constexpr Family kCanonicalFamily{
    "high", "canonical", "Проблема с canonical.",
    "Проверить canonical-граф: статус целевой страницы, self-reference, цепочки и внешние canonical."};
constexpr Family kHreflangFamily{"medium", "hreflang", "Проблема с hreflang.",
                                 "Проверить return tags, self-reference, x-default, язык/регион и статус целевых URL."};
constexpr Family kSitemapFamily{"medium", "sitemap", "Проблема в sitemap.",
                                "Синхронизировать sitemap с индексируемыми URL, убрать редиректы/ошибки/дубли."};
// The fallback when no test in familyOf matches. Its "info" severity has rank 4, so such records
// sort after all the more serious ones.
constexpr Family kCrawlFamily{"info", "crawl", "Проблема найдена в данных краула.",
                              "Проверить затронутые URL и исправить источник проблемы."};

// A plain substring test in which letter case counts. An empty part would match every text.
bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The order of the tests is the catalogue's contract: a table code such as
// "sitemap_sitemap_url_canonicalizes_elsewhere" lands with canonical, and a
// "redirect_" code stays a redirect even when it mentions canonical.
const Family& familyOf(std::string_view code)
{
    // Only the beginning of the code counts here: "canonical_redirect_x" fails this test and goes
    // on to the canonical one. The plain code "redirects" lacks the underscore, but issueMeta
    // finds it in the named table before it gets here.
    if (code.starts_with("redirect_")) {
        return kRedirectFamily;
    }
    if (contains(code, "canonical")) {
        return kCanonicalFamily;
    }
    // The prefix "hreflang_" already settles the codes formed from that table; "x_default" matters
    // for a code that comes without it. The underscore is part of the match, so "x-default" would
    // not pass.
    if (contains(code, "hreflang") || contains(code, "x_default")) {
        return kHreflangFamily;
    }
    if (contains(code, "sitemap") || contains(code, "crawled_url")) {
        return kSitemapFamily;
    }
    return kCrawlFamily;
}

} // namespace

// Returns its own copies of the texts, so the caller can move them into a record without touching
// the constant table.
IssueMeta issueMeta(std::string_view code)
{
    // The named table has to come first: "sitemap" gets its own title and advice here, whereas
    // familyOf would give it only the general sitemap texts. The initializer follows IssueMeta's
    // field order, where source comes last, not NamedIssue's; as all fields are strings, a swap
    // would still compile.
    for (const NamedIssue& named : kNamedIssues) {
        if (named.code == code) {
            return IssueMeta{std::string(named.severity), std::string(named.title), std::string(named.description),
                             std::string(named.howToFix), std::string(named.source)};
        }
    }
    const Family& family = familyOf(code);
    return IssueMeta{std::string(family.severity), std::string(code), std::string(family.description),
                     std::string(family.howToFix), std::string(family.source)};
}

// A lower rank is more serious: "critical" gives 0, "medium" 2 and "info" 4.
int severityRank(std::string_view severity)
{
    // The match is exact, so "High" is not found and gets 0, ahead of "high" with 1.
    const auto it = std::find(kSeverityOrder.begin(), kSeverityOrder.end(), severity);
    return it == kSeverityOrder.end() ? 0 : static_cast<int>(it - kSeverityOrder.begin());
}

} // namespace orv
