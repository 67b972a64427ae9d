#include "assistant/diff.h"

#include "assistant/store_files.h"
#include "assistant/text.h"
#include "core/file_read.h"

#include "tests/assistant/config_files.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

OstrikFilePreview textPreview(std::string path, std::string content)
{
    OstrikFilePreview file;
    file.ProfileID = "oa_1";
    file.Path = std::move(path);
    file.Type = "file";
    file.Size = static_cast<std::int64_t>(content.size());
    file.ReadAt = "2024-05-06T07:08:09+03:00";
    file.Content = std::move(content);
    return file;
}

OstrikServiceResponse answerWith(std::string content)
{
    OstrikServiceResponse answer;
    answer.OK = true;
    answer.Reply = "  Вот правка  ";
    answer.ProposedDiff = OstrikSuggestedDiff{};
    answer.ProposedDiff->Content = std::move(content);
    return answer;
}

TEST(OstrikProposalBuild, RefusalsAndTheirReasons)
{
    struct Case {
        const char* name;
        std::optional<OstrikFilePreview> file;
        OstrikServiceResponse answer;
        std::string error; // "" when the build succeeds
    };
    auto binary = textPreview("index.html", "<p>x</p>\n");
    binary.Binary = true;
    auto truncated = textPreview("index.html", "<p>x</p>\n");
    truncated.Truncated = true;
    auto notUTF8 = textPreview("index.html", "\xEF\xBF\xBD\n");
    notUTF8.NotUTF8 = true;
    auto noPath = textPreview("  /  ", "x\n");

    const std::vector<Case> cases = {
        {"no selected file", std::nullopt, answerWith("new\n"),
         "selected file is missing; re-read the file before saving diff"},
        {"a path of slashes only", noPath, answerWith("new\n"),
         "selected file is missing; re-read the file before saving diff"},
        {"binary", binary, answerWith("new\n"), "selected file must be a small full text preview before creating diff"},
        {"truncated", truncated, answerWith("new\n"),
         "selected file must be a small full text preview before creating diff"},
        {"more than the preview holds, read whole", textPreview("index.html", std::string(16001, 'a')),
         answerWith("new\n"), "selected file must be a small full text preview before creating diff"},
        {"blank", textPreview("index.html", " \n\t\n"), answerWith("new\n"),
         "selected file must be a small full text preview before creating diff"},
        {"not UTF-8", notUTF8, answerWith("new\n"),
         "selected file must be a small full text preview before creating diff"},
        {"an image", textPreview("assets/logo.svg", "<svg/>\n"), answerWith("<svg></svg>\n"),
         "apply сейчас разрешён только для текстовых файлов"},
        {"no extension", textPreview("bin/deploy", "echo\n"), answerWith("echo 2\n"),
         "apply сейчас разрешён только для текстовых файлов"},
        {"no content", textPreview("index.html", "a\n"), answerWith(""), "AI не вернул итоговое содержимое файла"},
        {"equal after CR LF", textPreview("index.html", "a\nb\n"), answerWith("a\r\nb\r\n"),
         "AI не предложил изменений в файле"},
        {"only the final LF, no diff given", textPreview("index.html", "a\nb\n"), answerWith("a\nb"),
         "не удалось собрать unified diff"},
        {"three spaces", textPreview("index.html", "a\n"), answerWith("   "), ""},
        {"exactly the preview limit", textPreview("index.html", std::string(16000, 'a')), answerWith("b"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrikAccessState state;
        state.SelectedFile = c.file;
        const auto built = buildStoredOstrikProposedDiff("ft_1", c.answer, state);
        if (c.error.empty()) {
            ASSERT_TRUE(built) << built.error().message;
            EXPECT_TRUE(built->has_value());
        }
        else {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().message, c.error);
        }
    }
}

TEST(OstrikProposalBuild, NoSuggestionBuildsNothing)
{
    OstrikAccessState state; // not even a selected file is needed
    OstrikServiceResponse answer;
    answer.OK = true;
    answer.Reply = "Готово";
    const auto built = buildStoredOstrikProposedDiff("ft_1", answer, state);
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->has_value());
}

