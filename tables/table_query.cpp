#include "tables/table_query.h"

#include "core/parallel_chunks.h"
#include "core/query_string.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

namespace orv {

namespace {

std::int64_t queryInteger(std::string_view query, std::string_view key, std::int64_t fallback)
{
    return readDecimalInteger(queryValue(query, key)).value_or(fallback);
}

// ---------------------------------------------------------------------------
// Sorting

// One row's sort value, prepared once so that comparisons touch no row.
struct SortValue {
    std::optional<double> number;
    std::uint32_t textBegin = 0; // the lower-cased text in the shared arena
    std::uint32_t textSize = 0;
};

struct SortKeys {
    std::vector<SortValue> values;
    std::string arena;

    std::string_view text(const SortValue& v) const { return std::string_view(arena).substr(v.textBegin, v.textSize); }
};

bool before(const SortKeys& keys, std::size_t a, std::size_t b, bool ascending)
{
    const SortValue& va = keys.values[a];
    const SortValue& vb = keys.values[b];
    if (va.number && vb.number) {
        return ascending ? *va.number < *vb.number : *va.number > *vb.number;
    }
    const std::string_view ta = keys.text(va);
    const std::string_view tb = keys.text(vb);
    return ascending ? ta < tb : ta > tb; // std::string_view compares as unsigned bytes
}

enum class Computed { None, URLLength, TitleLength, DescriptionLength };

Computed computedKey(std::string_view key)
{
    if (key == kURLLengthKey) {
        return Computed::URLLength;
    }
    if (key == kTitleLengthKey) {
        return Computed::TitleLength;
    }
    if (key == kDescriptionLengthKey) {
        return Computed::DescriptionLength;
    }
    return Computed::None;
}

void appendLowered(std::string& arena, std::string_view text)
{
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (char c : text) {
            arena += asciiLower(c);
        }
    }
    else {
        arena += toLowerText(text);
    }
}

// The sort values of rows[positions[i]] for i in [begin, end), into keys.
void prepareSortKeys(std::span<const RowView> rows, const std::vector<std::size_t>& positions, std::size_t begin,
                     std::size_t end, std::string_view key, SortKeys& keys)
{
    const Computed computed = computedKey(key);
    const RowSchema* lastSchema = nullptr;
    int index = -1;
    std::string scratch;
    keys.values.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const RowView& row = rows[positions[i]];
        SortValue& out = keys.values[i - begin];
        if (computed != Computed::None) {
            const RowKey source = computed == Computed::URLLength     ? RowKey::kURL
                                  : computed == Computed::TitleLength ? RowKey::kTitle
                                                                      : RowKey::kDescription;
            const auto length = static_cast<double>(codePointLength(stringValue(row.get(source), scratch)));
            out.number = length;
            continue; // every value is a number: the texts are never compared
        }
        if (&row.schema() != lastSchema) {
            lastSchema = &row.schema();
            index = lastSchema->indexOf(key);
        }
        const ValueView value = row.atIndex(index);
        out.number = numberValue(value);
        out.textBegin = static_cast<std::uint32_t>(keys.arena.size());
        appendLowered(keys.arena, stringValue(value, scratch));
        out.textSize = static_cast<std::uint32_t>(keys.arena.size() - out.textBegin);
    }
}

// Merges the sorted runs [lo, mid) and [mid, hi) of `items` through `buffer`.
// An item of the right run goes first only when it is strictly before the left
// one, so equal items keep their order: the sort is stable in both directions.
template <class Before>
void mergeRuns(std::vector<std::size_t>& items, std::vector<std::size_t>& buffer, std::size_t lo, std::size_t mid,
               std::size_t hi, const Before& isBefore)
{
    if (mid >= hi || !isBefore(items[mid], items[mid - 1])) {
        return; // already in order
    }
    std::copy(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(hi),
              buffer.begin() + static_cast<std::ptrdiff_t>(lo));
    std::size_t left = lo, right = mid, out = lo;
    while (left < mid && right < hi) {
        if (isBefore(buffer[right], buffer[left])) {
            items[out++] = buffer[right++];
        }
        else {
            items[out++] = buffer[left++];
        }
    }
    while (left < mid) {
        items[out++] = buffer[left++];
    }
    while (right < hi) {
        items[out++] = buffer[right++];
    }
}

