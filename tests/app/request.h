#pragma once

#include "app/api.h"
#include "app/api_crawl.h"
#include "app/package_state.h"
#include "crawler/crawler.h"
#include "platform/http_message.h"
#include "store/audit_store.h"
#include "tests/reports/config_sandbox.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

inline HttpRequest request(std::string method, std::string path, std::string query = {}, std::string body = {})
{
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    r.body = std::move(body);
    return r;
}

// One request through the dispatcher, as the router hands it over; a produced
// body is collected whole.
inline HttpReply callAPI(PackageState& program, std::string method, std::string path, std::string query = {},
                         std::string body = {})
{
    HttpReply reply;
    handleAPI(program, request(std::move(method), std::move(path), std::move(query), std::move(body)), reply);
    collectBody(reply);
    return reply;
}

inline std::string headerOf(const HttpReply& reply, std::string_view name)
{
    const std::string* value = reply.header(name);
    return value == nullptr ? std::string("<absent>") : *value;
}

// Routes that launch programs, create the audits folder or keep templates and
// keys stay inside the test: launches are only recorded, and the audits folder
// and the configuration folder are fresh sandboxes (keys sealed under the file
// form).
class IsolatedRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ORVANTA_AUDITS_DIR", audits().c_str(), 1); }
    // Background work (export jobs, usage events) ends before the folders it
    // writes into go away.
    void TearDown() override
    {
        program_.tasks.stopAll();
        ::unsetenv("ORVANTA_AUDITS_DIR");
    }

    std::filesystem::path audits() const { return sandbox_ / "audits"; }

    // The program's own end-of-crawl pipeline without the outside lookups and
    // the automatic flat export, and with short pauses before the refetch.
    CrawlContext pipelineContext()
    {
        using namespace std::chrono_literals;
        CrawlContext context{state_, programCrawlHooks(program_.tasks), {}};
        context.hooks.gatherTechInfo = nullptr;
        context.hooks.checkContentWatch = nullptr;
        context.hooks.runPageSpeedAsync = nullptr;
        context.hooks.exportXLSX = nullptr;
        context.timings.refetchPauses = {1ms, 1ms, 1ms};
        return context;
    }

    // The files in the audits folder whose names end with `suffix`.
    std::vector<std::filesystem::path> auditFiles(std::string_view suffix) const
    {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::is_directory(audits())) {
            for (const auto& entry : std::filesystem::directory_iterator(audits())) {
                if (entry.path().filename().string().ends_with(suffix)) {
                    found.push_back(entry.path());
                }
            }
        }
        return found;
    }

    SandboxDir sandbox_;
    ConfigSandbox config_;
    ScopedEnv secretStore_{"ORVANTA_SECRET_STORE", "file"};
    RecordingLauncher launcher_;
    LauncherScope launcherScope_{launcher_};
    // Made once the folders above are set: its key store and the protector of
    // the sealed values fix the configuration folder as it is then.
    PackageState program_;
    AppState& state_ = program_.appState;
};

} // namespace orv::test