TEST(OstrikProposalBuild, TheDraftTakesTheFileFromThePreview)
{
    OstrikAccessState state;
    state.SelectedFile = textPreview("\\site\\index.html", "a\r\nb\r\nc\r\n");
    OstrikServiceResponse answer = answerWith("a\nB\nc\n");
    answer.ProposedDiff->FilePath = "other/file.php";
    answer.ProposedDiff->Risks = {"  кеш  ", " "};
    answer.Verification = {" Открыть страницу ", ""};

    const auto built = buildStoredOstrikProposedDiff("  ft_7  ", answer, state);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_TRUE(built->has_value());
    const OstrikProposedDiff& diff = **built;
    EXPECT_TRUE(diff.ID.starts_with("od_")) << diff.ID;
    EXPECT_EQ(diff.TaskID, "ft_7");
    EXPECT_EQ(diff.ProfileID, "oa_1");
    EXPECT_EQ(diff.FilePath, "site/index.html");
    EXPECT_EQ(diff.Status, "draft");
    EXPECT_FALSE(diff.CreatedAt.empty());
    EXPECT_EQ(diff.ApprovedAt, "");
    EXPECT_EQ(diff.AppliedAt, "");
    EXPECT_EQ(diff.LastError, "");
    EXPECT_EQ(diff.SourceReadAt, "2024-05-06T07:08:09+03:00");
    EXPECT_EQ(diff.SourceSize, 9);
    EXPECT_EQ(diff.SourceContent, "a\nb\nc\n");
    EXPECT_EQ(diff.ProposedContent, "a\nB\nc\n");
    EXPECT_EQ(diff.SourceHash, ostrikContentHash("a\nb\nc\n"));
    EXPECT_EQ(diff.ProposedHash, ostrikContentHash("a\nB\nc\n"));
    EXPECT_EQ(diff.UnifiedDiff, buildOstrikUnifiedDiff("site/index.html", "a\nb\nc\n", "a\nB\nc\n"));
    EXPECT_EQ(diff.Summary, "Подготовлен diff для site/index.html");
    EXPECT_EQ(diff.Risks, std::vector<std::string>{"кеш"});
    EXPECT_EQ(diff.Checks, std::vector<std::string>{"Открыть страницу"}) << "checks taken from verification";
    EXPECT_EQ(diff.ProviderReply, "Вот правка");
}

TEST(OstrikProposalBuild, TheSuggestionsOwnSummaryChecksAndDiff)
{
    OstrikAccessState state;
    state.SelectedFile = textPreview("robots.txt", "User-agent: *\n");
    OstrikServiceResponse answer = answerWith("User-agent: *");
    answer.ProposedDiff->Summary = "  Убрать перевод строки ";
    answer.ProposedDiff->Checks = {" robots.txt открывается "};
    answer.ProposedDiff->UnifiedDiff = "\n  --- a/robots.txt\r\n+++ b/robots.txt\n@@ -1 +1 @@\n  \n";
    answer.Verification = {"не эти"};

    const auto built = buildStoredOstrikProposedDiff("", answer, state);
    ASSERT_TRUE(built) << built.error().message;
    const OstrikProposedDiff& diff = **built;
    EXPECT_EQ(diff.UnifiedDiff, "--- a/robots.txt\n+++ b/robots.txt\n@@ -1 +1 @@")
        << "only the final line feed differs: the suggestion's diff, trimmed";
    EXPECT_EQ(diff.Summary, "Убрать перевод строки");
    EXPECT_EQ(diff.Checks, std::vector<std::string>{"robots.txt открывается"});
    EXPECT_EQ(diff.TaskID, "");
}

