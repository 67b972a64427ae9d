// The window host under Xvfb: a probe program opens it with a test handler and a
// test page, the page talks to the handler through fetch, and the probe reports
// what each side saw.

#include "tests/support/desktop_session.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orv::test {
namespace {

using Findings = std::multimap<std::string, std::string>;

class WindowHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DesktopSession::xvfbAvailable()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        session_.emplace();
        ASSERT_FALSE(session_->display().empty());
    }

    // Runs the probe on one of its pages until the page has closed the window.
    Findings runProbe(const std::string& page)
    {
        const auto out = session_->folder() / (page + ".out");
        const auto err = session_->folder() / (page + ".err");
        const auto report = session_->folder() / (page + ".txt");
        Subprocess probe({ORV_WINDOW_PROBE, page, report.string()}, session_->environment(), out, err);
        const auto status = probe.wait(kProcessWait);
        EXPECT_EQ(status, std::optional<int>(0)) << "probe stderr:\n" << readFile(err);
        Findings findings;
        std::istringstream lines(readFile(report));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                findings.emplace(line.substr(0, equals), line.substr(equals + 1));
            }
        }
        return findings;
    }

    static std::string only(const Findings& findings, const std::string& key)
    {
        const auto [first, last] = findings.equal_range(key);
        if (first == last) {
            return "(missing)";
        }
        return std::next(first) == last ? first->second : "(repeated)";
    }

    std::optional<DesktopSession> session_;
};

TEST_F(WindowHost, PageRequestsReachTheHandlerAndRepliesReachFetch)
{
    const auto findings = runProbe("requests");
    ASSERT_EQ(only(findings, "error"), "(missing)") << "the page failed: " << only(findings, "error");

    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"run.end", "0"},
        // What the handler saw of a POST: decoded path, raw query, no fragment,
        // the page's headers and its body byte for byte.
        {"seen.method", "POST"},
        {"seen.path", "/echo/a b"},
        {"seen.query", "x=1&y=%20z"},
        {"seen.x-probe", "yes"},
        {"seen.content-type", "application/json"},
        {"seen.body", "{\"k\":\"v\xC3\xA9\"}\\nline2"},
        // What fetch saw of the reply: status, headers and body.
        {"echo.status", "201"},
        {"echo.reply-header", "ok"},
        {"echo.reply-type", "text/plain; charset=utf-8"},
        {"echo.reply-body", "echo:{\"k\":\"v\xC3\xA9\"}\\nline2"},
        // Neither status nor body: 501, also when the handler set only headers.
        {"empty.status", "501"},
        {"empty.length", "0"},
        {"headers-only.status", "501"},
        // Other methods and binary bodies travel too.
        {"teapot.method", "PUT"},
        {"teapot.body-size", "4"},
        {"teapot.last-byte", "255"},
        {"teapot.status", "418"},
        {"teapot.body", "short and stout"},
        // A handler that throws answers 500 with the text.
        {"throw.status", "500"},
        {"throw.body", "handler failed"},
        // Requests run at once, each on its own thread.
        {"wait.body", "met"},
        {"release.body", "met"},
        // The followed link went to the browser, the script's navigation went
        // nowhere, and the view stayed on the app page.
        {"launched", "https://127.0.0.2:59999/followed?a=1&b=2"},
        {"page.still", "orvanta://app/requests"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(only(findings, c.key), c.expected) << c.key;
    }
}

TEST_F(WindowHost, ProducedRepliesArriveWholeAndStopWhenThePageStopsReading)
{
    const auto findings = runProbe("streams");
    ASSERT_EQ(only(findings, "error"), "(missing)") << "the page failed: " << only(findings, "error");
    const std::pair<const char*, const char*> cases[] = {
        {"big.status", "200"},     {"big.type", "application/octet-stream"},
        {"big.length", "5243003"}, {"big.same", "true"},
        {"small.status", "200"},   {"small.body", "under one piece"},
        {"endless.first", "true"}, {"endless.ended", "yes"},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(only(findings, key), expected) << key;
    }
}

