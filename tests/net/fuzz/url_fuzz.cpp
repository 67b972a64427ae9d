// Feeds arbitrary bytes to the URL parser. Whatever parses must write out and
// read back to the same text; resolution against a page must give a text that
// reads back the same; a form query written out must read back to the same
// text.

#include "net/url.h"

#include "core/query_string.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkReadsBack(const orv::ParsedURL& url)
{
    const auto text = url.text();
    const auto again = orv::parseURL(text);
    check(static_cast<bool>(again));
    check(again->text() == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto parsed = orv::parseURL(input);
    if (parsed) {
        checkReadsBack(*parsed);
        (void)parsed->decodedPath();
        (void)parsed->hostNoPort();
        (void)parsed->port();
    }
    static const orv::ParsedURL page = *orv::parseURL("https://ex.com/a/b/c?q#f");
    if (parsed) {
        checkReadsBack(orv::resolveReference(page, *parsed));
    }
    (void)orv::absoluteLocation("https://ex.com/a/", input);
    (void)orv::parseFormQuery(input);
    const auto form = orv::encodeFormQuery(orv::parseFormQuery(input));
    check(orv::encodeFormQuery(orv::parseFormQuery(form)) == form);
    return 0;
}