// A stable bottom-up merge sort of [lo, hi): insertion-sorted runs of 16, then
// merges of doubling width. It needs nothing of `isBefore` but that it answers,
// so a comparison that is not a strict weak order cannot make it misbehave.
template <class Before>
void stableMergeSort(std::vector<std::size_t>& items, std::vector<std::size_t>& buffer, std::size_t lo, std::size_t hi,
                     const Before& isBefore)
{
    constexpr std::size_t kRun = 16;
    for (std::size_t start = lo; start < hi; start += kRun) {
        const std::size_t end = std::min(hi, start + kRun);
        for (std::size_t i = start + 1; i < end; ++i) {
            const std::size_t item = items[i];
            std::size_t j = i;
            while (j > start && isBefore(item, items[j - 1])) {
                items[j] = items[j - 1];
                --j;
            }
            items[j] = item;
        }
    }
    for (std::size_t width = kRun; width < hi - lo; width *= 2) {
        for (std::size_t start = lo; start + width < hi; start += 2 * width) {
            mergeRuns(items, buffer, start, start + width, std::min(hi, start + 2 * width), isBefore);
        }
    }
}

// Sorts `positions` (indices into rows) by the sort key. The items sorted are
// ranks into `positions`, whose prepared values sit at the same rank.
void sortPositions(std::span<const RowView> rows, std::vector<std::size_t>& positions, const SortOrder& order)
{
    const std::size_t n = positions.size();
    if (n < 2) {
        return;
    }
    const unsigned chunks = threadsFor(n);
    std::vector<SortKeys> parts(chunks);
    const std::size_t step = (n + chunks - 1) / chunks;
    forChunks(n, chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
        prepareSortKeys(rows, positions, begin, end, order.key, parts[c]);
    });
    SortKeys keys;
    if (chunks == 1) {
        keys = std::move(parts[0]);
    }
    else {
        std::size_t arenaSize = 0;
        for (const auto& part : parts) {
            arenaSize += part.arena.size();
        }
        keys.arena.reserve(arenaSize);
        keys.values.reserve(n);
        for (const auto& part : parts) {
            const auto shift = static_cast<std::uint32_t>(keys.arena.size());
            keys.arena += part.arena;
            for (SortValue v : part.values) {
                v.textBegin += shift;
                keys.values.push_back(v);
            }
        }
    }

    std::vector<std::size_t> ranks(n);
    std::iota(ranks.begin(), ranks.end(), std::size_t{0});
    std::vector<std::size_t> buffer(n);
    const bool ascending = order.ascending;
    auto isBefore = [&keys, ascending](std::size_t a, std::size_t b) { return before(keys, a, b, ascending); };
    // Each thread sorts its own slice; the slices are then merged in order,
    // left before right, which keeps the whole sort stable.
    forChunks(n, chunks, [&](std::size_t begin, std::size_t end, unsigned) {
        if (begin < end) {
            stableMergeSort(ranks, buffer, begin, end, isBefore);
        }
    });
    for (std::size_t width = step; width < n; width *= 2) {
        for (std::size_t start = 0; start + width < n; start += 2 * width) {
            mergeRuns(ranks, buffer, start, start + width, std::min(n, start + 2 * width), isBefore);
        }
    }
    std::vector<std::size_t> sorted(n);
    for (std::size_t i = 0; i < n; ++i) {
        sorted[i] = positions[ranks[i]];
    }
    positions.swap(sorted);
}

// ---------------------------------------------------------------------------
// Search
//
// A row matches when the lower-cased query lies within the lower-cased text of
// one of its values. Lowering and writing out every value of every row would
// cost several times the same query without a search, so most values are
// answered without either: an ASCII query is looked for in the value as it
// stands, ASCII letters compared without case, and the value is lowered only
// when that finds nothing and the value holds characters outside ASCII (one of
// them may lower into ASCII, as the Kelvin sign lowers to "k"). A number is
// written out only when the query could lie in a number's text, and a value
// the view unpacks is read last, once none of the row's other values matched.

// The bytes of an integer's text (digits and a minus sign; beyond 2^53 the
// text of the nearest float, an integer too) and of a float's, which adds the
// point and the words "inf" and "nan".
constexpr std::string_view kIntegerBytes = "-0123456789";
constexpr std::string_view kRealBytes = "-.0123456789afin";

