// A program that opens the window host with a handler of its own and a test page,
// for the window tests to start under Xvfb. The page runs its checks through
// fetch, posts what it saw to /done, and the handler closes the window; the
// probe then writes one "key=value" line per finding to the file named by its
// second argument.
//
// window_probe PAGE OUTPUT   PAGE: requests | storage | close-busy | close-stuck | blob-download | streams |
//                                  page-close | stream-abort

#include "platform/launcher.h"
#include "platform/window_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kRequestsPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body>
<a id="followed" href="https://127.0.0.2:59999/followed?a=1&amp;b=2">out</a>
<script>
const lines = [];
const add = (key, value) => lines.push(key + '=' + String(value).replace(/\n/g, '\\n'));
async function run() {
  try {
    let r = await fetch('/echo/a%20b?x=1&y=%20z#frag', {method: 'POST',
        headers: {'Content-Type': 'application/json', 'X-Probe': 'yes'}, body: '{"k":"v\u00e9"}\nline2'});
    add('echo.status', r.status);
    add('echo.reply-header', r.headers.get('X-Reply'));
    add('echo.reply-type', r.headers.get('Content-Type'));
    add('echo.reply-body', await r.text());

    r = await fetch('/empty');
    add('empty.status', r.status);
    add('empty.length', (await r.text()).length);

    r = await fetch('/headers-only');
    add('headers-only.status', r.status);

    r = await fetch('/teapot', {method: 'PUT', body: new Uint8Array([0, 1, 2, 255])});
    add('teapot.status', r.status);
    add('teapot.body', await r.text());

    r = await fetch('/throw');
    add('throw.status', r.status);
    add('throw.body', await r.text());

    // /wait and /release each answer once the other has arrived.
    const waiting = fetch('/wait');
    r = await fetch('/release');
    add('release.body', await r.text());
    add('wait.body', await (await waiting).text());

    // A script sending the view elsewhere opens nothing; a followed link opens
    // the browser, and the page stays.
    location.href = 'https://127.0.0.2:59999/script';
    await new Promise(done => setTimeout(done, 300));
    document.getElementById('followed').click();
    for (let i = 0; i < 100; ++i) {
      r = await fetch('/launches');
      if (Number(await r.text()) > 0) break;
      await new Promise(done => setTimeout(done, 50));
    }
    add('page.still', location.href);
  } catch (err) {
    add('error', err);
  }
  await fetch('/done', {method: 'POST', body: lines.join('\n')});
}
run();
</script></body></html>
)";

constexpr const char* kStoragePage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const before = localStorage.getItem('wrenlet_probe');
localStorage.setItem('wrenlet_probe', 'kept');
fetch('/done', {method: 'POST', body: 'storage.before=' + before});
</script></body></html>
)";

// The window closes while a handler still runs: the host must wait for it and
// drop its reply without touching the closed view.
constexpr const char* kCloseBusyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
fetch('/slow');
fetch('/done-when-slow-runs', {method: 'POST', body: ''});
</script></body></html>
)";

// The window closes while one handler ignores every stop for half a minute and
// another watches the program's close signal: the host must tell the second,
// wait a bounded time, and let the process end with the first still running.
constexpr const char* kCloseStuckPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
fetch('/stuck');
fetch('/watching');
fetch('/done-when-both-run', {method: 'POST', body: ''});
</script></body></html>
)";

// A file the page saves through a blob download link lands in the user's
// download folder.
constexpr const char* kBlobDownloadPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['saved by the page']));
link.download = 'probe-saved.txt';
document.body.appendChild(link);
link.click();
fetch('/done-when-saved', {method: 'POST', body: ''});
</script></body></html>
)";

// Produced replies: a large body arrives whole, a small one too, and a page that
// stops reading ends the producer while other requests go on.
constexpr const char* kStreamsPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const lines = [];
const add = (key, value) => lines.push(key + '=' + String(value));
function expected(i) { return (i * 31 + 7) & 255; }
async function run() {
  try {
    let r = await fetch('/big');
    add('big.status', r.status);
    add('big.type', r.headers.get('Content-Type'));
    let bytes = new Uint8Array(await r.arrayBuffer());
    let same = true;
    for (let i = 0; i < bytes.length; ++i) { if (bytes[i] !== expected(i)) { same = false; break; } }
    add('big.length', bytes.length);
    add('big.same', same);

    r = await fetch('/small');
    add('small.status', r.status);
    add('small.body', await r.text());

    const stop = new AbortController();
    r = await fetch('/endless', {signal: stop.signal});
    const reader = r.body.getReader();
    const first = await reader.read();
    add('endless.first', first.value.length > 0);
    stop.abort();
    r = await fetch('/endless-ended');
    add('endless.ended', await r.text());
  } catch (err) {
    add('error', err);
  }
  await fetch('/done', {method: 'POST', body: lines.join('\n')});
}
run();
</script></body></html>
)";

