#include "assistant/store.h"

#include "assistant/store_files.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/key_store.h"
#include "core/text.h"
#include "store/audit_store.h"

#include "tests/assistant/config_files.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void writeText(const fs::path& path, std::string_view text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string escaped(std::string_view value)
{
    std::string out;
    json::appendQuoted(out, value);
    return out.substr(1, out.size() - 2);
}

// The configuration folder of one test in a sandbox, with the file form of the
// data key.
class OstrikStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return sandbox_ / "Orvanta"; }
    fs::path tasksFile() const { return folder() / "ostrik_tasks.json"; }
    fs::path accessFile() const { return folder() / "ostrik_access.json"; }

    test::SandboxDir sandbox_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    StoreFiles files_ = test::configStoreFiles();
};

// ---------------------------------------------------------------------------
// Normalisation

TEST(OstrikNormalize, AccessProfilesTakeWhatTheSiteURLSays)
{
    struct Case {
        const char* name;
        OstrikAccessProfile in;
        std::string kind, siteURL, host;
        std::int64_t port;
        std::string root, profileName;
    };
    auto profile = [](std::string siteURL, std::string host = "", std::string kind = "", std::string root = "") {
        OstrikAccessProfile p;
        p.SiteURL = std::move(siteURL);
        p.Host = std::move(host);
        p.Kind = std::move(kind);
        p.RootPath = std::move(root);
        return p;
    };
    const Case cases[] = {
        {"sftp URL with port and path", profile("sftp://files.example.com:2222/var/www/"), "sftp",
         "sftp://files.example.com:2222/var/www", "files.example.com", 2222, "/var/www", "files.example.com"},
        {"bare host with slash", profile(" example.com/ "), "ftp", "https://example.com", "example.com", 21, ".",
         "example.com"},
        {"ssh scheme gives port 22", profile("ssh://box.example.org"), "ssh", "ssh://box.example.org",
         "box.example.org", 22, ".", "box.example.org"},
        {"http path becomes the root", profile("https://example.com/site/htdocs/?x=1#top"), "ftp",
         "https://example.com/site/htdocs?x=1", "example.com", 21, "/site/htdocs", "example.com"},
        {"a host given keeps the URL out", profile("ftp://other.example:2121/x", " h.example "), "ftp",
         "ftp://other.example:2121/x", "h.example", 21, ".", "h.example"},
        {"blank kind", profile("", "h", "  "), "ftp", "", "h", 21, ".", "h"},
        {"kind lower-cased", profile("", "h", " SFTP "), "sftp", "", "h", 22, ".", "h"},
        {"wordpress keeps no port", profile("https://blog.example", "", "wordpress"), "wordpress",
         "https://blog.example", "blog.example", 0, ".", "blog.example"},
        {"nothing at all", profile(""), "ftp", "", "", 21, ".", "Новый доступ"},
        {"unparsable site URL names the profile", profile("https://exa mple.com/"), "ftp", "https://exa mple.com", "",
         21, ".", "https://exa mple.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OstrikAccessProfile out = normalizeOstrikAccessProfile(c.in);
        EXPECT_EQ(out.Kind, c.kind);
        EXPECT_EQ(out.SiteURL, c.siteURL);
        EXPECT_EQ(out.Host, c.host);
        EXPECT_EQ(out.Port, c.port);
        EXPECT_EQ(out.RootPath, c.root);
        EXPECT_EQ(out.Name, c.profileName);
        EXPECT_EQ(out.AuthMode, "password");
        EXPECT_TRUE(out.ID.starts_with("oa_")) << out.ID;
        EXPECT_FALSE(out.CreatedAt.empty());
        EXPECT_EQ(normalizeOstrikAccessProfile(out), out) << "normalising twice changes nothing";
    }
}

TEST(OstrikNormalize, ProfileKeepsWhatItHasAndTrimsSecrets)
{
    OstrikAccessProfile in;
    in.ID = "oa_7";
    in.CreatedAt = "2024-01-02T03:04:05+03:00";
    in.UpdatedAt = "2024-01-02T03:04:06+03:00";
    in.Name = "  Main  ";
    in.AuthMode = " KEY ";
    in.Host = "h";
    in.Port = 2121;
    in.Secret = "  pass word \n";
    in.PrivateKey = "\n-----BEGIN KEY-----\nabc\n-----END KEY-----\n";
    in.Passphrase = " phrase ";
    in.Status = " ok ";
    const OstrikAccessProfile out = normalizeOstrikAccessProfile(in);
    EXPECT_EQ(out.ID, "oa_7");
    EXPECT_EQ(out.CreatedAt, in.CreatedAt);
    EXPECT_EQ(out.UpdatedAt, in.UpdatedAt);
    EXPECT_EQ(out.Name, "Main");
    EXPECT_EQ(out.AuthMode, "key");
    EXPECT_EQ(out.Port, 2121);
    EXPECT_EQ(out.Secret, "pass word");
    EXPECT_EQ(out.PrivateKey, "-----BEGIN KEY-----\nabc\n-----END KEY-----");
    EXPECT_EQ(out.Passphrase, "phrase");
    EXPECT_EQ(out.Status, " ok ") << "status is not the normaliser's";
}

TEST(OstrikNormalize, RemoteRootsAreCleanedLexically)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/", "."},
        {".", "."},
        {"a//b/../c/", "a/c"},
        {"\\site\\htdocs", "/site/htdocs"},
        {"", ""},
        {"   ", ""},
        {" /var/www/ ", "/var/www"},
        {"/../etc", "/etc"},
        {"../up/./x", "../up/x"},
        {"a/..", "."},
        {"./public_html", "public_html"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cleanRemoteRoot(in), out) << in;
    }
}

