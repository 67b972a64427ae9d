#pragma once

// The link graph's records as the store keeps them. A crawl holds tens of link
// records per page, and every record of one page repeats the page's fields
// (its URL twice, its title, status and depth), and most repeat one text in
// two fields (target and target URL, anchor and text, the two kind fields).
// So a batch of records is kept as runs: each run holds the source fields
// once, for the records after it that share them, and each record keeps its
// own fields; a partner field is stored only when it differs from the field it
// stands beside, and so are the fields most records leave blank. Any list of records, however odd (a crawl file may
// hold anything), reads back exactly as it was added; a crawl's pages just make one run a page.
//
// Readers get a LinkView: one record as it reads, without copying a text.

#include "core/compact_int.h"
#include "core/json_fields.h"
#include "core/shared_text.h"
#include "store/page_records.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orv {

// The fields a record takes from its source page.
struct LinkSource {
    SharedText Source;
    SharedText SourceURL;
    SharedText SourceTitle;
    CompactInt<std::int16_t> SourceStatus;
    CompactInt<std::int32_t> SourceDepth;
    CompactInt<std::int32_t> Depth; // source depth plus one

    friend bool operator==(const LinkSource&, const LinkSource&) = default;
};

// The fields of one record of its own that nearly every record fills. The
// rest (LinkExtras) read as their partner fields, or blank, unless the record
// keeps extras of its own: TargetURL as Target, Text as Anchor, LinkType as
// Type, Status as TargetStatus, ImageAlt and Rel blank.
struct LinkEdge {
    enum Flag : std::uint8_t {
        kInternal = 1,
        kNofollow = 2,
        kSponsored = 4,
        kUGC = 8,
        kFromJS = 16,
        kExtras = 32, // the batch keeps this record's LinkExtras
    };

    SharedText Target;
    SharedText NormalizedTarget;
    SharedText Anchor;
    SharedText Type;
    CompactInt<std::int32_t> TargetDepth;
    CompactInt<std::int16_t> TargetStatus;
    std::uint8_t flags = 0;

    bool has(Flag flag) const { return (flags & flag) != 0; }
};
// A crawl keeps tens of these a page: docs/memory.md counts on this size.
static_assert(sizeof(LinkEdge) == 24);

// The fields of a record that differ from what its edge reads them as.
struct LinkExtras {
    std::uint32_t edge = 0; // the record's place in its batch
    SharedText TargetURL;
    SharedText Text;
    SharedText LinkType;
    SharedText ImageAlt;
    SharedText Rel;
    CompactInt<std::int16_t> Status;
};

// One record as it reads. Valid while the batch it points into lives.
class LinkView {
public:
    LinkView(const LinkSource& source, const LinkEdge& edge, const LinkExtras* extras)
        : source_(&source), edge_(&edge), extras_(extras)
    {
    }

    const LinkSource& source() const { return *source_; }
    const LinkEdge& edge() const { return *edge_; }

    const SharedText& targetURL() const { return extras_ != nullptr ? extras_->TargetURL : edge_->Target; }
    const SharedText& text() const { return extras_ != nullptr ? extras_->Text : edge_->Anchor; }
    const SharedText& linkType() const { return extras_ != nullptr ? extras_->LinkType : edge_->Type; }
    const SharedText& imageAlt() const { return extras_ != nullptr ? extras_->ImageAlt : noText(); }
    const SharedText& rel() const { return extras_ != nullptr ? extras_->Rel : noText(); }
    CompactInt<std::int16_t> status() const { return extras_ != nullptr ? extras_->Status : edge_->TargetStatus; }
    bool isInternal() const { return edge_->has(LinkEdge::kInternal); }
    bool nofollow() const { return edge_->has(LinkEdge::kNofollow); }
    bool sponsored() const { return edge_->has(LinkEdge::kSponsored); }
    bool ugc() const { return edge_->has(LinkEdge::kUGC); }
    bool fromJS() const { return edge_->has(LinkEdge::kFromJS); }

    // A plain copy of the record.
    LinkRecord record() const;

private:
    static const SharedText& noText()
    {
        static const SharedText none;
        return none;
    }

    const LinkSource* source_;
    const LinkEdge* edge_;
    const LinkExtras* extras_;
};

// The same JSON form as LinkRecord's, written from where the record lies.
// Views are never read.
const json::Fields<LinkView>& jsonFields(json::Tag<LinkView>);

