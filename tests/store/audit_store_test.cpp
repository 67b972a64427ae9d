/*
 * Runs AppState through its public calls and checks what its snapshots, its log and the raw
 * AuditData then show. Tests put data in through the add, replace and broadcast calls or through
 * write, and look at it again through value snapshots or through read, which exposes the stored
 * lists themselves. Much of the second half is about sharing: link batches and page rows are held
 * by shared handles, so addresses are compared to tell a change in place from a change on a copy.
 * Completing links and changing rows follow one order: take the stored list, hand it back with the
 * changes, then finish with endLinkCompletion or rederiveRowLists where the work went in blocks or
 * by row.
 */
#include "store/audit_store.h"

#include "core/json.h"

#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace orv {
namespace {

using test::withURL;

// Sets only the two ends of a link. The other fields keep their defaults, which the completion
// tests depend on, because completion fills a text field only while it is empty.
LinkRecord link(std::string source, std::string target)
{
    LinkRecord l;
    l.Source = SharedText(std::move(source));
    l.Target = SharedText(std::move(target));
    return l;
}

IssueRecord issue(std::string code)
{
    IssueRecord i;
    i.Code = std::move(code);
    return i;
}

// The defaults describe a successful HTML page with no title or description, so a test names just
// the values it is about. A status of 400 or more makes the row an error when the lists are
// derived.
PageResult row(std::string url, std::int64_t status = 200, std::string title = "", std::string desc = "")
{
    PageResult r;
    r.URL = std::move(url);
    r.Status = status;
    r.ContentType = SharedText("text/html");
    r.Title = std::move(title);
    r.Desc = std::move(desc);
    return r;
}

// Reduces rows to their URLs so that a list can be compared for membership and order in one
// expectation, without regard to counts or scores.
std::vector<std::string> urls(const std::vector<PageResult>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.URL);
    }
    return out;
}

// The message of a log line after checking its "hh:mm:ss  " prefix.
std::string messageOf(const std::string& line)
{
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns a string. The explicit return below does their job: it keeps the
    // indexing and substr calls from running past a short line.
    EXPECT_GE(line.size(), 10u) << line;
    if (line.size() < 10) {
        return {};
    }
    for (int i : {0, 1, 3, 4, 6, 7}) {
        // The cast matters because std::isdigit is undefined for a negative char, which a byte of
        // UTF-8 text can be where char is signed.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    }
    EXPECT_EQ(line.substr(2, 1), ":") << line;
    EXPECT_EQ(line.substr(5, 1), ":") << line;
    EXPECT_EQ(line.substr(8, 2), "  ") << line;
    return line.substr(10);
}

// Strips the time from each line, so tests can compare log text without depending on the clock.
std::vector<std::string> messages(const AppState& state)
{
    std::vector<std::string> out;
    for (const auto& line : state.recentLogs()) {
        out.push_back(messageOf(line));
    }
    return out;
}

// A store that has been through a crawl: rows, links, issues, a comparison, a
// log, settings, a report and a site record.
class FilledStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These fields are set directly under write. The report's SiteURL is the important one:
        // while it is empty, the replace calls leave the report alone, so setting it first makes
        // the later calls fill the report too.
        state.write([](AuditData& d) {
            d.baseURL = "https://ex.com";
            d.params.URL = "https://ex.com/";
            d.report.SiteURL = "https://ex.com";
            d.siteInfo.BaseURL = "https://ex.com";
            d.siteInfo.Title = "Home";
        });
        state.addInternal(row("https://ex.com/"));
        state.addError(row("https://ex.com/gone", 404));
        state.addExternal(row("https://other.org/"));
        state.addLinks({link("https://ex.com/", "https://ex.com/gone")});
        state.replaceIssueTables({withURL<RedirectIssue>("a")}, {withURL<CanonicalIssue>("b")},
                                 {withURL<HreflangIssue>("c")}, {withURL<SitemapIssue>("d")});
        state.replaceIssues({issue("missing_title")});
        CompareReport compare;
        compare.Rows.push_back(withURL<CompareRow>("https://ex.com/"));
        state.replaceCompare(compare);
        state.addLog("started");
        // The inlink index is reached through its own accessor and not through AuditData, so a
        // reset has to clear it separately from the lists.
        state.inlinks().Add("https://ex.com/", "https://ex.com/gone");
    }

    AppState state;
};

// A store that has received no broadcast still answers with a full set of keys, doneData as null
// and no pct. The reply form ends in a newline, which the compact form used in the next test does
// not.
TEST(AppStateProgress, StartUpReplyBytes)
{
    AppState state;
    EXPECT_EQ(
        json::toReply(state.progressSnapshot()),
        "{\"crawling\":false,\"done\":false,\"doneData\":null,\"errors\":0,\"ext\":0,\"msg\":\"\",\"total\":0}\n");
}

