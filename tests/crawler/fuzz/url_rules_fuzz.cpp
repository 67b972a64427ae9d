// Feeds arbitrary bytes to the URL rules. The crawl key must be a fixed point
// (queueing a key again must not change it), and a resolver kept from input to
// input must answer as a fresh one. The comparison key is a fixed point only
// for texts that parse: an unparsable text keeps its own trimmed form, and
// removing trailing "/" can expose white space that the next trim removes. Read
// as a URL list, every admitted address must parse and hold no user name or
// password.

#include "crawler/crawl_settings.h"
#include "crawler/url_rules.h"
#include "net/url.h"
#include "store/crawl_params.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

const orv::CrawlOptions& optionsFor(int variant)
{
    static const orv::CrawlOptions plain{};
    static const orv::CrawlOptions all = [] {
        orv::CrawlOptions o;
        o.IgnoreFragments = true;
        o.RemoveURLParams = {"utm", "a", ""};
        o.CrawlAllSubdomains = true;
        o.CrawlOutsideStartFolder = true;
        o.CrawlImages = true;
        return o;
    }();
    static const orv::CrawlOptions noQuery = [] {
        orv::CrawlOptions o;
        o.IgnoreURLParams = true;
        return o;
    }();
    return variant == 0 ? plain : variant == 1 ? all : noQuery;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const bool parses = static_cast<bool>(orv::parseURL(input));
    for (int variant = 0; variant < 3; ++variant) {
        const auto& options = optionsFor(variant);
        const auto key = orv::normalizeCrawlURL(input, options);
        check(orv::normalizeCrawlURL(key, options) == key);
    }
    const auto compareKey = orv::normalizeURLForCompare(input);
    if (parses) {
        check(orv::normalizeURLForCompare(compareKey) == compareKey);
    }

    static const orv::ParsedURL page = *orv::parseURL("https://ex.com/a/b/c?q#f");
    // One resolver per variant kept from input to input, as a page walk keeps
    // one from link to link: what one input leaves in its buffers must not
    // change the next one's answer.
    static orv::LinkResolver kept[] = {
        {"https://ex.com/a", optionsFor(0)}, {"https://ex.com/a", optionsFor(1)}, {"https://ex.com/a", optionsFor(2)}};
    for (int variant = 0; variant < 3; ++variant) {
        const auto link = orv::resolveLinkWithOptions(page, input, "https://ex.com/a", optionsFor(variant));
        if (!link.URL.empty()) {
            check(orv::normalizeCrawlURL(link.URL, optionsFor(variant)) == link.URL);
        }
        const orv::LinkScope scope = kept[variant].resolve(page, input);
        check(kept[variant].target() == link.URL);
        check((scope == orv::LinkScope::External) == (!link.URL.empty() && link.External));
    }
    (void)orv::resolveLink(page, input, "https://ex.com");
    (void)orv::urlIssueList(input);
    (void)orv::isJunk(input);
    (void)orv::isInternalAbs(input, "https://ex.com");
    (void)orv::sameHostOnly(input, "https://www.ex.com/");

    const orv::ListedAddresses listed = orv::admitURLList(input, "https://ex.com");
    for (const std::string& url : listed.urls) {
        const auto admitted = orv::parseURL(url);
        check(admitted && !admitted->hasUserinfo);
    }
    (void)orv::listWithoutCredentials(input);
    (void)orv::blankSecretHeaderValues(input);
    return 0;
}
