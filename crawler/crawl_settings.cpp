#include "crawler/crawl_settings.h"

#include "core/base64.h"
#include "core/text.h"
#include "crawler/url.h"
#include "crawler/url_rules.h"

#include <re2/re2.h>

#include <algorithm>

namespace orv {

static_assert(kGooglebotUserAgent.size() == 72);
static_assert(kBingbotUserAgent.size() == 71);
static_assert(kDefaultUserAgent.size() == 72);

namespace {

bool hasWebScheme(std::string_view text)
{
    return startsWithIgnoreAsciiCase(text, "http://") || startsWithIgnoreAsciiCase(text, "https://");
}

bool hasExactWebScheme(std::string_view text)
{
    return text.starts_with("http://") || text.starts_with("https://");
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool hasControlCharacter(std::string_view value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// The client computes these from the request itself; taking them from settings
// would let a typed line break the request's framing or its target.
bool isReservedHeader(std::string_view name)
{
    for (std::string_view reserved : {"host", "content-length", "transfer-encoding", "connection", "expect"}) {
        if (name.size() == reserved.size() && startsWithIgnoreAsciiCase(name, reserved)) {
            return true;
        }
    }
    return false;
}

// Where the URL list splits into entries.
constexpr std::string_view kListSeparators = "\n\r\t,;";

std::int64_t clamp(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return std::min(std::max(value, low), high);
}

} // namespace

std::vector<std::string> parseURLList(std::string_view text, std::string_view baseURL)
{
    const auto base = withoutTrailing(trimSpace(baseURL), '/');
    std::vector<std::string> entries;
    while (!text.empty()) {
        const auto cut = text.find_first_of(kListSeparators);
        auto entry = trimSpace(text.substr(0, cut));
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        while (!entry.empty() && (entry.front() == '"' || entry.front() == '\'')) {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && (entry.back() == '"' || entry.back() == '\'')) {
            entry.remove_suffix(1);
        }
        if (entry.empty() || entry.front() == '#') {
            continue;
        }
        std::string completed;
        if (entry.starts_with("//")) {
            completed = "https:";
        }
        else if (entry.front() == '/' && !base.empty()) {
            completed = base;
        }
        else if (!hasWebScheme(entry)) {
            completed = "https://";
        }
        completed += entry;
        completed.erase(withoutTrailing(completed, '#').size());
        if (completed.empty() || std::find(entries.begin(), entries.end(), completed) != entries.end()) {
            continue;
        }
        entries.push_back(std::move(completed));
    }
    return entries;
}

std::string listWithoutCredentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto cut = std::min(text.find_first_of(kListSeparators), text.size());
        out += withoutCredentials(text.substr(0, cut));
        out += text.substr(cut, cut < text.size() ? 1 : 0);
        text.remove_prefix(std::min(cut + 1, text.size()));
    }
    return out;
}

ListedAddresses admitListedAddresses(const std::vector<std::string>& entries)
{
    ListedAddresses listed;
    for (const std::string& entry : entries) {
        AddressLogin split = splitLogin(entry);
        if (split.hasLogin()) {
            std::string origin = requestOrigin(split.address);
            if (!origin.empty()) {
                std::string header = "Basic " + base64Encode(split.user + ":" + split.password);
                auto [at, added] = listed.logins.try_emplace(origin, header);
                if (!added && at->second != header &&
                    std::find(listed.conflictingOrigins.begin(), listed.conflictingOrigins.end(), origin) ==
                        listed.conflictingOrigins.end()) {
                    listed.conflictingOrigins.push_back(std::move(origin));
                }
            }
        }
        if (std::find(listed.urls.begin(), listed.urls.end(), split.address) == listed.urls.end()) {
            listed.urls.push_back(std::move(split.address));
        }
    }
    return listed;
}

std::map<std::string, std::string> parseCustomHeaders(std::string_view text, std::vector<RejectedHeader>* rejected)
{
    std::map<std::string, std::string> headers;
    const auto reject = [rejected](std::string_view name, HeaderRejection reason) {
        if (rejected != nullptr) {
            rejected->push_back({std::string(name), reason});
        }
    };
    while (!text.empty()) {
        const auto cut = text.find('\n');
        const auto line = trimSpace(text.substr(0, cut));
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto name = trimSpace(line.substr(0, colon));
        const auto value = trimSpace(line.substr(colon + 1));
        if (name.empty() || value.empty()) {
            continue;
        }
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
            reject(name, HeaderRejection::InvalidName);
        }
        else if (hasControlCharacter(value)) {
            reject(name, HeaderRejection::ControlCharacter);
        }
        else if (isReservedHeader(name)) {
            reject(name, HeaderRejection::Reserved);
        }
        else {
            headers[std::string(name)] = std::string(value);
        }
    }
    return headers;
}

std::string resolveUserAgent(std::string_view preset, std::string_view typed)
{
    const auto choice = toLowerText(trimSpace(preset));
    if (choice == "bingbot") {
        return std::string(kBingbotUserAgent);
    }
    if (choice == "googlebot") {
        return std::string(kGooglebotUserAgent);
    }
    const auto own = trimSpace(typed);
    return own.empty() ? defaultUserAgent() : std::string(own);
}

