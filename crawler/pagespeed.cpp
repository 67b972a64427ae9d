/*
 * Builds the PageSpeed request for one strategy, turns the JSON reply into a SiteInfo, and drives
 * the run that stores such results. Reading goes through small callbacks over one streaming
 * reader, where each callback must consume exactly its member's value. Failures travel as text in
 * PSError, and that text also decides PSStatus. The background run works on its own record and
 * enters the store through short writes, so no store write spans the slow lookups. It marks the
 * run as started, gathers, merges, rebuilds the issues, then announces the outcome.
 */
#include "crawler/pagespeed.h"

#include "core/json_reader.h"
#include "core/text.h"
#include "crawler/detail/stop_wait.h"
#include "crawler/site_lookups.h"
#include "net/http_client.h"
#include "net/outside_services.h"
#include "net/url.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace orv {

namespace {

// Byte limits for the body, chosen by status in fetchPageSpeedInfo: 8388608 bytes for a 200 and
// 262144 for any other status.
constexpr std::size_t kMaxSuccessBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxErrorBytes = 256 * 1024;
// Already in query form and appended unescaped, so anything added here must be escaped by hand.
constexpr std::string_view kCategories =
    "&category=performance&category=accessibility&category=best-practices&category=seo";

using Kind = json::Reader::Kind;

// The parts of a reply that are read; members of another type count as absent.
struct PageSpeedReply {
    std::string errorMessage;
    std::array<double, 4> scores{}; // performance, accessibility, seo, best-practices
    // Same order as kMetricAudits; an entry stays empty when its audit is absent.
    std::array<std::string, 6> metrics;
    // Tells a final screenshot without data apart from one that is missing. Only the missing one
    // lets fullPageShot take its place.
    bool finalShotObject = false;
    std::string finalShot;
    std::string fullPageShot;
};

// The position in this list is the index into PageSpeedReply::scores, and fillFromReply reads
// those indexes as fixed numbers. Reordering the names means changing both places. The same holds
// for kMetricAudits and metrics.
constexpr std::array<std::string_view, 4> kCategoryNames{"performance", "accessibility", "seo", "best-practices"};
constexpr std::array<std::string_view, 6> kMetricAudits{"largest-contentful-paint", "first-contentful-paint",
                                                        "cumulative-layout-shift",  "total-blocking-time",
                                                        "server-response-time",     "speed-index"};

// Calls `member(key)` for each member of an object, which must consume the
// value; a value that is no object is stepped over.
template <class Fn> bool forMembers(json::Reader& r, Fn&& member)
{
    // Stepping over counts as success, so a null or a string where an object was expected does not
    // fail the whole reply.
    if (r.peek() != Kind::BeginObject) {
        return r.skipValue();
    }
    if (!r.beginObject()) {
        return false;
    }
    // The view given to the callback points into this string and holds only until the next key is
    // read. Nested calls have their own string, so an outer key survives while its value is
    // walked.
    std::string key;
    while (r.nextKey(key)) {
        if (!member(std::string_view(key))) {
            return false;
        }
    }
    // The loop ends both at the closing brace and on a parse error; ok() tells the two apart.
    return r.ok();
}

bool textOrSkip(json::Reader& r, std::string& out)
{
    if (r.peek() == Kind::String) {
        return r.readString(out);
    }
    return r.skipValue();
}

bool numberOrSkip(json::Reader& r, double& out)
{
    if (r.peek() == Kind::Number) {
        return r.readReal(out);
    }
    return r.skipValue();
}

// Picks out details.data from an audit object. When either level is missing or has another type,
// `out` keeps what the caller put there, which is why callers clear it first.
bool detailsData(json::Reader& r, std::string& out)
{
    return forMembers(r, [&](std::string_view key) {
        if (key != "details") {
            return r.skipValue();
        }
        return forMembers(r,
                          [&](std::string_view inner) { return inner == "data" ? textOrSkip(r, out) : r.skipValue(); });
    });
}

bool readLighthouse(json::Reader& r, PageSpeedReply& reply)
{
    return forMembers(r, [&](std::string_view key) {
        if (key == "categories") {
            return forMembers(r, [&](std::string_view category) {
                for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
                    if (category == kCategoryNames[i]) {
                        // Resetting first makes a repeated category replace the earlier one
                        // entirely: a score of 0.9 followed by a duplicate without a score ends as
                        // 0, not 0.9.
                        reply.scores[i] = 0;
                        return forMembers(r, [&](std::string_view field) {
                            return field == "score" ? numberOrSkip(r, reply.scores[i]) : r.skipValue();
                        });
                    }
                }
                return r.skipValue();
            });
        }
        if (key == "audits") {
            return forMembers(r, [&](std::string_view audit) {
                for (std::size_t i = 0; i < kMetricAudits.size(); ++i) {
                    if (audit == kMetricAudits[i]) {
                        reply.metrics[i].clear();
                        return forMembers(r, [&](std::string_view field) {
                            return field == "displayValue" ? textOrSkip(r, reply.metrics[i]) : r.skipValue();
                        });
                    }
                }
                if (audit == "final-screenshot") {
                    // Must be looked at before detailsData consumes the value.
                    reply.finalShotObject = r.peek() == Kind::BeginObject;
                    reply.finalShot.clear();
                    return detailsData(r, reply.finalShot);
                }
                if (audit == "full-page-screenshot") {
                    reply.fullPageShot.clear();
                    return detailsData(r, reply.fullPageShot);
                }
                return r.skipValue();
            });
        }
        return r.skipValue();
    });
}

