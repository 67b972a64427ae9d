#pragma once

// The values a crawl actually uses, derived once from the settings the page sent:
// start address and base URL, URL list, clamped limits, user agent, request
// headers, include and exclude patterns and the per-page options. Built before
// the first task of the crawl and only read afterwards, by every worker at once.

#include "store/crawl_params.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orv {

// Page fetches when the settings name no user agent.
inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0.0.0 Safari/537.36";
// The external-link status check and the sitemap reader.
inline constexpr std::string_view kBotUserAgent = "Mozilla/5.0 (compatible; WrenletBot/1.0)";
// The strings the two search engines publish for their crawlers.
inline constexpr std::string_view kGooglebotUserAgent =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
inline constexpr std::string_view kBingbotUserAgent =
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)";

inline std::string defaultUserAgent()
{
    return std::string(kDefaultUserAgent);
}
inline std::string botUserAgent()
{
    return std::string(kBotUserAgent);
}

inline constexpr std::int64_t kUnlimitedPages = 1'000'000'000;
inline constexpr std::int64_t kDefaultWorkers = 20;
inline constexpr std::int64_t kMaxWorkers = 100;
inline constexpr std::int64_t kMaxDelayMS = 30'000;
inline constexpr std::int64_t kMinTimeoutSec = 5;
inline constexpr std::int64_t kShortTimeoutSec = 15; // what a timeout below the minimum becomes
inline constexpr std::int64_t kMaxTimeoutSec = 180;

// Absolute URLs in their order of first appearance, no repeats, logins still
// in them. Entries are split at line breaks and tabs always, and at commas and
// semicolons outside an entry's user name and password (not at spaces);
// unquoted, comments ("#...") skipped, and completed with the scheme or with
// `baseURL` for "/path".
std::vector<std::string> parseURLList(std::string_view text, std::string_view baseURL);

// Why a listed address is refused whole: its authority does not parse, a raw
// "/" or "\" stands in its user name (the login must be percent-encoded), or
// the text after its authority holds another address's login (two addresses
// joined by a blank, which does not split the list); or its decoded user name
// holds ":", which Basic authentication cannot carry.
enum class ListRefusal {
    MustEncode,
    ColonInUser,
};

struct RefusedEntry {
    int Number = 0; // the entry's place in the list, from 1; empty fields and comments not counted
    ListRefusal Reason = ListRefusal::MustEncode;

    friend bool operator==(const RefusedEntry&, const RefusedEntry&) = default;
};

// The log line of a refused entry: its number and reason, never its text.
std::string refusedEntryLogLine(const RefusedEntry& refused);

// The addresses of a URL list as the crawl admits them: each without the user
// name and password written into it, addresses that are equal once stripped
// kept once (at their first place), refused entries left out and named by
// number only. The logins stay in memory, one per origin (requestOrigin): the
// first one listed, as the value of an Authorization header; an origin listed
// again with another login is named once in `conflictingOrigins`.
struct ListedAddresses {
    std::vector<std::string> urls;
    std::map<std::string, std::string> logins; // origin -> "Basic ..."
    std::vector<std::string> conflictingOrigins;
    std::vector<RefusedEntry> refused;
};
ListedAddresses admitURLList(std::string_view text, std::string_view baseURL);

// The list text as it may be shown and stored: each entry read as
// admitURLList reads it, an admitted one without its user name and password, a
// refused one taken out; separators, comments and everything else as written.
std::string listWithoutCredentials(std::string_view text);

// A custom header whose value is a secret that no stored copy keeps: named
// Authorization, Proxy-Authorization or Cookie, or holding "token", "key",
// "auth", "secret", "session" or "password", in any letter case.
bool isSecretHeaderName(std::string_view name);

// Custom header lines with the value of every secret header emptied; the name
// and its colon stay so the user sees what to fill in again, every other line
// is kept as written. A commented-out line ("# Cookie: ...") is blanked alike.
std::string blankSecretHeaderValues(std::string_view headerLines);

// The origins (requestOrigin) that receive the custom headers: the start
// address's, plus the https origin of the same host when that is http on the
// default port (an upgrade never weakens the secret); in list mode the listed
// addresses' own.
std::set<std::string> customHeaderOrigins(std::string_view startAddress, bool listMode,
                                          const std::vector<std::string>& listed);

// The log line that says which origins receive the custom headers: at most ten
// named, then the number of the rest.
std::string customHeaderOriginsLogLine(const std::set<std::string>& origins);

// The log line for an internal origin fetched without the custom headers.
std::string headersWithheldLogLine(std::string_view origin);

enum class HeaderRejection {
    InvalidName,      // not an HTTP token
    ControlCharacter, // the value holds a control character
    Reserved,         // a header the HTTP client itself must own
};

struct RejectedHeader {
    std::string Name; // as written, for the log line; may hold the offending bytes
    HeaderRejection Reason = HeaderRejection::InvalidName;

    friend bool operator==(const RejectedHeader&, const RejectedHeader&) = default;
};

// "Name: value" lines; blank lines, "#" comments and lines without a colon, name
// or value are skipped, a later line replaces an earlier one of the same name.
// Lines that would let the settings smuggle bytes or framing into a request are
// dropped and, when `rejected` is given, reported there so the caller can log them.
std::map<std::string, std::string> parseCustomHeaders(std::string_view text,
                                                      std::vector<RejectedHeader>* rejected = nullptr);

// The user agent of page fetches: the Googlebot or Bingbot string for those
// presets, else the typed one, else the default. Never empty.
std::string resolveUserAgent(std::string_view preset, std::string_view typed);

// A trimmed include or exclude pattern, compiled once: an RE2 expression that
// matches anywhere in the URL, or, when it does not compile, plain text matched
// without regard to letter case. An empty pattern is switched off and matches
// every URL. Matching is const and safe from any thread.
class CrawlPattern {
public:
    CrawlPattern() = default;
    explicit CrawlPattern(std::string_view pattern);
    ~CrawlPattern();
    CrawlPattern(CrawlPattern&&) noexcept;
    CrawlPattern& operator=(CrawlPattern&&) noexcept;

    bool enabled() const { return !text_.empty(); }
    bool isRegex() const { return regex_ != nullptr; }
    bool matches(std::string_view url) const;

private:
    std::string text_;
    std::string lowerText_;
    std::unique_ptr<re2::RE2> regex_;
};

// One-off form that compiles the pattern on every call.
bool crawlPatternMatch(std::string_view pattern, std::string_view url);

struct CrawlSettings {
    std::string StartAddress;                 // trimmed, the scheme put in front where missing
    std::string BaseURL;                      // scheme "://" host[:port], or the start address when that does not parse
    std::string RootSeed;                     // BaseURL + "/"
    std::vector<std::string> URLList;         // the settings' list as admitURLList admits it
    std::vector<std::string> LoginConflicts;  // list mode: origins listed with two logins, for the crawl's log
    std::vector<RefusedEntry> RefusedEntries; // when the list is used: its refused entries, for the crawl's log
    std::int64_t MaxPages = kUnlimitedPages;
    std::int64_t MaxDepth = 0; // 0 = unlimited
    std::int64_t Workers = kDefaultWorkers;
    std::chrono::milliseconds Delay{0};
    std::chrono::seconds Timeout{kShortTimeoutSec};
    CrawlPattern Include;
    CrawlPattern Exclude;
    std::vector<RejectedHeader> RejectedHeaders; // for the crawl's log
    CrawlOptions Options;

    // The frontier's pattern test, on a crawl key.
    bool admits(std::string_view crawlKey) const;
};

CrawlSettings deriveCrawlSettings(const CrawlParams& params);

} // namespace orv