// The page closes its own window, as the Exit command does. Still open after a
// few seconds, it says so and the probe closes the window itself.
constexpr const char* kPageClosePage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
window.close();
setTimeout(() => fetch('/not-closed', {method: 'POST', body: ''}), 4000);
</script></body></html>
)";

// Produced replies far larger than one piece, as a large audit's are, dropped
// by WebKit in each way the page can drop one: an abort (also one that comes
// before the reply's head), a navigation, a reload and the window's close.
// Each flood notes when its producer saw the refused write and when what it
// held was freed; while one streams, another request is answered.
constexpr const char* kStreamAbortPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const lines = [];
const add = (key, value) => lines.push(key + '=' + String(value));
async function run() {
  try {
    const early = new AbortController();
    const pending = fetch('/flood?name=early&delay=600', {signal: early.signal}).catch(() => null);
    await fetch('/flood-mark?name=early', {method: 'POST'});
    early.abort();
    await pending;
    await fetch('/flood-report?name=early');

    const stop = new AbortController();
    const r = await fetch('/flood?name=abort', {signal: stop.signal});
    const reader = r.body.getReader();
    let received = (await reader.read()).value.length;
    const draining = (async () => {
      try {
        for (;;) {
          const piece = await reader.read();
          if (piece.done) return 'whole';
          received += piece.value.length;
        }
      } catch (err) {
        return 'aborted';
      }
    })();
    while (received < 32 * 1024 * 1024) await new Promise((done) => setTimeout(done, 5));
    const ping = await fetch('/ping?name=abort');
    add('ping.body', await ping.text());
    await fetch('/flood-mark?name=abort', {method: 'POST'});
    stop.abort();
    add('abort.drain', await draining);
    await fetch('/flood-report?name=abort');
  } catch (err) {
    add('error', err);
  }
  await fetch('/findings', {method: 'POST', body: lines.join('\n')});
  location.href = '/stream-navigate';
}
run();
</script></body></html>
)";

constexpr const char* kStreamNavigatePage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
fetch('/flood?name=navigate').then((r) => r.body.getReader().read()).then(async () => {
  await fetch('/flood-mark?name=navigate', {method: 'POST'});
  location.href = '/stream-reload';
}).catch((err) => fetch('/findings', {method: 'POST', body: 'error=' + err}));
</script></body></html>
)";

constexpr const char* kStreamReloadPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
async function run() {
  if (!sessionStorage.getItem('reloaded')) {
    await fetch('/flood-report?name=navigate');
    sessionStorage.setItem('reloaded', 'yes');
    await (await fetch('/flood?name=reload')).body.getReader().read();
    await fetch('/flood-mark?name=reload', {method: 'POST'});
    location.reload();
    return;
  }
  await fetch('/flood-report?name=reload');
  await (await fetch('/flood?name=close')).body.getReader().read();
  await fetch('/flood-mark?name=close', {method: 'POST'});
  await fetch('/done', {method: 'POST', body: ''});
}
run().catch((err) => fetch('/done', {method: 'POST', body: 'error=' + err}));
</script></body></html>
)";

constexpr std::size_t kBigBody = 5 * 1024 * 1024 + 123;

// Writes `total` bytes of the page's pattern in pieces of `piece`; false when
// the sink refused one.
bool writePattern(orv::BodySink& sink, std::size_t total, std::size_t piece)
{
    std::string buffer;
    for (std::size_t at = 0; at < total;) {
        buffer.clear();
        for (std::size_t i = 0; i < piece && at < total; ++i, ++at) {
            buffer.push_back(static_cast<char>((at * 31 + 7) & 255));
        }
        if (!sink.write(buffer)) {
            return false;
        }
    }
    return true;
}

std::string escapeLine(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        }
        else {
            out.push_back(c);
        }
    }
    return out;
}

