#include "crawler/crawl_settings.h"

#include "core/base64.h"
#include "core/text.h"
#include "crawler/url_rules.h"
#include "net/url.h"
#include "platform/percent_decode.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <set>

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

// Where the URL list always splits into entries; a comma or a semicolon splits
// it only outside an entry's user name and password.
constexpr std::string_view kLineSeparators = "\n\r\t";
constexpr std::string_view kEntrySeparators = ",;";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Where the text after "scheme://" or a leading "//" of an entry starts, blanks
// and quotes in front skipped; npos for an entry written without either.
std::size_t authorityStart(std::string_view entry)
{
    std::size_t at = 0;
    while (at < entry.size() && (entry[at] == ' ' || entry[at] == '"' || entry[at] == '\'')) {
        ++at;
    }
    if (entry.substr(at).starts_with("//")) {
        return at + 2;
    }
    const bool letter =
        at < entry.size() && ((entry[at] >= 'a' && entry[at] <= 'z') || (entry[at] >= 'A' && entry[at] <= 'Z'));
    if (!letter) {
        return std::string_view::npos;
    }
    std::size_t end = at + 1;
    while (end < entry.size() && isSchemeChar(entry[end])) {
        ++end;
    }
    return entry.substr(end).starts_with("://") ? end + 3 : std::string_view::npos;
}

// The end of the user name and password that start at `from`: one past the last
// "@" before the first "/", "?", "#", "\" or blank; `from` when there is none.
std::size_t userinfoEnd(std::string_view entry, std::size_t from)
{
    std::size_t stop = from;
    while (stop < entry.size() && std::string_view("/?#\\").find(entry[stop]) == std::string_view::npos &&
           !isBlank(entry[stop])) {
        ++stop;
    }
    const std::size_t at = entry.substr(from, stop - from).rfind('@');
    return at == std::string_view::npos ? from : from + at + 1;
}

// Calls `fn(field, separator)` for every field of the list in order: the
// field's text as written and the separator after it (empty after the last).
template <class Fn> void forEachListField(std::string_view text, Fn&& fn)
{
    while (true) {
        std::size_t shielded = 0; // commas and semicolons before this belong to a login
        if (const std::size_t start = authorityStart(text); start != std::string_view::npos) {
            // The login ends no later than the field's line.
            const std::size_t line = std::min(text.find_first_of(kLineSeparators), text.size());
            if (start <= line) {
                shielded = userinfoEnd(text.substr(0, line), start);
            }
        }
        std::size_t cut = std::min(text.find_first_of(kLineSeparators), text.size());
        cut = std::min(cut, std::min(text.find_first_of(kEntrySeparators, shielded), text.size()));
        const std::string_view separator = text.substr(cut, cut < text.size() ? 1 : 0);
        fn(text.substr(0, cut), separator);
        if (cut >= text.size()) {
            return;
        }
        text.remove_prefix(cut + 1);
    }
}

// A field trimmed of blanks and of quotes at both ends; empty for a comment.
std::string_view listEntryText(std::string_view field)
{
    auto entry = trimSpace(field);
    while (!entry.empty() && (entry.front() == '"' || entry.front() == '\'')) {
        entry.remove_prefix(1);
    }
    while (!entry.empty() && (entry.back() == '"' || entry.back() == '\'')) {
        entry.remove_suffix(1);
    }
    if (!entry.empty() && entry.front() == '#') {
        return {};
    }
    return entry;
}

// What completes the entry to an absolute address: "https:" for "//x", the
// prepared base for "/x", "https://" for anything without a web scheme.
std::string_view completionOf(std::string_view entry, std::string_view base)
{
    if (entry.starts_with("//")) {
        return "https:";
    }
    if (entry.front() == '/' && !base.empty()) {
        return base;
    }
    return hasWebScheme(entry) ? std::string_view{} : std::string_view("https://");
}