bool readErrorMessage(json::Reader& r, std::string& out)
{
    return forMembers(r, [&](std::string_view key) { return key == "message" ? textOrSkip(r, out) : r.skipValue(); });
}

// Strict: one JSON object and nothing after it.
bool decodeReply(std::string_view body, PageSpeedReply& reply)
{
    json::Reader r(body, json::Mode::Strict);
    // forMembers would step over an array or a number and report success, so the top-level type is
    // checked here.
    if (r.peek() != Kind::BeginObject) {
        return false;
    }
    // An error and a result in the same reply are both kept; the caller decides which one counts.
    const bool read = forMembers(r, [&](std::string_view key) {
        if (key == "error") {
            reply.errorMessage.clear();
            return readErrorMessage(r, reply.errorMessage);
        }
        if (key == "lighthouseResult") {
            return readLighthouse(r, reply);
        }
        return r.skipValue();
    });
    return read && r.finishDocument();
}

std::int64_t percentScore(double score)
{
    const double scaled = score * 100;
    // Converting a double outside the 64-bit range is undefined behaviour, and the bound lies just
    // under 2^63, about 9.22e18. NaN, infinity and a score such as 1e17, which scales to 1e19, all
    // give 0.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18) {
        return 0;
    }
    return static_cast<std::int64_t>(scaled); // truncation: 0.57 gives 56
}

bool attemptFailed(const Result<HTTPResponse>& response)
{
    // The test for a missing response comes first because the others dereference it. Other
    // statuses, such as 400 or 403, are final and get no second attempt.
    return !response || response->status == 0 || response->status >= 500 || response->status == 429;
}

// The pause before the second attempt; a stop request ends it.
bool pauseBeforeRetry(const PageSpeedOptions& options)
{
    return detail::pauseUnlessStopped(options.stop, options.retryPause);
}

// Absent scores arrive as 0 and absent metrics as empty text, so the record cannot tell a missing
// score from a real zero.
void fillFromReply(SiteInfo& out, const PageSpeedReply& reply)
{
    out.PSPerformance = percentScore(reply.scores[0]);
    out.PSAccessibility = percentScore(reply.scores[1]);
    out.PSSEO = percentScore(reply.scores[2]);
    out.PSBestPractices = percentScore(reply.scores[3]);
    out.PSLCP = reply.metrics[0];
    out.PSFCP = reply.metrics[1];
    out.PSCLS = reply.metrics[2];
    out.PSTBT = reply.metrics[3];
    out.PSTTFB = reply.metrics[4];
    out.PSSI = reply.metrics[5];
    out.Screenshot = reply.finalShotObject ? reply.finalShot : reply.fullPageShot;
}

// The report holds its own copy of the site record. Calling this inside the same write as the
// change keeps the two equal for whoever reads the store next.
void writeReportCopy(AuditData& data)
{
    if (data.reportExists()) {
        data.report.SiteInfo = data.siteInfo;
    }
}

json::Object event(std::string_view status)
{
    return json::Object{{"status", json::Value(std::string(status))}};
}

