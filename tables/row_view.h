#pragma once

// Rows of the result tables as their JSON forms show them, without writing them.
//
// The table queries address a row by the keys of its record's JSON form: a key
// that the form leaves out is absent, and every reader takes an absent key like
// null. A `RowView` gives those values straight from the record through its
// field table (core/json.h), so filtering, searching and sorting a table of a
// hundred thousand rows writes no JSON and copies no strings. A view points
// into the row; the row must outlive every view of it.
//
// Thread safety: schemas are immutable once built (function-local statics) and
// views are plain values, so any number of threads read side by side.

#include "core/json_fields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace orv {

using json::ValueView;

// The keys that the tab and filter rules read, resolved once per row type so a
// rule's look-up costs an array index rather than a string hash.
enum class RowKey : std::uint8_t {
    kStatus,
    kTargetStatus,
    kFinalStatus,
    kCanonicalStatus,
    kIssue,
    kDetail,
    kChain,
    kURL,
    kTitle,
    kDescription,
    kCanonical,
    kHreflang,
    kAMPHTML,
    kAMP,
    kHasSchema,
    kSchemaTypes,
    kH2Count,
    kCustomMatches,
    kCustomExtracts,
    kImgCount,
    kImgNoAlt,
    kWordCount,
    kContentType,
    kIsHTTPS,
    kHSTS,
    kCSP,
    kXFrameOptions,
    kMixedContentCount,
    kInsecureForms,
    kInSitemap,
    kMetaKeywords,
    kKeywords,
    kExtScripts,
    kIntScripts,
    kRelNext,
    kRelPrev,
    kIndexed,
    kNofollow,
    kRobotsTag,
    kMetaRefresh,
    kHTTPRefresh,
    kViewport,
    kIsInternal,
    kExternal,
    kIsExternal,
    kRel,
    kType,
    kLinkType,
    kReadability,
    kURLIssues,
    kPSMobile,
    kPSDesktop,
    kPSSEO,
    kPSError,
    kCount
};
inline constexpr std::size_t kRowKeyCount = static_cast<std::size_t>(RowKey::kCount);

// The JSON key a rule key stands for.
std::string_view rowKeyName(RowKey key);

// What a value of one position can be, known without reading it: the search
// leaves out the values its text cannot lie in and reads the dear ones last.
enum class ColumnKind : std::uint8_t {
    kAny,      // read it to know
    kNumber,   // an integer or a float when present
    kFlag,     // a flag when present
    kAbsent,   // never present (a light row's heavy fields)
    kUnpacked, // a text made for the view (a packed text unpacked, header
               // lines joined), many times dearer to read than the others
};

// The keys of one row type's JSON form, in written order, and how to view them.
class RowSchema {
public:
    virtual ~RowSchema() = default;
    RowSchema(const RowSchema&) = delete;
    RowSchema& operator=(const RowSchema&) = delete;

    std::size_t size() const { return keys_.size(); }
    std::string_view key(std::size_t i) const { return keys_[i]; }
    // The position of a key, matched exactly (letter case counts); -1 when the
    // form has no such key.
    int indexOf(std::string_view key) const;
    int indexOf(RowKey key) const { return ruleIndex_[static_cast<std::size_t>(key)]; }

    // The value at position i; `context` is what the view was made with.
    virtual ValueView value(const void* row, const void* context, std::size_t i) const = 0;
    // The same value, but a text the view would make and hold (a kUnpacked
    // column's) may be made in `buffer` instead, the view pointing into it: for
    // a reader done with each value before it reads the next into `buffer`.
    virtual ValueView valueInto(const void* row, const void* context, std::size_t i, std::string& /*buffer*/) const
    {
        return value(row, context, i);
    }
    ColumnKind columnKind(std::size_t i) const { return i < kinds_.size() ? kinds_[i] : ColumnKind::kAny; }

protected:
    RowSchema() = default;
    // `kinds` by position, as columnKind() answers; kAny where it is short.
    void setKeys(std::vector<std::string_view> keys, std::vector<ColumnKind> kinds = {});

private:
    std::vector<std::string_view> keys_;
    std::vector<ColumnKind> kinds_;
    std::unordered_map<std::string_view, int> index_;
    std::array<int, kRowKeyCount> ruleIndex_{};
};

class RowView {
public:
    RowView(const void* row, const RowSchema& schema, const void* context = nullptr)
        : row_(row), schema_(&schema), context_(context)
    {
    }

    const RowSchema& schema() const { return *schema_; }
    const void* row() const { return row_; }
    const void* context() const { return context_; }

