#include "analysis/crawl_file.h"

#include "analysis/archive_paths.h"
#include "analysis/detail/row_packer.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/packed_text.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/version.h"
#include "crawler/audit_paths.h"
#include "crawler/crawl_settings.h"
#include "net/url.h"
#include "store/dupe_table.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace orv {

namespace {

// Links are read in batches of this many, so a file with millions of links
// never needs one huge, doubling vector.
constexpr std::size_t kLinkBatch = 4096;

// What reading a crawl file may cost. A file is read into records and then
// completed (the enrichment and the issues library where it lacks them, then
// the opened audit's lists and inlink registry, or the comparison's maps),
// and all of it stays within 64 times the file's size plus 16 MiB. A small
// file of many tiny records would cost a thousand times its size (a row of
// {} is three bytes, and a page row takes 4 KiB with its completion), so it is
// refused as it is read, at the record that would pass the budget.
//
// The texts a file holds take at most about 15 bytes of memory a byte of the
// file where they are held once or twice (short distinct texts, one handle
// each in the file's pool, with their inlink entries), so half the budget
// stands for them whatever the file holds. Against the other half the reading
// charges each record an upper bound of what it and its completion take
// beside that: a page row kRowCharge and kRowURLCopies bytes a byte of its
// URL, a row of an issue table kTableRowCharge and kTableURLCopies a byte of
// its URL, a link record kLinkCharge, and the codec's charges for the
// elements of every other list, the entries of maps and free-form values
// (json::Reader). What is left goes to the enrichment, which charges the
// rows, chains and codes it makes as it makes them. Files the program writes
// stay far below the budget: their rows are some 800 bytes of text and
// their links some 200. orv_crafted_file_bench measures the crafted shapes
// against it.
constexpr std::uint64_t kBudgetPerByte = 64;
constexpr std::uint64_t kTextsPerByte = 32;
constexpr std::uint64_t kBudgetFloor = std::uint64_t{16} << 20;
// A page row that answered 200 and that the issues library lists under ten of
// its page codes opens at 4.1 KiB with its completion (the row, the
// enrichment's copy of it and its index entry, the library's copies of its
// URL, the inlink registry's entry) and takes 5.2 KiB a side in a comparison,
// which keys each of the library's entries twice; fifteen codes at most.
constexpr std::size_t kRowCharge = 8192;
// Of its URL: the library's copy under each of those codes and the
// comparison's two, and the enrichment's copy of the row.
constexpr std::size_t kRowURLCopies = 48;
// A row of an issue table read from a file without an issues library may name
// an issue code of its own, which gets a library record (with the opened
// audit's copy of the library): 2.3 KiB a row measured.
constexpr std::size_t kTableRowCharge = 3072;
constexpr std::size_t kTableURLCopies = 4;
// A link record: 24 bytes of its own in its batch, its source's run and its
// extras where they differ from their partners, and the completion's answer,
// key and edge; under 200 bytes beside its texts.
constexpr std::size_t kLinkCharge = 256;

std::size_t readingBudget(std::uint64_t fileBytes)
{
    constexpr std::uint64_t perByte = kBudgetPerByte - kTextsPerByte;
    constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max();
    if (fileBytes > (most - kBudgetFloor) / perByte) {
        return static_cast<std::size_t>(most);
    }
    return static_cast<std::size_t>(fileBytes * perByte + kBudgetFloor);
}

// One page row, charged before it is read and for its URL after; a row
// without a URL is refused where it starts.
bool readRow(json::Reader& r, PageResult& row)
{
    r.peek();
    const std::size_t at = r.offset();
    if (!r.charge(kRowCharge) || !json::readInto(r, row)) {
        return false;
    }
    if (row.URL.empty()) {
        return r.refuse(kRowWithoutURL, at);
    }
    return r.chargeAt(kRowURLCopies * row.URL.size(), at);
}

// An issue table: each row charged as the comment above says.
template <class Row> bool readTable(json::Reader& r, std::vector<Row>& table)
{
    if (r.takeNull()) {
        table.clear();
        return true;
    }
    if (r.peek() != json::Reader::Kind::BeginArray) {
        return r.typeMismatch("array");
    }
    table.clear();
    if (!r.beginArray()) {
        return false;
    }
    while (r.nextElement()) {
        r.peek();
        const std::size_t at = r.offset();
        Row row{};
        if (!r.charge(kTableRowCharge) || !json::readInto(r, row) ||
            !r.chargeAt(kTableURLCopies * row.URL.size(), at)) {
            return false;
        }
        table.push_back(std::move(row));
    }
    return r.ok();
}

void writeRows(json::Writer& w, const PageRows& rows)
{
    w.beginArray();
    for (const auto& row : rows) {
        json::writeValue(w, *row);
    }
    w.endArray();
}

// Set while a file is read for a comparison: rows keep only what comparing
// looks at, and the lists it never reads are stepped over.
thread_local bool comparedFieldsOnly = false;

class ComparedFieldsOnly {
public:
    ComparedFieldsOnly() : outer_(std::exchange(comparedFieldsOnly, true)) {}
    ~ComparedFieldsOnly() { comparedFieldsOnly = outer_; }
    ComparedFieldsOnly(const ComparedFieldsOnly&) = delete;
    ComparedFieldsOnly& operator=(const ComparedFieldsOnly&) = delete;

private:
    bool outer_;
};

// What compareCrawlFiles reads of a row.
PageRow comparedFields(const PageResult& row)
{
    auto kept = std::make_shared<PageResult>();
    kept->URL = row.URL;
    kept->Status = row.Status;
    kept->Title = row.Title;
    kept->Desc = row.Desc;
    kept->H1 = row.H1;
    kept->Canonical = row.Canonical;
    kept->Inlinks = row.Inlinks;
    kept->Links = row.Links;
    return kept;
}

// Rows of which only the compared fields are kept: nothing is packed, and a
// row's snippets are checked as a whole read checks them but never built.
bool readComparedRows(json::Reader& r, PageRows& rows)
{
    if (r.takeNull()) {
        rows.clear();
        return true;
    }
    if (r.peek() != json::Reader::Kind::BeginArray) {
        return r.typeMismatch("array");
    }
    rows.clear();
    if (!r.beginArray()) {
        return false;
    }
    // The snippets, the bulk of a row, are checked and never built.
    r.setPackedTextsChecked(true);
    bool read = true;
    while (read && r.nextElement()) {
        PageResult row;
        read = readRow(r, row);
        if (read) {
            rows.push_back(comparedFields(row));
        }
    }
    r.setPackedTextsChecked(false);
    return read && r.ok();
}

// A crawl's duplicate tables hold its internal rows themselves; a file holds
// each such row twice. A duplicate row read equal to an internal row of its URL
// becomes that row again, so the opened audit holds it once, as the crawl did.
// Any other row (a file edited or written otherwise) is kept as it was read.
class RowSharer {
public:
    explicit RowSharer(const PageRows* internal)
    {
        if (internal == nullptr) {
            return;
        }
        byURL_.reserve(internal->size());
        for (const PageRow& row : *internal) {
            byURL_.emplace(std::string_view(row->URL), &row);
        }
    }