class RecordingLauncher final : public orv::platform::LaunchBackend {
public:
    bool openWithDefaultHandler(const std::string& uri) override
    {
        std::lock_guard lock(mutex_);
        launched_.push_back(uri);
        return true;
    }
    bool startProgram(const std::vector<std::string>&) override { return false; }

    std::vector<std::string> launched() const
    {
        std::lock_guard lock(mutex_);
        return launched_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> launched_;
};

const char* pageAt(const std::string& path)
{
    static const std::pair<const char*, const char*> pages[] = {
        {"/requests", kRequestsPage},
        {"/storage", kStoragePage},
        {"/close-busy", kCloseBusyPage},
        {"/close-stuck", kCloseStuckPage},
        {"/blob-download", kBlobDownloadPage},
        {"/streams", kStreamsPage},
        {"/page-close", kPageClosePage},
        {"/stream-abort", kStreamAbortPage},
        {"/stream-navigate", kStreamNavigatePage},
        {"/stream-reload", kStreamReloadPage},
    };
    for (const auto& [at, page] : pages) {
        if (path == at) {
            return page;
        }
    }
    return nullptr;
}

// The value of `key` in a raw query, or "".
std::string queryValue(const std::string& query, const std::string& key)
{
    const std::string prefix = key + "=";
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, prefix.size(), prefix) == 0) {
            return query.substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 1;
    }
    return {};
}

using Clock = std::chrono::steady_clock;

// One produced reply far larger than one piece.
struct Flood {
    bool started = false;
    bool ended = false;   // the producer returned
    bool refused = false; // a write failed: the reader had gone
    std::uint64_t written = 0;
    std::optional<Clock::time_point> dropped; // when the page dropped it
    std::optional<Clock::time_point> freed;   // when what the producer held went
};

// It writes at most this much: a host that never refuses a write still ends.
constexpr std::uint64_t kFloodCap = 1ull << 30;

struct Probe;

// What a flood's producer holds, as a route holds its snapshot of the store.
class FloodSnapshot {
public:
    FloodSnapshot(Probe& probe, std::string name) : probe_(probe), name_(std::move(name)) {}
    FloodSnapshot(const FloodSnapshot&) = delete;
    FloodSnapshot& operator=(const FloodSnapshot&) = delete;
    ~FloodSnapshot();

private:
    Probe& probe_;
    std::string name_;
};

struct Probe {
    std::mutex mutex;
    std::condition_variable met;
    bool waitSeen = false;
    bool releaseSeen = false;
    bool slowStarted = false;
    bool stuckStarted = false;
    bool watchingStarted = false;
    bool closing = false; // the host's close signal
    std::optional<std::chrono::steady_clock::time_point> closeAsked;
    bool endlessEnded = false;
    std::map<std::string, Flood> floods;
    std::vector<std::string> findings;
    RecordingLauncher launcher;

