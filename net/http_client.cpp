#include "net/http_client.h"

#include "core/text.h"
#include "net/trust.h"
#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string hostKeyOf(const ParsedURL& parsed)
{
    std::string key;
    key.reserve(parsed.scheme.size() + 3 + parsed.host.size());
    key.append(parsed.scheme).append("://");
    for (const char c : parsed.host) {
        key += asciiLower(c);
    }
    return key;
}

std::string hostKey(std::string_view url)
{
    auto parsed = parseURL(url);
    if (!parsed) {
        return std::string(url);
    }
    return hostKeyOf(*parsed);
}

// checkRequestTarget's answer, with `url` read into `parsed`.
Status parseTarget(std::string_view url, ParsedURL& parsed)
{
    if (Status read = parseURLInto(url, parsed); !read) {
        return read.error().wrap("invalid request URL");
    }
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        return makeError("unsupported protocol scheme \"" + parsed.scheme + "\"");
    }
    if (parsed.hostNoPort().empty()) {
        return makeError("no host in request URL");
    }
    return ok();
}

// A page's address is read before its first attempt and again for the host
// key of every attempt: each thread reads addresses into one ParsedURL whose
// strings keep their room.
ParsedURL& targetOfThisThread()
{
    thread_local ParsedURL parsed;
    return parsed;
}

// checkRequestTarget's answer and, for a target it passes, the host key its
// transfers are counted under, from one parse of the URL.
Result<std::string> requestHostKey(std::string_view url)
{
    ParsedURL& parsed = targetOfThisThread();
    if (Status usable = parseTarget(url, parsed); !usable) {
        return usable.error();
    }
    return hostKeyOf(parsed);
}

// Whether a field stored under `stored` (canonical) answers to `name`. Two
// tokens have the same canonical form exactly when they are equal but for
// letter case; a name that is no token is stored as given and matched so.
bool sameFieldName(std::string_view stored, std::string_view name, bool nameIsToken)
{
    return nameIsToken ? equalsIgnoreAsciiCase(stored, name) : stored == name;
}

bool isToken(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

void canonicaliseToken(char* begin, char* end)
{
    bool upper = true;
    for (char* c = begin; c != end; ++c) {
        if (upper && *c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 'a' + 'A');
        }
        else if (!upper && *c >= 'A' && *c <= 'Z') {
            *c = static_cast<char>(*c - 'A' + 'a');
        }
        upper = *c == '-';
    }
}

// What the callbacks of one transfer share; lives on the stack of `performHop`.
struct Transfer {
    CURL* handle = nullptr;
    int requestsSent = 0; // counted by onPrereq: more than one means libcurl retried
    bool head = false;
    const BodyLimit* chooseLimit = nullptr;
    const ResponseSink* sink = nullptr;
    const std::stop_token* stop = nullptr;
    HTTPResponse response;
    std::size_t received = 0;    // body bytes taken, into the sink or the body
    bool callbackFailed = false; // a callback failed; the transfer was aborted
    std::string callbackError;   // what it threw, when that could be kept
    bool headersDone = false;
    bool stoppedByUs = false; // our callbacks ended the transfer on purpose
    std::size_t headerBytes = 0;
    bool headerOverflow = false;
    std::size_t limit = 0;
    std::chrono::milliseconds headerLimit{0};
    Clock::time_point sentAt{};
    bool headerTimedOut = false;
};

long parseStatusLine(std::string_view line)
{
    // "HTTP/1.1 200 OK", "HTTP/2 200 "
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    long code = 0;
    int digits = 0;
    for (std::size_t i = space + 1; i < line.size() && digits < 3; ++i, ++digits) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return digits == 3 ? code : 0;
}

// A body grown append by append reallocates and touches fresh pages several
// times over; the announced length, within the body limit, sizes it once. A
// length that lies only costs the reserve, which stays capped.
void reserveBody(Transfer& t)
{
    constexpr std::size_t kMaxReserve = std::size_t{4} << 20;
    if (t.sink != nullptr && *t.sink) {
        return; // the body goes to the sink, not into the response
    }
    const std::string_view announced = t.response.headers.get("Content-Length");
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
    if (error != std::errc() || end != announced.data() + announced.size() || length == 0) {
        return;
    }
    t.response.body.reserve(std::min({length, t.limit, kMaxReserve}));
}