// The broadcast payload is merged with the store's own state. Keys the store owns win over the
// payload: total is 2 from the two internal rows and ext is 1, not 99. Keys it does not own, such
// as pct and extra, pass through unchanged.
TEST(AppStateProgress, StoreValuesReplaceThePayloadsOwn)
{
    AppState state;
    state.addInternal(row("https://ex.com/"));
    state.addInternal(row("https://ex.com/a"));
    state.addExternal(row("https://other.org/"));
    state.broadcast("status", json::Object{{"msg", "x"},
                                           {"crawling", true},
                                           {"done", true},
                                           {"doneData", 7},
                                           {"total", 99},
                                           {"errors", 99},
                                           {"ext", 99},
                                           {"pct", 0.5},
                                           {"extra", "kept"}});
    EXPECT_EQ(json::toCompact(state.progressSnapshot()),
              "{\"crawling\":false,\"done\":false,\"doneData\":null,\"errors\":0,\"ext\":1,\"extra\":\"kept\","
              "\"msg\":\"x\",\"pct\":0.5,\"total\":2}");

    // The claim must stay in scope while the snapshot is taken, since crawling is true just as
    // long as a claim lives. The payload's own crawling value had no effect above.
    auto claim = state.claimRun();
    ASSERT_TRUE(claim);
    EXPECT_EQ(state.progressSnapshot().at("crawling"), true);
}

// Starts from the filled fixture so that each emptied list had something in it before. An
// expectation of emptiness on a fresh store would prove nothing.
TEST_F(FilledStore, ResetKeepsReportSiteAndBaseURL)
{
    state.reset();

    state.read([](const AuditData& d) {
        // These three survive the reset, while the crawl's rows, links, log and parameters go.
        // Note that params.URL is cleared although baseURL stays.
        EXPECT_EQ(d.report.SiteURL, "https://ex.com");
        EXPECT_EQ(d.siteInfo.Title, "Home");
        EXPECT_EQ(d.baseURL, "https://ex.com");
        EXPECT_TRUE(d.internal.empty());
        EXPECT_TRUE(d.errors.empty());
        EXPECT_TRUE(d.external.empty());
        EXPECT_TRUE(d.links.empty());
        EXPECT_TRUE(d.logs.empty());
        EXPECT_EQ(d.params, CrawlParams{});
        EXPECT_FALSE(d.done);
        EXPECT_FALSE(d.doneData.has_value());
    });
    EXPECT_TRUE(state.snapIssues().empty());
    EXPECT_EQ(state.snapCompare(), CompareReport{});
    IssueTables tables = state.snapIssueTables();
    EXPECT_TRUE(tables.redirect.empty() && tables.canonical.empty() && tables.hreflang.empty() &&
                tables.sitemap.empty());
    // The fixture recorded one inlink for this URL, so a zero here shows that the index was
    // emptied along with the lists.
    EXPECT_EQ(state.inlinks().Count("https://ex.com/gone"), 0u);

    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress.at("msg"), kReadyMessage);
    ASSERT_TRUE(progress.contains("pct"));
    // The type is checked apart from the value, so a floating-point zero would fail here. The two
    // are written differently in JSON, as 0 and 0.0.
    EXPECT_TRUE(progress.at("pct").is_number_integer());
    EXPECT_EQ(progress.at("pct"), 0);
}

// Changes the snapshots by field, by clearing and by replacing a text, then takes new ones. A
// snapshot that handed out references into the store would show the changes in the second reading.
TEST_F(FilledStore, CopiesNeverReachTheStore)
{
    auto internal = state.snapInternal();
    internal[0].Title = "changed";
    internal.clear();
    auto full = state.fullSnapshot();
    full.errors[0].Status = 1;
    auto links = state.snapLinks();
    links[0].Target = SharedText("changed");

    EXPECT_EQ(state.snapInternal()[0].Title, "");
    EXPECT_EQ(state.fullSnapshot().errors[0].Status, 404);
    EXPECT_EQ(state.snapLinks()[0].Target, "https://ex.com/gone");
}

