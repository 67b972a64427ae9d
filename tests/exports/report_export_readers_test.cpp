// The report files of the current audit opened by python-docx, as a user's
// word processor opens them.
#include "exports/report_export.h"

#include "store/audit_store.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/reports/config_sandbox.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace orv {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Each paragraph's text, then the heading's run properties and the link targets.
constexpr const char* kReadScript = R"(
import sys, docx
from docx.opc.constants import RELATIONSHIP_TYPE as RT
document = docx.Document(sys.argv[1])
for p in document.paragraphs:
    print('p', p.text)
for p in document.paragraphs:
    if p.text == sys.argv[2]:
        run = p.runs[0]
        print('heading', run.bold, run.font.color.rgb)
for rid, rel in sorted(document.part.rels.items()):
    if rel.reltype == RT.HYPERLINK:
        print('link', rel.target_ref)
)";

// Tries the import itself, since an installed Python says nothing about the docx module; a missing
// module ends the run with a non-zero status. The && keeps the program from being started when the
// interpreter is absent.
bool pythonDocxPresent()
{
    return ::access(kPython, X_OK) == 0 && test::runProgram({kPython, "-c", "import docx"}, {},
                                                            std::filesystem::temp_directory_path(), test::kProcessWait)
                                                   .status == std::optional<int>(0);
}

using ReportExportReaders = test::AuditsFolderTest;

// Produces both report kinds from one stored crawl and reads each with python-docx, which has to
// resolve the package parts and relationships as well as the text.
TEST_F(ReportExportReaders, PythonDocxReadsBothReports)
{
    if (!pythonDocxPresent()) {
        GTEST_SKIP() << "needs python3-docx";
    }
    test::ConfigSandbox config;
    AppState state;
    state.write([](AuditData& d) { d.report.SiteURL = "https://read.test"; });
    // The 404 page is what both reports have to link to; its address is looked for among the
    // hyperlink relationships below.
    test::storeCrawl(state, "https://read.test",
                     {test::page("https://read.test/", 200, "Главная"), test::page("https://read.test/gone", 404)}, {});

    // The heading goes to the script as its second argument and must equal a whole paragraph,
    // otherwise no "heading" line is printed.
    const struct {
        bool full;
        const char* title;
        const char* heading;
    } cases[] = {
        {false, "ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА", "Индексация сайта - robots.txt"},
        {true, "ПОЛНЫЙ ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА", "Страницы с 404 ошибкой"},
    };
    for (const auto& c : cases) {
        const Result<std::string> path = exportCurrentAuditDOCXJob(state, "", c.full);
        ASSERT_TRUE(path) << path.error().message;
        const auto run = test::runProgram({kPython, "-c", kReadScript, *path, c.heading},
                                          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, outside(), std::chrono::seconds(60));
        ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
        // The script prints paragraphs in document order, so this requires the title to be the
        // very first one, with nothing after it.
        EXPECT_TRUE(run.out.starts_with(std::string("p ") + c.title + "\n")) << run.out;
        // python-docx gives True for bold only when the run itself sets it; an inherited value
        // would print None.
        EXPECT_NE(run.out.find("heading True 4D2469\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("link https://read.test/gone\n"), std::string::npos) << run.out;
    }
}

} // namespace
} // namespace orv
