/*
 * Works out the audit's figures in one pass over the internal rows and one over the link records.
 * The rows are split into slices, each slice fills a Tally of its own, and the tallies are merged
 * in slice order before the means are divided and the directories ranked. The sizes of the other
 * lists are not counted from rows but arrive in AuditCountLists, which shares the rows and can
 * therefore be counted after the store has been read. The field tables at the top give the figures
 * their JSON keys.
 */
#include "tables/audit_counts.h"

#include "core/parallel_chunks.h"
#include "core/text.h"
#include "store/audit_store.h"
#include "store/page_kind.h"
#include "tables/table_filters.h"

#include <algorithm>
#include <unordered_map>

namespace orv {

const json::Fields<DirectoryCount>& jsonFields(json::Tag<DirectoryCount>)
{
    using json::field;
    using R = DirectoryCount;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const json::Fields<DirectoryCount> fields{
        field<&R::count>("count"),
        field<&R::path>("path"),
    };
    return fields;
}

// A new figure goes in at its key's place in byte order, where an underscore sorts before small
// letters: no_title comes before nofollow_links, and title_short before titled.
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
        field<&R::nofollowLinks>("nofollow_links"),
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

namespace {

// The first non-empty path segment of an absolute URL, or empty when there is none.
std::string_view firstPathSegment(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
        return {};
    }
    std::string_view rest = url.substr(scheme + 3);
    // A query or fragment may follow the host directly. In host?u=/a the first hit is the question
    // mark, so the slash behind it is not taken for a path.
    const std::size_t pathStart = rest.find_first_of("/?#");
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') {
        return {};
    }
    std::string_view path = rest.substr(pathStart);
    // Cut before the path is split, so a slash in the query is not seen: /blog?back=/shop leaves
    // /blog.
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // Empty segments from leading or doubled slashes are passed over, so //blog/a gives blog.
        // A last segment without a slash after it counts too, so /about.html is a directory of its
        // own.
        if (!segment.empty() || slash == std::string_view::npos) {
            return segment;
        }
        path.remove_prefix(slash + 1);
    }
    return {};
}

// A URL without a path and one with a bare slash both come here with an empty segment and share
// the key "/"; blog becomes /blog/.
std::string keyOfSegment(std::string_view segment)
{
    return segment.empty() ? std::string("/") : "/" + std::string(segment) + "/";
}

} // namespace

// Takes the same two steps as the tally, so a URL's key here equals the path of the summary line
// it was counted under.
std::string directoryKey(std::string_view url)
{
    return keyOfSegment(firstPathSegment(url));
}

namespace {

double meanOf(std::int64_t sum, std::int64_t n)
{
    // Nothing counted gives a mean of 0, not a division by zero. The conversion comes before the
    // division, so 7 over 2 is 3.5.
    return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

// Directories counted in order of first appearance, then ranked largest first;
// equal counts keep that order. Segments point into the rows' URLs, which
// outlive the tally.
class DirectoryTally {
public:
    void add(std::string_view segment, std::int64_t n = 1)
    {
        // A new segment is given the position that the two push_backs below fill, so index_,
        // segments_ and counts_ must grow together.
        auto [it, fresh] = index_.try_emplace(segment, segments_.size());
        if (fresh) {
            segments_.push_back(segment);
            counts_.push_back(0);
        }
        counts_[it->second] += n;
    }

    // The later slice's directories after this one's, so first appearance holds.
    void merge(const DirectoryTally& later)
    {
        for (std::size_t i = 0; i < later.segments_.size(); ++i) {
            add(later.segments_[i], later.counts_[i]);
        }
    }

    std::vector<DirectoryCount> ranked() const
    {
        std::vector<DirectoryCount> lines;
        lines.reserve(segments_.size());
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            lines.push_back(DirectoryCount{keyOfSegment(segments_[i]), counts_[i]});
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const DirectoryCount& a, const DirectoryCount& b) { return a.count > b.count; });
        // Cut only after the sort, so the largest directories remain. Their counts can then add up
        // to less than the number of internal rows.
        if (lines.size() > kDirectoryLines) {
            lines.resize(kDirectoryLines);
        }
        return lines;
    }

private:
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<std::string_view> segments_;
    std::vector<std::int64_t> counts_;
};

