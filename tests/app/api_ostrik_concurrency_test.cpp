// The assistant's store mutex: a message route waiting for the assistant
// service keeps the other assistant routes waiting, a create route does not;
// a scan waiting for its FTP server lets them through, an apply does not.
#include "app/package_state.h"
#include "assistant/store.h"
#include "assistant/store_files.h"
#include "tests/app/request.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace orv {

using namespace assistant;

namespace {

using namespace std::chrono_literals;

constexpr auto kSafety = 30s; // only a broken run waits this long

// A service that holds each chat until the test lets it answer.
class HeldService {
public:
    HeldService()
    {
        service_.handle("POST", "/api/ostrik/chat", [this](const test::FakeRequest&) {
            // A promise can be set only once, so each HeldService supports a single chat request;
            // a second one would throw std::future_error here.
            arrived_.set_value();
            (void)released_.wait_for(kSafety);
            return test::FakeReply{.body = R"({"ok":true,"reply":"Ответ сервиса"})"};
        });
    }
    // The destructor body runs before the members are destroyed, so a handler still waiting is let
    // go while the promises it uses exist.
    ~HeldService() { release(); }

    std::string origin() const { return service_.origin(); }
    // Waiting does not consume the future, so this can be called again after the request has
    // arrived.
    bool waitForArrival() { return arrivedFuture_.wait_for(kSafety) == std::future_status::ready; }
    void release()
    {
        // Tests call release() themselves and the destructor calls it again; without the flag the
        // second set_value() would throw. The flag is a plain bool, so call this from the test's
        // thread only.
        if (!releasedSet_) {
            releasedSet_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> arrived_;
    // Initialised from arrived_, so it must stay declared after it; the same holds for released_
    // and release_.
    std::future<void> arrivedFuture_ = arrived_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool releasedSet_ = false;
    // Declared last so that it is destroyed first, before the promises and futures its handler
    // refers to.
    test::FakeService service_;
};

class OstrikLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.assistantService.origin = service_.origin();
        OstrikTask task;
        task.ID = "ft_1";
        task.Title = "A";
        task.Status = "draft";
        task.Severity = "normal";
        // The object from hold() is a temporary that ends with this statement. Keeping it in a
        // variable would hold the store while the routes under test need it.
        ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikState({{task}, {}}));
    }

    std::future<HttpReply> callLater(std::string method, std::string route, std::string body = {})
    {
        // launch::async forces a real thread; a deferred call would not start until get(). The
        // strings are captured by value because the parameters are gone once callLater returns.
        // The returned future blocks in its destructor until the call ends, so keep it in a local
        // variable: a discarded one would make the call synchronous.
        return std::async(std::launch::async, [this, method, route, body] {
            return test::callAPI(program_, method, "/api/ostrik/" + route, {}, body);
        });
    }

    test::SandboxDir sandbox_;
    // Both variables are set before program_ is constructed, and this one needs sandbox_ to exist
    // first. Keep the declaration order.
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    PackageState program_;
    HeldService service_;
};

TEST_F(OstrikLockTest, AMessageWaitingForTheServiceHoldsStateBack)
{
    std::future<HttpReply> message = callLater("POST", "message", R"({"task_id":"ft_1","text":"привет"})");
    ASSERT_TRUE(service_.waitForArrival());

    std::future<HttpReply> state = callLater("GET", "state");
    // A slow machine cannot make this check fail, since a late answer also counts as a timeout.
    EXPECT_EQ(state.wait_for(300ms), std::future_status::timeout) << "state answered while the message held the files";
    // Must come before message.get(), which would otherwise block until the handler gives up after
    // kSafety.
    service_.release();

    const HttpReply messageReply = message.get();
    const HttpReply stateReply = state.get();
    EXPECT_EQ(messageReply.status, 200);
    ASSERT_EQ(stateReply.status, 200);
    // State ran after the message had saved: it shows both new messages.
    const json::Value shown = json::Value::parse(stateReply.body);
    ASSERT_EQ(shown.at("messages").size(), 2u);
    EXPECT_EQ(shown.at("messages")[1].at("text"), "Ответ сервиса");
}

TEST_F(OstrikLockTest, ACreateWaitingForTheServiceLetsStateThrough)
{
    std::future<HttpReply> create = callLater("POST", "create", R"({"task":{"title":"B"}})");
    ASSERT_TRUE(service_.waitForArrival());

    std::future<HttpReply> state = callLater("GET", "state");
    ASSERT_EQ(state.wait_for(kSafety), std::future_status::ready) << "state waited for the create's service call";
    const json::Value shown = json::Value::parse(state.get().body);
    // Only ft_1 from SetUp is there, so state ran before the create saved; the count becomes 2
    // after the release.
    EXPECT_EQ(shown.at("tasks").size(), 1u) << "the new task is not stored yet";
    service_.release();

    const HttpReply created = create.get();
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(json::Value::parse(created.body).at("tasks").size(), 2u);
}

