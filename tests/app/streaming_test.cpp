// Large replies through the loopback harness: they go out in chunks as they are
// written, byte for byte what the whole-body form gave; a reader that goes away
// ends the route cleanly; and a slow reader never holds up a crawl.
#include "analysis/crawl_file.h"
#include "app/package_state.h"
#include "core/json_value.h"
#include "store/audit_store.h"
#include "tables/table_pages.h"
#include "tests/app/harness_process.h"
#include "tests/app/request.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/whole_replies.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Large enough that the full report passes the 4 MiB floor the first test asserts; the last test
// expects the same number of rows in the reply it reads slowly.
constexpr int kRows = 20000;

// A crawl file of `rows` internal pages, each linking to the next.
void writeLargeCrawlFile(const std::filesystem::path& path, int rows)
{
    CrawlFile file;
    file.BaseURL = "https://big.test";
    file.SiteInfo.BaseURL = file.BaseURL;
    std::vector<PageResult> pages;
    std::vector<LinkRecord> links;
    for (int i = 0; i < rows; ++i) {
        PageResult page;
        page.URL = "https://big.test/page-" + std::to_string(i);
        // Row 0 and each 40th after it are 404s, so 20000 rows give 500 of them. Titles repeat
        // every 500 rows, and their markup characters and Cyrillic text bring escaping and
        // multi-byte characters into the byte comparison.
        page.Status = i % 40 == 0 ? 404 : 200;
        page.Title = "Страница <" + std::to_string(i % 500) + "> & co";
        page.Desc = "Описание страницы номер " + std::to_string(i);
        page.H1 = "Заголовок " + std::to_string(i);
        page.ContentType = SharedText("text/html; charset=utf-8");
        page.WordCount = 100 + i % 700;
        // The modulo closes the ring: with 20000 rows, page 19999 links back to page 0, so each
        // link has a target in the file.
        page.Outlinks = {SharedText("https://big.test/page-" + std::to_string((i + 1) % rows))};
        pages.push_back(std::move(page));
        LinkRecord link;
        // The page has been moved into the vector by now, so its URL and outlink are read from
        // there and not from the moved-from local.
        link.Source = SharedText(pages.back().URL);
        link.Target = pages.back().Outlinks.front();
        link.Type = SharedText("html");
        link.LinkType = SharedText("html");
        link.IsInternal = true;
        links.push_back(std::move(link));
    }
    file.Internal = shareRows(std::move(pages));
    file.Links = LinkList(std::move(links));
    std::ofstream out(path, std::ios::binary);
    // A failed assertion returns from this helper only; SetUp goes on and then stops at its own
    // checks. The stream closes on return, which flushes the file before the harness is asked to
    // open it.
    ASSERT_TRUE(writeCrawlFile(out, file));
}

// HTTP/1.1 over a plain socket, so that the test sees the chunks the harness
// sends and decides when to read them.
class RawClient {
public:
    // A failed connect does not throw. It is kept in connected_, and get() then returns false
    // without sending.
    explicit RawClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            // Marks the descriptor as gone, so the destructor does nothing after an explicit
            // close() and cannot close a number the process has since reused.
            fd_ = -1;
        }
    }

    bool get(const std::string& target)
    {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A partial send counts as failure too.
        return connected_ &&
               ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }

    // The status line and headers, up to the empty line.
    std::string head()
    {
        std::string text;
        while (text.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) {
                // The connection ended inside the headers; the caller gets the part that came, and
                // its check for a status or header fails on it.
                return text;
            }
            text += take(buffer_.size());
        }
        const std::size_t end = text.find("\r\n\r\n") + 4;
        // A receive may run past the empty line. Those bytes go back to the buffer, so chunk() or
        // rest() starts at the first byte of the body.
        buffer_ = text.substr(end) + buffer_;
        return text.substr(0, end);
    }

    // The next chunk's data; false after the last chunk or a broken stream.
    bool chunk(std::string& data)
    {
        std::string line;
        while (line.find("\r\n") == std::string::npos) {
            if (buffer_.empty() && !fill()) {
                return false;
            }
            // Taking one byte at a time stops right after the CR LF and leaves the chunk's data in
            // the buffer.
            line += take(1);
        }
        // The size is hexadecimal and parsing stops at the CR: "1000" means 4096 bytes. A line
        // without a leading number gives 0 and so reads as the last chunk.
        const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) {
            return false;
        }
        // The two extra bytes are the CR LF that closes the chunk's data; left unread, they would
        // be taken for the next size line.
        while (buffer_.size() < size + 2) {
            if (!fill()) {
                return false;
            }
        }
        data = take(size);
        (void)take(2);
        return true;
    }

    // Everything up to the end of the connection (a body sent with its length).
    std::string rest()
    {
        // Ends only when the server closes the connection, which is why get() sends "Connection:
        // close".
        while (fill()) {
        }
        return take(buffer_.size());
    }

