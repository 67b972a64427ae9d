/*
 * Pins the JSON form of audit templates: the built-in one, the rules for empty values, and a user
 * template's trip through load and save. Two cases compare whole outputs with golden files, so a
 * change in key order, indentation or line endings fails here. The load-and-save case works in the
 * templates directory that ConfigSandbox supplies.
 */
#include "reports/audit_template.h"

#include "core/json.h"
#include "reports/template_store.h"
#include "tests/reports/config_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv {
namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = ORV_TEST_DATA_DIR;

std::string readText(const fs::path& path)
{
    // Binary mode keeps line endings untranslated, so golden comparisons are byte for byte on
    // Windows too.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AuditTemplateTest, BuiltInTemplateMatchesItsGoldenJSON)
{
    const Result<std::string> text = json::toIndented(defaultTechnicalAuditTemplate());
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, readText(kDataDir / "golden" / "builtin_template.json"));

    const json::Value parsed = json::Value::parse(*text);
    ASSERT_EQ(parsed["blocks"].size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) {
        // Block 0 has sort_order 10 and block 12 has 130. Adding a block means changing 13 here,
        // in the copy test and in the golden file.
        EXPECT_EQ(parsed["blocks"][i]["sort_order"], 10 * static_cast<int>(i + 1)) << i;
        EXPECT_TRUE(parsed["blocks"][i].contains("enabled")) << i;
    }
    EXPECT_EQ(parsed["global_styles"],
              (json::Value{{"font", "Arial"}, {"heading_color", "4D2469"}, {"body_color", "000000"}}));
    EXPECT_EQ(parsed["blocks"][1]["enabled"], false);
    EXPECT_FALSE(parsed["blocks"][1].contains("body"));
}

TEST(AuditTemplateTest, EveryCallReturnsAnIndependentCopy)
{
    // Edits a string, a nested vector, the block list and the style map, so data shared at any of
    // these depths would show up in second.
    AuditTemplate first = defaultTechnicalAuditTemplate();
    first.Blocks[0].Title = "changed";
    first.Blocks[0].Variables.push_back("site_url");
    first.Blocks.pop_back();
    first.GlobalStyles["font"] = "Times";
    const AuditTemplate second = defaultTechnicalAuditTemplate();
    ASSERT_EQ(second.Blocks.size(), 13u);
    EXPECT_NE(second.Blocks[0].Title, "changed");
    EXPECT_TRUE(second.Blocks[0].Variables.empty());
    EXPECT_EQ(second.GlobalStyles.at("font"), "Arial");
    EXPECT_EQ(second, defaultTechnicalAuditTemplate());
}

TEST(AuditTemplateTest, EmptyValuesFollowEachKeysRule)
{
    // An empty block list is written as null, not [], and empty global styles are left out.
    EXPECT_EQ(json::toCompact(AuditTemplate{}), R"({"id":"","name":"","version":"","language":"","blocks":null})");
    TemplateBlock block;
    block.ID = "b";
    EXPECT_EQ(json::toCompact(block), R"({"id":"b","type":"","enabled":false,"show_when":""})");
    block.MaxRows = 3;
    // A negative value shows that sort_order is dropped when zero, not when below one.
    block.SortOrder = -1;
    block.PageBreakBefore = true;
    EXPECT_EQ(
        json::toCompact(block),
        R"({"id":"b","type":"","enabled":false,"show_when":"","max_rows":3,"page_break_before":true,"sort_order":-1})");
    TemplateListItem item;
    item.ID = "x";
    EXPECT_EQ(json::toCompact(item),
              R"({"id":"x","name":"","version":"","language":"","built_in":false,"active":false})");
}

TEST(AuditTemplateTest, FileWithOtherCaseAndUnknownKeysLoadsAndSavesClean)
{
    test::ConfigSandbox config;
    ASSERT_TRUE(ensureTemplateDir());
    // copy_file does not create directories, so ensureTemplateDir has to run first. The file stem
    // is the id passed to the loader.
    fs::copy_file(kDataDir / "fixtures" / "mixed_case_template.json", config.templatesDir() / "shop_audit.json");

    Result<AuditTemplate> loaded = loadUserAuditTemplate("shop_audit");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->Version, "2.0");
    ASSERT_EQ(loaded->Blocks.size(), 2u);
    EXPECT_EQ(loaded->Blocks[0].SortOrder, 10);
    EXPECT_TRUE(loaded->Blocks[1].PageBreakAfter);

    const Result<AuditTemplate> saved = saveAuditTemplate(*loaded);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(readText(config.templatesDir() / "shop_audit.json"),
              readText(kDataDir / "golden" / "mixed_case_template_saved.json"));
}

} // namespace
} // namespace orv
