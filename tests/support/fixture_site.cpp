// A small web site on 127.0.0.1 for the browser tests that crawl through
// orvanta_harness:
//
//   fixture_site [--port N] [--hostile-home | --large]
//
// --port 0 (the default) picks a free port. The first line on standard output,
// flushed, is "listening http://127.0.0.1:PORT/". Runs until SIGTERM or SIGINT.
//
// The site: a home page linking to every page, two pages with one title, two
// with one description, a 301, a 404, a noindex page, robots.txt, sitemap.xml, an
// image, and /hostile. A second host, 127.0.0.2 on the same port when it can be
// bound, answers the home page's one external link.
//
// /hostile carries script and markup with both quote kinds in every field the
// crawler records: title, description, keywords, headings, canonical, the Open
// Graph tags, hreflang, anchors and link targets (javascript:, data:, quotes in
// the query), image alt texts, schema types, response headers and cookies; the
// robots.txt and sitemap.xml entries carry them too. Every payload, run as markup
// or script, sets window.__xss or opens a dialog. With --hostile-home the home
// page is the hostile page, so the site record holds the payloads as well.
//
// --large serves another site instead: more pages than the light report's 500
// rows, with every row that a report section lists past them (see addLargeSite).
#include "tests/support/site_server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace {

using orv::test::SiteReply;
using orv::test::SiteServer;

struct Options {
    int port = 0;
    bool hostileHome = false;
    bool large = false;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hostile-home") {
            options.hostileHome = true;
            continue;
        }
        if (arg == "--large") {
            options.large = true;
            continue;
        }
        if (arg != "--port" || i + 1 >= argc) {
            std::cerr << "fixture_site: usage: fixture_site [--port N] [--hostile-home | --large]\n";
            return false;
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        const long port = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) {
            std::cerr << "fixture_site: bad port " << value << '\n';
            return false;
        }
        options.port = static_cast<int>(port);
    }
    return true;
}

// The payloads as they stand in the recorded fields, and as HTML attribute or
// text sources that decode to them.
const char* const kDoubleQuoted = R"("><img src=x onerror="window.__xss=1">)";
const char* const kSingleQuoted = R"('><svg onload='alert(1)'>)";
const char* const kScriptTag = "<script>window.__xss=1</script>";
const char* const kAttrPayload = "&quot;&gt;&lt;img src=x onerror=&quot;window.__xss=1&quot;&gt; "
                                 "&#39;&gt;&lt;svg onload=&#39;alert(1)&#39;&gt; "
                                 "&lt;script&gt;window.__xss=1&lt;/script&gt;";

std::string page(const std::string& head, const std::string& body, const std::string& lang = "ru")
{
    return "<!DOCTYPE html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\">" +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" + head + "</head><body>" + body +
           "</body></html>";
}

std::string plainPage(const std::string& title, const std::string& description, const std::string& h1,
                      const std::string& extraHead = "")
{
    return page("<title>" + title + "</title><meta name=\"description\" content=\"" + description + "\">" + extraHead,
                "<h1>" + h1 + "</h1><h2>Раздел</h2><p>Обычная страница тестового сайта с несколькими словами текста." +
                    "</p><a href=\"/\">Главная</a> <a href=\"/about\">О компании</a>");
}

std::string hostilePage(const std::string& origin)
{
    const std::string a = kAttrPayload;
    const std::string head =
        std::string("<title>") + kDoubleQuoted + " " + kSingleQuoted + " " +
        "&lt;script&gt;window.__xss=1&lt;/script&gt;" + "</title>" + "<meta name=\"description\" content=\"" + a +
        "\">" + "<meta name=\"keywords\" content=\"" + a + "\">" + "<meta name=\"" + a + "\" content=\"" + a + "\">" +
        "<link rel=\"canonical\" href=\"" + origin +
        "/hostile?c=&quot;&gt;&lt;img src=x onerror=window.__xss=1&gt;\">" + "<meta property=\"og:title\" content=\"" +
        a + "\">" + "<meta property=\"og:description\" content=\"" + a + "\">" +
        "<meta property=\"og:image\" content=\"javascript:window.__xss=1//&quot;&gt;&lt;img src=x "
        "onerror=alert(1)&gt;\">" +
        "<meta property=\"og:type\" content=\"" + a + "\">" + "<link rel=\"alternate\" hreflang=\"" + a +
        "\" href=\"javascript:window.__xss=1\">" + "<link rel=\"alternate\" hreflang=\"en\" href=\"" + origin +
        "/hostile?lang=&#39;&gt;&lt;svg onload=alert(1)&gt;\">" + "<link rel=\"icon\" href=\"/favicon.ico\">" +
        "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"\\\"><img src=x "
        "onerror=window.__xss=1> '><svg onload=alert(1)>\"}</script>";
    const std::string body =
        "<h1>" + a + "</h1><h2>" + a + "</h2><h3>" + a + "</h3>" + "<p>" + a + " XSSMARK " + a + "</p>" +
        "<a href=\"javascript:window.__xss=1\">" + a + "</a> " +
        "<a href=\"data:text/html,&lt;script&gt;window.__xss=1&lt;/script&gt;\">data " + a + "</a> " +
        "<a href=\"/hostile-missing?q=&quot;&gt;&lt;img src=x onerror=window.__xss=1&gt;&#39;\">" + a + "</a> " +
        "<a href=\"/about\" title=\"" + a + "\">" + a + "</a> " + "<img src=\"/img.png\" alt=\"" + a + "\">" +
        "<img src=\"/img.png?v=&quot;&gt;&lt;svg onload=alert(1)&gt;\">";
    return page(head, body, "&quot;&gt;&lt;svg onload=alert(1)&gt;");
}

