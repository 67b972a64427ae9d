/*
 * Decides which rows belong on a tab and which ones a named filter passes. A tab or filter name is
 * first looked up in static tables, which yields a function pointer; that rule is then run on a
 * row, so a caller with many rows can resolve once and reuse the result. Rules read the row
 * through its RowView and the value readers, and take only the duplicate address sets from the
 * FilterContext. An absent key reads as 0, false or empty text, which lets one rule serve tables
 * with different columns.
 */
#include "tables/table_filters.h"

#include "core/text.h"
#include "store/page_kind.h"

#include <string>

namespace orv {

namespace {

using K = RowKey;

// ---------------------------------------------------------------------------
// Readings shared by the rules

std::int64_t intOf(const RowView& row, RowKey key)
{
    // An absent key or a text that is no integer gives 0, so in the rules below 0 also stands for
    // "not known".
    return intValue(row.get(key));
}

std::int64_t status(const RowView& row)
{
    return intOf(row, K::kStatus);
}

bool flagOf(const RowView& row, RowKey key)
{
    return boolValue(row.get(key));
}

// Judged by the value's text: the number 0 is "0" and a false flag is "false", so neither is
// empty, whereas null, an absent key and an empty list are.
bool emptyText(const RowView& row, RowKey key)
{
    std::string scratch;
    return stringValue(row.get(key), scratch).empty();
}

// Measured with codePointLength instead of size(), which would count bytes and let accented
// letters reach a length limit too soon.
std::size_t charsOf(const RowView& row, RowKey key)
{
    std::string scratch;
    return codePointLength(stringValue(row.get(key), scratch));
}

bool textContains(const RowView& row, RowKey key, std::string_view lowered)
{
    std::string scratch;
    return containsLowered(stringValue(row.get(key), scratch), lowered);
}

// Letter case counts here, unlike in textContains: "No" does not equal "no".
bool textEquals(const RowView& row, RowKey key, std::string_view exact)
{
    std::string scratch;
    return stringValue(row.get(key), scratch) == exact;
}

// "The issue" of the issue tables, compared lower-cased.
bool issueContains(const RowView& row, std::string_view lowered)
{
    return textContains(row, K::kIssue, lowered);
}

// Compares the whole issue, so a longer code that merely contains this one does not match, as it
// would with issueContains.
bool issueIs(const RowView& row, std::string_view code)
{
    std::string scratch;
    return equalsLowered(stringValue(row.get(K::kIssue), scratch), code);
}

bool between(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return value >= low && value <= high;
}

// A status column the table lacks reads as 0 and cannot pass, so the same test serves tables with
// any number of the four.
bool anyStatusAtLeast400(const RowView& row)
{
    return status(row) >= 400 || intOf(row, K::kTargetStatus) >= 400 || intOf(row, K::kFinalStatus) >= 400 ||
           intOf(row, K::kCanonicalStatus) >= 400;
}

// The link kind: "type", one space and "link_type", lower-cased.
bool linkKindContains(const RowView& row, std::string_view lowered)
{
    std::string a, b;
    std::string joined(stringValue(row.get(K::kType), a));
    // The space keeps the end of one value and the start of the next from forming a fragment that
    // neither holds.
    joined += ' ';
    joined += stringValue(row.get(K::kLinkType), b);
    return containsLowered(joined, lowered);
}

// "detail" followed directly by "issue", lower-cased.
bool detailIssueContains(const RowView& row, std::string_view a, std::string_view b)
{
    std::string s1, s2;
    std::string joined(stringValue(row.get(K::kDetail), s1));
    // No separator here, so a phrase may begin in the detail and end in the issue: "http to " and
    // "https" together match "http to https".
    joined += stringValue(row.get(K::kIssue), s2);
    return containsLowered(joined, a) || containsLowered(joined, b);
}

// The content checks read only rows that are pages: an error page, a redirect
// or a download has no title or description of the site's own to judge.
bool rowIsPage(const RowView& row)
{
    std::string scratch;
    return isPage(status(row), stringValue(row.get(K::kContentType), scratch));
}

bool relHasNofollow(const RowView& row)
{
    return textContains(row, K::kRel, "nofollow");
}

// Whether the row is one of a duplicate table's rows (see FilterContext).
bool inDupeGroup(const RowView& row, const std::unordered_set<std::string_view>* members)
{
    if (members == nullptr || members->empty()) {
        return false;
    }
    std::string scratch;
    return members->contains(stringValue(row.get(K::kURL), scratch));
}

using FieldTest = bool (*)(const RowView&);

// Turns a one-argument test into the two-argument form that the tables store. The test is a
// template argument, so each use is a plain function whose address fits a table entry.
template <FieldTest Test> bool where(const RowView& r, const FilterContext&)
{
    return Test(r);
}

// The things a page has that give the AMP, hreflang, pagination and structured
// data tabs their rows.
bool hasAMP(const RowView& r)
{
    return !emptyText(r, K::kAMPHTML) || !emptyText(r, K::kAMP);
}

bool hasHreflang(const RowView& r)
{
    return !emptyText(r, K::kHreflang);
}

bool hasPagination(const RowView& r)
{
    return !emptyText(r, K::kRelNext) || !emptyText(r, K::kRelPrev);
}

// Schema types count even when the has_schema flag is false or absent, so this is wider than
// missingSchema, which reads the flag alone.
bool hasStructuredData(const RowView& r)
{
    return flagOf(r, K::kHasSchema) || !emptyText(r, K::kSchemaTypes);
}

// ---------------------------------------------------------------------------
// Tab defaults

struct TabEntry {
    std::string_view tab;
    TabRule rule;
};

// The titles and descriptions tabs hold the pages whose text has a length
// fault and every row of the matching duplicate table, whose titles are often
// of a normal length.
const TabEntry kTabRules[] = {
    {"h2", [](const RowView& r, const FilterContext&) { return intOf(r, K::kH2Count) > 0; }},
    {"amp", where<hasAMP>},
    {"titles",
     [](const RowView& r, const FilterContext& c) {
         const std::size_t n = charsOf(r, K::kTitle);
         // On pages 10 to 70 characters are normal, and an empty title counts as too short. The
         // duplicate test stands outside the page test, so a row with a 40-character title is
         // still kept when its address is in titleDupes.
         return (rowIsPage(r) && (n < 10 || n > 70)) || inDupeGroup(r, c.titleDupes);
     }},
    {"descriptions",
     [](const RowView& r, const FilterContext& c) {
         const std::size_t n = charsOf(r, K::kDescription);
         // The normal range of 50 to 170 differs from the bounds of the over155 and below70
         // filters: a description of 160 characters passes over155 but not this length test.
         return (rowIsPage(r) && (n < 50 || n > 170)) || inDupeGroup(r, c.descDupes);
     }},
    {"custom",
     [](const RowView& r, const FilterContext&) {
         return listSize(r.get(K::kCustomMatches)) > 0 || listSize(r.get(K::kCustomExtracts)) > 0;
     }},
    {"images",
     [](const RowView& r, const FilterContext&) { return intOf(r, K::kImgCount) > 0 || intOf(r, K::kImgNoAlt) > 0; }},
    {"content", [](const RowView& r,
                   const FilterContext&) { return intOf(r, K::kWordCount) > 0 || !emptyText(r, K::kContentType); }},
    {"security",
     [](const RowView& r, const FilterContext&) {
         // One shortcoming is enough. Absent headers read as empty and an absent is_https as
         // false, so a row is left out only when the flag is true, all three headers have text,
         // the status is below 400 and neither count is above 0.
         return !flagOf(r, K::kIsHTTPS) || status(r) >= 400 || emptyText(r, K::kHSTS) || emptyText(r, K::kCSP) ||
                emptyText(r, K::kXFrameOptions) || intOf(r, K::kMixedContentCount) > 0 ||
                intOf(r, K::kInsecureForms) > 0;
     }},
    {"sitemaps", [](const RowView& r,
                    const FilterContext&) { return flagOf(r, K::kInSitemap) || textEquals(r, K::kTitle, "Sitemap"); }},
    {"hreflang", where<hasHreflang>},
    {"keywords", [](const RowView& r,
                    const FilterContext&) { return !emptyText(r, K::kMetaKeywords) || !emptyText(r, K::kKeywords); }},
    {"javascript",
     [](const RowView& r, const FilterContext&) {
         return textContains(r, K::kContentType, "javascript") || intOf(r, K::kExtScripts) > 0 ||
                intOf(r, K::kIntScripts) > 0;
     }},
    {"pagination", where<hasPagination>},
    {"structured", where<hasStructuredData>},
    {"directives",
     [](const RowView& r, const FilterContext&) {
         // Only the exact text "no" counts as not indexed; an absent or empty value leaves the
         // decision to the other fields.
         return textEquals(r, K::kIndexed, "no") || flagOf(r, K::kNofollow) || !emptyText(r, K::kRobotsTag) ||
                !emptyText(r, K::kMetaRefresh) || !emptyText(r, K::kHTTPRefresh);
     }},
};

// ---------------------------------------------------------------------------
// Named filters. An entry with a tab holds only on that tab; the first entry
// whose name (and tab, when it has one) fits decides, so tab-bound entries of a
// name come before its general one.

struct FilterEntry {
    std::string_view name;
    std::string_view tab; // empty: every tab
    RowRule rule;
};

template <const char* Kind> bool isContentKind(const RowView& r, const FilterContext&)
{
    return contentKindFromRow(r) == Kind;
}

// Named arrays, because a string literal cannot be a template argument. Each text has to equal a
// kind in kContentKinds or one of the two fallbacks of contentKindFromRow, or its filter would
// pass no row.
constexpr char kHtml[] = "html";
constexpr char kJavascript[] = "javascript";
constexpr char kCss[] = "css";
constexpr char kImages[] = "images";
constexpr char kMedia[] = "media";
constexpr char kFonts[] = "fonts";
constexpr char kXml[] = "xml";
constexpr char kPdf[] = "pdf";
constexpr char kOther[] = "other";
constexpr char kUnknown[] = "unknown";

// Looks for the code as a whole list item, with letter case. The filter name may differ from the
// code, as "encoded" does from "encoded_chars".
template <const char* Code> bool urlIssue(const RowView& r, const FilterContext&)
{
    return listContains(r.get(K::kURLIssues), Code);
}

constexpr char kTooLong[] = "too_long";
constexpr char kUppercase[] = "uppercase";
constexpr char kUnderscores[] = "underscores";
constexpr char kParameters[] = "parameters";
constexpr char kEncodedChars[] = "encoded_chars";
constexpr char kLongSlug[] = "long_slug";

template <const char* Code> bool issueEquals(const RowView& r, const FilterContext&)
{
    return issueIs(r, Code);
}

// These codes have to stay lower-case, because issueIs lowers only the row's text before
// comparing.
constexpr char kCanonicalRedirected[] = "canonical_to_redirected_url";
constexpr char kMultipleCanonicals[] = "multiple_canonicals";
constexpr char kMissingReturn[] = "missing_return_tag";
constexpr char kHreflangRedirected[] = "hreflang_to_redirected_url";
constexpr char kInvalidLanguage[] = "invalid_language";
constexpr char kMissingXDefault[] = "missing_x_default";
constexpr char kRedirectNonIndexable[] = "redirect_to_non_indexable";

// Any of three signs will do: the row's own 3xx status, a 3xx status of its target, or an issue
// that names a redirect.
bool redirectRule(const RowView& r, const FilterContext&)
{
    return between(status(r), 300, 399) || between(intOf(r, K::kTargetStatus), 300, 399) ||
           issueContains(r, "redirect");
}

bool non200Rule(const RowView& r, const FilterContext&)
{
    return anyStatusAtLeast400(r);
}

bool everyRow(const RowView&, const FilterContext&)
{
    return true;
}

// A found rule that rejects each row. An unknown filter name is different: resolveTableFilter
// answers it as it answers "all".
bool noRow(const RowView&, const FilterContext&)
{
    return false;
}

template <FieldTest Test> bool pageWhere(const RowView& r, const FilterContext&)
{
    return rowIsPage(r) && Test(r);
}

// Keeps the FieldTest form so that it can be nested in pageWhere. A row that is no page fails
// there both with a test and with its negation, so the two together cover pages only.
template <FieldTest Test> bool negated(const RowView& r)
{
    return !Test(r);
}

bool missingTitle(const RowView& r)
{
    return emptyText(r, K::kTitle);
}

bool missingDescription(const RowView& r)
{
    return emptyText(r, K::kDescription);
}

bool missingCanonical(const RowView& r)
{
    return emptyText(r, K::kCanonical);
}

bool missingSchema(const RowView& r)
{
    return !flagOf(r, K::kHasSchema);
}

// Missing only when both links are empty; a page with just rel_next has pagination.
bool missingPagination(const RowView& r)
{
    return emptyText(r, K::kRelPrev) && emptyText(r, K::kRelNext);
}

bool missingHreflang(const RowView& r)
{
    return emptyText(r, K::kHreflang);
}

bool missingAMP(const RowView& r)
{
    return emptyText(r, K::kAMPHTML);
}

// Words are a content check: only pages count, not an error page's body.
bool thinWords(const RowView& r)
{
    // Starts at 1, because 0 is also what an absent count reads as. 199 words are thin, 200 are
    // not.
    return between(intOf(r, K::kWordCount), 1, 199);
}

bool lowWords(const RowView& r)
{
    // Includes the thin range: 150 words pass both filters, 300 words only this one.
    return between(intOf(r, K::kWordCount), 1, 499);
}

// The tabs whose rows are the pages that have a thing would leave "missing"
// nothing to list: there it lists the pages the tab leaves out, all of them,
// so a page is either in the tab or missing the thing, never both. Its rows are
// its own, not the tab's (TableFilter::ownRows).
const FilterEntry kOwnRowFilters[] = {
    {"missing", "structured", pageWhere<negated<hasStructuredData>>},
    {"missing", "pagination", pageWhere<negated<hasPagination>>},
    {"missing", "hreflang", pageWhere<negated<hasHreflang>>},
    {"missing", "amp", pageWhere<negated<hasAMP>>},
};

// Searched after kOwnRowFilters, which is why "missing" has no entries here for structured,
// pagination, hreflang and amp. On titles "missing" reaches its own entry, on images it falls
// through to noRow; with the general entry first, the tab-bound ones could not be reached.
const FilterEntry kFilterRules[] = {
    {"2xx", "", [](const RowView& r, const FilterContext&) { return between(status(r), 200, 299); }},
    {"3xx", "", redirectRule},
    {"redirect", "", redirectRule},
    {"redirects", "", redirectRule},
    {"4xx", "", [](const RowView& r, const FilterContext&) { return between(status(r), 400, 499); }},
    {"5xx", "", [](const RowView& r, const FilterContext&) { return status(r) >= 500; }},
    {"zero", "",
     [](const RowView& r, const FilterContext&) { return status(r) == 0 && intOf(r, K::kTargetStatus) == 0; }},
    {"broken", "",
     [](const RowView& r, const FilterContext&) {
         const std::int64_t s = status(r);
         // The target's status is consulted only when the row's own is 0: 0 with target 404
         // passes, 200 with target 404 does not.
         return s >= 400 || (s == 0 && intOf(r, K::kTargetStatus) >= 400);
     }},
    {"non200", "", non200Rule},
    {"toError", "", non200Rule},
    {"toNoResponse", "",
     [](const RowView& r, const FilterContext&) {
         // Absent columns read as 0 too, so a table with neither key would pass whole.
         return intOf(r, K::kFinalStatus) == 0 && intOf(r, K::kTargetStatus) == 0;
     }},
    {"html", "", isContentKind<kHtml>},
    {"javascript", "", isContentKind<kJavascript>},
    {"css", "", isContentKind<kCss>},
    {"images", "", isContentKind<kImages>},
    {"media", "", isContentKind<kMedia>},
    {"fonts", "", isContentKind<kFonts>},
    {"xml", "", isContentKind<kXml>},
    {"pdf", "", isContentKind<kPdf>},
    {"other", "", isContentKind<kOther>},
    {"unknown", "", isContentKind<kUnknown>},
    {"http", "", [](const RowView& r, const FilterContext&) { return !flagOf(r, K::kIsHTTPS); }},
    {"missingHsts", "", [](const RowView& r, const FilterContext&) { return emptyText(r, K::kHSTS); }},
    {"missingCsp", "", [](const RowView& r, const FilterContext&) { return emptyText(r, K::kCSP); }},
    {"missingXFrame", "", [](const RowView& r, const FilterContext&) { return emptyText(r, K::kXFrameOptions); }},
    {"mixed", "", [](const RowView& r, const FilterContext&) { return intOf(r, K::kMixedContentCount) > 0; }},
    {"insecureForms", "", [](const RowView& r, const FilterContext&) { return intOf(r, K::kInsecureForms) > 0; }},
    {"hasViewport", "", [](const RowView& r, const FilterContext&) { return !emptyText(r, K::kViewport); }},
    {"missingViewport", "", [](const RowView& r, const FilterContext&) { return emptyText(r, K::kViewport); }},
    {"hasImages", "", [](const RowView& r, const FilterContext&) { return intOf(r, K::kImgCount) > 0; }},
    {"missingAlt", "", [](const RowView& r, const FilterContext&) { return intOf(r, K::kImgNoAlt) > 0; }},
    {"over70", "", [](const RowView& r, const FilterContext&) { return charsOf(r, K::kTitle) > 70; }},
    {"below10", "",
     [](const RowView& r, const FilterContext&) {
         const std::size_t n = charsOf(r, K::kTitle);
         // An empty title belongs to "missing", so the range starts at 1; below70 treats
         // descriptions the same way.
         return n >= 1 && n <= 9;
     }},
    {"over155", "", [](const RowView& r, const FilterContext&) { return charsOf(r, K::kDescription) > 155; }},
    {"below70", "",
     [](const RowView& r, const FilterContext&) {
         const std::size_t n = charsOf(r, K::kDescription);
         return n >= 1 && n <= 69;
     }},
    // "missing" and "present" test the one field of their tab, on pages only;
    // on a tab without such a field no row passes.
    {"missing", "titles", pageWhere<missingTitle>},
    {"missing", "descriptions", pageWhere<missingDescription>},
    {"missing", "canonicals", pageWhere<missingCanonical>},
    {"missing", "", noRow},
    {"present", "canonicals", pageWhere<negated<missingCanonical>>},
    {"present", "structured", pageWhere<negated<missingSchema>>},
    {"present", "pagination", pageWhere<negated<missingPagination>>},
    {"present", "hreflang", pageWhere<negated<missingHreflang>>},
    {"present", "amp", pageWhere<negated<missingAMP>>},
    {"present", "", noRow},
    {"noindex", "",
     [](const RowView& r, const FilterContext&) { return rowIsPage(r) && textEquals(r, K::kIndexed, "no"); }},
    {"thin", "", pageWhere<thinWords>},
    {"lowContent", "", pageWhere<lowWords>},
    {"internal", "", [](const RowView& r, const FilterContext&) { return flagOf(r, K::kIsInternal); }},
    {"external", "",
     [](const RowView& r, const FilterContext&) {
         // An absent is_internal reads as false, so without has() every row of a table lacking
         // that key would pass as external. A null counts as held and does pass.
         return flagOf(r, K::kExternal) || flagOf(r, K::kIsExternal) ||
                (r.has(K::kIsInternal) && !flagOf(r, K::kIsInternal));
     }},
    {"nofollow", "",
     [](const RowView& r, const FilterContext&) { return flagOf(r, K::kNofollow) || relHasNofollow(r); }},
    {"follow", "",
     [](const RowView& r, const FilterContext&) { return !flagOf(r, K::kNofollow) && !relHasNofollow(r); }},
    {"image", "", [](const RowView& r, const FilterContext&) { return linkKindContains(r, "image"); }},
    {"canonical", "", [](const RowView& r, const FilterContext&) { return linkKindContains(r, "canonical"); }},
    {"hreflang", "", [](const RowView& r, const FilterContext&) { return linkKindContains(r, "hreflang"); }},
    {"chain", "",
     [](const RowView& r, const FilterContext&) {
         // Without a matching issue, a list of three items passes and one of two does not.
         return issueContains(r, "chain") || listSize(r.get(K::kChain)) > 2;
     }},
    {"loop", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "loop"); }},
    {"httpHttps", "",
     [](const RowView& r, const FilterContext&) {
         return issueContains(r, "http_to_https") || detailIssueContains(r, "http -> https", "http to https");
     }},
    {"httpsHttp", "",
     [](const RowView& r, const FilterContext&) {
         return issueContains(r, "https_to_http") || detailIssueContains(r, "https -> http", "https to http");
     }},
    {"duplicate", "titleDupes", everyRow},
    {"duplicate", "descDupes", everyRow},
    {"duplicate", "titles", [](const RowView& r, const FilterContext& c) { return inDupeGroup(r, c.titleDupes); }},
    {"duplicate", "descriptions", [](const RowView& r, const FilterContext& c) { return inDupeGroup(r, c.descDupes); }},
    {"duplicate", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "duplicate"); }},
    {"notCrawled", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "not_crawled"); }},
    {"notInSitemap", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "not_in_sitemap"); }},
    {"nonIndexable", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "non_indexable"); }},
    {"canonicalized", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "canonical"); }},
    {"missingSelf", "", [](const RowView& r, const FilterContext&) { return issueContains(r, "self"); }},

    // Names the page sends for which the rules above have none.
    {"redirected", "canonical-issues", issueEquals<kCanonicalRedirected>},
    {"redirected", "hreflang-issues", issueEquals<kHreflangRedirected>},
    {"multiple", "canonical-issues", issueEquals<kMultipleCanonicals>},
    {"missingReturn", "hreflang-issues", issueEquals<kMissingReturn>},
    {"invalidLang", "hreflang-issues", issueEquals<kInvalidLanguage>},
    {"missingXDefault", "hreflang-issues", issueEquals<kMissingXDefault>},
    {"toNonIndexable", "redirect-chains", issueEquals<kRedirectNonIndexable>},
    {"prev", "", [](const RowView& r, const FilterContext&) { return !emptyText(r, K::kRelPrev); }},
    {"next", "", [](const RowView& r, const FilterContext&) { return !emptyText(r, K::kRelNext); }},
    {"lowReadability", "",
     [](const RowView& r, const FilterContext&) {
         // A page without a score (or with 0, which is how none is stored) counts as readable.
         const double score = numberValue(r.get(K::kReadability)).value_or(0);
         // A score of 0 becomes 100 and fails the test, as does a text that is no number. 44.9
         // passes, 45 does not.
         return (score == 0 ? 100.0 : score) < 45;
     }},
    {"tooLong", "", urlIssue<kTooLong>},
    {"uppercase", "", urlIssue<kUppercase>},
    {"underscores", "", urlIssue<kUnderscores>},
    {"parameters", "", urlIssue<kParameters>},
    {"encoded", "", urlIssue<kEncodedChars>},
    {"longSlug", "", urlIssue<kLongSlug>},
    {"errors", "", [](const RowView& r, const FilterContext&) { return status(r) >= 400; }},
    {"done", "",
     [](const RowView& r, const FilterContext&) {
         // One non-zero score is enough. A missing score and a score of 0 look alike, so a row
         // with three zeros does not count as done.
         return numberValue(r.get(K::kPSMobile)).value_or(0) != 0 ||
                numberValue(r.get(K::kPSDesktop)).value_or(0) != 0 || numberValue(r.get(K::kPSSEO)).value_or(0) != 0;
     }},
    {"error", "", [](const RowView& r, const FilterContext&) { return !emptyText(r, K::kPSError); }},
};

