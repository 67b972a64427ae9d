#include "platform/window_host.h"

#include "platform/launcher.h"
#include "platform/percent_decode.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

#include "platform/unique_fd.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace orv::platform {

namespace {

constexpr const char* kScheme = "orvanta";
constexpr std::string_view kOrigin = "orvanta://app";

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Shared case rules of the few address checks below; WebKit hands over
// addresses with the scheme and host already in lower case.
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// "orvanta://app" followed by the end, a path, a query or a fragment: the one
// origin the view may show. "orvanta://application/" is another host.
bool isAppAddress(std::string_view uri)
{
    if (!startsWith(uri, kOrigin)) {
        return false;
    }
    const auto rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A blob the page made, such as a file it saves through a download link. Blobs
// carry the origin of the page that made them.
bool isAppBlob(std::string_view uri)
{
    return startsWith(uri, "blob:") && isAppAddress(uri.substr(5));
}

bool isWebAddress(std::string_view uri)
{
    return startsWith(uri, "http://") || startsWith(uri, "https://");
}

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

// Web view storage (the page's preferences among it) under the user data folder,
// readable by this user only. Empty when no such folder can be made: the view
// then keeps its storage in memory for this run.
std::filesystem::path webViewFolder()
{
    const auto base = userDataBase();
    if (base.empty()) {
        return {};
    }
    std::error_code ec;
    const auto app = base / "Orvanta";
    std::filesystem::create_directories(app, ec);
    const auto folder = app / "webview";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // An existing entry must be our own folder, not a link planted in its place.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return {};
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return {};
    }
    return folder;
}

GObjectPtr<WebKitWebsiteDataManager> makeDataManager()
{
    const auto folder = webViewFolder();
    if (folder.empty()) {
        return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }
    const auto data = (folder / "data").string();
    const auto cache = (folder / "cache").string();
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

// Hands an address the user followed to the system browser. The view's own
// navigation never leaves the app origin.
void openInBrowser(const std::string& uri)
{
    auto& backend = launchBackend();
    if (!backend.openWithDefaultHandler(uri)) {
        (void)backend.startProgram({"xdg-open", uri});
    }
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

class Host;

// The window that runs now. Main thread only.
Host* runningHost = nullptr;

class Host {
public:
    Host(const WindowOptions& options, RequestHandler handler) : options_(options), handler_(std::move(handler)) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The request threads still running when closing stopped waiting.
    std::size_t run()
    {
        createWindow();
        runningHost = this;
        gtk_main();
        runningHost = nullptr;
        return shutdown();
    }

    void close()
    {
        if (window_ != nullptr) {
            gtk_window_close(GTK_WINDOW(window_));
        }
    }

    // The view while the window stands, else nullptr.
    WebKitWebView* view() const { return window_ != nullptr ? view_ : nullptr; }

private:
    // The host's hold on a request WebKit handed over. WebKit holds it as well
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
        Reply(Host* owner, std::uint64_t number, WebKitURISchemeRequest* from) : host(owner), id(number), request(from)
        {
        }
        Host* host;
        std::uint64_t id;
        HeldRequest request;
        HttpReply reply;
        UniqueFd body;
    };

    // The end of a request thread, for the main loop to join it.
    struct Finished {
        Host* host;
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

    void createWindow()
    {
        auto manager = makeDataManager();
        context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        webkit_web_context_register_uri_scheme(context_.get(), kScheme, &Host::onSchemeRequest, this, nullptr);
        // fetch() from the page to its own scheme needs the scheme CORS-enabled;
        // secure makes the page a secure context, as an https page would be.
        auto* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        GtkWidget* view = webkit_web_view_new_with_context(context_.get());
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                                 options_.background.blue / 255.0, options_.background.alpha / 255.0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Host::onDecidePolicy), this);
        // window.close() from the page: WebKit only asks, and the window closes
        // as the user's close does.
        g_signal_connect(view, "close", G_CALLBACK(&Host::onViewClose), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
        gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable ? TRUE : FALSE);
        if (options_.minWidth > 0 || options_.minHeight > 0) {
            GdkGeometry hints{};
            hints.min_width = options_.minWidth;
            hints.min_height = options_.minHeight;
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_container_add(GTK_CONTAINER(window_), view);
        view_ = WEBKIT_WEB_VIEW(view);
        g_signal_connect(window_, "destroy", G_CALLBACK(&Host::onDestroy), this);

        std::string start(options_.startPath);
        if (start.empty() || start.front() != '/') {
            start = "/" + start;
        }
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + start).c_str());
        gtk_widget_show_all(window_);
    }

