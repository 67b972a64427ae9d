/*
 * Creates test certificates by running the openssl program and serves them from a small TLS server
 * on the loopback address. One background thread accepts connections and handles them in turn: it
 * completes the handshake and closes, or holds the connection open without answering. The test
 * thread picks the behaviour through serve() and stall(), which change state shared under a mutex
 * and affect connections handled afterwards. Until the first serve(), connections are held as if
 * stalled.
 */
#include "tests/support/tls_fixture.h"

#include "platform/tcp_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace orv::test {

namespace {

// Runs a program found through PATH, discards its output and blocks until it ends; anything but
// exit status 0 throws. `args` needs at least two elements, since the message names the second, as
// in "openssl failed: req".
void run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The spawn result is tested first because `pid` means nothing after a failed spawn.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("openssl failed: " + args.at(1));
    }
}

struct CA {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// Makes a self-signed root. The key is written unencrypted (-nodes), so no step stops to ask for a
// passphrase.
CA makeCA(const std::filesystem::path& folder, const std::string& name, const std::string& subject)
{
    CA ca{folder / (name + ".pem"), folder / (name + ".key")};
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ca.key.string(), "-out", ca.cert.string(), "-days", "30", "-subj", subject});
    return ca;
}

// Makes a key and a signing request, then has `ca` sign it. The alternative names come from a file
// given at signing, because the request carries none.
CertificatePair makeLeaf(const std::filesystem::path& folder, const std::string& name, const CA& ca,
                         const std::string& days, const std::string& altNames)
{
    CertificatePair pair{folder / (name + ".pem"), folder / (name + ".key")};
    const auto request = folder / (name + ".csr");
    const auto extensions = folder / (name + ".ext");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n";
    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         pair.key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    run({"openssl", "x509", "-req", "-in", request.string(), "-CA", ca.cert.string(), "-CAkey", ca.key.string(),
         "-CAcreateserial", "-out", pair.cert.string(), "-days", days, "-extfile", extensions.string()});
    return pair;
}

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

} // namespace

// Both roots go into one bundle, so a client that loads `caFile` can verify leaves of either.
TestCertificates makeTestCertificates(const std::filesystem::path& folder)
{
    const CA main = makeCA(folder, "ca", "/O=Orvanta Test CA/CN=Orvanta Test Root");
    const CA plain = makeCA(folder, "ca-cn", "/CN=Orvanta Plain Root");
    TestCertificates out;
    out.caFile = folder / "ca-bundle.pem";
    {
        std::ofstream bundle(out.caFile);
        for (const auto& file : {main.cert, plain.cert}) {
            std::ifstream in(file);
            bundle << in.rdbuf() << "\n";
        }
    }
    out.good = makeLeaf(folder, "good", main, "30", "IP:127.0.0.1");
    // A lifetime of -1 days puts the end date a day in the past.
    out.expired = makeLeaf(folder, "expired", main, "-1", "IP:127.0.0.1");
    // Issued like the good one, but naming only other hosts, so just the host check fails for
    // 127.0.0.1.
    out.wrongHost = makeLeaf(folder, "wrong", main, "30", "DNS:other.test,IP:127.0.0.2");
    out.twoDays = makeLeaf(folder, "twodays", main, "2", "IP:127.0.0.1");
    out.commonName = makeLeaf(folder, "cnonly", plain, "30", "IP:127.0.0.1");
    return out;
}

struct TlsTestServer::Impl {
    int listener = -1;
    int port = 0;
    std::mutex mutex;
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx; // guarded by mutex
    bool stalling = false;                    // guarded by mutex
    std::vector<int> held;                    // stalled connections, closed at the end
    std::jthread thread;

    // Takes ownership of `fd`: it is closed here or parked in `held` until the server is
    // destroyed.
    void handle(int fd)
    {
        std::unique_ptr<SSL, SslDeleter> ssl;
        {
            std::lock_guard lock(mutex);
            if (stalling || !ctx) {
                held.push_back(fd);
                return;
            }
            // The SSL object keeps its own reference to the context, so serve() may replace `ctx`
            // during this handshake, which runs without the lock.
            ssl.reset(SSL_new(ctx.get()));
        }
        // Bounds each read to 2 seconds, so a silent client cannot block the thread, and the join
        // in the destructor, for good.
        timeval limit{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
            SSL_shutdown(ssl.get());
        }
        // OpenSSL's error queue belongs to the thread; entries from a failed handshake would
        // otherwise linger into the next connection.
        ERR_clear_error();
        ssl.reset();
        ::close(fd);
    }

    void loop(std::stop_token stop)
    {
        const platform::SigpipeBlock noSigpipe; // a client may hang up mid-handshake
        while (!stop.stop_requested()) {
            pollfd entry{listener, POLLIN, 0};
            // Waking every 50 ms lets the loop notice a stop request even when no client connects.
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                handle(fd);
            }
        }
    }
};

TlsTestServer::TlsTestServer() : impl_(std::make_unique<Impl>())
{
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in `address` is 0, so the system picks a free one; getsockname then writes the real
    // number back.
    if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(impl_->listener, 16) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("TLS test server cannot listen");
    }
    impl_->port = ntohs(address.sin_port);
    // Started last, once the listener is ready. The raw pointer stays valid because the destructor
    // joins the thread before `impl_` goes away.
    impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->loop(stop); });
}

TlsTestServer::~TlsTestServer()
{
    // The thread must be finished before the descriptors are closed, as it polls the listener and
    // appends to `held`.
    impl_->thread.request_stop();
    impl_->thread.join();
    for (int fd : impl_->held) {
        ::close(fd);
    }
    ::close(impl_->listener);
}

// Loads the pair before taking the lock, so a failure throws and leaves the previous behaviour in
// place. It also ends stalling for new connections; those already held stay held.
void TlsTestServer::serve(const CertificatePair& pair)
{
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), pair.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), pair.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("TLS test server cannot load " + pair.cert.string());
    }
    std::lock_guard lock(impl_->mutex);
    impl_->ctx = std::move(ctx);
    impl_->stalling = false;
}

void TlsTestServer::stall()
{
    std::lock_guard lock(impl_->mutex);
    impl_->stalling = true;
}

int TlsTestServer::port() const
{
    return impl_->port;
}

} // namespace orv::test
