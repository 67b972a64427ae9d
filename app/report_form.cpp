/*
 * Builds a shortened form of the audit report and writes it as JSON. The lists are gathered from
 * the audit data first, then cut to fixed numbers of rows and groups, then streamed. The figures
 * are computed from the uncut lists, so a section's count can exceed the rows it shows. Keys are
 * written by hand in ascending byte order, capitals before lower case, so a new section must go in
 * at its sorted place to keep that order.
 */
#include "app/report_form.h"

#include "core/text.h"
#include "store/page_kind.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orv {

// Values are matched to the members by position. Several are row lists of the same kind, so
// swapping two would compile and put rows under the wrong section.
ReportFormLists reportFormLists(const AuditData& data)
{
    return ReportFormLists{data.siteInfo,  auditCountLists(data), data.errors,         data.titleDupes,
                           data.descDupes, data.external,         data.report.Sitemaps};
}

namespace {

void keepFirst(PageRows& out, const PageRow& row, std::size_t cap)
{
    if (out.size() < cap) {
        out.push_back(row);
    }
}

PageRows firstRows(const PageRows& rows, std::size_t cap)
{
    // The smaller of size and cap keeps the end iterator inside the list: 30 rows with a cap of
    // 100 give 30.
    return PageRows(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), cap)));
}

// The text's first `n` characters, an invalid byte counting as one, as the
// page counts them once the reply is decoded.
std::string firstChars(std::string_view text, std::size_t n)
{
    // Each decoding step moves pos past one whole character, so the cut never splits a valid one:
    // for "éa" and n = 1, pos ends at 2 and both bytes of "é" are kept.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
        (void)decodeUtf8(text, pos);
    }
    return std::string(text.substr(0, pos));
}

// The first kReportGroups texts in the order they first appear, each with the
// number of rows that carry it and its first URLs. Texts past the first groups
// are never kept, so the pass holds at most kReportGroups keys.
std::vector<ReportGroup> firstGroups(const PageRows& rows, std::string PageResult::*field, std::size_t textChars)
{
    std::vector<ReportGroup> groups;
    // Keys are views into the rows' own text, which must outlive the map. They hold the full text,
    // so two descriptions that differ only after the cut stay separate groups.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const PageRow& row : rows) {
        const std::string& text = (*row).*field;
        auto found = index.find(text);
        if (found == index.end()) {
            if (groups.size() == kReportGroups) {
                // Skips the row instead of ending the loop, because later rows may still belong to
                // a kept group and have to be counted.
                continue;
            }
            // The group's position is taken before the push_back, when the current size equals the
            // index the new group will get.
            found = index.emplace(text, groups.size()).first;
            groups.push_back(ReportGroup{firstChars(text, textChars), 0, {}});
        }
        ReportGroup& group = groups[found->second];
        // The count rises for each row of the group, also after its URL list is full.
        ++group.count;
        if (group.urls.size() < kReportGroupURLs) {
            group.urls.push_back(row->URL);
        }
    }
    return groups;
}

// The slowest rows first; equal times keep the store's order.
PageRows slowestRows(const PageRows& internal)
{
    std::vector<std::size_t> slow;
    for (std::size_t i = 0; i < internal.size(); ++i) {
        // A row that takes exactly kSlowPageMs is not slow.
        if (internal[i]->LoadTime > kSlowPageMs) {
            slow.push_back(i);
        }
    }
    const std::size_t n = std::min(slow.size(), kReportSlowRows);
    // Only the first n positions are put in order. The sort is not stable, so the index decides
    // ties: slow rows with times 900, 1200 and 1200 at indexes 0, 1 and 2 come out as 1, 2, 0.
    std::partial_sort(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(n), slow.end(),
                      [&internal](std::size_t a, std::size_t b) {
                          const std::int64_t ta = internal[a]->LoadTime;
                          const std::int64_t tb = internal[b]->LoadTime;
                          return ta != tb ? ta > tb : a < b;
                      });
    PageRows rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back(internal[slow[i]]);
    }
    return rows;
}

// The keys a section's rows carry.
enum RowKeys : unsigned {
    // Each key has its own bit, so a section combines them with "|": kStatus | kTitle is 16 + 32 =
    // 48. The URL has no bit, as it is always written.
    kH1 = 1U << 0U,
    kLoadTime = 1U << 1U,
    kRedirectTo = 1U << 2U,
    kSize = 1U << 3U,
    kStatus = 1U << 4U,
    kTitle = 1U << 5U,
};

