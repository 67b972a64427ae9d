// The fixture document opened by the programs users open it with: LibreOffice
// (converted to PDF, read back with pdftotext) and python-docx.

#include "reports/docx.h"

#include "tests/reports/docx_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace orv {
namespace {

// Fixed paths: a test is skipped when its program is not at exactly this place, even if PATH would
// find another copy.
constexpr const char* kSoffice = "/usr/bin/soffice";
constexpr const char* kPdftotext = "/usr/bin/pdftotext";
constexpr const char* kPython = "/usr/bin/python3";

bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// HOME lies in the sandbox, so what a program stores under its home directory goes there. The
// UTF-8 locale lets Python print the Cyrillic text it reads.
std::vector<std::string> environmentFor(const test::SandboxDir& folder)
{
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + folder.path().string()};
}

// Collects the pieces from the writer in memory and writes the file once. The check is an EXPECT
// because ASSERT macros can only be used in functions that return void.
std::filesystem::path writeFixture(const test::SandboxDir& folder)
{
    std::string bytes;
    const Status status = generateDocxToWriter(
        [&](std::string_view piece) {
            bytes.append(piece);
            return ok();
        },
        test::docxFixtureText());
    EXPECT_TRUE(status);
    const auto path = folder / "fixture_report.docx";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before another program opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(DocxReaders, LibreOfficeConvertsItToPdfWithTitleHeadingAndBullets)
{
    if (!executable(kSoffice) || !executable(kPdftotext)) {
        GTEST_SKIP() << "needs libreoffice-writer-nogui and poppler-utils";
    }
    test::SandboxDir folder;
    const auto docx = writeFixture(folder);
    // A profile of its own, so that parallel runs never share one.
    const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
    // The converter names its output after the input, so fixture_report.docx becomes
    // fixture_report.pdf in the --outdir folder.
    const auto convert = test::runProgram({kSoffice, profile, "--headless", "--norestore", "--convert-to", "pdf",
                                           "--outdir", folder.path().string(), docx.string()},
                                          environmentFor(folder), folder.path(), std::chrono::minutes(3));
    // The status is an optional: a run that left no exit code fails this comparison just as a
    // non-zero code does.
    ASSERT_EQ(convert.status, std::optional<int>(0)) << convert.out << convert.err;
    const auto pdf = folder / "fixture_report.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf)) << convert.out << convert.err;

    // The final "-" sends the extracted text to standard output, where the checks below can search
    // it.
    const auto text = test::runProgram({kPdftotext, "-enc", "UTF-8", pdf.string(), "-"}, environmentFor(folder),
                                       folder.path(), std::chrono::seconds(60));
    ASSERT_EQ(text.status, std::optional<int>(0)) << text.err;
    EXPECT_NE(text.out.find("Сводка аудита"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Список необходимых работ:"), std::string::npos) << text.out;
    // The fixture text has no "•", so finding one shows that the writer turned the line after the
    // works heading into a bullet.
    EXPECT_NE(text.out.find("• Обновление файла sitemap.xml"), std::string::npos) << text.out;
    // This word is not in the fixture text either; it has to come from the writer itself.
    EXPECT_NE(text.out.find("Производительность"), std::string::npos) << text.out;
}

// Prints what python-docx sees: every paragraph's text, the properties of the
// heading's run, the hyperlink relationships and the picture parts.
constexpr const char* kPythonDocxScript = R"(
import sys, docx
from docx.opc.constants import RELATIONSHIP_TYPE as RT
document = docx.Document(sys.argv[1])
for p in document.paragraphs:
    print('p', repr(p.text))
for p in document.paragraphs:
    if p.text == 'Список необходимых работ:':
        run = p.runs[0]
        print('heading', run.bold, run.font.color.rgb, run.font.size.pt, run.font.name)
rels = document.part.rels
for rid in sorted(rels):
    rel = rels[rid]
    if rel.reltype == RT.HYPERLINK:
        print('link', rid, rel.is_external, rel.target_ref)
    elif rel.reltype == RT.IMAGE:
        print('image', rid, rel.target_part.partname, rel.target_part.content_type, len(rel.target_part.blob))
print('tables', len(document.tables))
print('section', document.sections[0].page_width.mm, document.sections[0].page_height.mm)
)";

TEST(DocxReaders, PythonDocxReadsParagraphsStylesLinksAndPictures)
{
    // The path is tested first, so the probe import runs only when there is an interpreter to
    // start. The probe tells a missing docx module from a failure of the document.
    if (!executable(kPython) ||
        test::runProgram({kPython, "-c", "import docx"}, {}, std::filesystem::temp_directory_path(), test::kProcessWait)
                .status != std::optional<int>(0)) {
        GTEST_SKIP() << "needs python3-docx";
    }
    test::SandboxDir folder;
    const auto docx = writeFixture(folder);
    const auto run = test::runProgram({kPython, "-c", kPythonDocxScript, docx.string()}, environmentFor(folder),
                                      folder.path(), std::chrono::seconds(60));
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
    const std::string& out = run.out;
    // The script prints repr(), hence the quotes. The empty paragraph after the second title line
    // has no counterpart in the fixture text, where the next line follows directly.
    EXPECT_NE(out.find("p 'Сводка аудита'\np ''\np 'Сводка аудита'\np ''\n"), std::string::npos) << out;
    EXPECT_NE(out.find("p '• Обновление файла sitemap.xml'\np ''\n"), std::string::npos) << out;
    // repr() shows the tab as a backslash and a t, so the backslash is doubled here. The control
    // character after "и" must be gone.
    EXPECT_NE(out.find("p 'Табуляция\\tиуправляющий <символ> & \"кавычки\"'"), std::string::npos) << out;
    EXPECT_NE(out.find("heading True 4D2469 9.0 Arial\n"), std::string::npos) << out;
    // rId1 belongs to the styles, so links start at rId2. The script sorts the ids, which puts
    // these two lines next to each other.
    EXPECT_NE(out.find("link rId2 True https://example.com/a?x=1&y=2\n"
                       "link rId3 True http://example.org/путь\n"),
              std::string::npos)
        << out;
    // A third link would mean that a repeated address got its own id or that the upper-case HTTPS
    // address was linked.
    EXPECT_EQ(out.find("link rId4"), std::string::npos) << out;
    // The equal length shows that the spaces inside this picture's Base64 did not change the
    // decoded bytes.
    EXPECT_NE(out.find("image rImg1 /word/media/image1.png image/png " + std::to_string(test::pngBytes().size())),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("image rImg2 /word/media/image2.jpg image/jpeg"), std::string::npos) << out;
    EXPECT_NE(out.find("tables 4\n"), std::string::npos) << out;
    // A width of 11906 twentieths of a point is about 210.009 mm, so only the start of the number
    // is compared.
    EXPECT_NE(out.find("section 210.0"), std::string::npos) << out;
}

} // namespace
} // namespace orv
