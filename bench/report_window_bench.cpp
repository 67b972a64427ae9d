// The report page in the real window: the program's own handler tree over a
// generated audit (10,000 and 100,000 pages by default, 5 link records a page,
// external URLs and issue tables in proportion), the window opened at
// "/report", and for each size:
//   - the time from the page's navigation start until the report is drawn and
//     painted, with the part buildReport took and the time the program took
//     to answer /api/fullreport?form=report, and that reply's size;
//   - the peak resident memory of the program (which holds the audit; its
//     resident memory before the window opened is printed beside it) and of
//     WebKit's web process.
//
// Needs a display; under Xvfb:
//     xvfb-run -a build/bench/bench/orv_report_window_bench [--whole] [pages...]
// --whole makes the page ask for the whole full report, as it did before it had
// a form of its own, for comparison.
//
// Each size runs in a process of its own (the window opens once per process):
// the benchmark starts itself with "--one N" per size and prints its line.

#include "app/package_state.h"
#include "app/router.h"
#include "bench/generated_store.h"
#include "bench/resident_memory.h"
#include "platform/window_host.h"
#include "web/assets.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs after the report page's own script: times buildReport, waits for two
// frames after the report is shown (so it has been painted), and posts the
// figures to /bench-done.
constexpr std::string_view kProbe = R"(<script>
(function () {
  const original = window.buildReport;
  let buildMs = 0;
  window.buildReport = function (reply) {
    const t = performance.now();
    const out = original(reply);
    buildMs = performance.now() - t;
    return out;
  };
  function done(drawn, error) {
    fetch('/bench-done', { method: 'POST', body: JSON.stringify({ drawn: drawn, build: buildMs, error: error || '' }) });
  }
  function poll() {
    if (document.getElementById('report').style.display === 'block') {
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
      return;
    }
    const msg = document.getElementById('loadingMsg').textContent;
    if (msg.startsWith('Ошибка') || msg.startsWith('Нет данных')) {
      done(performance.now(), msg);
      return;
    }
    setTimeout(poll, 5);
  }
  poll();
})();
</script>
)";

// `whole`: the page asks for the whole full report instead, as it did before
// it had a form of its own (its sections then find no lists in the reply, but
// the reply is carried and parsed), for comparison.
std::string probedReportPage(bool whole)
{
    std::string page(orv::web::reportDocument());
    const std::string_view form = "/api/fullreport?form=report";
    const std::size_t at = page.find(form);
    if (whole && at != std::string::npos) {
        page.replace(at, form.size(), "/api/fullreport");
    }
    const std::size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, kProbe);
    return page;
}

std::string statField(const std::string& pid, int field)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    if (field == 2) {
        const std::size_t open = text.find('(');
        return text.substr(open + 1, close - open - 1);
    }
    std::istringstream rest(text.substr(close + 2));
    std::string value;
    for (int i = 3; i <= field && rest >> value; ++i) {
    }
    return value;
}

// The largest peak resident set among WebKit web processes descending from
// this process (WebKit may start them through a sandbox helper).
long webProcessPeakKiB()
{
    const std::string self = std::to_string(::getpid());
    long peak = -1;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return peak;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (statField(pid, 2).rfind("WebKitWebProces", 0) != 0) {
            continue;
        }
        std::string up = pid;
        for (int depth = 0; depth < 8 && !up.empty() && up != "1" && up != self; ++depth) {
            up = statField(up, 4);
        }
        if (up == self) {
            peak = std::max(peak, orv::bench::statusKiB("VmHWM", pid));
        }
    }
    ::closedir(dir);
    return peak;
}