// Nothing a callback does may unwind through libcurl: the caller's BodyLimit and
// sink, and our own allocations, throw into this instead. The failure is kept
// on the transfer and the 0 returned aborts it.
void recordCallbackFailure(Transfer& t, const char* what) noexcept
{
    t.callbackFailed = true;
    t.stoppedByUs = true;
    try {
        t.callbackError = what;
    }
    catch (...) {
        t.callbackError.clear();
    }
}

template <class Fn> std::size_t guardedCallback(Transfer& t, Fn&& fn) noexcept
{
    try {
        return fn();
    }
    catch (const std::exception& e) {
        recordCallbackFailure(t, e.what());
    }
    catch (...) {
        recordCallbackFailure(t, "unknown error");
    }
    return 0;
}

std::size_t takeHeader(Transfer& t, char* data, std::size_t length)
{
    t.headerBytes += length;
    if (t.headerBytes > kMaxResponseHeaderBytes) {
        t.headerOverflow = true;
        t.stoppedByUs = true;
        return 0;
    }
    if (t.headersDone) {
        return length; // trailers after the body are not read
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t.response.status = parseStatusLine(line);
        t.response.headers.clear();
        return length;
    }
    if (line.empty()) {
        if (t.response.status >= 100 && t.response.status < 200) {
            return length; // an interim response; the final one follows
        }
        t.headersDone = true;
        t.limit = (t.chooseLimit != nullptr && *t.chooseLimit) ? (*t.chooseLimit)(t.response) : 0;
        if (t.limit == 0 && !t.head) {
            t.stoppedByUs = true;
            return 0; // the body is never read; the connection goes with it
        }
        reserveBody(t);
        return length;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded line continues the previous field.
        t.response.headers.extendLast(trimSpace(line));
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    t.response.headers.add(line.substr(0, colon), trimSpace(line.substr(colon + 1)));
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto& t = *static_cast<Transfer*>(userdata);
    return guardedCallback(t, [&] { return takeHeader(t, data, size * count); });
}

std::size_t takeBody(Transfer& t, char* data, std::size_t length)
{
    if (!t.headersDone) {
        t.stoppedByUs = true;
        return 0;
    }
    const std::size_t room = t.limit - std::min(t.limit, t.received);
    const std::size_t take = std::min(length, room);
    if (take > 0 && t.sink != nullptr && *t.sink) {
        if (!(*t.sink)(std::string_view(data, take))) {
            t.response.sinkFailed = true;
            t.stoppedByUs = true;
            return 0;
        }
    }
    else {
        t.response.body.append(data, take);
    }
    t.received += take;
    if (take < length) {
        t.response.bodyCut = true;
        t.stoppedByUs = true;
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto& t = *static_cast<Transfer*>(userdata);
    return guardedCallback(t, [&] { return takeBody(t, data, size * count); });
}

// Reads only plain values: nothing here can throw.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(userdata);
    if (t.stop != nullptr && t.stop->stop_requested()) {
        t.stoppedByUs = true;
        return 1;
    }
    if (t.headersDone) {
        return 0;
    }
    const auto now = Clock::now();
    if (t.sentAt == Clock::time_point{}) {
        curl_off_t pretransfer = 0;
        if (curl_easy_getinfo(t.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
            t.sentAt = now;
        }
        return 0;
    }
    if (now - t.sentAt > t.headerLimit) {
        t.headerTimedOut = true;
        return 1;
    }
    return 0;
}

// Called each time libcurl is about to send a request of the transfer: once,
// unless it retried the request on a fresh connection.
int onPrereq(void* userdata, char*, char*, int, int)
{
    ++static_cast<Transfer*>(userdata)->requestsSent;
    return CURL_PREREQFUNC_OK;
}

long clampMillis(std::chrono::milliseconds value)
{
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, value.count()));
}

// One easy handle of a client's stock, with what is set on it. What every
// request of every client shares (the transport rules, the callbacks) is set
// when the handle is made or after a reset; each request then sets all that
// may differ from one request to the next (address, protocols, trusted roots,
// time limits, method and body, header list, the transfer's own pointers), so
// nothing of one request reaches the next. The header list and the roots are
// kept while the next request asks for the same.
//
// libcurl keeps some state of its own from one transfer to the next on a
// handle (7.88 counts its retries on fresh connections per handle, not per
// transfer, and gives up after five), so a transfer that did not end as one
// plain request and response (any error, a transfer we stopped, a retry)
// resets the handle. Used by one transfer at a time: the stock hands it out.
struct EasyHandle {
    // Declared before the handle, so they outlive it: libcurl reads both in place.
    std::shared_ptr<const std::string> roots; // the bundle set as CAINFO_BLOB
    CurlList headerList;
    HTTPHeaders listFields; // the request fields headerList was made from
    bool hasList = false;
    bool configured = false;
    bool httpsOnly = false;   // the protocols set
    std::thread::id lastUser; // the thread of its last transfer
    CurlHandle curl;

