// The two largest replies, /api/fullreport (full) and /api/data, answered over
// generated stores of 10,000 and 100,000 pages (5 link records each): once
// streamed, as the routes answer now, into a sink that takes each piece and
// drops it, and once in the whole-body form, built as one string first.
//
// For each: the time to the first byte and to the last, the reply's size, and
// the resident memory the answer added on top of the store (the process's peak
// resident set, reset before each answer, minus what it held just before).
// Beside them the report page's form of /api/fullreport ("form=report"),
// whose size does not grow with the audit.
//
//     orv_reply_bench [pages...]     default: 10000 100000

#include "app/api_report.h"
#include "app/api_routes.h"
#include "bench/generated_store.h"
#include "bench/resident_memory.h"
#include "tests/support/whole_replies.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using orv::bench::startMeasure;
using orv::bench::statusKiB;
using Clock = std::chrono::steady_clock;

struct Figures {
    double firstMs = 0;
    double lastMs = 0;
    std::size_t bytes = 0;
    long addedKiB = 0;
};

class DroppingSink final : public orv::BodySink {
public:
    explicit DroppingSink(Clock::time_point start) : start_(start) {}
    bool write(std::string_view bytes) override
    {
        if (bytes_ == 0) {
            first_ = Clock::now();
        }
        bytes_ += bytes.size();
        return true;
    }
    Clock::time_point first() const { return first_; }
    std::size_t bytes() const { return bytes_; }

private:
    Clock::time_point start_;
    Clock::time_point first_{};
    std::size_t bytes_ = 0;
};

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Figures streamed(orv::AppState& state, void (*route)(orv::AppState&, const orv::HttpRequest&, orv::HttpReply&),
                 std::string query = {})
{
    const long before = startMeasure();
    const auto start = Clock::now();
    Figures f;
    {
        orv::HttpRequest request;
        request.method = "GET";
        request.query = std::move(query);
        orv::HttpReply reply;
        route(state, request, reply);
        DroppingSink sink(start);
        (void)orv::produceBody(reply.producer, sink);
        const auto end = Clock::now();
        f.firstMs = millis(sink.first() - start);
        f.lastMs = millis(end - start);
        f.bytes = sink.bytes();
    }
    f.addedKiB = statusKiB("VmHWM") - before;
    return f;
}

Figures whole(orv::AppState& state, const std::function<std::string(const orv::AppState&)>& build)
{
    const long before = startMeasure();
    const auto start = Clock::now();
    Figures f;
    {
        const std::string body = build(state);
        const auto end = Clock::now();
        f.firstMs = f.lastMs = millis(end - start);
        f.bytes = body.size();
    }
    f.addedKiB = statusKiB("VmHWM") - before;
    return f;
}

void print(const char* what, const char* form, const Figures& f)
{
    const bool small = f.bytes < 1024 * 1024;
    std::printf("  %-12s %-9s %9.1f %s  first %8.1f ms  last %8.1f ms  added %8.1f MiB\n", what, form,
                static_cast<double>(f.bytes) / (small ? 1024.0 : 1024.0 * 1024.0), small ? "KiB" : "MiB", f.firstMs,
                f.lastMs, static_cast<double>(f.addedKiB) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {10000, 100000};
    }
    for (const int pages : sizes) {
        auto state = orv::bench::generatedStore(pages, 5);
        std::printf("%d pages, store resident %.1f MiB\n", pages, static_cast<double>(statusKiB("VmRSS")) / 1024.0);
        print("fullreport", "streamed", streamed(*state, orv::handleFullReport));
        print("fullreport", "whole", whole(*state, orv::test::wholeFullReport));
        print("report form", "streamed", streamed(*state, orv::handleFullReport, "form=report"));
        print("data", "streamed", streamed(*state, orv::handleData));
        print("data", "whole", whole(*state, orv::test::wholeData));
    }
    return 0;
}