int runOne(int pages, bool whole)
{
    static orv::PackageState program;
    orv::bench::fillGeneratedStore(program.appState, pages, 5);
    orv::bench::addGeneratedIssueTables(program.appState, pages);
    program.appState.write([](orv::AuditData& d) {
        d.siteInfo.BaseURL = "https://example.com";
        d.siteInfo.Title = "Каталог товаров";
        d.siteInfo.IsHTTPS = true;
    });
    const long storeKiB = orv::bench::startMeasure();

    const std::string page = probedReportPage(whole);
    const orv::RequestHandler tree = orv::buildDesktopHandler(program);
    std::mutex mutex;
    std::string probe;
    double replyMs = 0;
    std::size_t replyBytes = 0;
    long webPeak = -1;
    std::atomic<bool> finished{false};

    auto handler = [&](const orv::HttpRequest& request, orv::HttpReply& reply) {
        if (request.path == "/report") {
            reply.status = 200;
            reply.setHeader("Content-Type", "text/html; charset=utf-8");
            reply.body = page;
            return;
        }
        if (request.path == "/bench-done") {
            {
                std::lock_guard lock(mutex);
                probe = request.body;
                webPeak = webProcessPeakKiB();
            }
            reply.status = 204;
            finished = true;
            orv::platform::closeWindow();
            return;
        }
        const bool report = request.path == "/api/fullreport";
        const auto start = Clock::now();
        tree(request, reply);
        if (report && reply.producer) {
            // Timed and counted while WebKit reads it.
            class CountingSink final : public orv::BodySink {
            public:
                CountingSink(orv::BodySink& to, std::size_t& n) : to_(to), n_(n) {}
                bool write(std::string_view bytes) override
                {
                    n_ += bytes.size();
                    return to_.write(bytes);
                }

            private:
                orv::BodySink& to_;
                std::size_t& n_;
            };
            reply.producer = [inner = std::move(reply.producer), start, &mutex, &replyMs,
                              &replyBytes](orv::BodySink& sink) {
                std::size_t n = 0;
                CountingSink counting(sink, n);
                inner(counting);
                std::lock_guard lock(mutex);
                replyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                replyBytes = n + 1; // and the closing line feed the transport adds
            };
        }
    };

    std::thread watchdog([&finished] {
        for (int i = 0; i < 600 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (!finished) {
            orv::platform::closeWindow();
        }
    });

    orv::platform::WindowOptions options;
    options.title = "Orvanta report benchmark";
    options.width = 1280;
    options.height = 820;
    options.startPath = "/report";
    const orv::platform::WindowRun run = orv::platform::runWindow(options, handler);
    finished = true;
    watchdog.join();
    if (run.end == orv::platform::WindowEnd::failed) {
        std::fprintf(stderr, "window failed: %s\n", run.error.c_str());
        std::_Exit(1);
    }
    std::lock_guard lock(mutex);
    std::printf("%d pages%s: probe %s | reply %.1f KiB in %.1f ms | program peak %.1f MiB (audit %.1f MiB) | "
                "web process peak %.1f MiB\n",
                pages, whole ? " (whole report)" : "", probe.empty() ? "{none}" : probe.c_str(),
                static_cast<double>(replyBytes) / 1024.0, replyMs,
                static_cast<double>(orv::bench::statusKiB("VmHWM")) / 1024.0, static_cast<double>(storeKiB) / 1024.0,
                static_cast<double>(webPeak) / 1024.0);
    std::fflush(stdout);
    std::_Exit(probe.empty() ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--one") {
        return runOne(std::atoi(argv[2]), argc == 4);
    }
    std::vector<std::string> sizes;
    bool whole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--whole") {
            whole = true;
        }
        else {
            sizes.emplace_back(argv[i]);
        }
    }
    if (sizes.empty()) {
        sizes = {"10000", "100000"};
    }
    bool ok = true;
    for (const std::string& pages : sizes) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            std::string one = "--one";
            std::string wholeFlag = "--whole";
            std::vector<char*> args{argv[0], one.data(), const_cast<char*>(pages.c_str())};
            if (whole) {
                args.push_back(wholeFlag.data());
            }
            args.push_back(nullptr);
            ::execv("/proc/self/exe", args.data());
            std::_Exit(127);
        }
        int status = 0;
        ok = ok && child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok ? 0 : 1;
}
