// The assistant's store mutex: a message route waiting for the assistant
// service keeps the other assistant routes waiting, a create route does not.
#include "app/package_state.h"
#include "assistant/ostrik_store.h"
#include "tests/app/request.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr auto kSafety = 30s; // only a broken run waits this long

// A service that holds each chat until the test lets it answer.
class HeldService {
public:
    HeldService()
    {
        service_.handle("POST", "/api/ostrik/chat", [this](const test::FakeRequest&) {
            arrived_.set_value();
            (void)released_.wait_for(kSafety);
            return test::FakeReply{.body = R"({"ok":true,"reply":"Ответ сервиса"})"};
        });
    }
    ~HeldService() { release(); }

    std::string origin() const { return service_.origin(); }
    bool waitForArrival() { return arrivedFuture_.wait_for(kSafety) == std::future_status::ready; }
    void release()
    {
        if (!releasedSet_) {
            releasedSet_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> arrived_;
    std::future<void> arrivedFuture_ = arrived_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool releasedSet_ = false;
    test::FakeService service_;
};

class OstrikLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.ostrikService.origin = service_.origin();
        OstrikTask task;
        task.ID = "ft_1";
        task.Title = "A";
        task.Status = "draft";
        task.Severity = "normal";
        ASSERT_TRUE(saveOstrikState({{task}, {}}));
    }

    std::future<HttpReply> callLater(std::string method, std::string route, std::string body = {})
    {
        return std::async(std::launch::async, [this, method, route, body] {
            return test::callAPI(program_, method, "/api/ostrik/" + route, {}, body);
        });
    }

    test::SandboxDir sandbox_;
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
    EXPECT_EQ(state.wait_for(300ms), std::future_status::timeout) << "state answered while the message held the files";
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
    EXPECT_EQ(shown.at("tasks").size(), 1u) << "the new task is not stored yet";
    service_.release();

    const HttpReply created = create.get();
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(json::Value::parse(created.body).at("tasks").size(), 2u);
}

} // namespace
} // namespace orv
