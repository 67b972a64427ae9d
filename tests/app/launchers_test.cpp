#include "app/launchers.h"

#include "platform/launcher.h"
#include "tests/support/recording_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;

using RecordingBackend = test::RecordingLauncher;

class LaunchersTest : public ::testing::Test {
protected:
    void use(RecordingBackend& backend) { platform::setLaunchBackend(&backend); }
    void TearDown() override { platform::setLaunchBackend(nullptr); }
};

TEST_F(LaunchersTest, OnlyWebAddressesAreOpened)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://ex.com/a?b=1&c=|^\"x\"", true},
        {"HTTP://ex.com", true},
        {"http://ex.com:8080/", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https:///path", false},
        {"https://ex.com/a b", false},
        {"https://ex.com/\n--new-window", false},
        {"ftp://ex.com/", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        RecordingBackend backend(0);
        use(backend);
        openBrowser(url, 0ms);
        EXPECT_EQ(isWebAddress(url), accepted) << url;
        EXPECT_EQ(backend.calls.size(), accepted ? 1u : 0u) << url;
    }
}

TEST_F(LaunchersTest, ChainTriesEachLauncherWithTheAddressAsOneArgument)
{
    const std::string url = "https://ex.com/?q=a&b=c|d";
    const std::vector<std::vector<std::string>> chain = {
        {"<default>", url},
        {"xdg-open", url},
        {"open", url},
    };
    for (int refusals = 0; refusals <= 3; ++refusals) {
        RecordingBackend backend(refusals);
        use(backend);
        openBrowser(url, 0ms);
        const std::size_t expected = std::min<std::size_t>(static_cast<std::size_t>(refusals) + 1, chain.size());
        EXPECT_EQ(backend.calls, std::vector<std::vector<std::string>>(chain.begin(), chain.begin() + expected))
            << refusals << " refusals";
    }
}

TEST_F(LaunchersTest, FilePathsAreMadeAbsolute)
{
    RecordingBackend none(0);
    use(none);
    openFilePath("");
    EXPECT_TRUE(none.calls.empty());

    RecordingBackend backend(1);
    use(backend);
    openFilePath("audits/site_report.docx");
    const auto absolute = (std::filesystem::current_path() / "audits/site_report.docx").string();
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[0], (std::vector<std::string>{"<default>", "file://" + absolute}));
    EXPECT_EQ(backend.calls[1], (std::vector<std::string>{"xdg-open", absolute}));
}

} // namespace
} // namespace orv