// The access file of one test in a sandbox.
class OstrikProposalStore : public ::testing::Test {
protected:
    OstrikAccessState stateWithOldDiff() const
    {
        OstrikAccessState state;
        OstrikAccessProfile profile;
        profile.ID = "oa_1";
        profile.Host = "ftp.site.example";
        profile.Secret = "hunter2-secret";
        state.Profiles = {profile};
        state.ActiveID = "oa_1";
        state.SelectedFile = textPreview("index.html", "a\n");
        OstrikProposedDiff old;
        old.ID = "od_1";
        old.TaskID = "ft_old";
        old.ProfileID = "oa_1";
        old.FilePath = "index.html";
        old.Status = "approved";
        old.ApprovedAt = "2024-01-01T00:00:00+03:00";
        state.ProposedDiff = old;
        OstrikApplyResult apply;
        apply.DiffID = "od_0";
        apply.ProfileID = "oa_1";
        apply.FilePath = "index.html";
        state.LastApply = apply;
        return state;
    }

    std::string accessFileText() const
    {
        return readFileIfExists(files_.ostrikAccessStorePath()).value_or(std::nullopt).value_or("<missing>");
    }

    test::SandboxDir sandbox_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    StoreFiles files_ = test::configStoreFiles();
};

TEST_F(OstrikProposalStore, ANewDraftReplacesTheOldDiffAndDropsTheLastApply)
{
    OstrikAccessState state = stateWithOldDiff();
    ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));

    StoreFiles::Held held = files_.hold();
    ASSERT_TRUE(storeOstrikProposedDiff(held, "ft_2", answerWith("b\n")));
    const auto loaded = held.loadOstrikAccessState();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(loaded->ProposedDiff);
    EXPECT_NE(loaded->ProposedDiff->ID, "od_1");
    EXPECT_EQ(loaded->ProposedDiff->Status, "draft");
    EXPECT_EQ(loaded->ProposedDiff->TaskID, "ft_2");
    EXPECT_EQ(loaded->ProposedDiff->ProposedContent, "b\n");
    EXPECT_FALSE(loaded->LastApply);
    EXPECT_EQ(loaded->SelectedFile, normalizeOstrikFilePreview(state.SelectedFile));
    ASSERT_EQ(loaded->Profiles.size(), 1u);
    EXPECT_EQ(loaded->Profiles[0].Secret, "hunter2-secret");
    EXPECT_EQ(loaded->ActiveID, "oa_1");
}

TEST_F(OstrikProposalStore, WithoutASuggestionOrWithAFailedBuildNothingIsWritten)
{
    OstrikServiceResponse plain;
    plain.OK = true;
    StoreFiles::Held held = files_.hold();
    ASSERT_TRUE(storeOstrikProposedDiff(held, "ft_2", plain));
    EXPECT_EQ(accessFileText(), "<missing>") << "no suggestion reads and writes nothing";

    OstrikAccessState state = stateWithOldDiff();
    ASSERT_TRUE(held.saveOstrikAccessState(state));
    const std::string before = accessFileText();
    const Status refused = storeOstrikProposedDiff(held, "ft_2", answerWith("a\n"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "AI не предложил изменений в файле");
    EXPECT_EQ(accessFileText(), before);
}

TEST_F(OstrikProposalStore, TheErrorNoteBindsTheStoredDiffToTheTask)
{
    StoreFiles::Held held = files_.hold();
    OstrikAccessState state = stateWithOldDiff();
    ASSERT_TRUE(held.saveOstrikAccessState(state));
    ASSERT_TRUE(setOstrikProposedDiffError(held, " ft_9 ", "  не вышло  "));
    const auto loaded = held.loadOstrikAccessState();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->ProposedDiff);
    EXPECT_EQ(loaded->ProposedDiff->TaskID, "ft_9");
    EXPECT_EQ(loaded->ProposedDiff->LastError, "не вышло");
    EXPECT_EQ(loaded->ProposedDiff->Status, "approved");
    EXPECT_EQ(loaded->ProposedDiff->ApprovedAt, "2024-01-01T00:00:00+03:00");
    EXPECT_TRUE(loaded->LastApply) << "the note touches nothing else";

    OstrikAccessState noDiff = stateWithOldDiff();
    noDiff.ProposedDiff.reset();
    ASSERT_TRUE(held.saveOstrikAccessState(noDiff));
    ASSERT_TRUE(setOstrikProposedDiffError(held, "ft_9", "x"));
    const auto unchanged = held.loadOstrikAccessState();
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->ProposedDiff);
}

} // namespace
} // namespace orv::assistant
