#pragma once

// The crawl settings as the page sends them, and the per-page options the crawl
// driver derives from them once per crawl.

#include "core/json_fields.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The body of the start request, kept by the store as it arrived less the user
// names and passwords written into its addresses; nothing else normalises it,
// the limits are clamped where the crawl reads them. JSON form: all
// 35 camelCase keys, always; a missing key decodes as the zero value. The two API
// keys live only in memory: crawl files store this record with both blanked.
struct CrawlParams {
    std::string URL;
    bool ListMode = false;
    std::string URLList;
    std::int64_t MaxPages = 0;
    std::int64_t MaxDepth = 0;
    std::int64_t Workers = 0;
    bool UseSitemap = false;
    bool CollectExt = false;
    bool UniqueChecked = false;
    double UniquePercent = 0;
    std::string ContentWatchKey;
    std::string PageSpeedKey;
    std::string CustomSearch;
    std::string CustomExtract;
    std::string IncludePattern;
    std::string ExcludePattern;
    std::string UserAgent;
    std::string CustomHeaders; // one "Name: value" per line
    std::int64_t TimeoutSec = 0;
    std::int64_t CrawlDelayMS = 0;
    bool CrawlOutsideStartFolder = false;
    bool CrawlAllSubdomains = false;
    bool IgnoreURLParams = false;
    std::string RemoveURLParams;
    bool IgnoreFragments = false;
    bool RespectRobots = false;
    bool CrawlImages = false;
    bool CrawlCSS = false;
    bool CrawlJS = false;
    bool CrawlPDF = false;
    std::string UserAgentPreset;
    bool StoreImages = false;
    bool StoreCSS = false;
    bool StoreJS = false;
    bool StoreHTML = false;

    friend bool operator==(const CrawlParams&, const CrawlParams&) = default;
};

// Built by the crawl driver before the first fetch and never changed afterwards:
// every worker, the link resolver and the end-of-crawl refetch read the same values
// from several threads without a lock. No JSON form.
struct CrawlOptions {
    std::string CustomSearch;                   // untrimmed
    std::string CustomExtract;                  // untrimmed
    std::string UserAgent;                      // resolved; empty only in the manual refetch's fixed options
    std::map<std::string, std::string> Headers; // names compared exactly, not by case
    // The origins (scheme, host, port) the user named, the only ones a page
    // fetch sends `Headers` to; other internal origins are fetched without them.
    std::set<std::string> HeaderOrigins;
    bool StoreImages = false;
    bool StoreCSS = false;
    bool StoreJS = false;
    bool StoreHTML = false;
    bool RenderJS = false;
    bool RenderShots = false;
    bool CrawlOutsideStartFolder = false;
    bool CrawlAllSubdomains = false;
    bool IgnoreURLParams = false;
    std::vector<std::string> RemoveURLParams;
    bool IgnoreFragments = false;
    bool CrawlImages = false;
    bool CrawlCSS = false;
    bool CrawlJS = false;
    bool CrawlPDF = false;
    // List mode: the Authorization value of each listed origin (scheme, host,
    // port), taken from the listed addresses' user names and passwords. Held in
    // memory only; a page fetch sends it to that origin alone.
    std::map<std::string, std::string> Logins;

    friend bool operator==(const CrawlOptions&, const CrawlOptions&) = default;
};

const json::Fields<CrawlParams>& jsonFields(json::Tag<CrawlParams>);

// Whether a crawl read the site's sitemaps, by its settings: a crawl of a URL
// list reads none, nor does one whose user turned the reading off. A sitemap
// that was not read is not a finding: no sitemap issue, and wherever the
// sitemap's state is shown, the not-checked text in place of "missing". The
// settings a crawl file stores decide it for the audit the file holds.
enum class SitemapReading {
    Read,
    TurnedOff,
    URLList,
};
SitemapReading sitemapReading(const CrawlParams& params);

// What stands where a sitemap not read would be called missing; empty for one
// that was read. Russian, as the reports are; English for the page's English captions.
std::string_view sitemapNotCheckedText(SitemapReading reading);
std::string_view sitemapNotCheckedTextEnglish(SitemapReading reading);

} // namespace orv
