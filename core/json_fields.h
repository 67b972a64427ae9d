#pragma once

// The field tables of the JSON codec: how records, lists, maps and the program's
// own value types are written and decoded, and the views the table queries take.

#include "core/compact_int.h"
#include "core/header_lines.h"
#include "core/json_reader.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/packed_text.h"
#include "core/shared_text.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace orv::json {

// ---------------------------------------------------------------------------
// Field tables

// A look at one field's value as the JSON form holds it, for code that filters,
// sorts or searches records by their JSON keys without writing them (the table
// queries). A view points into the record and must not outlive it.
struct ValueView {
    enum class Kind {
        Absent,     // the key is left out of the JSON form
        Null,       // written as null
        String,     // `text`
        Integer,    // `integer`
        Real,       // `real`
        Bool,       // `flag`
        StringList, // `items`, `count` entries
        RecordList, // `count` entries that are records
        Map,        // `object`: a free-form object
        Json,       // `value`: a free-form value
        Record,     // a nested record: an object with no view of its own
    };
    Kind kind = Kind::Absent;
    std::string_view text;
    std::int64_t integer = 0;
    double real = 0;
    bool flag = false;
    const std::string* items = nullptr;      // a list of strings, or
    const SharedText* sharedItems = nullptr; // a list of shared texts
    std::size_t count = 0;
    const Object* object = nullptr;
    const Value* value = nullptr;
    // Holds the text `text` views when the field is a packed text or header lines.
    std::shared_ptr<const std::string> held;

    const std::string& item(std::size_t i) const { return items != nullptr ? items[i] : sharedItems[i].str(); }
};

template <class V> ValueView viewOf(const V& v);

template <class T> struct FieldSpec {
    std::string_view key;
    Presence presence;
    void (*write)(Writer&, const T&);
    bool (*isEmpty)(const T&);
    bool (*read)(Reader&, T&);
    ValueView (*view)(const T&); // the value, whatever the presence says
};

// The ordered fields of one record and the index that finds a field by key.
template <class T> class Fields {
public:
    Fields(std::initializer_list<FieldSpec<T>> specs) : specs_(specs)
    {
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            exact_.emplace(specs_[i].key, i);
            folded_.emplace(foldKey(specs_[i].key), i); // keeps the first of equal folds
        }
    }

    const std::vector<FieldSpec<T>>& specs() const { return specs_; }

    const FieldSpec<T>* find(std::string_view key) const
    {
        if (auto it = exact_.find(key); it != exact_.end()) {
            return &specs_[it->second];
        }
        if (auto it = folded_.find(foldKey(key)); it != folded_.end()) {
            return &specs_[it->second];
        }
        return nullptr;
    }

private:
    static std::string foldKey(std::string_view key)
    {
        std::string folded(key);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return folded;
    }

    std::vector<FieldSpec<T>> specs_;
    std::unordered_map<std::string_view, std::size_t> exact_;
    std::unordered_map<std::string, std::size_t> folded_;
};

template <class T>
concept TableRecord = requires(Tag<T> tag)
{
    {
        jsonFields(tag)
        } -> std::same_as<const Fields<T>&>;
};
template <class T>
concept CustomEncoded = requires(Writer& w, const T& v)
{
    jsonEncode(w, v);
};
template <class T>
concept CustomDecoded = requires(Reader& r, T& v)
{
    {
        jsonDecode(r, v)
        } -> std::same_as<bool>;
};

// ---------------------------------------------------------------------------
// Encoding of values

namespace detail {
template <class T> struct IsVector : std::false_type {
};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {
};
template <class T> struct IsOptional : std::false_type {
};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
};
template <class T> struct IsStringMap : std::false_type {
};
template <class V, class C, class A> struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {
};
template <class T>
concept Integer = std::is_integral_v<T> && !std::same_as<T, bool>;
} // namespace detail

void writeValue(Writer& w, const Value& value);
inline void writeValue(Writer& w, const std::string& text)
{
    w.string(text);
}
inline void writeValue(Writer& w, std::string_view text)
{
    w.string(text);
}
inline void writeValue(Writer& w, const SharedText& text)
{
    w.string(text.str());
}
inline void writeValue(Writer& w, const PackedText& text)
{
    w.string(text.str());
}
inline void writeValue(Writer& w, const HeaderLines& text)
{
    w.string(text.str());
}
inline void writeValue(Writer& w, const char* text)
{
    w.string(text);
}
inline void writeValue(Writer& w, bool flag)
{
    w.boolean(flag);
}
inline void writeValue(Writer& w, double number)
{
    w.real(number);
}

