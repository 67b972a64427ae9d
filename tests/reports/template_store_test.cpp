/*
 * Checks how report templates are stored as JSON files: cleaning ids into file names, saving,
 * copying, listing, loading, choosing the active one and deleting. The tests call the store's
 * functions and then look at the folder and the file contents directly, or first plant files by
 * hand to see how the store reads them. State passes between calls through the templates folder
 * and active_template.txt, so the order of calls within a test matters. Tests that depend on
 * generated ids fix the clock first.
 */
#include "reports/template_store.h"

#include "core/json.h"
#include "core/time_format.h"
#include "tests/reports/config_sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders, so a test can plant a file before the store has made its folder. The
// stream is a temporary that closes at the end of the statement, so the text is on file when the
// function returns.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so a comparison with 0644 also proves those three are off.
    return info.st_mode & 07777;
}

std::vector<std::string> fileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted before tests compare
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns a template that passes the store's checks, with a name and one block. Tests then blank
// or change a single field to see its effect.
AuditTemplate userTemplate(std::string id, std::string name = "Mine")
{
    AuditTemplate tpl;
    tpl.ID = std::move(id);
    tpl.Name = std::move(name);
    tpl.Version = "1.0";
    tpl.Language = "ru";
    TemplateBlock block;
    block.ID = "intro";
    block.Type = "static_text";
    block.Enabled = true;
    block.Body = "Hello";
    tpl.Blocks.push_back(block);
    return tpl;
}

// 2025-03-14 10:20:30.5 UTC.
system_clock::time_point fixedTime()
{
    return system_clock::time_point(std::chrono::seconds(1741947630)) + std::chrono::milliseconds(500);
}

// GoogleTest makes a new fixture object for each test, so every test here works with its own
// sandbox object.
class TemplateStoreTest : public ::testing::Test {
protected:
    test::ConfigSandbox config_;
};

TEST(SafeTemplateIDTest, CleansIdsIntoFileNames)
{
    const std::string hundred(100, 'a');
    // The cases pin down the steps. Only the last path part counts, with slash, backslash and
    // colon as separators. One ".json" is dropped, in lower case only, so "x.json.json" gives
    // "x_json". A run of other characters becomes one "_", and "_" and "-" are trimmed from the
    // ends. The cut to 80 comes last: 79 letters plus " b" become 81 characters, and the cut
    // leaves the "_" at the end.
    const struct {
        std::string id;
        std::string safe;
    } cases[] = {
        {"a b", "a_b"},
        {"  spaced\t", "spaced"},
        {"Шаблон аудита.json", ""}, // the letters and the space become one "_", which the trim removes
        {"клиент_2024", "2024"},
        {hundred, std::string(80, 'a')},
        {std::string(79, 'a') + " b", std::string(79, 'a') + "_"}, // the cut may leave a "_" at the end
        {"drafts/client.json", "client"},
        {"..\\..\\evil\\x.json", "x"},
        {"../../etc/passwd", "passwd"},
        {"C:report", "report"},
        {"folder/", "folder"},
        {"///", ""},
        {"", ""},
        {".json", ""},
        {"x.json.json", "x_json"},
        {"x.JSON", "x_JSON"},
        {"__a--b__-", "a--b"},
        {"a...b", "a_b"},
        {"a\xff\xfe"
         "b",
         "a_b"},
        {"technical_audit_default", "technical_audit_default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(safeTemplateID(c.id), c.safe);
    }
}

TEST_F(TemplateStoreTest, SaveRefusesIdsThatAreEmptyOrBuiltIn)
{
    // The first and last ids are not blank but clean to nothing, and the third cleans to the
    // built-in id. All are refused alike, unlike a blank id, which gets a generated one.
    for (const char* id : {"Шаблон аудита.json", "technical_audit_default", " /technical_audit_default.json", "---"}) {
        SCOPED_TRACE(id);
        const Result<AuditTemplate> saved = saveAuditTemplate(userTemplate(id));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "built-in template cannot be overwritten");
    }
    // The refusal comes before anything is written, so not even the folder is created.
    EXPECT_FALSE(fs::exists(config_.templatesDir()));
}