SiteReply hostileReply(const std::string& origin)
{
    return SiteReply{
        .headers = {{"X-Payload", std::string(kDoubleQuoted) + " " + kSingleQuoted + " " + kScriptTag},
                    {"Set-Cookie", std::string("session=\"><img src=x onerror=window.__xss=1>; Path=/")},
                    {"Set-Cookie", std::string("other='><svg onload=alert(1)>; Path=/")}},
        .body = hostilePage(origin),
    };
}

void addPages(SiteServer& site, const std::string& external, bool hostileHome)
{
    const std::string origin = site.origin();
    const std::string home =
        page("<title>Orvanta Fixture — главная страница</title>"
             "<meta name=\"description\" content=\"Главная страница тестового сайта Orvanta: услуги, блог, контакты и "
             "несколько страниц для проверки отчёта.\">"
             "<meta name=\"keywords\" content=\"fixture, orvanta\">"
             "<link rel=\"canonical\" href=\"" +
                 origin +
                 "/\">"
                 "<meta property=\"og:title\" content=\"Orvanta Fixture\">"
                 "<meta property=\"og:type\" content=\"website\">"
                 "<link rel=\"icon\" href=\"/favicon.ico\">"
                 "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"Organization\"}"
                 "</script>",
             "<h1>Тестовый сайт</h1><h2>Услуги</h2><h2>Блог</h2><h3>Контакты</h3>"
             "<p>Главная страница с текстом, ссылками и картинкой.</p>"
             "<img src=\"/img.png\" alt=\"Логотип\"><img src=\"/img.png?plain\">"
             "<a href=\"/about\">О компании</a> <a href=\"/services\">Услуги</a> <a href=\"/contacts\">Контакты</a> "
             "<a href=\"/blog\">Блог</a> <a href=\"/blog/post\">Запись</a> <a href=\"/old\">Старый адрес</a> "
             "<a href=\"/missing\">Пропавшая страница</a> <a href=\"/private\">Закрытая</a> "
             "<a href=\"/hostile\">Особая страница</a> <a href=\"" +
                 external + "\">Партнёр</a>");

    site.route("/", hostileHome ? hostileReply(origin) : SiteReply{.body = home});
    site.route("/about", {.body = plainPage("О компании — Orvanta Fixture",
                                            "Страница о компании: кто мы, чем занимаемся и почему тестовый сайт "
                                            "выглядит именно так.",
                                            "О компании")});
    site.route("/services", {.body = plainPage("Услуги и контакты",
                                               "Описание услуг тестового сайта для проверки "
                                               "отчёта о дублированных заголовках.",
                                               "Услуги")});
    site.route("/contacts", {.body = plainPage("Услуги и контакты",
                                               "Контакты тестового сайта: адрес, телефон и "
                                               "форма обратной связи для проверки.",
                                               "Контакты")});
    const std::string blogDescription = "Одинаковое описание двух страниц блога тестового сайта Orvanta.";
    site.route("/blog", {.body = plainPage("Блог — Orvanta Fixture", blogDescription, "Блог")});
    site.route("/blog/post", {.body = plainPage("Запись блога — Orvanta Fixture", blogDescription, "Запись")});
    site.route("/old", SiteReply{.status = 301, .headers = {{"Location", "/about"}}});
    site.route("/private", {.body = plainPage("Закрытая страница — Orvanta Fixture",
                                              "Страница, закрытая от индексации метатегом robots для проверки "
                                              "раздела отчёта.",
                                              "Закрытая", "<meta name=\"robots\" content=\"noindex, follow\">")});
    site.route("/hostile", hostileReply(origin));
    site.route("/img.png", SiteReply{.body = std::string("\x89PNG\r\n\x1a\n", 8), .contentType = "image/png"});
    site.route("/favicon.ico", SiteReply{.body = std::string("\0\0\1\0", 4), .contentType = "image/x-icon"});
    site.route("/robots.txt",
               SiteReply{.body = "User-agent: *\nAllow: /\nDisallow: /\"><img src=x onerror=window.__xss=1>\n"
                                 "Disallow: /'><svg onload=alert(1)>\nSitemap: " +
                                 origin + "/sitemap.xml\n",
                         .contentType = "text/plain; charset=utf-8"});
    std::string sitemap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const char* path : {"/", "/about", "/services", "/contacts", "/blog", "/blog/post", "/hostile"}) {
        sitemap += "<url><loc>" + origin + path + "</loc></url>\n";
    }
    sitemap +=
        "<url><loc>" + origin + "/hostile?s=&quot;&gt;&lt;img src=x onerror=window.__xss=1&gt;&apos;</loc></url>\n";
    sitemap += "</urlset>\n";
    site.route("/sitemap.xml", SiteReply{.body = sitemap, .contentType = "application/xml"});
}

