// Test-only gateway: serves the program's handler tree on 127.0.0.1 with
// cpp-httplib, so tests and tools can drive the core over real HTTP.
//
//   orvanta_harness [--port N] [--audits DIR] [--config DIR] [--launch-log FILE]
//
// --port 0 (the default) picks a free port. The first line on standard output,
// flushed, is "listening http://127.0.0.1:PORT/". --audits sets ORVANTA_AUDITS_DIR
// (the audits folder); without it, and without that variable, the audits folder
// is the data folder's, and the start moves an "audits" folder beside the
// harness there as the program's start does. --config sets XDG_CONFIG_HOME, so
// the configuration folder is DIR/Orvanta. --launch-log puts a launcher in place that starts nothing and
// appends one line per launch to FILE: the argv as a JSON array of strings, a
// default-handler launch as ["<default>", URI]. The service addresses come from
// the ORVANTA_*_URL variables of the environment, as in the program. Runs until SIGTERM or SIGINT, then stops
// the open event streams and the server and exits 0.
//
// Replies go out as the window delivers them (a reply with neither status nor
// body is 501). A produced body goes out as it is produced: in chunks, or with
// its length when the reply names one; "/sse" streams for real as well.
//
// POST /harness/trim, the harness's own and not the program's, hands freed heap
// back to the system (malloc_trim(0)) and restarts the peak (VmHWM) at what is
// then resident, and answers with the process id, so a benchmark reading
// /proc/PID/status measures a step's held size and peak alone.
#include "app/package_state.h"
#include "app/router.h"
#include "app/startup.h"
#include "core/audits_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/http_message.h"
#include "platform/launcher.h"
#include "platform/memory_tuning.h"
#include "platform/unique_fd.h"
#include "store/audit_store.h"
#include "store/event_stream.h"

#include <httplib.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    int port = 0;
    std::string audits;
    std::string config;
    std::string launchLog;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "orvanta_harness: " << arg << " needs a value\n";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "orvanta_harness: bad port " << value << '\n';
                return false;
            }
            options.port = static_cast<int>(port);
        }
        else if (arg == "--audits") {
            options.audits = std::filesystem::absolute(value).string();
        }
        else if (arg == "--config") {
            options.config = std::filesystem::absolute(value).string();
        }
        else if (arg == "--launch-log") {
            options.launchLog = std::filesystem::absolute(value).string();
        }
        else {
            std::cerr << "orvanta_harness: unknown option " << arg << '\n';
            return false;
        }
    }
    return true;
}

// Records launches instead of starting anything. Routes launch from their own
// request threads, so each line goes out in one append under a lock.
class LaunchLog final : public orv::platform::LaunchBackend {
public:
    explicit LaunchLog(std::string path) : path_(std::move(path)) {}

    bool openWithDefaultHandler(const std::string& uri) override { return record({"<default>", uri}); }
    bool startProgram(const std::vector<std::string>& argv) override { return record(argv); }

private:
    bool record(const std::vector<std::string>& argv)
    {
        const std::string line = orv::json::toReply(argv);
        std::lock_guard lock(mutex_);
        orv::platform::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::cerr << "orvanta_harness: cannot write the launch log " << path_ << '\n';
            return false;
        }
        return true;
    }

    std::string path_;
    std::mutex mutex_;
};

orv::HttpRequest toRequest(const httplib::Request& in)
{
    orv::HttpRequest out;
    out.method = in.method;
    out.path = in.path; // already percent-decoded by httplib
    if (const std::size_t q = in.target.find('?'); q != std::string::npos) {
        out.query = in.target.substr(q + 1);
    }
    for (const auto& [name, value] : in.headers) {
        out.headers.emplace_back(name, value);
    }
    out.body = in.body;
    return out;
}

// Hands a produced body to httplib's sink, which sends it as it comes.
class HarnessBodySink final : public orv::BodySink {
public:
    explicit HarnessBodySink(httplib::DataSink& sink) : sink_(sink) {}
    bool write(std::string_view bytes) override { return sink_.write(bytes.data(), bytes.size()); }

private:
    httplib::DataSink& sink_;
};

