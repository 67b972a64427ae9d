// The route index. A row whose handler is routeNotBuilt belongs to a subsystem
// that has not landed yet: its name and method rule already hold (so a GET on a
// POST-only route answers 405 today), and the row's handler is replaced by the
// real handleXxx when that subsystem arrives.
#include "core/api_routes.h"
#include "core/api.h"
#include "core/package_state.h"
#include "core/telemetry.h"
#include "core/update.h"

#include <array>

namespace orv {
namespace {

using enum RouteMethod;

void routeVersion(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleVersion(packageState().updater.settings(), state, request, reply);
}

void routeUpdateApply(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleUpdateApply(packageState().updater, state, request, reply);
}

void routeTelemetryEvent(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    PackageState& package = packageState();
    handleTelemetryEvent(package.tasks, package.telemetry, state, request, reply);
}

constexpr std::array<ApiRoute, 41> kRoutes = {{
    // Crawl control and results.
    {"start", Any, routeNotBuilt}, // the crawl driver claims the running flag with RunClaim
    {"stop", Any, handleStop},
    {"progress", Any, handleProgress},
    {"logs", Any, handleLogs},
    {"data", Any, handleData},
    {"inlinks", Any, handleInlinks},
    // Report, refetch and PageSpeed.
    {"fullreport", Any, routeNotBuilt},
    {"recrawl-zero", PostOnly, routeNotBuilt},
    {"pagespeed/test", PostOnly, routeNotBuilt},
    // Release check, self-update and usage events.
    {"version", Any, routeVersion},
    {"update/apply", PostOnly, routeUpdateApply},
    {"telemetry/event", PostOnly, routeTelemetryEvent},
    // Paged tables.
    {"table", Any, routeNotBuilt},
    {"links", Any, routeNotBuilt},
    {"issues", Any, routeNotBuilt},
    {"compare", Any, routeNotBuilt},
    {"chains", Any, routeNotBuilt},
    // Files, exports and the crawl archive.
    {"save/csv", Any, routeNotBuilt},
    {"save/xlsx", Any, routeNotBuilt},
    {"save/sitemap", Any, routeNotBuilt},
    {"save/image-sitemap", Any, routeNotBuilt},
    {"save/tabcsv", Any, routeNotBuilt},
    {"save/comparexlsx", Any, routeNotBuilt},
    {"save/crawl", Any, routeNotBuilt},
    {"save/report", Any, routeNotBuilt},
    {"export/json", Any, routeNotBuilt},
    {"export/xlsx", Any, routeNotBuilt},
    {"export/report", Any, routeNotBuilt},
    {"export/start", PostOnly, routeNotBuilt},
    {"export/status", Any, routeNotBuilt},
    {"open/url", Any, handleOpenURL},
    {"open/folder", Any, handleOpenFolder},
    {"open/crawl", Any, routeNotBuilt}, // claims the running flag with RunClaim
    {"compare/latest", Any, routeNotBuilt},
    // Templates. templates/active sets on POST and reads on any other method.
    {"templates/list", Any, routeNotBuilt},
    {"templates/get", Any, routeNotBuilt},
    {"templates/save", PostOnly, routeNotBuilt},
    {"templates/duplicate", PostOnly, routeNotBuilt},
    {"templates/delete", PostOnly, routeNotBuilt},
    {"templates/active", Any, routeNotBuilt},
    {"templates/preview", Any, routeNotBuilt},
}};

} // namespace

std::span<const ApiRoute> apiRoutes()
{
    return kRoutes;
}

// Until the fix assistant lands, every name below "ostrik/" is one it does not serve.
void handleOstrikAPI(AppState& state, const HttpRequest& request, HttpReply& reply, std::string_view /*route*/)
{
    routeNotBuilt(state, request, reply);
}

} // namespace orv
