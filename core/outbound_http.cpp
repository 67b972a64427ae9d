/*
 * Sends one HTTP request through libcurl and gathers the reply under a size cap. sendOutbound
 * first runs checkOutboundUrl, which also sets libcurl up for the process, then configures a
 * handle of its own and performs the transfer. Meanwhile libcurl calls onBody with arriving bytes
 * and onProgress to ask about cancelling; both reach the request through one Transfer. onBody
 * stops a transfer by setting a flag in the reply and returning 0, and sendOutbound reads those
 * flags to tell a deliberate stop from a real write error.
 */
#include "core/outbound_http.h"

#include "core/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace orv {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The global set-up must come before other libcurl calls, and call_once keeps threads that start
// together from running it twice. sendOutbound does not call this itself: it relies on
// checkOutboundUrl running first.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl allocates the text, so a CurlText takes it over to free it with curl_free. A part the
// URL lacks gives null.
CurlText urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) {
        return nullptr;
    }
    return CurlText(text);
}

// Dotted-quad literal in 127.0.0.0/8. Other spellings of numbers are not
// accepted: they never reach here from a setting someone meant as loopback.
bool isLoopbackV4(std::string_view host)
{
    int parts = 0;
    int first = -1;
    std::size_t pos = 0;
    while (pos <= host.size()) {
        std::size_t end = host.find('.', pos);
        if (end == std::string_view::npos) {
            end = host.size();
        }
        std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        if (parts == 0) {
            first = value;
        }
        ++parts;
        // Moving one past the end stops the loop after the last part, while a trailing dot leaves
        // pos equal to the size: for "127.0.0.1." both are 10, so one more round runs and refuses
        // the empty part.
        pos = end + 1;
    }
    // The count refuses short forms: "127.1" passes each round but ends with two parts.
    return parts == 4 && first == 127;
}

// The IPv6 loopback is compared with its brackets, the form in which libcurl's URL parser returns
// such a host.
bool isLoopbackHost(std::string_view host)
{
    return isLoopbackV4(host) || host == "[::1]" || equalsIgnoreAsciiCase(host, "localhost");
}

Result<std::string> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return makeError("read " + path + ": cannot open");
    }
    std::string bytes;
    char buffer[1 << 16];
    // The last read is usually short and fails, yet gcount still tells how many bytes it brought:
    // 70000 bytes come as 65536 and then 4464. The next read brings none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return makeError("read " + path + ": read failed");
    }
    return bytes;
}

constexpr std::size_t kMaxErrorBody = 64 * 1024;

// The user pointer of both callbacks. It owns nothing, so what it points to must outlive the
// transfer.
struct Transfer {
    const OutboundRequest* request;
    OutboundReply* reply;
    CURL* handle;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const OutboundRequest& request = *transfer.request;
    OutboundReply& reply = *transfer.reply;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool toSink = request.sink && status == 200;
    // The cap is the sink's; an error page held in memory stays small.
    const std::size_t cap = request.sink && !toSink ? std::min(request.maxBody, kMaxErrorBody) : request.maxBody;
    const std::size_t length = size * count;
    // The comparison guards the unsigned subtraction. With a cap of 100, 96 bytes received and a
    // piece of 10, room is 4: four bytes are kept, then the reply is marked cut. A body of exactly
    // 100 is not cut.
    const std::size_t room = reply.received >= cap ? 0 : static_cast<std::size_t>(cap - reply.received);
    const std::size_t take = std::min(length, room);
    if (take > 0) {
        if (toSink) {
            if (!request.sink(std::string_view(data, take))) {
                reply.sinkFailed = true;
                return 0;
            }
        }
        else {
            reply.body.append(data, take);
        }
        reply.received += take;
    }
    if (take < length) {
        reply.cut = true;
        return 0; // stops the transfer: nothing past the cap is read
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.request->stop.stop_requested() ? 1 : 0;
}

// The certificates to hand over as CURLOPT_CAINFO_BLOB. The blob takes the place
// of the system bundle file only; libcurl still consults its CA folder, which on
// Debian holds the same system certificates, hashed and loaded on demand. So
// when that folder is configured the blob is the extra bundle alone, and the
// system's trust stays without parsing the whole system bundle per request.
// Without a CA folder the system bundle is copied in front of the extra one.
Result<std::string> trustBlob(CURL* handle, const std::string& extraFile)
{
    auto extra = readWholeFile(extraFile);
    if (!extra) {
        return extra.error();
    }
    char* systemFolder = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &systemFolder) == CURLE_OK && systemFolder != nullptr &&
        *systemFolder != '\0') {
        return extra;
    }
    std::string bundle;
    char* systemPath = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &systemPath) == CURLE_OK && systemPath != nullptr) {
        // A system bundle that cannot be read is passed over, leaving the extra certificates
        // alone. The line feed keeps the last PEM line of one file from running into the first of
        // the other.
        if (auto system = readWholeFile(systemPath)) {
            bundle = std::move(*system);
            bundle += '\n';
        }
    }
    bundle += *extra;
    return bundle;
}

} // namespace

