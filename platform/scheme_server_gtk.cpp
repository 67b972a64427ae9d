#include "platform/detail/scheme_server_gtk.h"

#include "platform/percent_decode.h"
#include "platform/unique_fd.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace orv::platform::detail {

namespace {

// Splits an app address into the decoded path and the raw query; the fragment
// never reaches the handler.
void splitTarget(std::string_view uri, HttpRequest& request)
{
    auto rest = uri.substr(kOrigin.size());
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    auto rawPath = rest;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        rawPath = rest.substr(0, mark);
        request.query = std::string(rest.substr(mark + 1));
    }
    request.path = *percentDecode(rawPath, PercentMode::Url);
    if (request.path.empty() || request.path.front() != '/') {
        request.path = "/" + request.path;
    }
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool headerSafe(std::string_view text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

bool sameAsciiName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

// The body of a produced reply as WebKit reads it. WebKit asks for the next
// piece (8 KiB) as soon as it has passed one on, so a body whose producer keeps
// up is ready on every turn of the main loop. Each piece of this stream is
// handed over from a source of the lowest priority, whatever priority WebKit
// asks for, so all else that is ready (the page's other requests, input,
// drawing) goes first.
constexpr int kBodyPiecePriority = G_PRIORITY_LOW;

void bodyPieceRead(GObject* base, GAsyncResult* result, gpointer data)
{
    GTask* task = G_TASK(data);
    GError* error = nullptr;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(base), result, &error);
    if (got < 0) {
        g_task_return_error(task, error);
    }
    else {
        g_task_return_int(task, got);
    }
    g_object_unref(task);
}

void bodyReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, kBodyPiecePriority);
    GInputStream* base = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
    g_input_stream_read_async(base, buffer, count, kBodyPiecePriority, cancellable, &bodyPieceRead, task);
}

gssize bodyReadFinish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_int(G_TASK(result), error);
}

void bodyStreamClassInit(gpointer klass, gpointer)
{
    auto* streamClass = static_cast<GInputStreamClass*>(klass);
    streamClass->read_async = &bodyReadAsync;
    streamClass->read_finish = &bodyReadFinish;
}

GType bodyStreamType()
{
    static const GType type = g_type_register_static_simple(G_TYPE_FILTER_INPUT_STREAM, "OrvantaProducedBody",
                                                            sizeof(GFilterInputStreamClass), &bodyStreamClassInit,
                                                            sizeof(GFilterInputStream), nullptr, GTypeFlags{});
    return type;
}

