#pragma once

// The one JSON codec of the program.
//
// Writing: `Writer` streams a value into a string or an ostream, compact (replies:
// one value and a line feed) or indented by two spaces (files: no line feed after
// the last brace). Strings escape '"', '\\', control characters, '<', '>', '&',
// U+2028 and U+2029, and every byte that is not valid UTF-8 becomes U+FFFD. Floats
// take the shortest form that reads back to the same double, in fixed notation from
// 1e-6 up to 1e21 and in exponent form outside it; a non-finite float fails the
// write. Records write their fields in declared order; free-form maps in ascending
// byte order of their keys.
//
// Reading: `Reader` is a pull parser over text held in memory. Typed decoding goes
// straight into the records through their field tables, without a document tree,
// so a crawl file of any size costs only its records. Keys match a field exactly
// first and otherwise ignoring ASCII case; unknown keys are skipped; null leaves a
// scalar or a record unchanged and makes a list, a map or an optional absent.
// Strings repair invalid UTF-8 and lone surrogates to U+FFFD. Nesting deeper than
// `kMaxDepth` is a syntax error.
//
// Two modes. Strict (files): the text must be exactly one value and the first error
// of any kind fails the read. Lenient (request bodies): only the first value counts
// and bytes after it are ignored; a field of the wrong kind is skipped and the rest
// is decoded; malformed JSON leaves the whole record at its zero value.
//
// Records take part by declaring, next to the record,
//     const json::Fields<T>& jsonFields(json::Tag<T>);
// (found by argument-dependent lookup), or, for a record with its own rules,
//     void jsonEncode(json::Writer&, const T&);
//     bool jsonDecode(json::Reader&, T&);

#include "core/compact_int.h"
#include "core/packed_text.h"
#include "core/result.h"
#include "core/shared_text.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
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

// A free-form JSON value (an issue's evidence, a template's styles). Its objects
// keep their keys in ascending byte order, which is the order they are written in.
using Value = nlohmann::json;
// A free-form object: written in ascending byte order of its keys; a value of
// another kind than an object is a type error when read.
using Object = std::map<std::string, Value>;

inline constexpr int kMaxDepth = 512;

enum class Layout { Compact, Indented };
enum class Mode { Strict, Lenient };

// When a field's key is written.
enum class Presence {
    Always,              // scalars and records: always written (not allowed for lists: choose below)
    OmitEmpty,           // left out when empty: "", 0, false, no entries
    NullWhenEmpty,       // always written; an empty value is written as null
    EmptyArrayWhenEmpty, // always written; an empty list is written as []
};

template <class T> struct Tag {
};

// ---------------------------------------------------------------------------
// Writer

// Takes one piece of written text; false when the text can go nowhere (the
// reader of a streamed reply went away).
using ChunkTarget = std::function<bool(std::string_view)>;

class Writer {
public:
    // Appends to `out`.
    explicit Writer(std::string& out, Layout layout = Layout::Compact);
    // Buffers and writes to `out`; call finish() (or let the destructor do it).
    explicit Writer(std::ostream& out, Layout layout = Layout::Compact);
    // Buffers up to about `chunkBytes` and hands each full piece to `target`;
    // finish() (or the destructor) hands over the rest. After the target has
    // refused a piece, failed() is true and later text is dropped.
    Writer(ChunkTarget target, Layout layout, std::size_t chunkBytes);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t number);
    void unsignedInteger(std::uint64_t number);
    void real(double number);
    void boolean(bool flag);
    void null();
    // A value already in compact JSON form, put in as it stands (see Encoded).
    void encoded(std::string_view compactJson);

    // The line feed that ends a reply, after the top-level value.
    void lineFeed();

    // The first failure: a non-finite float, or the stream refusing the bytes.
    [[nodiscard]] Status status() const;
    // Whether the output has refused text; a long write checks it to stop early.
    bool failed() const { return writeFailed_; }
    // Flushes buffered bytes to the stream.
    Status finish();

private:
    void beforeValue();
    void newline();
    void put(std::string_view bytes);
    void flushIfLarge();

    struct Level {
        bool isObject;
        bool empty;
    };

    std::string ownBuffer_;
    std::string* out_;
    std::ostream* stream_ = nullptr;
    ChunkTarget target_;
    std::size_t chunkBytes_ = 0;
    bool writeFailed_ = false;
    Layout layout_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
    std::string error_;
};

// Escapes `text` as a JSON string with its quotes, the way Writer::string does.
void appendQuoted(std::string& out, std::string_view text);
// The shortest form of a finite double as the writer prints it.
std::string formatReal(double number);

// ---------------------------------------------------------------------------
// Reader

class Reader {
public:
    enum class Kind { BeginObject, BeginArray, String, Number, Bool, Null, End, Invalid };

    Reader(std::string_view text, Mode mode);

    Mode mode() const { return mode_; }

    // The kind of the next value (white space skipped).
    Kind peek();