TEST(OstrikNormalize, SiteURLs)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  ", ""},
        {"example.com/", "https://example.com"},
        {"http://example.com/a/b/", "http://example.com/a/b"},
        {"https://example.com/?q=1#frag", "https://example.com?q=1"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"https:///", "https:"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeOstrikSiteURL(in), out) << in;
    }
}

// A preview's file facts are written only when they say something: one name is
// every file's, and a known mode is the rule.
TEST(OstrikNormalize, APreviewsFileFactsAreKeptOnlyWhenTheySaySomething)
{
    OstrikFilePreview preview;
    preview.Path = "wp-config.php";
    preview.HardLinks = 1;
    std::optional<OstrikFilePreview> plain = normalizeOstrikFilePreview(preview);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->HardLinks, 0);
    const std::string plainText = json::toCompact(*plain);
    EXPECT_EQ(plainText.find("hard_links"), std::string::npos) << plainText;
    EXPECT_EQ(plainText.find("mode_unknown"), std::string::npos) << plainText;

    preview.HardLinks = 3;
    preview.ModeUnknown = true;
    const std::string text = json::toCompact(*normalizeOstrikFilePreview(preview));
    const json::Value value = json::Value::parse(text);
    EXPECT_EQ(value.at("hard_links"), 3);
    EXPECT_EQ(value.at("mode_unknown"), true);
    OstrikFilePreview back;
    ASSERT_TRUE(json::decodeStrict(text, back));
    EXPECT_EQ(back.HardLinks, 3);
    EXPECT_TRUE(back.ModeUnknown);
}

TEST(OstrikNormalize, ProposedDiffsAndApplyResults)
{
    OstrikProposedDiff diff;
    diff.ID = " od_1 ";
    diff.FilePath = " \\wp-content\\x.php/ ";
    diff.Status = "  ";
    diff.Risks = {"  ", "\t"};
    diff.Checks = {" open the page ", "", "reload"};
    diff.SourceContent = "a\r\nb\r";
    diff.ProposedContent = "  keep  \r\n";
    diff.UnifiedDiff = "--- a/x\r\n";
    diff.SourceSize = 12;
    const std::optional<OstrikProposedDiff> out = normalizeOstrikProposedDiff(diff);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ID, "od_1");
    EXPECT_EQ(out->FilePath, "wp-content/x.php");
    EXPECT_EQ(out->Status, "draft");
    EXPECT_TRUE(out->Risks.empty());
    EXPECT_EQ(json::toCompact(*out).find("risks"), std::string::npos);
    EXPECT_EQ(out->Checks, (std::vector<std::string>{"open the page", "reload"}));
    EXPECT_EQ(out->SourceContent, "a\nb\n");
    EXPECT_EQ(out->ProposedContent, "  keep  \n");
    EXPECT_EQ(out->UnifiedDiff, "--- a/x\n");
    EXPECT_EQ(out->SourceSize, 12);
    diff.FilePath = " / ";
    EXPECT_FALSE(normalizeOstrikProposedDiff(diff));
    EXPECT_FALSE(normalizeOstrikProposedDiff(std::nullopt));

    OstrikApplyResult apply;
    apply.FilePath = "/index.php";
    apply.BackupPath = "/.wrenlet_backup_index.php_1_00";
    apply.SmokeMessage = " HTTP 200 ";
    apply.SmokeStatusCode = 200;
    const std::optional<OstrikApplyResult> applied = normalizeOstrikApplyResult(apply);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->FilePath, "index.php");
    EXPECT_EQ(applied->BackupPath, ".wrenlet_backup_index.php_1_00");
    EXPECT_EQ(applied->SmokeMessage, "HTTP 200");
    EXPECT_EQ(applied->SmokeStatusCode, 200);
    apply.FilePath.clear();
    EXPECT_FALSE(normalizeOstrikApplyResult(apply));
}