    // "NAME.refused", "NAME.freed" and "NAME.ms" (from the drop to the free)
    // of one flood. Holds the lock.
    void noteFlood(const std::string& name)
    {
        const Flood& flood = floods[name];
        findings.push_back(name + ".refused=" + (flood.refused ? "yes" : "no"));
        findings.push_back(name + ".freed=" + (flood.freed ? "yes" : "no"));
        findings.push_back(name + ".written=" + std::to_string(flood.written));
        if (flood.freed && flood.dropped) {
            findings.push_back(
                name + ".ms=" +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*flood.freed - *flood.dropped).count()));
        }
    }

    void note(const std::string& key, const std::string& value)
    {
        std::lock_guard lock(mutex);
        findings.push_back(key + "=" + escapeLine(value));
    }

    void handle(const orv::HttpRequest& request, orv::HttpReply& reply)
    {
        const std::string& path = request.path;
        if (const char* page = pageAt(path)) {
            reply.setHeader("Content-Type", "text/html; charset=utf-8");
            reply.body = page;
        }
        else if (path == "/done-when-saved") {
            reply.status = 204;
            // WebKit picks the folder: the XDG download folder, else home.
            const char* home = std::getenv("HOME");
            const std::filesystem::path base = home != nullptr ? home : ".";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                for (const auto& file : {base / "Downloads" / "probe-saved.txt", base / "probe-saved.txt"}) {
                    std::ifstream in(file, std::ios::binary);
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (!text.empty()) {
                        note("saved", text);
                        orv::platform::closeWindow();
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            orv::platform::closeWindow();
        }
        else if (path == "/big") {
            reply.setHeader("Content-Type", "application/octet-stream");
            reply.producer = [](orv::BodySink& sink) { (void)writePattern(sink, kBigBody, 256 * 1024); };
        }
        else if (path == "/small") {
            reply.setHeader("Content-Type", "text/plain");
            reply.producer = [](orv::BodySink& sink) { (void)sink.write("under one piece"); };
        }
        else if (path == "/endless") {
            // Goes on until the reader has gone; the page aborts after a piece.
            reply.producer = [this](orv::BodySink& sink) {
                while (writePattern(sink, 64 * 1024, 64 * 1024)) {
                }
                {
                    std::lock_guard lock(mutex);
                    endlessEnded = true;
                }
                met.notify_all();
            };
        }
        else if (path == "/flood") {
            const std::string name = queryValue(request.query, "name");
            {
                std::lock_guard lock(mutex);
                floods[name].started = true;
            }
            // A head that comes late: the page may drop the request before it.
            if (const std::string delay = queryValue(request.query, "delay"); !delay.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay)));
            }
            reply.setHeader("Content-Type", "application/octet-stream");
            auto snapshot = std::make_shared<FloodSnapshot>(*this, name);
            reply.producer = [this, name, snapshot](orv::BodySink& sink) {
                const std::string piece(256 * 1024, 'f');
                bool refused = false;
                for (std::uint64_t total = 0; total < kFloodCap && !refused; total += piece.size()) {
                    refused = !sink.write(piece);
                    std::lock_guard lock(mutex);
                    floods[name].written = total + (refused ? 0 : piece.size());
                }
                {
                    std::lock_guard lock(mutex);
                    floods[name].ended = true;
                    floods[name].refused = refused;
                }
                met.notify_all();
            };
        }
        else if (path == "/flood-mark") {
            std::lock_guard lock(mutex);
            floods[queryValue(request.query, "name")].dropped = Clock::now();
            reply.status = 204;
        }
        else if (path == "/ping") {
            // Answered while the flood still streams, or the flood held the way.
            std::lock_guard lock(mutex);
            const Flood& flood = floods[queryValue(request.query, "name")];
            reply.body = flood.started && !flood.ended ? "answered while streaming"
                                                       : "answered after " + std::to_string(flood.written) + " bytes";
        }
        else if (path == "/flood-report") {
            const std::string name = queryValue(request.query, "name");
            std::unique_lock lock(mutex);
            (void)met.wait_for(lock, std::chrono::seconds(30), [&] { return floods[name].freed.has_value(); });
            noteFlood(name);
            reply.status = 204;
        }
        else if (path == "/findings") {
            std::lock_guard lock(mutex);
            findings.push_back(request.body);
            reply.status = 204;
        }
        else if (path == "/endless-ended") {
            std::unique_lock lock(mutex);
            reply.body = met.wait_for(lock, std::chrono::seconds(10), [this] { return endlessEnded; }) ? "yes" : "no";
        }
        else if (path == "/slow") {
            {
                std::lock_guard lock(mutex);
                slowStarted = true;
            }
            met.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            note("slow.finished", "yes");
            reply.body = "late";
        }
        else if (path == "/stuck") {
            {
                std::lock_guard lock(mutex);
                stuckStarted = true;
            }
            met.notify_all();
            std::this_thread::sleep_for(std::chrono::seconds(30));
            note("stuck.finished", "yes");
        }
        else if (path == "/watching") {
            std::unique_lock lock(mutex);
            watchingStarted = true;
            met.notify_all();
            const bool told = met.wait_for(lock, std::chrono::seconds(30), [this] { return closing; });
            lock.unlock();
            note("watching.stopped", told ? "yes" : "no");
        }
        else if (path == "/done-when-both-run") {
            std::unique_lock lock(mutex);
            met.wait_for(lock, std::chrono::seconds(10), [this] { return stuckStarted && watchingStarted; });
            closeAsked = std::chrono::steady_clock::now();
            lock.unlock();
            orv::platform::closeWindow();
            reply.status = 204;
        }
        else if (path == "/done-when-slow-runs") {
            std::unique_lock lock(mutex);
            met.wait_for(lock, std::chrono::seconds(10), [this] { return slowStarted; });
            lock.unlock();
            orv::platform::closeWindow();
            reply.status = 204;
        }
        else if (path.rfind("/echo/", 0) == 0) {
            note("seen.method", request.method);
            note("seen.path", request.path);
            note("seen.query", request.query);
            const std::string* probe = orv::findHeader(request.headers, "x-probe");
            note("seen.x-probe", probe != nullptr ? *probe : "(none)");
            const std::string* type = orv::findHeader(request.headers, "content-type");
            note("seen.content-type", type != nullptr ? *type : "(none)");
            note("seen.body", request.body);
            reply.status = 201;
            reply.setHeader("X-Reply", "ok");
            reply.setHeader("Content-Type", "text/plain; charset=utf-8");
            reply.body = "echo:" + request.body;
        }
        else if (path == "/empty") {
            // Nothing written: the page gets 501.
        }
        else if (path == "/headers-only") {
            reply.setHeader("X-Only", "1");
        }
        else if (path == "/teapot") {
            note("teapot.method", request.method);
            note("teapot.body-size", std::to_string(request.body.size()));
            note("teapot.last-byte",
                 request.body.empty() ? "-" : std::to_string(static_cast<unsigned char>(request.body.back())));
            reply.status = 418;
            reply.body = "short and stout";
        }
        else if (path == "/throw") {
            throw std::runtime_error("handler failed");
        }
        else if (path == "/wait" || path == "/release") {
            // Each answers only once the other has arrived, so both must be
            // running at the same time.
            std::unique_lock lock(mutex);
            (path == "/wait" ? waitSeen : releaseSeen) = true;
            met.notify_all();
            const bool together =
                met.wait_for(lock, std::chrono::seconds(10), [this] { return waitSeen && releaseSeen; });
            reply.body = together ? "met" : "timed out";
        }
        else if (path == "/not-closed") {
            note("page.closed", "no");
            orv::platform::closeWindow();
            reply.status = 204;
        }
        else if (path == "/launches") {
            reply.body = std::to_string(launcher.launched().size());
        }
        else if (path == "/done") {
            {
                std::lock_guard lock(mutex);
                findings.push_back(request.body);
            }
            orv::platform::closeWindow();
            reply.status = 204;
        }
        else {
            reply.status = 404;
            reply.body = "no such probe path";
        }
    }
};

