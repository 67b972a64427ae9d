#pragma once

// The network facts of the site record: the favicon address, the host's
// addresses, MX and NS records, its TLS certificate, the geolocation of its first
// address and the age of its domain registration; with a PageSpeed key also both
// PageSpeed strategies. Every step runs on a thread of its own and all are joined
// before gatherTechInfo returns. A step that fails leaves its fields as they were
// and says nothing: these facts are extras of the report, never a reason to stop.

#include "crawler/lookup_options.h"
#include "net/http_client.h"
#include "store/audit_store.h"
#include "store/site_info.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The PageSpeed key that means "no PageSpeed step"; the end of a crawl passes it.
inline constexpr std::string_view kNoPageSpeedKey = "__uxturty_boov_rtllbguvp__";

// Where the lookups write. Each step hands all its fields to update() at once, so
// a reader never sees a step half done, and no lock is held while a step waits
// for the network or the resolver.
class SiteRecordTarget {
public:
    // The store's site record, written under the store's write lock.
    static SiteRecordTarget store(AppState& state);
    // A record of the caller's own, which must outlive the lookups; the target
    // guards it with a mutex of its own while the steps run.
    static SiteRecordTarget own(SiteInfo& record);

    // Runs `fn` on the record as one locked step. Any thread; never under the
    // store's lock.
    void update(const std::function<void(SiteInfo&)>& fn) const;
    std::string ip() const;

private:
    SiteRecordTarget(AppState* state, SiteInfo* own);

    AppState* state_ = nullptr;
    SiteInfo* own_ = nullptr;
    std::shared_ptr<std::mutex> mutex_; // guards *own_
};

// `client` serves the geolocation and RDAP requests; it does not follow
// redirects. `pageSpeedKey` equal to kNoPageSpeedKey skips PageSpeed; any other
// value, an empty one included, runs it with that key. A base URL that does not
// parse, or has no host, leaves the record untouched.
void gatherTechInfo(std::string_view baseURL, const HTTPClient& client, const SiteRecordTarget& record,
                    std::string_view pageSpeedKey, const SiteLookupOptions& options = {});

// "%d лет %d мес." for a registration date "YYYY-MM-DD" (midnight UTC) as of
// `now`: whole 8760-hour years and the 730-hour months past them. Empty when the
// text is not such a date.
std::optional<std::string> domainAgeText(std::string_view date, std::chrono::system_clock::time_point now);

} // namespace orv