// The large site: the home page links to kLargeItems item pages, and only the
// last kLargeLinkingItems of them link on to the deep pages, which are the
// rows the report sections list: redirects, error pages, slow pages, pages
// without a title or description, noindex pages, and pages holding the
// site's only nofollow links. The crawl's frontier is first in, first out, so
// a deep page is taken only after every item page has been, while at most one
// item page per worker is still in flight: with up to 40 workers (20 by
// default) every deep row lies past the first 500. No sitemap: its URLs would
// be seeded first. Every page answers on plain http, so the issue of URLs
// without https names every page, far more than the detail panel lists.
constexpr int kLargeItems = 540;
constexpr int kLargeLinkingItems = 6;
constexpr int kLargeEach = 3;                         // deep pages of each kind
constexpr int kLargeNofollowPerPage = 4;              // nofollow links on each "nf" page
constexpr std::chrono::milliseconds kLargeSlow{2300}; // above the report's 2 s threshold

std::string itemPage(int n)
{
    std::string links = "<a href=\"/\">Главная</a>";
    if (n >= kLargeItems - kLargeLinkingItems) {
        for (const char* kind : {"r", "gone", "slow", "bare", "closed", "nf"}) {
            for (int k = 0; k < kLargeEach; ++k) {
                links += " <a href=\"/deep/" + std::string(kind) + std::to_string(k) + "\">" + kind + "</a>";
            }
        }
    }
    const std::string id = std::to_string(n);
    return page("<title>Товар " + id + " — Orvanta Large</title><meta name=\"description\" content=\"Описание товара " +
                    id + " на большом тестовом сайте Orvanta для проверки отчёта.\">",
                "<h1>Товар " + id + "</h1><p>Страница товара большого тестового сайта.</p>" + links);
}

void addLargeSite(SiteServer& site)
{
    std::string home = "<h1>Каталог</h1>";
    for (int n = 0; n < kLargeItems; ++n) {
        home += "<a href=\"/item/" + std::to_string(n) + "\">Товар " + std::to_string(n) + "</a> ";
        site.route("/item/" + std::to_string(n), {.body = itemPage(n)});
    }
    site.route("/", {.body = page("<title>Orvanta Large — каталог</title><meta name=\"description\" content=\"Каталог "
                                  "большого тестового сайта Orvanta: сотни страниц товаров.\">",
                                  home)});
    const std::string plain = "<p>Глубокая страница большого тестового сайта.</p><a href=\"/\">Главная</a>";
    for (int k = 0; k < kLargeEach; ++k) {
        const std::string id = std::to_string(k);
        const std::string head = "<title>Глубокая " + id +
                                 " — Orvanta Large</title><meta name=\"description\" "
                                 "content=\"Глубокая страница большого тестового сайта для проверки отчёта.\">";
        site.route("/deep/r" + id, SiteReply{.status = 301, .headers = {{"Location", "/item/" + id}}});
        site.route("/deep/gone" + id,
                   SiteReply{.status = 404, .body = page("<title>Нет страницы</title>", "<h1>404</h1>")});
        site.route("/deep/slow" + id, SiteReply{.body = page(head, plain), .headerDelay = kLargeSlow});
        site.route("/deep/bare" + id, {.body = page("", plain)});
        site.route("/deep/closed" + id,
                   {.body = page(head + "<meta name=\"robots\" content=\"noindex, follow\">", plain)});
        std::string nofollow = plain;
        for (int i = 0; i < kLargeNofollowPerPage; ++i) {
            nofollow +=
                " <a rel=\"nofollow\" href=\"/item/" + std::to_string(k * kLargeNofollowPerPage + i) + "\">nf</a>";
        }
        site.route("/deep/nf" + id, {.body = page(head, nofollow)});
    }
    site.route("/robots.txt",
               SiteReply{.body = "User-agent: *\nAllow: /\n", .contentType = "text/plain; charset=utf-8"});
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    // Taken by sigwait below; the servers' threads, started after this, inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<SiteServer> site;
    try {
        site = std::make_unique<SiteServer>("127.0.0.1", options.port);
    }
    catch (const std::exception& e) {
        std::cerr << "fixture_site: " << e.what() << '\n';
        return 1;
    }
    // The external host is optional: without it the link simply gets no answer.
    std::unique_ptr<SiteServer> other;
    try {
        other = std::make_unique<SiteServer>("127.0.0.2", site->port());
        other->route("/", {.body = page("<title>Партнёр</title>", "<h1>Партнёр</h1>")});
    }
    catch (const std::exception&) {
        other.reset();
    }
    if (options.large) {
        addLargeSite(*site);
    }
    else {
        addPages(*site, "http://127.0.0.2:" + std::to_string(site->port()) + "/", options.hostileHome);
    }

    std::printf("listening http://127.0.0.1:%d/\n", site->port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