    // The internal row equal to `row`, or null.
    const PageRow* equalRow(const PageResult& row) const
    {
        auto [first, last] = byURL_.equal_range(std::string_view(row.URL));
        for (auto it = first; it != last; ++it) {
            // Equal rows write equal text (a zero of either sign is left out).
            if (**it->second == row) {
                return it->second;
            }
        }
        return nullptr;
    }

private:
    std::unordered_multimap<std::string_view, const PageRow*> byURL_;
};

// `shareWith`: the internal rows already read, which rows equal to one of them
// become (see RowSharer); null for the internal and external rows themselves.
bool readRows(json::Reader& r, PageRows& rows, const PageRows* shareWith = nullptr)
{
    if (r.takeNull()) {
        rows.clear();
        return true;
    }
    if (r.peek() != json::Reader::Kind::BeginArray) {
        return r.typeMismatch("array");
    }
    rows.clear();
    if (!r.beginArray()) {
        return false;
    }
    TextPool siteValues;
    const RowSharer sharer(shareWith);
    detail::RowPacker packer(rows);
    while (r.nextElement()) {
        PageResult row;
        bool read = false;
        {
            // The packer packs the snippets, with the file's learners.
            const PackedText::PlainOnThisThread plain;
            read = readRow(r, row);
        }
        if (!read) {
            return false;
        }
        if (const PageRow* same = sharer.equalRow(row)) {
            packer.addShared(*same);
            continue;
        }
        shareSiteValues(row, siteValues);
        packer.add(std::move(row));
    }
    packer.finish();
    return r.ok();
}

bool readOptionalRows(json::Reader& r, std::optional<PageRows>& rows, const PageRows& internal)
{
    if (r.takeNull()) {
        rows.reset();
        return true;
    }
    PageRows read;
    if (!readRows(r, read, &internal)) {
        return false;
    }
    rows = std::move(read);
    return true;
}

void writeLinks(json::Writer& w, const LinkList& links)
{
    w.beginArray();
    links.forEach([&](const LinkView& link) { json::writeValue(w, link); });
    w.endArray();
}

bool readLinks(json::Reader& r, LinkList& links)
{
    if (r.takeNull()) {
        links = LinkList();
        return true;
    }
    if (r.peek() != json::Reader::Kind::BeginArray) {
        return r.typeMismatch("array");
    }
    links = LinkList();
    if (!r.beginArray()) {
        return false;
    }
    std::vector<LinkRecord> batch;
    batch.reserve(kLinkBatch);
    while (r.nextElement()) {
        r.peek();
        const std::size_t at = r.offset();
        LinkRecord link;
        if (!r.charge(kLinkCharge) || !json::readInto(r, link)) {
            return false;
        }
        if (link.Source.empty() || link.Target.empty()) {
            return r.refuse(kLinkWithoutEnds, at);
        }
        batch.push_back(std::move(link));
        if (batch.size() == kLinkBatch) {
            links.append(std::move(batch));
            batch = {};
            batch.reserve(kLinkBatch);
        }
    }
    links.append(std::move(batch));
    return r.ok();
}

using Spec = json::FieldSpec<CrawlFile>;

template <PageRows CrawlFile::*Member> Spec rowsField(std::string_view key)
{
    return Spec{
        .key = key,
        .presence = json::Presence::EmptyArrayWhenEmpty,
        .write = [](json::Writer& w, const CrawlFile& f) { writeRows(w, f.*Member); },
        .isEmpty = [](const CrawlFile& f) { return (f.*Member).empty(); },
        .read =
            [](json::Reader& r, CrawlFile& f) {
                if (comparedFieldsOnly) {
                    if constexpr (Member == &CrawlFile::Internal) {
                        return readComparedRows(r, f.*Member);
                    }
                    else {
                        return r.skipValue(); // the external rows: not compared
                    }
                }
                return readRows(r, f.*Member);
            },
        .view = nullptr, // no table shows a crawl file's lists
    };
}

template <std::optional<PageRows> CrawlFile::*Member> Spec optionalRowsField(std::string_view key)
{
    return Spec{
        .key = key,
        .presence = json::Presence::EmptyArrayWhenEmpty,
        .write = [](json::Writer& w, const CrawlFile& f) { writeRows(w, *(f.*Member)); },
        .isEmpty = [](const CrawlFile& f) { return !(f.*Member) || (f.*Member)->empty(); },
        .read =
            [](json::Reader& r, CrawlFile& f) {
                // A comparison reads no duplicate table; absent, they stay absent.
                return comparedFieldsOnly ? r.skipValue() : readOptionalRows(r, f.*Member, f.Internal);
            },
        .view = nullptr, // no table shows a crawl file's lists
    };
}

// As json::field's, with the table's own charges when read.
template <auto Member> Spec tableField(std::string_view key)
{
    Spec spec = json::field<Member, json::Presence::OmitEmpty>(key);
    spec.read = [](json::Reader& r, CrawlFile& f) { return readTable(r, f.*Member); };
    return spec;
}

Spec linksField(std::string_view key)
{
    return Spec{
        .key = key,
        .presence = json::Presence::EmptyArrayWhenEmpty,
        .write = [](json::Writer& w, const CrawlFile& f) { writeLinks(w, f.Links); },
        .isEmpty = [](const CrawlFile& f) { return f.Links.empty(); },
        .read = [](json::Reader& r,
                   CrawlFile& f) { return comparedFieldsOnly ? r.skipValue() : readLinks(r, f.Links); },
        .view = nullptr, // no table shows a crawl file's lists
    };
}

// Rows whose stored inlink count differs from the registry's get a fresh copy
// with the registry's count; the others stay shared. After a finished crawl
// or an opening the counts agree, so saving copies next to nothing.
void refreshInlinkCounts(PageRows& rows, const InlinkRegistry& registry)
{
    for (auto& row : rows) {
        auto count = static_cast<std::int64_t>(registry.Count(row->URL));
        if (count != row->Inlinks) {
            auto fresh = std::make_shared<PageResult>(*row);
            fresh->Inlinks = count;
            row = std::move(fresh);
        }
    }
}

// Registers the inlinks the way the crawl counts them: each page once per
// distinct internal target (its outlinks), and each internal redirect once.
void rebuildInlinks(InlinkRegistry& registry, const CrawlFile& file)
{
    // By source, the targets of its internal redirects: the handles the
    // records hold, which outlive this.
    std::unordered_map<std::string_view, std::vector<SharedText>> redirects;
    file.Links.forEach([&](const LinkView& link) {
        const LinkSource& source = link.source();
        const SharedText& target = link.edge().Target;
        bool isRedirect = link.edge().Type == "redirect" || link.linkType() == "redirect";
        if (isRedirect && link.isInternal() && !source.Source.empty() && !target.empty()) {
            redirects[source.Source].push_back(target);
        }
    });
    // The entries hold the texts the rows and records hold (one URL handle per
    // page, the targets' own handles), as a crawl's registry does.
    std::vector<SharedText> targets;
    auto addRedirects = [&](const SharedText& source, const std::vector<SharedText>& redirectTargets) {
        for (const SharedText& target : redirectTargets) {
            targets.assign(1, target);
            registry.Add(source, targets);
        }
    };
    for (const auto& row : file.Internal) {
        if (row->URL.empty()) {
            continue;
        }
        targets.clear();
        std::copy_if(row->Outlinks.begin(), row->Outlinks.end(), std::back_inserter(targets),
                     [](const SharedText& target) { return !target.empty(); });
        const SharedText url(row->URL);
        registry.Add(url, targets);
        if (auto it = redirects.find(row->URL); it != redirects.end()) {
            addRedirects(url, it->second);
            redirects.erase(it);
        }
    }
    // A redirect record whose page is not among the rows still counts once.
    file.Links.forEach([&](const LinkView& link) {
        if (auto it = redirects.find(link.source().Source); it != redirects.end()) {
            addRedirects(link.source().Source, it->second);
            redirects.erase(it);
        }
    });
}

} // namespace

