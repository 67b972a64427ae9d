#include "analysis/crawl_file.h"

#include "analysis/archive_paths.h"
#include "analysis/compare.h"
#include "analysis/detail/row_packer.h"
#include "analysis/issues_library.h"
#include "core/json.h"
#include "tests/analysis/archive_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>

namespace orv {
namespace {

using test::link;
using test::page;
using test::readAll;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::filesystem::path kFixtures = std::filesystem::path(ORV_TEST_DATA_DIR) / "fixtures";

class CrawlFileTest : public test::AuditsFolderTest {
protected:
    // Three pages (two sharing a title, one 404), one external URL, three links,
    // one redirect issue, secrets in the settings, no sitemap URLs, no library.
    void fillAudit(AppState& state)
    {
        PageResult home = page("https://example.test/", 200, "Shop & Co");
        home.ContentType = SharedText("text/html");
        home.Outlinks = {SharedText("https://example.test/a"), SharedText("https://example.test/b")};
        home.Links = 2;
        home.LinkScore = 0.5;
        home.Readability = 75;
        PageResult a = page("https://example.test/a", 200, "Shop & Co");
        a.ContentType = SharedText("text/html");
        a.Outlinks = {SharedText("https://example.test/")};
        a.Links = 1;
        a.RawHTMLPath = SharedText("/audits/artifacts/html/0123456789abcdef.html");
        PageResult b = page("https://example.test/b", 404, "<Missing>");
        test::storeCrawl(state, "https://example.test", {home, a, b},
                         {link(home.URL, a.URL, "html", true), link(home.URL, b.URL, "html", true),
                          link(a.URL, home.URL, "html", true)});
        PageResult external = page("https://other.test/", 200);
        external.IsExternal = true;
        state.addExternal(external);
        RedirectIssue issue;
        issue.URL = "https://example.test/old";
        issue.Issue = SharedText("redirect_chain");
        issue.Chain = {"https://example.test/old", "https://example.test/a"};
        issue.Status = 301;
        state.replaceIssueTables({issue}, {}, {}, {});
        state.write([](AuditData& d) {
            d.params.URL = "https://crawl-user:pw-secret@example.test";
            d.params.MaxPages = 100;
            d.params.UniquePercent = 75;
            d.params.ContentWatchKey = "cw-secret";
            d.params.PageSpeedKey = "ps-secret";
            d.params.CustomHeaders =
                "Authorization: Bearer token\nX-Test: 1\r\ncookie: a=b\nX-Api-Key: k1\nx-auth-token: t1";
            d.logs = {"10:00:00  Старт", "10:00:01  Готово"};
        });
    }

    std::string encoded(const CrawlFile& file)
    {
        std::ostringstream out;
        EXPECT_TRUE(writeCrawlFile(out, file));
        return out.str();
    }
};

TEST_F(CrawlFileTest, FixtureAuditEncodesToTheGoldenFile)
{
    AppState state;
    fillAudit(state);
    CrawlFile file = currentCrawlFile(state);
    file.CreatedAt = "2024-05-01T09:05:07+03:00";
    std::string text = encoded(file);
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(kFixtures / "golden.wrcrawl.json", std::ios::binary) << text;
    }
    EXPECT_EQ(text, readAll(kFixtures / "golden.wrcrawl.json"));
}

TEST_F(CrawlFileTest, SavedFileHoldsTheFileFormAndNoSecrets)
{
    AppState state;
    fillAudit(state);
    state.write([](AuditData& d) {
        d.params.URLList = "https://crawl-user:pw-secret@example.test/a\n//crawl-user:pw-secret@example.test/b";
    });
    auto now = std::chrono::system_clock::now();
    Result<std::string> saved = saveCrawlFile(state, now);
    ASSERT_TRUE(saved) << saved.error().message;
    std::filesystem::path path(*saved);
    EXPECT_EQ(path.parent_path(), audits());
    EXPECT_TRUE(path.filename().string().starts_with("example.test_"));
    EXPECT_TRUE(path.filename().string().ends_with(".wrcrawl.json"));

    std::string text = readAll(path);
    EXPECT_EQ(text, encoded(currentCrawlFile(state, now)));
    EXPECT_EQ(text.back(), '}');
    EXPECT_THAT(text, HasSubstr("\"title\": \"Shop \\u0026 Co\""));
    EXPECT_THAT(text, HasSubstr("\"link_score\": 0.5"));
    EXPECT_THAT(text, HasSubstr("\"uniquePercent\": 75,"));
    EXPECT_THAT(text, HasSubstr("\"contentWatchKey\": \"\""));
    EXPECT_THAT(text, HasSubstr("\"pageSpeedKey\": \"\""));
    EXPECT_THAT(
        text, HasSubstr("\"customHeaders\": \"Authorization:\\nX-Test: 1\\r\\ncookie:\\nX-Api-Key:\\nx-auth-token:\""));
    EXPECT_THAT(text, HasSubstr("\"sitemap_urls\": null"));
    EXPECT_THAT(text, HasSubstr("\"desc_dupes\": []"));
    for (const char* absent : {"\"canonical_issues\"", "\"hreflang_issues\"", "\"sitemap_issues\"", "\"issues\""}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    EXPECT_THAT(text, HasSubstr("\"url\": \"https://example.test\","));
    EXPECT_THAT(text, HasSubstr("\"urlList\": \"https://example.test/a\\n//example.test/b\","));
    EXPECT_EQ(text.find("crawl-user"), std::string::npos);
    EXPECT_EQ(text.find("pw-secret"), std::string::npos);
    // The store keeps its secrets; only the file loses them.
    EXPECT_EQ(state.read([](const AuditData& d) { return d.params.PageSpeedKey; }), "ps-secret");
    EXPECT_EQ(state.read([](const AuditData& d) { return d.params.URL; }), "https://crawl-user:pw-secret@example.test");
}

TEST_F(CrawlFileTest, SaveOpenSaveGivesTheSameBytes)
{
    AppState first;
    fillAudit(first);
    auto now = std::chrono::system_clock::now();
    Result<std::string> saved = saveCrawlFile(first, now);
    ASSERT_TRUE(saved);

    AppState second;
    Result<std::string> opened = loadCrawlFile(second, *saved);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, *saved);
    Result<std::string> again = saveCrawlFile(second, now);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *saved);
    EXPECT_EQ(readAll(*again), readAll(*saved));
}