// One call stores the rows and rebuilds what depends on them. With statuses 200, 400, 500 and 299,
// rows b and c become errors. Title T is shared by a, b and d, but b is an error, so the
// duplicates are a and d in row order.
TEST(AppStateRows, ReplaceInternalRowsDerivesErrorsDupesAndReport)
{
    AppState state;
    state.write([](AuditData& d) {
        d.report.SiteURL = "https://ex.com";
        d.siteInfo.Title = "site";
    });
    state.inlinks().Add("https://ex.com/", "https://ex.com/b");
    state.inlinks().Add("https://ex.com/a", "https://ex.com/b");

    // The error page shares the title but is no page, so no duplicate.
    state.replaceInternalRows({row("https://ex.com/a", 200, "T", "D1"), row("https://ex.com/b", 400, "T", "D2"),
                               row("https://ex.com/c", 500, "U", "D3"), row("https://ex.com/d", 299, "T", "D4")});

    auto full = state.fullSnapshot();
    EXPECT_EQ(urls(full.errors), (std::vector<std::string>{"https://ex.com/b", "https://ex.com/c"}));
    EXPECT_EQ(urls(full.titleDupes), (std::vector<std::string>{"https://ex.com/a", "https://ex.com/d"}));
    EXPECT_TRUE(full.descDupes.empty());
    state.read([](const AuditData& d) {
        ASSERT_EQ(d.report.Rows.size(), 4u);
        EXPECT_EQ(d.report.Rows[1]->Inlinks, 2); // counts written into the rows given
        // Row lists hold shared pointers, so this equality compares addresses and not contents.
        // Equal copies would fail it.
        EXPECT_TRUE(d.report.Rows == d.internal) << "the report holds the store's rows, not copies";
        EXPECT_EQ(d.report.SiteInfo.Title, "site");
    });

    // An empty list must also clear the derived lists and the report's rows. If it were treated as
    // nothing to do, entries of the earlier rows would remain.
    state.replaceInternalRows({});
    full = state.fullSnapshot();
    EXPECT_TRUE(full.internal.empty() && full.errors.empty() && full.titleDupes.empty() && full.descDupes.empty());
    state.read([](const AuditData& d) { EXPECT_TRUE(d.report.Rows.empty()); });
}

// An empty report SiteURL means there is no report to keep up to date, so the replace calls change
// the store's lists alone.
TEST(AppStateRows, WithoutReportOnlyTheStoreListsChange)
{
    AppState state;
    state.replaceInternalRows({row("https://ex.com/")});
    state.replaceIssues({issue("x")});
    EXPECT_EQ(state.snapIssues().size(), 1u);
    EXPECT_EQ(state.snapInternal().size(), 1u);
    state.read([](const AuditData& d) {
        EXPECT_TRUE(d.report.Rows.empty());
        EXPECT_TRUE(d.report.Issues.empty());
    });

    // Setting SiteURL does not fill the report by itself. The next replaceIssues does, which is
    // why the report then holds y and not the earlier x.
    state.write([](AuditData& d) { d.report.SiteURL = "https://ex.com"; });
    state.replaceIssues({issue("y")});
    state.read([](const AuditData& d) {
        ASSERT_EQ(d.report.Issues.size(), 1u);
        EXPECT_EQ(d.report.Issues[0].Code, "y");
        // Compares the addresses of the two item containers, so the report must share the store's
        // issues and not merely hold equal ones.
        EXPECT_EQ(&d.report.Issues.items(), &d.issues.items()) << "the report holds the store's library, not a copy";
    });
}

// The stored rows carry a stale count of 9 while the index knows one inlink. Snapshots overwrite
// the count from the index for internal, error and duplicate rows, so these show 1. External rows
// keep the 9 they came with.
TEST(AppStateRows, SnapshotsCountInlinksFreshExceptExternal)
{
    AppState state;
    PageResult stale = row("https://ex.com/p");
    stale.Inlinks = 9;
    state.addInternal(stale);
    state.addExternal(stale);
    // Puts the stale row straight into the derived lists. Going through replaceInternalRows would
    // write current counts into the rows, and the staleness under test would be lost.
    state.write([&](AuditData& d) {
        d.errors.push_back(std::make_shared<const PageResult>(stale));
        d.titleDupes.push_back(std::make_shared<const PageResult>(stale));
        d.descDupes.push_back(std::make_shared<const PageResult>(stale));
    });
    state.inlinks().Add("https://ex.com/", "https://ex.com/p");

    auto full = state.fullSnapshot();
    for (const auto* list : {&full.internal, &full.errors, &full.titleDupes, &full.descDupes}) {
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].Inlinks, 1);
    }
    EXPECT_EQ(full.external[0].Inlinks, 9);
    EXPECT_EQ(state.snapInternal()[0].Inlinks, 1);
    EXPECT_EQ(state.snapExternal()[0].Inlinks, 9);
}

// Each addLinks call appends after the links already stored, so the targets read 1, 2, 3 across
// calls. replaceLinks drops what was there instead of appending.
TEST(AppStateRows, AppendsKeepOrderAndEmptyLinkListIsIgnored)
{
    AppState state;
    state.addLinks({link("", "1"), link("", "2")});
    state.addLinks({});
    state.addLinks({link("", "3")});
    std::vector<std::string> targets;
    for (const auto& link : state.snapLinks()) {
        targets.push_back(link.Target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"1", "2", "3"}));

    state.replaceLinks({link("", "4")});
    ASSERT_EQ(state.snapLinks().size(), 1u);
    EXPECT_EQ(state.snapLinks()[0].Target, "4");
    EXPECT_TRUE(AppState{}.snapLinks().empty());
}