const json::Fields<CrawlFile>& jsonFields(json::Tag<CrawlFile>)
{
    using P = json::Presence;
    static const json::Fields<CrawlFile> fields{
        json::field<&CrawlFile::Version>("version"),
        json::field<&CrawlFile::CreatedAt>("created_at"),
        json::field<&CrawlFile::BaseURL>("base_url"),
        json::field<&CrawlFile::SiteInfo>("site_info"),
        rowsField<&CrawlFile::Internal>("internal"),
        rowsField<&CrawlFile::External>("external"),
        optionalRowsField<&CrawlFile::TitleDupes>("title_dupes"),
        optionalRowsField<&CrawlFile::DescDupes>("desc_dupes"),
        linksField("links"),
        tableField<&CrawlFile::RedirectIssues>("redirect_issues"),
        tableField<&CrawlFile::CanonicalIssues>("canonical_issues"),
        tableField<&CrawlFile::HreflangIssues>("hreflang_issues"),
        tableField<&CrawlFile::SitemapIssues>("sitemap_issues"),
        json::field<&CrawlFile::Issues, P::OmitEmpty>("issues"),
        json::field<&CrawlFile::Logs, P::EmptyArrayWhenEmpty>("logs"),
        json::field<&CrawlFile::Settings>("settings"),
        json::field<&CrawlFile::SitemapURLs, P::NullWhenEmpty>("sitemap_urls"),
    };
    return fields;
}