TEST_F(CrawlFileTest, NothingToSaveWritesNoFile)
{
    AppState state;
    state.write([](AuditData& d) { d.baseURL = "https://example.test"; });
    Result<std::string> saved = saveCrawlFile(state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "no crawl data");
    EXPECT_TRUE(auditEntries().empty());

    PageResult external = page("https://other.test/", 200);
    external.IsExternal = true;
    state.addExternal(external);
    EXPECT_TRUE(saveCrawlFile(state));
}

TEST_F(CrawlFileTest, UnencodableValueFailsAndLeavesNoFile)
{
    AppState state;
    PageResult row = page("https://example.test/", 200);
    row.LinkScore = std::numeric_limits<double>::quiet_NaN();
    test::storeCrawl(state, "https://example.test", {row}, {});
    Result<std::string> saved = saveCrawlFile(state);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(auditEntries().empty()); // no final file, no temporary either
}

// ---------------------------------------------------------------------------
// Opening

class OpenCrawlFileTest : public CrawlFileTest {
protected:
    // A previous audit that failed openings must leave exactly as it is.
    void fillPrevious(AppState& state)
    {
        PageResult row = page("https://before.test/", 200, "Before");
        row.Outlinks = {SharedText("https://before.test/x")};
        test::storeCrawl(state, "https://before.test", {row}, {});
        state.write([](AuditData& d) { d.logs = {"old line"}; });
    }

    void expectPreviousKept(const AppState& state)
    {
        state.read([](const AuditData& d) {
            EXPECT_EQ(d.baseURL, "https://before.test");
            ASSERT_EQ(d.internal.size(), 1u);
            EXPECT_EQ(d.internal[0]->Title, "Before");
            EXPECT_EQ(d.logs.size(), 1u);
            EXPECT_FALSE(d.done);
        });
        EXPECT_EQ(state.inlinks().Count("https://before.test/x"), 1u);
    }

    std::string copyFixture(const std::string& name)
    {
        std::filesystem::copy_file(kFixtures / name, audits() / name);
        return name;
    }
};

// A file of an earlier version: error pages whose `indexed` reads "yes", a
// download, and a library made by the rules of then, which took the download
// for a page without a title and the two error bodies for one duplicate title.
TEST_F(OpenCrawlFileTest, FileOfAnEarlierVersionOpensAndComparesAsBefore)
{
    const std::string name = copyFixture("before_page_rule.wrcrawl.json");
    Result<OpenedCrawlFile> older = readCrawlFile(name);
    ASSERT_TRUE(older) << older.error().message;
    AppState state;
    ASSERT_TRUE(loadCrawlFile(state, name));
    const auto indexedOf = [](const PageRows& rows) {
        std::vector<std::string> indexed;
        for (const PageRow& row : rows) {
            indexed.push_back(row->Indexed);
        }
        return indexed;
    };
    const std::vector<std::string> stored{"yes", "yes", "no", "", "yes"};
    EXPECT_EQ(indexedOf(older->file.Internal), stored);
    state.read([&](const AuditData& d) {
        EXPECT_EQ(indexedOf(d.internal), stored) << "the stored field is read as it stands";
        EXPECT_EQ(d.issues.size(), 8u) << "the stored library is kept";
    });

    // Saved again by this version and compared with itself: nothing changed.
    Result<std::string> saved = saveCrawlFile(state);
    ASSERT_TRUE(saved) << saved.error().message;
    Result<OpenedCrawlFile> resaved = readCrawlFile(*saved);
    ASSERT_TRUE(resaved) << resaved.error().message;
    EXPECT_EQ(indexedOf(resaved->file.Internal), stored);
    EXPECT_TRUE(compareCrawlFiles(name, *saved, older->file, resaved->file).Rows.empty());

    // With its library made again by today's rules, the error rows compare
    // unchanged; only the content issues of the rows that are not pages go.
    CrawlFile today = resaved->file;
    today.Issues = buildIssuesLibrary(
        today.Internal, today.SiteInfo,
        IssueTables{today.RedirectIssues, today.CanonicalIssues, today.HreflangIssues, today.SitemapIssues});
    std::set<std::string> gone;
    for (const CompareRow& row : compareCrawlFiles(name, *saved, older->file, today).Rows) {
        EXPECT_EQ(row.Change, "issue_disappeared") << row.URL << " " << row.Field;
        gone.insert(row.Field + " " + row.URL);
    }
    EXPECT_EQ(gone, (std::set<std::string>{"duplicate_title https://old.test/gone",
                                           "duplicate_title https://old.test/missing",
                                           "missing_title https://old.test/example.py"}));
}

