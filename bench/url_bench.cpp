// The crawl key and the link resolver run once for every link of every page, so
// they are measured on a mix of the links a typical page holds.

#include "crawler/crawl_key_memo.h"
#include "crawler/url_rules.h"
#include "net/url.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The list is a function-local static, built on the first call and handed out by reference, so the
// loops that call this inside the timing copy no strings. Its 16 entries mix relative, absolute
// and scheme-relative links, Cyrillic paths and hosts, a raw space in a query, a bare fragment and
// schemes that are not web pages.
const std::vector<std::string>& hrefs()
{
    static const std::vector<std::string> links = {
        "/",
        "/catalog/",
        "/catalog/phones/?sort=price&page=2",
        "../about-us.html",
        "https://example.com/blog/2024/05/how-to-choose/",
        "https://www.example.com/contacts#map",
        "//cdn.example.net/assets/app.js?v=123",
        "/каталог/смартфоны/",
        "https://пример.рф/доставка",
        "/search?q=red shoes&utm_source=mail&utm_medium=email",
        "#top",
        "mailto:info@example.com",
        "javascript:void(0)",
        "https://partner.example.org/ref?id=42",
        "/img/banner.jpg",
        "product.php?id=981&color=black",
    };
    return links;
}

// The list gives these options something to act on: the search link carries both listed
// parameters, and the contacts link and "#top" carry a fragment.
orv::CrawlOptions typicalOptions()
{
    orv::CrawlOptions options;
    options.IgnoreFragments = true;
    options.RemoveURLParams = {"utm_source", "utm_medium"};
    return options;
}

std::vector<std::string> absoluteLinks()
{
    // Dereferenced unchecked, which relies on this literal parsing; a replacement has to be a
    // valid absolute URL too.
    const auto page = *orv::parseURL("https://example.com/catalog/phones/item-1");
    std::vector<std::string> out;
    for (const auto& href : hrefs()) {
        const auto ref = orv::parseURL(href);
        if (ref) {
            out.push_back(orv::resolveReference(page, *ref).text());
        }
    }
    return out;
}

void BM_NormalizeCrawlURL(benchmark::State& state)
{
    // Prepared before the loop, so parsing and resolving stay out of the figure.
    const auto links = absoluteLinks();
    const auto options = typicalOptions();
    for (auto _ : state) {
        for (const auto& link : links) {
            benchmark::DoNotOptimize(orv::normalizeCrawlURL(link, options));
        }
    }
    // One iteration walks the whole list, so the item count makes the reported rate per link and
    // not per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(links.size()));
}
BENCHMARK(BM_NormalizeCrawlURL);

void BM_CrawlKeyMemoHit(benchmark::State& state)
{
    const auto links = absoluteLinks();
    // Lives across iterations: after the first pass each link has been asked for before. Built
    // inside the loop, it would time lookups in an empty memo instead.
    orv::CrawlKeyMemo memo(typicalOptions());
    for (auto _ : state) {
        for (const auto& link : links) {
            benchmark::DoNotOptimize(memo.key(link));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(links.size()));
}
BENCHMARK(BM_CrawlKeyMemoHit);

void BM_NormalizeURLForCompare(benchmark::State& state)
{
    // The same input as the crawl key benchmark, so the two figures can be set side by side.
    const auto links = absoluteLinks();
    for (auto _ : state) {
        for (const auto& link : links) {
            benchmark::DoNotOptimize(orv::normalizeURLForCompare(link));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(links.size()));
}
BENCHMARK(BM_NormalizeURLForCompare);

void BM_ResolveLinkWithOptions(benchmark::State& state)
{
    const auto page = *orv::parseURL("https://example.com/catalog/phones/item-1");
    const auto options = typicalOptions();
    for (auto _ : state) {
        // The hrefs go in as raw text, so the work of reading each one is part of the time.
        for (const auto& href : hrefs()) {
            benchmark::DoNotOptimize(orv::resolveLinkWithOptions(page, href, "https://example.com", options));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(hrefs().size()));
}
BENCHMARK(BM_ResolveLinkWithOptions);

// What a page walk does for each link: the target and, for an internal one,
// its crawl key. One resolver per page, as the walk keeps; an internal target
// is its own key.
void BM_LinkTargetAndKey(benchmark::State& state)
{
    const auto page = *orv::parseURL("https://example.com/catalog/phones/item-1");
    const auto options = typicalOptions();
    for (auto _ : state) {
        // Constructed inside the timing on purpose: one iteration stands for one page, and the
        // set-up cost is spread over its links.
        orv::LinkResolver resolver("https://example.com", options);
        for (const auto& href : hrefs()) {
            // The target is read only for a link that was kept. Passing its data pointer keeps the
            // work from being optimized away without copying the text.
            if (resolver.resolve(page, href) != orv::LinkScope::Dropped) {
                benchmark::DoNotOptimize(resolver.target().data());
            }
        }
    }
    // Dropped links count as well, since resolve ran on them.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(hrefs().size()));
}
BENCHMARK(BM_LinkTargetAndKey);

} // namespace