Status writeCrawlFile(std::ostream& out, const CrawlFile& file)
{
    return json::writeIndented(out, file);
}

namespace {

// Decodes within the WideValueBatch the caller holds open on this thread, with
// the budget of a file of `fileBytes` bytes; `memoryLeft`, when given, gets
// what the reading left of it for the completion.
Result<CrawlFile> decodeWithin(json::Reader& reader, std::uint64_t fileBytes, std::size_t* memoryLeft = nullptr)
{
    // The codec takes a top-level null as "nothing to change"; a file of that
    // form holds no audit and must not open as an empty one.
    if (reader.peek() == json::Reader::Kind::Null) {
        return makeError("crawl file is not a JSON object");
    }
    reader.setMemoryBudget(readingBudget(fileBytes));
    // A link repeats its page's URL and title and its target's URL, a row its
    // outlinks' URLs: one text for each, as the crawl held them.
    TextPool texts;
    reader.setTextPool(&texts);
    CrawlFile file;
    if (!json::readInto(reader, file) || !reader.finishDocument()) {
        return makeError(reader.error());
    }
    if (memoryLeft != nullptr) {
        *memoryLeft = reader.budgetLeft();
    }
    return file;
}

// The text passes through a window of the reader's; the file is never held
// whole, so opening costs its records and not its text.
Result<CrawlFile> decodeFileWithin(int fd, const std::string& path, std::size_t* memoryLeft = nullptr)
{
    Result<std::uint64_t> size = crawlFileSize(fd, path);
    if (!size) {
        return size.error();
    }
    json::Reader reader([fd, &path](char* into, std::size_t room) { return readCrawlFileBytes(fd, path, into, room); },
                        json::Mode::Strict);
    return decodeWithin(reader, *size, memoryLeft);
}

// Confines nothing: `path` is one safeCrawlFilePath allowed.
Result<CrawlFile> decodeConfinedWithin(const std::string& path, std::size_t* memoryLeft = nullptr)
{
    Result<platform::UniqueFd> opened = openCrawlFileBytes(path);
    if (!opened) {
        return opened.error();
    }
    return decodeFileWithin(opened->get(), path, memoryLeft);
}

// The file's wide link statuses and depths join the process's tables only
// when the whole file has been read, and only up to a share of their room.
template <class Decode> Result<CrawlFile> decodeInBatch(Decode&& decode)
{
    WideValueBatch wideValues;
    Result<CrawlFile> file = decode();
    if (file) {
        wideValues.commit();
    }
    return file;
}

} // namespace

