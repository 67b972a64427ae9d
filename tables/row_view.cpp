/*
 * Turns the values of a table row into the types that rules and sorting need, and maps key names
 * to positions in the row's form. A schema hands its keys to setKeys, which builds the look-ups a
 * view uses to fetch a ValueView; the readers then switch on its kind. A value may come as a typed
 * field or as parsed JSON, and both go through the same parsing and formatting helpers. Nothing is
 * kept between calls: a text that has to be built goes into a string the caller owns.
 */
#include "tables/row_view.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace orv {

namespace {

// Kept in the order of RowKey, whose numbers index this array. Two swapped names still compile,
// but every rule on those keys then reads the wrong column.
constexpr std::array<std::string_view, kRowKeyCount> kRowKeyNames{
    "status",
    "target_status",
    "final_status",
    "canonical_status",
    "issue",
    "detail",
    "chain",
    "url",
    "title",
    "description",
    "canonical",
    "hreflang",
    "amphtml",
    "amp",
    "has_schema",
    "schema_types",
    "h2_count",
    "custom_matches",
    "custom_extracts",
    "img_count",
    "img_no_alt",
    "word_count",
    "content_type",
    "is_https",
    "hsts",
    "csp",
    "x_frame_options",
    "mixed_content_count",
    "insecure_forms",
    "in_sitemap",
    "meta_keywords",
    "keywords",
    "ext_scripts",
    "int_scripts",
    "rel_next",
    "rel_prev",
    "indexed",
    "nofollow",
    "robots_tag",
    "meta_refresh",
    "http_refresh",
    "viewport",
    "is_internal",
    "external",
    "is_external",
    "rel",
    "type",
    "link_type",
    "readability",
    "url_issues",
    "ps_mobile",
    "ps_desktop",
    "ps_seo",
    "ps_error",
};

// Casting a double outside the 64-bit range is undefined behaviour, so NaN and both ends are
// settled before the cast. 2.9 gives 2, -2.9 gives -2 and 1e30 gives the maximum.
std::int64_t truncateToInt(double number)
{
    if (std::isnan(number)) {
        return 0;
    }
    // A double holds 2^63 exactly, while the largest 64-bit integer, 2^63 - 1, would round up to
    // it. Hence >= below: 2^63 itself is already too large.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (number >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly less, because -2^63 is the 64-bit minimum itself and casts without loss.
    if (number < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(number); // truncates toward zero
}

// Plain decimal notation only: an optional sign, digits with an optional
// fraction, an optional exponent. Hexadecimal forms and the spelled-out
// infinities and NaN are not numbers here.
bool isDecimalNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." and
    // a bare sign are not.
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return false;
        }
    }
    return i == text.size();
}

// The grammar check comes first because from_chars alone would accept "inf" and "nan". "+2.5e1"
// gives 25, "1e999" gives nothing.
std::optional<double> readDecimalNumber(std::string_view text)
{
    if (!isDecimalNumber(text)) {
        return std::nullopt;
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1); // from_chars takes no plus sign
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        return std::nullopt; // out of range: not a 64-bit float
    }
    return number;
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b)
{
    return equalsIgnoreAsciiCase(a, b);
}

// 9007199254740993, which is 2^53 + 1, is written as 9007199254740992, the double it rounds to; up
// to 2^53 the digits are exact.
void appendIntegerText(std::string& out, std::int64_t number)
{
    // The row's JSON form carries every number as a 64-bit float: beyond 2^53
    // an integer reads as the nearest float, and so does its text.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (number > kExact || number < -kExact) {
        out += fixedDecimal(static_cast<double>(number));
        return;
    }
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

// Appends to whatever `out` holds, so a caller that reuses a string clears it first. Nested arrays
// flatten: ["a",["b",3]] gives "a b 3". An item without text still gets its separator, so
// ["a",null,"b"] has two spaces in the middle.
void appendJsonText(std::string& out, const json::Value& value)
{
    switch (value.type()) {
    case json::Value::value_t::string:
        out += value.get_ref<const std::string&>();
        break;
    case json::Value::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case json::Value::value_t::number_integer:
        appendIntegerText(out, value.get<std::int64_t>());
        break;
    // An unsigned value may exceed the signed range that appendIntegerText takes, so it goes
    // through the double at once; below 2^53 the digits are the same.
    case json::Value::value_t::number_unsigned:
        out += fixedDecimal(static_cast<double>(value.get<std::uint64_t>()));
        break;
    case json::Value::value_t::number_float:
        out += fixedDecimal(value.get<double>());
        break;
    case json::Value::value_t::array: {
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ' ';
            }
            first = false;
            appendJsonText(out, item);
        }
        break;
    }
    default:
        break; // objects, null, binary: no text
    }
}

} // namespace