private:
    bool fill()
    {
        char block[65536];
        const ssize_t got = ::recv(fd_, block, sizeof block, 0);
        // Zero means the peer closed and a negative value is an error; callers treat both as the
        // end of the stream. The call blocks while the peer is silent.
        if (got <= 0) {
            return false;
        }
        buffer_.append(block, static_cast<std::size_t>(got));
        return true;
    }
    std::string take(std::size_t n)
    {
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// A reply in either form; chunks stays 0 when the body did not come chunked or the request could
// not be sent.
struct Chunked {
    std::string head;
    std::string body;
    int chunks = 0;
};

Chunked getChunked(int port, const std::string& target)
{
    RawClient client(port);
    Chunked reply;
    if (!client.get(target)) {
        return reply;
    }
    reply.head = client.head();
    if (reply.head.find("Transfer-Encoding: chunked") == std::string::npos) {
        reply.body = client.rest();
        return reply;
    }
    for (std::string data; client.chunk(data);) {
        reply.body += data;
        ++reply.chunks;
    }
    return reply;
}

// Each test gets its own directory, crawl file and harness process. The file is written first, the
// port is read from the harness's first output line, and the file is then opened over HTTP.
// harness_ is declared after sandbox_, so it is destroyed before the directory object.
class StreamingThroughHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(audits());
        writeLargeCrawlFile(audits() / "big.wrcrawl.json", kRows);
        harness_.emplace(audits());
        ASSERT_TRUE(harness_->started());
        port_ = test::portOf(harness_->firstLine(test::kProcessWait));
        ASSERT_GT(port_, 0);
        const Chunked opened = getChunked(port_, "/api/open/crawl?path=big.wrcrawl.json");
        ASSERT_NE(opened.head.find("200 OK"), std::string::npos) << opened.head << opened.body;
    }

    std::filesystem::path audits() const { return sandbox_.path() / "audits"; }

    test::SandboxDir sandbox_;
    std::optional<test::Harness> harness_;
    int port_ = 0;
};