// The entry as an absolute address, "#" at its end dropped.
std::string completeEntry(std::string_view entry, std::string_view base)
{
    std::string completed(completionOf(entry, base));
    completed += entry;
    completed.erase(withoutTrailing(completed, '#').size());
    return completed;
}

// Text after an entry's authority that holds another address's login: a "//"
// or a blank followed by an "@" before the next "/", "?", "#" or blank. A blank
// does not split the list, so a second address joined to the first by one
// would carry its login in the first one's path to the first one's server.
bool holdsAnotherLogin(std::string_view rest)
{
    for (std::size_t at = 0; at < rest.size(); ++at) {
        std::size_t from = 0;
        if (isBlank(rest[at])) {
            from = at + 1;
        }
        else if (rest.substr(at).starts_with("//")) {
            from = at + 2;
        }
        else {
            continue;
        }
        std::size_t stop = from;
        while (stop < rest.size() && std::string_view("/?#").find(rest[stop]) == std::string_view::npos &&
               !isBlank(rest[stop])) {
            ++stop;
        }
        if (rest.substr(from, stop - from).find('@') != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// One completed entry read for admission: the address without its login and
// the decoded login, or why it is refused; where the login stands in the entry.
struct EntryReading {
    std::optional<ListRefusal> refusal;
    AddressLogin split;
    std::size_t loginStart = 0;
    std::size_t loginEnd = 0; // loginStart when the entry holds none
};

EntryReading readEntry(std::string_view entry)
{
    EntryReading reading;
    const std::size_t start = authorityStart(entry);
    if (start == std::string_view::npos) {
        reading.refusal = ListRefusal::MustEncode;
        return reading;
    }
    const std::size_t loginEnd = userinfoEnd(entry, start);
    reading.loginStart = start;
    reading.loginEnd = loginEnd;
    reading.split.address = std::string(entry.substr(0, start));
    reading.split.address += entry.substr(loginEnd);
    // The authority left once the login is out must be a host and port, read
    // the way the fetch reads it: a password cut by a separator ("https://u:pa")
    // or a raw "/ ? # \" in it leaves a port that is no number, or text after
    // the host that parseURL would take for another login.
    const Result<ParsedURL> parsed = parseURL(reading.split.address);
    if (!parsed || parsed->hasUserinfo || parsed->hostNoPort().empty()) {
        reading.refusal = ListRefusal::MustEncode;
        return reading;
    }
    std::size_t authorityEnd = start;
    while (authorityEnd < reading.split.address.size() &&
           std::string_view("/?#\\").find(reading.split.address[authorityEnd]) == std::string_view::npos &&
           !isBlank(reading.split.address[authorityEnd])) {
        ++authorityEnd;
    }
    if (holdsAnotherLogin(std::string_view(reading.split.address).substr(authorityEnd))) {
        reading.refusal = ListRefusal::MustEncode;
        return reading;
    }
    // A ":" between the first "/" or "\" and the last "@" before the query,
    // the fragment or a blank: a raw "/" or "\" in a user name ("us/er:pw@").
    std::size_t queryAt = start;
    while (queryAt < entry.size() && entry[queryAt] != '?' && entry[queryAt] != '#' && !isBlank(entry[queryAt])) {
        ++queryAt;
    }
    const std::size_t slash = entry.find_first_of("/\\", start);
    const std::size_t lastAt = entry.substr(0, queryAt).rfind('@');
    if (slash != std::string_view::npos && lastAt != std::string_view::npos && slash < lastAt &&
        entry.substr(slash, lastAt - slash).find(':') != std::string_view::npos) {
        reading.refusal = ListRefusal::MustEncode;
        return reading;
    }
    if (loginEnd > start) {
        const std::string_view userinfo = entry.substr(start, loginEnd - 1 - start);
        const std::size_t colon = userinfo.find(':');
        reading.split.user = *percentDecode(userinfo.substr(0, colon), PercentMode::Url);
        if (colon != std::string_view::npos) {
            reading.split.password = *percentDecode(userinfo.substr(colon + 1), PercentMode::Url);
        }
        if (reading.split.user.find(':') != std::string::npos) {
            reading.refusal = ListRefusal::ColonInUser;
        }
    }
    return reading;
}

struct NumberedEntry {
    int number = 0;
    std::string completed;
};

std::vector<NumberedEntry> listEntries(std::string_view text, std::string_view baseURL)
{
    const auto base = withoutTrailing(trimSpace(baseURL), '/');
    std::vector<NumberedEntry> entries;
    int number = 0;
    forEachListField(text, [&](std::string_view field, std::string_view) {
        const std::string_view entry = listEntryText(field);
        if (entry.empty()) {
            return;
        }
        ++number;
        entries.push_back({number, completeEntry(entry, base)});
    });
    return entries;
}

// One field of the list as the crawl admits it, and where the login written
// into the field stands in it. The crawl's addresses and the stored copy of the
// list both come from this reading, so the copy loses exactly what the crawl
// takes out.
struct FieldReading {
    bool entry = false; // false for an empty field or a comment
    EntryReading reading;
    std::size_t loginFrom = 0;
    std::size_t loginTo = 0; // loginFrom when the field's own text holds no login
};

FieldReading readListField(std::string_view field, std::string_view base)
{
    FieldReading out;
    const std::string_view entry = listEntryText(field);
    if (entry.empty()) {
        return out;
    }
    out.entry = true;
    const std::size_t prefix = completionOf(entry, base).size();
    out.reading = readEntry(completeEntry(entry, base));
    const EntryReading& read = out.reading;
    // A login that came in with the base is not the field's to lose.
    if (read.loginEnd > read.loginStart && read.loginStart >= prefix) {
        const auto entryAt = static_cast<std::size_t>(entry.data() - field.data());
        out.loginFrom = entryAt + (read.loginStart - prefix);
        out.loginTo = entryAt + (read.loginEnd - prefix);
    }
    return out;
}

std::int64_t clamp(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return std::min(std::max(value, low), high);
}

} // namespace

std::vector<std::string> parseURLList(std::string_view text, std::string_view baseURL)
{
    std::vector<std::string> urls;
    for (NumberedEntry& entry : listEntries(text, baseURL)) {
        if (std::find(urls.begin(), urls.end(), entry.completed) == urls.end()) {
            urls.push_back(std::move(entry.completed));
        }
    }
    return urls;
}

std::string refusedEntryLogLine(const RefusedEntry& refused)
{
    const std::string head = "адрес из списка № " + std::to_string(refused.Number) + " не разобран: ";
    if (refused.Reason == ListRefusal::ColonInUser) {
        return head + "имя пользователя с двоеточием нельзя передать в Basic";
    }
    return head + "символы / ? # \\ в логине или пароле нужно закодировать (%2F, %3F, %23, %5C)";
}

ListedAddresses admitURLList(std::string_view text, std::string_view baseURL)
{
    const auto base = withoutTrailing(trimSpace(baseURL), '/');
    ListedAddresses listed;
    int number = 0;
    forEachListField(text, [&](std::string_view field, std::string_view) {
        FieldReading read = readListField(field, base);
        if (!read.entry) {
            return;
        }
        ++number;
        if (read.reading.refusal) {
            listed.refused.push_back({number, *read.reading.refusal});
            return;
        }
        AddressLogin& split = read.reading.split;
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
    });
    return listed;
}

std::string listWithoutCredentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachListField(text, [&](std::string_view field, std::string_view separator) {
        // "/path" is completed with the start address, which says nothing about
        // the entry's own login; any sound base reads it the same.
        const FieldReading read = readListField(field, "https://base.invalid");
        if (!read.entry) {
            out += field;
        }
        else if (!read.reading.refusal) {
            out += field.substr(0, read.loginFrom);
            out += field.substr(read.loginTo);
        }
        out += separator;
    });
    return out;
}

bool isSecretHeaderName(std::string_view name)
{
    const std::string lower = toLowerText(trimSpace(name));
    if (lower == "cookie") {
        return true;
    }
    // "authorization" and "proxy-authorization" hold "auth".
    for (std::string_view word : {"token", "key", "auth", "secret", "session", "password"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string blankSecretHeaderValues(std::string_view headerLines)
{
    std::string out;
    out.reserve(headerLines.size());
    while (true) {
        const std::size_t end = headerLines.find('\n');
        const std::string_view line = headerLines.substr(0, end);
        const std::size_t colon = line.find(':');
        std::string_view name = colon == std::string_view::npos ? std::string_view{} : trimSpace(line.substr(0, colon));
        while (!name.empty() && (name.front() == '#' || isBlank(name.front()))) {
            name.remove_prefix(1);
        }
        if (!name.empty() && isSecretHeaderName(name)) {
            out += line.substr(0, colon + 1);
            if (line.ends_with('\r')) {
                out += '\r';
            }
        }
        else {
            out += line;
        }
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        headerLines.remove_prefix(end + 1);
    }
}

std::set<std::string> customHeaderOrigins(std::string_view startAddress, bool listMode,
                                          const std::vector<std::string>& listed)
{
    std::set<std::string> origins;
    if (listMode && !listed.empty()) {
        for (const std::string& url : listed) {
            if (std::string origin = requestOrigin(url); !origin.empty()) {
                origins.insert(std::move(origin));
            }
        }
        return origins;
    }
    std::string origin = requestOrigin(startAddress);
    if (origin.empty()) {
        return origins;
    }
    const Result<ParsedURL> parsed = parseURL(origin);
    if (parsed && parsed->scheme == "http" && parsed->port().empty()) {
        origins.insert("https://" + origin.substr(std::string_view("http://").size()));
    }
    origins.insert(std::move(origin));
    return origins;
}

std::string customHeaderOriginsLogLine(const std::set<std::string>& origins)
{
    constexpr std::size_t kNamed = 10;
    if (origins.empty()) {
        return "пользовательские заголовки не отправляются: нет адреса, для которого они заданы";
    }
    std::string line = "пользовательские заголовки отправляются только на: ";
    std::size_t named = 0;
    for (const std::string& origin : origins) {
        if (named == kNamed) {
            break;
        }
        line += named == 0 ? "" : ", ";
        line += repairUtf8(origin);
        ++named;
    }
    if (origins.size() > kNamed) {
        line += " и ещё " + std::to_string(origins.size() - kNamed);
    }
    return line;
}

std::string headersWithheldLogLine(std::string_view origin)
{
    return "пользовательские заголовки не отправлены на " + repairUtf8(origin) + ": это другой адрес, чем стартовый";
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

    // Entries written as "/path" are completed with the typed address; one typed
    // without a scheme gets "https://" first, so that such entries can be fetched.
    const auto typed = trimSpace(params.URL);
    std::string listBase(typed);
    if (!listBase.empty() && !hasExactWebScheme(listBase)) {
        listBase.insert(0, "https://");
    }
    ListedAddresses listed = admitURLList(params.URLList, listBase);
    // A blank start address takes the list's first admitted entry, its login
    // taken out: a refused entry never names the audit.
    std::string start(typed);
    if (typed.empty() && !listed.urls.empty()) {
        start = listed.urls.front();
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
    if (listed.urls.empty()) {
        listed = admitURLList(params.URLList, settings.BaseURL);
    }
    settings.StartAddress = std::move(start);
    settings.RootSeed = settings.BaseURL + "/";
    settings.URLList = std::move(listed.urls);
    if (params.ListMode || typed.empty()) {
        settings.RefusedEntries = std::move(listed.refused);
    }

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
    options.HeaderOrigins = customHeaderOrigins(settings.BaseURL, params.ListMode, settings.URLList);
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