Result<CrawlFile> decodeCrawlFile(std::string_view text)
{
    return decodeInBatch([&] {
        json::Reader reader(text, json::Mode::Strict);
        return decodeWithin(reader, text.size());
    });
}

Result<CrawlFile> decodeCrawlFile(int fd, const std::string& path)
{
    return decodeInBatch([&] { return decodeFileWithin(fd, path); });
}

Result<CrawlFile> decodeCrawlFile(const json::ReadMore& source, std::uint64_t fileBytes)
{
    return decodeInBatch([&] {
        json::Reader reader(source, json::Mode::Strict);
        return decodeWithin(reader, fileBytes);
    });
}

CrawlFile currentCrawlFile(const AppState& state, std::chrono::system_clock::time_point now)
{
    // One moment of the store, also while a crawl runs: rows and link batches
    // are shared (pointers), the rest is small, so one read lock takes it all.
    CrawlFile file;
    state.read([&](const AuditData& d) {
        file.SiteInfo = d.siteInfo;
        file.Internal = d.internal;
        file.TitleDupes = d.titleDupes;
        file.DescDupes = d.descDupes;
        file.External = d.external;
        file.Links = d.links;
        file.RedirectIssues = d.redirectIssues;
        file.CanonicalIssues = d.canonicalIssues;
        file.HreflangIssues = d.hreflangIssues;
        file.SitemapIssues = d.sitemapIssues;
        file.Issues = d.issues;
        file.BaseURL = d.baseURL;
        file.Settings = d.params;
        file.SitemapURLs = d.report.SitemapURLs;
        file.Logs.assign(d.logs.begin(), d.logs.end());
    });
    refreshInlinkCounts(file.Internal, state.inlinks());
    refreshInlinkCounts(*file.TitleDupes, state.inlinks());
    refreshInlinkCounts(*file.DescDupes, state.inlinks());
    file.Version = std::string(appVersion);
    file.CreatedAt = rfc3339Local(now);

    // The service keys, the credential headers and a user name and password in
    // the start address or the URL list live only in memory.
    file.Settings.ContentWatchKey.clear();
    file.Settings.PageSpeedKey.clear();
    file.Settings.CustomHeaders = blankSecretHeaderValues(file.Settings.CustomHeaders);
    file.Settings.URL = withoutCredentials(file.Settings.URL);
    file.Settings.URLList = listWithoutCredentials(file.Settings.URLList);
    return file;
}