TEST_F(StreamingThroughHarness, LargeRepliesGoOutInChunksWithTheWholeBodysBytes)
{
    // The same file opened in this process, answered the whole-body way.
    ::setenv("ORVANTA_AUDITS_DIR", audits().c_str(), 1);
    // The variable is set before the state is built and stays until the file is opened by its bare
    // name. The harness is already running, so changing this process's environment does not reach
    // it.
    PackageState program;
    ASSERT_EQ(test::callAPI(program, "GET", "/api/open/crawl", "path=big.wrcrawl.json").status, 200);
    ::unsetenv("ORVANTA_AUDITS_DIR");
    const std::string fullReference = test::wholeFullReport(program.appState);
    const std::string dataReference = test::wholeData(program.appState);
    // The floor is 4,194,304 bytes, so the chunk checks below cannot pass on a small report.
    ASSERT_GT(fullReference.size(), 4u << 20);

    const Chunked full = getChunked(port_, "/api/fullreport");
    EXPECT_NE(full.head.find("Transfer-Encoding: chunked"), std::string::npos) << full.head;
    EXPECT_EQ(full.head.find("Content-Length"), std::string::npos) << full.head;
    EXPECT_GT(full.chunks, 1);
    EXPECT_EQ(full.body.size(), fullReference.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of both bodies; the
    // size check above gives the first hint.
    EXPECT_TRUE(full.body == fullReference) << "the streamed full report differs from the whole-body form";

    const Chunked data = getChunked(port_, "/api/data");
    EXPECT_GT(data.chunks, 1);
    EXPECT_TRUE(data.body == dataReference) << "the streamed page list differs from the whole-body form";

    EXPECT_EQ(harness_->terminate(test::kProcessWait), 0);
}

TEST_F(StreamingThroughHarness, AReaderGoingAwayEndsTheRouteAndTheNextRequestIsAnswered)
{
    for (int round = 0; round < 3; ++round) {
        RawClient client(port_);
        ASSERT_TRUE(client.get("/api/fullreport"));
        ASSERT_NE(client.head().find("200 OK"), std::string::npos);
        std::string first;
        // One chunk read shows the body is under way, so the close comes in the middle of the
        // reply and not before it.
        ASSERT_TRUE(client.chunk(first));
        client.close();
    }
    const Chunked progress = getChunked(port_, "/api/progress");
    EXPECT_NE(progress.body.find("\"crawling\":false"), std::string::npos) << progress.head << progress.body;
    // Under the sanitizers the harness exits non-zero when anything leaked.
    EXPECT_EQ(harness_->terminate(test::kProcessWait), 0);
}

TEST_F(StreamingThroughHarness, ASlowReaderNeverHoldsUpACrawl)
{
    test::SiteServer site;
    site.route("/", {.body = "<html><head><title>Home</title></head><body><a href=\"/a\">a</a></body></html>"});
    site.route("/a", {.body = "<html><head><title>A</title></head><body></body></html>"});

    RawClient slow(port_);
    ASSERT_TRUE(slow.get("/api/fullreport"));
    ASSERT_NE(slow.head().find("200 OK"), std::string::npos);
    // The text and both flags are declared before the thread, so on an early return the jthread
    // joins while they still exist.
    std::string body;
    std::atomic<bool> crawlDone = false;
    std::atomic<bool> readDone = false;
    std::jthread reader([&] {
        for (std::string data; slow.chunk(data);) {
            body += data;
            // The pause applies only while the crawl runs; once crawlDone is set, the rest is read
            // at full speed.
            if (!crawlDone) {
                std::this_thread::sleep_for(500ms);
            }
        }
        readDone = true;
    });

    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10s);
    const auto started =
        client.Post("/api/start", R"({"url":")" + site.origin() + R"(/","workers":2})", "application/json");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->body, "{\"ok\":true}\n");
    bool sawDone = false;
    // At most 600 polls 50 ms apart, about 30 seconds plus the time of the requests.
    for (int i = 0; i < 600 && !sawDone; ++i) {
        const auto progress = client.Get("/api/progress");
        ASSERT_TRUE(progress);
        // The site has two pages, so a total of 2 ties the progress to this crawl and not to the
        // opened file of 20000.
        sawDone = progress->body.find("\"done\":true") != std::string::npos &&
                  progress->body.find("\"crawling\":false") != std::string::npos &&
                  progress->body.find("\"total\":2") != std::string::npos;
        if (!sawDone) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(sawDone) << "the crawl did not reach done";
    // Checked before crawlDone is set, because from then on the reader hurries and may finish at
    // any moment.
    EXPECT_FALSE(readDone) << "the slow reply should still be under way when the crawl ends";
    crawlDone = true;
    // body is a plain string written by the reader thread, so it may be read only after the join.
    reader.join();
    // With exceptions off, a cut-off reply gives a discarded value, which the next line reports
    // with the size received.
    const auto parsed = json::Value::parse(body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "the slow reply is not whole JSON (" << body.size() << " bytes)";
    EXPECT_EQ(parsed["internal"].size(), static_cast<std::size_t>(kRows)) << "the snapshot of before the crawl";
    EXPECT_EQ(harness_->terminate(test::kProcessWait), 0);
}

} // namespace
} // namespace orv
