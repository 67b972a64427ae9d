#pragma once

// Loopback fakes of the outside services (PageSpeed, Content Watch, RDAP,
// geolocation) and of the DNS resolver, for integration tests.
//
//     FakeService service;                                 // 127.0.0.1, a free port
//     service.reply("GET", "/json/1.2.3.4", {{.body = R"({"status":"success"})"}});
//     service.reply("GET", "/slow", {{.delay = 2s}});
//     lookup(service.origin());                            // "http://127.0.0.1:PORT"
//     service.requests()[0].body;
//
// Routes match method and path (the query is not part of the match); several
// replies are served in turn, the last one repeating; an unknown route gets 404.
// A delayed reply ends at once when the fake stops, so no test waits it out.

#include "platform/dns_resolver.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

struct FakeReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{}; // before the reply is written
};

struct FakeRequest {
    std::string method;
    std::string path;
    std::string target; // path and raw query, as sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // First value of a header, name letter case ignored; "" when absent.
    std::string header(std::string_view name) const;
};

class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    void reply(std::string method, std::string path, std::vector<FakeReply> replies);
    // A reply made from each request (for one path that answers by its query).
    void handle(std::string method, std::string path, std::function<FakeReply(const FakeRequest&)> make);
    std::string origin() const;
    std::vector<FakeRequest> requests() const;
    int hits(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A resolver answering from tables; a host without an entry fails. Counts the
// MX and NS queries so that a test can tell that none was made.
class FakeResolver final : public platform::Resolver {
public:
    std::map<std::string, std::vector<std::string>> addresses;
    std::map<std::string, std::vector<platform::MXRecord>> mx;
    std::map<std::string, std::vector<std::string>> ns;

    std::optional<std::vector<std::string>> lookupAddresses(std::string_view host) const override;
    std::optional<std::vector<platform::MXRecord>> lookupMX(std::string_view host) const override;
    std::optional<std::vector<std::string>> lookupNS(std::string_view host) const override;
    int recordQueries() const;

private:
    mutable std::mutex mutex_;
    mutable int recordQueries_ = 0;
};

} // namespace orv::test