template <class Narrow> void writeValue(Writer& w, CompactInt<Narrow> number)
{
    w.integer(static_cast<std::int64_t>(number));
}
template <detail::Integer T> void writeValue(Writer& w, T number)
{
    if constexpr (std::is_signed_v<T>) {
        w.integer(static_cast<std::int64_t>(number));
    }
    else {
        w.unsignedInteger(static_cast<std::uint64_t>(number));
    }
}

template <class T>
requires CustomEncoded<T> || TableRecord<T>
void writeValue(Writer& w, const T& record);

// A value written ahead in compact form. A reply built as a map (keys in byte
// order) holds its records this way, so each record keeps its own field order,
// which a free-form Value would sort away. Meant for compact replies: inside an
// indented document the embedded text stays on one line.
struct Encoded {
    std::string text = "null";
};
using EncodedObject = std::map<std::string, Encoded>;
inline void writeValue(Writer& w, const Encoded& value)
{
    w.encoded(value.text);
}

template <class T, class A> void writeValue(Writer& w, const std::vector<T, A>& list)
{
    if (list.empty()) {
        w.null(); // the form of a list that holds nothing, unless its field says []
        return;
    }
    w.beginArray();
    for (const auto& item : list) {
        writeValue(w, item);
    }
    w.endArray();
}

template <class T> void writeValue(Writer& w, const std::optional<T>& maybe)
{
    if (maybe) {
        writeValue(w, *maybe);
    }
    else {
        w.null();
    }
}

template <class V, class C, class A> void writeValue(Writer& w, const std::map<std::string, V, C, A>& map)
{
    w.beginObject();
    for (const auto& [key, value] : map) { // std::string orders as unsigned bytes
        w.key(key);
        writeValue(w, value);
    }
    w.endObject();
}

template <class T> bool isEmptyValue(const T& value)
{
    if constexpr (std::same_as<T, std::string> || std::same_as<T, SharedText> || std::same_as<T, PackedText> ||
                  std::same_as<T, HeaderLines>) {
        return value.empty();
    }
    else if constexpr (std::same_as<T, bool>) {
        return !value;
    }
    else if constexpr (std::is_arithmetic_v<T> || IsCompactInt<T>::value) {
        return value == 0;
    }
    else if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value) {
        return value.empty();
    }
    else if constexpr (detail::IsOptional<T>::value) {
        return !value.has_value();
    }
    else if constexpr (std::same_as<T, Value>) {
        return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
    }
    else {
        return false; // a nested record is never empty
    }
}

template <class T> void writeFields(Writer& w, const T& record, const Fields<T>& fields)
{
    w.beginObject();
    for (const auto& spec : fields.specs()) {
        if (spec.presence != Presence::Always && spec.isEmpty(record)) {
            if (spec.presence == Presence::OmitEmpty) {
                continue;
            }
            w.key(spec.key);
            if (spec.presence == Presence::NullWhenEmpty) {
                w.null();
            }
            else {
                w.beginArray();
                w.endArray();
            }
            continue;
        }
        w.key(spec.key);
        spec.write(w, record);
    }
    w.endObject();
}

template <class T>
requires CustomEncoded<T> || TableRecord<T>
void writeValue(Writer& w, const T& record)
{
    if constexpr (CustomEncoded<T>) {
        jsonEncode(w, record);
    }
    else {
        writeFields(w, record, jsonFields(Tag<T>{}));
    }
}

// ---------------------------------------------------------------------------
// Decoding of values

