/*
 * Boils an audit's rows and lists down to one set of figures and maps those figures to their JSON
 * keys. auditCountLists picks the internal rows and four list sizes out of the audit data;
 * auditCounts then makes a single pass over the rows and adds the sizes. For live state only the
 * picking happens inside the read callback, and the pass runs after read has returned. The same
 * pass tallies each row under its top directory.
 */
#include "core/audit_counts.h"

#include "core/page_kind.h"
#include "core/state.h"
#include "core/text.h"

#include <algorithm>
#include <unordered_map>

namespace orv {

const json::Fields<DirectoryCount>& jsonFields(json::Tag<DirectoryCount>)
{
    using json::field;
    using R = DirectoryCount;
    static const json::Fields<DirectoryCount> fields{
        field<&R::count>("count"),
        field<&R::path>("path"),
    };
    return fields;
}

// Byte order puts '_' (0x5F) before the lowercase letters, so image_pages comes before images,
// no_title before noindex and title_short before titled. A new key has to be slotted in by that
// rule, not by dictionary order.
const json::Fields<AuditCounts>& jsonFields(json::Tag<AuditCounts>)
{
    using json::field;
    using json::Presence;
    using R = AuditCounts;
    // Every key always present, so a reader never mistakes an absent figure for 0;
    // in ascending byte order, like every object the routes assemble.
    static const json::Fields<AuditCounts> fields{
        field<&R::descDupes>("desc_dupes"),
        field<&R::described>("described"),
        field<&R::descriptionLong>("description_long"),
        field<&R::descriptionShort>("description_short"),
        field<&R::directories, Presence::EmptyArrayWhenEmpty>("directories"),
        field<&R::errors>("errors"),
        field<&R::external>("external"),
        field<&R::imagePages>("image_pages"),
        field<&R::images>("images"),
        field<&R::imagesNoAlt>("images_no_alt"),
        field<&R::internal>("internal"),
        field<&R::linksFound>("links_found"),
        field<&R::meanDescriptionLength>("mean_description_length"),
        field<&R::meanLoadMs>("mean_load_ms"),
        field<&R::meanTitleLength>("mean_title_length"),
        field<&R::meanWords>("mean_words"),
        field<&R::missingHSTS>("missing_hsts"),
        field<&R::mixedContent>("mixed_content"),
        field<&R::noAltPages>("no_alt_pages"),
        field<&R::noCanonical>("no_canonical"),
        field<&R::noDescription>("no_description"),
        field<&R::noResponse>("no_response"),
        field<&R::noTitle>("no_title"),
        field<&R::noindex>("noindex"),
        field<&R::notHTTPS>("not_https"),
        field<&R::pages>("pages"),
        field<&R::redirects>("redirects"),
        field<&R::schemaPages>("schema_pages"),
        field<&R::slow>("slow"),
        field<&R::titleDupes>("title_dupes"),
        field<&R::titleLong>("title_long"),
        field<&R::titleShort>("title_short"),
        field<&R::titled>("titled"),
        field<&R::urlIssues>("url_issues"),
    };
    return fields;
}

std::string directoryKey(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
        return "/";
    }
    std::string_view rest = url.substr(scheme + 3);
    // Whichever of the three comes first ends the host. In "h?next=/a" that is '?', so the later
    // slash belongs to the query and the URL counts under "/".
    const std::size_t pathStart = rest.find_first_of("/?#");
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') {
        return "/";
    }
    std::string_view path = rest.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    // Doubled slashes make empty segments, which are stepped over: "//blog/a" loses its two
    // slashes one by one and then yields "/blog/".
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (!segment.empty()) {
            return "/" + std::string(segment) + "/";
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return "/";
}

