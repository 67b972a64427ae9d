/*
 * Maps the record structs to their JSON keys and lets rows share the texts a site repeats. Each
 * jsonFields overload pairs members with key names in one table, whose order is the order of the
 * keys written and whose Presence marks decide which keys vanish when empty. The tables are
 * constant once built, so they hold no state of a particular record. Sharing is a separate step on
 * a filled row: it swaps handles to equal texts, so neither the row's values nor its JSON change.
 */
#include "store/page_records.h"

#include <initializer_list>

namespace orv {

using json::field;
using json::Presence;

// The unnamed Tag argument carries no data; its type alone picks the overload for the record
// wanted.
const json::Fields<MetaTag>& jsonFields(json::Tag<MetaTag>)
{
    // A function-local static is built once, on the first call, even when threads race to it, and
    // lives until the program ends, so callers may keep the returned reference.
    static const json::Fields<MetaTag> fields{
        field<&MetaTag::Name>("name"),
        field<&MetaTag::Content>("content"),
    };
    return fields;
}

// A member left out of this table would be neither written nor read, yet the defaulted operator==
// would still compare it, so a new PageResult member needs an entry here too.
const json::Fields<PageResult>& jsonFields(json::Tag<PageResult>)
{
    using R = PageResult;
    // Key strings are the file format, while member names are free to differ: Depth is
    // "crawl_depth" here but "depth" in a link record. Entries without OmitEmpty are written
    // whatever they hold, so a row with no response still gives "status":0 and "title":"". With
    // OmitEmpty a missing key stands for the empty value: no "redirect_loop" means false, and no
    // "link_score" means 0.
    static const json::Fields<PageResult> fields{
        field<&R::URL>("url"),
        field<&R::Status>("status"),
        field<&R::RedirectTo>("redirect_to"),
        field<&R::Depth>("crawl_depth"),
        field<&R::ParentURL, Presence::OmitEmpty>("parent_url"),
        field<&R::DiscoveredFrom, Presence::OmitEmpty>("discovered_from"),
        field<&R::CrawlPath, Presence::OmitEmpty>("crawl_path"),
        field<&R::LinkScore, Presence::OmitEmpty>("link_score"),
        field<&R::Title>("title"),
        field<&R::Desc>("description"),
        field<&R::H1>("h1"),
        field<&R::H2Count>("h2_count"),
        field<&R::H3Count>("h3_count"),
        field<&R::ContentType>("content_type"),
        field<&R::Indexed>("indexed"),
        field<&R::Links>("links_count"),
        field<&R::IsExternal>("is_external"),
        field<&R::InSitemap>("in_sitemap"),
        field<&R::LoadTime>("load_time_ms"),
        field<&R::Size>("size_bytes"),
        field<&R::Canonical>("canonical"),
        field<&R::CanonicalLinks, Presence::OmitEmpty>("canonical_links"),
        field<&R::OGTitle>("og_title"),
        field<&R::OGDesc>("og_desc"),
        field<&R::OGImage>("og_image"),
        field<&R::OGType>("og_type"),
        field<&R::Lang>("lang"),
        field<&R::Charset>("charset"),
        field<&R::Viewport>("viewport"),
        field<&R::HasSchema>("has_schema"),
        field<&R::SchemaTypes>("schema_types"),
        field<&R::HasFavicon>("has_favicon"),
        field<&R::ImgCount>("img_count"),
        field<&R::ImgNoAlt>("img_no_alt"),
        field<&R::WordCount>("word_count"),
        field<&R::IsHTTPS>("is_https"),
        field<&R::Inlinks>("inlinks_count"),
        field<&R::Outlinks, Presence::OmitEmpty>("outlinks"),
        field<&R::ExternalOut, Presence::OmitEmpty>("external_links"),
        field<&R::Resources, Presence::OmitEmpty>("resources"),
        field<&R::HeaderText, Presence::OmitEmpty>("header_text"),
        field<&R::CookiesText, Presence::OmitEmpty>("cookies_text"),
        field<&R::SourceHTML, Presence::OmitEmpty>("source_snippet"),
        field<&R::RawHTMLPath, Presence::OmitEmpty>("raw_html_path"),
        field<&R::RenderedHTML, Presence::OmitEmpty>("rendered_html_snippet"),
        field<&R::RenderedPath, Presence::OmitEmpty>("rendered_html_path"),
        field<&R::Screenshot, Presence::OmitEmpty>("rendered_screenshot"),
        field<&R::TextSnippet, Presence::OmitEmpty>("text_snippet"),
        field<&R::CustomHits, Presence::OmitEmpty>("custom_matches"),
        field<&R::CustomData, Presence::OmitEmpty>("custom_extracts"),
        field<&R::ErrorText, Presence::OmitEmpty>("error_text"),
        field<&R::RelPrev, Presence::OmitEmpty>("rel_prev"),
        field<&R::RelNext, Presence::OmitEmpty>("rel_next"),
        field<&R::Hreflang, Presence::OmitEmpty>("hreflang"),
        field<&R::AMPHTML, Presence::OmitEmpty>("amphtml"),
        field<&R::MetaRefresh, Presence::OmitEmpty>("meta_refresh"),
        field<&R::HTTPRefresh, Presence::OmitEmpty>("http_refresh"),
        field<&R::RobotsTag, Presence::OmitEmpty>("robots_tag"),
        field<&R::CSP, Presence::OmitEmpty>("csp"),
        field<&R::HSTS, Presence::OmitEmpty>("hsts"),
        field<&R::XFrame, Presence::OmitEmpty>("x_frame_options"),
        field<&R::XContent, Presence::OmitEmpty>("x_content_type_options"),
        field<&R::Referrer, Presence::OmitEmpty>("referrer_policy"),
        field<&R::MixedContent, Presence::OmitEmpty>("mixed_content_count"),
        field<&R::InsecureForms, Presence::OmitEmpty>("insecure_forms"),
        field<&R::ContentHash, Presence::OmitEmpty>("content_hash"),
        field<&R::TextHash, Presence::OmitEmpty>("text_hash"),
        field<&R::Readability, Presence::OmitEmpty>("readability"),
        field<&R::URLIssues, Presence::OmitEmpty>("url_issues"),
        field<&R::JSOnlyLinks, Presence::OmitEmpty>("js_only_links"),
        field<&R::RedirectChain, Presence::OmitEmpty>("redirect_chain"),
        field<&R::RedirectLoop, Presence::OmitEmpty>("redirect_loop"),
        field<&R::CanonicalChain, Presence::OmitEmpty>("canonical_chain"),
        field<&R::CanonicalLoop, Presence::OmitEmpty>("canonical_loop"),
        field<&R::CanonicalIssues, Presence::OmitEmpty>("canonical_issues"),
        field<&R::HreflangIssues, Presence::OmitEmpty>("hreflang_issues"),
        field<&R::SitemapIssues, Presence::OmitEmpty>("sitemap_issues"),
    };
    return fields;
}

// LinkView promises the same JSON form from its own table, so a change of key, order or Presence
// here has to be made there as well.
const json::Fields<LinkRecord>& jsonFields(json::Tag<LinkRecord>)
{
    using R = LinkRecord;
    // Depth is written even at 0, but SourceDepth and TargetDepth are not: a link on a page of
    // depth 0 gives "depth":1 and no "source_depth".
    static const json::Fields<LinkRecord> fields{
        field<&R::Source>("source"),
        field<&R::SourceURL, Presence::OmitEmpty>("source_url"),
        field<&R::Target>("target"),
        field<&R::TargetURL, Presence::OmitEmpty>("target_url"),
        field<&R::NormalizedTarget, Presence::OmitEmpty>("normalized_target_url"),
        field<&R::Anchor>("anchor"),
        field<&R::ImageAlt, Presence::OmitEmpty>("image_alt"),
        field<&R::Text, Presence::OmitEmpty>("text"),
        field<&R::Rel>("rel"),
        field<&R::Type>("type"),
        field<&R::LinkType, Presence::OmitEmpty>("link_type"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::SourceStatus, Presence::OmitEmpty>("source_status"),
        field<&R::TargetStatus, Presence::OmitEmpty>("target_status"),
        field<&R::Depth>("depth"),
        field<&R::SourceDepth, Presence::OmitEmpty>("source_depth"),
        field<&R::TargetDepth, Presence::OmitEmpty>("target_depth"),
        field<&R::IsInternal>("is_internal"),
        field<&R::Nofollow, Presence::OmitEmpty>("nofollow"),
        field<&R::Sponsored, Presence::OmitEmpty>("sponsored"),
        field<&R::UGC, Presence::OmitEmpty>("ugc"),
        field<&R::FromJS, Presence::OmitEmpty>("from_js"),
        field<&R::SourceTitle, Presence::OmitEmpty>("source_title"),
    };
    return fields;
}

// Rows share a text only when they are passed the same pool; a pool per row would save nothing
// between rows.
void shareSiteValues(PageResult& row, TextPool& pool)
{
    // The list holds pointers, so assigning through value changes the row itself; a list of the
    // fields would hold copies. Each entry must be a SharedText, which is why std::string members
    // such as Charset cannot join it.
    for (SharedText* value : {&row.ContentType, &row.CSP, &row.HSTS, &row.XFrame, &row.XContent, &row.Referrer,
                              &row.Viewport, &row.OGType, &row.SchemaTypes}) {
        // Blank fields are skipped, since an empty SharedText has no text worth a pool entry.
        if (!value->empty()) {
            *value = pool.internHandle(*value);
        }
    }
    // Headers are shared line by line, not as one text: a single line that varies by page would
    // otherwise keep two rows' headers from matching at all.
    row.HeaderText.shareWith(pool);
}

} // namespace orv
