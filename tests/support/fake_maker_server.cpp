/*
 * Gives tests loopback endpoints that answer, stay silent or refuse, plus throwaway certificates
 * made by the openssl command for the TLS server. Requests that match a registered route are
 * recorded before their handler runs. Handlers run on the server's threads while a test reads from
 * its own, so the request list is shared under a mutex, and a condition variable wakes waiters.
 * The port is known only after start has bound it, so origin is meaningful from then on.
 */
#include "tests/support/fake_maker_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::test {
namespace {

void run(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        ADD_FAILURE() << "command failed: " << command;
    }
}

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// Binds a loopback TCP socket on a free port; returns the fd and sets `port`.
int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind a loopback socket";
        port = 0;
        // The caller owns fd even here: it is -1 if socket failed, otherwise an open descriptor
        // still to be closed.
        return fd;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder)
{
    TestCertificates certs{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto caKey = folder / "ca.key";
    const auto csr = folder / "server.csr";
    const auto ext = folder / "server.ext";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it. Clients connect by address, hence the IP entry.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    // The order matters: the last command signs the second's request with the key and certificate
    // made here. -nodes leaves the keys unencrypted, so nothing prompts for a passphrase.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Orvanta Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
        quoted(caKey) + " -out " + quoted(certs.caFile));
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " +
        quoted(certs.keyFile) + " -out " + quoted(csr));
    run("openssl x509 -req -days 2 -in " + quoted(csr) + " -CA " + quoted(certs.caFile) + " -CAkey " + quoted(caKey) +
        " -CAcreateserial -extfile " + quoted(ext) + " -out " + quoted(certs.certFile));
    return certs;
}

FakeMakerServer::FakeMakerServer() : server_(std::make_unique<httplib::Server>()) {}

FakeMakerServer::FakeMakerServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.certFile.c_str(), certificates.keyFile.c_str())),
      tls_(true)
{
    if (!server_->is_valid()) {
        ADD_FAILURE() << "TLS server cannot load its certificate";
    }
}

FakeMakerServer::~FakeMakerServer()
{
    // Stopping comes first because the thread stays in listen_after_bind until then, and join
    // would hang. The thread is not joinable if start never got as far as creating it.
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeMakerServer::get(const std::string& path, Handler handler)
{
    server_->Get(path,
                 [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                     record(request);
                     handler(request, response);
                 });
}

void FakeMakerServer::post(const std::string& path, Handler handler)
{
    server_->Post(path,
                  [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                      record(request);
                      handler(request, response);
                  });
}

void FakeMakerServer::start()
{
    // Binding before the thread starts makes port_ valid without any synchronisation with that
    // thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Allows the thread up to 500 × 2 ms, about one second, to begin serving.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string FakeMakerServer::origin() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeMakerServer::record(const httplib::Request& request)
{
    {
        // The lock ends with this block, so a woken waiter need not block on a mutex still held
        // here.
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type")});
    }
    arrived_.notify_all();
}

std::vector<RecordedRequest> FakeMakerServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeMakerServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts every request since construction, not new ones: after two requests, a count of 3
    // waits for one more, and a count of 2 returns true at once. False means the timeout passed.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

SilentListener::SilentListener()
{
    fd_ = bindLoopback(port_);
    // Nothing calls accept, so the kernel completes the connection from its backlog and the client
    // then waits for a reply that never comes.
    if (fd_ >= 0 && ::listen(fd_, 16) != 0) {
        ADD_FAILURE() << "cannot listen on a loopback socket";
    }
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int closedLoopbackPort()
{
    int port = 0;
    const int fd = bindLoopback(port);
    if (fd >= 0) {
        ::close(fd); // bound, never listened on, now released: connections are refused
    }
    return port;
}

} // namespace orv::test