std::string_view rowKeyName(RowKey key)
{
    return kRowKeyNames[static_cast<std::size_t>(key)];
}

// Has to run before the schema is used, as in RecordSchema's constructor, because ruleIndex_
// starts filled with 0, a valid position, and not with -1. keys_ and index_ hold views, so the
// characters of the names must live as long as the schema.
void RowSchema::setKeys(std::vector<std::string_view> keys, std::vector<ColumnKind> kinds)
{
    keys_ = std::move(keys);
    kinds_ = std::move(kinds);
    index_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        index_.try_emplace(keys_[i], static_cast<int>(i));
    }
    // Comes after index_ is filled, because indexOf reads it. A rule key that this row type lacks
    // gets -1, which RowView::atIndex turns into an absent value.
    for (std::size_t k = 0; k < kRowKeyCount; ++k) {
        ruleIndex_[k] = indexOf(kRowKeyNames[k]);
    }
}

int RowSchema::indexOf(std::string_view key) const
{
    auto it = index_.find(key);
    return it == index_.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------
// Value readers

std::string fixedDecimal(double number)
{
    // Fixed notation of a double needs at most 309 integer digits or 1074
    // fraction digits (the smallest subnormal).
    char buffer[1100];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// The result may point into the value's own text, a literal or `scratch`. A second call with the
// same `scratch` can overwrite the first result, so code holding two results at once needs two
// strings.
std::string_view stringValue(const ValueView& value, std::string& scratch)
{
    using Kind = ValueView::Kind;
    switch (value.kind) {
    case Kind::String:
        return value.text;
    case Kind::Integer:
        scratch.clear();
        appendIntegerText(scratch, value.integer);
        return scratch;
    case Kind::Real:
        scratch = fixedDecimal(value.real);
        return scratch;
    case Kind::Bool:
        return value.flag ? "true" : "false";
    case Kind::StringList:
        scratch.clear();
        for (std::size_t i = 0; i < value.count; ++i) {
            if (i > 0) {
                scratch += ' ';
            }
            scratch += value.item(i);
        }
        return scratch;
    // Agrees with a JSON array of objects: three records give two spaces, and one record gives the
    // same empty text as none.
    case Kind::RecordList:
        // Each item is an object, whose text is empty.
        scratch.assign(value.count > 0 ? value.count - 1 : 0, ' ');
        return scratch;
    case Kind::Json:
        scratch.clear();
        appendJsonText(scratch, *value.value);
        return scratch;
    case Kind::Absent:
    case Kind::Null:
    case Kind::Map:
    case Kind::Record:
        break;
    }
    return {};
}

std::string stringValue(const ValueView& value)
{
    std::string scratch;
    std::string_view text = stringValue(value, scratch);
    return std::string(text);
}

// Overflow clamps, yet every character is still checked: twenty nines give the maximum, twenty
// nines and an "x" give nothing. Spaces are not accepted, so callers trim first.
std::optional<std::int64_t> readDecimalInteger(std::string_view text)
{
    bool negative = false;
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range includes the 64-bit minimum.
    std::int64_t value = 0;
    bool overflow = false;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (!overflow) {
            // Tests that value * 10 - digit stays in range without computing it. With value
            // -922337203685477580, digit 8 gives the bound -922337203685477580, so the step is
            // taken and lands on the minimum; digit 9 gives -922337203685477579, so it overflows.
            if (value < (kMin + digit) / 10) {
                overflow = true;
            }
            else {
                value = value * 10 - digit;
            }
        }
    }
    if (overflow) {
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    }
    if (!negative) {
        // The minimum has no positive counterpart and negating it would overflow, so
        // 9223372036854775808 becomes the maximum.
        if (value == kMin) {
            return std::numeric_limits<std::int64_t>::max();
        }
        return -value;
    }
    return value;
}

// Text follows the integer grammar, so "12.7" reads as 0 while the float 12.7 reads as 12. An
// absent value is 0 too; a rule that must tell it from a stored 0 needs numberValue.
std::int64_t intValue(const ValueView& value)
{
    using Kind = ValueView::Kind;
    switch (value.kind) {
    case Kind::String:
        return readDecimalInteger(trimSpace(value.text)).value_or(0);
    case Kind::Integer:
        return value.integer;
    case Kind::Real:
        return truncateToInt(value.real);
    case Kind::Json:
        if (value.value->is_string()) {
            return readDecimalInteger(trimSpace(value.value->get_ref<const std::string&>())).value_or(0);
        }
        if (value.value->is_number_integer()) {
            return value.value->get<std::int64_t>();
        }
        if (value.value->is_number()) {
            return truncateToInt(value.value->get<double>());
        }
        return 0;
    default:
        return 0;
    }
}

std::optional<double> numberValue(const ValueView& value)
{
    using Kind = ValueView::Kind;
    switch (value.kind) {
    case Kind::String:
        return readDecimalNumber(trimSpace(value.text));
    case Kind::Integer:
        return static_cast<double>(value.integer);
    case Kind::Real:
        return value.real;
    case Kind::Json:
        if (value.value->is_string()) {
            return readDecimalNumber(trimSpace(value.value->get_ref<const std::string&>()));
        }
        if (value.value->is_number()) {
            return value.value->get<double>();
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Text is not trimmed, so " yes" is false. A number is no flag: the text "1" is true, the integer
// 1 is false.
bool boolValue(const ValueView& value)
{
    using Kind = ValueView::Kind;
    std::string_view text;
    if (value.kind == Kind::Bool) {
        return value.flag;
    }
    if (value.kind == Kind::String) {
        text = value.text;
    }
    else if (value.kind == Kind::Json && value.value->is_boolean()) {
        return value.value->get<bool>();
    }
    else if (value.kind == Kind::Json && value.value->is_string()) {
        text = value.value->get_ref<const std::string&>();
    }
    else {
        return false;
    }
    return equalsAsciiNoCase(text, "true") || equalsAsciiNoCase(text, "yes") || text == "1";
}

std::size_t listSize(const ValueView& value)
{
    using Kind = ValueView::Kind;
    if (value.kind == Kind::StringList || value.kind == Kind::RecordList) {
        return value.count;
    }
    if (value.kind == Kind::Json && value.value->is_array()) {
        return value.value->size();
    }
    return 0;
}

std::vector<std::string> arrayValue(const ValueView& value)
{
    using Kind = ValueView::Kind;
    std::vector<std::string> items;
    if (value.kind == Kind::StringList) {
        items.reserve(value.count);
        for (std::size_t i = 0; i < value.count; ++i) {
            items.push_back(value.item(i));
        }
    }
    else if (value.kind == Kind::RecordList) {
        items.assign(value.count, std::string());
    }
    else if (value.kind == Kind::Json && value.value->is_array()) {
        for (const auto& item : *value.value) {
            std::string text;
            appendJsonText(text, item);
            items.push_back(std::move(text));
        }
    }
    return items;
}

// Items are compared whole and with letter case. The first branch can stop early and avoids
// building the vector that the general path needs.
bool listContains(const ValueView& value, std::string_view item)
{
    if (value.kind == ValueView::Kind::StringList) {
        for (std::size_t i = 0; i < value.count; ++i) {
            if (value.item(i) == item) {
                return true;
            }
        }
        return false;
    }
    for (const auto& text : arrayValue(value)) {
        if (text == item) {
            return true;
        }
    }
    return false;
}

namespace {

bool isAscii(std::string_view text)
{
    for (char c : text) {
        // char may be signed, which would make bytes from 0x80 up negative and let them pass as
        // ASCII without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

bool containsLowered(std::string_view text, std::string_view needle)
{
    if (needle.empty()) {
        return true;
    }
    if (isAscii(text)) {
        // Lower-casing keeps the length of ASCII text, so a shorter text cannot
        // hold the needle; a needle with other characters never matches it.
        if (text.size() < needle.size()) {
            return false;
        }
        const char first = needle.front();
        // Cannot wrap below zero thanks to the size check above. For "Redirect" and "direct" it is
        // 8 - 6 = 2, the very start where the match is found.
        const std::size_t last = text.size() - needle.size();
        for (std::size_t i = 0; i <= last; ++i) {
            if (asciiLower(text[i]) != first) {
                continue;
            }
            std::size_t j = 1;
            while (j < needle.size() && asciiLower(text[i + j]) == needle[j]) {
                ++j;
            }
            if (j == needle.size()) {
                return true;
            }
        }
        return false;
    }
    // Lower-casing other characters may change the byte length, so the size test does not apply
    // and a lowered copy is searched.
    return toLowerText(text).find(needle) != std::string::npos;
}

bool equalsLowered(std::string_view text, std::string_view lowered)
{
    if (isAscii(text)) {
        // With equal sizes the only possible start is 0, so containing the text means being equal
        // to it.
        return text.size() == lowered.size() && containsLowered(text, lowered);
    }
    return toLowerText(text) == lowered;
}

} // namespace orv