Result<std::string> saveCrawlFile(const AppState& state, std::chrono::system_clock::time_point now)
{
    CrawlFile file = currentCrawlFile(state, now);
    if (file.Internal.empty() && file.External.empty() && file.Links.empty()) {
        return makeError(std::string(kNoCrawlData));
    }
    std::string path = auditBaseName(file.BaseURL) + std::string(kCrawlFileSuffix);
    Status written = writeFileAtomic(path, 0644, [&](std::ostream& out) { return writeCrawlFile(out, file); });
    if (!written) {
        return written.error();
    }
    return path;
}

Result<OpenedCrawlFile> readCrawlFile(std::string_view path, const CrawlFileCompletion& completion)
{
    Result<std::string> resolved = safeCrawlFilePath(path);
    if (!resolved) {
        return resolved.error();
    }
    // The wide link statuses and depths the file brings, and those its
    // completion gives its links from its pages, are one batch: they join the
    // process's tables once both are done, and a file refused at either adds
    // nothing. The completion runs here, on the batch's thread.
    WideValueBatch wideValues;
    std::size_t memoryLeft = 0;
    Result<CrawlFile> decoded = decodeConfinedWithin(*resolved, &memoryLeft);
    if (!decoded) {
        return decoded.error();
    }
    OpenedCrawlFile opened{std::move(*resolved), std::move(*decoded)};
    CrawlFile& file = opened.file;
    if (file.BaseURL.empty()) {
        file.BaseURL = file.SiteInfo.BaseURL;
    }
    if (!file.Internal.empty() && !file.hasIssueTables() && completion.enrich) {
        if (Status completed = completion.enrich(file, memoryLeft); !completed) {
            return completed.error();
        }
    }
    if (file.Issues.empty() && completion.buildIssues) {
        file.Issues = completion.buildIssues(file);
    }
    dropUnreadSitemapFindings(file);
    wideValues.commit();
    return opened;
}

Result<OpenedCrawlFile> readCrawlFileForCompare(std::string_view path, const CrawlFileCompletion& completion)
{
    Result<std::string> resolved = safeCrawlFilePath(path);
    if (!resolved) {
        return resolved.error();
    }
    {
        WideValueBatch wideValues;
        Result<CrawlFile> decoded = [&] {
            const ComparedFieldsOnly reduced;
            return decodeConfinedWithin(*resolved);
        }();
        if (!decoded) {
            return decoded.error();
        }
        if (decoded->hasIssueTables() && !decoded->Issues.empty()) {
            wideValues.commit();
            OpenedCrawlFile opened{std::move(*resolved), std::move(*decoded)};
            if (opened.file.BaseURL.empty()) {
                opened.file.BaseURL = opened.file.SiteInfo.BaseURL;
            }
            dropUnreadSitemapFindings(opened.file);
            return opened;
        }
    }
    // Its completion needs the rows' snippets and the links: read it whole.
    Result<OpenedCrawlFile> whole = readCrawlFile(*resolved, completion);
    if (!whole) {
        return whole.error();
    }
    reduceForCompare(whole->file);
    return whole;
}

void dropUnreadSitemapFindings(CrawlFile& file)
{
    if (sitemapReading(file.Settings) == SitemapReading::Read) {
        return;
    }
    file.SitemapIssues.clear();
    std::erase_if(file.Issues, [](const IssueRecord& issue) {
        return issue.Code == "sitemap" || issue.Code.starts_with("sitemap_");
    });
}

void reduceForCompare(CrawlFile& file)
{
    for (auto& row : file.Internal) {
        row = comparedFields(*row);
    }
    file.External.clear();
    file.TitleDupes.reset();
    file.DescDupes.reset();
    file.Links = LinkList();
}

Result<std::string> loadCrawlFile(AppState& state, std::string_view path, const CrawlFileCompletion& completion)
{
    Result<OpenedCrawlFile> opened = readCrawlFile(path, completion);
    if (!opened) {
        return opened.error();
    }
    return installCrawlFile(state, std::move(*opened));
}