// Takes the read end of a produced body; closing the stream closes it, which
// the producer sees as a refused write.
GInputStream* producedBodyStream(UniqueFd fd)
{
    GObjectPtr<GInputStream> socket(g_unix_input_stream_new(fd.release(), TRUE));
    return G_INPUT_STREAM(g_object_new(bodyStreamType(), "base-stream", socket.get(), nullptr));
}

} // namespace

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isAppAddress(std::string_view uri)
{
    if (!startsWith(uri, kOrigin)) {
        return false;
    }
    const auto rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

class SchemeServer::State {
public:
    explicit State(RequestHandler handler) : handler_(std::move(handler)) {}

    // The server's hold on a request WebKit handed over. WebKit holds it as well
    // for as long as the page waits for the reply; a page that drops the
    // request first (an abort, a navigation, a reload) leaves the host's hold
    // the last one, and WebKit would still read a reply given to it then to
    // its very end. The toggle of a last hold tells.
    class HeldRequest {
    public:
        explicit HeldRequest(WebKitURISchemeRequest* request) : request_(request)
        {
            g_object_add_toggle_ref(G_OBJECT(request_), &HeldRequest::onToggle, this);
        }
        ~HeldRequest() { g_object_remove_toggle_ref(G_OBJECT(request_), &HeldRequest::onToggle, this); }
        HeldRequest(const HeldRequest&) = delete;
        HeldRequest& operator=(const HeldRequest&) = delete;

        WebKitURISchemeRequest* get() const { return request_; }
        // Main thread, where WebKit lets go of its requests.
        bool dropped() const { return dropped_; }

    private:
        static void onToggle(gpointer self, GObject*, gboolean isLast)
        {
            static_cast<HeldRequest*>(self)->dropped_ = isLast != FALSE;
        }

        WebKitURISchemeRequest* request_;
        bool dropped_ = false;
    };

    // A reply on its way from a request thread to the main loop: whole, or the
    // head of a produced reply with the read end of the socket its body comes
    // through. Made and freed on the main thread.
    struct Reply {
        Reply(State* owner, std::uint64_t number, WebKitURISchemeRequest* from) : host(owner), id(number), request(from)
        {
        }
        State* host;
        std::uint64_t id;
        HeldRequest request;
        HttpReply reply;
        UniqueFd body;
    };

    // The end of a request thread, for the main loop to join it.
    struct Finished {
        State* host;
        std::uint64_t id;
    };

    // A produced body on its way to WebKit through a socket: the request
    // thread writes, the main loop's stream reads. Writes wait while WebKit is
    // behind and fail once it has closed its end, or once the window closes.
    class SocketSink final : public BodySink {
    public:
        SocketSink(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        bool write(std::string_view bytes) override
        {
            while (!bytes.empty()) {
                if (stopping_.load(std::memory_order_relaxed)) {
                    return false;
                }
                const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    continue;
                }
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // Woken at least this often to see whether the window closed.
                    pollfd ready{fd_, POLLOUT, 0};
                    (void)::poll(&ready, 1, 100);
                    continue;
                }
                return false; // EPIPE: the reader has gone
            }
            return true;
        }

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };

    // What a callback from GLib or WebKit throws must not unwind through their
    // frames. A request WebKit handed over still gets its answer.
    static void finishWithError(WebKitURISchemeRequest* request, const char* what)
    {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, what);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self)
    {
        // serve finishes the request only as its very last step, so a failure
        // means it is still open.
        try {
            static_cast<State*>(self)->serve(request);
        }
        catch (const std::exception& e) {
            finishWithError(request, e.what());
        }
        catch (...) {
            finishWithError(request, "internal error");
        }
    }

    // Main thread: copies the request out of WebKit, then runs the handler on a
    // thread of its own.
    void serve(WebKitURISchemeRequest* request)
    {
        const char* address = webkit_uri_scheme_request_get_uri(request);
        const std::string uri = address != nullptr ? address : "";
        if (!isAppAddress(uri)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        HttpRequest incoming;
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        incoming.method = upperAscii(method != nullptr ? method : "GET");
        splitTarget(uri, incoming);
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value) != FALSE) {
                incoming.headers.emplace_back(name, value);
            }
        }
        // The body comes whole from WebKit's memory; reading it here keeps every
        // WebKit object on the main thread.
        if (GObjectPtr<GInputStream> body{webkit_uri_scheme_request_get_http_body(request)}) {
            char chunk[16384];
            for (;;) {
                GError* error = nullptr;
                const gssize got = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, &error);
                if (got < 0) {
                    g_error_free(error);
                    HttpReply refused;
                    refused.status = 400;
                    refused.body = "cannot read the request body";
                    deliver(request, refused);
                    return;
                }
                if (got == 0) {
                    break;
                }
                incoming.body.append(chunk, static_cast<std::size_t>(got));
            }
        }

        auto reply = std::make_unique<Reply>(this, nextId_++, request);
        const std::uint64_t id = reply->id;
        try {
            workers_.emplace(
                id, std::jthread([host = this, incoming = std::move(incoming), reply = std::move(reply)]() mutable {
                    host->runRequest(incoming, std::move(reply));
                }));
            ++inFlight_;
        }
        catch (const std::system_error&) {
            // No thread: the lambda and its reference to the request are gone with
            // the exception, and WebKit still gets an answer.
            HttpReply busy;
            busy.status = 503;
            busy.body = "cannot start a request thread";
            deliver(request, busy);
        }
    }

    // Request thread: runs the handler, hands the reply (or its head) to the
    // main loop, produces the body into the socket when it is produced, and
    // tells the main loop it is done. The main context is owned by the main
    // thread for the whole run, so every hand-over queues its call rather than
    // running it here.
    void runRequest(const HttpRequest& incoming, std::unique_ptr<Reply> reply)
    {
        const std::uint64_t id = reply->id;
        runHandler(handler_, incoming, reply->reply);
        BodyProducer producer;
        UniqueFd writeEnd;
        if (reply->reply.producer) {
            reply->reply.status = deliveredStatus(reply->reply); // decided while the producer is still there
            int ends[2] = {-1, -1};
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
                reply->body = UniqueFd(ends[0]);
                writeEnd = UniqueFd(ends[1]);
                const int flags = ::fcntl(ends[1], F_GETFL);
                (void)::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
                producer = std::move(reply->reply.producer);
            }
            else {
                reply->reply = HttpReply{};
                reply->reply.status = 500;
                reply->reply.body = "cannot stream the reply";
            }
            reply->reply.producer = nullptr;
        }
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &State::onReplyReady, reply.release(),
                                   &State::dropReply);
        if (producer) {
            SocketSink sink(writeEnd.get(), stopping_);
            (void)produceBody(producer, sink);
            producer = nullptr;    // frees what the reply held before the thread ends
            writeEnd = UniqueFd(); // the end of the body for WebKit
        }
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &State::onFinished, new Finished{this, id},
                                   &State::dropFinished);
    }

    static void runHandler(const RequestHandler& handler, const HttpRequest& request, HttpReply& reply)
    {
        try {
            handler(request, reply);
        }
        catch (const std::exception& e) {
            reply = HttpReply{};
            reply.status = 500;
            reply.body = e.what();
        }
        catch (...) {
            reply = HttpReply{};
            reply.status = 500;
            reply.body = "internal error";
        }
    }

    static gboolean onReplyReady(gpointer data)
    {
        auto* ready = static_cast<Reply*>(data);
        // Closing the window stops WebKit's side of every open request, and a
        // page may drop one before its reply is ready; a body not handed over
        // is closed with the reply, which ends its producer.
        if (!ready->host->closing_ && !ready->request.dropped()) {
            try {
                deliver(ready->request.get(), ready->reply, std::move(ready->body));
            }
            catch (const std::exception& e) {
                finishWithError(ready->request.get(), e.what());
            }
            catch (...) {
                finishWithError(ready->request.get(), "internal error");
            }
        }
        return G_SOURCE_REMOVE;
    }

    static void dropReply(gpointer data) { delete static_cast<Reply*>(data); }

    static gboolean onFinished(gpointer data)
    {
        const auto* finished = static_cast<Finished*>(data);
        State* host = finished->host;
        --host->inFlight_;
        // The thread has nothing left to do and only returns now.
        host->workers_.erase(finished->id);
        return G_SOURCE_REMOVE;
    }

    static void dropFinished(gpointer data) { delete static_cast<Finished*>(data); }

    // Main thread: finishes a request with the reply: its body whole, or the
    // stream of a produced body, which WebKit reads from the main loop as the
    // request thread writes it. A produced body has no length unless the
    // reply names one.
    static void deliver(WebKitURISchemeRequest* request, HttpReply& reply, UniqueFd produced = UniqueFd())
    {
        const int status = deliveredStatus(reply);
        GObjectPtr<GInputStream> stream;
        gint64 length = -1;
        if (produced) {
            if (const std::string* announced = reply.header("Content-Length")) {
                std::int64_t value = 0;
                const char* end = announced->data() + announced->size();
                if (auto [at, ec] = std::from_chars(announced->data(), end, value); ec == std::errc() && at == end) {
                    length = value;
                }
            }
            stream.reset(producedBodyStream(std::move(produced)));
        }
        else {
            auto* text = new std::string(std::move(reply.body));
            GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), &deleteString, text);
            stream.reset(g_memory_input_stream_new_from_bytes(bytes));
            length = static_cast<gint64>(g_bytes_get_size(bytes));
            g_bytes_unref(bytes);
        }

        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : reply.headers) {
            // The length is the body's own; a broken header line is dropped
            // rather than handed to the page.
            if (name.empty() || !headerSafe(name) || !headerSafe(value) || sameAsciiName(name, "content-length")) {
                continue;
            }
            if (sameAsciiName(name, "content-type")) {
                const auto mime = value.substr(0, value.find(';'));
                webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
            }
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static void deleteString(gpointer text) { delete static_cast<std::string*>(text); }

    RequestHandler handler_;
    bool closing_ = false;
    // Request threads by id; created, erased and joined on the main thread only.
    std::map<std::uint64_t, std::jthread> workers_;
    std::uint64_t nextId_ = 0;
    std::size_t inFlight_ = 0; // started request threads not yet finished; main thread
    // Set once the window has closed: bodies still being produced stop.
    std::atomic<bool> stopping_{false};
};

SchemeServer::SchemeServer(RequestHandler handler) : state_(std::make_unique<State>(std::move(handler))) {}

SchemeServer::~SchemeServer() = default;

void SchemeServer::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self)
{
    State::onSchemeRequest(request, static_cast<SchemeServer*>(self)->state_.get());
}

void SchemeServer::windowClosed()
{
    state_->closing_ = true;
}

void SchemeServer::stop()
{
    state_->stopping_.store(true);
}

std::size_t SchemeServer::inFlight() const
{
    return state_->inFlight_;
}

void SchemeServer::joinAll()
{
    state_->workers_.clear();
}

} // namespace orv::platform::detail