bool isAsciiText(std::string_view text)
{
    unsigned char bits = 0;
    for (char c : text) {
        bits |= static_cast<unsigned char>(c);
    }
    return bits < 0x80;
}

bool onlyBytesOf(std::string_view text, std::string_view alphabet)
{
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// The bytes that may start a character lowering into ASCII (U+0130, the
// dotted capital I, into "i"; the Kelvin sign into "k"), as the walk below
// takes characters: each lead byte of two and three bytes by whether one of
// the characters it starts does, as lowerChar itself answers, every lead byte
// of four, and the bytes that start no character by U+FFFD, which stands for
// them (a sequence cut short reads as one too, whatever its lead). A text
// without any of them holds no such character.
struct LowerIntoAsciiStarts {
    std::array<bool, 256> may{};

    LowerIntoAsciiStarts()
    {
        for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
            if (lowerChar(cp) < 0x80) {
                may[cp < 0x800 ? 0xC0 | (cp >> 6) : 0xE0 | (cp >> 12)] = true;
            }
        }
        for (unsigned lead = 0xF0; lead <= 0xF4; ++lead) {
            may[lead] = true;
        }
        if (lowerChar(kReplacementChar) < 0x80) {
            std::fill(may.begin() + 0x80, may.end(), true);
        }
    }
};

// Whether a character of `text` lowers into ASCII (the Kelvin sign into "k"),
// taking the characters as toLowerText does, an invalid byte as U+FFFD.
bool mayLowerIntoAscii(std::string_view text)
{
    // Most texts (ASCII, Cyrillic letters) hold none of the bytes that could
    // start one: a look per byte settles them without decoding.
    static const LowerIntoAsciiStarts starts;
    bool any = false;
    for (char c : text) {
        any |= starts.may[static_cast<unsigned char>(c)];
    }
    if (!any) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < text.size() && isUtf8Continuation(text[pos + 1])) {
            // Two bytes, most of them Cyrillic: decoded here, without a call.
            cp = static_cast<char32_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F));
            pos += 2;
        }
        else {
            cp = decodeUtf8(text, pos);
        }
        if (lowerChar(cp) < 0x80) {
            return true;
        }
    }
    return false;
}

// What one thread's search reuses from row to row.
struct SearchScratch {
    std::string text;     // a value written out
    std::string lowered;  // a value lowered
    std::string unpacked; // a value the view makes (RowSchema::valueInto)
    const RowSchema* schema = nullptr;
    std::vector<std::size_t> order; // the positions of `schema` the search reads, in that order
    std::size_t unpackedFrom = 0;   // where in `order` the kUnpacked positions begin
};

// The lower-cased search text, prepared once per query. `q` must outlive it.
class SearchText {
public:
    explicit SearchText(std::string_view q)
        : q_(q), ascii_(isAsciiText(q)), spaced_(q.find(' ') != std::string_view::npos),
          integerLike_(onlyBytesOf(q, kIntegerBytes)), realLike_(onlyBytesOf(q, kRealBytes)),
          inTrue_(std::string_view("true").find(q) != std::string_view::npos),
          inFalse_(std::string_view("false").find(q) != std::string_view::npos)
    {
        if (!q_.empty()) {
            // The bytes b with asciiLower(b) == the query's first byte: both
            // cases of a lower-case letter, none for an upper-case one (the
            // query is lowered, so that is for callers that did not lower it),
            // and the byte itself for any other.
            first_ = q_.front();
            upperFirst_ = first_ >= 'a' && first_ <= 'z' ? static_cast<char>(first_ - 'a' + 'A') : first_;
            startsNowhere_ = first_ >= 'A' && first_ <= 'Z';
        }
    }

