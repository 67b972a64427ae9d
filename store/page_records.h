#pragma once

// The records of single URLs: one row per fetched URL, one edge of the link graph,
// one meta element, and the extra facts kept only for the home page. They are plain
// values: a copy never shares state with the row it came from, so the store can hand
// copies to any thread.
//
// JSON form: keys in field order; keys the field tables mark as left out when empty
// disappear for "", 0, false and lists without entries; readers take null, an absent
// key and [] alike for a list.

#include "core/compact_int.h"
#include "core/header_lines.h"
#include "core/json_fields.h"
#include "core/packed_text.h"
#include "core/shared_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// One meta element that has a key and a non-empty content.
struct MetaTag {
    std::string Name;    // name, else property, else http-equiv; lower-cased
    std::string Content; // as written, not trimmed

    friend bool operator==(const MetaTag&, const MetaTag&) = default;
};

// One fetched URL, internal page or external URL alike. External rows carry only
// URL, Status, RedirectTo, LoadTime and IsExternal. Rows made here leave the reserved
// fields (RenderedHTML, RenderedPath, Screenshot, JSOnlyLinks) empty, but a row read
// from a crawl file keeps what they hold, so they stay part of the format.
// Texts that most pages leave empty are SharedText, four bytes when empty: an
// audit keeps a row per page. So are the values a whole site tends to repeat
// (content type, security headers, viewport, og:type, schema types), which
// the crawl and the crawl-file reader hold once and give each row a handle to.
struct PageResult {
    std::string URL;         // the crawl key as requested
    std::int64_t Status = 0; // final HTTP status; 0 = no response
    SharedText RedirectTo;
    std::int64_t Depth = 0;
    std::string ParentURL;
    std::string DiscoveredFrom;
    std::vector<SharedText> CrawlPath; // root first; the few ancestors most rows share are one text each
    double LinkScore = 0;
    std::string Title;
    std::string Desc;
    std::string H1;
    std::int64_t H2Count = 0;
    std::int64_t H3Count = 0;
    SharedText ContentType;
    std::string Indexed;    // "yes", "no" or empty
    std::int64_t Links = 0; // distinct link targets, internal and external
    bool IsExternal = false;
    bool InSitemap = false;
    std::int64_t LoadTime = 0; // milliseconds
    std::int64_t Size = 0;     // bytes of HTML body read
    std::string Canonical;
    std::vector<std::string> CanonicalLinks;
    SharedText OGTitle;
    SharedText OGDesc;
    SharedText OGImage;
    SharedText OGType;
    std::string Lang;
    std::string Charset;
    SharedText Viewport;
    bool HasSchema = false;
    SharedText SchemaTypes;
    bool HasFavicon = false;
    std::int64_t ImgCount = 0;
    std::int64_t ImgNoAlt = 0;
    std::int64_t WordCount = 0;
    bool IsHTTPS = false;
    std::int64_t Inlinks = 0;
    std::vector<SharedText> Outlinks; // the same texts as the page's link targets
    std::vector<SharedText> ExternalOut;
    std::vector<std::string> Resources;
    HeaderLines HeaderText; // the lines a site repeats shared, as are the site-wide values
    SharedText CookiesText;
    PackedText SourceHTML; // the first part of the body, read only to show or write it
    SharedText RawHTMLPath;
    SharedText RenderedHTML;
    SharedText RenderedPath;
    SharedText Screenshot;
    PackedText TextSnippet;
    std::vector<std::string> CustomHits;
    std::vector<std::string> CustomData;
    SharedText ErrorText;
    SharedText RelPrev;
    SharedText RelNext;
    SharedText Hreflang;
    SharedText AMPHTML;
    SharedText MetaRefresh;
    SharedText HTTPRefresh;
    SharedText RobotsTag;
    SharedText CSP;
    SharedText HSTS;
    SharedText XFrame;
    SharedText XContent;
    SharedText Referrer;
    std::int64_t MixedContent = 0;
    std::int64_t InsecureForms = 0;
    std::string ContentHash;
    std::string TextHash;
    double Readability = 0; // 0 to 100
    std::vector<std::string> URLIssues;
    std::vector<std::string> JSOnlyLinks;
    std::vector<std::string> RedirectChain;
    bool RedirectLoop = false;
    std::vector<std::string> CanonicalChain;
    bool CanonicalLoop = false;
    std::vector<std::string> CanonicalIssues;
    std::vector<std::string> HreflangIssues;
    std::vector<std::string> SitemapIssues;

    friend bool operator==(const PageResult&, const PageResult&) = default;
};

// One edge of the link graph. Type and LinkType carry the same kind ("html",
// "image", "canonical", "hreflang", "redirect", "sitemap"); Status stays 0 until
// the enrichment runs.
struct LinkRecord {
    SharedText Source;
    SharedText SourceURL;
    SharedText Target;
    SharedText TargetURL;
    SharedText NormalizedTarget;
    SharedText Anchor;
    SharedText ImageAlt;
    SharedText Text;
    SharedText Rel; // lower-cased
    SharedText Type;
    SharedText LinkType;
    // A crawl holds tens of these records per page: statuses (three digits)
    // fit 16 bits and depths 32. A crawl file may hold any number there; the
    // rare one that does not fit is kept exactly all the same (CompactInt).
    CompactInt<std::int16_t> Status;
    CompactInt<std::int16_t> SourceStatus;
    CompactInt<std::int16_t> TargetStatus;
    CompactInt<std::int32_t> Depth; // source depth plus one
    CompactInt<std::int32_t> SourceDepth;
    CompactInt<std::int32_t> TargetDepth;
    bool IsInternal = false;
    bool Nofollow = false;
    bool Sponsored = false;
    bool UGC = false;
    bool FromJS = false;
    SharedText SourceTitle;

    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

// A record's URL fields and its kind each have a partner that stands in when
// the field is blank: SourceURL for Source, TargetURL for Target, LinkType for Type.
inline void fillBlankPartners(LinkRecord& link)
{
    if (link.SourceURL.empty()) {
        link.SourceURL = link.Source;
    }
    if (link.TargetURL.empty()) {
        link.TargetURL = link.Target;
    }
    if (link.LinkType.empty()) {
        link.LinkType = link.Type;
    }
}

// Facts of a parsed HTML page that only the home page keeps; the crawl driver copies
// them into the site record. Never written as JSON on its own.
struct PageExtras {
    std::vector<std::string> H2s; // first 20 non-blank, trimmed, repeats kept
    std::vector<std::string> H3s;
    std::vector<MetaTag> AllMeta; // document order, no limit
    std::int64_t ExtScripts = 0;
    std::int64_t IntScripts = 0;
    std::int64_t ExtStyles = 0;
    std::int64_t IntStyles = 0;
    std::int64_t NofollowLinks = 0;

    friend bool operator==(const PageExtras&, const PageExtras&) = default;
};

// Gives the row's site-wide values (see PageResult) and its header text's
// site-wide lines the pool's handles, so rows read one by one share each such
// value as a crawl's rows do.
void shareSiteValues(PageResult& row, TextPool& pool);

const json::Fields<MetaTag>& jsonFields(json::Tag<MetaTag>);
const json::Fields<PageResult>& jsonFields(json::Tag<PageResult>);
const json::Fields<LinkRecord>& jsonFields(json::Tag<LinkRecord>);

} // namespace orv
