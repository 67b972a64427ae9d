/*
 * Turns an outside service into the origin its requests go to, vets outbound addresses and strips
 * keys from texts. A service is mapped to its variable, default and http rule; the variable's
 * value is then parsed and reduced to scheme and host, ready to be joined with a path. Both
 * address checks use one loopback test, so they agree on which hosts may be reached over plain
 * http. No result is kept between calls.
 */
#include "net/outside_services.h"

#include "core/text.h"
#include "net/url.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orv {

namespace {

struct ServiceSetting {
    const char* variable;
    std::string_view fallback;
    // Matters only for a value from the environment, since the fallback is returned without being
    // checked.
    bool plainHttpAllowed;
};

ServiceSetting settingOf(OutsideService service)
{
    switch (service) {
    case OutsideService::PageSpeed:
        return {"ORVANTA_PAGESPEED_URL", "https://www.googleapis.com", false};
    case OutsideService::ContentWatch:
        return {"ORVANTA_CONTENTWATCH_URL", "https://content-watch.ru", false};
    case OutsideService::RDAP:
        return {"ORVANTA_RDAP_URL", "https://rdap.org", false};
    case OutsideService::Geolocation:
        return {"ORVANTA_GEO_URL", "http://ip-api.com", true};
    case OutsideService::Favicon:
        return {"ORVANTA_FAVICON_URL", "https://www.google.com", false};
    }
    return {"", "", false};
}

bool isLoopbackHost(std::string_view host)
{
    if (equalsIgnoreAsciiCase(host, "localhost") || host == "::1") {
        return true;
    }
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    // An empty text is found at every position, so the loop below would insert without end.
    if (what.empty()) {
        return;
    }
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// Lowers only the two digits behind each "%": "K%2F" becomes "K%2f", and the "K" keeps its case.
std::string lowerEscapes(std::string escaped)
{
    for (std::size_t i = 0; i + 2 < escaped.size(); ++i) {
        if (escaped[i] == '%') {
            escaped[i + 1] = asciiLower(escaped[i + 1]);
            escaped[i + 2] = asciiLower(escaped[i + 2]);
        }
    }
    return escaped;
}

} // namespace

Result<std::string> originFromSetting(std::string_view name, const char* setting, std::string_view fallback,
                                      bool plainHttpAllowed)
{
    if (setting == nullptr || *setting == '\0') {
        return std::string(fallback);
    }
    auto invalid = [name](std::string_view why) {
        return makeError(std::string(name) + " is not a usable service address: " + std::string(why));
    };
    auto parsed = parseURL(setting);
    if (!parsed) {
        return invalid(parsed.error().message);
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return invalid("the scheme must be http or https");
    }
    if (parsed->hostNoPort().empty() || parsed->hasUserinfo) {
        return invalid("it needs a host and no user name");
    }
    if ((!parsed->path.empty() && parsed->path != "/") || parsed->hasQuery || !parsed->fragment.empty()) {
        return invalid("only scheme, host and port may be given");
    }
    if (parsed->scheme == "http" && !plainHttpAllowed && !isLoopbackHost(parsed->hostNoPort())) {
        return invalid("plain http is accepted only for loopback hosts");
    }
    return parsed->scheme + "://" + asciiLowered(parsed->host);
}

Result<std::string> serviceOrigin(OutsideService service)
{
    const ServiceSetting setting = settingOf(service);
    return originFromSetting(setting.variable, std::getenv(setting.variable), setting.fallback,
                             setting.plainHttpAllowed);
}

Status checkOutboundUrl(std::string_view url, bool httpsOnly)
{
    const std::string text(url);
    auto parsed = parseURL(url);
    if (!parsed || parsed->scheme.empty() || parsed->hostNoPort().empty()) {
        return makeError("invalid address \"" + text + "\"");
    }
    if (parsed->scheme == "https") {
        return ok();
    }
    if (parsed->scheme != "http") {
        return makeError("unsupported scheme \"" + parsed->scheme + "\" in \"" + text + "\"");
    }
    if (httpsOnly) {
        return makeError("address must use https: \"" + text + "\"");
    }
    if (!isLoopbackHost(parsed->hostNoPort())) {
        return makeError("plain http is allowed only for loopback addresses: \"" + text + "\"");
    }
    return ok();
}

std::string joinOrigin(std::string_view origin, std::string_view path)
{
    std::string joined(withoutTrailing(trimSpace(origin), '/'));
    joined += path;
    return joined;
}

std::string scrubKey(std::string text, std::string_view key)
{
    const std::string_view trimmed = trimSpace(key);
    // Without this, a key of a single space would turn every space of the text into "***".
    if (trimmed.empty()) {
        return text;
    }
    std::vector<std::string> forms{std::string(key), std::string(trimmed)};
    for (const std::string_view raw : {key, trimmed}) {
        const std::string escaped = queryEscape(raw);
        std::string spaced = escaped;
        // A real plus sign in the key is already escaped as %2B, so each "+" here stands for a
        // space.
        replaceAll(spaced, "+", "%20");
        for (const std::string& form : {escaped, spaced}) {
            forms.push_back(form);
            forms.push_back(lowerEscapes(form));
        }
    }
    // Longest first, so a shorter form never leaves part of a longer one behind.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& form : forms) {
        replaceAll(text, form, "***");
    }
    return text;
}

} // namespace orv