void deliver(orv::HttpReply& reply, httplib::Response& out)
{
    out.status = orv::deliveredStatus(reply);
    std::string contentType = "application/octet-stream";
    std::optional<std::size_t> length;
    for (const auto& [name, value] : reply.headers) {
        // httplib writes the length of the body it sends itself.
        if (orv::equalsIgnoreAsciiCase(name, "Content-Length")) {
            length = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
            continue;
        }
        if (orv::equalsIgnoreAsciiCase(name, "Content-Type")) {
            contentType = value;
            continue; // set by the content provider below, or with the body
        }
        out.set_header(name, value);
    }
    if (!reply.producer) {
        out.set_content(reply.body, contentType);
        return;
    }
    // The producer runs on this server thread, inside the provider, once, and
    // is let go as soon as it has run, with all it held.
    auto producer = std::make_shared<orv::BodyProducer>(std::move(reply.producer));
    auto run = [producer](httplib::DataSink& sink) {
        if (!*producer) {
            return false; // asked again: the body it wrote ended short
        }
        HarnessBodySink body(sink);
        const bool whole = orv::produceBody(*producer, body);
        *producer = nullptr;
        return whole;
    };
    if (length) {
        // httplib ends a sized body itself once the length has gone out, and
        // gives the sink no done() there; it asks again only when the producer
        // wrote less, and the refusal then closes the connection.
        out.set_content_provider(*length, contentType,
                                 [run](std::size_t, std::size_t, httplib::DataSink& sink) { return run(sink); });
    }
    else {
        out.set_chunked_content_provider(contentType, [run](std::size_t, httplib::DataSink& sink) {
            if (!run(sink)) {
                return false;
            }
            sink.done();
            return true;
        });
    }
}

// The stream writer over httplib's chunked provider. The provider runs after the
// head of the reply has gone out, so the headers are set on the reply before it
// starts and setHeader here changes nothing.
class ChunkWriter final : public orv::EventStreamWriter {
public:
    ChunkWriter(httplib::DataSink& sink, std::stop_source& ended) : sink_(sink), ended_(ended) {}
    void setHeader(std::string_view, std::string_view) override {}
    bool canFlush() const override { return true; }
    void write(std::string_view bytes) override
    {
        if (!sink_.write(bytes.data(), bytes.size())) {
            ended_.request_stop(); // the client went away
        }
    }
    void flush() override {} // every chunk is sent as it is written

private:
    httplib::DataSink& sink_;
    std::stop_source& ended_;
};

} // namespace

int main(int argc, char** argv)
{
    // Like the program itself, so that crawls measured through the harness
    // run with the program's allocator settings.
    orv::platform::tuneAllocator(argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    if (!options.audits.empty()) {
        ::setenv("ORVANTA_AUDITS_DIR", options.audits.c_str(), 1);
    }
    if (!options.config.empty()) {
        ::setenv("XDG_CONFIG_HOME", options.config.c_str(), 1);
    }
    orv::setProgramArgument(argv[0]);
    std::unique_ptr<LaunchLog> launchLog;
    if (!options.launchLog.empty()) {
        launchLog = std::make_unique<LaunchLog>(options.launchLog);
        orv::platform::setLaunchBackend(launchLog.get());
    }

    // The stop signals are taken by one waiting thread; every other thread,
    // started after this, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // As the program starts, without its single-instance lock: each harness
    // is given folders of its own, or shares the data folder knowingly.
    orv::PackageState program;
    orv::startProgram(program);
    orv::AppState& state = program.appState;
    const orv::Router router = orv::buildHandlerTree(program);
    std::stop_source shutdown;
    httplib::Server server;

    // Every method and path goes to the program's router. Handlers, unlike a
    // pre-routing hook, run after httplib has read the request body.
    auto serveAll = [&](const httplib::Request& in, httplib::Response& out) {
        if (router.patternFor(in.path) != orv::kEventStreamPattern) {
            orv::HttpReply reply;
            router.serve(toRequest(in), reply);
            deliver(reply, out);
            return;
        }
        out.status = 200;
        out.set_header("Cache-Control", "no-cache");
        out.set_chunked_content_provider(
            "text/event-stream", [&state, &shutdown](std::size_t, httplib::DataSink& sink) {
                std::stop_source ended;
                std::stop_callback onShutdown(shutdown.get_token(), [&ended] { ended.request_stop(); });
                ChunkWriter writer(sink, ended);
                orv::handleSSE(state, writer, ended.get_token());
                sink.done();
                return true;
            });
    };
    server.Post("/harness/trim", [](const httplib::Request&, httplib::Response& out) {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        out.set_content(std::to_string(::getpid()), "text/plain");
    });
    server.Get(".*", serveAll);
    server.Post(".*", serveAll);
    server.Put(".*", serveAll);
    server.Patch(".*", serveAll);
    server.Delete(".*", serveAll);
    server.Options(".*", serveAll);

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    }
    else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "orvanta_harness: cannot listen on 127.0.0.1:" << options.port << '\n';
        return 1;
    }

    std::jthread signalWaiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        shutdown.request_stop(); // open streams end first, so the server's workers can be joined
        server.stop();
    });

    std::printf("listening http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);
    const bool listened = server.listen_after_bind();
    if (!shutdown.stop_requested()) {
        ::kill(::getpid(), SIGTERM); // wakes the waiting thread, which then finds nothing to stop
    }
    return listened || shutdown.stop_requested() ? 0 : 1;
}
