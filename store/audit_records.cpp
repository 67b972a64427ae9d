/*
 * Defines how audit records are read from and written to JSON, and when two audit reports count as
 * equal. Each jsonFields overload gives the codec the table of keys for one record type, selected
 * by the Tag argument. IssueRecord is the exception on reading: jsonDecode fills an
 * issueRecordJSON, which also knows older key names, and fromDecodedForm merges that into the
 * record. Comparison is separate from JSON and looks at the content of pages and links, not at
 * whether two reports share the same objects.
 */
#include "store/audit_records.h"

#include "core/json.h"

#include <algorithm>
#include <utility>

namespace orv {

using json::field;
using json::Presence;

// The table ties each member to the key used in stored files, and the two may differ, as Depth and
// "crawl_depth" do. Renaming a member is harmless to those files; changing a key string means
// their values are no longer found under it.
const json::Fields<RedirectIssue>& jsonFields(json::Tag<RedirectIssue>)
{
    using R = RedirectIssue;
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The reference returned below therefore stays valid for later calls.
    static const json::Fields<RedirectIssue> fields{
        field<&R::URL>("url"),
        field<&R::FinalURL, Presence::OmitEmpty>("final_url"),
        field<&R::Issue>("issue"),
        field<&R::Detail, Presence::OmitEmpty>("detail"),
        field<&R::Chain, Presence::OmitEmpty>("chain"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::FinalStatus, Presence::OmitEmpty>("final_status"),
        field<&R::Depth, Presence::OmitEmpty>("crawl_depth"),
    };
    return fields;
}

// Two statuses are kept apart here: "status" goes with the record's Status, "canonical_status"
// with CanonicalStatus. Swapping them would still compile, as nothing in the table ties a key to
// the meaning of its member.
const json::Fields<CanonicalIssue>& jsonFields(json::Tag<CanonicalIssue>)
{
    using R = CanonicalIssue;
    static const json::Fields<CanonicalIssue> fields{
        field<&R::URL>("url"),
        field<&R::CanonicalURL, Presence::OmitEmpty>("canonical_url"),
        field<&R::Issue>("issue"),
        field<&R::Detail, Presence::OmitEmpty>("detail"),
        field<&R::Chain, Presence::OmitEmpty>("chain"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::CanonicalStatus, Presence::OmitEmpty>("canonical_status"),
        field<&R::Depth, Presence::OmitEmpty>("crawl_depth"),
        field<&R::External, Presence::OmitEmpty>("external"),
    };
    return fields;
}

// Only "url" and "issue" are without the OmitEmpty policy, so a reader of the written JSON must
// expect the other keys to be absent.
const json::Fields<HreflangIssue>& jsonFields(json::Tag<HreflangIssue>)
{
    using R = HreflangIssue;
    static const json::Fields<HreflangIssue> fields{
        field<&R::URL>("url"),
        field<&R::HreflangURL, Presence::OmitEmpty>("hreflang_url"),
        field<&R::Lang, Presence::OmitEmpty>("lang"),
        field<&R::Issue>("issue"),
        field<&R::Detail, Presence::OmitEmpty>("detail"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::TargetStatus, Presence::OmitEmpty>("target_status"),
        field<&R::Depth, Presence::OmitEmpty>("crawl_depth"),
    };
    return fields;
}

// The flags "in_crawl" and "in_sitemap" carry no OmitEmpty, unlike "detail", "status" and
// "crawl_depth", so a false value is not dropped from the output.
const json::Fields<SitemapIssue>& jsonFields(json::Tag<SitemapIssue>)
{
    using R = SitemapIssue;
    static const json::Fields<SitemapIssue> fields{
        field<&R::URL>("url"),
        field<&R::Issue>("issue"),
        field<&R::Detail, Presence::OmitEmpty>("detail"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::Depth, Presence::OmitEmpty>("crawl_depth"),
        field<&R::InCrawl>("in_crawl"),
        field<&R::InSitemap>("in_sitemap"),
    };
    return fields;
}

// The written form. Decoding goes through issueRecordJSON below instead, because
// the codec prefers a record's jsonDecode hook over its field table.
const json::Fields<IssueRecord>& jsonFields(json::Tag<IssueRecord>)
{
    using R = IssueRecord;
    static const json::Fields<IssueRecord> fields{
        field<&R::Code>("code"),
        field<&R::Severity>("severity"),
        field<&R::Title>("title"),
        field<&R::Description>("description"),
        field<&R::HowToFix>("how_to_fix"),
        field<&R::URLs, Presence::NullWhenEmpty>("urls"),
        field<&R::Count>("count"),
        field<&R::Source>("source"),
        field<&R::Evidence, Presence::OmitEmpty>("evidence"),
        field<&R::Data, Presence::OmitEmpty>("data"),
        field<&R::ReportText, Presence::OmitEmpty>("report_text"),
    };
    return fields;
}

namespace {

// The form an issue record is read in: the eleven keys plus the legacy spellings
// that older crawl files use. It is never written; its presence policies only keep
// the table well formed.
struct issueRecordJSON {
    std::string Code;
    // Used only when "code" is missing or empty.
    std::string IssueCode;
    std::string Severity;
    std::string Title;
    std::string Description;
    std::string HowToFix;
    std::vector<SharedText> URLs;
    // Used only when "urls" gave no entry; the two lists are never merged.
    std::vector<SharedText> AffectedURLs;
    std::int64_t Count = 0;
    // Used only when "count" is 0 or missing, which look the same after decoding.
    std::int64_t AffectedCount = 0;
    std::string Source;
    json::Object Evidence;
    json::Object Data;
    std::string ReportText;
};

// Both spellings of a key have an entry of their own, so their order in the file does not matter;
// the choice between them is made afterwards in fromDecodedForm. A key added to the IssueRecord
// table must be added here, to the struct and to fromDecodedForm as well, or it is written but not
// read back.
const json::Fields<issueRecordJSON>& jsonFields(json::Tag<issueRecordJSON>)
{
    using R = issueRecordJSON;
    static const json::Fields<issueRecordJSON> fields{
        field<&R::Code>("code"),
        field<&R::IssueCode, Presence::OmitEmpty>("issue_code"),
        field<&R::Severity>("severity"),
        field<&R::Title>("title"),
        field<&R::Description>("description"),
        field<&R::HowToFix>("how_to_fix"),
        field<&R::URLs, Presence::NullWhenEmpty>("urls"),
        field<&R::AffectedURLs, Presence::OmitEmpty>("affected_urls"),
        field<&R::Count>("count"),
        field<&R::AffectedCount, Presence::OmitEmpty>("affected_count"),
        field<&R::Source>("source"),
        field<&R::Evidence, Presence::OmitEmpty>("evidence"),
        field<&R::Data, Presence::OmitEmpty>("data"),
        field<&R::ReportText, Presence::OmitEmpty>("report_text"),
    };
    return fields;
}

// Takes the form by value so that its strings and lists can be moved out. The current spelling
// wins over the legacy one wherever both hold something.
IssueRecord fromDecodedForm(issueRecordJSON form)
{
    IssueRecord record;
    record.Code = form.Code.empty() ? std::move(form.IssueCode) : std::move(form.Code);
    record.Severity = std::move(form.Severity);
    record.Title = std::move(form.Title);
    record.Description = std::move(form.Description);
    record.HowToFix = std::move(form.HowToFix);
    // Must be settled before the count, whose last fallback is the size of this list.
    record.URLs = form.URLs.empty() ? std::move(form.AffectedURLs) : std::move(form.URLs);
    record.Count = form.Count;
    // The count falls back in two steps. With no "count", an "affected_count" of 12 and three
    // URLs, the result is 12; without "affected_count" it is 3. A count written as 0 beside two
    // URLs is likewise read as 2.
    if (record.Count == 0) {
        record.Count = form.AffectedCount;
    }
    if (record.Count == 0) {
        record.Count = static_cast<std::int64_t>(record.URLs.size());
    }
    record.Source = std::move(form.Source);
    record.Evidence = std::move(form.Evidence);
    record.Data = std::move(form.Data);
    record.ReportText = std::move(form.ReportText);
    return record;
}

} // namespace

// The hook the codec calls for an issue record, alone or inside a list. Returning false reports a
// failure to the caller.
bool jsonDecode(json::Reader& reader, IssueRecord& record)
{
    // A null is consumed and leaves the record with the values it had.
    if (reader.takeNull()) {
        return true;
    }
    // A value that is no object is refused here, before the record is touched: in
    // lenient mode the reader skips it and the record must stay as it was.
    if (reader.peek() != json::Reader::Kind::BeginObject) {
        return reader.typeMismatch("object");
    }
    // Reading into a separate form means that a failure halfway leaves the record untouched.
    issueRecordJSON form;
    if (!json::readInto(reader, form)) {
        return false;
    }
    // The record is replaced as a whole, so a key absent from the JSON resets its field and does
    // not keep the earlier value.
    record = fromDecodedForm(std::move(form));
    return true;
}

// Strict decoding comes back to jsonDecode above. The working copy starts from the current values,
// not from a blank record, because a JSON null leaves its target unchanged and must not clear this
// one.
Status IssueRecord::UnmarshalJSON(std::string_view bytes)
{
    // Decoded into a copy so that an error found after the value (trailing bytes)
    // still leaves this record untouched.
    IssueRecord decoded = *this;
    if (Status status = json::decodeStrict(bytes, decoded); !status) {
        return status;
    }
    *this = std::move(decoded);
    return ok();
}

// "before" and "after" are subject to OmitEmpty, so an absent key stands for an empty value on
// that side.
const json::Fields<CompareRow>& jsonFields(json::Tag<CompareRow>)
{
    using R = CompareRow;
    static const json::Fields<CompareRow> fields{
        field<&R::URL>("url"),
        field<&R::Change>("change"),
        field<&R::Field, Presence::OmitEmpty>("field"),
        field<&R::Before, Presence::OmitEmpty>("before"),
        field<&R::After, Presence::OmitEmpty>("after"),
        field<&R::Severity, Presence::OmitEmpty>("severity"),
    };
    return fields;
}

// "rows" uses NullWhenEmpty where the optional parts use OmitEmpty, so the key itself stays when
// there are no rows. "pagespeed" is one word, unlike the keys around it.
const json::Fields<CompareReport>& jsonFields(json::Tag<CompareReport>)
{
    using R = CompareReport;
    static const json::Fields<CompareReport> fields{
        field<&R::Version>("version"),
        field<&R::CreatedAt>("created_at"),
        field<&R::LeftFile, Presence::OmitEmpty>("left_file"),
        field<&R::RightFile, Presence::OmitEmpty>("right_file"),
        field<&R::LeftBaseURL, Presence::OmitEmpty>("left_base_url"),
        field<&R::RightBaseURL, Presence::OmitEmpty>("right_base_url"),
        field<&R::Rows, Presence::NullWhenEmpty>("rows"),
        field<&R::NewURLs, Presence::OmitEmpty>("new_urls"),
        field<&R::RemovedURLs, Presence::OmitEmpty>("removed_urls"),
        field<&R::ChangedStatus, Presence::OmitEmpty>("changed_status"),
        field<&R::ChangedMeta, Presence::OmitEmpty>("changed_meta"),
        field<&R::ErrorsAppeared, Presence::OmitEmpty>("errors_appeared"),
        field<&R::ErrorsDisappeared, Presence::OmitEmpty>("errors_disappeared"),
        field<&R::PageSpeed, Presence::OmitEmpty>("pagespeed"),
        field<&R::LinkCounts, Presence::OmitEmpty>("link_counts"),
    };
    return fields;
}

namespace {

// Rows are held through pointers, so two reports decoded separately never share them and need a
// comparison by content. Equal pointers, two nulls included, settle a pair at once, and one null
// against a row is unequal. The four-iterator form of std::equal also makes lists of different
// length unequal.
bool samePages(const PageRows& a, const PageRows& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PageRow& x, const PageRow& y) {
        return x == y || (x != nullptr && y != nullptr && *x == *y);
    });
}

// Sharing the same batches is the cheap answer; only when that fails are both lists copied out and
// compared, which is costly for a large crawl.
bool sameLinks(const LinkList& a, const LinkList& b)
{
    return a.sameBatches(b) || a.copy() == b.copy();
}

} // namespace

// The members are listed by hand, so a field added to AuditReport is ignored by the comparison
// until it is added here. Evaluation stops at the first difference, which lets the site fields
// spare the walk over pages and links.
bool operator==(const AuditReport& a, const AuditReport& b)
{
    return a.SiteURL == b.SiteURL && a.SiteInfo == b.SiteInfo && a.RobotsOK == b.RobotsOK &&
           a.RobotsExists == b.RobotsExists && a.RobotsIssues == b.RobotsIssues && a.SitemapOK == b.SitemapOK &&
           a.SitemapURLs == b.SitemapURLs && a.Sitemaps == b.Sitemaps && samePages(a.Rows, b.Rows) &&
           samePages(a.External, b.External) && sameLinks(a.Links, b.Links) && a.Issues == b.Issues &&
           a.RedirectIssues == b.RedirectIssues && a.CanonicalIssues == b.CanonicalIssues &&
           a.HreflangIssues == b.HreflangIssues && a.SitemapIssues == b.SitemapIssues;
}

} // namespace orv