// The file is decoded from its descriptor through the reader's window: every
// fixture, and the golden file cut anywhere, gives what its whole text gives,
// records and errors alike.
TEST_F(OpenCrawlFileTest, FilesReadFromTheirDescriptorDecodeAsTheirWholeText)
{
    const auto written = [](const Result<CrawlFile>& file) {
        if (!file) {
            return "error: " + file.error().message;
        }
        std::ostringstream out;
        EXPECT_TRUE(writeCrawlFile(out, *file));
        return out.str();
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name :
         {"golden.wrcrawl.json", "legacy.wrcrawl.json", "before_page_rule.wrcrawl.json", "fraction_status.wrcrawl.json",
          "truncated.wrcrawl.json", "wrong_type.wrcrawl.json", "top_null.wrcrawl.json"}) {
        files.emplace_back(name, readAll(kFixtures / name));
    }
    const std::string golden = files.front().second;
    for (std::size_t cut = 0; cut < golden.size(); cut += golden.size() / 40 + 1) {
        files.emplace_back("cut" + std::to_string(cut) + ".wrcrawl.json", golden.substr(0, cut));
    }
    for (const auto& [name, text] : files) {
        const std::filesystem::path path = writeFile(name, text);
        const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd) << name;
        EXPECT_EQ(written(decodeCrawlFile(fd.get(), path.string())), written(decodeCrawlFile(text))) << name;
    }
}

// A file with its issue tables and library is read for a comparison without
// its snippets and links; the comparison is the one of the files read whole.
TEST_F(OpenCrawlFileTest, CompareReadsOnlyWhatItComparesAndComparesAlike)
{
    AppState state;
    ASSERT_TRUE(loadCrawlFile(state, copyFixture("before_page_rule.wrcrawl.json")));
    state.write([](AuditData& d) {
        if (d.redirectIssues.empty()) {
            RedirectIssue moved;
            moved.URL = "https://old.test/moved";
            d.redirectIssues = {moved};
        }
        auto changed = std::make_shared<PageResult>(*d.internal.front());
        changed->Title = "Changed";
        changed->SourceHTML = PackedText("<html>" + std::string(4000, 'x'));
        d.internal.front() = changed;
    });
    Result<std::string> newer = saveCrawlFile(state);
    ASSERT_TRUE(newer) << newer.error().message;
    const std::string older = "before_page_rule.wrcrawl.json";
    for (const std::string& name : {older, *newer}) {
        Result<OpenedCrawlFile> reduced = readCrawlFileForCompare(name);
        ASSERT_TRUE(reduced) << reduced.error().message;
        for (const PageRow& row : reduced->file.Internal) {
            EXPECT_TRUE(row->SourceHTML.empty() && row->TextSnippet.empty() && row->Outlinks.empty()) << row->URL;
        }
        EXPECT_TRUE(reduced->file.Links.empty() && reduced->file.External.empty());
    }
    const auto rowsOf = [&](const OpenedCrawlFile& a, const OpenedCrawlFile& b) {
        return json::toCompact(compareCrawlFiles(a.path, b.path, a.file, b.file, {}).Rows);
    };
    const std::string whole = rowsOf(*readCrawlFile(older), *readCrawlFile(*newer));
    EXPECT_NE(whole, "null");
    EXPECT_EQ(rowsOf(*readCrawlFileForCompare(older), *readCrawlFileForCompare(*newer)), whole);
}

// The compare never builds a row's snippets, but checks them as opening does:
// a file whose snippet is broken fails the compare with the open's error.
TEST_F(OpenCrawlFileTest, CompareFailsOnABrokenSnippetAsTheOpenDoes)
{
    const std::string tables =
        R"("redirect_issues":[{"url":"https://x.test/o"}],"issues":[{"code":"c","severity":"low","urls":null}])";
    const std::vector<std::string> snippets = {R"(5)", R"("bad \q escape")", R"("cut \u12)"};
    for (const std::string& snippet : snippets) {
        SCOPED_TRACE(snippet);
        writeFile("broken.wrcrawl.json", R"({"base_url":"https://x.test","internal":[{"url":"https://x.test/",)"
                                         R"("text_snippet":"fine","source_snippet":)" +
                                             snippet + "}]," + tables + "}");
        Result<OpenedCrawlFile> opened = readCrawlFile("broken.wrcrawl.json");
        Result<OpenedCrawlFile> compared = readCrawlFileForCompare("broken.wrcrawl.json");
        ASSERT_FALSE(opened);
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error().message, opened.error().message);
    }
    writeFile("fine.wrcrawl.json", R"({"base_url":"https://x.test","internal":[{"url":"https://x.test/",)"
                                   R"("title":"T","source_snippet":"<p>\u003cok\u003e \"q\" \ud83d\ude00</p>"}],)" +
                                       tables + "}");
    Result<OpenedCrawlFile> compared = readCrawlFileForCompare("fine.wrcrawl.json");
    ASSERT_TRUE(compared) << compared.error().message;
    ASSERT_EQ(compared->file.Internal.size(), 1u);
    EXPECT_EQ(compared->file.Internal[0]->Title, "T");
    EXPECT_TRUE(compared->file.Internal[0]->SourceHTML.empty());
}

