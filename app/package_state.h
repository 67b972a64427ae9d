#pragma once
// The package-level state start-up creates before the window opens, alive for the
// whole run. Created on first use, which the program's start makes before any
// request task or background task exists.
//
// In the order start-up creates it:
//   1. the export-job table              (lands with the exports)
//   2. the inlink registry's map         (inside appState, referred to by it from the start)
//   3. the event-stream clients          (inside appState)
//   4. the template-id pattern           (lands with the template store)
//   5. the asset extensions              (a constant table: crawler/url_rules.h)
//   6. the sheet-name pattern            (lands with the exports)
#include "core/api_crawl.h"
#include "core/background_tasks.h"
#include "core/state.h"
#include "core/telemetry.h"
#include "core/update.h"

namespace orv {

struct PackageState {
    // Every list empty, the running flag 0, no stop signal, an empty base URL.
    AppState appState;
    // Declared after the store: destroyed (stopped and joined) before it.
    BackgroundTasks tasks;
    TelemetrySettings telemetry = telemetrySettingsFromEnvironment();
    SelfUpdater updater{updateSettingsFromEnvironment(), tasks};
    // What every crawl, refetch and end of crawl works with.
    CrawlContext crawl{appState, programCrawlHooks(tasks), {}};
};

PackageState& packageState();

// The program's one store.
AppState& appState();

} // namespace orv
