#include "tests/support/service_fakes.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace orv::test {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // The four-iterator form also compares lengths, so "Content" does not match "Content-Type".
    // Only ASCII letters are folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The return type is an optional of the map's value type. The expression stands inside decltype
// and is not run, so an empty map is fine.
template <class Map> auto findIn(const Map& map, std::string_view host) -> decltype(std::optional(map.begin()->second))
{
    const auto found = map.find(std::string(host));
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

std::string FakeRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return "";
}

struct FakeService::Impl {
    struct Route {
        std::vector<FakeReply> replies;
        std::size_t served = 0;
        std::function<FakeReply(const FakeRequest&)> make;
    };

    httplib::Server server;
    int port = 0;
    std::jthread thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::vector<FakeRequest> seen;

    FakeReply pick(const httplib::Request& request)
    {
        FakeRequest record;
        record.method = request.method;
        record.path = request.path;
        record.target = request.target;
        record.body = request.body;
        for (const auto& [name, value] : request.headers) {
            record.headers.emplace_back(name, value);
        }
        // The lock covers both the record and the choice, so the order in seen is also the order
        // in which replies were handed out.
        std::lock_guard lock(mutex);
        seen.push_back(record);
        auto found = routes.find(request.method + " " + request.path);
        // The function runs with the mutex held: it must not call requests(), hits(), reply() or
        // handle() on the same fake, which would deadlock.
        if (found != routes.end() && found->second.make) {
            return found->second.make(record);
        }
        if (found == routes.end() || found->second.replies.empty()) {
            return FakeReply{.status = 404, .body = "not found", .contentType = "text/plain"};
        }
        Route& route = found->second;
        // With two replies, served values 0, 1 and 2 give indexes 0, 1 and 1. The empty list was
        // turned away above, so size() - 1 cannot wrap.
        const std::size_t index = std::min(route.served, route.replies.size() - 1);
        ++route.served;
        return route.replies[index];
    }

    void serve(const httplib::Request& request, httplib::Response& response)
    {
        const FakeReply reply = pick(request);
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex);
            // The wait gives the mutex up while it sleeps. It returns true only when the fake is
            // stopping, and the reply is then left unfilled.
            if (wake.wait_for(lock, reply.delay, [this] { return stopping; })) {
                return;
            }
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        response.set_content(reply.body, reply.contentType.c_str());
    }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>())
{
    Impl& impl = *impl_;
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.serve(request, response);
    };
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.set_keep_alive_max_count(100);
    // Binding before the thread starts means the port is known by the time the constructor returns
    // and origin() can be used.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) {
        throw std::runtime_error("fake service cannot bind 127.0.0.1");
    }
    impl.thread = std::jthread([&impl] { impl.server.listen_after_bind(); });
    // stop() is ignored until the loop runs, so a fake dropped at once would never end.
    while (!impl.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeService::~FakeService()
{
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so that a handler between checking the flag and going to sleep
        // cannot miss the wake-up.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
}

void FakeService::reply(std::string method, std::string path, std::vector<FakeReply> replies)
{
    std::lock_guard lock(impl_->mutex);
    // The whole route is replaced: the count starts again at zero and an earlier handle() function
    // is dropped.
    impl_->routes[method + " " + path] = Impl::Route{std::move(replies), 0, {}};
}

void FakeService::handle(std::string method, std::string path, std::function<FakeReply(const FakeRequest&)> make)
{
    std::lock_guard lock(impl_->mutex);
    impl_->routes[method + " " + path] = Impl::Route{{}, 0, std::move(make)};
}

std::string FakeService::origin() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<FakeRequest> FakeService::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

int FakeService::hits(std::string_view path) const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(
        std::count_if(impl_->seen.begin(), impl_->seen.end(), [path](const auto& r) { return r.path == path; }));
}

std::optional<std::vector<std::string>> FakeResolver::lookupAddresses(std::string_view host) const
{
    return findIn(addresses, host);
}

std::optional<std::vector<platform::MXRecord>> FakeResolver::lookupMX(std::string_view host) const
{
    {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so a query for a host without an entry counts too.
        // lookupAddresses() is not counted.
        ++recordQueries_;
    }
    return findIn(mx, host);
}

std::optional<std::vector<std::string>> FakeResolver::lookupNS(std::string_view host) const
{
    {
        std::lock_guard lock(mutex_);
        ++recordQueries_;
    }
    return findIn(ns, host);
}

int FakeResolver::recordQueries() const
{
    std::lock_guard lock(mutex_);
    return recordQueries_;
}

} // namespace orv::test