// ---------------------------------------------------------------------------
// Content kind

struct KindRule {
    std::string_view kind;
    std::string_view types[2];     // content-type fragments; empty slots unused
    // Sought anywhere in the address, not just at its end, so "a.css?v=2" still matches ".css".
    std::string_view addresses[4]; // URL fragments
};

// The order matters, because the first fitting rule wins. "application/xhtml+xml" holds both
// "html" and "xml" and is html; "image/svg+xml" holds "image" and "xml" and is images. With xml
// moved to the front, both would become xml.
const KindRule kContentKinds[] = {
    {"html", {"html", {}}, {}},        {"javascript", {"javascript", {}}, {".js"}},
    {"css", {"css", {}}, {".css"}},    {"images", {"image", {}}, {".jpg", ".png", ".webp", ".svg"}},
    {"media", {"video", "audio"}, {}}, {"fonts", {"font", {}}, {".woff", ".ttf"}},
    {"xml", {"xml", {}}, {".xml"}},    {"pdf", {"pdf", {}}, {".pdf"}},
};

} // namespace

// The set holds views of the pages' addresses, not copies, so the pages must outlive it and keep
// their URL unchanged. Rows are dereferenced without a check and must not be null.
std::unordered_set<std::string_view> dupeMembers(const PageRows& group)
{
    std::unordered_set<std::string_view> members;
    members.reserve(group.size());
    for (const PageRow& row : group) {
        members.insert(row->URL);
    }
    return members;
}

