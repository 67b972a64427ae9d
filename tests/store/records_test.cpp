/*
 * Checks how the audit store's records are written to JSON and read back. Builder functions make
 * one filled record per type; a RecordCase specialisation pairs that record with its table of
 * expected keys, and the typed suites run the same order, omission and round-trip checks over the
 * whole type list. Golden files then pin exact bytes for the larger records, and the remaining
 * tests pin single rules: empty lists, older issue keys, failed decodes and copying. Fixtures, key
 * tables and golden files describe the same fields, so a new or renamed field has to be changed in
 * all of them together.
 */
#include "core/json.h"
#include "store/audit_records.h"
#include "store/crawl_params.h"
#include "store/page_records.h"
#include "store/site_info.h"
#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

// ---------------------------------------------------------------------------
// Helpers

std::string why(const Status& status)
{
    // The error is read only on failure; a successful status yields an empty string, so this can
    // be streamed into any assertion message.
    return status ? std::string() : status.error().message;
}

// A failed encoding is recorded with ADD_FAILURE because the fatal gtest macros cannot be used in
// a function that returns a value. The caller goes on with an empty string, so its own comparison
// normally fails as well.
template <class T> std::string indented(const T& record)
{
    Result<std::string> text = json::toIndented(record);
    if (!text) {
        ADD_FAILURE() << "encoding failed: " << text.error().message;
        return {};
    }
    return *text;
}