// The build before this one, crawling with the sitemap reading off, still
// judged the pages against the sitemap it never read: the file holds a
// "sitemap" entry, a "crawled, not in sitemap" row for each page and the entry
// of those rows. Read, opened or read for a comparison, the file holds none of
// them, and stays as it is on disk. What its settings held decides: the same
// file with the reading on keeps them, as a URL list's it loses them too.
TEST_F(OpenCrawlFileTest, FileSavedWithTheSitemapReadingOffOpensWithoutItsSitemapFindings)
{
    const std::string saved = readAll(kFixtures / "sitemap_off.wrcrawl.json");
    Result<CrawlFile> asWritten = decodeCrawlFile(saved);
    ASSERT_TRUE(asWritten) << asWritten.error().message;
    ASSERT_EQ(asWritten->SitemapIssues.size(), 3u);
    std::set<std::string> written, others;
    for (const IssueRecord& issue : asWritten->Issues) {
        written.insert(issue.Code);
        if (issue.Code != "sitemap" && !issue.Code.starts_with("sitemap_")) {
            others.insert(issue.Code);
        }
    }
    ASSERT_TRUE(written.contains("sitemap") && written.contains("sitemap_crawled_url_not_in_sitemap"));
    ASSERT_FALSE(others.empty());

    const auto settingsAs = [&](bool useSitemap, bool listMode) {
        std::string text = saved;
        const auto set = [&](const std::string& key, bool value) {
            const std::string from = "\"" + key + "\": false";
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << key;
            text.replace(at, from.size(), "\"" + key + "\": " + (value ? "true" : "false"));
        };
        set("useSitemap", useSitemap);
        set("listMode", listMode);
        return text;
    };
    const auto withoutSettings = [&] {
        std::string text = saved;
        const std::size_t from = text.find("\"settings\": {");
        const std::size_t to = text.find('}', from);
        EXPECT_TRUE(from != std::string::npos && to != std::string::npos);
        text.erase(from, to + 3 - from); // the object, its comma and the line feed
        return text;
    };
    const struct {
        const char* what;
        std::string text;
        SitemapReading reading;
    } cases[] = {
        {"as saved, the reading off", saved, SitemapReading::TurnedOff},
        // Absent settings read as their zero values, as every absent key does.
        {"no settings at all", withoutSettings(), SitemapReading::TurnedOff},
        {"a URL list", settingsAs(true, true), SitemapReading::URLList},
        {"the reading on", settingsAs(true, false), SitemapReading::Read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool kept = c.reading == SitemapReading::Read;
        const std::string name = "sitemap_case.wrcrawl.json";
        writeFile(name, c.text);
        const auto codesOf = [](const std::vector<IssueRecord>& issues) {
            std::set<std::string> codes;
            for (const IssueRecord& issue : issues) {
                codes.insert(issue.Code);
            }
            return codes;
        };
        for (const bool forCompare : {false, true}) {
            Result<OpenedCrawlFile> read = forCompare ? readCrawlFileForCompare(name) : readCrawlFile(name);
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(codesOf(read->file.Issues), kept ? written : others) << "for a comparison: " << forCompare;
            EXPECT_EQ(read->file.SitemapIssues.size(), kept ? 3u : 0u) << "for a comparison: " << forCompare;
        }
        AppState state;
        ASSERT_TRUE(loadCrawlFile(state, name));
        state.read([&](const AuditData& d) {
            EXPECT_EQ(codesOf(d.issues), kept ? written : others);
            EXPECT_EQ(codesOf(d.report.Issues), kept ? written : others);
            EXPECT_EQ(d.sitemapIssues.size(), kept ? 3u : 0u);
            EXPECT_EQ(d.report.Sitemaps, c.reading);
        });
        // Rebuilt from the opened audit (a refetch, a PageSpeed result), the
        // library still makes no sitemap finding.
        EXPECT_EQ(codesOf(rebuildIssuesFromState(state)), kept ? written : others);
        EXPECT_EQ(readAll(audits() / name), c.text) << "the file is not changed";
    }
}

TEST_F(OpenCrawlFileTest, LegacyFileOpensWithItsGapsFilled)
{
    AppState state;
    Result<std::string> opened = loadCrawlFile(state, copyFixture("legacy.wrcrawl.json"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, (audits() / "legacy.wrcrawl.json").string());
    state.read([](const AuditData& d) {
        // No base_url: taken from the site record. Mixed-case keys match.
        EXPECT_EQ(d.baseURL, "https://legacy.test");
        ASSERT_EQ(d.internal.size(), 3u);
        EXPECT_EQ(d.internal[0]->Title, "Home");
        // A stored-body path written on another system is kept as text.
        EXPECT_EQ(d.internal[1]->RawHTMLPath, "C:\\Users\\seo\\audits\\artifacts\\html\\0123456789abcdef.html");
        EXPECT_TRUE(d.external.empty()); // null list
        EXPECT_TRUE(d.links.empty());
        // title_dupes missing: built from the rows; desc_dupes null: built too.
        ASSERT_EQ(d.titleDupes.size(), 2u);
        EXPECT_EQ(d.titleDupes[0]->URL, "https://legacy.test/");
        EXPECT_EQ(d.descDupes.size(), 0u);
        // Legacy issue keys.
        ASSERT_EQ(d.issues.size(), 1u);
        EXPECT_EQ(d.issues[0].Code, "missing_h1");
        EXPECT_THAT(d.issues[0].URLs, ElementsAre("https://legacy.test/a"));
        EXPECT_EQ(d.issues[0].Count, 1);
        EXPECT_EQ(d.siteInfo.BaseURL, "https://legacy.test");
        EXPECT_EQ(d.report.SiteURL, "https://legacy.test");
    });
}

TEST_F(OpenCrawlFileTest, EmptyDupeListIsKeptAndBaseURLReachesTheSiteRecord)
{
    writeFile("kept.wrcrawl.json", R"({"base_url":"https://k.test","site_info":{},
        "internal":[{"url":"https://k.test/","title":"Same"},{"url":"https://k.test/2","title":"Same"}],
        "title_dupes":[]})");
    AppState state;
    ASSERT_TRUE(loadCrawlFile(state, "kept.wrcrawl.json"));
    state.read([](const AuditData& d) {
        EXPECT_TRUE(d.titleDupes.empty());
        EXPECT_EQ(d.siteInfo.BaseURL, "https://k.test");
    });
}

TEST_F(OpenCrawlFileTest, BrokenFilesFailAndLeaveTheStoreUntouched)
{
    // Nesting under an unknown key: skipped when shallow, refused when deep.
    auto nested = [](int depth) {
        return R"({"internal":[{"url":"x","x_extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}]}";
    };
    writeFile("shallow.wrcrawl.json", nested(100));
    writeFile("deep.wrcrawl.json", nested(600));
    struct Case {
        std::string file;
        std::string error; // a part of the error text
    };
    const Case cases[] = {
        {copyFixture("truncated.wrcrawl.json"), ""},
        {copyFixture("top_null.wrcrawl.json"), "not a JSON object"},
        {copyFixture("wrong_type.wrcrawl.json"), ""},
        {copyFixture("fraction_status.wrcrawl.json"), ""},
        {"deep.wrcrawl.json", ""},
        {"missing.wrcrawl.json", "No such file"},
        {"../outside.wrcrawl.json", "crawl file must be inside audits folder"},
        {"notes.json", "unsupported crawl file"},
    };
    AppState shallow;
    EXPECT_TRUE(loadCrawlFile(shallow, "shallow.wrcrawl.json"));
    AppState state;
    fillPrevious(state);
    for (const auto& c : cases) {
        Result<std::string> opened = loadCrawlFile(state, c.file);
        ASSERT_FALSE(opened) << c.file;
        EXPECT_FALSE(opened.error().message.empty()) << c.file;
        EXPECT_THAT(opened.error().message, HasSubstr(c.error)) << c.file;
        expectPreviousKept(state);
    }
}