    // Handlers still running get a bounded time to finish; their replies are
    // queued on the main context, which this thread owns, so none can run
    // elsewhere, and they are dropped. A body still being produced stops at its
    // next write, and the program's long handlers are told to stop. Threads
    // left after the wait keep this host: nothing of it is freed then.
    std::size_t shutdown()
    {
        stopping_.store(true);
        if (options_.onClose) {
            options_.onClose();
        }
        bool expired = false;
        const auto grace = std::max<std::chrono::milliseconds::rep>(0, options_.closeGrace.count());
        const guint timer =
            g_timeout_add(static_cast<guint>(std::min<std::chrono::milliseconds::rep>(grace, G_MAXUINT)),
                          &Host::onGraceOver, &expired);
        while (inFlight_ > 0 && !expired) {
            g_main_context_iteration(nullptr, TRUE);
        }
        if (!expired) {
            g_source_remove(timer);
        }
        if (inFlight_ > 0) {
            return inFlight_;
        }
        workers_.clear();
        context_.reset();
        return 0;
    }

    static gboolean onGraceOver(gpointer expired)
    {
        *static_cast<bool*>(expired) = true;
        return G_SOURCE_REMOVE;
    }

    // What a callback from GLib or WebKit throws must not unwind through their
    // frames. A request WebKit handed over still gets its answer.
    static void finishWithError(WebKitURISchemeRequest* request, const char* what)
    {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, what);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void onViewClose(WebKitWebView*, gpointer self) { static_cast<Host*>(self)->close(); }

    static void onDestroy(GtkWidget*, gpointer self)
    {
        auto* host = static_cast<Host*>(self);
        host->window_ = nullptr;
        host->closing_ = true;
        gtk_main_quit();
    }

    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self)
    {
        try {
            return decidePolicy(view, decision, type, self);
        }
        catch (...) {
            // Nothing leaves the app origin on a decision that failed.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE; // responses: WebKit's own rule
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = address != nullptr ? address : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (isAppAddress(uri) || isAppBlob(uri))) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Only what the user followed goes to the browser: a script or a frame of
        // the page loading an outside address on its own opens nothing.
        const bool followed =
            webkit_navigation_action_is_user_gesture(action) != FALSE ||
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (followed && isWebAddress(uri)) {
            openInBrowser(uri);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self)
    {
        // serve finishes the request only as its very last step, so a failure
        // means it is still open.
        try {
            static_cast<Host*>(self)->serve(request);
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
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &Host::onReplyReady, reply.release(), &Host::dropReply);
        if (producer) {
            SocketSink sink(writeEnd.get(), stopping_);
            (void)produceBody(producer, sink);
            producer = nullptr;    // frees what the reply held before the thread ends
            writeEnd = UniqueFd(); // the end of the body for WebKit
        }
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &Host::onFinished, new Finished{this, id},
                                   &Host::dropFinished);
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
        Host* host = finished->host;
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

    WindowOptions options_;
    RequestHandler handler_;
    GObjectPtr<WebKitWebContext> context_;
    GtkWidget* window_ = nullptr;   // GTK owns it; nullptr once destroyed
    WebKitWebView* view_ = nullptr; // the window's child; valid while window_ is
    bool closing_ = false;
    // Request threads by id; created, erased and joined on the main thread only.
    std::map<std::uint64_t, std::jthread> workers_;
    std::uint64_t nextId_ = 0;
    std::size_t inFlight_ = 0; // started request threads not yet finished; main thread
    // Set once the window has closed: bodies still being produced stop.
    std::atomic<bool> stopping_{false};
};

gboolean closeOnMainLoop(gpointer)
{
    if (runningHost != nullptr) {
        runningHost->close();
    }
    return G_SOURCE_REMOVE;
}

// One snapshot asked from a request thread, shared with the main loop's
// callback, which may come after the asker stopped waiting.
struct SnapshotWait {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<ViewSnapshot> picture;
};