    void configure()
    {
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 2L);
        // A page of tens of kilobytes in one or two reads rather than several,
        // each a wait and a system call more.
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 65536L);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &onPrereq);
        configured = true;
        httpsOnly = false;
    }

    // Back to a fresh handle's options; its live connections stay.
    void reset()
    {
        curl_easy_reset(curl.get());
        configured = false;
        roots.reset();
        headerList.reset();
        listFields.clear();
        hasList = false;
    }

    void setProtocols(bool onlyHttps)
    {
        if (onlyHttps != httpsOnly) {
            curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, onlyHttps ? "https" : "http,https");
            curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, onlyHttps ? "https" : "http,https");
            httpsOnly = onlyHttps;
        }
    }

    // The roots net/trust.h gives now: its bundle, or libcurl's own
    // defaults when it gives none.
    void setRoots()
    {
        std::shared_ptr<const std::string> bundle = curlCABundle();
        if (bundle == roots) {
            return;
        }
        if (bundle) {
            curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
        }
        else {
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, nullptr);
        }
        roots = std::move(bundle);
    }

    void setHeaders(const HTTPHeaders& headers)
    {
        if (!hasList || listFields != headers) {
            CurlList list;
            std::string line;
            auto addLine = [&list](const char* text) {
                curl_slist* next = curl_slist_append(list.get(), text);
                if (next != nullptr) {
                    (void)list.release();
                    list.reset(next);
                }
            };
            for (const auto& [name, value] : headers.fields()) {
                // "Name;" is libcurl's way of sending a field with an empty value.
                line.assign(name);
                line += value.empty() ? ";" : ": ";
                line += value;
                addLine(line.c_str());
            }
            if (!headers.has("Accept")) {
                addLine("Accept:"); // libcurl would otherwise send "*/*" of its own
            }
            curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
            headerList = std::move(list);
            listFields = headers;
            hasList = true;
        }
        else {
            curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
        }
    }

    // Method and body said outright on every request. In libcurl a
    // POSTFIELDS call makes the request a POST, so a GET or HEAD clears the
    // body first and then names its method.
    void setMethod(const HTTPRequest& request, bool head)
    {
        CURL* handle = curl.get();
        if (request.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            return;
        }
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        if (head) {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        }
    }

    void pointAt(Transfer* t, char* errorText)
    {
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, t);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, t);
        curl_easy_setopt(handle, CURLOPT_PREREQDATA, t);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    }
};

Result<HTTPResponse> performHop(EasyHandle& easy, const HTTPRequest& request, int made, const BodyLimit& bodyLimit,
                                const HTTPTimeouts& timeouts, Clock::time_point deadline)
{
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
        return makeError("request timed out (client time limit exceeded)");
    }
    CURL* handle = easy.curl.get();
    if (!easy.configured) {
        easy.configure();
    }

    Transfer t;
    t.handle = handle;
    t.head = request.method == "HEAD";
    t.chooseLimit = &bodyLimit;
    t.sink = &request.sink;
    t.stop = &request.stop;
    t.headerLimit = timeouts.responseHeaders;
    t.response.url = request.url;
    t.response.requests = made;
    // Room for what a site sends with a page (nginx with the security headers
    // and two cookies: 15 fields, about 1 KiB of names and values), so the
    // fields are not moved as they come.
    t.response.headers.reserve(16, 1024);

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    easy.setProtocols(request.httpsOnly);
    easy.setRoots();
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, clampMillis(remaining));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, clampMillis(std::min(remaining, timeouts.tlsHandshake)));
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, clampMillis(timeouts.expectContinue));
    curl_easy_setopt(
        handle, CURLOPT_MAXAGE_CONN,
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timeouts.idleConnection).count()));
    easy.setHeaders(request.headers);
    easy.setMethod(request, t.head);
    easy.pointAt(&t, errorText);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK || t.requestsSent != 1) {
        easy.reset();
    }

    if (t.stop->stop_requested()) {
        return makeError("cancelled");
    }
    if (t.callbackFailed) {
        return makeError(request.method + " request failed: " +
                         (t.callbackError.empty() ? std::string("out of memory") : t.callbackError));
    }
    std::string reason;
    if (t.headerOverflow) {
        reason = "response headers exceed " + std::to_string(kMaxResponseHeaderBytes) + " bytes";
    }
    else if (t.headerTimedOut) {
        reason = "timeout awaiting response headers";
    }
    else if (code != CURLE_OK || !t.headersDone) {
        reason = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    }
    if (!t.headersDone) {
        if (code == CURLE_OK) {
            reason = "response ended before its headers were complete";
        }
        return makeError(request.method + " request failed: " + reason);
    }
    if (code != CURLE_OK && (!t.stoppedByUs || t.headerOverflow)) {
        t.response.bodyError = reason;
    }
    return std::move(t.response);
}

} // namespace

