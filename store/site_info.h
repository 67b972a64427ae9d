#pragma once

// The site record: what is known about the audited site as a whole. The store keeps
// one (guarded by the store's lock; readers take copies), the audit report record
// holds a copy, and crawl files carry it under "site_info".
//
// JSON form: all 79 keys, always, in field order; a list without entries is written
// as null, and null, an absent key and [] read alike.

#include "core/json_fields.h"
#include "store/page_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct SiteInfo {
    std::string BaseURL; // scheme and host, no trailing "/"

    // Copied from the home row.
    std::string Title;
    std::string Desc;
    std::string Lang;
    std::string Charset;
    std::string Viewport;
    bool IsHTTPS = false; // from the base URL, not from the home row
    bool HasFavicon = false;
    bool HasSchema = false;
    std::string SchemaTypes;
    std::string OGTitle;
    std::string OGDesc;
    std::string OGImage;
    std::string OGType;
    std::string Canonical;

    bool RobotsExists = false;
    std::string RobotsContent;
    std::vector<std::string> RobotsIssues;
    bool SitemapExists = false;
    std::int64_t SitemapCount = 0;

    // Copied from the home row.
    std::string H1;
    std::int64_t LoadTime = 0; // milliseconds
    std::int64_t Size = 0;     // bytes
    std::int64_t Status = 0;
    std::string Indexed;

    // Site-level lookups.
    std::string IP;
    std::string Country;
    std::string City;
    std::string ISP;
    std::string Org;
    std::string DomainAge;
    std::string RegDate; // year-month-day
    std::string FaviconURL;
    std::string AnalysisDate; // "dd.mm.yyyy hh:mm:ss", local time

    // PageSpeed group: Screenshot, ScreenshotMobile and PSPerformance..PSStatus are
    // merged as one unit by the PageSpeed run, which touches no other field.
    std::string Screenshot;
    std::string ScreenshotMobile;

    std::vector<std::string> DNSRecordsA;
    std::vector<std::string> DNSRecordsMX; // "%d %s": preference and host
    std::vector<std::string> DNSRecordsNS;
    bool SSLValid = false;
    std::string SSLExpiry; // dd.mm.yyyy, UTC
    std::string SSLIssuer;
    std::int64_t SSLDaysLeft = 0;

    std::int64_t PSPerformance = 0;
    std::int64_t PSAccessibility = 0;
    std::int64_t PSSEO = 0;
    std::int64_t PSBestPractices = 0;
    std::int64_t PSMobilePerformance = 0;
    std::int64_t PSMobileAccessibility = 0;
    std::int64_t PSMobileSEO = 0;
    std::int64_t PSMobileBestPractices = 0;
    std::string PSLCP;
    std::string PSFCP;
    std::string PSCLS;
    std::string PSTBT;
    std::string PSTTFB;
    std::string PSSI;
    std::string PSError;
    std::string PSStatus; // "", "skipped", "running", "done" or "error"

    bool UniqueChecked = false;
    double UniquePercent = 0;
    std::string UniqueProvider; // "Content Watch" or "manual"
    std::string UniqueError;

    // Totals over the internal rows; the two link totals count rows, not links.
    std::int64_t TotalWords = 0;
    std::int64_t TotalImgs = 0;
    std::int64_t TotalImgNoAlt = 0;
    std::int64_t TotalExtLinks = 0;
    std::int64_t TotalIntLinks = 0;
    std::int64_t TotalH1 = 0;
    std::int64_t TotalH2 = 0;
    std::int64_t TotalH3 = 0;

    // The home page's PageExtras; a new crawl empties these first.
    std::vector<std::string> H2s;
    std::vector<std::string> H3s;
    std::vector<MetaTag> AllMeta;
    std::int64_t ExtScripts = 0;
    std::int64_t IntScripts = 0;
    std::int64_t ExtStyles = 0;
    std::int64_t IntStyles = 0;
    std::int64_t NofollowLinks = 0;

    friend bool operator==(const SiteInfo&, const SiteInfo&) = default;
};

const json::Fields<SiteInfo>& jsonFields(json::Tag<SiteInfo>);

} // namespace orv