TEST(OstrikNormalize, StringListsDropBlanksAndVanish)
{
    EXPECT_EQ(trimOstrikStringList({" a ", "", " ", "b"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(trimOstrikStringList({" ", "\n"}).empty());
    EXPECT_TRUE(trimOstrikStringList({}).empty());
}

TEST(OstrikNormalize, LongPreviewsAreCutOnceAtSixteenThousandCharacters)
{
    struct Case {
        const char* name;
        std::string content;
        std::string kept; // before the marker
    };
    const std::string cyrillic = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "ж";
        }
        return text;
    }();
    std::string cutAtLineFeeds = std::string(15997, 'x') + "\n\n\n\n" + std::string(5000, 'y');
    const Case cases[] = {
        {"20,000 two-byte characters", cyrillic, cyrillic.substr(0, 16000 * 2)},
        {"cut right after line feeds", cutAtLineFeeds, std::string(15997, 'x')},
        {"CR LF counted after normalising", std::string(8000, 'a') + std::string(9000, '\r') + "\n",
         std::string(8000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OstrikFilePreview preview;
        preview.Path = " /wp-content/a.txt/ ";
        preview.Content = c.content;
        const std::optional<OstrikFilePreview> once = normalizeOstrikFilePreview(preview);
        ASSERT_TRUE(once);
        EXPECT_EQ(once->Path, "wp-content/a.txt");
        EXPECT_TRUE(once->Truncated);
        EXPECT_EQ(once->Content, c.kept + "\n...[truncated]");
        EXPECT_EQ(once->CharCount, static_cast<std::int64_t>(codePointLength(once->Content)));
        EXPECT_EQ(normalizeOstrikFilePreview(once), once) << "normalising again changes nothing";
    }
}

TEST(OstrikNormalize, PreviewCountsAndAbsence)
{
    OstrikFilePreview preview;
    preview.Path = "a.txt";
    preview.Content = "one\r\ntwo\rthree";
    std::optional<OstrikFilePreview> out = normalizeOstrikFilePreview(preview);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Content, "one\ntwo\nthree");
    EXPECT_EQ(out->LineCount, 3);
    EXPECT_EQ(out->CharCount, 13);
    EXPECT_FALSE(out->Truncated);

    preview.Content = " \n\t";
    out = normalizeOstrikFilePreview(preview);
    EXPECT_EQ(out->LineCount, 0);
    EXPECT_EQ(out->CharCount, 3);

    preview.Path = "\\/";
    EXPECT_FALSE(normalizeOstrikFilePreview(preview));
}

// A file's other names matter only when there are some; a preview of one name,
// or of a file stored before the count was kept, reads and writes as before.
TEST(OstrikNormalize, HardLinksAreKeptOnlyAboveOne)
{
    for (const std::int64_t links : {-1, 0, 1, 2, 7}) {
        OstrikFilePreview preview;
        preview.Path = "a.txt";
        preview.HardLinks = links;
        const OstrikFilePreview out = *normalizeOstrikFilePreview(preview);
        EXPECT_EQ(out.HardLinks, links > 1 ? links : 0) << links;
        const std::string text = json::toCompact(out);
        EXPECT_EQ(text.find("\"hard_links\"") != std::string::npos, links > 1) << text;
        OstrikFilePreview back;
        ASSERT_TRUE(json::decodeStrict(text, back));
        EXPECT_EQ(back, out);
    }
}

// ---------------------------------------------------------------------------
// Masking, ids and the success object

TEST(OstrikMask, CopiesNeverCarryTheSecrets)
{
    std::vector<OstrikAccessProfile> profiles(3);
    profiles[0].ID = "oa_1";
    profiles[0].Secret = "   ";
    profiles[0].PrivateKey = "KEY";
    profiles[0].Passphrase = "phrase";
    profiles[0].Username = "deploy";
    profiles[1].ID = "oa_2";
    profiles[1].Secret = "pw";
    profiles[1].Unreadable.Passphrase = "v1:kept";
    profiles[2].ID = "oa_3";
    const std::vector<OstrikAccessProfile> masked = maskOstrikAccessProfiles(profiles);
    ASSERT_EQ(masked.size(), 3u);
    EXPECT_FALSE(masked[0].SecretConfigured) << "a password of white space is none";
    EXPECT_TRUE(masked[0].KeyConfigured);
    EXPECT_TRUE(masked[1].SecretConfigured);
    EXPECT_FALSE(masked[1].KeyConfigured);
    EXPECT_EQ(masked[0].Username, "deploy");
    for (const auto& profile : masked) {
        const std::string text = json::toCompact(profile);
        for (const char* key : {"\"secret\"", "\"private_key\"", "\"passphrase\""}) {
            EXPECT_EQ(text.find(key), std::string::npos) << text;
        }
        EXPECT_EQ(profile.Unreadable, UnreadableSecrets{});
    }
    EXPECT_EQ(profiles[0].PrivateKey, "KEY") << "the originals stay";
    EXPECT_TRUE(maskOstrikAccessProfiles({}).empty());
}

TEST(OstrikIDs, BurstIdsDifferAndIncrease)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(newOstrikID(i % 2 == 0 ? "ft" : "om"));
    }
    std::int64_t last = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string prefix = i % 2 == 0 ? "ft_" : "om_";
        ASSERT_TRUE(ids[i].starts_with(prefix)) << ids[i];
        const std::int64_t number = std::stoll(ids[i].substr(3));
        EXPECT_GT(number, last) << ids[i];
        last = number;
    }
}