TEST_F(TemplateStoreTest, SaveWritesTheSafeIdAndFillsDefaults)
{
    const Result<AuditTemplate> spaced = saveAuditTemplate(userTemplate("client audit"));
    ASSERT_TRUE(spaced) << spaced.error().message;
    // The returned template carries the cleaned id, which is also the file's stem, so callers must
    // go on with the returned id and not the one they passed.
    EXPECT_EQ(spaced->ID, "client_audit");

    const Result<AuditTemplate> fromPath = saveAuditTemplate(userTemplate("../drafts/shop.json"));
    ASSERT_TRUE(fromPath) << fromPath.error().message;
    EXPECT_EQ(fromPath->ID, "shop");
    EXPECT_EQ(fileNames(config_.templatesDir()), (std::vector<std::string>{"client_audit.json", "shop.json"}));

    // Only the id and the description are set, so the name, version, language and blocks must come
    // from the defaults.
    AuditTemplate bare;
    bare.ID = "bare";
    bare.Description = " kept ";
    const Result<AuditTemplate> filled = saveAuditTemplate(bare);
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(filled->Name, "Новый шаблон");
    EXPECT_EQ(filled->Version, "1.0");
    EXPECT_EQ(filled->Language, "ru");
    EXPECT_EQ(filled->Description, " kept ");
    EXPECT_EQ(filled->Blocks, defaultTechnicalAuditTemplate().Blocks);

    // Saving fills in missing values but does not trim given ones: the spaces around the name and
    // the version survive.
    AuditTemplate untrimmed = userTemplate("untrimmed", "  Name  ");
    untrimmed.Version = " 2 ";
    const Result<AuditTemplate> kept = saveAuditTemplate(untrimmed);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Name, "  Name  ");
    EXPECT_EQ(kept->Version, " 2 ");

    // The file holds exactly what was returned, indented, with no line end at the close.
    const Result<std::string> expected = json::toIndented(*filled);
    ASSERT_TRUE(expected);
    const std::string written = readText(config_.templatesDir() / "bare.json");
    EXPECT_EQ(written, *expected);
    EXPECT_EQ(written.substr(0, 4), "{\n  ");
    EXPECT_EQ(written.back(), '}');
}

TEST_F(TemplateStoreTest, FilesAndFoldersGetTheirModes)
{
    ASSERT_TRUE(saveAuditTemplate(userTemplate("one")));
    ASSERT_TRUE(setActiveTemplateID("one"));
    EXPECT_EQ(modeOf(config_.configDir()), 0755u);
    EXPECT_EQ(modeOf(config_.templatesDir()), 0755u);
    EXPECT_EQ(modeOf(config_.templatesDir() / "one.json"), 0644u);
    EXPECT_EQ(modeOf(config_.configDir() / "active_template.txt"), 0644u);
    // The active id is stored bare, without a line end.
    EXPECT_EQ(readText(config_.configDir() / "active_template.txt"), "one");
    // The exact listing also proves that saving and activating leave no temporary file in the
    // configuration folder.
    EXPECT_EQ(fileNames(config_.configDir()), (std::vector<std::string>{"active_template.txt", "templates"}));
}

TEST_F(TemplateStoreTest, GeneratedIdsWithinOneSecondGetSuffixes)
{
    // With the clock fixed, all four ids start from the same stamp. With a running clock, a new
    // second between two saves would give a fresh stamp without a suffix.
    setTemplateClock(fixedTime);
    const std::string stamp = "template_" + compactStamp(fixedTime());

    // A blank id asks the store to generate one.
    AuditTemplate blank = userTemplate("  ");
    const Result<AuditTemplate> first = saveAuditTemplate(blank);
    const Result<AuditTemplate> second = saveAuditTemplate(blank);
    const Result<AuditTemplate> copy = duplicateAuditTemplate("", "");
    const Result<AuditTemplate> copyAgain = duplicateAuditTemplate("", "");
    for (const auto* saved : {&first, &second, &copy, &copyAgain}) {
        ASSERT_TRUE(*saved) << saved->error().message;
    }
    EXPECT_EQ(first->ID, stamp);
    EXPECT_EQ(second->ID, stamp + "_2");
    // Saves and copies draw on the same series: the plain stamp goes first, suffixes start at 2,
    // and the first copy gets 3 because two saves came before it.
    EXPECT_EQ(copy->ID, stamp + "_3");
    EXPECT_EQ(copyAgain->ID, stamp + "_4");
    EXPECT_EQ(fileNames(config_.templatesDir()).size(), 4u);
    // Each file names itself.
    for (const auto* saved : {&first, &second, &copy, &copyAgain}) {
        const Result<AuditTemplate> loaded = loadUserAuditTemplate((*saved)->ID);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, **saved);
    }

    // A given id still replaces its own file.
    AuditTemplate again = userTemplate(stamp, "Replaced");
    ASSERT_TRUE(saveAuditTemplate(again));
    EXPECT_EQ(loadUserAuditTemplate(stamp)->Name, "Replaced");
    // Still four files: the save under an existing id replaced one and added none.
    EXPECT_EQ(fileNames(config_.templatesDir()).size(), 4u);
}