std::string installCrawlFile(AppState& state, OpenedCrawlFile opened)
{
    CrawlFile& file = opened.file;
    const std::string baseURL = file.BaseURL;

    InlinkRegistry rebuilt;
    rebuildInlinks(rebuilt, file);

    AuditData incoming;
    for (const auto& row : file.Internal) {
        if (row->Status >= 400) {
            incoming.errors.push_back(row);
        }
    }
    incoming.titleDupes = file.TitleDupes ? std::move(*file.TitleDupes) : buildDupeTable(file.Internal, titleDupeKey);
    incoming.descDupes =
        file.DescDupes ? std::move(*file.DescDupes) : buildDupeTable(file.Internal, descriptionDupeKey);
    if (file.SiteInfo.BaseURL.empty()) {
        file.SiteInfo.BaseURL = baseURL;
    }

    AuditReport& report = incoming.report;
    report.SiteURL = baseURL;
    report.SiteInfo = file.SiteInfo;
    report.RobotsOK = file.SiteInfo.RobotsIssues.empty();
    report.RobotsExists = file.SiteInfo.RobotsExists;
    report.RobotsIssues = file.SiteInfo.RobotsIssues;
    report.SitemapOK = !file.SitemapURLs.empty() || file.SiteInfo.SitemapExists;
    report.SitemapURLs = file.SitemapURLs;
    report.Sitemaps = sitemapReading(file.Settings);
    report.Rows = file.Internal;
    report.External = file.External;
    // The store and its report record share one library.
    incoming.issues = SharedList<IssueRecord>(std::move(file.Issues));
    report.Issues = incoming.issues;

    const auto internalCount = static_cast<std::int64_t>(file.Internal.size());
    const auto errorCount = static_cast<std::int64_t>(incoming.errors.size());
    const auto externalCount = static_cast<std::int64_t>(file.External.size());
    incoming.progress = json::Object{
        {"msg", std::string(kOpenedFromFileMessage)},
        {"crawling", false},
        {"pct", 1},
        {"total", internalCount},
        {"errors", errorCount},
        {"ext", externalCount},
    };
    incoming.doneData = json::Object{{"total", internalCount}, {"errors", errorCount}, {"external", externalCount}};
    incoming.done = true;

    // A file may carry a longer log than the store keeps; the newest lines win.
    std::size_t skip = file.Logs.size() > kMaxLogLines ? file.Logs.size() - kMaxLogLines : 0;
    incoming.logs.assign(std::make_move_iterator(file.Logs.begin() + static_cast<std::ptrdiff_t>(skip)),
                         std::make_move_iterator(file.Logs.end()));

    incoming.baseURL = baseURL;
    incoming.siteInfo = std::move(file.SiteInfo);
    incoming.internal = std::move(file.Internal);
    incoming.external = std::move(file.External);
    incoming.links = std::move(file.Links);
    incoming.redirectIssues = SharedList<RedirectIssue>(std::move(file.RedirectIssues));
    incoming.canonicalIssues = SharedList<CanonicalIssue>(std::move(file.CanonicalIssues));
    incoming.hreflangIssues = SharedList<HreflangIssue>(std::move(file.HreflangIssues));
    incoming.sitemapIssues = SharedList<SitemapIssue>(std::move(file.SitemapIssues));
    incoming.params = std::move(file.Settings);

    // Swapping leaves the previous audit in `incoming` and the previous
    // registry in `rebuilt`; both are freed after the lock is released.
    state.write([&](AuditData& d) {
        using std::swap;
        swap(d.baseURL, incoming.baseURL);
        swap(d.siteInfo, incoming.siteInfo);
        swap(d.internal, incoming.internal);
        swap(d.external, incoming.external);
        swap(d.errors, incoming.errors);
        swap(d.titleDupes, incoming.titleDupes);
        swap(d.descDupes, incoming.descDupes);
        swap(d.links, incoming.links);
        swap(d.redirectIssues, incoming.redirectIssues);
        swap(d.canonicalIssues, incoming.canonicalIssues);
        swap(d.hreflangIssues, incoming.hreflangIssues);
        swap(d.sitemapIssues, incoming.sitemapIssues);
        swap(d.issues, incoming.issues);
        swap(d.params, incoming.params);
        swap(d.logins, incoming.logins);
        swap(d.logs, incoming.logs);
        swap(d.report, incoming.report);
        swap(d.progress, incoming.progress);
        swap(d.done, incoming.done);
        swap(d.doneData, incoming.doneData);
        state.inlinks().swapContents(rebuilt);
    });
    return std::move(opened.path);
}

} // namespace orv