// Keys go out in the order of these tests, whatever order the caller names the bits in: the
// external section passes kStatus | kRedirectTo, yet redirect_to comes first.
void writeRow(json::Writer& w, const PageResult& row, unsigned keys)
{
    w.beginObject();
    if ((keys & kH1) != 0U) {
        w.key("h1");
        w.string(row.H1);
    }
    if ((keys & kLoadTime) != 0U) {
        w.key("load_time_ms");
        w.integer(row.LoadTime);
    }
    if ((keys & kRedirectTo) != 0U) {
        w.key("redirect_to");
        w.string(row.RedirectTo);
    }
    if ((keys & kSize) != 0U) {
        w.key("size_bytes");
        w.integer(row.Size);
    }
    if ((keys & kStatus) != 0U) {
        w.key("status");
        w.integer(row.Status);
    }
    if ((keys & kTitle) != 0U) {
        w.key("title");
        w.string(row.Title);
    }
    w.key("url");
    w.string(row.URL);
    w.endObject();
}

void writeRows(json::Writer& w, std::string_view name, const PageRows& rows, unsigned keys)
{
    w.key(name);
    w.beginArray();
    for (const PageRow& row : rows) {
        writeRow(w, *row, keys);
    }
    w.endArray();
}

// For sorted keys, textKey must fall between "count" and "urls", as "description" and "title" do.
void writeGroups(json::Writer& w, std::string_view name, const std::vector<ReportGroup>& groups,
                 std::string_view textKey)
{
    w.key(name);
    w.beginArray();
    for (const ReportGroup& group : groups) {
        w.beginObject();
        w.key("count");
        w.integer(group.count);
        w.key(textKey);
        w.string(group.text);
        w.key("urls");
        w.beginArray();
        for (const std::string& url : group.urls) {
            w.string(url);
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

} // namespace

// Takes the lists by value so that the site information can be moved out rather than copied.
ReportForm buildReportForm(ReportFormLists lists)
{
    ReportForm form;
    const PageRows& internal = lists.countLists.internal;
    // The same tests as the audit's figures, so each section's count is the
    // number of rows it would list uncut.
    for (const PageRow& row : internal) {
        const PageResult& r = *row;
        // Tested before the page filter, so a redirect that isPage rejects is still listed.
        if (r.Status >= 300 && r.Status < 400) {
            keepFirst(form.redirects, row, kReportListRows);
        }
        if (!isPage(r)) {
            continue;
        }
        // The three tests are independent: a page without title and description that is also not
        // indexable appears in all three lists.
        if (r.Title.empty()) {
            keepFirst(form.noTitle, row, kReportListRows);
        }
        if (r.Desc.empty()) {
            keepFirst(form.noDescription, row, kReportListRows);
        }
        if (!isIndexable(r)) {
            keepFirst(form.noindex, row, kReportListRows);
        }
    }
    form.slow = slowestRows(internal);
    form.errors = firstRows(lists.errors, kReportListRows);
    form.external = firstRows(lists.external, kReportListRows);
    // The largest size_t value as the limit leaves titles uncut; only descriptions are shortened.
    form.titleGroups = firstGroups(lists.titleDupes, &PageResult::Title, static_cast<std::size_t>(-1));
    form.descriptionGroups = firstGroups(lists.descDupes, &PageResult::Desc, kReportGroupDescriptionChars);
    form.counts = auditCounts(lists.countLists);
    form.siteInfo = std::move(lists.siteInfo);
    form.sitemaps = lists.sitemaps;
    return form;
}

void writeReportForm(json::Writer& w, const ReportForm& form)
{
    w.beginObject();
    w.key("auditCounts");
    writeAuditCounts(w, form.counts);
    writeGroups(w, "descDupes", form.descriptionGroups, "description");
    writeRows(w, "errors", form.errors, kStatus | kTitle);
    writeRows(w, "external", form.external, kStatus | kRedirectTo);
    w.key("form");
    w.string("report");
    writeRows(w, "noDescription", form.noDescription, kTitle);
    writeRows(w, "noTitle", form.noTitle, kStatus | kH1);
    writeRows(w, "noindex", form.noindex, kTitle);
    writeRows(w, "redirects", form.redirects, kStatus);
    w.key("siteInfo");
    json::writeValue(w, form.siteInfo);
    writeSitemapNotChecked(w, form.sitemaps);
    writeRows(w, "slow", form.slow, kLoadTime | kSize);
    writeGroups(w, "titleDupes", form.titleGroups, "title");
    w.endObject();
}

// Writes its own key, so it must be called inside an open object, at the key's sorted place. When
// the sitemaps were read, it adds nothing and the key is absent rather than null.
void writeSitemapNotChecked(json::Writer& w, SitemapReading sitemaps)
{
    if (sitemaps == SitemapReading::Read) {
        return;
    }
    w.key("sitemapNotChecked");
    w.beginObject();
    w.key("en");
    w.string(sitemapNotCheckedTextEnglish(sitemaps));
    w.key("ru");
    w.string(sitemapNotCheckedText(sitemaps));
    w.endObject();
}

} // namespace orv
