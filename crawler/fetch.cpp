#include "crawler/fetch.h"

#include "core/text.h"
#include "crawler/audit_paths.h"
#include "crawler/crawl_settings.h"
#include "crawler/detail/kept_buffer.h"
#include "crawler/detail/stop_wait.h"
#include "crawler/scrape.h"
#include "crawler/url_rules.h"
#include "net/url.h"
#include "store/crawl_params.h"

#include <algorithm>
#include <array>

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool isRetriedStatus(long status)
{
    return status == 429 || status == 503 || status == 509;
}

bool containsIgnoreAsciiCase(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equalsIgnoreAsciiCase(text.substr(at, part.size()), part)) {
            return true;
        }
    }
    return false;
}

bool readsBody(const HTTPResponse& response)
{
    if (response.status != 200 && response.status != 404) {
        return false;
    }
    return containsIgnoreAsciiCase(response.headers.get("Content-Type"), "text/html");
}

// False when the stop signal closed before the pause ended: no further attempt
// is made.
bool pauseFor(const RetryTiming& timing, std::chrono::milliseconds length, std::stop_token stop)
{
    if (timing.pause) {
        timing.pause(length);
    }
    else {
        return detail::pauseUnlessStopped(stop, length);
    }
    return !stop.stop_requested();
}

// The page's request written over `request`, whose room is kept: a worker
// sends page after page through one request and allocates only while its
// address and header text grow. Only the address and the headers are ever
// set; the rest keeps a plain GET's defaults.
void writePageRequest(HTTPRequest& request, std::string_view url, const CrawlOptions& options)
{
    request.url.assign(url);
    request.headers.clear();
    const std::string_view agent = trimSpace(options.UserAgent);
    request.headers.set("User-Agent", agent.empty() ? kDefaultUserAgent : agent);
    request.headers.set("Accept", kPageAccept);
    if (options.Logins.empty() && options.Headers.empty()) {
        return;
    }
    // A login travels as a header of requests to its own origin only, never in
    // the URL; an Authorization line of the custom headers still replaces it.
    // The custom headers go only to the origins the user named: another port
    // or plain http of the same host is another server, or the same one read
    // by anyone on the way.
    const std::string origin = requestOrigin(url);
    if (auto login = options.Logins.find(origin); login != options.Logins.end()) {
        request.headers.set("Authorization", login->second);
    }
    if (options.HeaderOrigins.count(origin) == 0) {
        return;
    }
    for (const auto& [name, value] : options.Headers) {
        if (equalsIgnoreAsciiCase(name, "User-Agent")) {
            continue; // the user agent comes only from its own setting
        }
        request.headers.set(name, value);
    }
}

std::string retriedStatusText(long status)
{
    return "HTTP " + std::to_string(status) + " после повторных попыток";
}

// headerDump's text, made in `text` (whose room is reused); the view is into
// it.
std::string_view writeHeaderDump(const HTTPHeaders& headers, std::string& text)
{
    // The fields' names are canonical already; their positions sorted by name,
    // then by arrival, group each name's values in the order they came.
    constexpr std::size_t kKeptFields = 256;
    const HTTPHeaders::Fields fields = headers.fields();
    thread_local std::vector<std::size_t> order;
    if (order.capacity() > kKeptFields && fields.size() <= kKeptFields) {
        std::vector<std::size_t>().swap(order);
    }
    order.resize(fields.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&fields](std::size_t a, std::size_t b) {
        const int byName = fields[a].first.compare(fields[b].first);
        return byName < 0 || (byName == 0 && a < b);
    });
    text.clear();
    for (std::size_t at = 0; at < order.size();) {
        if (text.size() > kHeaderDumpLimit) {
            break;
        }
        const std::string_view name = fields[order[at]].first;
        text += name;
        text += ": ";
        for (bool first = true; at < order.size() && fields[order[at]].first == name; ++at, first = false) {
            if (!first) {
                text += ", ";
            }
            text += fields[order[at]].second;
        }
        text += '\n';
    }
    return trimSpace(text);
}

// Header values a whole site tends to send alike: through the crawl's pool
// when there is one, each such value is held once for the crawl.
SharedText siteValue(ConcurrentTextPool* texts, std::string_view value)
{
    return texts != nullptr ? texts->intern(value) : SharedText(value);
}