TEST_F(OstrikStoreTest, SuccessObjectOfAnEmptyStore)
{
    const std::string text =
        json::toCompact(ostrikAPIState(files_, {}, {}, {}, "", std::nullopt, std::nullopt, std::nullopt));
    std::string expected = "{\"access_file\":";
    json::appendQuoted(expected, accessFile().string());
    expected += ",\"access_profiles\":[],\"active_access_id\":\"\",\"file\":";
    json::appendQuoted(expected, tasksFile().string());
    expected += ",\"last_apply\":null,\"messages\":null,\"ok\":true,\"proposed_diff\":null,\"selected_file\":null,"
                "\"tasks\":null}";
    EXPECT_EQ(text, expected);
}

TEST_F(OstrikStoreTest, SuccessObjectMasksProfilesAndKeepsRecordOrder)
{
    OstrikTask task;
    task.ID = "ft_1";
    task.Title = "T";
    OstrikAccessProfile profile;
    profile.ID = "oa_1";
    profile.Secret = "hunter2";
    OstrikFilePreview preview;
    preview.Path = "a.txt";
    json::EncodedObject state =
        ostrikAPIState(files_, {task}, {}, {profile}, "oa_1", preview, std::nullopt, std::nullopt);
    state["profile"] = json::encoded(profile.ID); // a route's own key joins in byte order
    const std::string text = json::toCompact(state);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find(R"("access_profiles":[{"id":"oa_1",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("secret_configured":true)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("tasks":[{"id":"ft_1","created_at":"","updated_at":"","status":"","title":"T")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("ok":true,"profile":"oa_1","proposed_diff":null,"selected_file":{"path":"a.txt"})"),
              std::string::npos)
        << text;
}

TEST(OstrikAudit, BaseURLComesFromTheSiteRecordFirst)
{
    struct Case {
        const char* site;
        const char* store;
        const char* expected;
    };
    for (const Case& c : {Case{"", "", ""}, Case{"", "https://store.example", "https://store.example"},
                          Case{"https://site.example", "https://store.example", "https://site.example"}}) {
        AppState state;
        state.write([&](AuditData& data) {
            data.siteInfo.BaseURL = c.site;
            data.baseURL = c.store;
        });
        EXPECT_EQ(currentAuditBaseURL(state), c.expected);
    }
}

// ---------------------------------------------------------------------------
// The task file

OstrikState sampleState()
{
    OstrikState state;
    OstrikTask task;
    task.ID = "ft_1700000000000000001";
    task.CreatedAt = "2024-01-02T03:04:05+03:00";
    task.UpdatedAt = "2024-01-02T03:04:06+03:00";
    task.Status = "draft";
    task.SourceTab = "issues";
    task.URL = "https://example.com/a?b=1&c=<2>";
    task.Title = "Missing <title> & description";
    task.Severity = "high";
    task.Code = "missing_title";
    task.AffectedURLs = {"https://example.com/a"};
    task.Evidence = json::Object{{"zeta", true}, {"alpha", "<b>"}, {"Mid", json::Value::array({1, 2})}};
    task.Plan = {"1. Add a title"};
    state.Tasks.push_back(task);
    OstrikTask bare;
    bare.ID = "ft_2";
    state.Tasks.push_back(bare);
    state.Messages.push_back({"om_1", "2024-01-02T03:04:05+03:00", "user", "", "Привет"});
    state.Messages.push_back({"om_2", "2024-01-02T03:04:07+03:00", "agent", "ft_1700000000000000001", "line1\nline2"});
    return state;
}

