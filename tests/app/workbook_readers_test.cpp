// The workbooks the routes and the export job write, opened by openpyxl through
// the system's Python, as a user's spreadsheet tools open them.
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"
#include "tests/support/subprocess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::callAPI;

// Checks the xlsx files the routes write by having a spreadsheet library open them. Crawl pages,
// issues and a comparison go in through state_, callAPI produces the workbooks, and a Python child
// process dumps them as JSON that the tests hold against the input. The set-up skips the tests
// when openpyxl cannot be imported; otherwise it stores twelve pages, and the expected row counts
// rest on those. One test follows the same audit out through the job, the save and the download,
// the other feeds in texts longer than a cell and pins where they are cut.
constexpr const char* kPython = "/usr/bin/python3";

// Per workbook named on the command line: each sheet's title, frozen cell and
// rows of values (an empty cell as "").
constexpr const char* kDumpScript = R"(
import sys, json, openpyxl
books = []
for path in sys.argv[1:]:
    book = openpyxl.load_workbook(path)
    books.append([{'title': ws.title, 'freeze': ws.freeze_panes,
                   'rows': [['' if c.value is None else c.value for c in row] for row in ws.iter_rows()]}
                  for ws in book.worksheets])
print(json.dumps(books, ensure_ascii=False))
)";

class WorkbookReaders : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        // sandbox_ and state_ belong to the base fixture, so its set-up runs before anything here
        // uses them.
        IsolatedRoutesTest::SetUp();
        const fs::path folder = sandbox_ / "python";
        fs::create_directories(folder);
        // The probe runs with the environment and folder of the later dump, so an import that
        // works here speaks for the real run.
        const auto probe =
            test::runProgram({kPython, "-c", "import openpyxl"}, environment(), folder, test::kProcessWait);
        // GTEST_SKIP returns from SetUp, so no crawl is stored and the test body does not run.
        if (::access(kPython, X_OK) != 0 || probe.status != std::optional<int>(0)) {
            GTEST_SKIP() << "openpyxl is not installed for " << kPython;
        }
        const std::string site = "https://shop.test:8443";
        std::vector<PageResult> rows;
        // Pages p0 to p11, of which p3 alone answers 404: the tests expect 12 + 1 = 13 rows on the
        // Internal sheet and 1 + 1 = 2 on the 404 sheet.
        for (int i = 0; i < 12; ++i) {
            rows.push_back(
                test::page(site + "/p" + std::to_string(i), i == 3 ? 404 : 200, "Страница " + std::to_string(i)));
        }
        test::storeCrawl(state_, site, std::move(rows), {test::link(site + "/p0", site + "/p3", "html", true)});
    }

    // The UTF-8 locale matters because the dump script prints with ensure_ascii=False, so Cyrillic
    // cells reach stdout as raw text.
    std::vector<std::string> environment() const
    {
        return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + sandbox_.path().string()};
    }

    // Returns one element per book in the order given, so openpyxl(books)[i][j] is sheet j of book
    // i. Output that does not parse fails the test and comes back as an empty array; callers
    // therefore assert the size before they index.
    nlohmann::json openpyxl(const std::vector<fs::path>& books) const
    {
        std::vector<std::string> argv{kPython, "-c", kDumpScript};
        for (const auto& book : books) {
            argv.push_back(book.string());
        }
        const auto run = test::runProgram(argv, environment(), sandbox_ / "python", 120s);
        // ASSERT_* cannot be used in a function that returns a value, so a failure is recorded and
        // the parse still runs.
        EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
        const auto parsed = nlohmann::json::parse(run.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << run.out;
        return parsed.is_discarded() ? nlohmann::json::array() : parsed;
    }

    // Polls about every 10 ms until the progress reaches 100 or 120 seconds have passed. On a
    // timeout the last, unfinished job is returned, so the caller has to check its status.
    nlohmann::json finishedJob(const std::string& id)
    {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        nlohmann::json job;
        do {
            std::this_thread::sleep_for(10ms);
            const HttpReply reply = callAPI(program_, "GET", "/api/export/status", "id=" + id);
            EXPECT_EQ(reply.status, 200) << reply.body;
            job = nlohmann::json::parse(reply.body).at("job");
        } while (job.value("progress", 0) < 100 && std::chrono::steady_clock::now() < deadline);
        return job;
    }
};

