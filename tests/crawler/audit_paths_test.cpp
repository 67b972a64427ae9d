#include "crawler/audit_paths.h"

#include "core/text.h"
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orv {
namespace {

namespace fs = std::filesystem;

// Points the audits folder and the time zone at fixed values for one test.
class AuditPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ")) {
            savedZone_ = zone;
        }
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        ::setenv("ORVANTA_AUDITS_DIR", (sandbox_.path() / "audits").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ORVANTA_AUDITS_DIR");
        if (savedZone_) {
            ::setenv("TZ", savedZone_->c_str(), 1);
        }
        else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    fs::path audits() const { return sandbox_.path() / "audits"; }

    static std::string readAll(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    test::SandboxDir sandbox_;
    std::optional<std::string> savedZone_;
};

TEST_F(AuditPathsTest, HostPart)
{
    const struct {
        const char* address;
        const char* host;
    } cases[] = {
        {"http://192.0.2.10:8080/some/path", "192.0.2.10"},
        {"https://Example.COM/", "Example.COM"},
        {"https://example.com:443", "example.com"},
        {"https://пример.рф/страница", "xn--e1afmkfd.xn--p1ai"},
        {"http://[2001:db8::1]:8080/", "2001_db8__1"},
        {"https://user:pw@host.test/", "host.test"},
        {"https://under_score.test/", "under_score.test"},
        {"", "audit"},
        {"crawl", "audit"},
        {"http://[::1/", "audit"},
        {"http://ex\x01.com/", "audit"},
        {"http://./", "audit"},
        {"http://../", "audit"},
        {"file:///etc/passwd", "audit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auditHostPart(c.address), c.host) << c.address;
    }
    const std::string longHost = "https://" + std::string(150, 'a') + ".test/";
    EXPECT_EQ(auditHostPart(longHost), std::string(kAuditHostPartLimit, 'a'));
}

TEST_F(AuditPathsTest, DownloadNameCarriesTheCleanedHostAlone)
{
    const struct {
        const char* address;
        const char* name;
    } cases[] = {
        {"http://192.0.2.10:8080/some/path", "192.0.2.10_report.docx"},
        {"https://shop.example:8443", "shop.example_report.docx"},
        {"http://[2001:db8::1]:8080/", "2001_db8__1_report.docx"},
        {"https://пример.рф/", "xn--e1afmkfd.xn--p1ai_report.docx"},
        {"", "_report.docx"},
        // Not a URL: the whole text, cleaned, so no quote or separator reaches the header.
        {"http://[::1/", "http______1__report.docx"},
        {"http://ex\x01.com/a\"b", "http___ex_.com_a_b_report.docx"},
        {"http://../", "audit_report.docx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auditDownloadName(c.address, "_report.docx"), c.name) << c.address;
    }
    const std::string longHost = "https://" + std::string(150, 'b') + ".test/";
    EXPECT_EQ(auditDownloadName(longHost, "_full.xlsx"), std::string(kAuditHostPartLimit, 'b') + "_full.xlsx");
}

TEST_F(AuditPathsTest, BaseNameFromOneClockReading)
{
    using namespace std::chrono;
    const auto when = sys_days{year{2024} / 5 / 1} + 9h + 5min + 7s + nanoseconds(120);
    const std::string name =
        auditBaseNameAt("http://192.0.2.10:8080/path", time_point_cast<system_clock::duration>(when));
    EXPECT_EQ(name, (audits() / "192.0.2.10_2024-05-01_09-05-07_120").string());
    EXPECT_TRUE(fs::is_directory(audits()));

    const std::string now = auditBaseName("not a url");
    EXPECT_EQ(fs::path(now).parent_path(), audits());
    EXPECT_TRUE(fs::path(now).filename().string().starts_with("audit_"));
}

TEST_F(AuditPathsTest, StoredBodies)
{
    EXPECT_EQ(writeAuditArtifact("html", "https://ex.com/", ".html", ""), "");
    EXPECT_FALSE(fs::exists(audits() / "artifacts"));

    const std::string first = writeAuditArtifact("html", "https://ex.com/", ".html", "<p>one</p>");
    const fs::path expected = audits() / "artifacts" / "html" / (shortSHA256("https://ex.com/") + ".html");
    EXPECT_EQ(first, expected.string());
    EXPECT_EQ(writeAuditArtifact("html", "  https://ex.com/ ", ".html", "<p>two</p>"), first);
    EXPECT_EQ(readAll(expected), "<p>two</p>");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(expected.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1U);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    const std::string blankA = writeAuditArtifact("html", "  ", ".html", "a");
    const std::string blankB = writeAuditArtifact("html", "", ".html", "b");
    EXPECT_FALSE(blankA.empty());
    EXPECT_NE(blankA, blankB);

    for (const char* kind : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(writeAuditArtifact(kind, "k", ".html", "x"), "") << kind;
    }
    EXPECT_EQ(writeAuditArtifact("html", "k", "/../../x", "x"), "");
}

TEST_F(AuditPathsTest, UnwritableFolderGivesAnEmptyPath)
{
    fs::create_directories(audits());
    std::ofstream(audits() / "artifacts") << "a file where the folder should be";
    EXPECT_EQ(writeAuditArtifact("html", "https://ex.com/", ".html", "x"), "");
}

} // namespace
} // namespace orv