TEST(AppStateRows, EmptyComparisonKeepsRowsNullAndOmitsTheRest)
{
    AppState state;
    CompareReport compare;
    compare.Version = "v";
    state.replaceCompare(compare);
    // An empty row list is written as null and not as an empty array, and created_at appears even
    // when empty. A reader of this JSON must accept both.
    EXPECT_EQ(json::toCompact(state.snapCompare()), "{\"version\":\"v\",\"created_at\":\"\",\"rows\":null}");
}

TEST(AppStateLog, AddLogTrimsAndDrops)
{
    struct Case {
        const char* message;
        const char* logged; // nullptr: nothing logged
    };
    // Trimming comes before the tests for dropping: a message of blanks alone is dropped, and so
    // is one fixed progress message, with or without blanks around it. Trimming also removes the
    // no-break space and the ideographic space, which a check for ASCII blanks would leave.
    const Case cases[] = {
        {"  \t\n ", nullptr},
        {"", nullptr},
        {"Идёт обработка страниц...", nullptr},
        {"  Идёт обработка страниц...  ", nullptr},
        {"  word \n", "word"},
        {"\u00a0два слова\u3000", "два слова"},
    };
    for (const auto& c : cases) {
        AppState state;
        state.addLog(c.message);
        if (c.logged == nullptr) {
            EXPECT_TRUE(state.recentLogs().empty()) << c.message;
        }
        else {
            EXPECT_EQ(messages(state), std::vector<std::string>{c.logged}) << c.message;
        }
    }
}

TEST(AppStateLog, KeepsTheNewestThousandLines)
{
    AppState state;
    for (int i = 1; i <= 1001; ++i) {
        state.addLog("line " + std::to_string(i));
    }
    auto lines = messages(state);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 1001");

    state.broadcast("done", json::Object{});
    lines = messages(state);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "line 3");
    EXPECT_EQ(lines.back(), kAuditDoneLogMessage);
}

// The payload may be a ready JSON object, an empty optional, a JSON value or a struct that can be
// written as JSON. The result has a value only when the payload comes out as an object.
TEST(AppStatePayload, MapFromPayload)
{
    EXPECT_EQ(mapFromPayload(json::Object{{"a", 1}}), (json::Object{{"a", 1}}));
    EXPECT_FALSE(mapFromPayload(std::optional<json::Object>{}).has_value());
    EXPECT_EQ(mapFromPayload(json::Value::parse(R"({"b":[1,2],"a":"x"})")),
              (json::Object{{"a", "x"}, {"b", json::Value::array({1, 2})}}));
    EXPECT_EQ(mapFromPayload(withURL<SitemapIssue>("u")).value().at("url"), "u");

    // Payloads that are no JSON object, or cannot be written at all.
    EXPECT_FALSE(mapFromPayload(json::Value::array({1})).has_value());
    EXPECT_FALSE(mapFromPayload(std::string("text")).has_value());
    EXPECT_FALSE(mapFromPayload(42).has_value());
    EXPECT_FALSE(mapFromPayload(json::Value(nullptr)).has_value());
    // JSON has no way to write infinity, so this payload must give an empty result instead of an
    // exception reaching the caller.
    EXPECT_FALSE(mapFromPayload(std::numeric_limits<double>::infinity()).has_value());
}

TEST(AppStateRun, OneClaimAtATimeAndReleasedWithTheClaim)
{
    AppState state;
    EXPECT_FALSE(state.isCrawling());
    EXPECT_FALSE(state.requestStop()); // no stop signal before the first claim
    {
        auto first = state.claimRun();
        ASSERT_TRUE(first);
        EXPECT_TRUE(state.isCrawling());
        // While a claim lives, a second attempt gets an empty result at once. It does not wait and
        // does not disturb the first claim.
        EXPECT_FALSE(state.claimRun());

        // Ownership passes to moved, which ends with this block. The run must stay claimed when
        // the emptied first goes away and be released at the closing brace.
        RunClaim moved = std::move(*first);
        first.reset(); // a moved-from claim releases nothing
        EXPECT_TRUE(state.isCrawling());

        std::stop_token token = moved.stopToken();
        EXPECT_FALSE(token.stop_requested());
        EXPECT_TRUE(state.requestStop());
        // Only the request that actually sets the signal reports true. A repeated one returns
        // false, although the token stays stopped.
        EXPECT_FALSE(state.requestStop());
        EXPECT_TRUE(token.stop_requested());
    }
    EXPECT_FALSE(state.isCrawling());

    auto next = state.claimRun();
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->stopToken().stop_requested()); // a fresh signal per claim
    // The store's own token belongs to the current claim, so the stop requested during the
    // previous run is not seen here.
    EXPECT_FALSE(state.stopToken().stop_requested());
}