    bool matches(const RowView& row, SearchScratch& scratch) const
    {
        if (q_.empty()) {
            return true;
        }
        const RowSchema& schema = row.schema();
        if (&schema != scratch.schema) {
            scratch.schema = &schema;
            scratch.unpackedFrom = planColumns(schema, scratch.order);
        }
        const std::size_t n = scratch.order.size();
        for (std::size_t k = 0; k < scratch.unpackedFrom; ++k) {
            if (inValue(row.at(scratch.order[k]), scratch)) {
                return true;
            }
        }
        for (std::size_t k = scratch.unpackedFrom; k < n; ++k) {
            if (inValue(row.at(scratch.order[k], scratch.unpacked), scratch)) {
                return true;
            }
        }
        return false;
    }

private:
    // The positions whose values the query could lie in, the dear ones last;
    // answers where in `order` those begin.
    std::size_t planColumns(const RowSchema& schema, std::vector<std::size_t>& order) const
    {
        order.clear();
        std::vector<std::size_t> unpacked;
        for (std::size_t i = 0; i < schema.size(); ++i) {
            switch (schema.columnKind(i)) {
            case ColumnKind::kAny:
                order.push_back(i);
                break;
            case ColumnKind::kNumber:
                if (realLike_) {
                    order.push_back(i);
                }
                break;
            case ColumnKind::kFlag:
                if (inTrue_ || inFalse_) {
                    order.push_back(i);
                }
                break;
            case ColumnKind::kAbsent:
                break;
            case ColumnKind::kUnpacked:
                unpacked.push_back(i);
                break;
            }
        }
        const std::size_t unpackedFrom = order.size();
        order.insert(order.end(), unpacked.begin(), unpacked.end());
        return unpackedFrom;
    }

    bool inValue(const ValueView& value, SearchScratch& scratch) const
    {
        using Kind = ValueView::Kind;
        switch (value.kind) {
        case Kind::String:
            return inText(value.text, scratch);
        case Kind::StringList:
            for (std::size_t i = 0; i < value.count; ++i) {
                if (inText(value.item(i), scratch)) {
                    return true;
                }
            }
            // A text with a space may span two items of the joined list.
            return spaced_ && value.count > 1 && inText(stringValue(value, scratch.text), scratch);
        case Kind::Integer:
            return integerLike_ && inText(stringValue(value, scratch.text), scratch);
        case Kind::Real:
            return realLike_ && inText(stringValue(value, scratch.text), scratch);
        case Kind::Bool:
            return value.flag ? inTrue_ : inFalse_;
        case Kind::Json:
            return inText(stringValue(value, scratch.text), scratch);
        case Kind::Absent:
        case Kind::Null:
        case Kind::RecordList:
        case Kind::Map:
        case Kind::Record:
            break;
        }
        return false;
    }

    // Whether the lowered `text` holds the query.
    bool inText(std::string_view text, SearchScratch& scratch) const
    {
        if (ascii_) {
            // ASCII bytes lower one by one and in place, so a match among them
            // is a match of the lowered text; and without a character that
            // lowers into ASCII, the lowered text has no other ASCII bytes.
            if (foundAsIs(text)) {
                return true;
            }
            if (isAsciiText(text) || !mayLowerIntoAscii(text)) {
                return false;
            }
        }
        else if (isAsciiText(text)) {
            return false; // lowered ASCII stays ASCII, and the query does not
        }
        scratch.lowered.clear();
        appendLowerText(scratch.lowered, text);
        return scratch.lowered.find(q_) != std::string::npos;
    }

    // The ASCII query within `text`, ASCII letters matched without case.
    bool foundAsIs(std::string_view text) const
    {
        const std::size_t n = q_.size();
        if (text.size() < n || startsNowhere_) {
            return false;
        }
        // Starts are found by memchr, once for each case of the first letter.
        const char* const begin = text.data();
        const char* const end = begin + (text.size() - n + 1);
        auto next = [end](const char* from, char c) {
            const void* at = from < end ? std::memchr(from, c, static_cast<std::size_t>(end - from)) : nullptr;
            return at != nullptr ? static_cast<const char*>(at) : end;
        };
        const char* lower = next(begin, first_);
        const char* upper = upperFirst_ != first_ ? next(begin, upperFirst_) : end;
        while (lower != end || upper != end) {
            const char* at = std::min(lower, upper);
            std::size_t j = 1;
            while (j < n && asciiLower(at[j]) == q_[j]) {
                ++j;
            }
            if (j == n) {
                return true;
            }
            if (at == lower) {
                lower = next(at + 1, first_);
            }
            else {
                upper = next(at + 1, upperFirst_);
            }
        }
        return false;
    }

    std::string_view q_;
    bool ascii_;
    bool spaced_;
    bool integerLike_;
    bool realLike_;
    bool inTrue_;
    bool inFalse_;
    char first_ = 0;
    char upperFirst_ = 0;
    bool startsNowhere_ = false;
};

} // namespace

