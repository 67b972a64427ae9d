// Crafted crawl files through the open and compare routes: what a small file
// of many tiny records costs, in wall time and resident memory, and what the
// routes answer. Each step's peak is its own (the peak is reset before it) and
// is counted from the memory before it.
//
//     orv_crafted_file_bench [--records N] [--no-compare] [shape...]
//
// Shapes (1,000,000 records by default):
//   empty_rows   {"base_url":"https://t.test","internal":[{},{},...]}
//   url_rows     rows of {"url":"a"}
//   empty_links  link records of {}
//   bare_links   link records of {"source":"a","target":"b"}
//   page_links   one page row and link records from it to /pI, each target
//                another: the most a link record and its completion take
//   wide_rows    rows /pI with status 40000+I, each linked from the first
//   page_rows    rows of {"url":"https://t.test/pI"}: the least a page row
//                holds, with the cost of its completion
//   html_rows    rows of HTML pages that answered 200, which the issues
//                library lists under most of its page codes
//   long_rows    those rows with URLs 200 bytes longer
//   outlink_rows page rows of 40 distinct outlinks of 4 letters each
//   chain_rows   rows that redirect into one chain of 40 pages with URLs of
//                2,000 bytes: each row's chain and redirect-table rows copy
//                the chain's URLs, which its own text holds once
//   hreflang_rows  page rows each of 100 hreflang entries "x y", each of
//                which gives the hreflang table three rows
//   canonical_rows page rows each of 100 canonical links to other hosts,
//                each of which gives the canonical table rows
//   issues       issues-library records of {}
//   table_rows   redirect-table records of {}
//   table_codes  redirect-table records each of an issue of its own, in a
//                file without an issues library, which then gets a record
//                for each
//   log_lines    log lines of ""
// After each shape an ordinary small file is opened, to show the program
// still answers. The budget a file of that size gets is printed beside its
// peak: 64 times its size plus 16 MiB.

#include "app/api.h"
#include "app/package_state.h"
#include "bench/resident_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A page the issues library lists under most of its page codes.
constexpr const char* kListedEverywhere =
    R"("status":200,"content_type":"text/html","indexed":"yes","title":"t","h1":"h","word_count":50,)"
    R"("size_bytes":90000,"img_no_alt":1,"mixed_content":1,"insecure_forms":1,"text_hash":"x")";

constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string craft(const std::string& shape, std::size_t records)
{
    std::string text = R"({"base_url":"https://t.test",)";
    const auto list = [&](const char* key, const std::function<std::string(std::size_t)>& element) {
        text += '"';
        text += key;
        text += R"(":[)";
        for (std::size_t i = 0; i < records; ++i) {
            if (i > 0) {
                text += ',';
            }
            text += element(i);
        }
        text += ']';
    };
    if (shape == "empty_rows") {
        list("internal", [](std::size_t) { return std::string("{}"); });
    }
    else if (shape == "url_rows") {
        list("internal", [](std::size_t) { return std::string(R"({"url":"a"})"); });
    }
    else if (shape == "empty_links") {
        list("links", [](std::size_t) { return std::string("{}"); });
    }
    else if (shape == "bare_links") {
        list("links", [](std::size_t) { return std::string(R"({"source":"a","target":"b"})"); });
    }
    else if (shape == "page_links") {
        text += R"("internal":[{"url":"https://t.test/"}],)";
        list("links", [](std::size_t i) {
            return R"({"source":"https://t.test/","target":"https://t.test/p)" + std::to_string(i) +
                   R"(","is_internal":true})";
        });
    }
    else if (shape == "wide_rows") {
        list("internal", [](std::size_t i) {
            return R"({"url":"https://t.test/p)" + std::to_string(i) + R"(","status":)" + std::to_string(40000 + i) +
                   "}";
        });
        text += ',';
        list("links", [](std::size_t i) {
            return R"({"source":"https://t.test/p0","target":"https://t.test/p)" + std::to_string(i) +
                   R"(","is_internal":true})";
        });
    }
    else if (shape == "page_rows") {
        list("internal", [](std::size_t i) { return R"({"url":"https://t.test/p)" + std::to_string(i) + R"("})"; });
    }
    else if (shape == "html_rows") {
        list("internal", [](std::size_t i) {
            return R"({"url":"https://t.test/p)" + std::to_string(i) + R"(",)" + kListedEverywhere + "}";
        });
    }
    else if (shape == "long_rows") {
        const std::string padding(200, 'x');
        list("internal", [&](std::size_t i) {
            return R"({"url":"https://t.test/)" + padding + std::to_string(i) + R"(",)" + kListedEverywhere + "}";
        });
    }
    else if (shape == "outlink_rows") {
        std::size_t next = 0;
        list("internal", [&](std::size_t i) {
            std::string row = R"({"url":"https://t.test/p)" + std::to_string(i) + R"(","outlinks":[)";
            for (int k = 0; k < 40; ++k, ++next) {
                row += k > 0 ? ",\"" : "\"";
                for (std::size_t n = next, letters = 0; letters < 4; ++letters, n /= 62) {
                    row += kLetters[n % 62];
                }
                row += '"';
            }
            return row + "]}";
        });
    }
    else if (shape == "chain_rows") {
        const auto hop = [](std::size_t k) { return "https://t.test/" + std::string(2000, 'c') + std::to_string(k); };
        list("internal", [&](std::size_t i) {
            if (i < 40) {
                return R"({"url":")" + hop(i) + R"(","status":301,"redirect_to":")" + hop(i + 1) + R"("})";
            }
            return R"({"url":"https://t.test/x)" + std::to_string(i) + R"(","status":301,"redirect_to":")" + hop(0) +
                   R"("})";
        });
    }
    else if (shape == "hreflang_rows") {
        std::string entries;
        for (int k = 0; k < 100; ++k) {
            entries += k > 0 ? "|x y" : "x y";
        }
        list("internal", [&](std::size_t i) {
            return R"({"url":"https://t.test/p)" + std::to_string(i) + R"(","hreflang":")" + entries + R"("})";
        });
    }
    else if (shape == "canonical_rows") {
        std::string links;
        for (int k = 0; k < 100; ++k) {
            links += (k > 0 ? R"(,"http://h)" : R"("http://h)") + std::to_string(k) + R"(/")";
        }
        list("internal", [&](std::size_t i) {
            return R"({"url":"https://t.test/p)" + std::to_string(i) + R"(","canonical_links":[)" + links + "]}";
        });
    }
    else if (shape == "issues") {
        list("issues", [](std::size_t) { return std::string("{}"); });
    }
    else if (shape == "table_rows") {
        list("redirect_issues", [](std::size_t) { return std::string("{}"); });
    }
    else if (shape == "table_codes") {
        list("redirect_issues",
             [](std::size_t i) { return R"({"url":"https://t.test/r","issue":"i)" + std::to_string(i) + R"("})"; });
    }
    else if (shape == "log_lines") {
        list("logs", [](std::size_t) { return std::string(R"("")"); });
    }
    else {
        std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
        std::exit(2);
    }
    return text + "}";
}

const std::string kOrdinary =
    R"({"base_url":"https://o.test","internal":[{"url":"https://o.test/","status":200,"title":"Home"}],)"
    R"("links":[{"source":"https://o.test/","target":"https://o.test/","is_internal":true}]})";

struct Step {
    int status = 0;
    std::string body;
    double seconds = 0;
    long peakKiB = 0;
};

Step call(orv::PackageState& program, const std::string& path, const std::string& query)
{
    Step step;
    const long before = orv::bench::startMeasure();
    const auto start = std::chrono::steady_clock::now();
    {
        orv::HttpRequest request;
        request.method = "GET";
        request.path = path;
        request.query = query;
        orv::HttpReply reply;
        orv::handleAPI(program, request, reply);
        orv::collectBody(reply);
        step.status = reply.status;
        step.body = reply.body.substr(0, 160);
    }
    step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    step.peakKiB = orv::bench::statusKiB("VmHWM") - before;
    while (!step.body.empty() && (step.body.back() == '\n')) {
        step.body.pop_back();
    }
    return step;
}

void print(const char* what, const Step& step, double budgetMiB)
{
    std::printf("  %-20s %3d  %7.2f s  peak %7.1f MiB (budget %6.1f MiB)  %s\n", what, step.status, step.seconds,
                static_cast<double>(step.peakKiB) / 1024.0, budgetMiB, step.body.c_str());
    std::fflush(stdout);
}

void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void clear(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path root = fs::temp_directory_path() / "orv_crafted_file_bench";
    const fs::path audits = root / "audits";
    fs::create_directories(audits);
    fs::create_directories(root / "config");
    ::setenv("ORVANTA_AUDITS_DIR", audits.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("ORVANTA_SECRET_STORE", "file", 1);

    std::size_t records = 1000000;
    bool compare = true;
    std::vector<std::string> shapes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        }
        else if (std::strcmp(argv[i], "--no-compare") == 0) {
            compare = false;
        }
        else {
            shapes.emplace_back(argv[i]);
        }
    }
    if (shapes.empty()) {
        shapes = {"empty_rows", "url_rows", "empty_links", "bare_links", "wide_rows"};
    }

    orv::PackageState program;
    for (const std::string& shape : shapes) {
        clear(audits);
        const std::string text = craft(shape, records);
        const double sizeMiB = static_cast<double>(text.size()) / (1024.0 * 1024.0);
        const double budgetMiB = 64 * sizeMiB + 16;
        std::printf("%s: %zu records, file %.1f MiB\n", shape.c_str(), records, sizeMiB);
        write(audits / "a.wrcrawl.json", text);
        print("open", call(program, "/api/open/crawl", "path=a.wrcrawl.json"), budgetMiB);
        if (compare) {
            // Two copies, the second newer by its modification time.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            write(audits / "b.wrcrawl.json", text);
            print("compare", call(program, "/api/compare/latest", ""), 2 * budgetMiB);
        }
        write(audits / "ordinary.wrcrawl.json", kOrdinary);
        print("then ordinary open", call(program, "/api/open/crawl", "path=ordinary.wrcrawl.json"), 16);
    }
    clear(audits);
    return 0;
}