void runInBackground(AppState& state, const std::string& siteURL, const std::string& key,
                     const PageSpeedRunHooks& hooks, std::stop_token stop)
{
    state.addLog("PageSpeed: запуск проверки с API ключом");
    state.addLog("PageSpeed: mobile и desktop запросы выполняются параллельно");
    state.write([](AuditData& data) {
        data.siteInfo.PSStatus = "running";
        data.siteInfo.PSError.clear();
        writeReportCopy(data);
    });
    state.broadcast("pagespeed", event("started"));

    const HTTPClient client = clientFor(ClientUse::PageSpeedLookups);
    SiteInfo record;
    // The hooks are const here, so the stop token goes into a copy of the lookups.
    SiteLookupOptions lookups = hooks.lookups;
    lookups.pageSpeed.stop = stop;
    gatherTechInfo(siteURL, client, SiteRecordTarget::own(record), key, lookups);

    // Two zero performance scores without an error are treated as a failed run. One non-zero score
    // is enough to pass: mobile 0 with desktop 45 is accepted.
    if (record.PSPerformance == 0 && record.PSMobilePerformance == 0 && trimSpace(record.PSError).empty()) {
        record.PSError = "PageSpeed не вернул оценку performance";
    }
    record.PSError = scrubKey(record.PSError, key);
    // Any remaining error makes the status "error", even if one strategy did return scores; those
    // scores are still merged below.
    record.PSStatus = trimSpace(record.PSError).empty() ? "done" : "error";

    if (hooks.beforeMerge) {
        hooks.beforeMerge();
    }
    // The test and the merge are one step: a crawl of another site that starts
    // in between must never receive this site's scores.
    const bool merged = state.write([&siteURL, &record](AuditData& data) {
        // The comparison is exact text, so the caller has to pass the URL in the same form as the
        // store's base URL, apart from surrounding blanks.
        if (data.baseURL != siteURL) {
            return false;
        }
        mergePageSpeedFields(data.siteInfo, record);
        writeReportCopy(data);
        return true;
    });
    if (!merged) {
        state.addLog("PageSpeed: результат старого аудита пропущен");
        return;
    }
    // Runs after the merge so the rebuild sees the new scores, and before the final event so that
    // listeners who then fetch the issues get the rebuilt ones.
    if (hooks.rebuildIssues) {
        hooks.rebuildIssues(state);
    }
    if (!trimSpace(record.PSError).empty()) {
        state.addLog("PageSpeed: " + record.PSError);
        json::Object payload = event("error");
        payload["error"] = record.PSError;
        state.broadcast("pagespeed", payload);
        return;
    }
    // The fixed text takes 46 characters and a 64-bit number at most 20, so three numbers need no
    // more than 107 bytes with the terminator.
    char line[160];
    std::snprintf(line, sizeof(line), "PageSpeed: Mobile %lld/100, Desktop %lld/100, SEO %lld/100",
                  static_cast<long long>(record.PSMobilePerformance), static_cast<long long>(record.PSPerformance),
                  static_cast<long long>(record.PSSEO));
    state.addLog(line);
    json::Object payload = event("done");
    payload["performance"] = record.PSPerformance;
    payload["mobile"] = record.PSMobilePerformance;
    payload["seo"] = record.PSSEO;
    state.broadcast("pagespeed", payload);
}

} // namespace