// ---------------------------------------------------------------------------
// Completing the stored link records

// Completions that tell records apart by position: record i gets source status
// base+i and depth base+i+1, target status base+i+2 and depth base+i+3, key
// "key<base+i>".
LinkCompletions completionsFor(std::size_t count, std::int64_t base = 100)
{
    LinkCompletions out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = base + static_cast<std::int64_t>(i);
        // Taken before the key is appended, so it is the index that the new key will have. The
        // same holds for the answer indices stored in sources and targets.
        const auto key = static_cast<std::uint32_t>(out.keys.size());
        out.keys.emplace_back("key" + std::to_string(n));
        out.sources.push_back(static_cast<std::uint32_t>(out.answers.size()));
        // Each record adds two answers, source first. For base 100, record 0 gets answers 0 and 1,
        // holding status 100 with depth 101 and status 102 with depth 103. The source answer's key
        // is 0, a valid index, because key indices are checked on source answers too.
        out.answers.push_back({n, n + 1, 0, true});
        out.targets.push_back(static_cast<std::uint32_t>(out.answers.size()));
        out.answers.push_back({n + 2, n + 3, key, true});
    }
    return out;
}

// The copy shares the store's batches instead of duplicating their records. While it lives it
// counts as a holder of them, which is how the tests below play a reader.
LinkList storedLinks(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.links; });
}

// Returns a bare address so that looking at a batch does not make the caller a holder of it. Use
// it for identity checks only: it dangles once no list holds the batch.
const LinkBatch* batchAt(const AppState& state, std::size_t batch)
{
    return state.read([&](const AuditData& d) { return &d.links.batch(batch); });
}

// The first record lacks what completion can supply: its URLs come from Source and Target and its
// LinkType from Type. The second has its own texts, which must survive. The third shows the kind
// filled the other way, from LinkType to Type.
TEST(AppStateLinkCompletion, FillsEmptyFieldsAndKeepsGivenOnes)
{
    LinkRecord bare = link("https://ex.com/a", "https://ex.com/b");
    bare.Type = SharedText("html");
    LinkRecord given = link("https://ex.com/a", "https://ex.com/c");
    given.SourceURL = SharedText("shown-a");
    given.TargetURL = SharedText("shown-c");
    given.LinkType = SharedText("image");
    given.Type = SharedText("img");
    LinkRecord kindOnly = link("s", "t");
    kindOnly.LinkType = SharedText("html");

    std::vector<LinkRecord> records = {bare, given, kindOnly};
    const LinkCompletions completions = completionsFor(3);
    for (std::size_t i = 0; i < records.size(); ++i) {
        completeLinkRecord(records[i], completions, i);
    }
    EXPECT_EQ(records[0].SourceURL, "https://ex.com/a");
    EXPECT_EQ(records[0].TargetURL, "https://ex.com/b");
    EXPECT_EQ(records[0].LinkType, "html");
    EXPECT_EQ(records[0].Type, "html");
    // Status follows the target and not the source, so it is 102 here and not 100.
    EXPECT_EQ(std::tie(records[0].SourceStatus, records[0].SourceDepth, records[0].TargetStatus, records[0].TargetDepth,
                       records[0].Status),
              std::make_tuple(100, 101, 102, 103, 102));
    EXPECT_EQ(records[0].NormalizedTarget, "key100");
    EXPECT_EQ(records[1].SourceURL, "shown-a");
    EXPECT_EQ(records[1].TargetURL, "shown-c");
    EXPECT_EQ(records[1].LinkType, "image");
    EXPECT_EQ(records[1].Type, "img");
    EXPECT_EQ(records[2].Type, "html");
}

TEST(AppStateLinkCompletion, UnsharedBatchesChangeInPlaceSharedOnesAreCopied)
{
    AppState state;
    state.addLinks({link("a", "1"), link("a", "2")});
    const LinkList reader = storedLinks(state); // holds the first batch only
    state.addLinks({link("b", "3")});
    const LinkBatch* firstBefore = batchAt(state, 0);
    const LinkBatch* secondBefore = batchAt(state, 1);

    // The list passed in shares both batches with the store, yet the second still counts as
    // unshared. The holds of the store and of this argument are expected, and just the reader's
    // extra hold on the first batch forces a copy.
    const LinkApplyStats stats = state.completeLinks(storedLinks(state), completionsFor(3));

    EXPECT_EQ(stats.inPlace, 1u);
    EXPECT_EQ(stats.copied, 1u);
    EXPECT_FALSE(stats.replaced);
    // The reader keeps the old batch alive, so its address cannot be reused by the copy and this
    // comparison is reliable.
    EXPECT_NE(batchAt(state, 0), firstBefore);
    EXPECT_EQ(batchAt(state, 1), secondBefore);
    const auto links = state.snapLinks();
    ASSERT_EQ(links.size(), 3u);
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].Status, 102 + static_cast<std::int64_t>(i)) << i;
        EXPECT_EQ(links[i].NormalizedTarget, "key" + std::to_string(100 + i)) << i;
    }
    EXPECT_EQ(links[2].Target, "3");

    // The reader still sees the batch as it was when it took it.
    ASSERT_EQ(reader.size(), 2u);
    EXPECT_EQ(&reader.batch(0), firstBefore);
    reader.forEach([](const LinkView& view) {
        const LinkRecord l = view.record();
        EXPECT_EQ(l.Status, 0);
        EXPECT_TRUE(l.NormalizedTarget.empty());
        EXPECT_TRUE(l.TargetURL.empty());
    });
}