// The top-level keys as they stand in the text, read by a parser of its own so the
// check does not lean on the codec under test.
std::vector<std::string> writtenKeys(const std::string& text)
{
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they were read, where plain nlohmann::json would sort
    // them and make an order check meaningless. The last argument turns exceptions off: malformed
    // text gives a discarded value, which is not an object and is reported below.
    const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return keys;
    }
    for (const auto& item : doc.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Meant for looking up values, since this json type does not keep the written key order; use
// writtenKeys for order. Malformed text gives a discarded value instead of an exception.
nlohmann::json parsed(const std::string& text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

std::string readGolden(std::string_view name)
{
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/golden/" + std::string(name);
    // Binary mode keeps line endings as they are on disk. In text mode Windows would turn CR LF
    // into LF, and the byte comparison would no longer see the real file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is reported here with its path and returned as an empty string. Callers
        // test for empty first, so they stop instead of comparing against nothing.
        ADD_FAILURE() << "missing golden file " << path;
        return {};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The record writes exactly the golden bytes, and the golden reads back as the record.
template <class T> void expectGolden(const T& record, std::string_view name)
{
    // A test calls this helper more than once, so the trace adds the golden's name to each failure
    // to show which record it belongs to.
    SCOPED_TRACE(name);
    const std::string golden = readGolden(name);
    // ASSERT macros return from this helper only, not from the test that called it, so the test's
    // next expectGolden call still runs.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(indented(record), golden);
    T decoded{};
    // The second decode is evaluated only when the assertion has failed, because gtest skips the
    // streamed part on success. It exists just to obtain the error text.
    ASSERT_TRUE(json::decodeStrict(golden, decoded)) << why(json::decodeStrict(golden, decoded));
    EXPECT_TRUE(decoded == record) << json::toCompact(decoded);
}

// ---------------------------------------------------------------------------
// Fixtures: every field set, with values that differ from their neighbours so a key
// bound to the wrong member shows in the golden bytes.

PageResult filledPageResult()
{
    // Fields whose key is marked kOmitEmpty need a non-empty value here, or the key vanishes and
    // the table-order test fails. That is why RedirectLoop and CanonicalLoop are true and the
    // small counts are above zero, while IsExternal and HasFavicon may be false: their keys are
    // always written.
    PageResult r;
    r.URL = "https://example.com/shop/?a=1&b=2";
    r.Status = 200;
    r.RedirectTo = SharedText("https://example.com/shop/new");
    r.Depth = 2;
    r.ParentURL = "https://example.com/";
    r.DiscoveredFrom = "https://example.com/#from";
    r.CrawlPath = {SharedText("https://example.com/"), SharedText("https://example.com/shop/")};
    // 0.5 has an exact binary form, so its decimal text is the same on every platform and the
    // golden bytes stay stable.
    r.LinkScore = 0.5;
    r.Title = "Диваны <и> кресла & пуфы";
    r.Desc = "Мягкая мебель с доставкой";
    r.H1 = "Диваны";
    r.H2Count = 3;
    r.H3Count = 4;
    r.ContentType = SharedText("text/html; charset=utf-8");
    r.Indexed = "yes";
    r.Links = 42;
    r.IsExternal = false;
    r.InSitemap = true;
    r.LoadTime = 350;
    r.Size = 1048576;
    r.Canonical = "https://example.com/shop/";
    r.CanonicalLinks = {"https://example.com/shop/", "https://example.com/shop"};
    r.OGTitle = SharedText("Диваны OG");
    r.OGDesc = SharedText("Скидки до 50%");
    r.OGImage = SharedText("https://example.com/img/sofa.jpg");
    r.OGType = SharedText("website");
    r.Lang = "ru";
    r.Charset = "UTF-8";
    r.Viewport = SharedText("width=device-width, initial-scale=1");
    r.HasSchema = true;
    r.SchemaTypes = SharedText("Product, BreadcrumbList");
    r.HasFavicon = false;
    r.ImgCount = 12;
    r.ImgNoAlt = 2;
    r.WordCount = 640;
    r.IsHTTPS = true;
    r.Inlinks = 7;
    r.Outlinks = {SharedText("https://example.com/"), SharedText("https://example.com/shop/sofa")};
    r.ExternalOut = {SharedText("https://partner.example.net/?ref=a&b")};
    r.Resources = {"https://example.com/css/main.css"};
    r.HeaderText = HeaderLines("Content-Type: text/html\nServer: nginx");
    r.CookiesText = SharedText("sid=1; Path=/\nlang=ru");
    r.SourceHTML = "<html><head><title>Диваны</title></head>";
    r.RawHTMLPath = SharedText("/home/u/audits/artifacts/html/0123456789abcdef.html");
    r.RenderedHTML = SharedText("<div>rendered</div>");
    r.RenderedPath = SharedText("/tmp/rendered.html");
    r.Screenshot = SharedText("data:image/png;base64,AAAA");
    // Holds U+2028, a line separator that JSON allows raw inside a string but many encoders
    // escape. The golden file pins which form is written, and the round trip shows the character
    // survives.
    r.TextSnippet = "Диваны и кресла\u2028вторая строка";
    r.CustomHits = {"sofa"};
    // A raw tab is not allowed inside a JSON string, so this value makes the encoder escape it.
    r.CustomData = {"цена:\t12 990 ₽"};
    r.ErrorText = SharedText("HTTP 503 после повторных попыток");
    r.RelPrev = SharedText("https://example.com/shop/?page=1");
    r.RelNext = SharedText("https://example.com/shop/?page=3");
    r.Hreflang = SharedText("ru https://example.com/shop/ | en https://example.com/en/shop/");
    r.AMPHTML = SharedText("https://example.com/amp/shop/");
    r.MetaRefresh = SharedText("5; url=/new");
    r.HTTPRefresh = SharedText("0; url=https://example.com/");
    r.RobotsTag = SharedText("noarchive");
    r.CSP = SharedText("default-src 'self'");
    r.HSTS = SharedText("max-age=31536000");
    r.XFrame = SharedText("DENY");
    r.XContent = SharedText("nosniff");
    r.Referrer = SharedText("strict-origin");
    r.MixedContent = 1;
    r.InsecureForms = 5;
    r.ContentHash = "0123456789abcdef";
    r.TextHash = "fedcba9876543210";
    r.Readability = 75;
    r.URLIssues = {"uppercase", "params"};
    r.JSOnlyLinks = {"/js-only"};
    r.RedirectChain = {"https://example.com/shop/?a=1&b=2", "https://example.com/shop/new"};
    r.RedirectLoop = true;
    r.CanonicalChain = {"https://example.com/shop/", "https://example.com/shop"};
    r.CanonicalLoop = true;
    r.CanonicalIssues = {"canonical_chain"};
    r.HreflangIssues = {"missing_return_link"};
    r.SitemapIssues = {"not_in_sitemap"};
    return r;
}

LinkRecord filledLinkRecord()
{
    // Fields that are easily confused get different values: Source and SourceURL differ by a
    // query, Type and LinkType by a suffix, and the three statuses are 301, 200 and 302. The
    // Nofollow, Sponsored, UGC and FromJS flags are true because their keys are dropped when
    // false.
    LinkRecord r;
    r.Source = SharedText("https://example.com/");
    r.SourceURL = SharedText("https://example.com/?src");
    r.Target = SharedText("https://example.com/shop/?a=1&b=2");
    r.TargetURL = SharedText("https://example.com/shop/?a=1&b=2#t");
    r.NormalizedTarget = SharedText("https://example.com/shop?a=1&b=2");
    r.Anchor = SharedText("Диваны & кресла");
    r.ImageAlt = SharedText("Диван");
    r.Text = SharedText("Диваны & кресла (text)");
    r.Rel = SharedText("nofollow sponsored ugc");
    r.Type = SharedText("html");
    r.LinkType = SharedText("html-kind");
    r.Status = 301;
    r.SourceStatus = 200;
    r.TargetStatus = 302;
    r.Depth = 3;
    r.SourceDepth = 2;
    r.TargetDepth = 4;
    r.IsInternal = true;
    r.Nofollow = true;
    r.Sponsored = true;
    r.UGC = true;
    r.FromJS = true;
    r.SourceTitle = SharedText("Главная <b>");
    return r;
}

SiteInfo filledSiteInfo()
{
    // This record writes its keys whatever their values, so false flags such as HasFavicon and
    // SitemapExists can stand here without shortening the key list.
    SiteInfo s;
    s.BaseURL = "https://example.com";
    s.Title = "Мебель <Диваны> & Co";
    s.Desc = "Интернет-магазин мебели";
    s.Lang = "ru";
    s.Charset = "UTF-8";
    s.Viewport = "width=device-width";
    s.IsHTTPS = true;
    s.HasFavicon = false;
    s.HasSchema = true;
    s.SchemaTypes = "Organization";
    s.OGTitle = "Мебель";
    s.OGDesc = "Лучшие диваны";
    s.OGImage = "https://example.com/og.png";
    s.OGType = "website";
    s.Canonical = "https://example.com/";
    s.RobotsExists = true;
    s.RobotsContent = "User-agent: *\nDisallow: /admin";
    s.RobotsIssues = {"нет ссылки на Sitemap"};
    s.SitemapExists = false;
    s.SitemapCount = 120;
    s.H1 = "Мебель для дома";
    s.LoadTime = 420;
    s.Size = 53211;
    s.Status = 200;
    s.Indexed = "yes";
    s.IP = "203.0.113.10";
    s.Country = "Russia";
    s.City = "Москва";
    s.ISP = "Example ISP";
    s.Org = "Example LLC";
    s.DomainAge = "12 лет 3 мес.";
    s.RegDate = "2012-02-03";
    s.FaviconURL = "https://favicons.example/s2/favicons?domain=example.com&sz=128";
    s.AnalysisDate = "01.05.2024 10:15:30";
    s.Screenshot = "data:image/jpeg;base64,/9j/4AAQ";
    s.ScreenshotMobile = "data:image/jpeg;base64,/9j/4BBQ";
    s.DNSRecordsA = {"203.0.113.10", "2001:db8::1"};
    s.DNSRecordsMX = {"10 mx1.example.com", "20 mx2.example.com"};
    s.DNSRecordsNS = {"ns1.example.com"};
    s.SSLValid = true;
    s.SSLExpiry = "01.08.2024";
    s.SSLIssuer = "Example CA";
    s.SSLDaysLeft = 92;
    // The eight scores from here to PSMobileBestPractices are all different, so a desktop key
    // bound to a mobile member, or the reverse, changes the golden bytes.
    s.PSPerformance = 91;
    s.PSAccessibility = 88;
    s.PSSEO = 100;
    s.PSBestPractices = 96;
    s.PSMobilePerformance = 64;
    s.PSMobileAccessibility = 87;
    s.PSMobileSEO = 99;
    s.PSMobileBestPractices = 93;
    s.PSLCP = "1.2 s";
    s.PSFCP = "0.8 s";
    s.PSCLS = "0.01";
    s.PSTBT = "30 ms";
    s.PSTTFB = "Root document took 120 ms";
    s.PSSI = "1.5 s";
    s.PSError = "quota exceeded";
    s.PSStatus = "done";
    s.UniqueChecked = false;
    s.UniquePercent = 75;
    s.UniqueProvider = "Content Watch";
    s.UniqueError = "timeout";
    s.TotalWords = 15230;
    s.TotalImgs = 340;
    s.TotalImgNoAlt = 12;
    s.TotalExtLinks = 25;
    s.TotalIntLinks = 118;
    s.TotalH1 = 117;
    s.TotalH2 = 410;
    s.TotalH3 = 230;
    s.H2s = {"Популярное", "Новинки"};
    s.H3s = {"Диваны & кресла"};
    // The second tag's content starts and ends with a space, so trimming on either the write or
    // the read side would break the golden comparison.
    s.AllMeta = {{"description", "Интернет-магазин мебели"}, {"og:title", " Мебель "}};
    s.ExtScripts = 3;
    s.IntScripts = 5;
    s.ExtStyles = 2;
    s.IntStyles = 1;
    s.NofollowLinks = 4;
    return s;
}

CrawlParams filledCrawlParams()
{
    CrawlParams p;
    p.URL = "https://example.com/shop/";
    p.ListMode = true;
    // Mixes a newline, a semicolon, a relative path and a scheme-relative address. The record
    // stores the list as one string and must return it unchanged; nothing here splits it.
    p.URLList = "https://example.com/a\n/b;//cdn.example.com/c";
    p.MaxPages = 500;
    p.MaxDepth = 3;
    p.Workers = 8;
    p.UseSitemap = false;
    p.CollectExt = true;
    p.UniqueChecked = false;
    // A fraction shows that the percentage is kept as a real number; reading it as an integer
    // would lose the half. 87.5 is exact in binary, so its text is stable.
    p.UniquePercent = 87.5;
    p.ContentWatchKey = "cw-key";
    p.PageSpeedKey = "ps-key";
    p.CustomSearch = "Купить <сейчас>";
    // Combines quotes and angle brackets, and the exclude pattern below adds a backslash, so the
    // escaping of each is covered by the golden bytes.
    p.CustomExtract = "<span class=\"price\">(.*?)</span>";
    p.IncludePattern = "/shop/";
    p.ExcludePattern = "\\?sort=";
    p.UserAgent = "OrvantaBot/1.0";
    p.CustomHeaders = "Accept-Language: ru-RU\nX-Token: a:b";
    p.TimeoutSec = 30;
    p.CrawlDelayMS = 250;
    p.CrawlOutsideStartFolder = true;
    p.CrawlAllSubdomains = false;
    p.IgnoreURLParams = true;
    p.RemoveURLParams = "utm_source, utm_medium";
    p.IgnoreFragments = false;
    p.RespectRobots = true;
    p.CrawlImages = false;
    p.CrawlCSS = true;
    p.CrawlJS = false;
    p.CrawlPDF = true;
    p.UserAgentPreset = "custom";
    p.StoreImages = false;
    p.StoreCSS = true;
    p.StoreJS = false;
    p.StoreHTML = true;
    return p;
}

IssueRecord filledIssueRecord()
{
    IssueRecord r;
    r.Code = "missing_title";
    r.Severity = "high";
    r.Title = "Missing <title>";
    r.Description = "У страницы нет заголовка & описания";
    r.HowToFix = "Добавьте тег title";
    r.URLs = {SharedText("https://example.com/a"), SharedText("https://example.com/b?x=1&y=2")};
    // Agrees with the two URLs above. The legacy golden must decode to this same record, so
    // changing the URLs or this number means changing both filled issue goldens.
    r.Count = 2;
    r.Source = "content";
    // Keys are given out of alphabetical order here and in the nested object below. Free-form
    // objects are written with ascending keys, so the golden has "note" before "sample_urls" and
    // "a" before "z".
    r.Evidence = {{"sample_urls", json::Value::array({"https://example.com/a"})}, {"note", "<none>"}};
    r.Data = {{"ratio", 0.5}, {"nested", json::Value{{"z", true}, {"a", nullptr}}}};
    r.ReportText = "Заголовок отсутствует на 2 страницах";
    return r;
}

RedirectIssue filledRedirectIssue()
{
    // Values are bound by position. The two addresses are both strings and the last three numbers
    // are all integers, so reordering such members in the struct would shift values without a
    // compile error.
    return RedirectIssue{"https://example.com/old",
                         "https://example.com/new",
                         SharedText("redirect_chain"),
                         SharedText("Chain of redirects"),
                         {"https://example.com/old", "https://example.com/mid", "https://example.com/new"},
                         301,
                         200,
                         2};
}

CanonicalIssue filledCanonicalIssue()
{
    // Positional as well; the last value is the external flag, which must be true because its key
    // is left out when false.
    return CanonicalIssue{"https://example.com/a",
                          "https://other.example/a",
                          SharedText("canonical_external"),
                          SharedText("Canonical points to another host"),
                          {"https://example.com/a", "https://other.example/a"},
                          200,
                          404,
                          1,
                          true};
}

HreflangIssue filledHreflangIssue()
{
    // The language comes third, between the addresses and the issue code, matching the key order
    // in this record's table.
    return HreflangIssue{"https://example.com/ru/",
                         "https://example.com/en/",
                         "en",
                         SharedText("missing_return_link"),
                         SharedText("No return link"),
                         200,
                         404,
                         3};
}

SitemapIssue filledSitemapIssue()
{
    return SitemapIssue{"https://example.com/lost",
                        SharedText("not_in_crawl"),
                        SharedText("Listed but not crawled"),
                        404,
                        5,
                        true,
                        true};
}

CompareRow filledCompareRow()
{
    // Six plain strings in a row, so the compiler cannot notice a swap. The order is address, kind
    // of change, field, value before, value after, severity.
    return CompareRow{"https://example.com/a", "status_changed", "status", "200", "404", "high"};
}

CompareReport filledCompareReport()
{
    CompareReport c;
    c.Version = "5.0.0";
    c.CreatedAt = "2024-05-01T10:00:00+03:00";
    c.LeftFile = "left.wrcrawl.json";
    c.RightFile = "right.wrcrawl.json";
    c.LeftBaseURL = "https://example.com";
    c.RightBaseURL = "https://www.example.com";
    // Each list below gets one element because an empty list drops its key, except this one, whose
    // key is always written. The rows differ between most lists, so lists bound to each other's
    // keys would show.
    c.Rows = {filledCompareRow()};
    c.NewURLs = {"https://example.com/new"};
    c.RemovedURLs = {"https://example.com/gone"};
    c.ChangedStatus = {filledCompareRow()};
    c.ChangedMeta = {CompareRow{"https://example.com/b", "title_changed", "title", "Old & <b>", "New", "low"}};
    c.ErrorsAppeared = {"https://example.com/broken"};
    c.ErrorsDisappeared = {"https://example.com/fixed"};
    c.PageSpeed = {CompareRow{"https://example.com", "ps_changed", "ps_performance", "91", "64", "medium"}};
    c.LinkCounts = {CompareRow{"https://example.com/c", "links_changed", "links_count", "10", "3", "info"}};
    return c;
}

// ---------------------------------------------------------------------------
// The expected key order of every record, and whether a key is left out when its
// value is empty.

struct KeyRow {
    std::string_view key;
    // Empty covers an empty string, the number 0, false, and a list or object without elements.
    bool leftOutWhenEmpty;
};

// Names for the two values of leftOutWhenEmpty, so a table row reads as a rule instead of a bare
// true or false.
constexpr bool kAlways = false;
constexpr bool kOmitEmpty = true;

// Declared without a body, so adding a type to JsonRecords without a specialisation fails to
// compile. A specialisation must offer filled() and a keys array listed in the order the encoder
// writes them.
template <class T> struct RecordCase;

// The rule differs between fields of the same kind: status and crawl_depth are written even at 0,
// while mixed_content_count and insecure_forms disappear at 0. Likewise is_external is written
// when false and redirect_loop is not.
template <> struct RecordCase<PageResult> {
    static PageResult filled() { return filledPageResult(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},
        {"status", kAlways},
        {"redirect_to", kAlways},
        {"crawl_depth", kAlways},
        {"parent_url", kOmitEmpty},
        {"discovered_from", kOmitEmpty},
        {"crawl_path", kOmitEmpty},
        {"link_score", kOmitEmpty},
        {"title", kAlways},
        {"description", kAlways},
        {"h1", kAlways},
        {"h2_count", kAlways},
        {"h3_count", kAlways},
        {"content_type", kAlways},
        {"indexed", kAlways},
        {"links_count", kAlways},
        {"is_external", kAlways},
        {"in_sitemap", kAlways},
        {"load_time_ms", kAlways},
        {"size_bytes", kAlways},
        {"canonical", kAlways},
        {"canonical_links", kOmitEmpty},
        {"og_title", kAlways},
        {"og_desc", kAlways},
        {"og_image", kAlways},
        {"og_type", kAlways},
        {"lang", kAlways},
        {"charset", kAlways},
        {"viewport", kAlways},
        {"has_schema", kAlways},
        {"schema_types", kAlways},
        {"has_favicon", kAlways},
        {"img_count", kAlways},
        {"img_no_alt", kAlways},
        {"word_count", kAlways},
        {"is_https", kAlways},
        {"inlinks_count", kAlways},
        {"outlinks", kOmitEmpty},
        {"external_links", kOmitEmpty},
        {"resources", kOmitEmpty},
        {"header_text", kOmitEmpty},
        {"cookies_text", kOmitEmpty},
        {"source_snippet", kOmitEmpty},
        {"raw_html_path", kOmitEmpty},
        {"rendered_html_snippet", kOmitEmpty},
        {"rendered_html_path", kOmitEmpty},
        {"rendered_screenshot", kOmitEmpty},
        {"text_snippet", kOmitEmpty},
        {"custom_matches", kOmitEmpty},
        {"custom_extracts", kOmitEmpty},
        {"error_text", kOmitEmpty},
        {"rel_prev", kOmitEmpty},
        {"rel_next", kOmitEmpty},
        {"hreflang", kOmitEmpty},
        {"amphtml", kOmitEmpty},
        {"meta_refresh", kOmitEmpty},
        {"http_refresh", kOmitEmpty},
        {"robots_tag", kOmitEmpty},
        {"csp", kOmitEmpty},
        {"hsts", kOmitEmpty},
        {"x_frame_options", kOmitEmpty},
        {"x_content_type_options", kOmitEmpty},
        {"referrer_policy", kOmitEmpty},
        {"mixed_content_count", kOmitEmpty},
        {"insecure_forms", kOmitEmpty},
        {"content_hash", kOmitEmpty},
        {"text_hash", kOmitEmpty},
        {"readability", kOmitEmpty},
        {"url_issues", kOmitEmpty},
        {"js_only_links", kOmitEmpty},
        {"redirect_chain", kOmitEmpty},
        {"redirect_loop", kOmitEmpty},
        {"canonical_chain", kOmitEmpty},
        {"canonical_loop", kOmitEmpty},
        {"canonical_issues", kOmitEmpty},
        {"hreflang_issues", kOmitEmpty},
        {"sitemap_issues", kOmitEmpty},
    };
};

// Zero is treated differently from the page record: status is left out here when 0, and of the
// three depths only depth itself is always written.
template <> struct RecordCase<LinkRecord> {
    static LinkRecord filled() { return filledLinkRecord(); }
    static constexpr KeyRow keys[] = {
        {"source", kAlways},
        {"source_url", kOmitEmpty},
        {"target", kAlways},
        {"target_url", kOmitEmpty},
        {"normalized_target_url", kOmitEmpty},
        {"anchor", kAlways},
        {"image_alt", kOmitEmpty},
        {"text", kOmitEmpty},
        {"rel", kAlways},
        {"type", kAlways},
        {"link_type", kOmitEmpty},
        {"status", kOmitEmpty},
        {"source_status", kOmitEmpty},
        {"target_status", kOmitEmpty},
        {"depth", kAlways},
        {"source_depth", kOmitEmpty},
        {"target_depth", kOmitEmpty},
        {"is_internal", kAlways},
        {"nofollow", kOmitEmpty},
        {"sponsored", kOmitEmpty},
        {"ugc", kOmitEmpty},
        {"from_js", kOmitEmpty},
        {"source_title", kOmitEmpty},
    };
};

// Small enough to be built in place. Neither key is ever left out, so an empty tag still writes
// both as empty strings.
template <> struct RecordCase<MetaTag> {
    static MetaTag filled() { return MetaTag{"og:title", "Диваны & кресла"}; }
    static constexpr KeyRow keys[] = {
        {"name", kAlways},
        {"content", kAlways},
    };
};

// No key is ever left out, so an empty and a filled record give the same key list. Lists without
// elements are written as null instead of being dropped.
template <> struct RecordCase<SiteInfo> {
    static SiteInfo filled() { return filledSiteInfo(); }
    static constexpr KeyRow keys[] = {
        {"base_url", kAlways},
        {"title", kAlways},
        {"description", kAlways},
        {"lang", kAlways},
        {"charset", kAlways},
        {"viewport", kAlways},
        {"is_https", kAlways},
        {"has_favicon", kAlways},
        {"has_schema", kAlways},
        {"schema_types", kAlways},
        {"og_title", kAlways},
        {"og_desc", kAlways},
        {"og_image", kAlways},
        {"og_type", kAlways},
        {"canonical", kAlways},
        {"robots_exists", kAlways},
        {"robots_content", kAlways},
        {"robots_issues", kAlways},
        {"sitemap_exists", kAlways},
        {"sitemap_count", kAlways},
        {"h1", kAlways},
        {"load_time_ms", kAlways},
        {"size_bytes", kAlways},
        {"status", kAlways},
        {"indexed", kAlways},
        {"ip", kAlways},
        {"country", kAlways},
        {"city", kAlways},
        {"isp", kAlways},
        {"org", kAlways},
        {"domain_age", kAlways},
        {"reg_date", kAlways},
        {"favicon_url", kAlways},
        {"analysis_date", kAlways},
        {"screenshot", kAlways},
        {"screenshot_mobile", kAlways},
        {"dns_a", kAlways},
        {"dns_mx", kAlways},
        {"dns_ns", kAlways},
        {"ssl_valid", kAlways},
        {"ssl_expiry", kAlways},
        {"ssl_issuer", kAlways},
        {"ssl_days_left", kAlways},
        {"ps_performance", kAlways},
        {"ps_accessibility", kAlways},
        {"ps_seo", kAlways},
        {"ps_best_practices", kAlways},
        {"ps_mobile_performance", kAlways},
        {"ps_mobile_accessibility", kAlways},
        {"ps_mobile_seo", kAlways},
        {"ps_mobile_best_practices", kAlways},
        {"ps_lcp", kAlways},
        {"ps_fcp", kAlways},
        {"ps_cls", kAlways},
        {"ps_tbt", kAlways},
        {"ps_ttfb", kAlways},
        {"ps_si", kAlways},
        {"ps_error", kAlways},
        {"ps_status", kAlways},
        {"unique_checked", kAlways},
        {"unique_percent", kAlways},
        {"unique_provider", kAlways},
        {"unique_error", kAlways},
        {"total_words", kAlways},
        {"total_imgs", kAlways},
        {"total_img_no_alt", kAlways},
        {"total_ext_links", kAlways},
        {"total_int_links", kAlways},
        {"total_h1", kAlways},
        {"total_h2", kAlways},
        {"total_h3", kAlways},
        {"h2s", kAlways},
        {"h3s", kAlways},
        {"all_meta", kAlways},
        {"ext_scripts", kAlways},
        {"int_scripts", kAlways},
        {"ext_styles", kAlways},
        {"int_styles", kAlways},
        {"nofollow_links", kAlways},
    };
};

// These keys are camelCase, unlike the snake_case of the other records, and all are always
// written, so a false switch is stated in the text and not implied by absence.
template <> struct RecordCase<CrawlParams> {
    static CrawlParams filled() { return filledCrawlParams(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},
        {"listMode", kAlways},
        {"urlList", kAlways},
        {"maxPages", kAlways},
        {"maxDepth", kAlways},
        {"workers", kAlways},
        {"useSitemap", kAlways},
        {"collectExt", kAlways},
        {"uniqueChecked", kAlways},
        {"uniquePercent", kAlways},
        {"contentWatchKey", kAlways},
        {"pageSpeedKey", kAlways},
        {"customSearch", kAlways},
        {"customExtract", kAlways},
        {"includePattern", kAlways},
        {"excludePattern", kAlways},
        {"userAgent", kAlways},
        {"customHeaders", kAlways},
        {"timeoutSec", kAlways},
        {"crawlDelayMs", kAlways},
        {"crawlOutsideStartFolder", kAlways},
        {"crawlAllSubdomains", kAlways},
        {"ignoreUrlParams", kAlways},
        {"removeUrlParams", kAlways},
        {"ignoreFragments", kAlways},
        {"respectRobots", kAlways},
        {"crawlImages", kAlways},
        {"crawlCss", kAlways},
        {"crawlJs", kAlways},
        {"crawlPdf", kAlways},
        {"userAgentPreset", kAlways},
        {"storeImages", kAlways},
        {"storeCss", kAlways},
        {"storeJs", kAlways},
        {"storeHtml", kAlways},
    };
};

// Read the rows from left to right: the wrapped layout still gives the write order, with final_url
// second and crawl_depth last.
template <> struct RecordCase<RedirectIssue> {
    static RedirectIssue filled() { return filledRedirectIssue(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},      {"final_url", kOmitEmpty}, {"issue", kAlways},           {"detail", kOmitEmpty},
        {"chain", kOmitEmpty}, {"status", kOmitEmpty},    {"final_status", kOmitEmpty}, {"crawl_depth", kOmitEmpty},
    };
};

// The external flag is left out when false, so its absence means the canonical stays on the same
// host.
template <> struct RecordCase<CanonicalIssue> {
    static CanonicalIssue filled() { return filledCanonicalIssue(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},
        {"canonical_url", kOmitEmpty},
        {"issue", kAlways},
        {"detail", kOmitEmpty},
        {"chain", kOmitEmpty},
        {"status", kOmitEmpty},
        {"canonical_status", kOmitEmpty},
        {"crawl_depth", kOmitEmpty},
        {"external", kOmitEmpty},
    };
};

// A record without a language or a target address writes neither key, and an always-written issue
// then follows url directly.
template <> struct RecordCase<HreflangIssue> {
    static HreflangIssue filled() { return filledHreflangIssue(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},
        {"hreflang_url", kOmitEmpty},
        {"lang", kOmitEmpty},
        {"issue", kAlways},
        {"detail", kOmitEmpty},
        {"status", kOmitEmpty},
        {"target_status", kOmitEmpty},
        {"crawl_depth", kOmitEmpty},
    };
};

// in_crawl and in_sitemap stay even when false, unlike the external flag of the canonical issue,
// so a reader always finds both flags.
template <> struct RecordCase<SitemapIssue> {
    static SitemapIssue filled() { return filledSitemapIssue(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},        {"issue", kAlways},          {"detail", kOmitEmpty},
        {"status", kOmitEmpty},  {"crawl_depth", kOmitEmpty}, {"in_crawl", kAlways},
        {"in_sitemap", kAlways},
    };
};

// urls is always present and becomes null when there are none, while evidence, data and
// report_text vanish when empty. The older key names accepted on reading have no row here because
// they are never written.
template <> struct RecordCase<IssueRecord> {
    static IssueRecord filled() { return filledIssueRecord(); }
    static constexpr KeyRow keys[] = {
        {"code", kAlways},        {"severity", kAlways}, {"title", kAlways},          {"description", kAlways},
        {"how_to_fix", kAlways},  {"urls", kAlways},     {"count", kAlways},          {"source", kAlways},
        {"evidence", kOmitEmpty}, {"data", kOmitEmpty},  {"report_text", kOmitEmpty},
    };
};

// Only the address and the kind of change are certain to be present; the other four keys go when
// their strings are empty.
template <> struct RecordCase<CompareRow> {
    static CompareRow filled() { return filledCompareRow(); }
    static constexpr KeyRow keys[] = {
        {"url", kAlways},       {"change", kAlways},   {"field", kOmitEmpty},
        {"before", kOmitEmpty}, {"after", kOmitEmpty}, {"severity", kOmitEmpty},
    };
};

// rows is the only list that is always written, as null when empty; the more specific lists are
// dropped.
template <> struct RecordCase<CompareReport> {
    static CompareReport filled() { return filledCompareReport(); }
    static constexpr KeyRow keys[] = {
        {"version", kAlways},
        {"created_at", kAlways},
        {"left_file", kOmitEmpty},
        {"right_file", kOmitEmpty},
        {"left_base_url", kOmitEmpty},
        {"right_base_url", kOmitEmpty},
        {"rows", kAlways},
        {"new_urls", kOmitEmpty},
        {"removed_urls", kOmitEmpty},
        {"changed_status", kOmitEmpty},
        {"changed_meta", kOmitEmpty},
        {"errors_appeared", kOmitEmpty},
        {"errors_disappeared", kOmitEmpty},
        {"pagespeed", kOmitEmpty},
        {"link_counts", kOmitEmpty},
    };
};

// With emptyRecord false the whole table is returned; with true only the rows marked kAlways
// remain. For RedirectIssue that leaves url and issue out of eight keys.
template <class T> std::vector<std::string> tableKeys(bool emptyRecord)
{
    std::vector<std::string> keys;
    for (const KeyRow& row : RecordCase<T>::keys) {
        if (!emptyRecord || !row.leftOutWhenEmpty) {
            keys.emplace_back(row.key);
        }
    }
    return keys;
}

// ---------------------------------------------------------------------------
// The written form of every record with a JSON form

template <class T> class RecordJsonForm : public ::testing::Test {
};

using JsonRecords =
    ::testing::Types<PageResult, LinkRecord, MetaTag, SiteInfo, CrawlParams, RedirectIssue, CanonicalIssue,
                     HreflangIssue, SitemapIssue, IssueRecord, CompareRow, CompareReport>;
// Runs each typed test below once per listed type, with TypeParam naming the type. The fixture
// class has no members but gtest needs it to attach the types to.
TYPED_TEST_SUITE(RecordJsonForm, JsonRecords);

TYPED_TEST(RecordJsonForm, FilledRecordWritesEveryKeyInTableOrder)
{
    // Vectors compare element by element, so a missing, extra or displaced key fails alike.
    EXPECT_EQ(writtenKeys(indented(RecordCase<TypeParam>::filled())), tableKeys<TypeParam>(false));
}

TYPED_TEST(RecordJsonForm, EmptyRecordWritesExactlyTheKeysThatAreNeverLeftOut)
{
    // Catches errors in both directions: an empty value that is written although it should go, and
    // a required key that is dropped. An empty CompareRow, for instance, must give just url and
    // change.
    EXPECT_EQ(writtenKeys(indented(TypeParam{})), tableKeys<TypeParam>(true));
}

TYPED_TEST(RecordJsonForm, DecodingTheWrittenFormGivesTheSameRecordAndBytes)
{
    // Both ends are covered, a full record and an empty one. Each is written in two forms, so
    // every type goes through four decodes.
    for (const TypeParam& original : {RecordCase<TypeParam>::filled(), TypeParam{}}) {
        const std::string file = indented(original);
        const std::string reply = json::toReply(original);
        for (const std::string& text : {file, reply}) {
            // A fresh record for each text, so values left from the previous decode cannot hide a
            // field that the codec failed to read.
            TypeParam decoded{};
            const Status status = json::decodeStrict(text, decoded);
            ASSERT_TRUE(status) << why(status) << "\n" << text;
            EXPECT_TRUE(decoded == original) << text;
            // The reply text is also compared with the file form after decoding, which shows that
            // both forms carry the same information even where their layout differs.
            EXPECT_EQ(indented(decoded), file);
        }
    }
}

// ---------------------------------------------------------------------------
// Every scalar member has an initialiser: a record created without braces (a local,
// a new element) must not carry leftover bytes.

template <class T> class RecordDefaults : public ::testing::Test {
};

using AllRecords =
    ::testing::Types<PageResult, LinkRecord, MetaTag, PageExtras, SiteInfo, CrawlParams, CrawlOptions, RedirectIssue,
                     CanonicalIssue, HreflangIssue, SitemapIssue, IssueRecord, CompareRow, CompareReport, AuditReport>;
// This list also takes in PageExtras, CrawlOptions and AuditReport, which are not in the JSON
// list; the check needs only default construction and equality.
TYPED_TEST_SUITE(RecordDefaults, AllRecords);

TYPED_TEST(RecordDefaults, DefaultInitialisationOverDirtyMemoryGivesTheZeroRecord)
{
    // Raw bytes with the right size and alignment let the test decide what the memory holds before
    // the record is constructed in it.
    alignas(TypeParam) unsigned char storage[sizeof(TypeParam)];
    // Without this the stack might happen to hold zeros and hide a member that has no initialiser.
    // Leftover bytes in a four-byte integer would read as 0xA5A5A5A5 instead of 0.
    std::memset(storage, 0xA5, sizeof storage);
    // Adding braces or parentheses here could zero the plain scalars and defeat the test; without
    // them, a scalar is set only if the record gives it an initialiser.
    auto* record = new (storage) TypeParam; // default-initialisation: no braces
    const bool zero = *record == TypeParam{};
    // Placement new has no matching delete, so the destructor is called by hand to release what
    // the members own. The comparison result is taken before it, while the record is still alive.
    record->~TypeParam();
    EXPECT_TRUE(zero);
}

// ---------------------------------------------------------------------------
// Golden files: the exact bytes of the file form

TEST(RecordGolden, PageResult)
{
    // The filled file fixes key names, order and escaping; the empty one fixes which keys remain
    // and how zero, false and an empty string are spelled.
    expectGolden(filledPageResult(), "page_result_filled.json");
    expectGolden(PageResult{}, "page_result_empty.json");
}

TEST(RecordGolden, LinkRecord)
{
    expectGolden(filledLinkRecord(), "link_record_filled.json");
    expectGolden(LinkRecord{}, "link_record_empty.json");
}

TEST(RecordGolden, SiteInfo)
{
    expectGolden(filledSiteInfo(), "site_info_filled.json");
    // Pins the null spelling of the empty lists, which a comparison of keys alone would not
    // notice.
    expectGolden(SiteInfo{}, "site_info_empty.json");
}

TEST(RecordGolden, CrawlParams)
{
    expectGolden(filledCrawlParams(), "crawl_params_filled.json");
    expectGolden(CrawlParams{}, "crawl_params_empty.json");
}

TEST(RecordGolden, IssueRecord)
{
    expectGolden(filledIssueRecord(), "issue_record_filled.json");
    expectGolden(IssueRecord{}, "issue_record_empty.json");
}

TEST(RecordGolden, IssueRecordInLegacyKeysReadsAsTheCurrentRecord)
{
    const std::string legacy = readGolden("issue_record_legacy.json");
    // An absent file comes back as an empty string; stopping here keeps the real cause from being
    // buried under a decode error.
    ASSERT_FALSE(legacy.empty());
    IssueRecord decoded;
    const Status status = json::decodeStrict(legacy, decoded);
    ASSERT_TRUE(status) << why(status);
    EXPECT_TRUE(decoded == filledIssueRecord()) << json::toCompact(decoded);
    // Writing the decoded record must give the current golden, so reading an old file and saving
    // it again moves it to the new keys.
    EXPECT_EQ(indented(decoded), readGolden("issue_record_filled.json"));
}

// ---------------------------------------------------------------------------
// Page and link records

TEST(PageResultJson, ExternalRowHoldsItsFiveFieldsAndTheEmptyAlwaysWrittenKeys)
{
    PageResult row;
    row.URL = "https://other.example/page";
    row.Status = 404;
    row.RedirectTo = SharedText("https://other.example/404");
    row.LoadTime = 120;
    row.IsExternal = true;

    const std::string text = indented(row);
    // The five fields set above all have keys that are written regardless, so the key list equals
    // that of an empty page. Setting a field with an omitted-when-empty key would add one.
    EXPECT_EQ(writtenKeys(text), tableKeys<PageResult>(true));
    const nlohmann::json doc = parsed(text);
    // Indexing a const nlohmann document requires the key to exist. The keys read here are all
    // marked kAlways in the page table; use contains for one that may be absent.
    EXPECT_EQ(doc["url"], "https://other.example/page");
    EXPECT_EQ(doc["status"], 404);
    EXPECT_EQ(doc["redirect_to"], "https://other.example/404");
    EXPECT_EQ(doc["load_time_ms"], 120);
    EXPECT_EQ(doc["is_external"], true);
    EXPECT_EQ(doc["crawl_depth"], 0);
    EXPECT_EQ(doc["title"], "");
    EXPECT_EQ(doc["in_sitemap"], false);
}

TEST(PageResultJson, ZeroRealsAreLeftOutAndReadBackAsZero)
{
    PageResult row = filledPageResult();
    // Starts from a filled page and clears just these two, so their absence comes from the zero
    // values and not from an otherwise empty record.
    row.Readability = 0;
    row.LinkScore = 0;
    const nlohmann::json doc = parsed(indented(row));
    EXPECT_FALSE(doc.contains("readability"));
    EXPECT_FALSE(doc.contains("link_score"));

    PageResult decoded;
    // Only url is given, so both numbers must end as 0 through their keys being absent, which
    // mirrors how zero is written.
    ASSERT_TRUE(json::decodeStrict(R"({"url":"https://example.com/"})", decoded));
    EXPECT_EQ(decoded.Readability, 0);
    EXPECT_EQ(decoded.LinkScore, 0);
}

TEST(PageResultJson, ListsReadNullAbsentAndEmptyArrayAlike)
{
    // Covers null, a missing key and an empty array. All three must decode to a record equal to
    // the default one, so the difference between them is lost on purpose when the page is written
    // again.
    for (const char* text : {R"({"outlinks":null})", R"({})", R"({"outlinks":[]})"}) {
        SCOPED_TRACE(text);
        PageResult decoded;
        ASSERT_TRUE(json::decodeStrict(text, decoded));
        EXPECT_TRUE(decoded == PageResult{});
        EXPECT_FALSE(parsed(indented(decoded)).contains("outlinks"));
    }
}

TEST(LinkRecordJson, ImageLinkWithEmptyAnchorWritesAnchorButNoTextOrImageAlt)
{
    // Anchor, Text and ImageAlt are left unset. Of these only anchor is always written, so it
    // appears as an empty string and the other two are missing, as are the zero statuses and the
    // two extra depths.
    LinkRecord link;
    link.Source = SharedText("https://example.com/");
    link.SourceURL = SharedText("https://example.com/");
    link.Target = SharedText("https://example.com/gallery");
    link.TargetURL = SharedText("https://example.com/gallery");
    link.Type = SharedText("image");
    link.LinkType = SharedText("image");
    link.Depth = 1;
    link.IsInternal = true;

    // The adjacent raw strings join into one line before the comparison, so this checks order,
    // spacing and values together.
    EXPECT_EQ(json::toCompact(link), R"({"source":"https://example.com/","source_url":"https://example.com/",)"
                                     R"("target":"https://example.com/gallery",)"
                                     R"("target_url":"https://example.com/gallery","anchor":"","rel":"",)"
                                     R"("type":"image","link_type":"image","depth":1,"is_internal":true})");
}

// ---------------------------------------------------------------------------
// Site record

TEST(SiteInfoJson, NeverFilledRecordWritesAll79KeysWithNullLists)
{
    const std::string text = indented(SiteInfo{});
    // The number is written out separately from the key table, so a field dropped from both the
    // record and the table is still noticed. Adding a key means raising it.
    EXPECT_EQ(writtenKeys(text).size(), 79u);
    const nlohmann::json doc = parsed(text);
    // These are the record's list keys. As they are always written, an empty one has to appear as
    // null, not as an empty array.
    for (const char* list : {"robots_issues", "dns_a", "dns_mx", "dns_ns", "h2s", "h3s", "all_meta"}) {
        EXPECT_TRUE(doc[list].is_null()) << list;
    }
    EXPECT_EQ(doc["unique_percent"], 0);
    EXPECT_EQ(doc["base_url"], "");
}

TEST(SiteInfoJson, ListsReadNullAbsentAndEmptyArrayAlikeAndWriteBackAsNull)
{
    // The same three inputs as for page lists, but with the other result on writing: the keys stay
    // and hold null, where a page drops them.
    for (const char* text : {R"({"dns_a":null,"all_meta":null})", R"({})", R"({"dns_a":[],"all_meta":[]})"}) {
        SCOPED_TRACE(text);
        SiteInfo decoded;
        ASSERT_TRUE(json::decodeStrict(text, decoded));
        EXPECT_TRUE(decoded == SiteInfo{});
        const nlohmann::json doc = parsed(indented(decoded));
        EXPECT_TRUE(doc["dns_a"].is_null());
        EXPECT_TRUE(doc["all_meta"].is_null());
    }
}

// ---------------------------------------------------------------------------
// Issue tables

TEST(IssueTablesJson, EmptyValuesAreLeftOutExceptTheAlwaysWrittenOnes)
{
    struct Case {
        const char* name;
        std::string written;
        std::string expected;
    };
    // The texts are built when the array is. In the redirect case the empty detail, the empty
    // chain and depth 0 drop three keys and leave five; in the sitemap case both false flags
    // remain although status and depth go.
    const Case cases[] = {
        {"sitemap issue keeps both flags when false",
         json::toCompact(
             SitemapIssue{"https://example.com/x", SharedText("not_in_sitemap"), SharedText(""), 0, 0, false, false}),
         R"({"url":"https://example.com/x","issue":"not_in_sitemap","in_crawl":false,"in_sitemap":false})"},
        {"redirect issue at depth 0 has no crawl_depth",
         json::toCompact(RedirectIssue{"https://example.com/",
                                       "https://example.com/home",
                                       SharedText("redirect"),
                                       SharedText(""),
                                       {},
                                       301,
                                       200,
                                       0}),
         R"({"url":"https://example.com/","final_url":"https://example.com/home","issue":"redirect",)"
         R"("status":301,"final_status":200})"},
        {"canonical issue without status or host change",
         json::toCompact(CanonicalIssue{
             "https://example.com/a", "", SharedText("canonical_missing"), SharedText(""), {}, 0, 0, 0, false}),
         R"({"url":"https://example.com/a","issue":"canonical_missing"})"},
        {"hreflang issue with only the language",
         json::toCompact(
             HreflangIssue{"https://example.com/a", "", "de", SharedText("hreflang_invalid"), SharedText(""), 0, 0, 0}),
         R"({"url":"https://example.com/a","lang":"de","issue":"hreflang_invalid"})"},
    };
    for (const Case& c : cases) {
        // EXPECT lets the remaining cases run after a failure, and the name tells which one it
        // was.
        EXPECT_EQ(c.written, c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Issue record: written with eleven keys, read with the tolerant rules

TEST(IssueRecordDecode, LegacyKeysAndFallbacks)
{
    struct Case {
        const char* input;
        std::string code;
        std::vector<std::string> urls;
        std::int64_t count;
    };
    // A non-empty code wins over issue_code, and non-empty urls win over affected_urls. The count
    // is taken from count if not 0, then affected_count, then the number of URLs kept: count 0
    // with affected_count 3 and one URL gives 3, while one URL in urls beside two in affected_urls
    // gives 1. Key names match in any letter case.
    const Case cases[] = {
        {R"({"issue_code":"missing_title","affected_urls":["a","b"]})", "missing_title", {"a", "b"}, 2},
        {R"({"code":"x","issue_code":"y"})", "x", {}, 0},
        {R"({"code":"","issue_code":"y"})", "y", {}, 0},
        {R"({"urls":[],"affected_urls":["a"]})", "", {"a"}, 1},
        {R"({"urls":null,"affected_urls":["a"]})", "", {"a"}, 1},
        {R"({"urls":["u"],"affected_urls":["a","b"]})", "", {"u"}, 1},
        {R"({"count":5,"urls":["a","b"]})", "", {"a", "b"}, 5},
        {R"({"count":0,"affected_count":3,"urls":["a"]})", "", {"a"}, 3},
        {R"({"count":2,"affected_count":7})", "", {}, 2},
        {R"({"affected_count":4,"affected_urls":["a"]})", "", {"a"}, 4},
        {R"({"CODE":"upper","URLS":["a"]})", "upper", {"a"}, 1},
        {R"({})", "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // A new record per case is needed because the fallbacks depend on which fields are still
        // empty.
        IssueRecord record;
        const Status status = record.UnmarshalJSON(c.input);
        ASSERT_TRUE(status) << why(status);
        EXPECT_EQ(record.Code, c.code);
        // The URLs are shared texts, so they are turned into plain strings to compare with the
        // expected list.
        EXPECT_EQ(test::plainTexts(record.URLs), c.urls);
        EXPECT_EQ(record.Count, c.count);
    }
}

TEST(IssueRecordDecode, DecodedLegacyRecordIsWrittenWithCurrentKeysOnly)
{
    IssueRecord record;
    // The stated count of 9 does not match the single URL. It must be kept as given, because the
    // number of URLs is used only when no count is present.
    ASSERT_TRUE(record.UnmarshalJSON(R"({"issue_code":"thin","severity":"low","affected_urls":["a"],)"
                                     R"("affected_count":9,"source":"content"})"));
    // title, description and how_to_fix were not in the input but still appear as empty strings,
    // and none of the affected_ names return.
    EXPECT_EQ(json::toCompact(record), R"({"code":"thin","severity":"low","title":"","description":"",)"
                                       R"("how_to_fix":"","urls":["a"],"count":9,"source":"content"})");
}

TEST(IssueRecordDecode, WithoutEvidenceDataAndURLsWritesNeitherObjectAndNullURLs)
{
    IssueRecord record;
    record.Code = "no_https";
    record.Severity = "critical";
    // Set by hand without any URLs. The written count stays 1, so the encoder does not work it out
    // from the list; that happens only on decoding.
    record.Count = 1;
    record.Source = "security";
    EXPECT_EQ(json::toCompact(record), R"({"code":"no_https","severity":"critical","title":"","description":"",)"
                                       R"("how_to_fix":"","urls":null,"count":1,"source":"security"})");
}

TEST(IssueRecordDecode, FreeFormObjectsKeepNestedValuesAndWriteKeysAscending)
{
    IssueRecord record;
    ASSERT_TRUE(record.UnmarshalJSON(R"({"code":"c","evidence":{"z":[1,"two"],"a":{"y":null,"b":0.25}},)"
                                     R"("data":{"k":"<v>"}})"));
    EXPECT_EQ(record.Evidence.size(), 2u);
    EXPECT_EQ(record.Data.at("k"), "<v>");
    const std::string written = json::toCompact(record);
    // Keys ascend at both levels, though the input had z before a and y before b. The null under y
    // is kept, since omission applies to the record's own fields and not to free-form content.
    EXPECT_NE(written.find(R"("evidence":{"a":{"b":0.25,"y":null},"z":[1,"two"]},"data":{"k":"\u003cv\u003e"})"),
              std::string::npos)
        << written;
}

TEST(IssueRecordDecode, FailedDecodeLeavesTheRecordAsItWas)
{
    // Several inputs begin with a valid code and go wrong later, so a decoder that stored fields
    // as it read them would already have replaced the code. An empty input also counts as a
    // failure.
    const char* inputs[] = {
        R"({"code":5})",                  // wrong kind
        R"({"code":"x","count":1.5})",    // a fraction for an integer
        R"({"code":"x","evidence":[1]})", // an evidence that is no object
        R"({"code":"x")",                 // malformed
        R"({"code":"x"} {"code":"y"})",   // bytes after the value
        R"(["code"])",                    // not an object
        R"("missing_title")",
        "",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        // Filled and rebuilt for each input, so a field overwritten or cleared by a failed decode
        // shows up, and one case cannot affect the next.
        IssueRecord record = filledIssueRecord();
        EXPECT_FALSE(record.UnmarshalJSON(input));
        EXPECT_TRUE(record == filledIssueRecord()) << json::toCompact(record);
    }
}

TEST(IssueRecordDecode, NullLeavesTheRecordAsItWas)
{
    IssueRecord record = filledIssueRecord();
    // Unlike the failures above, null is accepted: the call succeeds but changes nothing, so
    // existing values are neither cleared nor reset.
    ASSERT_TRUE(record.UnmarshalJSON("null"));
    EXPECT_TRUE(record == filledIssueRecord());
}

TEST(IssueRecordDecode, CodecUsesTheTolerantRulesForRecordsInsideAList)
{
    // The way a crawl file's "issues" list reaches the decoder.
    std::vector<IssueRecord> issues;
    // The first element has no count and gets 2 from its URLs; the second has null URLs and takes
    // affected_count, 3. Plain field-by-field decoding would miss both, so this shows the codec
    // uses the record's own rules for list elements.
    const Status status = json::decodeStrict(
        R"([{"issue_code":"a","affected_urls":["u1","u2"]},{"code":"b","urls":null,"affected_count":3}])", issues);
    ASSERT_TRUE(status) << why(status);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].Code, "a");
    EXPECT_EQ(issues[0].Count, 2);
    EXPECT_EQ(issues[1].Code, "b");
    EXPECT_EQ(issues[1].Count, 3);

    // One bad element fails the whole strict decode even though the first is valid. What the list
    // holds afterwards is not checked.
    EXPECT_FALSE(json::decodeStrict(R"([{"code":"a"},{"code":true}])", issues));
}

TEST(IssueRecordDecode, LenientBodySkipsABadFieldAndStillAppliesTheFallbacks)
{
    IssueRecord record;
    // The text in count is skipped and treated as if absent, so affected_count supplies 2. The
    // status is a failure even though the record was filled, so a lenient caller must not take it
    // to mean that nothing was read.
    const Status status = json::decodeLenient(R"({"code":"x","count":"five","affected_count":2})", record);
    EXPECT_FALSE(status) << "the skipped field is reported";
    EXPECT_EQ(record.Code, "x");
    EXPECT_EQ(record.Count, 2);

    IssueRecord untouched = filledIssueRecord();
    (void)json::decodeLenient("[1,2]", untouched);
    // An array has no fields to take over, so even the lenient decoder has to leave the existing
    // values alone.
    EXPECT_TRUE(untouched == filledIssueRecord());
}

// ---------------------------------------------------------------------------
// Comparison report

TEST(CompareReportJson, EmptyReportWritesVersionDateAndNullRows)
{
    // An empty report keeps three keys, with null for rows. The other lists and the file names are
    // dropped.
    EXPECT_EQ(json::toCompact(CompareReport{}), R"({"version":"","created_at":"","rows":null})");
    EXPECT_EQ(json::toCompact(CompareRow{}), R"({"url":"","change":""})");
}

// ---------------------------------------------------------------------------
// Audit report record (no JSON form)

TEST(AuditReportRecord, CopyIsIndependentOfItsSource)
{
    AuditReport original;
    original.SiteURL = "https://example.com";
    original.SiteInfo = filledSiteInfo();
    original.Rows = shareRows({filledPageResult()});
    original.Issues = {filledIssueRecord()};
    original.SitemapURLs = {"https://example.com/a"};

    // The copy's pages may still be the very objects of the original, since rows are held through
    // pointers to const pages. The edits below therefore show how each kind of member can be
    // changed without touching the source.
    AuditReport copy = original;
    // The site record is edited in place, down to an element of its meta list, and the original
    // must not see it.
    copy.SiteInfo.Title = "changed";
    copy.SiteInfo.AllMeta.front().Content = "changed";
    // A shared page is const, so it is changed by copying it out, editing the copy and putting a
    // new pointer in the row. Only this report's row then points to the changed page.
    PageResult changed = *copy.Rows.front();
    changed.Outlinks.push_back(SharedText("https://example.com/extra"));
    copy.Rows.front() = std::make_shared<const PageResult>(std::move(changed));
    // The issue is copied before its evidence is edited, for the same reason as the page.
    IssueRecord noted = copy.Issues.front();
    noted.Evidence["note"] = "changed";
    copy.Issues = {noted}; // a shared list is replaced whole, as the rows are
    copy.SitemapURLs.clear();

    // The first checks look at the source after all the edits; the last one confirms that the copy
    // really did change, as otherwise the others would prove nothing.
    EXPECT_EQ(original.SiteInfo.Title, filledSiteInfo().Title);
    EXPECT_TRUE(original.SiteInfo == filledSiteInfo());
    EXPECT_TRUE(*original.Rows.front() == filledPageResult());
    EXPECT_FALSE(copy == original);

    // Equal pages kept apart still make equal records.
    AuditReport rebuilt = original;
    // Builds a new page object with the same content, so the row pointers differ. The records must
    // still be equal, which means equality compares the pages and not their addresses.
    rebuilt.Rows = shareRows({filledPageResult()});
    EXPECT_TRUE(rebuilt == original);
    EXPECT_TRUE(original.Issues.front() == filledIssueRecord());
    EXPECT_EQ(original.SitemapURLs.size(), 1u);
}

TEST(SharedText, RecordFieldsKeepTheirJsonForm)
{
    LinkRecord link;
    link.Source = SharedText("https://ex.com/");
    // Contains quotation marks, which must be written as \" and come back without the backslash.
    link.Target = SharedText("https://ex.com/a?b=\"c\"");
    link.Anchor = SharedText("Ссылка");
    const std::string text = json::toCompact(link);
    // Looks for fragments only, since the full compact form is pinned by the link test above. The
    // slashes must be unescaped for this to match.
    EXPECT_NE(text.find(R"("source":"https://ex.com/")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(a?b=\"c\")"), std::string::npos) << text;

    LinkRecord back;
    ASSERT_TRUE(json::decodeStrict(text, back)) << text;
    // Compares whole records, so the fields never set here must come back empty too.
    EXPECT_EQ(back, link);

    // An empty text is what an empty std::string was: omitted or "" as its field says.
    PageResult row;
    row.URL = "https://ex.com/";
    PageResult rowBack;
    // The page's HTML is empty, so its source_snippet key is not written, and the decoder must
    // leave the field as an empty text that still equals the one never set.
    ASSERT_TRUE(json::decodeStrict(json::toCompact(row), rowBack));
    EXPECT_TRUE(rowBack.SourceHTML.empty());
    EXPECT_EQ(rowBack, row);
}

} // namespace
} // namespace orv
