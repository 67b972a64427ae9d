#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The allocator's settings need a second start of the program; the restarted
// program, and whatever it starts, must see the environment it was given.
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
        const char* given; // nullptr: not set
        std::string seen;
    } cases[] = {
        {nullptr, "(unset)"},
        {"", ""},
        {"glibc.malloc.tcache_count=7", "glibc.malloc.tcache_count=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given != nullptr ? c.given : "not set");
        std::vector<std::string> environment = base;
        if (c.given != nullptr) {
            environment.push_back(std::string("GLIBC_TUNABLES=") + c.given);
        }
        orv::test::SandboxDir sandbox;
        orv::test::Subprocess probe({ORV_ALLOCATOR_PROBE}, environment, sandbox / "out", sandbox / "err");
        ASSERT_TRUE(probe.started());
        ASSERT_EQ(probe.wait(20s), 0) << orv::test::readFile(sandbox / "err");
        EXPECT_EQ(orv::test::readFile(sandbox / "out"),
                  "start\nstart\nGLIBC_TUNABLES=" + c.seen + "\nORVANTA_ALLOCATOR_RESTART=(unset)\n");
    }
}

} // namespace
