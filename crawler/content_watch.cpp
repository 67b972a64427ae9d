/*
 * Asks the service how unique a site's text is and turns its JSON reply into one percent.
 * checkContentWatchURL tests the key and the address before anything is sent, posts a single form,
 * then reads the reply in a fixed order: HTTP status, error text, percent. percentFromText handles
 * a percent that arrives as text. A failed step returns its error at once, without a retry.
 */
#include "crawler/content_watch.h"

#include "core/json.h"
#include "core/text.h"
#include "net/outside_services.h"
#include "net/url.h"

#include <charconv>
#include <cmath>
#include <string>

namespace orv {

namespace {

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

struct ContentWatchReply {
    std::string Error;
    json::Value Percent; // a number or a text holding one
};

const json::Fields<ContentWatchReply>& jsonFields(json::Tag<ContentWatchReply>)
{
    // Built once, on first use, and shared by later calls; the language makes that first
    // initialisation thread-safe.
    static const json::Fields<ContentWatchReply> fields{
        json::field<&ContentWatchReply::Error>("error"),
        json::field<&ContentWatchReply::Percent>("percent"),
    };
    return fields;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Finds the end of the leading number first, then converts exactly that span: "12,5 %" gives 12.5.
// Each comma becomes a point, so "1,234.5" stops at the second one and gives 1.234.
std::optional<double> percentFromText(std::string_view raw)
{
    std::string text(raw);
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    std::size_t at = text.find_first_not_of(" \t\r\n\v\f");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = at;
    if (text[at] == '+' || text[at] == '-') {
        ++at;
    }
    // Counts digits on both sides of the point, so ".5" and "5." pass while "-" or "." alone
    // yields nothing.
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // The exponent is taken only when a digit follows it: "3e1" gives 30, while "3e+" stops before
    // the "e" and gives 3.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && isDigit(text[exponent])) {
            while (exponent < text.size() && isDigit(text[exponent])) {
                ++exponent;
            }
            at = exponent;
        }
    }
    // from_chars takes no leading "+".
    const std::size_t first = text[start] == '+' ? start + 1 : start;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + at, value);
    // A number outside the range of a double, such as "1e999", is refused here.
    if (ec != std::errc() || end != text.data() + at || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

Result<double> checkContentWatchURL(std::string_view siteURL, std::string_view key, const HTTPClient& client,
                                    const std::optional<std::string>& origin)
{
    const std::string trimmedKey(trimSpace(key));
    if (trimmedKey.empty()) {
        return makeError("Content Watch API key is empty");
    }
    auto fail = [&key](std::string text) { return makeError(scrubKey(std::move(text), key)); };
    auto parsed = parseURL(siteURL);
    if (!parsed) {
        return fail(parsed.error().message);
    }
    // The service's origin setting is looked up only when the caller gave no origin.
    auto base = origin ? Result<std::string>(*origin) : serviceOrigin(OutsideService::ContentWatch);
    if (!base) {
        return fail(base.error().message);
    }
    // siteURL goes out as given; the parse above only rejects a bad address and supplies the host
    // for "ignore".
    const std::string body = encodeFormQuery({
        {"action", "CHECK_URL"},
        {"format", "json"},
        {"ignore", std::string(parsed->hostNoPort())},
        {"key", trimmedKey},
        {"url", std::string(siteURL)},
    });
    HTTPRequest request;
    request.method = "POST";
    request.url = *base + "/public/api/";
    request.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.headers.set("User-Agent", "WrenletBot/4.0");
    request.body = body;
    auto response = client.send(request, kMaxReplyBytes);
    if (!response) {
        return fail(response.error().message);
    }
    if (response->status < 200 || response->status > 299) {
        return fail("Content Watch returned HTTP " + std::to_string(response->status));
    }
    ContentWatchReply reply;
    if (auto decoded = json::decodeStrict(response->body, reply); !decoded) {
        return fail(decoded.error().message);
    }
    // Tested before the percent, so a reply carrying both fails; an error text of blanks alone
    // counts as none.
    if (!trimSpace(reply.Error).empty()) {
        return fail(reply.Error); // the service's text as sent, never used as a format
    }
    if (reply.Percent.is_number()) {
        const double value = reply.Percent.get<double>();
        if (std::isfinite(value)) {
            return value;
        }
    }
    // Text without a leading number, like a percent of another JSON type, falls through to the
    // error below.
    if (reply.Percent.is_string()) {
        if (auto value = percentFromText(reply.Percent.get_ref<const std::string&>())) {
            return *value;
        }
    }
    return makeError("Content Watch response has no percent");
}

} // namespace orv