void recordResponse(PageResult& row, const HTTPResponse& response, std::string_view url, RobotsFlags& flags,
                    ConcurrentTextPool* texts)
{
    row.Status = response.status;
    if (const std::string_view location = response.headers.get("Location"); !location.empty()) {
        row.RedirectTo = SharedText(absoluteLocation(url, location));
    }
    row.ContentType = siteValue(texts, response.headers.get("Content-Type"));
    // Made in this worker's buffer, which keeps its size from page to page;
    // the row keeps only the lines. A reply with far more headers than a
    // site sends does not leave its room held by the thread.
    constexpr std::size_t kKeptDumpRoom = 4 * kHeaderDumpLimit;
    thread_local std::string dump;
    const std::string_view lines = writeHeaderDump(response.headers, dump);
    row.HeaderText = texts != nullptr ? HeaderLines(lines, *texts) : HeaderLines(lines);
    if (dump.capacity() > kKeptDumpRoom) {
        std::string().swap(dump);
    }
    // Sized before it is joined: a site that sets two cookies would otherwise
    // move the first to make room for the second.
    std::size_t cookieBytes = 0;
    for (const auto& [name, value] : response.headers.fields()) {
        if (equalsIgnoreAsciiCase(name, "Set-Cookie")) {
            cookieBytes += value.size() + 1;
        }
    }
    std::string cookies;
    cookies.reserve(cookieBytes);
    for (const auto& [name, value] : response.headers.fields()) {
        if (equalsIgnoreAsciiCase(name, "Set-Cookie")) {
            if (!cookies.empty()) {
                cookies += '\n';
            }
            cookies += value;
        }
    }
    row.CookiesText = SharedText(std::move(cookies));
    row.IsHTTPS = url.starts_with("https://");
    const std::string_view robotsTag = response.headers.get("X-Robots-Tag");
    row.RobotsTag = SharedText(robotsTag);
    row.CSP = siteValue(texts, response.headers.get("Content-Security-Policy"));
    row.HSTS = siteValue(texts, response.headers.get("Strict-Transport-Security"));
    row.XFrame = siteValue(texts, response.headers.get("X-Frame-Options"));
    row.XContent = siteValue(texts, response.headers.get("X-Content-Type-Options"));
    row.Referrer = siteValue(texts, response.headers.get("Referrer-Policy"));
    row.HTTPRefresh = SharedText(response.headers.get("Refresh"));
    row.URLIssues = urlIssueList(url);
    flags.noindex = hasRobotsDirective(robotsTag, "noindex");
    flags.nofollow = hasRobotsDirective(robotsTag, "nofollow");
    if (flags.noindex) {
        row.Indexed = "no";
    }
}

// Each worker reads its pages into one buffer and clips the source from it
// into another: two fresh blocks of tens of kilobytes a page would each take
// the allocator's shared lock twice.
struct PageBuffers {
    static constexpr std::size_t kKept = 256 * 1024;
    std::string body;
    std::string source;

    struct Release {
        PageBuffers& buffers;
        ~Release()
        {
            detail::releaseIfLarger(buffers.body, kKept);
            detail::releaseIfLarger(buffers.source, kKept);
        }
    };
};

} // namespace