TableFilter resolveTableFilter(std::string_view tab, std::string_view filter)
{
    filter = trimSpace(filter);
    if (filter.empty() || filter == "all") {
        return {};
    }
    // Goes before the general table, or "missing" on one of these tabs would end at the noRow
    // entry and list nothing. The flag in the result tells these rules apart from those that
    // follow.
    for (const FilterEntry& entry : kOwnRowFilters) {
        if (entry.name == filter && entry.tab == tab) {
            return TableFilter{entry.rule, true};
        }
    }
    for (const FilterEntry& entry : kFilterRules) {
        if (entry.name == filter && (entry.tab.empty() || entry.tab == tab)) {
            return TableFilter{entry.rule, false};
        }
    }
    // An unknown name gives the same result as an empty one or "all", so a misspelt filter is not
    // reported. Names are matched with letter case: "2XX" is unknown.
    return {};
}

TabRule resolveTabDefault(std::string_view tab)
{
    for (const TabEntry& entry : kTabRules) {
        if (entry.tab == tab) {
            return entry.rule;
        }
    }
    // Null stands for a tab without a rule, such as titleDupes. A caller has to test for it before
    // calling; matchesTabDefault takes it to mean that every row belongs.
    return nullptr;
}

bool matchesTabDefault(std::string_view tab, const RowView& row, const FilterContext& context)
{
    TabRule rule = resolveTabDefault(tab);
    return rule == nullptr || rule(row, context);
}

