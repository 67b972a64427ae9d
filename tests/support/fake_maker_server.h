#pragma once

// A loopback stand-in for the maker's server (release record, downloads, usage
// events), plain http or TLS with a certificate from a test CA made at run time.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// A CA and a server certificate for 127.0.0.1, written into `folder` by the
// openssl command-line tool.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
};

class FakeMakerServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain http.
    FakeMakerServer();
    // TLS with this certificate.
    explicit FakeMakerServer(const TestCertificates& certificates);
    ~FakeMakerServer();
    FakeMakerServer(const FakeMakerServer&) = delete;
    FakeMakerServer& operator=(const FakeMakerServer&) = delete;

    // Routes must be added before start().
    void get(const std::string& path, Handler handler);
    void post(const std::string& path, Handler handler);
    void start();

    // "http(s)://127.0.0.1:<port>"
    std::string origin() const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 that accepts connections and never answers, for time-outs.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closedLoopbackPort();

} // namespace orv::test
