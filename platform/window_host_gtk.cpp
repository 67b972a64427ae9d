#include "platform/window_host.h"

#include "platform/detail/scheme_server_gtk.h"
#include "platform/launcher.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace orv::platform {

namespace {

using detail::GObjectPtr;
using detail::isAppAddress;
using detail::kOrigin;
using detail::kScheme;
using detail::startsWith;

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

class Host;

// The window that runs now. Main thread only.
Host* runningHost = nullptr;

class Host {
public:
    Host(const WindowOptions& options, RequestHandler handler) : options_(options), server_(std::move(handler)) {}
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
    void createWindow()
    {
        auto manager = makeDataManager();
        context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        webkit_web_context_register_uri_scheme(context_.get(), kScheme, &detail::SchemeServer::onSchemeRequest,
                                               &server_, nullptr);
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
        server_.stop();
        if (options_.onClose) {
            options_.onClose();
        }
        bool expired = false;
        const auto grace = std::max<std::chrono::milliseconds::rep>(0, options_.closeGrace.count());
        const guint timer =
            g_timeout_add(static_cast<guint>(std::min<std::chrono::milliseconds::rep>(grace, G_MAXUINT)),
                          &Host::onGraceOver, &expired);
        while (server_.inFlight() > 0 && !expired) {
            g_main_context_iteration(nullptr, TRUE);
        }
        if (!expired) {
            g_source_remove(timer);
        }
        if (server_.inFlight() > 0) {
            return server_.inFlight();
        }
        server_.joinAll();
        context_.reset();
        return 0;
    }

    static gboolean onGraceOver(gpointer expired)
    {
        *static_cast<bool*>(expired) = true;
        return G_SOURCE_REMOVE;
    }

    static void onViewClose(WebKitWebView*, gpointer self) { static_cast<Host*>(self)->close(); }

    static void onDestroy(GtkWidget*, gpointer self)
    {
        auto* host = static_cast<Host*>(self);
        host->window_ = nullptr;
        host->server_.windowClosed();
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

    WindowOptions options_;
    // Declared before the context, which holds it as the scheme's data, so the
    // context goes first.
    detail::SchemeServer server_;
    GObjectPtr<WebKitWebContext> context_;
    GtkWidget* window_ = nullptr;   // GTK owns it; nullptr once destroyed
    WebKitWebView* view_ = nullptr; // the window's child; valid while window_ is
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