// What the enrichment settles for the link records, compactly: each record
// names one answer for its source and one for its target, and each answer (one
// per distinct URL text looked up) is kept once, with the comparison keys. The
// empty-field fills (SourceURL, TargetURL, LinkType, Type) follow from the
// record itself, so they are not carried here.
struct LinkCompletions {
    struct Answer {
        std::int64_t status = 0; // the page's status when `page`, else the URL's own status
        std::int64_t depth = 0;  // the page's depth when `page`
        std::uint32_t key = 0;   // into `keys`
        bool page = false;       // the URL is a crawled page's
    };
    std::vector<Answer> answers;
    std::vector<SharedText> keys;
    std::vector<std::uint32_t> sources; // by record: the answer for its source
    std::vector<std::uint32_t> targets; // by record: the answer for its target

    std::size_t size() const { return sources.size(); }
};

// Completes record `i` of those `completions` describes: a crawled source page
// gives SourceStatus and SourceDepth (else both stay), a crawled target page
// gives TargetStatus and TargetDepth (else TargetStatus is the target URL's own
// status and TargetDepth stays), Status follows TargetStatus, the key becomes
// NormalizedTarget, and empty SourceURL, TargetURL, LinkType, Type are filled
// from their partners.
void completeLinkRecord(LinkRecord& link, const LinkCompletions& completions, std::size_t i);

// std::invalid_argument unless `completions` describes `records` records and
// every reference in it leads somewhere.
void checkLinkCompletions(const LinkCompletions& completions, std::size_t records);

// The depth a record's source page now has, by the record's Source; nullopt
// leaves the record as it is.
using SourceDepthOf = std::function<std::optional<std::int64_t>(const SharedText& source)>;

// Takes every status and depth that applying `completions` gives a record with
// CompactInt::tryFrom; false when one cannot be held (its table is full, or the
// WideValueBatch open on this thread would pass its share), and then the
// completions must not be applied. Inside a batch the wide values join it, and
// applying then finds them there: a crawl file's completion calls this first,
// since a file's pages may give its links any number.
bool admitWideValues(const LinkCompletions& completions);

// The records of one batch, in the order they were added.
class LinkBatch {
public:
    LinkBatch() = default;
    explicit LinkBatch(std::vector<LinkRecord> records);

    std::size_t size() const { return edges_.size(); }
    bool empty() const { return edges_.empty(); }
    LinkView at(std::size_t i) const;
    std::vector<LinkRecord> records() const;

    // Each record in order, as a LinkView.
    template <class Fn> void forEach(Fn&& fn) const
    {
        std::size_t extra = 0;
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const std::size_t end = r + 1 < runs_.size() ? runs_[r + 1].first : edges_.size();
            for (std::size_t i = runs_[r].first; i < end; ++i) {
                const LinkExtras* extras = nullptr;
                if (edges_[i].has(LinkEdge::kExtras)) {
                    extras = &extras_[extra++];
                }
                fn(LinkView(runs_[r].source, edges_[i], extras));
            }
        }
    }

    // The records' own fields, in order, and the runs of records that share
    // their source fields: run r covers [runStart(r), runStart(r + 1)).
    std::span<const LinkEdge> edges() const { return edges_; }
    std::size_t runCount() const { return runs_.size(); }
    const LinkSource& runSource(std::size_t r) const { return runs_[r].source; }
    std::size_t runStart(std::size_t r) const { return r < runs_.size() ? runs_[r].first : edges_.size(); }
    // The extras of record i when it keeps its own, else null.
    const LinkExtras* extrasOf(std::size_t i) const;

    // Completes the records [first, first + size()) of those `completions`
    // describes (which the caller has checked), as completeLinkRecord would.
    void complete(const LinkCompletions& completions, std::size_t first);

    // Each record whose source `depthOf` gives a depth takes it as SourceDepth
    // and that plus one as Depth; true when a record changed. The test alone
    // (sourceDepthsDiffer) lets a shared batch be left uncopied.
    bool sourceDepthsDiffer(const SourceDepthOf& depthOf) const;
    bool setSourceDepths(const SourceDepthOf& depthOf);

private:
    struct Run {
        LinkSource source;
        std::uint32_t first = 0;
    };

    std::size_t runOf(std::size_t i) const;

    std::vector<Run> runs_;
    std::vector<LinkEdge> edges_;
    std::vector<LinkExtras> extras_; // by edge
};

// How an apply of link completions reached the records.
struct LinkApplyStats {
    std::size_t inPlace = 0; // batches no one else held, changed where they lie
    std::size_t copied = 0;  // batches a reader still held, completed on a copy
    bool replaced = false;   // the store's list had changed since the read: the read batches, completed, replaced it
};