TEST_F(OstrikStoreTest, TaskFileMatchesItsGoldenAndReadsBack)
{
    const OstrikState state = sampleState();
    ASSERT_TRUE(files_.hold().saveOstrikState(state));
    EXPECT_EQ(test::readFile(tasksFile()), test::readFile(ORV_TEST_DATA_DIR "/golden/ostrik_tasks.json"));
    EXPECT_EQ(modeOf(tasksFile()), 0644u);
    EXPECT_EQ(modeOf(folder()), 0755u);
    Result<OstrikState> loaded = files_.hold().loadOstrikState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, state);

    ASSERT_TRUE(files_.hold().saveOstrikState(OstrikState{}));
    EXPECT_EQ(test::readFile(tasksFile()), "{\n  \"tasks\": null,\n  \"messages\": null\n}");
}

TEST_F(OstrikStoreTest, MissingAndBlankFilesAreEmptyAndBrokenOnesFail)
{
    Result<OstrikState> missing = files_.hold().loadOstrikState();
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, OstrikState{});
    Result<OstrikAccessState> missingAccess = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(missingAccess);
    EXPECT_EQ(*missingAccess, OstrikAccessState{});

    writeText(tasksFile(), "  \n\n \n");
    writeText(accessFile(), "\n \t\n");
    EXPECT_EQ(*files_.hold().loadOstrikState(), OstrikState{});
    EXPECT_EQ(*files_.hold().loadOstrikAccessState(), OstrikAccessState{});

    OstrikState probe;
    const Status decoderSays = json::decodeStrict("{", probe);
    ASSERT_FALSE(decoderSays);
    writeText(tasksFile(), "{");
    writeText(accessFile(), "{");
    Result<OstrikState> broken = files_.hold().loadOstrikState();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, decoderSays.error().message);
    ASSERT_FALSE(files_.hold().loadOstrikAccessState());

    writeText(tasksFile(), R"({"tasks": [{"id": 5}]})");
    EXPECT_FALSE(files_.hold().loadOstrikState()) << "a type error fails a file";

    fs::remove(tasksFile());
    fs::create_directory(tasksFile());
    EXPECT_FALSE(files_.hold().loadOstrikState()) << "a folder in the file's place is a read failure";
}

TEST_F(OstrikStoreTest, SaveFailsWhenTheFolderCannotBeMade)
{
    fs::remove_all(folder());
    writeText(folder(), "a file where the folder belongs");
    Status saved = files_.hold().saveOstrikState(sampleState());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find(folder().string()), std::string::npos) << saved.error().message;
}

// ---------------------------------------------------------------------------
// The access file

OstrikAccessState sampleAccess()
{
    OstrikAccessState state;
    OstrikAccessProfile profile;
    profile.ID = "oa_1";
    profile.CreatedAt = "2024-01-02T03:04:05+03:00";
    profile.UpdatedAt = "2024-01-02T03:04:05+03:00";
    profile.Name = "Site <main>";
    profile.Kind = "sftp";
    profile.SiteURL = "https://example.com";
    profile.Host = "files.example.com";
    profile.Port = 2222;
    profile.RootPath = "/var/www";
    profile.Username = "deploy";
    profile.AuthMode = "password";
    profile.Status = "ok";
    profile.LastTestAt = "2024-01-02T03:05:00+03:00";
    profile.LastTestMessage = "OK & ready";
    profile.LastScanAt = "2024-01-02T03:06:00+03:00";
    profile.Tree = {{"wp-config.php", "file", 3072}, {"wp-content", "dir", 0}};
    state.Profiles.push_back(profile);
    state.ActiveID = "oa_1";

    OstrikFilePreview preview;
    preview.ProfileID = "oa_1";
    preview.Path = "wp-config.php";
    preview.Type = "file";
    preview.Size = 3072;
    preview.ReadAt = "2024-01-02T03:07:00+03:00";
    preview.Content = "<?php\necho 1;";
    preview.Summary = "Файл прочитан";
    preview.NotUTF8 = true;
    state.SelectedFile = preview;

    OstrikProposedDiff diff;
    diff.ID = "od_1";
    diff.TaskID = "ft_1";
    diff.ProfileID = "oa_1";
    diff.FilePath = "wp-config.php";
    diff.Status = "draft";
    diff.CreatedAt = "2024-01-02T03:08:00+03:00";
    diff.SourceSize = 3072;
    diff.SourceContent = "a\n";
    diff.ProposedContent = "b\n";
    diff.UnifiedDiff = "--- a/wp-config.php\n+++ b/wp-config.php\n@@ -1,2 +1,2 @@\n-a\n+b";
    diff.Summary = "Replace a with b";
    diff.Risks = {"r1"};
    diff.Checks = {"c1"};
    state.ProposedDiff = diff;

    OstrikApplyResult apply;
    apply.DiffID = "od_1";
    apply.ProfileID = "oa_1";
    apply.FilePath = "wp-config.php";
    apply.AppliedAt = "2024-01-02T03:09:00+03:00";
    apply.BackupPath = ".wrenlet_backup_wp-config.php_1700000000_0123456789abcdef";
    apply.SmokeURL = "https://example.com/";
    apply.SmokeStatusCode = 200;
    apply.SmokeOK = true;
    apply.SmokeMessage = "HTTP 200";
    state.LastApply = apply;
    return state;
}