// An FTP server that greets and then says nothing, with one stored profile for it.
class OstrikRemoteLockTest : public OstrikLockTest {
protected:
    void SetUp() override
    {
        OstrikLockTest::SetUp();
        OstrikAccessProfile profile;
        profile.ID = "oa_1";
        profile.Kind = "ftp";
        profile.Host = "127.0.0.1";
        // The peer is a member, so it is already constructed and has its port when SetUp runs.
        profile.Port = peer_.port();
        profile.Username = "u";
        profile.Secret = "p";
        OstrikAccessState access;
        access.Profiles = {profile};
        ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(access));
    }

    // The remote step has begun: the peer saw the user name.
    bool waitForLogin() const
    {
        const auto until = std::chrono::steady_clock::now() + kSafety;
        while (std::chrono::steady_clock::now() < until) {
            const std::vector<std::string> commands = peer_.commands();
            // The text follows from the profile's Username, "u"; change both together.
            if (std::find(commands.begin(), commands.end(), "USER u") != commands.end()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    test::FakeFtpPeer peer_{"220 welcome\r\n", {}, std::chrono::seconds(60)};
};

TEST_F(OstrikRemoteLockTest, AScanWaitingForItsServerLetsStateThroughAndEndsOnClose)
{
    // A long idle limit keeps the scan waiting while state is checked, so that the shutdown ends
    // it and the message is "ftp: stopped" rather than a timeout.
    program_.assistantAccess.remote.idle = kSafety;
    std::future<HttpReply> scan = callLater("POST", "access/scan", R"({"id":"oa_1"})");
    ASSERT_TRUE(waitForLogin());

    std::future<HttpReply> state = callLater("GET", "state");
    ASSERT_EQ(state.wait_for(kSafety), std::future_status::ready) << "state waited for the scan's server";
    EXPECT_EQ(state.get().status, 200);
    // A zero wait only polls: the scan is still running after state has answered.
    EXPECT_EQ(scan.wait_for(0ms), std::future_status::timeout);

    program_.beginShutdown();
    ASSERT_EQ(scan.wait_for(kSafety), std::future_status::ready) << "the closing window did not end the scan";
    const HttpReply scanned = scan.get();
    // A failed scan still answers 200 and reports the failure in its body, unlike the apply below,
    // which answers 400.
    ASSERT_EQ(scanned.status, 200);
    const json::Value shown = json::Value::parse(scanned.body);
    EXPECT_EQ(shown.at("scan_ok"), false);
    EXPECT_EQ(shown.at("scan_message"), "ftp: stopped");
    EXPECT_EQ(shown.at("access_profiles")[0].at("status"), "error");
}

TEST_F(OstrikRemoteLockTest, AnApplyHoldsTheFilesForItsWholeRemoteWork)
{
    // Loading first keeps profile oa_1 from SetUp, which the diff refers to, when the whole state
    // is saved back.
    OstrikAccessState access = program_.assistantFiles.hold().loadOstrikAccessState().value();
    OstrikProposedDiff diff;
    diff.ID = "od_1";
    diff.ProfileID = "oa_1";
    diff.FilePath = "index.php";
    diff.Status = "approved";
    diff.ProposedContent = "new\n";
    access.ProposedDiff = diff;
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(access));
    // Nothing releases this peer, so the idle limit ends the apply. Two seconds outlast the 300 ms
    // check below yet keep the test short; the value also appears in the expected error text.
    program_.assistantApply.remote.idle = 2s;

    std::future<HttpReply> apply = callLater("POST", "apply", R"({"confirm":true})");
    ASSERT_TRUE(waitForLogin());
    std::future<HttpReply> state = callLater("GET", "state");
    EXPECT_EQ(state.wait_for(300ms), std::future_status::timeout) << "state answered while the apply held the files";

    const HttpReply applied = apply.get();
    EXPECT_EQ(applied.status, 400);
    EXPECT_EQ(applied.body, "ftp: timeout after 2 s\n");
    const HttpReply after = state.get();
    ASSERT_EQ(after.status, 200);
    // State was asked for during the apply but shows its stored error, so it read the files only
    // after the apply had saved. The stored text lacks the newline that ends the HTTP body.
    EXPECT_EQ(json::Value::parse(after.body).at("proposed_diff").at("last_error"), "ftp: timeout after 2 s");
}

} // namespace
} // namespace orv