Status checkOutboundUrl(std::string_view url, bool httpsOnly)
{
    initCurlOnce();
    CurlUrl parsed(curl_url());
    if (!parsed) {
        return makeError("out of memory");
    }
    const std::string text(url);
    // With no flags given, libcurl assumes no default scheme, so an address without one is refused
    // here.
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
        return makeError("invalid address \"" + text + "\": " + curl_url_strerror(rc));
    }
    CurlText scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    CurlText host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        return makeError("invalid address \"" + text + "\"");
    }
    const std::string_view schemeText(scheme.get());
    if (schemeText == "https") {
        return ok();
    }
    if (schemeText != "http") {
        return makeError("unsupported scheme \"" + std::string(schemeText) + "\" in \"" + text + "\"");
    }
    if (httpsOnly) {
        return makeError("address must use https: \"" + text + "\"");
    }
    if (!isLoopbackHost(host.get())) {
        return makeError("plain http is allowed only for loopback addresses: \"" + text + "\"");
    }
    return ok();
}

Result<OutboundReply> sendOutbound(const OutboundRequest& request)
{
    if (Status checked = checkOutboundUrl(request.url, request.httpsOnly); !checked) {
        return checked.error();
    }
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return makeError("cannot start an HTTP request");
    }
    CURL* h = handle.get();
    OutboundReply reply;
    Transfer transfer{&request, &reply, h};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.httpsOnly ? "https" : "http,https");
    // The first address may be plain http on loopback, but a redirect may lead only to https, even
    // from there.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // an empty proxy ignores the proxy environment
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Ends the transfer early when the server announces a length over the cap; onBody covers a
    // length that is not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl leaves onProgress uncalled, and a stop request would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    std::string bundle;
    if (!request.caFile.empty()) {
        auto combined = trustBlob(h, request.caFile);
        if (!combined) {
            return combined.error();
        }
        bundle = std::move(*combined);
        curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    // Declared outside the branch because libcurl keeps only a pointer to the list, which must
    // live until the transfer is over.
    CurlList headers;
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The body is not copied: libcurl reads it from the request during the transfer. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (!request.contentType.empty()) {
            const std::string line = "Content-Type: " + request.contentType;
            headers.reset(curl_slist_append(nullptr, line.c_str()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        }
    }
    else if (request.method != "GET") {
        return makeError("unsupported method " + request.method);
    }

    const CURLcode rc = curl_easy_perform(h);
    // Read before the result is judged, so that a cut or refused reply carries its status too. A
    // completed 404 is a reply, not an error.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    if (rc == CURLE_OK) {
        return reply;
    }
    // onBody stopped the transfer on purpose. A write error with neither flag set falls through
    // and is reported as a failure.
    if (rc == CURLE_WRITE_ERROR && (reply.cut || reply.sinkFailed)) {
        return reply;
    }
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        reply.cut = true; // the announced length alone was over the cap
        return reply;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
        return makeError("cancelled");
    }
    std::string reason = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc));
    return makeError(std::move(reason));
}

// White space is trimmed before the slashes, since a blank after the last slash would shield it.
// The path is appended as it is and must bring its own leading slash.
std::string joinOrigin(std::string_view origin, std::string_view path)
{
    std::string joined(withoutTrailing(trimSpace(origin), '/'));
    joined += path;
    return joined;
}

} // namespace orv