TEST_F(OstrikStoreTest, AccessFileMatchesItsGoldenAndReadsBack)
{
    OstrikAccessState state = sampleAccess();
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));
    EXPECT_EQ(test::readFile(accessFile()), test::readFile(ORV_TEST_DATA_DIR "/golden/ostrik_access.json"));
    EXPECT_EQ(modeOf(accessFile()), 0600u);
    EXPECT_FALSE(fs::exists(folder() / "data.key")) << "no secret, no key";
    Result<OstrikAccessState> loaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    OstrikAccessState expected = sampleAccess();
    expected.SelectedFile->LineCount = 2;
    expected.SelectedFile->CharCount = 13;
    EXPECT_EQ(*loaded, expected);
}

TEST_F(OstrikStoreTest, LoadRepairsTheActiveIDAndDropsRecordsOfUnknownProfiles)
{
    const std::string file = R"({
      "profiles": [{"id": "oa_1", "host": "one"}, {"id": "oa_2", "host": "two"}],
      "active_id": "oa_deleted",
      "selected_file": {"profile_id": "  ", "path": "a.txt"},
      "proposed_diff": {"id": "od_1", "profile_id": "oa_2", "file_path": "b.txt"},
      "last_apply": {"profile_id": "oa_gone", "file_path": "b.txt"}
    })";
    writeText(accessFile(), file);
    Result<OstrikAccessState> loaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->Profiles.size(), 2u);
    EXPECT_EQ(loaded->ActiveID, "oa_1");
    EXPECT_EQ(loaded->Profiles[1].Port, 21) << "each profile is normalised";
    EXPECT_FALSE(loaded->SelectedFile);
    ASSERT_TRUE(loaded->ProposedDiff);
    EXPECT_EQ(loaded->ProposedDiff->Status, "draft");
    EXPECT_FALSE(loaded->LastApply);

    // Saving repairs nothing: a dangling id stays until the next load.
    OstrikAccessState state = *loaded;
    state.ActiveID = "oa_deleted";
    state.LastApply = OstrikApplyResult{};
    state.LastApply->ProfileID = "oa_gone";
    state.LastApply->FilePath = "c.txt";
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));
    const std::string saved = test::readFile(accessFile());
    EXPECT_NE(saved.find("\"active_id\": \"oa_deleted\""), std::string::npos);
    EXPECT_NE(saved.find("\"oa_gone\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Secrets at rest

constexpr std::string_view kPassword = "pa<ss>&\"word\"";
constexpr std::string_view kPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH "
                                         "PRIVATE KEY-----";
constexpr std::string_view kPassphrase = "open sesame";

OstrikAccessState stateWithSecrets()
{
    OstrikAccessState state;
    OstrikAccessProfile profile;
    profile.ID = "oa_1";
    profile.Host = "files.example.com";
    profile.Kind = "ssh";
    profile.Secret = kPassword;
    profile.PrivateKey = kPrivateKey;
    profile.Passphrase = kPassphrase;
    state.Profiles.push_back(profile);
    return state;
}

void expectNoSecretsIn(const std::string& text)
{
    for (std::string_view secret : {kPassword, kPrivateKey, kPassphrase}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(text.find(escaped(secret)), std::string::npos) << secret;
    }
}

// The sealed texts of the first profile's three secrets, as the file holds them.
std::vector<std::string> sealedTexts(const fs::path& file)
{
    OstrikAccessState raw;
    EXPECT_TRUE(json::decodeStrict(test::readFile(file), raw));
    return {raw.Profiles.at(0).Secret, raw.Profiles.at(0).PrivateKey, raw.Profiles.at(0).Passphrase};
}

TEST_F(OstrikStoreTest, SecretsAreSealedInAPrivateFileAndComeBack)
{
    writeText(accessFile(), "{}"); // an older file, 0644
    ASSERT_EQ(modeOf(accessFile()), 0644u);
    OstrikAccessState state = stateWithSecrets();
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));
    EXPECT_EQ(modeOf(accessFile()), 0600u);
    const std::string text = test::readFile(accessFile());
    expectNoSecretsIn(text);
    for (const std::string& sealed : sealedTexts(accessFile())) {
        EXPECT_TRUE(sealed.starts_with("v1:")) << sealed;
    }

    Result<OstrikAccessState> loaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->Profiles.at(0).Secret, kPassword);
    EXPECT_EQ(loaded->Profiles.at(0).PrivateKey, kPrivateKey);
    EXPECT_EQ(loaded->Profiles.at(0).Passphrase, kPassphrase);
    EXPECT_EQ(state.Profiles.at(0).Secret, kPassword) << "the caller keeps the clear value";
}