TEST_F(TemplateStoreTest, DuplicateCopiesTheSourceUnderANewName)
{
    // The expected id below is computed from the same fixed time, so it cannot differ by a second
    // from the one the copy received.
    setTemplateClock(fixedTime);
    const AuditTemplate builtIn = defaultTechnicalAuditTemplate();
    // A name of spaces counts as no name, so the copy is named after its source.
    const Result<AuditTemplate> copy = duplicateAuditTemplate("technical_audit_default", " ");
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(copy->ID, "template_" + compactStamp(fixedTime()));
    EXPECT_EQ(copy->Name, builtIn.Name + " - копия");
    EXPECT_EQ(copy->Description, "Пользовательская копия шаблона.");
    EXPECT_EQ(copy->Version, builtIn.Version);
    EXPECT_EQ(copy->Language, builtIn.Language);
    EXPECT_EQ(copy->GlobalStyles, builtIn.GlobalStyles);
    EXPECT_EQ(copy->Blocks, builtIn.Blocks);

    AuditTemplate source = userTemplate("source", "  Source  ");
    source.GlobalStyles["font"] = "Arial";
    ASSERT_TRUE(saveAuditTemplate(source));
    const Result<AuditTemplate> named = duplicateAuditTemplate("source", "  Client copy ");
    ASSERT_TRUE(named);
    // Copying trims the given name, while a plain save keeps its spaces.
    EXPECT_EQ(named->Name, "Client copy");
    EXPECT_EQ(named->GlobalStyles, source.GlobalStyles);
    const Result<AuditTemplate> unnamed = duplicateAuditTemplate("source", "");
    ASSERT_TRUE(unnamed);
    // The source was saved with spaces around its name; they are removed before the suffix is
    // added, or the result would be "  Source   - копия".
    EXPECT_EQ(unnamed->Name, "Source - копия");

    const Result<AuditTemplate> missing = duplicateAuditTemplate("missing", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "open " + (config_.templatesDir() / "missing.json").string() + ": No such file or directory");
}