inline bool readInto(Reader& r, std::string& out)
{
    return r.readString(out);
}
inline bool readInto(Reader& r, SharedText& out)
{
    std::string text = out.str();
    const bool ok = r.readString(text);
    if (text != out.str()) {
        out = r.textPool() != nullptr ? r.textPool()->intern(text) : SharedText(std::move(text));
    }
    return ok;
}
inline bool readInto(Reader& r, PackedText& out)
{
    if (r.packedTextsChecked()) {
        return r.checkString();
    }
    std::string text = out.str();
    const bool ok = r.readString(text);
    if (!(out == text)) {
        out = PackedText(text);
    }
    return ok;
}
// The site-wide lines take the reader's pool handles when it has one.
inline bool readInto(Reader& r, HeaderLines& out)
{
    std::string text = out.str();
    const bool ok = r.readString(text);
    if (!(out == text)) {
        out = r.textPool() != nullptr ? HeaderLines(text, *r.textPool()) : HeaderLines(text);
    }
    return ok;
}
inline bool readInto(Reader& r, bool& out)
{
    return r.readBool(out);
}
inline bool readInto(Reader& r, double& out)
{
    return r.readReal(out);
}
inline bool readInto(Reader& r, Value& out)
{
    return r.readValue(out);
}

// A number its table cannot take (full, or more than the open batch's share)
// fails the read as a number out of range would, instead of throwing.
template <class Narrow> bool readInto(Reader& r, CompactInt<Narrow>& out)
{
    return r.readAdmittedInteger(
        [](void* target, std::int64_t value) {
            const std::optional<CompactInt<Narrow>> held = CompactInt<Narrow>::tryFrom(value);
            if (held) {
                *static_cast<CompactInt<Narrow>*>(target) = *held;
            }
            return held.has_value();
        },
        &out);
}

