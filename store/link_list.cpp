/*
 * Stores link records in compact batches and completes them with what is known of their sources
 * and targets. A batch splits its records three ways: a run holds the source fields that
 * neighbouring records share, an edge holds one link's own fields, and extras hold fields that
 * differ from their partners. LinkView joins the three again for JSON and for rebuilding a full
 * record. LinkList holds batches by shared reference and copies on write: a batch with no outside
 * holder is changed in place, otherwise a changed copy takes its place in the list.
 */
#include "store/link_list.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace orv {

LinkRecord LinkView::record() const
{
    LinkRecord link;
    link.Source = source_->Source;
    link.SourceURL = source_->SourceURL;
    link.Target = edge_->Target;
    link.TargetURL = targetURL();
    link.NormalizedTarget = edge_->NormalizedTarget;
    link.Anchor = edge_->Anchor;
    link.ImageAlt = imageAlt();
    link.Text = text();
    link.Rel = rel();
    link.Type = edge_->Type;
    link.LinkType = linkType();
    link.Status = status();
    link.SourceStatus = source_->SourceStatus;
    link.TargetStatus = edge_->TargetStatus;
    link.Depth = source_->Depth;
    link.SourceDepth = source_->SourceDepth;
    link.TargetDepth = edge_->TargetDepth;
    link.IsInternal = isInternal();
    link.Nofollow = nofollow();
    link.Sponsored = sponsored();
    link.UGC = ugc();
    link.FromJS = fromJS();
    link.SourceTitle = source_->SourceTitle;
    return link;
}

namespace {

// A view's field: a member of its source or of its edge, or what one of its
// functions gives.
template <auto Get> decltype(auto) fieldOf(const LinkView& view)
{
    using G = decltype(Get);
    // For a data member decltype(auto) gives a reference, so writing a field copies no text; the
    // last branch returns whatever the view's function returns.
    if constexpr (std::is_member_object_pointer_v<G>) {
        if constexpr (std::is_same_v<typename json::detail::MemberTraits<G>::Owner, LinkSource>) {
            return (view.source().*Get);
        }
        else {
            return (view.edge().*Get);
        }
    }
    else {
        return (view.*Get)();
    }
}

// Get is a template argument, so the lambdas capture nothing and each key gets functions of its
// own. Views can only be written: reading into one reports a type mismatch, as a view owns no
// fields to fill.
template <auto Get, json::Presence P = json::Presence::Always> json::FieldSpec<LinkView> viewField(std::string_view key)
{
    return json::FieldSpec<LinkView>{
        .key = key,
        .presence = P,
        .write = [](json::Writer& w, const LinkView& view) { json::writeValue(w, fieldOf<Get>(view)); },
        .isEmpty = [](const LinkView& view) { return json::isEmptyValue(fieldOf<Get>(view)); },
        .read = [](json::Reader& r, LinkView&) { return r.typeMismatch("link record"); },
        .view = [](const LinkView& view) { return json::viewOf(fieldOf<Get>(view)); },
    };
}

} // namespace

const json::Fields<LinkView>& jsonFields(json::Tag<LinkView>)
{
    using P = json::Presence;
    using S = LinkSource;
    using E = LinkEdge;
    using V = LinkView;
    // Key for key as LinkRecord's table (a test holds the two together).
    static const json::Fields<LinkView> fields{
        viewField<&S::Source>("source"),
        viewField<&S::SourceURL, P::OmitEmpty>("source_url"),
        viewField<&E::Target>("target"),
        viewField<&V::targetURL, P::OmitEmpty>("target_url"),
        viewField<&E::NormalizedTarget, P::OmitEmpty>("normalized_target_url"),
        viewField<&E::Anchor>("anchor"),
        viewField<&V::imageAlt, P::OmitEmpty>("image_alt"),
        viewField<&V::text, P::OmitEmpty>("text"),
        viewField<&V::rel>("rel"),
        viewField<&E::Type>("type"),
        viewField<&V::linkType, P::OmitEmpty>("link_type"),
        viewField<&V::status, P::OmitEmpty>("status"),
        viewField<&S::SourceStatus, P::OmitEmpty>("source_status"),
        viewField<&E::TargetStatus, P::OmitEmpty>("target_status"),
        viewField<&S::Depth>("depth"),
        viewField<&S::SourceDepth, P::OmitEmpty>("source_depth"),
        viewField<&E::TargetDepth, P::OmitEmpty>("target_depth"),
        viewField<&V::isInternal>("is_internal"),
        viewField<&V::nofollow, P::OmitEmpty>("nofollow"),
        viewField<&V::sponsored, P::OmitEmpty>("sponsored"),
        viewField<&V::ugc, P::OmitEmpty>("ugc"),
        viewField<&V::fromJS, P::OmitEmpty>("from_js"),
        viewField<&S::SourceTitle, P::OmitEmpty>("source_title"),
    };
    return fields;
}