// The program never writes a page row without its URL or a link record
// without its source or target; such a record is refused with the reader's
// error at the offset where it starts, in every list of rows, by the opening
// and by the comparison's reader alike, and the store stays as it was.
TEST_F(OpenCrawlFileTest, RecordsWithoutTheirAddressesAreRefusedWhereTheyStart)
{
    struct Case {
        const char* name;
        std::string lists;  // the file's lists, after its base URL
        std::string record; // the refused record, as the text holds it
        std::string_view error;
    };
    const std::string home = R"({"url":"https://r.test/","title":"Home"})";
    // With tables and a library the comparison reads only the compared fields
    // of the rows; without, it reads the file whole.
    const std::string tables = R"(,"redirect_issues":[{"url":"https://r.test/old"}],"issues":[{"code":"kept"}])";
    const std::vector<Case> cases = {
        {"internal row", R"("internal":[)" + home + R"(,{"title":"Nowhere"}])" + tables, R"({"title":"Nowhere"})",
         kRowWithoutURL},
        {"null row", R"("internal":[)" + home + ",null]" + tables, "null]", kRowWithoutURL},
        {"external row", R"("internal":[)" + home + R"(],"external":[{"status":200}])", R"({"status":200})",
         kRowWithoutURL},
        {"duplicate row", R"("internal":[)" + home + R"(],"title_dupes":[{"url":"","title":"Home"}])",
         R"({"url":"","title":"Home"})", kRowWithoutURL},
        {"link without target",
         R"("internal":[)" + home + R"(],"links":[{"source":"https://r.test/","target_url":"https://r.test/a"}])",
         R"({"source":"https://r.test/","target_url")", kLinkWithoutEnds},
        {"link without source",
         R"("internal":[)" + home + R"(],"links":[{"source_url":"https://r.test/","target":"https://r.test/a"}])",
         R"({"source_url")", kLinkWithoutEnds},
    };
    AppState state;
    fillPrevious(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"base_url":"https://r.test",)" + c.lists + "}";
        writeFile("refused.wrcrawl.json", text);
        const std::size_t at = text.find(c.record);
        ASSERT_NE(at, std::string::npos);
        const std::string expected = std::string(c.error) + " at offset " + std::to_string(at);

        Result<std::string> opened = loadCrawlFile(state, "refused.wrcrawl.json");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, expected);
        expectPreviousKept(state);
        Result<OpenedCrawlFile> compared = readCrawlFileForCompare("refused.wrcrawl.json");
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error().message, expected);
    }
}

