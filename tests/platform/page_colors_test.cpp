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

// The closed filter list of the table screen, its search field and a number
// field of the settings: readable in the default colours, and drawn in a picked
// light palette's own background and text.
TEST_P(PageColours, FormControlsAreDrawnInThePagesColours)
{
    const auto findings = run(GetParam());
    ASSERT_EQ(findings.count("error"), 0u) << findings.at("error");
    EXPECT_EQ(findings.count("filter.text") ? findings.at("filter.text") : "(missing)", "Все");
    struct Palette {
        const char* name;
        const char* background; // the fields' surface, the palette's background
        const char* text;
    };
    // The default palette, and the probe's light one.
    const Palette palettes[] = {{"default", "#0f0f13", "#e2e2f0"}, {"picked", "#f4f1ea", "#1c1c28"}};
    for (const auto& palette : palettes) {
        for (const char* control : {"", ".search", ".number"}) {
            const std::string name = std::string(palette.name) + control;
            SCOPED_TRACE(name);
            ASSERT_EQ(findings.count(name + ".error"), 0u) << findings.at(name + ".error");
            ASSERT_EQ(findings.count(name + ".contrast"), 1u) << "no snapshot measured";
            EXPECT_GE(std::stod(findings.at(name + ".contrast")), 4.5)
                << "background " << findings.at(name + ".bg") << ", text " << findings.at(name + ".text");
            EXPECT_TRUE(near(findings.at(name + ".bg"), palette.background, 3));
            // The font's digits are too thin to cover a whole pixel anywhere,
            // so a number's text never reaches its colour in full.
            if (std::string(control) != ".number") {
                EXPECT_TRUE(near(findings.at(name + ".text"), palette.text, 3));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, PageColours, ::testing::Values("Adwaita", "Adwaita:dark"),
                         [](const auto& theme) {
                             return std::string(theme.param) == "Adwaita" ? std::string("Light") : std::string("Dark");
                         });

} // namespace
} // namespace orv::test
