#pragma once

// One URL into one page row: the request with its retries, the response's status
// and headers, the HTML body up to kPageBodyLimit, the stored copy of the body
// when the settings ask for it, and the extraction of crawler/scrape.h. Also the
// light status check of external URLs. Every call is independent: the client,
// the base URL and the options are only read, so every crawl worker calls these
// at once.

#include "net/http_client.h"
#include "store/crawl_params.h"
#include "store/page_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr int kFetchAttempts = 4;
inline constexpr std::size_t kPageBodyLimit = 1'048'576;
inline constexpr long long kSourceSnippetLimit = 8'000;
inline constexpr std::size_t kHeaderDumpLimit = 6'000;
inline constexpr std::size_t kNetErrorLimit = 260;
inline constexpr std::int64_t kSoft404Words = 50;
inline constexpr std::string_view kPageAccept = "text/html,application/xhtml+xml,*/*;q=0.8";

// The pauses between attempts. A test shortens them or records them instead of
// sleeping; the crawl uses the defaults.
struct RetryTiming {
    // After a transport error on attempt k (0, 1, 2): base + step x k.
    std::chrono::milliseconds transportBase{350};
    std::chrono::milliseconds transportStep{450};
    // After a 429, 503 or 509 on attempt k.
    std::chrono::milliseconds statusBase{800};
    std::chrono::milliseconds statusStep{800};
    // Blocks the calling worker only; empty means wait on this thread, ended
    // early by the fetch's stop signal.
    std::function<void(std::chrono::milliseconds)> pause;
};

struct ScrapedPage {
    PageResult row;
    std::vector<SharedText> internalTargets;  // the row's outlinks
    std::vector<std::string> externalTargets; // the row's external links
    std::vector<LinkRecord> links;
    std::optional<PageExtras> extras; // only when an HTML body was parsed
};

// Never fails: a failure is written into the row (status 0 and its error text).
// `url` is a crawl key; `client` must not follow redirects, so a redirect is the
// result. The links' texts come from `texts` and the snippets are packed by
// `learners` when given (see extractPage). A
// stop request on `stop` ends a pause between attempts and makes no further
// one; the row then holds the last attempt's outcome. A request already sent
// runs to its end.
struct SnippetLearners;

ScrapedPage scrapePage(std::string_view url, std::string_view baseURL, const HTTPClient& client,
                       const CrawlOptions& options, const RetryTiming& timing = {}, ConcurrentTextPool* texts = nullptr,
                       std::stop_token stop = {}, SnippetLearners* learners = nullptr);

struct URLStatus {
    std::int64_t status = 0; // 0 when no attempt got a response
    std::string redirectTo;  // Location resolved against the URL
    std::int64_t elapsedMS = 0;
};

// HEAD, then GET when HEAD gets no response or answers 405 or 501. No body is read.
URLStatus checkURLStatus(std::string_view url, const HTTPClient& client);

// One line per header name, names sorted, values joined with ", "; lines are
// added while the text holds at most kHeaderDumpLimit bytes.
std::string headerDump(const HTTPHeaders& headers);

// One line of at most kNetErrorLimit bytes plus "..."; "" for no error.
std::string cleanNetError(std::string_view message);

// A 404 page that says noindex or nofollow, has content and does not read like
// an error page counts as 200.
bool shouldTreatRobots404AsOK(bool robotsFlag, const PageResult& row);

} // namespace orv
