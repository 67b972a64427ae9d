/*
 * Sends one form POST through libcurl and gives back the response, or an error when no usable
 * answer came. `postForm` checks the target, sets up a handle and blocks in `curl_easy_perform`,
 * during which `onHeader` and `onBody` fill one `Transfer` on its stack. Both callbacks enforce a
 * size cap by returning 0, which makes curl fail the transfer, so flags in `Transfer` tell a cap
 * from a network failure afterwards. The certificate bundle is built once and shared by later
 * calls.
 */
#include "crawler/detail/form_post.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace orv::detail {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The system's bundle with ORVANTA_CA_FILE appended; empty when that is unset.
const std::string& caBundle()
{
    // Built on the first call, under the language's one-time initialization, so a later change of
    // the variable has no effect. It lives until the program ends, which lets transfers point into
    // it.
    static const std::string bundle = [] {
        std::string out;
        const char* extra = std::getenv("ORVANTA_CA_FILE");
        if (extra == nullptr || *extra == '\0') {
            return out;
        }
        auto append = [&out](const char* path) {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                // Keeps the last line of one file apart from the first line of the next when a
                // file lacks its final newline.
                out += '\n';
            }
        };
        std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
        char* systemPath = nullptr;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemPath) == CURLE_OK &&
            systemPath != nullptr) {
            append(systemPath);
        }
        append(extra);
        return out;
    }();
    return bundle;
}

struct Transfer {
    HTTPResponse response;
    std::size_t limit = 0;
    std::size_t headerBytes = 0;
    bool headerOverflow = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto& t = *static_cast<Transfer*>(userdata);
    const std::size_t length = size * count;
    t.headerBytes += length;
    // The count runs over the whole transfer: it is not reset when a new status line clears the
    // headers.
    if (t.headerBytes > kMaxResponseHeaderBytes) {
        t.headerOverflow = true;
        return 0;
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t.response.headers = HTTPHeaders{}; // a new response (after 100 Continue)
        return length;
    }
    // The blank line that ends the headers has no colon and is dropped here.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        t.response.headers.add(line.substr(0, colon), value);
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto& t = *static_cast<Transfer*>(userdata);
    const std::size_t length = size * count;
    // With a limit of 10 and 8 bytes held, a piece of 5 adds 2 and marks the cut. A body of
    // exactly 10 is not marked, since only a piece larger than the room is.
    const std::size_t room = t.limit - std::min(t.limit, t.response.body.size());
    if (length > room) {
        t.response.body.append(data, room);
        t.response.bodyCut = true;
        return 0; // ends the transfer; the rest is never read
    }
    t.response.body.append(data, length);
    return length;
}

long millis(std::chrono::milliseconds value)
{
    // Curl reads 0 as its own default or no limit, so anything below 1 becomes 1 ms.
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, value.count()));
}

} // namespace

Result<HTTPResponse> postForm(const HTTPClient& client, std::string_view url, const HTTPHeaders& headers,
                              std::string_view body, std::size_t bodyLimit)
{
    if (auto target = checkRequestTarget(url); !target) {
        return target.error();
    }
    static std::once_flag once;
    // Concurrent first calls wait here until curl's global setup is complete.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        return makeError("POST request failed: cannot create a transfer");
    }
    CURL* h = handle.get();

    std::unique_ptr<curl_slist, SlistDeleter> lines;
    auto addLine = [&lines](const std::string& line) {
        // Append returns the head of the list, normally the one already owned, so ownership is
        // released first: a plain reset would free the list just extended. On failure it returns
        // null and the old list stays owned.
        if (curl_slist* next = curl_slist_append(lines.get(), line.c_str())) {
            (void)lines.release();
            lines.reset(next);
        }
    };
    for (const auto& [name, value] : headers.fields()) {
        // Curl takes "Name:" as an order to leave the header out; "Name;" sends it with an empty
        // value.
        addLine(value.empty() ? name + ";" : name + ": " + value);
    }
    // Without this line curl would add an Accept header of its own.
    if (!headers.has("Accept")) {
        addLine("Accept:");
    }

    Transfer t;
    t.limit = bodyLimit;
    t.response.url = std::string(url);
    t.response.requests = 1;
    const std::string target(url);
    const HTTPTimeouts& limits = client.timeouts();
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string also turns off proxies named in the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Curl unpacks the body before `onBody` sees it, so the body limit counts unpacked bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string& bundle = caBundle(); !bundle.empty()) {
        curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(limits.total));
    // Curl's connect phase includes the TLS handshake.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(std::min(limits.total, limits.tlsHandshake)));
    curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, millis(limits.expectContinue));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl keeps only the pointer, so `body` must stay valid until the transfer ends. The size is
    // given apart because a view need not end in a null byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string reason = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    // Tested before the status, which may already be set when the headers pass their cap.
    if (t.headerOverflow) {
        return makeError("POST request failed: response headers exceed " + std::to_string(kMaxResponseHeaderBytes) +
                         " bytes");
    }
    if (status == 0) {
        return makeError("POST request failed: " + reason);
    }
    t.response.status = status;
    // Once a status has arrived, a failure keeps the response: 40 bytes of a promised 100 come
    // back with `bodyError` set. A cut body also ends in a curl error, but that one is our own
    // doing.
    if (code != CURLE_OK && !t.response.bodyCut) {
        t.response.bodyError = reason;
    }
    return std::move(t.response);
}

} // namespace orv::detail
