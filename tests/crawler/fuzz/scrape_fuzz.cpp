// Feeds arbitrary bytes to the HTML extraction as a page body. Whatever the page
// holds, extraction must finish without a fault, keep its lists inside their
// limits, count each link target once and give a readability inside 0 to 100.
// The page's custom search and extraction patterns come from the input too.
// The visible-text summary, of the page's body and of the raw bytes, must be the
// reference's to the byte.

#include "crawler/scrape.h"
#include "net/url.h"
#include "store/crawl_params.h"
#include "tests/crawler/visible_text_reference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const orv::ParsedURL page = *orv::parseURL("https://ex.com/a/b?q");

    orv::CrawlOptions options;
    options.StoreImages = true;
    options.StoreCSS = true;
    options.StoreJS = true;
    // The first line, when short, doubles as the custom patterns.
    const std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos && newline < 40) {
        options.CustomSearch = std::string(input.substr(0, newline));
        options.CustomExtract = options.CustomSearch;
    }

    auto document = orv::parseHTML(input);
    if (!document) {
        return 0;
    }
    orv::PageResult row;
    row.IsHTTPS = true;
    orv::RobotsFlags flags;
    const auto out = orv::extractPage(*document, input, page, "https://ex.com", options, row, flags);

    check(row.Resources.size() <= orv::kResourcesKept, __LINE__);
    check(row.CanonicalLinks.size() <= orv::kCanonicalLinksKept, __LINE__);
    check(row.CustomHits.size() <= orv::kPatternHitsKept, __LINE__);
    check(row.CustomData.size() <= orv::kPatternHitsKept, __LINE__);
    check(out.extras.H2s.size() <= orv::kHeadingTextsKept && out.extras.H3s.size() <= orv::kHeadingTextsKept, __LINE__);
    check(row.Links == static_cast<std::int64_t>(out.internalTargets.size() + out.externalTargets.size()), __LINE__);
    check(row.Readability >= 0 && row.Readability <= 100, __LINE__);
    check(row.TextSnippet.size() <= static_cast<std::size_t>(orv::kTextSnippetLimit) + 3, __LINE__);
    check(row.Indexed == "yes" || row.Indexed == "no", __LINE__);
    const GumboNode* body = orv::reference::walkedBody(document->document());
    const orv::VisibleTextSummary expected = orv::reference::summarizeVisibleText(
        body != nullptr ? orv::reference::visibleText(body) : std::string(), orv::kTextSnippetLimit);
    check(row.WordCount == static_cast<std::int64_t>(expected.stats.words), __LINE__);
    check(row.TextSnippet == expected.snippet, __LINE__);
    check(row.TextHash == expected.textHash, __LINE__);
    check(row.Readability == orv::readabilityScore(expected.stats), __LINE__);
    for (const std::size_t limit : {std::size_t{1} + size % 23, static_cast<std::size_t>(orv::kTextSnippetLimit)}) {
        check(orv::reference::sameSummary(orv::summarizeVisibleText(input, limit),
                                          orv::reference::summarizeVisibleText(input, limit)),
              __LINE__);
    }
    for (const auto& link : out.links) {
        check(!link.Target.empty(), __LINE__);
        check(link.Anchor.size() <= static_cast<std::size_t>(orv::kAnchorTextLimit) + 3 || link.Type == "hreflang",
              __LINE__);
    }
    return 0;
}