TEST_F(OpenCrawlFileTest, OpeningReplacesTheAuditAndKeepsTheComparison)
{
    AppState state;
    fillPrevious(state);
    CompareReport earlier;
    earlier.Rows = {CompareRow{"https://before.test/", "new_url", "", "", "HTTP 200", "medium"}};
    state.replaceCompare(earlier);

    std::string rows;
    for (int status : {200, 399, 0, 400, 404, 599}) {
        rows += (rows.empty() ? "" : ",") + std::string(R"({"url":"https://o.test/)") + std::to_string(status) +
                R"(","status":)" + std::to_string(status) + "}";
    }
    std::string logs;
    for (int i = 0; i < 1200; ++i) {
        logs += (i ? "," : "") + std::string("\"line ") + std::to_string(i) + "\"";
    }
    writeFile("open.wrcrawl.json",
              R"({"base_url":"https://o.test","site_info":{"robots_exists":false,"sitemap_exists":true},
        "internal":[)" +
                  rows + R"(],"external":[{"url":"https://x.test/","is_external":true}],"logs":[)" + logs + "]}");
    ASSERT_TRUE(loadCrawlFile(state, "open.wrcrawl.json"));

    state.read([](const AuditData& d) {
        std::vector<std::string> errors;
        for (const auto& row : d.errors) {
            errors.push_back(row->URL);
        }
        EXPECT_THAT(errors, ElementsAre("https://o.test/400", "https://o.test/404", "https://o.test/599"));
        ASSERT_EQ(d.logs.size(), 1000u);
        EXPECT_EQ(d.logs.front(), "line 200");
        EXPECT_EQ(d.logs.back(), "line 1199");
        EXPECT_TRUE(d.report.RobotsOK);
        EXPECT_TRUE(d.report.SitemapOK);
        EXPECT_EQ(d.report.Rows.size(), 6u);
        EXPECT_EQ(d.report.External.size(), 1u);
        EXPECT_EQ(d.compare.Rows.size(), 1u);
    });
    EXPECT_EQ(state.inlinks().Count("https://before.test/x"), 0u);

    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress["msg"], "Краул открыт из файла");
    EXPECT_EQ(progress["crawling"], false);
    EXPECT_EQ(progress["done"], true);
    EXPECT_EQ(progress["pct"], 1);
    EXPECT_EQ(progress["doneData"], (json::Value{{"total", 6}, {"errors", 3}, {"external", 1}}));
}

TEST_F(OpenCrawlFileTest, InlinkCountsMatchTheCrawlAfterOpening)
{
    // A links to B by an anchor and lists it in its outlinks; A redirects
    // nowhere, C redirects to B internally; an external record adds nothing.
    writeFile("links.wrcrawl.json", R"({"base_url":"https://l.test","internal":[
        {"url":"https://l.test/a","outlinks":["https://l.test/b"],"inlinks_count":0},
        {"url":"https://l.test/b","inlinks_count":2},
        {"url":"https://l.test/c","redirect_to":"https://l.test/b","inlinks_count":0}],
      "links":[
        {"source":"https://l.test/a","target":"https://l.test/b","type":"html","is_internal":true},
        {"source":"https://l.test/c","target":"https://l.test/b","type":"redirect","is_internal":true},
        {"source":"https://l.test/a","target":"https://ext.test/","type":"html","is_internal":false}]})");
    AppState state;
    ASSERT_TRUE(loadCrawlFile(state, "links.wrcrawl.json"));
    EXPECT_THAT(state.inlinks().Get("https://l.test/b"), ElementsAre("https://l.test/a", "https://l.test/c"));
    EXPECT_EQ(state.inlinks().Count("https://ext.test/"), 0u);
    for (const auto& row : state.snapInternal()) {
        EXPECT_EQ(row.Inlinks, row.URL == "https://l.test/b" ? 2 : 0) << row.URL;
    }
}