// Applies the answers to one full record. Entry i of sources and of targets is a number into
// answers, and an answer's key is in turn a number into keys. LinkBatch::complete does the same on
// the split form, so a change here needs its match there.
void completeLinkRecord(LinkRecord& link, const LinkCompletions& completions, std::size_t i)
{
    fillBlankPartners(link);
    if (link.Type.empty()) {
        link.Type = link.LinkType;
    }
    const LinkCompletions::Answer& source = completions.answers[completions.sources[i]];
    // A source that is not a page keeps the status and depth it had.
    if (source.page) {
        link.SourceStatus = source.status;
        link.SourceDepth = source.depth;
    }
    const LinkCompletions::Answer& target = completions.answers[completions.targets[i]];
    // Key and status are taken from any target, page or not; only the depth needs a page.
    link.NormalizedTarget = completions.keys[target.key];
    link.TargetStatus = target.status;
    if (target.page) {
        link.TargetDepth = target.depth;
    }
    link.Status = link.TargetStatus;
}

// ---------------------------------------------------------------------------
// LinkBatch

namespace {

// All the fields a run stores must agree, or a record would read back with its neighbour's value.
// Only neighbours are joined: sources A, A, B, A give three runs.
bool sameSource(const LinkSource& source, const LinkRecord& link)
{
    return source.Source == link.Source && source.SourceURL == link.SourceURL &&
           source.SourceTitle == link.SourceTitle && source.SourceStatus == link.SourceStatus &&
           source.SourceDepth == link.SourceDepth && source.Depth == link.Depth;
}

// Leaves out kExtras, which the constructor adds after comparing the partner fields.
std::uint8_t flagsOf(const LinkRecord& link)
{
    std::uint8_t flags = 0;
    const auto set = [&](bool on, LinkEdge::Flag flag) {
        if (on) {
            flags |= flag;
        }
    };
    set(link.IsInternal, LinkEdge::kInternal);
    set(link.Nofollow, LinkEdge::kNofollow);
    set(link.Sponsored, LinkEdge::kSponsored);
    set(link.UGC, LinkEdge::kUGC);
    set(link.FromJS, LinkEdge::kFromJS);
    return flags;
}

} // namespace

// Takes the records apart in one pass, moving their texts. The order in the loop matters: each
// comparison comes before the move of the texts it reads, and a record is compared with the stored
// run, since the record before it may have lost its source texts.
LinkBatch::LinkBatch(std::vector<LinkRecord> records)
{
    // Runs and extras keep record numbers in 32 bits.
    if (records.size() > UINT32_MAX) {
        throw std::length_error("too many link records in one batch");
    }
    edges_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        LinkRecord& link = records[i];
        if (runs_.empty() || !sameSource(runs_.back().source, link)) {
            runs_.push_back(
                Run{LinkSource{std::move(link.Source), std::move(link.SourceURL), std::move(link.SourceTitle),
                               link.SourceStatus, link.SourceDepth, link.Depth},
                    static_cast<std::uint32_t>(i)});
        }
        LinkEdge& edge = edges_.emplace_back();
        edge.flags = flagsOf(link);
        // True when the edge alone cannot give the record back. A link whose partners are equal,
        // with both statuses 200 and no ImageAlt or Rel, needs no extras. Once one field differs,
        // all six are stored, equal or not.
        if (link.TargetURL != link.Target || link.Text != link.Anchor || link.LinkType != link.Type ||
            !link.ImageAlt.empty() || !link.Rel.empty() || link.Status != link.TargetStatus) {
            edge.flags |= LinkEdge::kExtras;
            // Pushed in record order, which the binary search in extrasOf and the running index in
            // complete rely on.
            extras_.push_back(LinkExtras{static_cast<std::uint32_t>(i), std::move(link.TargetURL), std::move(link.Text),
                                         std::move(link.LinkType), std::move(link.ImageAlt), std::move(link.Rel),
                                         link.Status});
        }
        edge.Target = std::move(link.Target);
        edge.NormalizedTarget = std::move(link.NormalizedTarget);
        edge.Anchor = std::move(link.Anchor);
        edge.Type = std::move(link.Type);
        edge.TargetStatus = link.TargetStatus;
        edge.TargetDepth = link.TargetDepth;
    }
    // A crawl keeps its batches until the audit is replaced.
    runs_.shrink_to_fit();
    extras_.shrink_to_fit();
}