// A link added after the read makes the stored list differ from the one completed. The completed
// read then takes the list's place, so the late link is gone and two links remain.
TEST(AppStateLinkCompletion, ListChangedSinceTheReadIsReplacedByTheCompletedRead)
{
    AppState state;
    state.addLinks({link("a", "1"), link("a", "2")});
    LinkList read = storedLinks(state);
    state.addLinks({link("b", "late")});

    const LinkApplyStats stats = state.completeLinks(std::move(read), completionsFor(2));

    EXPECT_TRUE(stats.replaced);
    EXPECT_EQ(stats.copied, 1u); // the store still held the read batch while it was completed
    const auto links = state.snapLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].Target, "1");
    EXPECT_EQ(links[1].Status, 103);

    // A read whose batches the store dropped meanwhile is completed where it lies.
    AppState other;
    other.addLinks({link("a", "1")});
    LinkList old = storedLinks(other);
    other.replaceLinks({link("x", "y"), link("x", "z")});
    // The list is moved in so that no copy stays behind in the caller. With the store's hold gone
    // as well, the batch has a single holder and can be changed in place.
    const LinkApplyStats alone = other.completeLinks(std::move(old), completionsFor(1));
    EXPECT_TRUE(alone.replaced);
    EXPECT_EQ(alone.inPlace, 1u);
    ASSERT_EQ(other.snapLinks().size(), 1u);
    EXPECT_EQ(other.snapLinks()[0].Status, 102);
}

// Too few completions, too many, an answer index out of range and a key index out of range each
// throw. The final loop shows that checking is finished before any record is written, since no
// status has moved from 0.
TEST(AppStateLinkCompletion, WrongCountChangesNothing)
{
    AppState state;
    state.addLinks({link("a", "1"), link("a", "2")});
    EXPECT_THROW((void)state.completeLinks(storedLinks(state), completionsFor(1)), std::invalid_argument);
    EXPECT_THROW((void)state.completeLinks(storedLinks(state), completionsFor(3)), std::invalid_argument);
    LinkCompletions strayAnswer = completionsFor(2);
    strayAnswer.targets[1] = 99;
    EXPECT_THROW((void)state.completeLinks(storedLinks(state), strayAnswer), std::invalid_argument);
    LinkCompletions strayKey = completionsFor(2);
    // The first answer describes a source, whose key is not copied into a record by these tests.
    // Its index is still checked.
    strayKey.answers[0].key = 99;
    EXPECT_THROW((void)state.completeLinks(storedLinks(state), strayKey), std::invalid_argument);
    for (const auto& l : state.snapLinks()) {
        EXPECT_EQ(l.Status, 0);
    }
    EXPECT_FALSE(AppState{}.completeLinks(LinkList(), {}).replaced); // nothing to do, nothing changed
}