// What one slice of the rows adds up: the counts, and the sums the means divide.
struct Tally {
    // The means and the directory lines in here keep their defaults while slices are counted; they
    // are set once from the merged totals.
    AuditCounts counts;
    std::int64_t loadSum = 0;
    std::int64_t wordSum = 0;
    std::int64_t titleLengthSum = 0;
    std::int64_t descriptionLengthSum = 0;
    DirectoryTally directories;

    void add(const PageResult& row)
    {
        AuditCounts& c = counts;
        ++c.internal;
        // A true condition adds 1 and a false one 0. Status 300 and 399 count as redirects, 400
        // does not.
        c.redirects += row.Status >= 300 && row.Status < 400;
        c.noResponse += row.Status == 0;
        c.linksFound += row.Links;
        c.slow += row.LoadTime > kSlowPageMs;
        loadSum += row.LoadTime;
        c.schemaPages += row.HasSchema;
        c.imagePages += row.ImgCount > 0;
        c.images += row.ImgCount;
        c.imagesNoAlt += row.ImgNoAlt;
        c.noAltPages += row.ImgNoAlt > 0;
        c.notHTTPS += !row.IsHTTPS;
        c.mixedContent += row.MixedContent > 0;
        c.missingHSTS += row.IsHTTPS && row.HSTS.empty();
        c.urlIssues += !row.URLIssues.empty();
        directories.add(firstPathSegment(row.URL));

        // The figures above cover every internal row and so must be added before this return;
        // those below cover pages only, with pages as the divisor of the mean word count.
        if (!isPage(row)) {
            return;
        }
        ++c.pages;
        c.noindex += !isIndexable(row);
        c.noCanonical += row.Canonical.empty();
        wordSum += row.WordCount;
        if (row.Title.empty()) {
            ++c.noTitle;
        }
        else {
            // Measured in code points, so a title of ten two-byte letters has length 10, not 20.
            // Lengths 10 to 70 are neither short nor long; 9 is short and 71 is long. An empty
            // title counts as missing, not as short.
            const auto n = static_cast<std::int64_t>(codePointLength(row.Title));
            ++c.titled;
            titleLengthSum += n;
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
            // 49 is short, 50 and 170 are neither, 171 is long.
            c.descriptionShort += n < 50;
            c.descriptionLong += n > 170;
        }
    }

    void merge(const Tally& later)
    {
        // Each count that add raises must be listed here as well, or whatever the slices after the
        // first counted is lost, which shows only when an audit is large enough to be split.
        static constexpr std::int64_t AuditCounts::*kSummed[] = {
            &AuditCounts::internal,        &AuditCounts::redirects,   &AuditCounts::noResponse,
            &AuditCounts::linksFound,      &AuditCounts::slow,        &AuditCounts::schemaPages,
            &AuditCounts::imagePages,      &AuditCounts::images,      &AuditCounts::imagesNoAlt,
            &AuditCounts::noAltPages,      &AuditCounts::notHTTPS,    &AuditCounts::mixedContent,
            &AuditCounts::missingHSTS,     &AuditCounts::noCanonical, &AuditCounts::urlIssues,
            &AuditCounts::pages,           &AuditCounts::noTitle,     &AuditCounts::noDescription,
            &AuditCounts::noindex,         &AuditCounts::titled,      &AuditCounts::titleShort,
            &AuditCounts::titleLong,       &AuditCounts::described,   &AuditCounts::descriptionShort,
            &AuditCounts::descriptionLong,
        };
        for (auto field : kSummed) {
            counts.*field += later.counts.*field;
        }
        loadSum += later.loadSum;
        wordSum += later.wordSum;
        titleLengthSum += later.titleLengthSum;
        descriptionLengthSum += later.descriptionLengthSum;
        directories.merge(later.directories);
    }
};