CrawlPattern::CrawlPattern(std::string_view pattern) : text_(trimSpace(pattern))
{
    if (text_.empty()) {
        return;
    }
    RE2::Options options;
    options.set_log_errors(false);
    auto regex = std::make_unique<RE2>(text_, options);
    if (regex->ok()) {
        regex_ = std::move(regex);
    }
    else {
        lowerText_ = toLowerText(text_);
    }
}

CrawlPattern::~CrawlPattern() = default;
CrawlPattern::CrawlPattern(CrawlPattern&&) noexcept = default;
CrawlPattern& CrawlPattern::operator=(CrawlPattern&&) noexcept = default;

bool CrawlPattern::matches(std::string_view url) const
{
    if (text_.empty()) {
        return true;
    }
    const auto subject = trimSpace(url);
    if (subject.empty()) {
        return false;
    }
    if (regex_ != nullptr) {
        return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *regex_);
    }
    return toLowerText(subject).find(lowerText_) != std::string::npos;
}

bool crawlPatternMatch(std::string_view pattern, std::string_view url)
{
    return CrawlPattern(pattern).matches(url);
}

bool CrawlSettings::admits(std::string_view crawlKey) const
{
    if (Include.enabled() && !Include.matches(crawlKey)) {
        return false;
    }
    return !(Exclude.enabled() && Exclude.matches(crawlKey));
}

CrawlSettings deriveCrawlSettings(const CrawlParams& params)
{
    CrawlSettings settings;

    // A blank start address takes the list's first entry.
    const auto typed = trimSpace(params.URL);
    std::string start(typed);
    if (typed.empty()) {
        auto first = parseURLList(params.URLList, {});
        if (!first.empty()) {
            start = std::move(first.front());
        }
    }
    // The scheme test is case-sensitive, so "HTTP://ex.com" is completed like a
    // bare host; it looks for the whole "http://" or "https://" so that a host
    // that merely begins with "http" ("httpbin.org") still gets a scheme.
    if (!hasExactWebScheme(start)) {
        start.insert(0, "https://");
    }
    start.erase(withoutTrailing(start, '/').size());
    const auto parsed = parseURL(start);
    const bool baseParses = parsed && !parsed->scheme.empty() && !parsed->host.empty();
    settings.BaseURL = baseParses ? parsed->scheme + "://" + parsed->host : start;
    // Entries written as "/path" are completed with the typed address; one typed
    // without a scheme gets "https://" first, so that such entries can be fetched.
    std::string listBase(typed);
    if (!listBase.empty() && !hasExactWebScheme(listBase)) {
        listBase.insert(0, "https://");
    }
    auto list = parseURLList(params.URLList, listBase);
    if (list.empty()) {
        list = parseURLList(params.URLList, settings.BaseURL);
    }
    settings.StartAddress = std::move(start);
    settings.RootSeed = settings.BaseURL + "/";
    ListedAddresses listed = admitListedAddresses(list);
    settings.URLList = std::move(listed.urls);

    settings.MaxPages = params.MaxPages <= 0 ? kUnlimitedPages : params.MaxPages;
    settings.MaxDepth = std::max<std::int64_t>(params.MaxDepth, 0);
    settings.Workers = params.Workers <= 0 ? kDefaultWorkers : std::min(params.Workers, kMaxWorkers);
    settings.Delay = std::chrono::milliseconds(clamp(params.CrawlDelayMS, 0, kMaxDelayMS));
    settings.Timeout = std::chrono::seconds(
        params.TimeoutSec < kMinTimeoutSec ? kShortTimeoutSec : std::min(params.TimeoutSec, kMaxTimeoutSec));

    settings.Include = CrawlPattern(params.IncludePattern);
    settings.Exclude = CrawlPattern(params.ExcludePattern);

    CrawlOptions& options = settings.Options;
    options.CustomSearch = params.CustomSearch;
    options.CustomExtract = params.CustomExtract;
    options.UserAgent = resolveUserAgent(params.UserAgentPreset, params.UserAgent);
    options.Headers = parseCustomHeaders(params.CustomHeaders, &settings.RejectedHeaders);
    options.StoreImages = params.StoreImages && params.CrawlImages;
    options.StoreCSS = params.StoreCSS && params.CrawlCSS;
    options.StoreJS = params.StoreJS && params.CrawlJS;
    options.StoreHTML = params.StoreHTML;
    options.RenderJS = false;
    options.RenderShots = false;
    options.CrawlOutsideStartFolder = params.CrawlOutsideStartFolder;
    options.CrawlAllSubdomains = params.CrawlAllSubdomains;
    options.IgnoreURLParams = params.IgnoreURLParams;
    options.RemoveURLParams = parseRemoveParamList(params.RemoveURLParams);
    options.IgnoreFragments = params.IgnoreFragments;
    options.CrawlImages = params.CrawlImages;
    options.CrawlCSS = params.CrawlCSS;
    options.CrawlJS = params.CrawlJS;
    options.CrawlPDF = params.CrawlPDF;
    // Only the listed addresses are fetched with their own logins; the start
    // address of a normal crawl never lends one to the site's pages.
    if (params.ListMode) {
        options.Logins = std::move(listed.logins);
        settings.LoginConflicts = std::move(listed.conflictingOrigins);
    }
    return settings;
}

} // namespace orv