TableQuery parseTableQuery(std::string_view query, std::string_view fixedTab)
{
    TableQuery parsed;
    if (!fixedTab.empty()) {
        parsed.tab = std::string(fixedTab);
    }
    else {
        parsed.tab = queryValue(query, "tab");
        if (parsed.tab.empty()) {
            parsed.tab = "internal";
        }
    }
    parsed.offset = std::max<std::int64_t>(0, queryInteger(query, "offset", 0));
    const std::int64_t limit = queryInteger(query, "limit", 0);
    parsed.limit = limit <= 0 ? kDefaultTableLimit : std::min(limit, kMaxTableLimit);
    parsed.filter = std::string(trimSpace(queryValue(query, "filter")));
    for (std::string_view key : {"q", "search", "filter_text"}) {
        std::string value = queryValue(query, key);
        if (!value.empty()) {
            parsed.q = toLowerText(trimSpace(value));
            break;
        }
    }
    parsed.sort = std::string(trimSpace(queryValue(query, "sort")));
    return parsed;
}

SortOrder parseSortParam(std::string_view sort)
{
    SortOrder order;
    sort = trimSpace(sort);
    if (sort.empty()) {
        return order;
    }
    const std::size_t colon = sort.find(':');
    order.key = std::string(trimSpace(sort.substr(0, colon)));
    if (colon != std::string_view::npos) {
        std::string_view rest = sort.substr(colon + 1);
        const std::string direction = toLowerText(trimSpace(rest.substr(0, rest.find(':'))));
        order.ascending = !(direction == "desc" || direction == "d" || direction == "-1");
    }
    return order;
}

bool compareMapValues(const ValueView& a, const ValueView& b, bool ascending)
{
    const std::optional<double> na = numberValue(a);
    const std::optional<double> nb = numberValue(b);
    if (na && nb) {
        return ascending ? *na < *nb : *na > *nb;
    }
    std::string sa, sb;
    const std::string ta = toLowerText(stringValue(a, sa));
    const std::string tb = toLowerText(stringValue(b, sb));
    return ascending ? ta < tb : ta > tb;
}

bool rowMatchesSearch(const RowView& row, std::string_view q)
{
    SearchScratch scratch;
    return SearchText(q).matches(row, scratch);
}

bool searchMayMatchIntegers(std::string_view q)
{
    return !q.empty() && onlyBytesOf(q, kIntegerBytes);
}

bool matchesTableRow(std::string_view tab, std::string_view filter, std::string_view q, const RowView& row,
                     const FilterContext& context)
{
    const TableFilter resolved = resolveTableFilter(tab, filter);
    return (resolved.ownRows || matchesTabDefault(tab, row, context)) && resolved.passes(row, context) &&
           rowMatchesSearch(row, q);
}

TablePage filterSortPage(const TableQuery& query, std::span<const RowView> rows, const FilterContext& context)
{
    TablePage page;
    const TableFilter filter = resolveTableFilter(query.tab, query.filter);
    const TabRule tabRule = filter.ownRows ? nullptr : resolveTabDefault(query.tab);

    std::vector<std::size_t> positions;
    if (tabRule == nullptr && filter.rule == nullptr && query.q.empty()) {
        positions.resize(rows.size());
        std::iota(positions.begin(), positions.end(), std::size_t{0});
    }
    else {
        const SearchText search(query.q);
        const unsigned chunks = threadsFor(rows.size());
        std::vector<std::vector<std::size_t>> passed(chunks);
        forChunks(rows.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned c) {
            SearchScratch scratch;
            for (std::size_t i = begin; i < end; ++i) {
                const RowView& row = rows[i];
                if ((tabRule == nullptr || tabRule(row, context)) && filter.passes(row, context) &&
                    search.matches(row, scratch)) {
                    passed[c].push_back(i);
                }
            }
        });
        for (auto& part : passed) {
            positions.insert(positions.end(), part.begin(), part.end());
        }
    }

    const SortOrder order = parseSortParam(query.sort);
    if (!order.key.empty()) {
        sortPositions(rows, positions, order);
    }

    page.total = static_cast<std::int64_t>(positions.size());
    if (query.offset < page.total) {
        const auto begin = static_cast<std::size_t>(query.offset);
        const auto end = static_cast<std::size_t>(std::min(page.total, query.offset + query.limit));
        page.positions.assign(positions.begin() + static_cast<std::ptrdiff_t>(begin),
                              positions.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return page;
}

} // namespace orv