SiteInfo fetchPageSpeedInfo(std::string_view pageURL, std::string_view key, std::string_view strategy,
                            const PageSpeedOptions& options)
{
    SiteInfo out;
    const std::string strategyText(strategy);
    auto origin = options.origin ? Result<std::string>(*options.origin) : serviceOrigin(OutsideService::PageSpeed);
    if (!origin) {
        out.PSError = scrubKey(origin.error().message, key);
        return out;
    }
    HTTPRequest request;
    request.url = *origin + "/pagespeedonline/v5/runPagespeed?url=" + queryEscape(pageURL) +
                  "&strategy=" + queryEscape(strategy) + std::string(kCategories);
    if (const std::string_view trimmed = trimSpace(key); !trimmed.empty()) {
        request.url += "&key=" + queryEscape(trimmed);
    }

    HTTPClient client = buildFollowClient(1);
    client.setTimeout(options.requestTimeout);
    const BodyLimit limit = [](const HTTPResponse& response) {
        return response.status == 200 ? kMaxSuccessBytes : kMaxErrorBytes;
    };
    Result<HTTPResponse> response = client.send(request, limit);
    // The second request is sent only if the pause returns true. Otherwise the first response
    // stands and is reported below like any other.
    if (attemptFailed(response) && pauseBeforeRetry(options)) {
        response = client.send(request, limit);
    }

    if (!response) {
        out.PSError = scrubKey(response.error().message, key);
        return out;
    }
    if (response->status == 200) {
        PageSpeedReply reply;
        // A 200 whose body was cut or broke off is rejected before decoding, so partial scores are
        // never taken from it.
        if (response->bodyCut || !response->bodyError.empty() || !decodeReply(response->body, reply)) {
            out.PSError = "Не удалось разобрать ответ PageSpeed " + strategyText;
            return out;
        }
        // An error message outranks any scores in the same reply.
        if (!reply.errorMessage.empty()) {
            out.PSError = scrubKey(reply.errorMessage, key);
            return out;
        }
        fillFromReply(out, reply);
        return out;
    }

    // The trimmed body serves as the explanation when no JSON error message can be read, for
    // instance with a plain-text or HTML error page.
    std::string detail(trimSpace(response->body));
    PageSpeedReply reply;
    if (!response->bodyCut && decodeReply(response->body, reply) && !trimSpace(reply.errorMessage).empty()) {
        detail = std::string(trimSpace(reply.errorMessage));
    }
    // Scrubbing covers the assembled text, since the service's own wording may repeat the key.
    out.PSError =
        scrubKey("PageSpeed " + strategyText + " HTTP " + std::to_string(response->status) + ": " + detail, key);
    return out;
}

// Zeros and empty texts are copied too, so a failed run clears the scores and screenshots of an
// earlier one. A new PageSpeed field has to be added here to reach the store.
void mergePageSpeedFields(SiteInfo& destination, const SiteInfo& source)
{
    destination.Screenshot = source.Screenshot;
    destination.ScreenshotMobile = source.ScreenshotMobile;
    destination.PSPerformance = source.PSPerformance;
    destination.PSAccessibility = source.PSAccessibility;
    destination.PSSEO = source.PSSEO;
    destination.PSBestPractices = source.PSBestPractices;
    destination.PSMobilePerformance = source.PSMobilePerformance;
    destination.PSMobileAccessibility = source.PSMobileAccessibility;
    destination.PSMobileSEO = source.PSMobileSEO;
    destination.PSMobileBestPractices = source.PSMobileBestPractices;
    destination.PSLCP = source.PSLCP;
    destination.PSFCP = source.PSFCP;
    destination.PSCLS = source.PSCLS;
    destination.PSTBT = source.PSTBT;
    destination.PSTTFB = source.PSTTFB;
    destination.PSSI = source.PSSI;
    destination.PSError = source.PSError;
    destination.PSStatus = source.PSStatus;
}

void runPageSpeedAsync(AppState& state, std::string_view siteURL, std::string_view key, PageSpeedRunHooks hooks)
{
    // An owned copy, because the run may outlast the text behind the caller's view.
    const std::string site(trimSpace(siteURL));
    if (site.empty()) {
        return;
    }
    if (trimSpace(key).empty()) {
        bool droppedError = false;
        state.write([&](AuditData& data) {
            // Has to be read before the clear below, which would make it always false.
            droppedError = !trimSpace(data.siteInfo.PSError).empty();
            data.siteInfo.PSStatus = "skipped";
            data.siteInfo.PSError.clear();
            writeReportCopy(data);
        });
        // Of what changed here the issues library reads only the error: without
        // one to drop, it would be built again exactly as it stands, and at the
        // end of a large crawl that build is the better part of a second.
        if (droppedError && hooks.rebuildIssues) {
            hooks.rebuildIssues(state);
        }
        state.addLog("PageSpeed: пропущен — API ключ не указан");
        state.broadcast("pagespeed", event("skipped"));
        return;
    }
    // Taken out before the rest of the hooks moves into the task; afterwards hooks.spawn could no
    // longer be relied on.
    auto spawn = std::move(hooks.spawn);
    // The task owns its strings and hooks but holds the state by reference, so the state must
    // outlive the run.
    auto task = [&state, site, key = std::string(key), hooks = std::move(hooks)](std::stop_token stop) {
        try {
            runInBackground(state, site, key, hooks, std::move(stop));
        }
        catch (const std::exception& error) {
            state.addLog("PageSpeed: " + scrubKey(error.what(), key));
        }
    };
    if (spawn) {
        spawn(std::move(task));
    }
    else {
        // A default token never reports a stop, so a run on the calling thread goes through to its
        // end.
        task(std::stop_token{});
    }
}

} // namespace orv