TEST_F(OstrikStoreTest, ClearLegacySecretsAreUsedAndSealedAtTheNextSave)
{
    std::string legacy = R"({"profiles": [{"id": "oa_1", "host": "h", "secret": )";
    json::appendQuoted(legacy, kPassword);
    legacy += R"(, "passphrase": " open sesame "}], "active_id": "oa_1"})";
    writeText(accessFile(), legacy);
    Result<OstrikAccessState> loaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->Profiles.at(0).Secret, kPassword);
    EXPECT_EQ(loaded->Profiles.at(0).Passphrase, kPassphrase);

    ASSERT_TRUE(files_.hold().saveOstrikAccessState(*loaded));
    expectNoSecretsIn(test::readFile(accessFile()));
    Result<OstrikAccessState> again = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Profiles.at(0).Secret, kPassword);
}

TEST_F(OstrikStoreTest, SecretsSealedUnderAnotherKeyReadAbsentAndSurviveUntilReplaced)
{
    OstrikAccessState state = stateWithSecrets();
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));
    const std::vector<std::string> before = sealedTexts(accessFile());
    // As if the folder had come from another user or computer, with the key
    // file and the marker that names its key.
    writeText(folder() / "data.key", base64Encode(std::string(32, '\x5a')),
              fs::perms::owner_read | fs::perms::owner_write);
    std::array<unsigned char, DataKey::kSize> foreign{};
    foreign.fill(0x5a);
    writeText(folder() / "data.key.id", DataKey(foreign).identifier() + " file\n");

    Result<OstrikAccessState> loaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    const OstrikAccessProfile& profile = loaded->Profiles.at(0);
    EXPECT_EQ(profile.Secret, "");
    EXPECT_EQ(profile.PrivateKey, "");
    EXPECT_EQ(profile.Passphrase, "");
    const OstrikAccessProfile masked = maskOstrikAccessProfiles(loaded->Profiles).at(0);
    EXPECT_FALSE(masked.SecretConfigured);
    EXPECT_FALSE(masked.KeyConfigured);
    const std::string reply = json::toCompact(
        ostrikAPIState(files_, {}, {}, loaded->Profiles, loaded->ActiveID, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(reply.find("v1:"), std::string::npos) << "sealed texts stay out of replies too";

    OstrikAccessState unchanged = *loaded;
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(unchanged));
    EXPECT_EQ(sealedTexts(accessFile()), before) << "kept byte for byte";

    Result<OstrikAccessState> reloaded = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(reloaded);
    OstrikAccessState changed = *reloaded;
    changed.Profiles.at(0).Secret = "new password";
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(changed));
    const std::vector<std::string> after = sealedTexts(accessFile());
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    Result<OstrikAccessState> last = files_.hold().loadOstrikAccessState();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Profiles.at(0).Secret, "new password");
    EXPECT_EQ(last->Profiles.at(0).PrivateKey, "");
}