// Finds the last run that starts at or before i, which must be below the batch's size. With runs
// starting at 0, 2 and 5, i = 4 makes upper_bound stop at run 2, so the result is 1. The first run
// starts at 0, so the subtraction cannot go below zero.
std::size_t LinkBatch::runOf(std::size_t i) const
{
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), i, [](std::size_t at, const Run& run) { return at < run.first; });
    return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

const LinkExtras* LinkBatch::extrasOf(std::size_t i) const
{
    if (!edges_[i].has(LinkEdge::kExtras)) {
        return nullptr;
    }
    const auto it = std::lower_bound(extras_.begin(), extras_.end(), i,
                                     [](const LinkExtras& extras, std::size_t at) { return extras.edge < at; });
    // Needs no test for the end: an edge has the flag only where the constructor also pushed its
    // extras.
    return &*it;
}

LinkView LinkBatch::at(std::size_t i) const
{
    return LinkView(runs_[runOf(i)].source, edges_[i], extrasOf(i));
}

std::vector<LinkRecord> LinkBatch::records() const
{
    std::vector<LinkRecord> links;
    links.reserve(size());
    forEach([&](const LinkView& link) { links.push_back(link.record()); });
    return links;
}

// `first` is where this batch begins in the completions, so record i reads entry first + i. The
// references are followed without a bounds test, so checkLinkCompletions has to run before, as
// LinkList does.
void LinkBatch::complete(const LinkCompletions& completions, std::size_t first)
{
    // A run's records share their source, so they name one answer for it: the
    // run takes it once. Completions that name several (never the
    // enrichment's) are applied record by record and the batch made again.
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const std::uint32_t answer = completions.sources[first + runs_[r].first];
        // Compares the rest of the run with its first record. If three records name answers 5, 5
        // and 7, one stored source cannot hold both results, so the batch is unpacked, completed
        // and split into runs again.
        for (std::size_t i = runs_[r].first + 1; i < runStart(r + 1); ++i) {
            if (completions.sources[first + i] != answer) {
                std::vector<LinkRecord> links = records();
                for (std::size_t k = 0; k < links.size(); ++k) {
                    completeLinkRecord(links[k], completions, first + k);
                }
                *this = LinkBatch(std::move(links));
                return;
            }
        }
    }
    for (Run& run : runs_) {
        LinkSource& source = run.source;
        if (source.SourceURL.empty()) {
            source.SourceURL = source.Source;
        }
        const LinkCompletions::Answer& answer = completions.answers[completions.sources[first + run.first]];
        if (answer.page) {
            source.SourceStatus = answer.status;
            source.SourceDepth = answer.depth;
        }
    }
    // The key's count is reached through the target's answer and the key
    // table, each a read that the one before must have brought in: ask for
    // them some records ahead, in steps.
    constexpr std::size_t kAhead = 16;
    const std::size_t n = edges_.size();
    const std::size_t total = completions.targets.size();
    const auto answerAt = [&](std::size_t at) -> const LinkCompletions::Answer& {
        return completions.answers[completions.targets[at]];
    };
    std::size_t extra = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = first + i;
        // At record 0 this asks for the answer of record 48, the next step for the key of record
        // 32 and the one after for the count of record 16. Each step reads what was asked for 16
        // records earlier. The bound is the whole completion's, so the look-ahead runs on into the
        // next batch's entries.
        if (at + 3 * kAhead < total) {
            __builtin_prefetch(&answerAt(at + 3 * kAhead));
        }
        if (at + 2 * kAhead < total) {
            __builtin_prefetch(&completions.keys[answerAt(at + 2 * kAhead).key]);
        }
        if (at + kAhead < total) {
            completions.keys[answerAt(at + kAhead).key].prefetch();
        }
        if (i + kAhead < n) {
            edges_[i + kAhead].NormalizedTarget.prefetch();
        }
        LinkEdge& edge = edges_[i];
        const LinkCompletions::Answer& target = answerAt(at);
        edge.NormalizedTarget = completions.keys[target.key];
        edge.TargetStatus = target.status;
        if (target.page) {
            edge.TargetDepth = target.depth;
        }
        // Without extras of its own a record's partners read as their fields,
        // so there is nothing blank to fill, and its status reads as the
        // target's.
        if (edge.has(LinkEdge::kExtras)) {
            // Advances only at flagged edges, so it stays in step with extras_, which has one
            // entry for each of them in the same order.
            LinkExtras& extras = extras_[extra++];
            if (extras.TargetURL.empty()) {
                extras.TargetURL = edge.Target;
            }
            // Together with the next check this fills whichever of LinkType and Type is blank from
            // the other; if both are blank they stay so.
            if (extras.LinkType.empty()) {
                extras.LinkType = edge.Type;
            }
            if (edge.Type.empty()) {
                edge.Type = extras.LinkType;
            }
            extras.Status = edge.TargetStatus;
        }
    }
}