// The Links tab's own filter decides which records count, so the figure is
// the total that tab shows under "nofollow". A large list is counted in slices
// of its batches on several threads.
std::int64_t nofollowLinksOf(const LinkList& links)
{
    const TableFilter nofollow = resolveTableFilter("links", "nofollow");
    // The number of threads follows the number of links, but the work is divided by batch, so
    // slices may hold unequal numbers of links.
    const unsigned chunks = threadsFor(links.size());
    std::vector<std::int64_t> slices(chunks, 0);
    forChunks(links.batchCount(), chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
        for (std::size_t b = begin; b < end; ++b) {
            // Each slice adds to its own element, so the sums need no lock.
            links.batch(b).forEach([&](const LinkView& link) { slices[c] += nofollow.passes(viewRow(link), {}); });
        }
    });
    std::int64_t n = 0;
    for (const std::int64_t slice : slices) {
        n += slice;
    }
    return n;
}

} // namespace

AuditCounts auditCountsOfRows(const PageRows& internal)
{
    // A large audit is counted in slices on several threads, as the table totals are.
    const unsigned chunks = threadsFor(internal.size());
    std::vector<Tally> slices(chunks);
    forChunks(internal.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
        for (std::size_t i = begin; i < end; ++i) {
            slices[c].add(*internal[i]);
        }
    });
    // The first slice doubles as the total, so there must be at least one slice even when there
    // are no rows. The others are merged in ascending order, which the directories' order of first
    // appearance depends on.
    Tally& all = slices.front();
    for (std::size_t c = 1; c < slices.size(); ++c) {
        all.merge(slices[c]);
    }
    AuditCounts counts = all.counts;
    // Divided from the merged sums, because averaging slice means would give a small slice too
    // much weight: one row of 900 ms and three of 100 ms make 1200 over 4, or 300 ms, not 500.
    // Each mean has its own divisor, so pages without a title do not lower the mean title length.
    counts.meanLoadMs = meanOf(all.loadSum, counts.internal);
    counts.meanWords = meanOf(all.wordSum, counts.pages);
    counts.meanTitleLength = meanOf(all.titleLengthSum, counts.titled);
    counts.meanDescriptionLength = meanOf(all.descriptionLengthSum, counts.described);
    counts.directories = all.directories.ranked();
    return counts;
}

AuditCountLists auditCountLists(const AuditData& data)
{
    // The values are matched to the members by position. The last four have the same type, so two
    // of them swapped would still compile and report wrong figures.
    return AuditCountLists{data.internal,
                           data.links,
                           static_cast<std::int64_t>(data.errors.size()),
                           static_cast<std::int64_t>(data.external.size()),
                           static_cast<std::int64_t>(data.titleDupes.size()),
                           static_cast<std::int64_t>(data.descDupes.size())};
}

AuditCounts auditCounts(const AuditCountLists& lists)
{
    // The rows alone leave the five figures set below at 0.
    AuditCounts c = auditCountsOfRows(lists.internal);
    c.errors = lists.errors;
    c.external = lists.external;
    c.titleDupes = lists.titleDupes;
    c.descDupes = lists.descDupes;
    c.nofollowLinks = nofollowLinksOf(lists.links);
    return c;
}

AuditCounts auditCounts(const AppState& state)
{
    // The lists come back by value and live until the count is done, which keeps alive the row
    // URLs that the directory tally points into.
    return auditCounts(state.read([](const AuditData& d) { return auditCountLists(d); }));
}

void writeAuditCounts(json::Writer& w, const AuditCounts& counts)
{
    json::writeValue(w, counts);
}

} // namespace orv