TEST_F(OstrikStoreTest, SavesSealUnderTheKeyTheMarkerNamesInEitherKindOfSession)
{
    // The marker names data.key's key; the keyring holds another.
    OstrikAccessState state = stateWithSecrets();
    StoreFiles fileOnly(folder(), SecretProtector(folder() / "data.key", nullptr));
    ASSERT_TRUE(fileOnly.hold().saveOstrikAccessState(state));
    auto service = std::make_shared<test::FakeSecretService>();
    service->item = base64Encode(std::string(DataKey::kSize, '\x5a'));
    StoreFiles withKeyring(folder(), SecretProtector(folder() / "data.key", service));

    // Every save reseals every secret: a session with the keyring and one
    // without take turns, and the passwords stay readable in both.
    for (int turn = 0; turn < 2; ++turn) {
        Result<OstrikAccessState> loaded = withKeyring.hold().loadOstrikAccessState();
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->Profiles.at(0).Secret, kPassword);
        ASSERT_TRUE(withKeyring.hold().saveOstrikAccessState(*loaded));
        Result<OstrikAccessState> away = fileOnly.hold().loadOstrikAccessState();
        ASSERT_TRUE(away) << away.error().message;
        EXPECT_EQ(away->Profiles.at(0).Secret, kPassword) << "turn " << turn;
        EXPECT_EQ(away->Profiles.at(0).PrivateKey, kPrivateKey) << "turn " << turn;
        EXPECT_EQ(away->Profiles.at(0).Passphrase, kPassphrase) << "turn " << turn;
        ASSERT_TRUE(fileOnly.hold().saveOstrikAccessState(*away));
    }
    EXPECT_EQ(service->stores, 0);
}

TEST_F(OstrikStoreTest, NoKeyIsMadeWhileEitherStoreHoldsASealedValue)
{
    // Values sealed under a keyring key from before the marker, and a session
    // without the keyring: neither store's first seal makes a key in data.key,
    // whichever store holds the sealed value. Both stores use the one
    // protector that knows both files, as the program's start hands it out.
    std::array<unsigned char, DataKey::kSize> lost{};
    lost.fill(0x33);
    const std::string sealedKey = *DataKey(lost).seal("ps-key");
    OstrikAccessState sealedAccess = stateWithSecrets();
    sealedAccess.Profiles.at(0).Secret = *DataKey(lost).seal(kPassword);
    sealedAccess.Profiles.at(0).PrivateKey.clear();
    sealedAccess.Profiles.at(0).Passphrase.clear();
    const std::string sealedAccessText = *json::toIndented(sealedAccess);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<Status()> seal;
    };
    const std::vector<Case> cases = {
        {"keys.json holds one, the access file is saved",
         [&] { writeText(folder() / "keys.json", "{\"pagespeed\": \"" + sealedKey + "\"}"); },
         [this] {
             OstrikAccessState state = stateWithSecrets();
             return files_.hold().saveOstrikAccessState(state);
         }},
        {"the access file holds one, a key is set", [&] { writeText(accessFile(), sealedAccessText); },
         [] { return configKeyStore(test::configProtector()).set("contentwatch", "cw-key"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        c.arrange();
        Status sealed = c.seal();
        ASSERT_FALSE(sealed);
        EXPECT_NE(sealed.error().message.find("cannot be reached"), std::string::npos) << sealed.error().message;
        EXPECT_NE(sealed.error().message.find("reset"), std::string::npos) << sealed.error().message;
        expectNoSecretsIn(sealed.error().message);
        EXPECT_FALSE(fs::exists(folder() / "data.key"));
        EXPECT_FALSE(fs::exists(folder() / "data.key.id"));
    }
}

TEST_F(OstrikStoreTest, LockedSecretServiceFailsLoadAndSaveAndWritesNothing)
{
    auto service = std::make_shared<test::FakeSecretService>();
    service->locked = true;
    service->item = "c29tZQ==";
    StoreFiles locked(folder(), SecretProtector(folder() / "data.key", service));

    OstrikAccessState state = stateWithSecrets();
    Status saved = locked.hold().saveOstrikAccessState(state);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("locked"), std::string::npos) << saved.error().message;
    expectNoSecretsIn(saved.error().message);
    EXPECT_FALSE(fs::exists(accessFile()));
    EXPECT_FALSE(fs::exists(folder() / "data.key"));

    // Written while the keyring was open: the locked keyring cannot unseal it.
    service->locked = false;
    service->item.reset();
    ASSERT_TRUE(locked.hold().saveOstrikAccessState(state));
    const std::string written = test::readFile(accessFile());
    service->locked = true;
    Result<OstrikAccessState> loaded = locked.hold().loadOstrikAccessState();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("locked"), std::string::npos);
    Status again = locked.hold().saveOstrikAccessState(state);
    ASSERT_FALSE(again);
    EXPECT_EQ(test::readFile(accessFile()), written);
    EXPECT_FALSE(fs::exists(folder() / "data.key"));
}

} // namespace
} // namespace orv::assistant