// A list read once and completed a block of batches at a time ends as one
// completion of the whole list would leave it; a batch a reader holds is
// completed on a copy that the read list sees too.
TEST(AppStateLinkCompletion, BlocksEndAsOneCompletionOfTheWholeList)
{
    // The batches hold 2, 1 and 3 links, so the block of batches 0 and 1 needs three completions
    // and the block of batch 2 needs three more.
    const auto fill = [](AppState& state) {
        state.addLinks({link("a", "1"), link("a", "2")});
        state.addLinks({link("b", "3")});
        state.addLinks({link("c", "4"), link("c", "5"), link("d", "6")});
    };
    AppState whole;
    fill(whole);
    (void)whole.completeLinks(storedLinks(whole), completionsFor(6));

    AppState blocks;
    fill(blocks);
    const LinkList reader = storedLinks(blocks);
    LinkList read = storedLinks(blocks);
    const LinkBatch* first = batchAt(blocks, 0);
    // The batch range is half open, and completions count from the start of the block, not of the
    // list. Base 100 for the first block and 103 for the second therefore give each link the same
    // values as the single run over six links.
    const LinkApplyStats one = blocks.completeLinkBlock(read, completionsFor(3, 100), 0, 2);
    EXPECT_FALSE(one.replaced);
    EXPECT_EQ(one.inPlace, 0u); // the reader holds both batches of the block
    EXPECT_EQ(one.copied, 2u);
    EXPECT_NE(batchAt(blocks, 0), first);
    EXPECT_EQ(&read.batch(0), batchAt(blocks, 0)); // the read list follows the store's
    const LinkApplyStats two = blocks.completeLinkBlock(read, completionsFor(3, 103), 2, 3);
    EXPECT_EQ(two.inPlace, 0u);
    EXPECT_EQ(two.copied, 1u);
    // Batch 2 holds three links but two completions are given. The comparison further down shows
    // that the rejected call left the results of the earlier blocks intact.
    EXPECT_THROW((void)blocks.completeLinkBlock(read, completionsFor(2, 103), 2, 3), std::invalid_argument);
    blocks.endLinkCompletion(std::move(read), false);
    EXPECT_EQ(blocks.snapLinks(), whole.snapLinks());
    reader.forEach([](const LinkView& view) { EXPECT_EQ(view.record().Status, 0); });

    // Without a reader every batch changes where it lies.
    AppState alone;
    fill(alone);
    LinkList mine = storedLinks(alone);
    const LinkBatch* last = batchAt(alone, 2);
    // Read list and store both hold these batches, which is expected, so nothing is copied. The
    // address check on the last batch confirms what the counts report.
    EXPECT_EQ(alone.completeLinkBlock(mine, completionsFor(3, 100), 0, 2).inPlace, 2u);
    EXPECT_EQ(alone.completeLinkBlock(mine, completionsFor(3, 103), 2, 3).inPlace, 1u);
    alone.endLinkCompletion(std::move(mine), false);
    EXPECT_EQ(batchAt(alone, 2), last);
    EXPECT_EQ(alone.snapLinks(), whole.snapLinks());
}

// Once the store's list is not the read one, the read list alone is completed
// and takes the store's list's place at the end, as completeLinks would leave it.
TEST(AppStateLinkCompletion, ABlockAfterTheStoreMovedOnCompletesTheRead)
{
    AppState state;
    state.addLinks({link("a", "1")});
    state.addLinks({link("b", "2")});
    LinkList read = storedLinks(state);
    // The first block is completed while the lists still agree, so its result is already in the
    // read list when the store's list is replaced. The later block must not lose it.
    EXPECT_FALSE(state.completeLinkBlock(read, completionsFor(1, 100), 0, 1).replaced);
    state.replaceLinks({link("x", "y")});
    const LinkApplyStats late = state.completeLinkBlock(read, completionsFor(1, 101), 1, 2);
    EXPECT_TRUE(late.replaced);
    EXPECT_EQ(state.snapLinks().size(), 1u); // the store keeps its own list until the end
    // The flag is true because a block reported that the store had moved on. It makes the read
    // list replace the stored one, whereas false in the test above leaves the store's list,
    // already completed, in place.
    state.endLinkCompletion(std::move(read), true);
    const auto links = state.snapLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].Status, 102);
    EXPECT_EQ(links[1].Status, 103);
    EXPECT_EQ(links[1].NormalizedTarget, "key101");
}

// ---------------------------------------------------------------------------
// Changing the internal rows where they lie

PageRows internalRows(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.internal; });
}

PageRows errorRows(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.errors; });
}

// Plain pointers record where rows lie without holding them. Keeping the shared handles instead
// would make the test another holder and force copies.
std::vector<const PageResult*> addresses(const PageRows& rows)
{
    std::vector<const PageResult*> out;
    for (const PageRow& r : rows) {
        out.push_back(r.get());
    }
    return out;
}