std::string canonicalHeaderName(std::string_view name)
{
    std::string out(name);
    if (isToken(name)) {
        canonicaliseToken(out.data(), out.data() + out.size());
    }
    return out;
}

void HTTPHeaders::add(std::string_view name, std::string_view value)
{
    const std::less<const char*> before;
    const auto inText = [&](std::string_view part) {
        return !part.empty() && !before(part.data(), text_.data()) && before(part.data(), text_.data() + text_.size());
    };
    if (inText(name) || inText(value)) {
        // Appending may move the text they lie in.
        const std::string ownName(name);
        const std::string ownValue(value);
        add(ownName, ownValue);
        return;
    }
    Span span;
    span.nameAt = text_.size();
    span.nameSize = name.size();
    span.valueAt = span.nameAt + name.size();
    span.valueSize = value.size();
    text_.append(name);
    if (isToken(name)) {
        canonicaliseToken(text_.data() + span.nameAt, text_.data() + span.valueAt);
    }
    text_.append(value);
    spans_.push_back(span);
}

void HTTPHeaders::set(std::string_view name, std::string_view value)
{
    remove(name);
    add(name, value);
}

void HTTPHeaders::extendLast(std::string_view more)
{
    if (spans_.empty()) {
        return;
    }
    Span& last = spans_.back();
    if (last.valueAt + last.valueSize != text_.size()) {
        // The last field's value is no longer at the end (a later field was
        // removed): it moves there to grow.
        const std::size_t at = text_.size();
        text_.append(text_, last.valueAt, last.valueSize);
        last.valueAt = at;
    }
    text_ += ' ';
    text_ += more;
    last.valueSize += 1 + more.size();
}

void HTTPHeaders::remove(std::string_view name)
{
    const bool token = isToken(name);
    const std::string_view text(text_);
    std::erase_if(
        spans_, [&](const Span& span) { return sameFieldName(text.substr(span.nameAt, span.nameSize), name, token); });
}

bool HTTPHeaders::has(std::string_view name) const
{
    const bool token = isToken(name);
    return std::any_of(fields().begin(), fields().end(),
                       [&](const Field& field) { return sameFieldName(field.first, name, token); });
}