TEST_F(OpenCrawlFileTest, ReadingCompletesOnlyWhatTheFileLacks)
{
    writeFile("bare.wrcrawl.json", R"({"base_url":"https://c.test","internal":[{"url":"https://c.test/"}]})");
    writeFile("full.wrcrawl.json", R"({"base_url":"https://c.test","internal":[{"url":"https://c.test/"}],
        "sitemap_issues":[{"url":"https://c.test/s","issue":"not_in_crawl","in_crawl":false,"in_sitemap":true}],
        "issues":[{"code":"kept","severity":"low","urls":null}]})");
    int enrichCalls = 0;
    CrawlFileCompletion completion;
    completion.enrich = [&](CrawlFile& file, std::size_t) {
        ++enrichCalls;
        RedirectIssue issue;
        issue.URL = "https://c.test/";
        file.RedirectIssues.push_back(issue);
        return ok();
    };
    completion.buildIssues = [](const CrawlFile& file) {
        IssueRecord record;
        record.Code = file.RedirectIssues.empty() ? "without_tables" : "after_enrichment";
        return std::vector<IssueRecord>{record};
    };

    Result<OpenedCrawlFile> bare = readCrawlFile("bare.wrcrawl.json", completion);
    ASSERT_TRUE(bare);
    EXPECT_EQ(enrichCalls, 1);
    ASSERT_EQ(bare->file.Issues.size(), 1u);
    EXPECT_EQ(bare->file.Issues[0].Code, "after_enrichment");

    Result<OpenedCrawlFile> full = readCrawlFile("full.wrcrawl.json", completion);
    ASSERT_TRUE(full);
    EXPECT_EQ(enrichCalls, 1);
    ASSERT_EQ(full->file.Issues.size(), 1u);
    EXPECT_EQ(full->file.Issues[0].Code, "kept");
    // Reading writes nothing back.
    EXPECT_EQ(readAll(audits() / "bare.wrcrawl.json"),
              R"({"base_url":"https://c.test","internal":[{"url":"https://c.test/"}]})");
}

// The file written, read back and written again: the same text both times.
Result<CrawlFile> readBackWritesTheSame(const CrawlFile& file)
{
    std::ostringstream once;
    EXPECT_TRUE(writeCrawlFile(once, file));
    Result<CrawlFile> again = decodeCrawlFile(once.str());
    if (again) {
        std::ostringstream twice;
        EXPECT_TRUE(writeCrawlFile(twice, *again));
        EXPECT_EQ(twice.str(), once.str());
    }
    return again;
}

// A file's rows share each value its site repeats, as a crawl's rows do,
// and the file writes back as it was read.
TEST(CrawlFileReading, ValuesRepeatedAcrossRowsAreHeldOnce)
{
    const std::string site =
        R"("content_type":"text/html; charset=utf-8","og_type":"website",)"
        R"("viewport":"width=device-width, initial-scale=1","schema_types":"WebPage, Organization",)"
        R"("csp":"default-src 'self'","hsts":"max-age=63072000; preload",)"
        R"("x_frame_options":"SAMEORIGIN","x_content_type_options":"nosniff",)"
        R"("referrer_policy":"no-referrer")";
    const std::string text =
        R"({"base_url":"https://c.test","internal":[{"url":"https://c.test/","crawl_path":["https://c.test/"],)" +
        site + R"(},{"url":"https://c.test/a","crawl_path":["https://c.test/","https://c.test/a"],)" + site +
        R"(},{"url":"https://c.test/b","hsts":"max-age=1"}],"external":[{"url":"https://o.test/",)" + site + "}]}";
    Result<CrawlFile> file = decodeCrawlFile(text);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->Internal.size(), 3u);
    const PageResult& home = *file->Internal[0];
    const PageResult& a = *file->Internal[1];
    const std::vector<std::pair<const SharedText*, const SharedText*>> values = {
        {&home.ContentType, &a.ContentType}, {&home.OGType, &a.OGType},     {&home.Viewport, &a.Viewport},
        {&home.SchemaTypes, &a.SchemaTypes}, {&home.CSP, &a.CSP},           {&home.HSTS, &a.HSTS},
        {&home.XFrame, &a.XFrame},           {&home.XContent, &a.XContent}, {&home.Referrer, &a.Referrer},
    };
    for (const auto& [first, second] : values) {
        EXPECT_FALSE(first->empty());
        EXPECT_EQ(first->data(), second->data()) << *first;
    }
    // So does a path's ancestor, however many rows' paths pass through it.
    ASSERT_EQ(a.CrawlPath.size(), 2u);
    EXPECT_EQ(a.CrawlPath[0], "https://c.test/");
    EXPECT_EQ(a.CrawlPath[0].data(), home.CrawlPath.at(0).data());
    EXPECT_EQ(home.HSTS, "max-age=63072000; preload");
    EXPECT_EQ(file->Internal[2]->HSTS, "max-age=1");
    EXPECT_TRUE(file->Internal[2]->CSP.empty());
    EXPECT_EQ(file->External[0]->Referrer, "no-referrer");

    Result<CrawlFile> again = readBackWritesTheSame(*file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->Internal[1], a);
}

// The lines a site sends on every page are held once over a file's rows; the
// lines of one page stay its own, and every text reads back as written.
TEST(CrawlFileReading, HeaderLinesRepeatedAcrossRowsAreHeldOnce)
{
    auto row = [](const std::string& url, const std::string& date) {
        return R"({"url":")" + url + R"(","header_text":"Content-Type: text/html\nDate: )" + date +
               R"(\nServer: nginx\nX-Frame-Options: SAMEORIGIN\n"})";
    };
    const std::string text = R"({"base_url":"https://c.test","internal":[)" + row("https://c.test/", "1") + "," +
                             row("https://c.test/a", "2") + R"(],"external":[)" + row("https://o.test/", "3") +
                             R"(],"title_dupes":[)" + row("https://c.test/a", "2") + "]}";
    Result<CrawlFile> file = decodeCrawlFile(text);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->Internal.size(), 2u);
    auto shared = [](const PageResult& page) {
        std::vector<std::pair<std::string, const char*>> lines;
        page.HeaderText.forEachLine([&](std::string_view line, const SharedText* handle) {
            lines.emplace_back(line, handle != nullptr ? handle->data() : nullptr);
        });
        return lines;
    };
    const auto home = shared(*file->Internal[0]);
    ASSERT_EQ(home.size(), 5u);
    EXPECT_EQ(home[1].second, nullptr); // the date is the page's own
    EXPECT_EQ(home[4].first, "");       // the trailing line feed's empty line
    for (const PageResult* other : {file->Internal[1].get(), file->External[0].get()}) {
        const auto lines = shared(*other);
        ASSERT_EQ(lines.size(), home.size());
        for (std::size_t i : {0u, 2u, 3u}) {
            EXPECT_NE(lines[i].second, nullptr) << lines[i].first;
            EXPECT_EQ(lines[i].second, home[i].second) << lines[i].first;
        }
    }
    EXPECT_EQ(file->External[0]->HeaderText,
              "Content-Type: text/html\nDate: 3\nServer: nginx\nX-Frame-Options: SAMEORIGIN\n");
    ASSERT_TRUE(file->TitleDupes);
    ASSERT_EQ(file->TitleDupes->size(), 1u);
    EXPECT_EQ((*file->TitleDupes)[0].get(), file->Internal[1].get()); // an equal row is the internal row again

    std::ostringstream once;
    ASSERT_TRUE(writeCrawlFile(once, *file));
    EXPECT_NE(once.str().find(
                  R"("header_text": "Content-Type: text/html\nDate: 2\nServer: nginx\nX-Frame-Options: SAMEORIGIN\n")"),
              std::string::npos);
    Result<CrawlFile> again = decodeCrawlFile(once.str());
    ASSERT_TRUE(again);
    std::ostringstream twice;
    ASSERT_TRUE(writeCrawlFile(twice, *again));
    EXPECT_EQ(twice.str(), once.str());
}