// Looks the name up again on each call; for many rows, call resolveTableFilter once and reuse its
// result.
bool matchesTableFilter(std::string_view tab, std::string_view filter, const RowView& row, const FilterContext& context)
{
    return resolveTableFilter(tab, filter).passes(row, context);
}

// The returned view is of a string literal, so it stays valid after the row and the local strings
// are gone.
std::string_view contentKindFromRow(const RowView& row)
{
    // Two strings, because both views are in use at once and a shared one could be overwritten by
    // the second reading.
    std::string s1, s2;
    std::string_view type = stringValue(row.get(K::kContentType), s1);
    std::string_view address = stringValue(row.get(K::kURL), s2);
    // A rule's address fragments are tried before the next rule's types, so an earlier rule can
    // win by address over a later one that fits by type.
    for (const KindRule& rule : kContentKinds) {
        for (std::string_view fragment : rule.types) {
            // Unused slots have to be skipped: containsLowered finds an empty needle in every
            // text, so the first rule would claim each row.
            if (!fragment.empty() && containsLowered(type, fragment)) {
                return rule.kind;
            }
        }
        for (std::string_view fragment : rule.addresses) {
            if (!fragment.empty() && containsLowered(address, fragment)) {
                return rule.kind;
            }
        }
    }
    // Reached when neither type nor address fits a rule: "application/zip" at "/a.zip" is other,
    // while the same address without a type is unknown.
    return type.empty() ? "unknown" : "other";
}

bool matchInternalTab(std::string_view tab, const PageResult& row, const FilterContext& context)
{
    return matchesTabDefault(tab, viewRow(row), context);
}

} // namespace orv
