/*
 * Renders audits with the built-in template and compares them with stored texts, character for
 * character. The fixture audit goes through both the explicit template call and buildReportText,
 * which must agree.
 */
#include "reports/renderer.h"

#include "tests/reports/config_sandbox.h"
#include "tests/reports/report_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv {
namespace {

// Binary mode keeps line ends as they are stored.
std::string readGolden(const char* name)
{
    std::ifstream in(std::filesystem::path(ORV_TEST_DATA_DIR) / "golden" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StandardReportTest, FixtureAuditMatchesTheGoldenText)
{
    test::ConfigSandbox config; // no active template: the built-in one
    const std::string golden = readGolden("standard_report.txt");
    // A file that cannot be opened reads as an empty string, so this tells a missing golden apart
    // from a wrong rendering.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(renderAuditTemplate(defaultTechnicalAuditTemplate(), test::standardFixtureReport()), golden);
    EXPECT_EQ(buildReportText(test::standardFixtureReport()), golden);
}

TEST(StandardReportTest, SampleAuditMatchesTheGoldenPreview)
{
    EXPECT_EQ(renderAuditTemplate(defaultTechnicalAuditTemplate(), samplePreviewReport()),
              readGolden("sample_preview.txt"));
}

} // namespace
} // namespace orv