    // Every read operation returns false when decoding must stop; the error is then
    // in error(). A value of another kind than asked for is a type error: in strict
    // mode it stops decoding, in lenient mode the value is skipped and the call
    // returns true with the target untouched.
    bool readString(std::string& out);
    bool readInteger(std::int64_t& out, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                     std::int64_t max = std::numeric_limits<std::int64_t>::max());
    bool readUnsigned(std::uint64_t& out, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
    bool readReal(double& out);
    bool readBool(bool& out);
    bool readValue(Value& out);
    bool skipValue();

    // Object and array iteration:
    //     if (!r.beginObject()) return false;
    //     std::string key;
    //     while (r.nextKey(key)) { ...read the value... }
    //     return r.ok();
    // beginObject/beginArray must only be called when peek() says so.
    bool beginObject();
    bool nextKey(std::string& key);
    bool beginArray();
    bool nextElement();

    // Consumes null when it is next; true when it did.
    bool takeNull();

    // Reports that the next value is not of the kind `expected` names. Strict mode:
    // decoding stops (false). Lenient mode: the error is kept as the first skipped
    // one, the value is stepped over, and decoding goes on (true). A decoder that
    // must leave its target untouched checks the kind before it writes anything.
    bool typeMismatch(std::string_view expected);

    // After the top-level value: strict mode requires the rest to be white space.
    bool finishDocument();

    bool ok() const { return fatal_.empty(); }
    // The fatal error, or else the first skipped type error (lenient mode).
    const std::string& error() const { return fatal_.empty() ? firstTypeError_ : fatal_; }
    bool syntaxFailed() const { return syntaxFailed_; }

    // For field decoders that report their own context.
    void setFieldContext(std::string_view key) { fieldContext_ = key; }

private:
    void skipSpace();
    bool syntaxError(std::string_view what);
    bool expect(char c);
    bool parseString(std::string& out);
    bool scanNumber(std::string_view& literal);
    bool readValueAt(Value* out);
    bool enter();
    std::string where() const;

    std::string_view text_;
    std::size_t pos_ = 0;
    Mode mode_;
    int depth_ = 0;
    std::vector<bool> firstMember_;
    std::string fatal_;
    std::string firstTypeError_;
    bool syntaxFailed_ = false;
    std::string_view fieldContext_;
};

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
    // Holds the unpacked text `text` views when the field is a packed text.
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
    if constexpr (std::same_as<T, std::string> || std::same_as<T, SharedText> || std::same_as<T, PackedText>) {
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
        out = SharedText(std::move(text));
    }
    return ok;
}
inline bool readInto(Reader& r, PackedText& out)
{
    std::string text = out.str();
    const bool ok = r.readString(text);
    if (!(out == text)) {
        out = PackedText(text);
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

template <class Narrow> bool readInto(Reader& r, CompactInt<Narrow>& out)
{
    std::int64_t wide = out;
    if (!r.readInteger(wide)) {
        return false;
    }
    out = wide;
    return true;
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
        key,
        P,
        [](Writer& w, const Owner& o) { writeValue(w, o.*Member); },
        [](const Owner& o) { return isEmptyValue(o.*Member); },
        [](Reader& r, Owner& o) { return readInto(r, o.*Member); },
        [](const Owner& o) { return viewOf(o.*Member); },
    };
}

template <class V> ValueView viewOf(const V& v)
{
    ValueView view;
    if constexpr (std::same_as<V, std::string> || std::same_as<V, SharedText>) {
        view.kind = ValueView::Kind::String;
        view.text = std::string_view(v);
    }
    else if constexpr (std::same_as<V, PackedText>) {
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

// ---------------------------------------------------------------------------
// Whole documents

// Compact form followed by one line feed: the body of a reply.
template <class T> std::string toReply(const T& value)
{
    std::string out;
    {
        Writer w(out, Layout::Compact);
        writeValue(w, value);
    }
    out += '\n';
    return out;
}

// Compact form without a line feed.
template <class T> std::string toCompact(const T& value)
{
    std::string out;
    Writer w(out, Layout::Compact);
    writeValue(w, value);
    return out;
}

// The value as an Encoded piece of a map-built reply.
template <class T> Encoded encoded(const T& value)
{
    return Encoded{toCompact(value)};
}

// Indented form of a file; fails on a non-finite float.
template <class T> Result<std::string> toIndented(const T& value)
{
    std::string out;
    Writer w(out, Layout::Indented);
    writeValue(w, value);
    if (Status st = w.status(); !st) {
        return st.error();
    }
    return out;
}

// Streams the indented form into `out`.
template <class T> Status writeIndented(std::ostream& out, const T& value)
{
    Writer w(out, Layout::Indented);
    writeValue(w, value);
    return w.finish();
}

// A file's text: exactly one value; the first error of any kind fails.
template <class T> Status decodeStrict(std::string_view text, T& out)
{
    Reader r(text, Mode::Strict);
    if (!readInto(r, out) || !r.finishDocument()) {
        return makeError(r.error());
    }
    return ok();
}

// A request body: the first value only. Fields of the wrong kind are skipped and
// reported in the returned error; malformed JSON resets `out` to its zero value.
template <class T> Status decodeLenient(std::string_view text, T& out)
{
    Reader r(text, Mode::Lenient);
    if (!readInto(r, out) || !r.finishDocument()) {
        if (r.syntaxFailed()) {
            out = T{};
        }
        return makeError(r.error());
    }
    if (!r.error().empty()) {
        return makeError(r.error());
    }
    return ok();
}

// The decoded record of a request body, whatever the body holds.
template <class T> T decodeBody(std::string_view text)
{
    T out{};
    (void)decodeLenient(text, out);
    return out;
}

} // namespace orv::json