namespace {

double meanOf(std::int64_t sum, std::int64_t n)
{
    return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

// Keys counted in order of first appearance, then ranked largest first; equal
// counts keep that order.
class DirectoryTally {
public:
    void add(std::string key)
    {
        // The candidate index is the place the next line would take, read before the push below.
        // The map keeps its own copy of the key, so the key can be moved into the line afterwards.
        // Adding /a/, /b/, /a/ leaves /a/ with 2 and /b/ with 1.
        auto [it, fresh] = index_.try_emplace(key, lines_.size());
        if (fresh) {
            lines_.push_back(DirectoryCount{std::move(key), 0});
        }
        ++lines_[it->second].count;
    }

    // Sorting moves lines away from the positions held in index_, so nothing may be added
    // afterwards; the && makes a caller give up the tally to get the result.
    std::vector<DirectoryCount> ranked() &&
    {
        std::stable_sort(lines_.begin(), lines_.end(),
                         [](const DirectoryCount& a, const DirectoryCount& b) { return a.count > b.count; });
        if (lines_.size() > kDirectoryLines) {
            lines_.resize(kDirectoryLines);
        }
        return std::move(lines_);
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<DirectoryCount> lines_;
};

} // namespace

AuditCounts auditCountsOfRows(const PageRows& internal)
{
    AuditCounts c;
    std::int64_t loadSum = 0;
    std::int64_t wordSum = 0;
    std::int64_t titleLengthSum = 0;
    std::int64_t descriptionLengthSum = 0;
    DirectoryTally directories;

    c.internal = static_cast<std::int64_t>(internal.size());
    for (const PageRow& shared : internal) {
        const PageResult& row = *shared;
        c.redirects += row.Status >= 300 && row.Status < 400;
        c.noResponse += row.Status == 0;
        c.linksFound += row.Links;
        c.slow += row.LoadTime > 2000;
        loadSum += row.LoadTime;
        c.schemaPages += row.HasSchema;
        c.imagePages += row.ImgCount > 0;
        c.images += row.ImgCount;
        c.imagesNoAlt += row.ImgNoAlt;
        c.noAltPages += row.ImgNoAlt > 0;
        c.notHTTPS += !row.IsHTTPS;
        c.mixedContent += row.MixedContent > 0;
        c.missingHSTS += row.IsHTTPS && row.HSTS.empty();
        c.noCanonical += row.Canonical.empty();
        c.urlIssues += !row.URLIssues.empty();
        directories.add(directoryKey(row.URL));

        // The figures above cover every internal row. From here on only rows that isPage accepts
        // are counted, so title, description and word figures relate to pages, not to internal.
        if (!isPage(row)) {
            continue;
        }
        ++c.pages;
        c.noindex += !isIndexable(row);
        wordSum += row.WordCount;
        if (row.Title.empty()) {
            ++c.noTitle;
        }
        else {
            const auto n = static_cast<std::int64_t>(codePointLength(row.Title));
            ++c.titled;
            titleLengthSum += n;
            // Lengths 1 to 9 are short, 10 to 70 neither, 71 and up long. An empty title is
            // counted in noTitle instead, so it neither adds to the short ones nor pulls the mean
            // down.
            c.titleShort += n < 10;
            c.titleLong += n > 70;
        }
        if (row.Desc.empty()) {
            ++c.noDescription;
        }
        else {
            const auto n = static_cast<std::int64_t>(codePointLength(row.Desc));
            ++c.described;
            descriptionLengthSum += n;
            c.descriptionShort += n < 50;
            c.descriptionLong += n > 170;
        }
    }
    // Each mean has its own divisor: two titles of 20 and 40 among five pages give 30, not 12.
    c.meanLoadMs = meanOf(loadSum, c.internal);
    c.meanWords = meanOf(wordSum, c.pages);
    c.meanTitleLength = meanOf(titleLengthSum, c.titled);
    c.meanDescriptionLength = meanOf(descriptionLengthSum, c.described);
    c.directories = std::move(directories).ranked();
    return c;
}

AuditCountLists auditCountLists(const AuditData& data)
{
    return AuditCountLists{
        data.internal, static_cast<std::int64_t>(data.errors.size()), static_cast<std::int64_t>(data.external.size()),
        static_cast<std::int64_t>(data.titleDupes.size()), static_cast<std::int64_t>(data.descDupes.size())};
}

AuditCounts auditCounts(const AuditCountLists& lists)
{
    AuditCounts c = auditCountsOfRows(lists.internal);
    c.errors = lists.errors;
    c.external = lists.external;
    c.titleDupes = lists.titleDupes;
    c.descDupes = lists.descDupes;
    return c;
}

AuditCounts auditCounts(const AppState& state)
{
    return auditCounts(state.read([](const AuditData& d) { return auditCountLists(d); }));
}

void writeAuditCounts(json::Writer& w, const AuditCounts& counts)
{
    json::writeValue(w, counts);
}

} // namespace orv