FloodSnapshot::~FloodSnapshot()
{
    {
        std::lock_guard lock(probe_.mutex);
        probe_.floods[name_].freed = Clock::now();
    }
    probe_.met.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: window_probe requests|storage|close-busy|close-stuck|blob-download|streams|page-close|"
                     "stream-abort "
                     "OUTPUT\n");
        return 2;
    }
    Probe probe;
    orv::platform::setLaunchBackend(&probe.launcher);

    orv::platform::WindowOptions options;
    options.title = "probe";
    options.width = 900;
    options.height = 700;
    options.minWidth = 400;
    options.minHeight = 300;
    options.background = {8, 8, 14, 255};
    options.startPath = std::string("/") + argv[1];
    options.instanceId = "orvanta-window-probe";
    options.onClose = [&probe] {
        {
            std::lock_guard lock(probe.mutex);
            probe.closing = true;
        }
        probe.met.notify_all();
    };

    const auto run =
        orv::platform::runWindow(options, [&probe](const auto& request, auto& reply) { probe.handle(request, reply); });
    orv::platform::setLaunchBackend(nullptr);

    const int status = run.end == orv::platform::WindowEnd::closed ? 0 : 1;
    {
        std::ofstream out(argv[2], std::ios::binary);
        out << "run.end=" << static_cast<int>(run.end) << "\n";
        out << "run.error=" << run.error << "\n";
        out << "run.left=" << run.requestsLeft << "\n";
        std::lock_guard lock(probe.mutex);
        if (probe.closeAsked) {
            // From the close to the end of runWindow, which the process ends right after.
            out << "close.ms="
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         *probe.closeAsked)
                       .count()
                << "\n";
        }
        for (const auto& uri : probe.launcher.launched()) {
            out << "launched=" << uri << "\n";
        }
        if (probe.floods.contains("close")) {
            probe.noteFlood("close"); // the window closed while it streamed
        }
        for (const auto& line : probe.findings) {
            out << line << "\n";
        }
    }
    if (run.requestsLeft > 0) {
        // A handler still runs and uses the probe: end as the program does.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