TEST_F(WorkbookReaders, TheJobTheRoutesAndTheDownloadGiveWorkbooksOpenpyxlOpens)
{
    const HttpReply started = callAPI(program_, "POST", "/api/export/start", "", R"({"kind":"xlsx"})");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto job = finishedJob(nlohmann::json::parse(started.body).at("job").at("id"));
    ASSERT_EQ(job.value("status", ""), "done") << job.dump();
    EXPECT_EQ(job.value("message", ""), "XLSX готов");
    const fs::path jobBook = job.value("path", "");

    const HttpReply saved = callAPI(program_, "GET", "/api/save/xlsx");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const fs::path savedBook = nlohmann::json::parse(saved.body).at("path").get<std::string>();

    const HttpReply download = callAPI(program_, "GET", "/api/export/xlsx");
    ASSERT_EQ(download.status, 200) << download.body;
    const fs::path downloaded = sandbox_ / "python" / "download.xlsx";
    // The stream is a temporary: it is closed at the end of this statement, so the bytes are on
    // disk before Python opens the file.
    std::ofstream(downloaded, std::ios::binary) << download.body;

    CompareReport compare;
    compare.Rows = {CompareRow{"https://shop.test:8443/p1", "changed", "title", "Старый", "Новый", "medium"}};
    state_.replaceCompare(compare);
    const HttpReply compared = callAPI(program_, "GET", "/api/save/comparexlsx");
    ASSERT_EQ(compared.status, 200) << compared.body;
    const fs::path compareBook = nlohmann::json::parse(compared.body).at("path").get<std::string>();

    const auto books = openpyxl({jobBook, savedBook, downloaded, compareBook});
    ASSERT_EQ(books.size(), 4u);
    // Books 0 to 2 are one audit by three ways and must look alike; book 3 is the comparison,
    // checked apart.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& sheets = books[i];
        ASSERT_EQ(sheets.size(), 17u) << i;
        for (const auto& sheet : sheets) {
            // openpyxl names the top left cell of the part that scrolls, so A2 means that just the
            // header row is frozen.
            EXPECT_EQ(sheet.at("freeze"), "A2") << i << " " << sheet.at("title");
        }
        const auto& internal = sheets[1];
        EXPECT_EQ(internal.at("title"), "Internal");
        const auto& rows = internal.at("rows");
        ASSERT_EQ(rows.size(), 13u) << "the header and every page";
        EXPECT_EQ(rows[1][0], "https://shop.test:8443/p0");
        // The rows keep the crawl's order: sorted as text, p11 would come before p2.
        EXPECT_EQ(rows[12][0], "https://shop.test:8443/p11");
        EXPECT_EQ(sheets[2].at("title"), "404");
        EXPECT_EQ(sheets[2].at("rows").size(), 2u);
    }
    const auto& comparison = books[3];
    ASSERT_EQ(comparison.size(), 1u);
    const auto& rows = comparison[0].at("rows");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], nlohmann::json::array({"URL", "Change", "Field", "Before", "After", "Severity"}));
    EXPECT_EQ(rows[1],
              nlohmann::json::array({"https://shop.test:8443/p1", "changed", "title", "Старый", "Новый", "medium"}));
}

// Characters as Excel counts them: UTF-16 code units.
std::size_t utf16Units(const std::string& text)
{
    std::size_t units = 0;
    for (const char byte : text) {
        const auto b = static_cast<unsigned char>(byte);
        // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up starts a
        // character that takes a surrogate pair. "a😀" is five bytes and counts 1 + 2 = 3 units.
        if ((b & 0xC0) != 0x80) {
            units += b >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// A user's spreadsheet keeps every cell of the routes' workbooks: an issue
// listing more URLs than a cell holds ends at a whole URL with the count of the
// rest, and a comparison text longer than a cell is cut at a character.
TEST_F(WorkbookReaders, CellsOfTheRoutesWorkbooksStayWithinWhatACellHolds)
{
    IssueRecord listed;
    listed.Code = "missing_description";
    listed.Severity = "medium";
    listed.Title = "Missing Description";
    // Each URL takes 35 to 38 UTF-16 units, so 3000 of them are far beyond one cell. Cyrillic and
    // an emoji make bytes, characters and units differ, which shows a limit counted in the wrong
    // one.
    for (int i = 0; i < 3000; ++i) {
        listed.URLs.push_back(SharedText("https://shop.test:8443/каталог/😀/" + std::to_string(i)));
    }
    listed.Count = 3000;
    state_.replaceIssues({listed});
    CompareReport compare;
    compare.Rows = {CompareRow{"https://shop.test:8443/p1", "changed", "title", std::string(40000, 'a'), "b", "low"}};
    state_.replaceCompare(compare);

    const HttpReply saved = callAPI(program_, "GET", "/api/save/xlsx");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const HttpReply compared = callAPI(program_, "GET", "/api/save/comparexlsx");
    ASSERT_EQ(compared.status, 200) << compared.body;
    const auto books = openpyxl({nlohmann::json::parse(saved.body).at("path").get<std::string>(),
                                 nlohmann::json::parse(compared.body).at("path").get<std::string>()});
    ASSERT_EQ(books.size(), 2u);

    for (const auto& book : books) {
        for (const auto& sheet : book) {
            for (const auto& row : sheet.at("rows")) {
                for (const auto& cell : row) {
                    if (cell.is_string()) {
                        EXPECT_LE(utf16Units(cell.get<std::string>()), 32767u) << sheet.at("title");
                    }
                }
            }
        }
    }
    const auto& issues = books[0][12];
    ASSERT_EQ(issues.at("title"), "Issues");
    ASSERT_EQ(issues.at("rows").size(), 2u);
    const std::string urls = issues.at("rows")[1][7];
    // A kept URL ends with a line break and the closing count has none, so the line breaks give
    // the number of URLs kept.
    const auto kept = static_cast<std::size_t>(std::count(urls.begin(), urls.end(), '\n'));
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, 3000u);
    const auto listedWith = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += listed.URLs[i] + "\n";
        }
        return text + "… ещё " + std::to_string(3000 - count) + " URL";
    };
    EXPECT_EQ(urls, listedWith(kept));
    // With one more URL the text would pass the limit, even with the remaining count adjusted, so
    // the cut comes as late as it can.
    EXPECT_GT(utf16Units(listedWith(kept + 1)), 32767u) << "as many URLs as fit";

    const std::string before = books[1][0].at("rows")[1][3];
    // The ellipsis is a single UTF-16 unit: 32766 + 1 fills the cell exactly.
    EXPECT_EQ(before, std::string(32766, 'a') + "…");
}

} // namespace
} // namespace orv