// A crawl's duplicate tables hold its internal rows; read back, a duplicate row
// equal to its page's internal row is that row again, and one that differs
// (an edited file) is kept as the file has it. Either way the file writes back
// as it was read.
TEST(CrawlFileReading, DuplicateRowsEqualToTheirPageAreThePageRow)
{
    // A snippet long enough to be packed, so a packed row meets a plain one.
    std::string snippet;
    for (int i = 0; snippet.size() < 4000; ++i) {
        snippet += "<p>paragraph " + std::to_string(i * 7919 % 1000) + "</p>";
    }
    const auto row = [&](const std::string& path, const std::string& extra) {
        return R"({"url":"https://d.test/)" + path + R"(","status":200,"title":"Same","source_snippet":")" + snippet +
               R"(","text_snippet":"words",)" + extra + R"("inlinks_count":1})";
    };
    const std::string text = R"({"base_url":"https://d.test","internal":[)" + row("a", "") + "," + row("b", "") + "," +
                             row("c", R"("link_score":1.5,)") + R"(],"title_dupes":[)" + row("a", "") + "," +
                             row("b", R"("h1":"edited",)") + "," + row("c", R"("link_score":-0.0,)") + "," +
                             row("gone", "") + R"(],"desc_dupes":[)" + row("c", R"("link_score":1.5,)") + "]}";
    Result<CrawlFile> file = decodeCrawlFile(text);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->Internal.size(), 3u);
    ASSERT_TRUE(file->TitleDupes && file->DescDupes);
    const PageRows& titles = *file->TitleDupes;
    ASSERT_EQ(titles.size(), 4u);
    struct Case {
        const PageRow& read;
        const PageRow* same; // the internal row it must be, or null
        const char* h1;
        double linkScore;
    };
    const Case cases[] = {
        {titles[0], &file->Internal[0], "", 0},
        {titles[1], nullptr, "edited", 0},
        {titles[2], nullptr, "", 0},
        {titles[3], nullptr, "", 0},
        {(*file->DescDupes)[0], &file->Internal[2], "", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read->URL);
        if (c.same != nullptr) {
            EXPECT_EQ(c.read.get(), c.same->get());
        }
        else {
            for (const PageRow& internal : file->Internal) {
                EXPECT_NE(c.read.get(), internal.get());
            }
        }
        EXPECT_EQ(c.read->H1, c.h1);
        EXPECT_EQ(c.read->LinkScore, c.linkScore);
        EXPECT_TRUE(c.read->SourceHTML == snippet);
    }

    Result<CrawlFile> again = readBackWritesTheSame(*file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->TitleDupes->at(0).get(), again->Internal[0].get());
}

// Rows whose snippets share most of their bytes, as a site's pages do: packed
// on threads or, without any, on the reading thread, they come out alike
// small (a dictionary learnt from the first ones) and read back exactly.
TEST(RowPacking, WithAndWithoutThreadsSnippetsArePackedWithTheLearners)
{
    std::string frame;
    std::uint32_t seed = 7;
    const auto letters = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            seed = seed * 1103515245U + 12345U;
            out += static_cast<char>('a' + (seed >> 16) % 26);
        }
        return out;
    };
    frame = letters(5000);
    std::vector<std::string> sources;
    for (int i = 0; i < 300; ++i) {
        sources.push_back(frame + letters(300));
    }
    std::size_t alone = 0;
    for (const std::string& source : sources) {
        alone += PackedText(source).storedBytes();
    }
    for (const unsigned threads : {0U, 2U}) {
        SCOPED_TRACE(threads);
        PageRows rows;
        {
            detail::RowPacker packer(rows, threads);
            for (const std::string& source : sources) {
                PageResult row;
                {
                    const PackedText::PlainOnThisThread plain;
                    row.SourceHTML = PackedText(source);
                }
                packer.add(std::move(row));
            }
            packer.finish();
        }
        ASSERT_EQ(rows.size(), sources.size());
        std::size_t stored = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i]->SourceHTML.str(), sources[i]) << i;
            stored += rows[i]->SourceHTML.storedBytes();
        }
        EXPECT_LT(stored, alone / 2) << "packed " << stored << " against " << alone << " alone";
    }
}

} // namespace
} // namespace orv