ScrapedPage scrapePage(std::string_view url, std::string_view baseURL, const HTTPClient& client,
                       const CrawlOptions& options, const RetryTiming& timing, ConcurrentTextPool* texts,
                       std::stop_token stop, SnippetLearners* learners)
{
    ScrapedPage out;
    PageResult& row = out.row;
    row.URL = std::string(url);
    const auto start = Clock::now();

    if (auto target = checkRequestTarget(url); !target) {
        row.ErrorText = SharedText(cleanNetError(target.error().message));
        return out;
    }
    thread_local HTTPRequest request;
    writePageRequest(request, url, options);
    thread_local PageBuffers buffers;
    const PageBuffers::Release release{buffers};
    request.sink = [body = &buffers.body](std::string_view piece) {
        body->append(piece);
        return true;
    };

    std::optional<HTTPResponse> response;
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
        std::int64_t headersAt = 0;
        buffers.body.clear();
        auto sent = client.send(request, [&headersAt, start](const HTTPResponse& r) -> std::size_t {
            headersAt = millisSince(start);
            if (isRetriedStatus(r.status)) {
                return 0;
            }
            return readsBody(r) ? kPageBodyLimit : 0;
        });
        const bool last = attempt == kFetchAttempts - 1;
        if (!sent) {
            row.Status = 0;
            row.LoadTime = millisSince(start);
            row.ErrorText = SharedText(cleanNetError(sent.error().message));
            if (last || !pauseFor(timing, timing.transportBase + timing.transportStep * attempt, stop)) {
                return out;
            }
            continue;
        }
        if (isRetriedStatus(sent->status)) {
            if (!last && pauseFor(timing, timing.statusBase + timing.statusStep * attempt, stop)) {
                continue;
            }
            row.Status = sent->status;
            row.LoadTime = headersAt;
            row.ErrorText = SharedText(retriedStatusText(sent->status));
            return out;
        }
        row.LoadTime = headersAt;
        response = std::move(*sent);
        break;
    }

    // A response after failed attempts is the page's answer; the earlier
    // transport error no longer describes it.
    row.ErrorText.clear();
    RobotsFlags flags;
    recordResponse(row, *response, url, flags, texts);
    if (!readsBody(*response)) {
        return out;
    }

    const std::string_view body = buffers.body;
    row.Size = static_cast<std::int64_t>(body.size());
    row.ContentHash = shortSHA256(body);
    clipTextInto(buffers.source, body, kSourceSnippetLimit);
    const std::string_view source = buffers.source;
    row.SourceHTML = learners != nullptr ? learners->sourceHTML.make(source) : PackedText(source);
    if (options.StoreHTML) {
        row.RawHTMLPath = SharedText(writeAuditArtifact("html", url, ".html", body));
    }

    const auto document = parseHTML(body);
    const auto page = parseURL(url);
    if (!document || !page) {
        return out;
    }
    PageExtraction extraction = extractPage(*document, body, *page, baseURL, options, row, flags, texts, learners);
    if (row.Status == 404 && shouldTreatRobots404AsOK(flags.noindex || flags.nofollow, row)) {
        row.Status = 200;
    }
    out.internalTargets = std::move(extraction.internalTargets);
    out.externalTargets = std::move(extraction.externalTargets);
    out.links = std::move(extraction.links);
    out.extras = std::move(extraction.extras);
    return out;
}

URLStatus checkURLStatus(std::string_view url, const HTTPClient& client)
{
    URLStatus out;
    const auto start = Clock::now();
    if (!checkRequestTarget(url)) {
        out.elapsedMS = millisSince(start);
        return out;
    }
    auto attempt = [&](std::string_view method) -> bool {
        HTTPRequest request;
        request.method = std::string(method);
        request.url = std::string(url);
        request.headers.set("User-Agent", kBotUserAgent);
        request.headers.set("Accept", "*/*");
        auto sent = client.send(request, 0);
        if (!sent) {
            return false;
        }
        out.status = sent->status;
        if (const std::string_view location = sent->headers.get("Location"); !location.empty()) {
            out.redirectTo = absoluteLocation(url, location);
        }
        return true;
    };
    const bool answered = attempt("HEAD");
    if (!answered || out.status == 405 || out.status == 501) {
        attempt("GET");
    }
    out.elapsedMS = millisSince(start);
    return out;
}

std::string headerDump(const HTTPHeaders& headers)
{
    std::string text;
    return std::string(writeHeaderDump(headers, text));
}

std::string cleanNetError(std::string_view message)
{
    std::string text;
    for (const std::string_view word : splitWords(message)) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    if (text.size() <= kNetErrorLimit) {
        return text;
    }
    // Cut at a character boundary so the text stays valid UTF-8.
    text.resize(utf8CutBefore(text, kNetErrorLimit));
    text += "...";
    return text;
}

bool shouldTreatRobots404AsOK(bool robotsFlag, const PageResult& row)
{
    if (!robotsFlag) {
        return false;
    }
    const bool hasContent =
        !trimSpace(row.Title).empty() || !trimSpace(row.H1).empty() || row.WordCount >= kSoft404Words;
    if (!hasContent) {
        return false;
    }
    static constexpr std::array<std::string_view, 7> kErrorPhrases = {
        "404", "not found", "page not found", "страница не найд", "страницы не существует", "не найден", "ошибка 404",
    };
    std::string heading(row.Title);
    heading += ' ';
    heading += row.H1;
    const std::string lowered = toLowerText(heading);
    for (const std::string_view phrase : kErrorPhrases) {
        if (lowered.find(phrase) != std::string::npos) {
            return false;
        }
    }
    return true;
}

} // namespace orv