// Replies far larger than one piece, dropped by the page in every way it can:
// each producer sees its write refused and lets go of what it holds soon after
// the drop, and while one streams another request is answered.
TEST_F(WindowHost, ADroppedReplyEndsItsProducerAndNoReplyHoldsTheOthers)
{
    const auto findings = runProbe("stream-abort");
    ASSERT_EQ(only(findings, "error"), "(missing)") << "the page failed: " << only(findings, "error");
    EXPECT_EQ(only(findings, "ping.body"), "answered while streaming");
    EXPECT_EQ(only(findings, "abort.drain"), "aborted");
    // early: aborted before the head went out; close: the window closed.
    for (const char* name : {"early", "abort", "navigate", "reload", "close"}) {
        SCOPED_TRACE(name);
        const std::string flood = name;
        EXPECT_EQ(only(findings, flood + ".refused"), "yes");
        EXPECT_EQ(only(findings, flood + ".freed"), "yes");
        // The host ends a dropped body within a fraction of a second; the bound
        // only tells that from a body read on to its end (a gibibyte, over a
        // minute under Xvfb), with room for a loaded machine, where the page's
        // mark of the drop itself can wait seconds behind WebKit's queue.
        const std::string ms = only(findings, flood + ".ms");
        ASSERT_FALSE(ms.empty() || ms.front() == '(') << ms;
        EXPECT_LT(std::stoll(ms), 30'000);
    }
}

TEST_F(WindowHost, PageStorageOutlivesTheWindowInAPrivateFolder)
{
    EXPECT_EQ(only(runProbe("storage"), "storage.before"), "null");
    EXPECT_EQ(only(runProbe("storage"), "storage.before"), "kept");

    struct stat info {};
    const auto folder = session_->dataHome() / "Orvanta" / "webview";
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WindowHost, ClosingWaitsForARunningHandler)
{
    const auto findings = runProbe("close-busy");
    EXPECT_EQ(only(findings, "run.end"), "0");
    EXPECT_EQ(only(findings, "slow.finished"), "yes");
}

// A handler that ignores every stop must not keep a hidden process holding the
// single-instance lock: closing tells the watching handlers, waits a bounded
// time and ends, and the next launch opens its window.
TEST_F(WindowHost, ClosingEndsSoonDespiteAStuckHandler)
{
    const auto findings = runProbe("close-stuck");
    EXPECT_EQ(only(findings, "run.end"), "0");
    // The stuck handler runs 30 s; closing waits 3 s for it.
    const std::string closeMs = only(findings, "close.ms");
    ASSERT_FALSE(closeMs.empty() || closeMs.front() == '(') << closeMs;
    EXPECT_LT(std::stoll(closeMs), 15'000);
    EXPECT_EQ(only(findings, "run.left"), "1");
    EXPECT_EQ(only(findings, "watching.stopped"), "yes");
    EXPECT_EQ(only(findings, "stuck.finished"), "(missing)");

    EXPECT_EQ(only(runProbe("storage"), "run.end"), "0") << "the lock is free again";
}

// The Exit command: the page closes its own window and the run ends as a
// user's close does. WebKit allows it while the view's history holds the one
// page, which is the app page's case: it never navigates inside the view.
TEST_F(WindowHost, ThePageClosesItsOwnWindow)
{
    const auto findings = runProbe("page-close");
    EXPECT_EQ(only(findings, "run.end"), "0");
    EXPECT_EQ(only(findings, "page.closed"), "(missing)") << "window.close() was refused";
}

TEST_F(WindowHost, BlobDownloadOfThePageIsSaved)
{
    // Blobs carry the app origin and are the one thing besides the app scheme
    // the view may navigate to; WebKit turns the download link into a file.
    EXPECT_EQ(only(runProbe("blob-download"), "saved"), "saved by the page");
}

} // namespace
} // namespace orv::test