    ValueView at(std::size_t i) const { return schema_->value(row_, context_, i); }
    // The value, made in `buffer` where the schema can (RowSchema::valueInto).
    ValueView at(std::size_t i, std::string& buffer) const { return schema_->valueInto(row_, context_, i, buffer); }
    ValueView get(RowKey key) const { return atIndex(schema_->indexOf(key)); }
    ValueView get(std::string_view key) const { return atIndex(schema_->indexOf(key)); }
    // The row's JSON form holds the key (null counts as held).
    bool has(RowKey key) const { return get(key).kind != ValueView::Kind::Absent; }

    ValueView atIndex(int i) const { return i < 0 ? ValueView{} : at(static_cast<std::size_t>(i)); }

private:
    const void* row_;
    const RowSchema* schema_;
    const void* context_;
};

// The column kinds of a record type's fields, in field order; empty for a type
// that cannot be made empty. A field's view has the same kind whatever the
// field holds, but for an optional (read as kAny), and holds a text of its
// own exactly when the field keeps its text packed or in pieces.
template <class T> std::vector<ColumnKind> fieldColumnKinds()
{
    std::vector<ColumnKind> kinds;
    if constexpr (std::is_default_constructible_v<T>) {
        const T sample{};
        for (const auto& spec : jsonFields(json::Tag<T>{}).specs()) {
            const ValueView view = spec.view(sample);
            using Kind = ValueView::Kind;
            kinds.push_back(view.held != nullptr                                    ? ColumnKind::kUnpacked
                            : view.kind == Kind::Integer || view.kind == Kind::Real ? ColumnKind::kNumber
                            : view.kind == Kind::Bool                               ? ColumnKind::kFlag
                                                                                    : ColumnKind::kAny);
        }
    }
    return kinds;
}

// The schema of a record type with a field table; one per type for the process.
template <class T> class RecordSchema final : public RowSchema {
public:
    RecordSchema()
    {
        std::vector<std::string_view> keys;
        for (const auto& spec : jsonFields(json::Tag<T>{}).specs()) {
            keys.push_back(spec.key);
        }
        setKeys(std::move(keys), fieldColumnKinds<T>());
    }

    ValueView value(const void* row, const void*, std::size_t i) const override
    {
        return json::fieldView(specs_[i], *static_cast<const T*>(row));
    }

private:
    const std::vector<json::FieldSpec<T>>& specs_ = jsonFields(json::Tag<T>{}).specs();
};

template <class T> const RowSchema& recordSchema()
{
    static const RecordSchema<T> schema;
    return schema;
}

template <class T> RowView viewRow(const T& row)
{
    return RowView(&row, recordSchema<T>());
}

// ---------------------------------------------------------------------------
// Value readers: how the rules and the sort read one value. An absent value
// reads like null.

// The text of a value: a text as it is; a number in its shortest decimal form,
// never in exponent form; "true" or "false"; the items of a list joined by one
// space; empty for null, objects and records. The result may point into
// `scratch`, which must outlive it.
std::string_view stringValue(const ValueView& value, std::string& scratch);
std::string stringValue(const ValueView& value);

// A text trimmed and read as a decimal integer (0 when it is not one); a number
// truncated toward zero; anything else 0. Beyond the 64-bit range: the bound.
std::int64_t intValue(const ValueView& value);

// The number of a number, or of a text that reads completely, once trimmed, as
// a decimal floating-point number; empty for anything else.
std::optional<double> numberValue(const ValueView& value);

// A flag; a text that is "true", "yes" or "1" ignoring ASCII case; else false.
bool boolValue(const ValueView& value);

// The texts of a list's items; empty for anything that is no list.
std::vector<std::string> arrayValue(const ValueView& value);
std::size_t listSize(const ValueView& value);
bool listContains(const ValueView& value, std::string_view item);

// Whether `text`, lower-cased as toLowerText does, contains `needle`, which is
// already lower-case. ASCII text is compared in place, without a copy.
bool containsLowered(std::string_view text, std::string_view needle);
// Whether `text`, lower-cased, equals `lowered`.
bool equalsLowered(std::string_view text, std::string_view lowered);

// An optional sign and digits and nothing else, clamped to the 64-bit range;
// empty for anything else.
std::optional<std::int64_t> readDecimalInteger(std::string_view text);

// The shortest decimal form of a finite double that reads back to it, in fixed
// notation (1e21 is "1000000000000000000000").
std::string fixedDecimal(double number);

} // namespace orv
