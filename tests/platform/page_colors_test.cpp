// The assembled page in the real window under Xvfb: the form controls WebKitGTK
// draws must carry the page's own colours whatever the desktop theme, which a
// headless browser cannot show.

#include "tests/support/desktop_session.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using Findings = std::map<std::string, std::string>;

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

std::optional<Colour> parseHex(const std::string& text)
{
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    const auto part = [&](int at) { return static_cast<int>(std::strtol(text.substr(at, 2).c_str(), nullptr, 16)); };
    return Colour{part(1), part(3), part(5)};
}

testing::AssertionResult near(const std::string& drawn, const std::string& want, int tolerance)
{
    const auto a = parseHex(drawn);
    const auto b = parseHex(want);
    if (!a || !b) {
        return testing::AssertionFailure() << "not a colour: " << drawn;
    }
    if (std::abs(a->red - b->red) > tolerance || std::abs(a->green - b->green) > tolerance ||
        std::abs(a->blue - b->blue) > tolerance) {
        return testing::AssertionFailure() << drawn << " is not within " << tolerance << " of " << want;
    }
    return testing::AssertionSuccess();
}

class PageColours : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!DesktopSession::xvfbAvailable()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        session_.emplace();
        ASSERT_FALSE(session_->display().empty());
    }

    // The probe on the form-colors script, with the desktop theme given.
    Findings run(const std::string& gtkTheme)
    {
        auto env = session_->environment();
        if (!gtkTheme.empty()) {
            env.push_back("GTK_THEME=" + gtkTheme);
        }
        const auto report = session_->folder() / "form-colors.txt";
        const auto out = session_->folder() / "probe.out";
        const auto err = session_->folder() / "probe.err";
        Subprocess probe({ORV_PAGE_PROBE, "form-colors", report.string(), ORV_ASSEMBLED_PAGE}, env, out, err);
        EXPECT_EQ(probe.wait(kProcessWait), std::optional<int>(0)) << "probe stderr:\n" << readFile(err);
        Findings findings;
        std::istringstream lines(readFile(report));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                findings[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return findings;
    }

    std::optional<DesktopSession> session_;
};

// The closed filter list of the table screen: readable in the default
// colours, and drawn in a picked light palette's own background and text.
TEST_P(PageColours, TheFilterListIsDrawnInThePagesColours)
{
    const auto findings = run(GetParam());
    ASSERT_EQ(findings.count("error"), 0u) << findings.at("error");
    for (const char* name : {"default", "picked"}) {
        ASSERT_EQ(findings.count(std::string(name) + ".error"), 0u) << findings.at(std::string(name) + ".error");
        ASSERT_EQ(findings.count(std::string(name) + ".contrast"), 1u) << name << ": no snapshot measured";
    }
    EXPECT_EQ(findings.at("filter.text"), "Все");
    EXPECT_GE(std::stod(findings.at("default.contrast")), 4.5)
        << "background " << findings.at("default.bg") << ", text " << findings.at("default.text");
    // The default palette: the field's background and the page's text.
    EXPECT_TRUE(near(findings.at("default.bg"), "#0f0f13", 3));
    EXPECT_TRUE(near(findings.at("default.text"), "#e2e2f0", 3));
    // The probe's light palette: background #f4f1ea, text #1c1c28.
    EXPECT_TRUE(near(findings.at("picked.bg"), "#f4f1ea", 3));
    EXPECT_TRUE(near(findings.at("picked.text"), "#1c1c28", 3));
    EXPECT_GE(std::stod(findings.at("picked.contrast")), 4.5);
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, PageColours, ::testing::Values("Adwaita", "Adwaita:dark"),
                         [](const auto& theme) {
                             return std::string(theme.param) == "Adwaita" ? std::string("Light") : std::string("Dark");
                         });

} // namespace
} // namespace orv::test