TEST_F(TemplateStoreTest, ListingShowsBuiltInFirstThenJsonFilesByPath)
{
    writeText(config_.templatesDir() / "b.json", json::toCompact(userTemplate("b", "Bee")));
    // The id inside differs from the file name on purpose of the order check: sorted by id,
    // "inner_a" would come after "b" and "broken", but sorted by path it comes first.
    writeText(config_.templatesDir() / "a.json", json::toCompact(userTemplate("inner_a", "Ay")));
    writeText(config_.templatesDir() / "broken.json", "{\"id\": \"broken\", \"name\": ");
    // This is valid JSON with a string where the list of blocks belongs, so it tests a decoding
    // error and not a syntax error.
    writeText(config_.templatesDir() / "typed.json", R"({"id":"typed","name":"Typed","blocks":"none"})");
    writeText(config_.templatesDir() / "noid.json", R"({"id":"  ","name":"No id","blocks":[{"id":"x"}]})");
    writeText(config_.templatesDir() / "upper.JSON", json::toCompact(userTemplate("upper")));
    writeText(config_.templatesDir() / "notes.txt", "not a template");
    writeText(config_.templatesDir() / ".b.json.tmpabc", "{");
    // A folder with a matching name must not be listed as a template.
    fs::create_directory(config_.templatesDir() / "folder.json");
    ASSERT_TRUE(setActiveTemplateID("b"));

    const std::vector<TemplateListItem> items = listAuditTemplates();
    // The built-in entry and five files. The upper-case extension, the text file, the temporary
    // file and the folder are left out, while the two files with errors stay in the list.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].ID, "technical_audit_default");
    EXPECT_EQ(items[0].Name, defaultTechnicalAuditTemplate().Name);
    EXPECT_TRUE(items[0].BuiltIn);
    EXPECT_FALSE(items[0].Active);
    EXPECT_TRUE(items[0].Path.empty());

    std::vector<std::string> ids;
    for (std::size_t i = 1; i < items.size(); ++i) {
        ids.push_back(items[i].ID);
        EXPECT_FALSE(items[i].BuiltIn);
    }
    // By file path: a, b, broken, noid, typed; each entry takes the id inside its file.
    EXPECT_EQ(ids, (std::vector<std::string>{"inner_a", "b", "broken", "noid", "typed"}));
    EXPECT_EQ(items[1].Path, (config_.templatesDir() / "a.json").string());
    EXPECT_EQ(items[1].Name, "Ay");
    // Entry 2 is "b", the id set as active above; the built-in entry lost the mark.
    EXPECT_TRUE(items[2].Active);
    EXPECT_FALSE(items[1].Active);
    EXPECT_FALSE(items[3].Error.empty()); // malformed JSON: nothing decoded, listed under its stem
    EXPECT_TRUE(items[3].Name.empty());
    EXPECT_TRUE(items[4].Error.empty());
    EXPECT_EQ(items[4].Name, "No id");
    EXPECT_FALSE(items[5].Error.empty()); // a field of the wrong kind: the rest is kept
    EXPECT_EQ(items[5].Name, "Typed");

    // An empty id loads under the stem too.
    const Result<AuditTemplate> noid = loadUserAuditTemplate("noid");
    ASSERT_TRUE(noid) << noid.error().message;
    EXPECT_EQ(noid->ID, "noid");
}

TEST_F(TemplateStoreTest, ListingCreatesTheFolderAndMarksTheBuiltInActive)
{
    // Listing alone creates the folder, and with no active id stored the built-in template counts
    // as active.
    const std::vector<TemplateListItem> items = listAuditTemplates();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].Active);
    EXPECT_TRUE(fs::is_directory(config_.templatesDir()));
    // Comparing the JSON of both items checks the serialized fields in one step.
    EXPECT_EQ(json::toCompact(items[0]),
              json::toCompact(TemplateListItem{"technical_audit_default", defaultTechnicalAuditTemplate().Name,
                                               defaultTechnicalAuditTemplate().Description, "1.0", "ru", true, true, "",
                                               ""}));
}

TEST_F(TemplateStoreTest, GetAndLoadReportEachFailure)
{
    const fs::path dir = config_.templatesDir();
    writeText(dir / "noblocks.json", R"({"id":"noblocks","name":"x","blocks":[]})");
    writeText(dir / "noname.json", R"({"id":"noname","name":" ","blocks":[{"id":"a"}]})");
    writeText(dir / "malformed.json", R"({"id":)");

    // Both functions must give the same error for each id. The last two ids are not blank, but
    // clean to the built-in id and to nothing, and neither names a user template.
    const struct {
        std::string id;
        std::string error;
    } cases[] = {
        {"noblocks", "template is invalid"},
        {"noname", "template is invalid"},
        {"missing", "open " + (dir / "missing.json").string() + ": No such file or directory"},
        {"/technical_audit_default.json", "user template id required"},
        {"...", "user template id required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Result<StoredTemplate> got = getAuditTemplate(c.id);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.error);
        const Result<AuditTemplate> loaded = loadUserAuditTemplate(c.id);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.error);
    }
    const Result<StoredTemplate> malformed = getAuditTemplate("malformed");
    ASSERT_FALSE(malformed);
    // Only the presence of a message is checked, so the wording of the JSON error can change
    // without breaking this test.
    EXPECT_FALSE(malformed.error().message.empty());

    // Getting a template trims spaces and takes a blank id as the built-in one. It does not clean
    // paths first, which is why "/technical_audit_default.json" fails above.
    for (const char* id : {"", "  ", " technical_audit_default "}) {
        SCOPED_TRACE(id);
        const Result<StoredTemplate> builtIn = getAuditTemplate(id);
        ASSERT_TRUE(builtIn);
        EXPECT_TRUE(builtIn->builtIn);
        EXPECT_EQ(builtIn->tpl, defaultTechnicalAuditTemplate());
    }
    // Loading is for user templates only and refuses even the exact built-in id, which getting
    // accepts.
    EXPECT_FALSE(loadUserAuditTemplate("technical_audit_default"));
}