// Which rows change where they lie and which on a copy, by who else holds
// them: the store's own lists (the error rows here) do not count, a reader's
// snapshot does, and the reader keeps the row it saw.
TEST(AppStateRowChange, OnlyRowsAReaderHoldsAreCopied)
{
    const struct {
        const char* name;
        std::vector<std::size_t> readerHolds; // internal rows a reader's snapshot holds
        std::vector<bool> copied;             // by row
    } cases[] = {
        {"no reader", {}, {false, false, false}},
        {"a reader holds the error row", {1}, {false, true, false}},
        {"a reader holds every row", {0, 1, 2}, {true, true, true}},
    };
    for (const auto& c : cases) {
        AppState state;
        state.replaceInternalRows({row("https://ex.com/a"), row("https://ex.com/b", 404), row("https://ex.com/c")});
        PageRows reader;
        for (const std::size_t i : c.readerHolds) {
            // Copies a single row handle out of a temporary list, so the reader ends up holding
            // exactly the listed rows and no others.
            reader.push_back(internalRows(state)[i]);
        }
        PageRows held = internalRows(state);
        const std::vector<const PageResult*> before = addresses(held);

        // The callback gets the row's index, and the scores 1 to 3 differ from the initial 0, so a
        // missed or swapped row shows up.
        const RowChangeStats stats = state.changeInternalRows(
            held, 0, 3, [](std::size_t i, PageResult& r) { r.LinkScore = static_cast<double>(i + 1); });

        const PageRows after = internalRows(state);
        // Where a row had to be copied, the caller's list is switched to the copy as well. Without
        // that, a later call with the same list would be refused as stale.
        EXPECT_EQ(addresses(after), addresses(held)) << c.name;
        std::size_t copies = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(after[i]->LinkScore, static_cast<double>(i + 1)) << c.name << ": " << i;
            // A copied row's original is still held by the reader, so the new row cannot have been
            // given the same address.
            EXPECT_EQ(after[i].get() != before[i], c.copied[i]) << c.name << ": " << i;
            copies += c.copied[i] ? 1 : 0;
        }
        EXPECT_EQ(stats.copied, copies) << c.name;
        EXPECT_EQ(stats.inPlace, 3 - copies) << c.name;
        // The error list holds the changed row, wherever it now lies.
        ASSERT_EQ(errorRows(state).size(), 1u) << c.name;
        EXPECT_EQ(errorRows(state)[0], after[1]) << c.name;
        for (const PageRow& seen : reader) {
            EXPECT_EQ(seen->LinkScore, 0.0) << c.name;
        }
    }
}

TEST(AppStateRowChange, RowsThatAreNoLongerTheStoresChangeNothing)
{
    AppState state;
    state.replaceInternalRows({row("https://ex.com/a"), row("https://ex.com/b")});
    PageRows held = internalRows(state);
    const auto score = [](std::size_t, PageResult& r) { r.LinkScore = 1; };
    // The range ends at 3 while there are two rows. The call throws before changing row 1, which
    // lies inside the range.
    EXPECT_THROW((void)state.changeInternalRows(held, 1, 3, score), std::logic_error);
    // The new rows equal the old ones in content but are other objects. The held list must still
    // be refused, or the changes would go into rows the store no longer shows.
    state.replaceInternalRows({row("https://ex.com/a"), row("https://ex.com/b")});
    EXPECT_THROW((void)state.changeInternalRows(held, 0, 2, score), std::logic_error);
    EXPECT_THROW(state.rederiveRowLists(held), std::logic_error);
    for (const PageRow& r : internalRows(state)) {
        EXPECT_EQ(r->LinkScore, 0.0);
    }
}

// After rows changed where they lie, the lists derived from them are the ones
// replaceInternalRows would have made of the same rows.
TEST(AppStateRowChange, DerivedListsFollowTheChangedRows)
{
    for (const bool report : {false, true}) {
        AppState state;
        if (report) {
            state.write([](AuditData& d) { d.report.SiteURL = "https://ex.com"; });
        }
        state.replaceInternalRows({row("https://ex.com/a", 200, "One"), row("https://ex.com/b", 404, "Two"),
                                   row("https://ex.com/c", 200, "Three", "Same"),
                                   row("https://ex.com/d", 200, "Four", "Same")});
        // Set after the rows were stored, so the report can only pick up this title when the lists
        // are derived again.
        state.write([](AuditData& d) { d.siteInfo.Title = "site"; });
        PageRows held = internalRows(state);
        (void)state.changeInternalRows(held, 0, 4, [](std::size_t i, PageResult& r) {
            // Changes each derived list's input: a becomes the error and b stops being one, while
            // b and c now share the title Twin. The descriptions of c and d still match, so that
            // list stays as it was.
            r.Status = i == 0 ? 500 : 200;
            r.Title = i == 1 || i == 2 ? "Twin" : r.Title;
        });
        // Changing rows does not rebuild the lists derived from them. This separate step does, and
        // it needs the same list, as updated by the change.
        state.rederiveRowLists(held);

        AppState expected;
        // The second store gets copies of the changed rows, so its lists are derived from scratch
        // and share nothing with the store under test.
        expected.replaceInternalRows(copyRows(held));
        const FullSnapshot got = state.fullSnapshot();
        const FullSnapshot want = expected.fullSnapshot();
        EXPECT_EQ(urls(got.errors), urls(want.errors));
        EXPECT_EQ(urls(got.titleDupes), urls(want.titleDupes));
        EXPECT_EQ(urls(got.descDupes), urls(want.descDupes));
        EXPECT_EQ(urls(got.errors), std::vector<std::string>{"https://ex.com/a"});
        EXPECT_EQ(got.titleDupes.size(), 2u);
        state.read([&](const AuditData& d) {
            // With a report its rows must be the held objects themselves, compared by address.
            // Without one, the report has to stay empty.
            EXPECT_EQ(d.report.Rows, report ? held : PageRows{}) << report;
            EXPECT_EQ(d.report.SiteInfo.Title, report ? "site" : "") << report;
        });
    }
}

} // namespace
} // namespace orv
