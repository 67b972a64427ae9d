/*
 * Starts eight threads that each save a template without an id while the clock stands still, then
 * loads every returned id to prove that no copy was lost.
 */
#include "reports/template_store.h"

#include "tests/reports/config_sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

std::chrono::system_clock::time_point fixedTime()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1741947630));
}

// Saves racing within one second each claim their own generated id: no save
// overwrites another's file.
TEST(TemplateStoreConcurrencyTest, RacingSavesOfNewTemplatesKeepEveryCopy)
{
    test::ConfigSandbox config;
    setTemplateClock(fixedTime);
    ASSERT_TRUE(ensureTemplateDir());
    constexpr int kSavers = 8;
    std::vector<std::string> ids(kSavers);
    {
        std::vector<std::jthread> savers;
        for (int i = 0; i < kSavers; ++i) {
            savers.emplace_back([&ids, i] {
                AuditTemplate tpl;
                tpl.Name = "Copy " + std::to_string(i);
                const Result<AuditTemplate> saved = saveAuditTemplate(tpl);
                // Each thread writes only its own element, which needs no lock. An error text
                // takes the place of the id and shows up in the failed load below.
                ids[static_cast<std::size_t>(i)] = saved ? saved->ID : "error: " + saved.error().message;
            });
        }
    }
    const std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSavers));
    for (int i = 0; i < kSavers; ++i) {
        const Result<AuditTemplate> loaded = loadUserAuditTemplate(ids[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(loaded) << ids[static_cast<std::size_t>(i)] << ": " << loaded.error().message;
        EXPECT_EQ(loaded->Name, "Copy " + std::to_string(i));
    }
    // Eight saved copies and the built-in template make nine entries.
    EXPECT_EQ(listAuditTemplates().size(), static_cast<std::size_t>(kSavers + 1));
}

} // namespace
} // namespace orv