TEST_F(TemplateStoreTest, ActiveIdFallsBackAndOnlyLoadableIdsAreSet)
{
    EXPECT_EQ(activeTemplateID(), "technical_audit_default");
    writeText(config_.configDir() / "active_template.txt", "  \n");
    EXPECT_EQ(activeTemplateID(), "technical_audit_default");
    writeText(config_.configDir() / "active_template.txt", "  one \n");
    // The id is trimmed and returned although no template "one" has been saved yet: reading the
    // active id does not check that it can be loaded.
    EXPECT_EQ(activeTemplateID(), "one");

    ASSERT_TRUE(saveAuditTemplate(userTemplate("one", "One")));
    ASSERT_TRUE(setActiveTemplateID(" one "));
    EXPECT_EQ(readText(config_.configDir() / "active_template.txt"), "one");
    EXPECT_EQ(activeAuditTemplate().Name, "One");

    const Status refused = setActiveTemplateID("missing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "open " + (config_.templatesDir() / "missing.json").string() + ": No such file or directory");
    // A refused change leaves the earlier choice in the file.
    EXPECT_EQ(readText(config_.configDir() / "active_template.txt"), "one");

    // A file that no longer loads: reports use the built-in template, the id stays.
    writeText(config_.templatesDir() / "one.json", R"({"id":"one","name":"One","blocks":null})");
    EXPECT_EQ(activeAuditTemplate(), defaultTechnicalAuditTemplate());
    EXPECT_EQ(activeTemplateID(), "one");

    ASSERT_TRUE(setActiveTemplateID("   "));
    // A blank id selects the built-in template, and its full id is written instead of an empty
    // file.
    EXPECT_EQ(readText(config_.configDir() / "active_template.txt"), "technical_audit_default");
}

TEST_F(TemplateStoreTest, DeleteRemovesTheFileAndResetsTheActiveId)
{
    // The last id loses its ".json" ending, which leaves two dots; these clean to nothing, so it
    // is refused like the empty id.
    for (const char* id : {"", "technical_audit_default", "...json"}) {
        SCOPED_TRACE(id);
        const Status refused = deleteAuditTemplate(id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "built-in template cannot be deleted");
    }
    ASSERT_TRUE(saveAuditTemplate(userTemplate("one")));
    ASSERT_TRUE(saveAuditTemplate(userTemplate("two")));
    ASSERT_TRUE(setActiveTemplateID("two"));

    // The id is cleaned first, so "one.json" deletes the template "one". It is not the active one,
    // so the choice of "two" must survive.
    ASSERT_TRUE(deleteAuditTemplate("one.json"));
    EXPECT_EQ(activeTemplateID(), "two");
    ASSERT_TRUE(deleteAuditTemplate("two"));
    // Reads the file itself, because activeTemplateID falls back to the built-in id for a blank
    // file too and would not show that the reset was written.
    EXPECT_EQ(readText(config_.configDir() / "active_template.txt"), "technical_audit_default");
    EXPECT_TRUE(fileNames(config_.templatesDir()).empty());

    const Status missing = deleteAuditTemplate("two");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "remove " + (config_.templatesDir() / "two.json").string() + ": No such file or directory");
}

TEST_F(TemplateStoreTest, UnwritableFolderFailsWithTheSystemText)
{
    // Root may write whatever the folder's mode says, so the save would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    ASSERT_TRUE(ensureTemplateDir());
    // Without the write permission the folder can still be entered and read, but no file can be
    // created in it.
    fs::permissions(config_.templatesDir(), fs::perms::owner_read | fs::perms::owner_exec);
    const Result<AuditTemplate> saved = saveAuditTemplate(userTemplate("one"));
    // Restored before the checks, because a failing ASSERT returns at once and would leave the
    // folder read-only.
    fs::permissions(config_.templatesDir(), fs::perms::owner_all);
    ASSERT_FALSE(saved);
    // Looks only for the system's text, so the rest of the message may vary.
    EXPECT_NE(saved.error().message.find("Permission denied"), std::string::npos) << saved.error().message;
}

} // namespace
} // namespace orv