template <detail::Integer T> bool readInto(Reader& r, T& out)
{
    if constexpr (std::is_signed_v<T>) {
        std::int64_t wide = out;
        if (!r.readInteger(wide, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(wide);
    }
    else {
        std::uint64_t wide = out;
        if (!r.readUnsigned(wide, std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(wide);
    }
    return true;
}

template <class T>
requires CustomDecoded<T> || TableRecord<T>
bool readInto(Reader& r, T& record);

template <class T, class A> bool readInto(Reader& r, std::vector<T, A>& list)
{
    if (r.takeNull()) {
        list.clear();
        return true;
    }
    if (r.peek() != Reader::Kind::BeginArray) {
        return r.typeMismatch("array");
    }
    list.clear();
    if (!r.beginArray()) {
        return false;
    }
    while (r.nextElement()) {
        if (!r.charge(Reader::kListElementCopies * sizeof(T))) {
            return false;
        }
        T item{};
        if (!readInto(r, item)) {
            return false;
        }
        list.push_back(std::move(item));
    }
    return r.ok();
}

template <class T> bool readInto(Reader& r, std::optional<T>& maybe)
{
    if (r.takeNull()) {
        maybe.reset();
        return true;
    }
    if (!maybe) {
        maybe.emplace();
    }
    return readInto(r, *maybe);
}

template <class V, class C, class A> bool readInto(Reader& r, std::map<std::string, V, C, A>& map)
{
    if (r.takeNull()) {
        map.clear();
        return true;
    }
    if (r.peek() != Reader::Kind::BeginObject) {
        return r.typeMismatch("object");
    }
    if (!r.beginObject()) {
        return false;
    }
    std::string key;
    while (r.nextKey(key)) {
        if (!r.charge(2 * (sizeof(typename std::map<std::string, V, C, A>::value_type) + Reader::kMapEntryOverhead))) {
            return false;
        }
        V value{};
        if (!readInto(r, value)) {
            return false;
        }
        map.insert_or_assign(key, std::move(value));
    }
    return r.ok();
}

template <class T> bool readFields(Reader& r, T& record, const Fields<T>& fields)
{
    if (r.takeNull()) {
        return true;
    }
    if (r.peek() != Reader::Kind::BeginObject) {
        return r.typeMismatch("object");
    }
    if (!r.beginObject()) {
        return false;
    }
    std::string key;
    while (r.nextKey(key)) {
        const FieldSpec<T>* spec = fields.find(key);
        if (spec == nullptr) {
            if (!r.skipValue()) {
                return false;
            }
            continue;
        }
        r.setFieldContext(spec->key);
        if (!spec->read(r, record)) {
            return false;
        }
    }
    return r.ok();
}

template <class T>
requires CustomDecoded<T> || TableRecord<T>
bool readInto(Reader& r, T& record)
{
    if constexpr (CustomDecoded<T>) {
        return jsonDecode(r, record);
    }
    else {
        return readFields(r, record, jsonFields(Tag<T>{}));
    }
}

// ---------------------------------------------------------------------------
// Declaring fields: field<&Record::Member>("key") or field<&Record::Member, Presence::OmitEmpty>("key").

namespace detail {
template <class M> struct MemberTraits;
template <class C, class V> struct MemberTraits<V C::*> {
    using Owner = C;
    using Type = V;
};
} // namespace detail

template <auto Member, Presence P = Presence::Always> constexpr auto field(std::string_view key)
{
    using Traits = detail::MemberTraits<decltype(Member)>;
    using Owner = typename Traits::Owner;
    using Type = typename Traits::Type;
    static_assert(!(P == Presence::Always && detail::IsVector<Type>::value),
                  "a list field must say whether it is omitted, null or [] when empty");
    return FieldSpec<Owner>{
        .key = key,
        .presence = P,
        .write = [](Writer& w, const Owner& o) { writeValue(w, o.*Member); },
        .isEmpty = [](const Owner& o) { return isEmptyValue(o.*Member); },
        .read = [](Reader& r, Owner& o) { return readInto(r, o.*Member); },
        .view = [](const Owner& o) { return viewOf(o.*Member); },
    };
}

template <class V> ValueView viewOf(const V& v)
{
    ValueView view;
    if constexpr (std::same_as<V, std::string> || std::same_as<V, SharedText>) {
        view.kind = ValueView::Kind::String;
        view.text = std::string_view(v);
    }
    else if constexpr (std::same_as<V, PackedText> || std::same_as<V, HeaderLines>) {
        view.kind = ValueView::Kind::String;
        view.held = std::make_shared<const std::string>(v.str());
        view.text = *view.held;
    }
    else if constexpr (std::same_as<V, bool>) {
        view.kind = ValueView::Kind::Bool;
        view.flag = v;
    }
    else if constexpr (IsCompactInt<V>::value) {
        view.kind = ValueView::Kind::Integer;
        view.integer = static_cast<std::int64_t>(v);
    }
    else if constexpr (detail::Integer<V>) {
        if constexpr (std::is_signed_v<V>) {
            view.kind = ValueView::Kind::Integer;
            view.integer = static_cast<std::int64_t>(v);
        }
        else if (static_cast<std::uint64_t>(v) <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            view.kind = ValueView::Kind::Integer;
            view.integer = static_cast<std::int64_t>(v);
        }
        else {
            view.kind = ValueView::Kind::Real;
            view.real = static_cast<double>(v);
        }
    }
    else if constexpr (std::is_floating_point_v<V>) {
        view.kind = ValueView::Kind::Real;
        view.real = static_cast<double>(v);
    }
    else if constexpr (detail::IsVector<V>::value) {
        if constexpr (std::same_as<typename V::value_type, std::string>) {
            view.kind = ValueView::Kind::StringList;
            view.items = v.data();
        }
        else if constexpr (std::same_as<typename V::value_type, SharedText>) {
            view.kind = ValueView::Kind::StringList;
            view.sharedItems = v.data();
        }
        else {
            view.kind = ValueView::Kind::RecordList;
        }
        view.count = v.size();
    }
    else if constexpr (std::same_as<V, Object>) {
        view.kind = ValueView::Kind::Map;
        view.object = &v;
    }
    else if constexpr (std::same_as<V, Value>) {
        view.kind = ValueView::Kind::Json;
        view.value = &v;
    }
    else if constexpr (detail::IsOptional<V>::value) {
        if (!v) {
            view.kind = ValueView::Kind::Null;
        }
        else {
            view = viewOf(*v);
        }
    }
    else {
        view.kind = ValueView::Kind::Record;
    }
    return view;
}

// The view of a field as the record's JSON form shows it: absent when the field
// is left out, null when it is written as null.
template <class T> ValueView fieldView(const FieldSpec<T>& spec, const T& record)
{
    if (spec.presence == Presence::OmitEmpty && spec.isEmpty(record)) {
        return ValueView{};
    }
    if (spec.presence == Presence::NullWhenEmpty && spec.isEmpty(record)) {
        ValueView null;
        null.kind = ValueView::Kind::Null;
        return null;
    }
    return spec.view(record);
}

} // namespace orv::json
