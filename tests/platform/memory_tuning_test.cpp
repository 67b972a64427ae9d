#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The allocator's settings need a second start of the program; the restarted
// program, and whatever it starts, must see exactly the environment it was
// given. A restart variable it inherits, in whatever form, is not its own: the
// program still restarts once and keeps that value.
TEST(MemoryTuning, RestartsOnceAndKeepsTheGivenEnvironment)
{
    std::vector<std::string> base;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("GLIBC_TUNABLES=") && !text.starts_with("ORVANTA_ALLOCATOR_RESTART=")) {
            base.push_back(text);
        }
    }
    const struct {
        const char* tunables; // nullptr: not set
        const char* restart;  // nullptr: not set
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"glibc.malloc.tcache_count=7", nullptr},
        {nullptr, ""},
        {nullptr, "x"},
        {"", "+"},
        {"glibc.malloc.tcache_count=7", "-"},
        {nullptr, "+glibc.malloc.tcache_count=1"},
        {nullptr, "1:--"}, // the form the program writes, for another process
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tunables != nullptr ? c.tunables : "(unset)") + " / " +
                     (c.restart != nullptr ? c.restart : "(unset)"));
        std::vector<std::string> environment = base;
        if (c.tunables != nullptr) {
            environment.push_back(std::string("GLIBC_TUNABLES=") + c.tunables);
        }
        if (c.restart != nullptr) {
            environment.push_back(std::string("ORVANTA_ALLOCATOR_RESTART=") + c.restart);
        }
        orv::test::SandboxDir sandbox;
        orv::test::Subprocess probe({ORV_ALLOCATOR_PROBE}, environment, sandbox / "out", sandbox / "err");
        ASSERT_TRUE(probe.started());
        ASSERT_EQ(probe.wait(orv::test::kProcessWait), 0) << orv::test::readFile(sandbox / "err");
        std::sort(environment.begin(), environment.end());
        std::string expected = std::string("start\nstart\nGLIBC_TUNABLES=") +
                               (c.tunables != nullptr ? c.tunables : "(unset)") +
                               "\nORVANTA_ALLOCATOR_RESTART=" + (c.restart != nullptr ? c.restart : "(unset)") + "\n";
        for (const std::string& entry : environment) {
            expected += "env " + entry + "\n";
        }
        EXPECT_EQ(orv::test::readFile(sandbox / "out"), expected);
    }
}

} // namespace
