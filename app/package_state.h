#pragma once
// The program object: what the program's own layer keeps for a whole run. The
// program's start (main, or the test harness) makes one and hands it to the
// handler tree; every route reaches it through its argument, never through a
// global.
//
// In the order start-up creates it:
//   1. the export-job table              (exportJobs)
//   2. the inlink registry's map         (inside appState, referred to by it from the start)
//   3. the event-stream clients          (inside appState)
//   4. the template-id pattern           (lands with the template store)
//   5. the asset extensions              (a constant table: crawler/url_rules.h)
//   6. the sheet-name pattern            (lands with the exports)
#include "app/api_crawl.h"
#include "app/launchers.h"
#include "app/startup.h"
#include "app/telemetry.h"
#include "app/update.h"
#include "assistant/access.h"
#include "assistant/apply.h"
#include "assistant/chat.h"
#include "assistant/store_files.h"
#include "core/background_tasks.h"
#include "core/config_dir.h"
#include "core/key_store.h"
#include "crawler/lookup_options.h"
#include "exports/export_jobs.h"
#include "store/audit_store.h"

#include <memory>

namespace orv {

struct PackageState {
    // Defined in package_state.cpp, so the members' initialisers are compiled
    // there once rather than wherever a program object is made.
    PackageState();
    PackageState(const PackageState&) = delete;
    PackageState& operator=(const PackageState&) = delete;

    // The one protector of the sealed values in the configuration folder, made
    // with the list of every file that holds some, the one store of the page's
    // keys under it, and the assistant's two files under it with the mutex
    // that guards them (taken before the store's lock, never while it is
    // held). All fix the configuration folder as the environment names it when
    // the program object is made.
    const std::shared_ptr<const SecretProtector> secrets = makeProgramSecretProtector();
    const KeyStore keys = configKeyStore(*secrets);
    assistant::StoreFiles assistantFiles{wrenletConfigDir(), *secrets};

    // Declared before the task registry: every job is joined before its table goes.
    // A finished document opens in the desktop's application for it.
    ExportJobs exportJobs{openFilePath};
    // Every list empty, the running flag 0, no stop signal, an empty base URL.
    AppState appState;
    // Declared after the store: destroyed (stopped and joined) before it.
    BackgroundTasks tasks;
    TelemetrySettings telemetry = telemetrySettingsFromEnvironment();
    // Closed once, when the window closes: the request handlers that can take
    // long (the self-update, the release check, the refetch, the PageSpeed
    // test) watch it and end early, their results dropped.
    std::stop_source closing;
    SelfUpdater updater{[this] {
                            UpdateSettings settings = updateSettingsFromEnvironment();
                            settings.stop = closing.get_token();
                            return settings;
                        }(),
                        tasks};
    // What every crawl, refetch and end of crawl works with.
    CrawlContext crawl{appState, programCrawlHooks(tasks), {}};
    // The PageSpeed test of the settings screen; tests shorten its limits.
    PageSpeedOptions pageSpeedTest;
    // Where the assistant service lives and how long a chat may take; tests
    // point it at a fake and shorten the limit.
    assistant::ServiceSettings assistantService = assistant::serviceSettingsFromEnvironment();
    // The limits of the assistant's remote work from its routes (test, scan,
    // read) and of the apply, whose final save tests may replace.
    assistant::AccessSettings assistantAccess;
    assistant::ApplySettings assistantApply;

    // The window has closed: the long handlers still running end early.
    void beginShutdown()
    {
        closing.request_stop();
        updater.stop();
    }
};

} // namespace orv