// The edges of the link graph as batches: one per addLinks call, so a snapshot
// under the lock copies one pointer per batch. Readers never see a batch
// change: a batch is changed in place only while this list is its one holder
// (see complete), which makes it immutable to everyone who can see it.
//
// Holders. A batch counts its holders intrusively. A copy of the list adds a
// holder (the store's copies are made under its lock); dropping one releases
// with acquire-release order, and the uniqueness test loads with acquire, so a
// reader's last look at a batch happens before any change made in place.
class LinkList {
public:
    LinkList() = default;
    explicit LinkList(std::vector<LinkRecord> links) { append(std::move(links)); }

    void append(std::vector<LinkRecord> batch) { append(LinkBatch(std::move(batch))); }
    // A batch packed already, so a caller under a lock only links it in.
    void append(LinkBatch batch);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Plain copies in the order they were added.
    std::vector<LinkRecord> copy() const;

    std::size_t batchCount() const { return batches_.size(); }
    // One batch; valid while this list (or a copy) holds it.
    const LinkBatch& batch(std::size_t i) const { return batches_[i].batch(); }
    // The same batches, in the same order.
    bool sameBatches(const LinkList& other) const;

    // Applies one completion per record, in record order (`completions` must
    // describe size() records; std::invalid_argument before any change if not). A batch this list alone
    // holds is changed in place; one that another list still holds is replaced
    // here by a completed copy, and the other holder keeps the batch as it was.
    // The caller must be the only one using this list object (the store's under
    // its write lock; copies are separate objects).
    LinkApplyStats complete(const LinkCompletions& completions);

    // The records of batches [firstBatch, endBatch).
    std::size_t recordsOf(std::size_t firstBatch, std::size_t endBatch) const;
    // complete for batches [firstBatch, endBatch) alone, `completions`
    // describing their records from the first.
    LinkApplyStats completeBatches(const LinkCompletions& completions, std::size_t firstBatch, std::size_t endBatch);
    // The same on this list and `read`, which must hold the same batches
    // (std::invalid_argument before any change if not): a batch no one but the
    // two lists holds is changed in place, which both see; one that another
    // holder still has is replaced in both by a completed copy. So a list an
    // enrichment read from the store stays the store's, block after block.
    LinkApplyStats completeBatchesWith(LinkList& read, const LinkCompletions& completions, std::size_t firstBatch,
                                       std::size_t endBatch);

    // LinkBatch::setSourceDepths on every batch, the holders treated as
    // complete treats them; a shared batch that would not change is not copied.
    LinkApplyStats setSourceDepths(const SourceDepthOf& depthOf);

    // Each record in order, as a LinkView.
    template <class Fn> void forEach(Fn&& fn) const
    {
        for (const auto& batch : batches_) {
            batch.batch().forEach(fn);
        }
    }

private:
    struct Held {
        std::atomic<std::size_t> holders{1};
        LinkBatch batch;
    };

    // One holder of a batch; copying adds one, destruction releases one.
    class BatchRef {
    public:
        explicit BatchRef(LinkBatch batch) : held_(new Held{{1}, std::move(batch)}) {}
        BatchRef(const BatchRef& other) noexcept : held_(other.held_) { retain(); }
        BatchRef(BatchRef&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
        BatchRef& operator=(const BatchRef& other) noexcept
        {
            BatchRef copy(other);
            std::swap(held_, copy.held_);
            return *this;
        }
        BatchRef& operator=(BatchRef&& other) noexcept
        {
            BatchRef taken(std::move(other));
            std::swap(held_, taken.held_);
            return *this;
        }
        ~BatchRef() { release(); }

        const LinkBatch& batch() const { return held_->batch; }
        bool sameAs(const BatchRef& other) const { return held_ == other.held_; }
        // True when no other holder exists; the acquire load pairs with the
        // release of every holder that has gone.
        bool unique() const { return heldBy(1); }
        bool heldBy(std::size_t holders) const { return held_->holders.load(std::memory_order_acquire) == holders; }
        // Only while unique().
        LinkBatch& mutableBatch() { return held_->batch; }

    private:
        void retain() const noexcept
        {
            if (held_ != nullptr) {
                held_->holders.fetch_add(1, std::memory_order_relaxed);
            }
        }
        void release() noexcept
        {
            if (held_ != nullptr && held_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete held_;
            }
            held_ = nullptr;
        }

        Held* held_;
    };

    std::vector<BatchRef> batches_;
    std::size_t size_ = 0;
};

} // namespace orv
