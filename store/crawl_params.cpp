/*
 * Binds the crawl settings to their JSON keys and reduces two of them to one answer about the
 * sitemap. That answer is an enum value, which the two text functions turn into a phrase for
 * display. No mutable state is shared, so the functions can be called in any order.
 */
#include "store/crawl_params.h"

namespace orv {

using json::field;

// Built on the first call, which C++ makes safe across threads, and valid until exit, so callers
// may keep the reference. A member without an entry here is neither written nor read. Renaming a
// key makes files saved under the old one decode that setting as zero.
const json::Fields<CrawlParams>& jsonFields(json::Tag<CrawlParams>)
{
    using R = CrawlParams;
    // Every key is written, also in crawl files, so a saved file shows the whole set
    // of settings the crawl ran with.
    static const json::Fields<CrawlParams> fields{
        field<&R::URL>("url"),
        field<&R::ListMode>("listMode"),
        field<&R::URLList>("urlList"),
        field<&R::MaxPages>("maxPages"),
        field<&R::MaxDepth>("maxDepth"),
        field<&R::Workers>("workers"),
        field<&R::UseSitemap>("useSitemap"),
        field<&R::CollectExt>("collectExt"),
        field<&R::UniqueChecked>("uniqueChecked"),
        field<&R::UniquePercent>("uniquePercent"),
        field<&R::ContentWatchKey>("contentWatchKey"),
        field<&R::PageSpeedKey>("pageSpeedKey"),
        field<&R::CustomSearch>("customSearch"),
        field<&R::CustomExtract>("customExtract"),
        field<&R::IncludePattern>("includePattern"),
        field<&R::ExcludePattern>("excludePattern"),
        field<&R::UserAgent>("userAgent"),
        field<&R::CustomHeaders>("customHeaders"),
        field<&R::TimeoutSec>("timeoutSec"),
        field<&R::CrawlDelayMS>("crawlDelayMs"),
        field<&R::CrawlOutsideStartFolder>("crawlOutsideStartFolder"),
        field<&R::CrawlAllSubdomains>("crawlAllSubdomains"),
        field<&R::IgnoreURLParams>("ignoreUrlParams"),
        field<&R::RemoveURLParams>("removeUrlParams"),
        field<&R::IgnoreFragments>("ignoreFragments"),
        field<&R::RespectRobots>("respectRobots"),
        field<&R::CrawlImages>("crawlImages"),
        field<&R::CrawlCSS>("crawlCss"),
        field<&R::CrawlJS>("crawlJs"),
        field<&R::CrawlPDF>("crawlPdf"),
        field<&R::UserAgentPreset>("userAgentPreset"),
        field<&R::StoreImages>("storeImages"),
        field<&R::StoreCSS>("storeCss"),
        field<&R::StoreJS>("storeJs"),
        field<&R::StoreHTML>("storeHtml"),
    };
    return fields;
}

SitemapReading sitemapReading(const CrawlParams& params)
{
    // The crawl driver's own test: list mode reads no sitemap whatever the box says.
    if (params.ListMode) {
        // Tested first so that list mode wins: ListMode with UseSitemap on or off gives URLList,
        // never TurnedOff.
        return SitemapReading::URLList;
    }
    return params.UseSitemap ? SitemapReading::Read : SitemapReading::TurnedOff;
}

// The views point at string literals, so they never dangle.
std::string_view sitemapNotCheckedText(SitemapReading reading)
{
    switch (reading) {
    case SitemapReading::TurnedOff:
        return "не проверялся (чтение sitemap выключено в настройках аудита)";
    case SitemapReading::URLList:
        return "не проверялся (аудит по списку URL)";
    case SitemapReading::Read:
        break;
    }
    // Reached for Read and for a value outside the enumerators.
    return {};
}

// Keep its cases in step with the Russian text, so both are empty for the same readings.
std::string_view sitemapNotCheckedTextEnglish(SitemapReading reading)
{
    switch (reading) {
    case SitemapReading::TurnedOff:
        return "not checked (sitemap reading is off in the audit settings)";
    case SitemapReading::URLList:
        return "not checked (the audit crawled a URL list)";
    case SitemapReading::Read:
        break;
    }
    return {};
}

} // namespace orv