// Tests the same condition setSourceDepths writes by, so a caller can ask first and copy a shared
// batch only when something would change. A source without a known depth counts as no difference.
bool LinkBatch::sourceDepthsDiffer(const SourceDepthOf& depthOf) const
{
    return std::any_of(runs_.begin(), runs_.end(), [&](const Run& run) {
        const std::optional<std::int64_t> depth = depthOf(run.source.Source);
        return depth && (run.source.SourceDepth != *depth || run.source.Depth != *depth + 1);
    });
}

// A run's records share their source, so the run takes the source's depth once.
bool LinkBatch::setSourceDepths(const SourceDepthOf& depthOf)
{
    bool changed = false;
    for (Run& run : runs_) {
        const std::optional<std::int64_t> depth = depthOf(run.source.Source);
        // A link lies one level below its source: source depth 2 gives Depth 3.
        if (depth && (run.source.SourceDepth != *depth || run.source.Depth != *depth + 1)) {
            run.source.SourceDepth = *depth;
            run.source.Depth = *depth + 1;
            changed = true;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// LinkList

void checkLinkCompletions(const LinkCompletions& completions, std::size_t records)
{
    // Only the answers the records name are read, so only theirs are checked:
    // a completion handed over a block at a time names few of its answers.
    const auto fits = [&](const std::vector<std::uint32_t>& refs) {
        return std::all_of(refs.begin(), refs.end(), [&](std::uint32_t ref) {
            return ref < completions.answers.size() && completions.answers[ref].key < completions.keys.size();
        });
    };
    // Applying follows both numbers unchecked, from record to answer and from answer to key, so
    // both must be in range and the counts must match exactly.
    if (completions.sources.size() != records || completions.targets.size() != records || !fits(completions.sources) ||
        !fits(completions.targets)) {
        throw std::invalid_argument("link completions do not match the link records");
    }
}

// Tells whether the compact fields can take every value that applying would store; it changes
// nothing. Values that would not be read do not count: an answer named only as a source and not a
// page passes whatever its numbers.
bool admitWideValues(const LinkCompletions& completions)
{
    // What each answer is used for; only what applying reads of it counts.
    enum : std::uint8_t { kSource = 1, kTarget = 2 };
    std::vector<std::uint8_t> uses(completions.answers.size(), 0);
    // A reference that leads nowhere is left to the apply's own check.
    for (const std::uint32_t answer : completions.sources) {
        if (answer < uses.size()) {
            uses[answer] |= kSource;
        }
    }
    for (const std::uint32_t answer : completions.targets) {
        if (answer < uses.size()) {
            uses[answer] |= kTarget;
        }
    }
    for (std::size_t a = 0; a < uses.size(); ++a) {
        const LinkCompletions::Answer& answer = completions.answers[a];
        // A source takes its page's status and depth, a target its status
        // always and its page's depth.
        const bool status = (uses[a] & kTarget) != 0 || ((uses[a] & kSource) != 0 && answer.page);
        const bool depth = uses[a] != 0 && answer.page;
        if ((status && !CompactInt<std::int16_t>::tryFrom(answer.status)) ||
            (depth && !CompactInt<std::int32_t>::tryFrom(answer.depth))) {
            return false;
        }
    }
    return true;
}

void LinkList::append(LinkBatch batch)
{
    if (batch.empty()) {
        return;
    }
    size_ += batch.size();
    batches_.emplace_back(std::move(batch));
}

bool LinkList::sameBatches(const LinkList& other) const
{
    if (batches_.size() != other.batches_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < batches_.size(); ++i) {
        if (!batches_[i].sameAs(other.batches_[i])) {
            return false;
        }
    }
    return true;
}

LinkApplyStats LinkList::complete(const LinkCompletions& completions)
{
    return completeBatches(completions, 0, batches_.size());
}

std::size_t LinkList::recordsOf(std::size_t firstBatch, std::size_t endBatch) const
{
    std::size_t records = 0;
    for (std::size_t b = firstBatch; b < endBatch && b < batches_.size(); ++b) {
        records += batches_[b].batch().size();
    }
    return records;
}

// The completions cover just the batches from firstBatch up to endBatch, counted from zero. With
// batches of 100, 50 and 70 records, completing 1 to 3 takes 120 entries, and the last batch
// starts at entry 50. The check comes before the first write, so completions that do not match
// change nothing.
LinkApplyStats LinkList::completeBatches(const LinkCompletions& completions, std::size_t firstBatch,
                                         std::size_t endBatch)
{
    endBatch = std::min(endBatch, batches_.size());
    checkLinkCompletions(completions, recordsOf(firstBatch, endBatch));
    LinkApplyStats stats;
    std::size_t first = 0;
    for (std::size_t b = firstBatch; b < endBatch; ++b) {
        BatchRef& held = batches_[b];
        const std::size_t count = held.batch().size();
        if (held.unique()) {
            held.mutableBatch().complete(completions, first);
            ++stats.inPlace;
        }
        else {
            LinkBatch copy = held.batch();
            copy.complete(completions, first);
            held = BatchRef(std::move(copy));
            ++stats.copied;
        }
        first += count;
    }
    return stats;
}

// As completeBatches, but `read` holds the same batches and ends up with the completed ones too. A
// batch may be written in place while both lists hold it, so no other thread may be reading it
// through `read` meanwhile.
LinkApplyStats LinkList::completeBatchesWith(LinkList& read, const LinkCompletions& completions, std::size_t firstBatch,
                                             std::size_t endBatch)
{
    if (!sameBatches(read)) {
        throw std::invalid_argument("link batches completed with a list that does not hold them");
    }
    endBatch = std::min(endBatch, batches_.size());
    checkLinkCompletions(completions, recordsOf(firstBatch, endBatch));
    LinkApplyStats stats;
    std::size_t first = 0;
    for (std::size_t b = firstBatch; b < endBatch; ++b) {
        BatchRef& held = batches_[b];
        const std::size_t count = held.batch().size();
        // The two holders are this list and `read`. A third raises the count, and then it keeps
        // the old batch while these two get the copy.
        if (held.heldBy(2)) {
            held.mutableBatch().complete(completions, first);
            ++stats.inPlace;
        }
        else {
            LinkBatch copy = held.batch();
            copy.complete(completions, first);
            held = BatchRef(std::move(copy));
            // Without this the lists would part, and the next call would fail the sameBatches
            // check.
            read.batches_[b] = held;
            ++stats.copied;
        }
        first += count;
    }
    return stats;
}

// Counts only batches that really change, unlike completeBatches, which counts each one it goes
// through. A shared batch is asked first, so one whose depths already agree is not copied and
// stays shared.
LinkApplyStats LinkList::setSourceDepths(const SourceDepthOf& depthOf)
{
    LinkApplyStats stats;
    for (auto& held : batches_) {
        if (held.unique()) {
            stats.inPlace += held.mutableBatch().setSourceDepths(depthOf) ? 1 : 0;
        }
        else if (held.batch().sourceDepthsDiffer(depthOf)) {
            LinkBatch copy = held.batch();
            copy.setSourceDepths(depthOf);
            held = BatchRef(std::move(copy));
            ++stats.copied;
        }
    }
    return stats;
}

std::vector<LinkRecord> LinkList::copy() const
{
    std::vector<LinkRecord> links;
    links.reserve(size_);
    forEach([&](const LinkView& link) { links.push_back(link.record()); });
    return links;
}

} // namespace orv