std::string_view HTTPHeaders::get(std::string_view name) const
{
    const bool token = isToken(name);
    for (const auto& [fieldName, value] : fields()) {
        if (sameFieldName(fieldName, name, token)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string_view> HTTPHeaders::values(std::string_view name) const
{
    const bool token = isToken(name);
    std::vector<std::string_view> out;
    for (const auto& [fieldName, value] : fields()) {
        if (sameFieldName(fieldName, name, token)) {
            out.emplace_back(value);
        }
    }
    return out;
}

bool operator==(const HTTPHeaders& a, const HTTPHeaders& b)
{
    if (a.spans_.size() != b.spans_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.spans_.size(); ++i) {
        if (a.field(i) != b.field(i)) {
            return false;
        }
    }
    return true;
}

Status checkRequestTarget(std::string_view url)
{
    return parseTarget(url, targetOfThisThread());
}

bool credentialsFollowRedirect(std::string_view credentialURL, std::string_view fromURL, std::string_view toURL)
{
    auto origin = parseURL(credentialURL);
    auto from = parseURL(fromURL);
    auto to = parseURL(toURL);
    if (!origin || !from || !to) {
        return false;
    }
    if (from->scheme == "https" && to->scheme != "https") {
        return false;
    }
    const std::string host = asciiLowered(origin->hostNoPort());
    const std::string next = asciiLowered(to->hostNoPort());
    if (host.empty() || next.empty()) {
        return false;
    }
    if (next == host) {
        return true;
    }
    // An address literal has no subdomains: "1.10.0.0.1" is no part of "10.0.0.1".
    const bool literal = host.find(':') != std::string::npos || std::all_of(host.begin(), host.end(), [](char c) {
                             return (c >= '0' && c <= '9') || c == '.';
                         });
    return !literal && next.size() > host.size() + 1 && next.ends_with(host) &&
           next[next.size() - host.size() - 1] == '.';
}

// Idle handles and the per-host count of transfers in flight.
struct HTTPClient::Stock {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<EasyHandle>> idle;
    std::map<std::string, int> busyPerHost;

    std::size_t live = 0; // handles made and not dropped, idle or in use

    // The handle this thread used last when it is idle. libcurl frees much of
    // a transfer's memory at the start of the next one: freed on the thread
    // that made it, the memory goes back to that thread's own cache rather
    // than, under a lock, to the arena of whichever thread made it. Without
    // one, a new handle while there are fewer than `most`, else the one
    // returned last: a thread that took another's would leave that one to
    // take a third's the next time, and so on for ever. Null: the caller
    // makes the handle, already counted. Caller holds `mutex`.
    std::unique_ptr<EasyHandle> takeIdle(std::size_t most)
    {
        const std::thread::id self = std::this_thread::get_id();
        auto own = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& easy) { return easy->lastUser == self; });
        if (own == idle.rend() && (idle.empty() || live < most)) {
            ++live;
            return nullptr;
        }
        if (own != idle.rend()) {
            std::iter_swap(own, idle.rbegin());
        }
        std::unique_ptr<EasyHandle> easy = std::move(idle.back());
        idle.pop_back();
        return easy;
    }
};

HTTPClient::HTTPClient(int connections, bool followRedirects)
    : connections_(std::max(1, connections)), follow_(followRedirects), stock_(std::make_unique<Stock>())
{
    initCurlOnce();
}

HTTPClient::~HTTPClient() = default;
HTTPClient::HTTPClient(HTTPClient&&) noexcept = default;
HTTPClient& HTTPClient::operator=(HTTPClient&&) noexcept = default;

Result<HTTPResponse> HTTPClient::send(const HTTPRequest& request, std::size_t bodyLimit) const
{
    return send(request, [bodyLimit](const HTTPResponse&) { return bodyLimit; });
}

Result<HTTPResponse> HTTPClient::send(const HTTPRequest& first, const BodyLimit& bodyLimit) const
{
    const auto deadline = Clock::now() + timeouts_.total;
    // The caller's request until a redirect changes it; only then copied.
    std::optional<HTTPRequest> redirected;
    const HTTPRequest* request = &first;
    // Intermediate redirects of a following client are never read.
    // A redirect past a limit ends the call with an error: its body is not read either.
    const BodyLimit hopLimit = [this, &bodyLimit](const HTTPResponse& response) -> std::size_t {
        if (follow_ && isRedirectStatus(response.status) && !response.headers.get("Location").empty() &&
            (redirectLimit_ >= 0 || response.requests < kMaxRequestsPerCall)) {
            return 0;
        }
        return bodyLimit ? bodyLimit(response) : 0;
    };

    for (int made = 0;;) {
        Result<std::string> target = requestHostKey(request->url);
        if (!target) {
            return target.error();
        }
        if (request->httpsOnly && !startsWithIgnoreAsciiCase(request->url, "https://")) {
            return makeError("address must use https");
        }
        const std::string& key = *target;
        std::unique_ptr<EasyHandle> easy;
        {
            std::unique_lock lock(stock_->mutex);
            const bool admitted =
                stock_->freed.wait_until(lock, deadline, [&] { return stock_->busyPerHost[key] < connections_; });
            if (!admitted) {
                return makeError(request->method + " request failed: timeout awaiting a free connection");
            }
            ++stock_->busyPerHost[key];
            easy = stock_->takeIdle(2 * static_cast<std::size_t>(connections_));
        }
        if (!easy) {
            easy = std::make_unique<EasyHandle>();
            easy->curl.reset(curl_easy_init());
        }
        easy->lastUser = std::this_thread::get_id();
        ++made;
        // The failure's text is made only when there is a failure: a request
        // that goes out pays for no message.
        Result<HTTPResponse> hop =
            easy->curl ? performHop(*easy, *request, made, hopLimit, timeouts_, deadline)
                       : Result<HTTPResponse>(makeError(request->method + " request failed: cannot create a transfer"));
        {
            std::lock_guard lock(stock_->mutex);
            if (--stock_->busyPerHost[key] == 0) {
                stock_->busyPerHost.erase(key);
            }
            if (easy->curl && stock_->idle.size() < static_cast<std::size_t>(4 * connections_)) {
                stock_->idle.push_back(std::move(easy));
            }
            else {
                --stock_->live;
            }
        }
        stock_->freed.notify_all();
        if (!hop) {
            return hop.error();
        }
        const std::string location(hop->headers.get("Location"));
        if (!follow_ || !isRedirectStatus(hop->status) || location.empty()) {
            return hop;
        }
        if (redirectLimit_ >= 0 && made > redirectLimit_) {
            return makeError("stopped after " + std::to_string(redirectLimit_) + " redirects");
        }
        if (redirectLimit_ < 0 && made >= kMaxRequestsPerCall) {
            return hop;
        }
        const std::string next = absoluteLocation(request->url, location);
        if (auto allowed = checkRequestTarget(next); !allowed) {
            return allowed.error().wrap("redirect refused");
        }
        if (request->allowRedirect) {
            if (Status allowed = request->allowRedirect(next); !allowed) {
                return allowed.error().wrap("redirect refused");
            }
        }
        if (!redirected) {
            redirected = first;
            request = &*redirected;
        }
        HTTPRequest& following = *redirected;
        // Credentials set by the caller stay with the host they were meant for.
        const bool keep = credentialScope_ == CredentialScope::SameOrigin
                              ? hostKey(next) == key
                              : credentialsFollowRedirect(first.url, following.url, next);
        if (!keep) {
            for (const char* secret : {"Authorization", "Cookie", "Proxy-Authorization"}) {
                following.headers.remove(secret);
            }
        }
        following.url = next;
        // As browsers do: 307 and 308 repeat the request as it was; the other
        // redirects of a POST go on as a GET without its body.
        if (following.method == "POST" && hop->status != 307 && hop->status != 308) {
            following.method = "GET";
            following.body.clear();
            following.headers.remove("Content-Type");
        }
    }
}

HTTPClient buildHTTPClient(int connections, bool follow)
{
    return HTTPClient(connections, follow);
}

HTTPClient buildClient(int connections)
{
    return buildHTTPClient(connections, false);
}

HTTPClient buildFollowClient(int connections)
{
    return buildHTTPClient(connections, true);
}

HTTPClient clientFor(ClientUse use, std::int64_t workers, std::chrono::seconds pageTimeout)
{
    using std::chrono::seconds;
    const int pool = static_cast<int>(std::clamp<std::int64_t>(workers, 1, 1000));
    switch (use) {
    case ClientUse::PageFetch: {
        HTTPClient client = buildClient(pool);
        client.setTimeout(pageTimeout);
        return client;
    }
    case ClientUse::ExternalCheck: {
        HTTPClient client = buildClient(std::max(2, pool / 2));
        client.setTimeout(seconds(6));
        return client;
    }
    case ClientUse::RobotsAtStart:
        return buildFollowClient(2);
    case ClientUse::Sitemaps:
        return buildFollowClient(3);
    case ClientUse::RobotsAtEnd:
        return buildFollowClient(5);
    case ClientUse::SiteLookups: {
        HTTPClient client = buildClient(3);
        client.setTimeout(seconds(8));
        return client;
    }
    case ClientUse::AutomaticRefetch: {
        HTTPClient client = buildClient(2);
        client.setTimeout(seconds(45));
        client.setTLSHandshakeTimeout(seconds(12));
        client.setResponseHeaderTimeout(seconds(30));
        return client;
    }
    case ClientUse::ManualRefetch:
        return buildClient(8);
    case ClientUse::PageSpeedLookups: {
        HTTPClient client = buildClient(3);
        client.setTimeout(seconds(10));
        return client;
    }
    }
    return buildClient(pool);
}

} // namespace orv