void snapshotDrawn(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<std::shared_ptr<SnapshotWait>> wait(static_cast<std::shared_ptr<SnapshotWait>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<ViewSnapshot> picture;
    if (error != nullptr) {
        g_error_free(error);
    }
    if (surface != nullptr && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
        cairo_surface_flush(surface);
        ViewSnapshot shot;
        shot.width = cairo_image_surface_get_width(surface);
        shot.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* bytes = cairo_image_surface_get_data(surface);
        shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
        for (int y = 0; y < shot.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(bytes + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < shot.width; ++x) {
                // Premultiplied native-endian ARGB; the view paints opaque.
                const std::uint32_t p = row[x];
                shot.pixels.push_back({static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
            }
        }
        picture = std::move(shot);
    }
    if (surface != nullptr) {
        cairo_surface_destroy(surface);
    }
    {
        std::lock_guard lock((*wait)->mutex);
        (*wait)->picture = std::move(picture);
        (*wait)->done = true;
    }
    (*wait)->ready.notify_all();
}

gboolean snapshotOnMainLoop(gpointer data)
{
    auto wait = std::make_unique<std::shared_ptr<SnapshotWait>>(*static_cast<std::shared_ptr<SnapshotWait>*>(data));
    WebKitWebView* view = runningHost != nullptr ? runningHost->view() : nullptr;
    if (view == nullptr) {
        {
            std::lock_guard lock((*wait)->mutex);
            (*wait)->done = true;
        }
        (*wait)->ready.notify_all();
        return G_SOURCE_REMOVE;
    }
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &snapshotDrawn, wait.release());
    return G_SOURCE_REMOVE;
}

void dropSnapshotWait(gpointer data)
{
    delete static_cast<std::shared_ptr<SnapshotWait>*>(data);
}

// Holds the main context for as long as the window runs, so that
// g_main_context_invoke from a request thread always queues its call for the
// main loop and never runs it in the calling thread (it would whenever nobody
// owned the context, as between the end of the loop and the last join).
class MainContextOwner {
public:
    MainContextOwner() : owned_(g_main_context_acquire(nullptr) != FALSE) {}
    ~MainContextOwner()
    {
        if (owned_) {
            g_main_context_release(nullptr);
        }
    }
    MainContextOwner(const MainContextOwner&) = delete;
    MainContextOwner& operator=(const MainContextOwner&) = delete;
    bool owned() const { return owned_; }
    // The context stays owned by this thread after the owner goes: request
    // threads left running at the end still queue their hand-overs, which then
    // never run.
    void keep() { owned_ = false; }

private:
    bool owned_;
};

} // namespace

WindowRun runWindow(const WindowOptions& options, RequestHandler handler)
{
    std::optional<SingleInstanceLock> lock;
    if (!options.instanceId.empty()) {
        lock.emplace(options.instanceId);
        if (!lock->held()) {
            if (lock->error().empty()) {
                return {WindowEnd::anotherInstance, {}};
            }
            return {WindowEnd::failed, lock->error()};
        }
    }
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return {WindowEnd::failed, "cannot open the display: no X11 or Wayland display could be reached"};
    }
    MainContextOwner owner;
    if (!owner.owned()) {
        return {WindowEnd::failed, "the main loop is owned by another thread"};
    }
    auto host = std::make_unique<Host>(options, std::move(handler));
    const std::size_t left = host->run();
    if (left > 0) {
        // Their threads still use the host and the main context; both stay for
        // the process, which the caller ends now. The lock goes with this return.
        (void)host.release();
        owner.keep();
    }
    return {WindowEnd::closed, {}, left};
}

std::optional<ViewSnapshot> snapshotView(std::chrono::milliseconds wait)
{
    auto state = std::make_shared<SnapshotWait>();
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &snapshotOnMainLoop,
                               new std::shared_ptr<SnapshotWait>(state), &dropSnapshotWait);
    std::unique_lock lock(state->mutex);
    if (!state->ready.wait_for(lock, wait, [&] { return state->done; })) {
        return std::nullopt;
    }
    return std::move(state->picture);
}

void closeWindow()
{
    g_main_context_invoke(nullptr, &closeOnMainLoop, nullptr);
}

} // namespace orv::platform
