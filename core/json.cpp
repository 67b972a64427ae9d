/*
 * Writes JSON text piece by piece and reads it back by pulling one value at a time. The writer
 * appends to a caller's string, or to its own buffer that is drained to a stream or a callback as
 * it grows; a stack of open levels decides where commas and indentation go. The reader walks a
 * view that is either the whole text or a window refilled from a source: peek classifies the next
 * value, a typed read consumes it, and nextKey or nextElement moves between members. Both keep
 * their first error, so a caller may run on and check the outcome at the end.
 */
#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace orv::json {

namespace {

// Buffered bytes at which a stream writer drains. It is a threshold and not a limit, since the
// check comes after a value has been appended whole.
constexpr std::size_t kStreamChunk = 64 * 1024;
constexpr char kHex[] = "0123456789abcdef";

// Bytes that a string may carry as they are: printable ASCII except the quote,
// the backslash and the three characters that must not open markup when a reply
// is pasted into a page.
constexpr bool plainByte(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendUnicodeEscape(std::string& out, unsigned value)
{
    out += "\\u";
    out += kHex[(value >> 12) & 0xF];
    out += kHex[(value >> 8) & 0xF];
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

const char* kindName(Reader::Kind kind)
{
    switch (kind) {
    case Reader::Kind::BeginObject:
        return "object";
    case Reader::Kind::BeginArray:
        return "array";
    case Reader::Kind::String:
        return "string";
    case Reader::Kind::Number:
        return "number";
    case Reader::Kind::Bool:
        return "boolean";
    case Reader::Kind::Null:
        return "null";
    // typeMismatch turns these two into syntax errors before it asks for a name, so they only need
    // to satisfy the switch.
    case Reader::Kind::End:
    case Reader::Kind::Invalid:
        break;
    }
    return "nothing";
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Judges by spelling and not by value: 1.0 and 1e3 count as reals although both are whole numbers.
bool isIntegerLiteral(std::string_view literal)
{
    return literal.find_first_of(".eE") == std::string_view::npos;
}

// Whether an out-of-range literal is too small (it then reads as zero) rather than
// too large: the decimal exponent of its first significant digit is negative.
bool underflows(std::string_view literal)
{
    // Expects a literal that scanNumber has accepted, so it is not empty and its digits need no
    // checking. `magnitude` becomes the power of ten of the first non-zero digit: 0.001 gives -3
    // and 250 gives 2. Adding the written exponent tells the direction: 0.001e-400 comes to -403,
    // too small, and 1e400 comes to 400, too large.
    std::size_t i = (literal.front() == '-') ? 1 : 0;
    long magnitude = 0;
    bool seenSignificant = false;
    bool afterPoint = false;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (!seenSignificant) {
            if (c != '0') {
                seenSignificant = true;
                if (afterPoint) {
                    --magnitude;
                }
            }
            else if (afterPoint) {
                --magnitude;
            }
        }
        else if (!afterPoint) {
            ++magnitude;
        }
    }
    // Only zeros were seen, so the value is zero whatever the exponent says.
    if (!seenSignificant) {
        return true;
    }
    long exponent = 0;
    if (i < literal.size()) {
        ++i;
        bool negative = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            negative = literal[i] == '-';
            ++i;
        }
        for (; i < literal.size(); ++i) {
            // Capped at each digit so that an absurdly long exponent can't overflow the long.
            exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000L);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return magnitude + exponent < 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Writing

void appendQuoted(std::string& out, std::string_view text)
{
    // Copies runs of plain bytes in one append and stops only at a byte that needs a decision, so
    // ordinary text costs few calls. The result is valid UTF-8 even when the input is not.
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && plainByte(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i >= text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: // other control characters and < > &
                appendUnicodeEscape(out, c);
                break;
            }
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t cp = decodeUtf8(text, i);
        // One consumed byte together with U+FFFD marks a broken sequence. A genuine U+FFFD in the
        // text takes three bytes and falls through to the plain copy below.
        if (cp == kReplacementChar && i - start == 1) {
            out += "\\ufffd";
        }
        else if (cp == 0x2028 || cp == 0x2029) {
            appendUnicodeEscape(out, static_cast<unsigned>(cp));
        }
        else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
}

std::string formatReal(double number)
{
    // Without a precision to_chars gives the shortest digits that read back to the same double.
    // Fixed form stops below 1e21, so at most 21 integer digits are needed, and 64 bytes hold
    // either form. Infinity and NaN must be kept out by the caller, as Writer::real does.
    char buffer[64];
    const double magnitude = std::fabs(number);
    const bool exponentForm = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    const auto fmt = exponentForm ? std::chars_format::scientific : std::chars_format::fixed;
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, fmt);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (exponentForm) {
        // A negative exponent keeps one digit where it needs only one: 1e-7, not 1e-07.
        const std::size_t n = text.size();
        // For 1e-07 the length is 5, so the test looks at 'e', '-' and '0' from index 1 on and the
        // erase removes index 3. Two-digit exponents such as 1e-10 have '1' there and stay.
        if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
            text.erase(n - 2, 1);
        }
    }
    return text;
}

// Appends straight to the caller's string, which must outlive the writer; there is nothing to
// flush in this form.
Writer::Writer(std::string& out, Layout layout) : out_(&out), layout_(layout) {}

// Output collects in the writer's own buffer, so the value methods append through out_ without
// knowing where the bytes end up.
Writer::Writer(std::ostream& out, Layout layout) : out_(&ownBuffer_), stream_(&out), layout_(layout) {}

Writer::Writer(ChunkTarget target, Layout layout, std::size_t chunkBytes)
    : out_(&ownBuffer_), target_(std::move(target)), chunkBytes_(std::max<std::size_t>(1, chunkBytes)), layout_(layout)
{
    // The extra eighth leaves room for the value that crosses the threshold, which usually saves a
    // reallocation. The chunk size is at least 1, so an empty buffer can't count as full.
    ownBuffer_.reserve(chunkBytes_ + chunkBytes_ / 8);
}

Writer::~Writer()
{
    // Sends what is still buffered. The status is lost here, so a caller that needs to know
    // whether the last bytes got out must call finish itself before destruction.
    if (stream_ != nullptr || target_) {
        (void)finish();
    }
}

void Writer::put(std::string_view bytes)
{
    out_->append(bytes);
}

void Writer::flushIfLarge()
{
    // Called after strings, encoded pieces and closing brackets. Numbers, booleans and nulls skip
    // the check and wait for the next of those, so a long array of numbers stays in the buffer
    // until it closes.
    if (stream_ != nullptr && ownBuffer_.size() >= kStreamChunk) {
        (void)finish();
    }
    else if (target_ && ownBuffer_.size() >= chunkBytes_) {
        (void)finish();
    }
}

void Writer::newline()
{
    // Two spaces for each open level. The closing methods pop their level first, which puts the
    // bracket in line with the start of its parent's members.
    out_->push_back('\n');
    out_->append(levels_.size() * 2, ' ');
}

void Writer::beforeValue()
{
    // Settles the separator for whatever comes next, so every value method and key must call it
    // before appending. A value after a key needs none, because the key has already placed the
    // comma; a value outside all containers needs none either.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) {
        return;
    }
    Level& level = levels_.back();
    if (!level.empty) {
        out_->push_back(',');
    }
    level.empty = false;
    if (layout_ == Layout::Indented) {
        newline();
    }
}

void Writer::key(std::string_view name)
{
    // The key takes the comma and the new line on behalf of the whole member. afterKey_ is raised
    // only at the end, since beforeValue would otherwise consume it here and the value would get a
    // comma of its own.
    beforeValue();
    appendQuoted(*out_, name);
    out_->push_back(':');
    if (layout_ == Layout::Indented) {
        out_->push_back(' ');
    }
    afterKey_ = true;
}

void Writer::beginObject()
{
    beforeValue();
    out_->push_back('{');
    // Pushed after beforeValue, which has to see the parent's level. The new level starts out
    // empty, so its first member gets no comma.
    levels_.push_back({true, true});
}

void Writer::endObject()
{
    // Needs an open level; calling it without a matching beginObject would read from an empty
    // stack. An object without members closes on the same line, giving {} in the indented layout
    // too.
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty && layout_ == Layout::Indented) {
        newline();
    }
    out_->push_back('}');
    flushIfLarge();
}

void Writer::beginArray()
{
    beforeValue();
    out_->push_back('[');
    levels_.push_back({false, true});
}

void Writer::endArray()
{
    // Mirrors endObject: the level is popped before the line break, and an empty array stays [].
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty && layout_ == Layout::Indented) {
        newline();
    }
    out_->push_back(']');
    flushIfLarge();
}

void Writer::string(std::string_view text)
{
    beforeValue();
    appendQuoted(*out_, text);
    flushIfLarge();
}

void Writer::encoded(std::string_view compactJson)
{
    // The bytes go in unchecked and are not indented again, so they must already form one complete
    // JSON value; anything else breaks the surrounding text.
    beforeValue();
    put(compactJson);
    flushIfLarge();
}

void Writer::integer(std::int64_t number)
{
    beforeValue();
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
    // can't run out of room and its error code needs no look.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void Writer::unsignedInteger(std::uint64_t number)
{
    beforeValue();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void Writer::real(double number)
{
    beforeValue();
    if (!std::isfinite(number)) {
        // The first error wins, so a later NaN doesn't hide the place where things first went
        // wrong.
        if (error_.empty()) {
            error_ = "json: unsupported value: " + std::string(std::isnan(number) ? "NaN" : "Inf");
        }
        put("null"); // keeps the text well formed; the status says the write failed
        return;
    }
    put(formatReal(number));
}

void Writer::boolean(bool flag)
{
    beforeValue();
    put(flag ? "true" : "false");
}

void Writer::null()
{
    beforeValue();
    put("null");
}

Status Writer::status() const
{
    if (!error_.empty()) {
        return makeError(error_);
    }
    return ok();
}

void Writer::lineFeed()
{
    // Bypasses beforeValue, so no comma or level is affected. It suits a break after a finished
    // top-level value.
    out_->push_back('\n');
}

Status Writer::finish()
{
    // Also serves as the intermediate flush, so it may run any number of times and the writer
    // stays usable afterwards. With a caller's string as output it only reports the status.
    if (target_) {
        // Once the target has refused, later bytes are dropped: the producer
        // is on its way out and only its checks of failed() remain.
        if (!ownBuffer_.empty() && !writeFailed_ && !target_(ownBuffer_)) {
            writeFailed_ = true;
            if (error_.empty()) {
                error_ = "json: the reader went away";
            }
        }
        // Cleared even after a refusal, so a producer that keeps writing doesn't pile up memory
        // for a reader that is gone.
        ownBuffer_.clear();
        return status();
    }
    if (stream_ != nullptr && !ownBuffer_.empty()) {
        stream_->write(ownBuffer_.data(), static_cast<std::streamsize>(ownBuffer_.size()));
        ownBuffer_.clear();
        // A stream reports failure through its state, so it is tested after the write. The buffer
        // is already cleared by then, and the lost bytes are not tried again.
        if (!*stream_) {
            writeFailed_ = true;
            if (error_.empty()) {
                error_ = "json: the output stream refused the data";
            }
        }
    }
    return status();
}

void writeValue(Writer& w, const Value& value)
{
    // Recurses once for each level of nesting, so a very deep value costs stack. Integers keep
    // their signed or unsigned type on the way, because a detour through double would lose digits
    // above 2^53.
    switch (value.type()) {
    case Value::value_t::boolean:
        w.boolean(value.get<bool>());
        break;
    case Value::value_t::number_integer:
        w.integer(value.get<std::int64_t>());
        break;
    case Value::value_t::number_unsigned:
        w.unsignedInteger(value.get<std::uint64_t>());
        break;
    case Value::value_t::number_float:
        w.real(value.get<double>());
        break;
    case Value::value_t::string:
        w.string(value.get_ref<const std::string&>());
        break;
    case Value::value_t::array:
        w.beginArray();
        for (const auto& item : value) {
            writeValue(w, item);
        }
        w.endArray();
        break;
    case Value::value_t::object:
        w.beginObject();
        for (const auto& [key, item] : value.items()) {
            w.key(key);
            writeValue(w, item);
        }
        w.endObject();
        break;
    case Value::value_t::null:
    // Binary and discarded values have no JSON form; null keeps the text well formed and the
    // member in its place.
    case Value::value_t::binary:
    case Value::value_t::discarded:
        w.null();
        break;
    }
}

// ---------------------------------------------------------------------------
// Reading

Reader::Reader(std::string_view text, Mode mode) : text_(text), mode_(mode) {}

Reader::Reader(ReadMore source, Mode mode, std::size_t windowBytes)
    : source_(std::move(source)), windowBytes_(std::max<std::size_t>(windowBytes, 64)), atEnd_(false), mode_(mode)
{
}

bool Reader::fill(std::size_t need)
{
    // True when `need` bytes are readable from pos_ on. False means that the input ended or failed
    // first; callers may ignore it where their own length checks catch the shortage.
    if (text_.size() - pos_ >= need) {
        return true;
    }
    return refill(need);
}

bool Reader::refill(std::size_t need)
{
    // Loops because a source may deliver less than asked. Any refill can move the unread bytes and
    // reset pos_, so string views and saved positions taken before it are no longer valid.
    while (!atEnd_ && text_.size() - pos_ < need) {
        // The window's block keeps its size between reads: a source that
        // hands over a few bytes at a time costs those bytes, not the block.
        std::size_t have = text_.size();
        // Drops the consumed bytes by sliding the rest to the front; the regions may overlap,
        // hence memmove. base_ counts what was dropped, so base_ + pos_ stays the offset in the
        // whole input.
        if (pos_ > 0) {
            std::memmove(window_.data(), window_.data() + pos_, have - pos_);
            have -= pos_;
            base_ += pos_;
            pos_ = 0;
        }
        // A window full of one unfinished number grows by another window.
        const std::size_t room = have + windowBytes_ / 2 > windowBytes_ ? windowBytes_ : windowBytes_ - have;
        if (window_.size() < have + room) {
            window_.resize(have + room);
        }
        Result<std::size_t> got = source_(window_.data() + have, room);
        // Clamped, so a source that reports more than it was offered can't push the view past the
        // block.
        const std::size_t added = got ? std::min(*got, room) : 0;
        text_ = std::string_view(window_.data(), have + added);
        if (!got) {
            atEnd_ = true;
            // A failed source ends the input but keeps its own message. Later complaints about the
            // sudden end don't replace it.
            if (fatal_.empty()) {
                fatal_ = got.error().message;
            }
        }
        else if (added == 0) {
            // Zero bytes without an error is how a source signals its end; it isn't asked again.
            atEnd_ = true;
        }
    }
    return text_.size() - pos_ >= need;
}

void Reader::fillNumber()
{
    // Brings the whole number and the byte that ends it into the window, so that scanNumber can
    // hand out one unbroken view. It accepts any byte a number may contain and leaves the grammar
    // to scanNumber. The scan restarts at pos_ after each refill, because the bytes may have
    // moved.
    for (;;) {
        std::size_t k = pos_;
        while (k < text_.size()) {
            const char c = text_[k];
            if (!isDigit(c) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') {
                return;
            }
            ++k;
        }
        if (atEnd_ || !refill(k - pos_ + 1)) {
            return;
        }
    }
}

void Reader::skipSpace()
{
    // Space may run across several windows, so reaching the end of one only means asking for more.
    for (;;) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++pos_;
        }
        if (!refill(1)) {
            return;
        }
    }
}

Reader::Kind Reader::peek()
{
    // Leaves the value itself unread, though the space before it is consumed. The kind rests on
    // the first byte alone: "tru" counts as Bool here and is refused when it is read. Number
    // readers depend on this call, as it gathers the whole literal first.
    if (!ok()) {
        return Kind::Invalid;
    }
    skipSpace();
    if (pos_ >= text_.size()) {
        return Kind::End;
    }
    const char c = text_[pos_];
    switch (c) {
    case '{':
        return Kind::BeginObject;
    case '[':
        return Kind::BeginArray;
    case '"':
        return Kind::String;
    case 't':
    case 'f':
        // Five bytes cover "false", the longest literal. A shorter rest is no error yet; the
        // comparison in the reader of the literal decides.
        fill(5);
        return Kind::Bool;
    case 'n':
        fill(5);
        return Kind::Null;
    default:
        if (c == '-' || isDigit(c)) {
            fillNumber();
            return Kind::Number;
        }
        return Kind::Invalid;
    }
}

std::string Reader::where() const
{
    return " at offset " + std::to_string(base_ + pos_);
}

bool Reader::refuse(std::string_view what, std::size_t at)
{
    // For refusals that are not about malformed text, so syntaxFailed_ is left alone. Returns
    // false so that callers can return its result directly.
    if (fatal_.empty()) {
        fatal_ = std::string(what) + " at offset " + std::to_string(at);
    }
    return false;
}

bool Reader::overBudget()
{
    budgetLeft_ = 0;
    if (!ok()) {
        return false;
    }
    // Steps over the space so that the reported offset is that of the next value and not of the
    // gap before it.
    skipSpace();
    return refuse(kOverBudget, base_ + pos_);
}

bool Reader::syntaxError(std::string_view what)
{
    // Keeps the earliest failure. syntaxFailed_ is set only along with the message, so it tells
    // malformed input apart from a failed source or a strict type mismatch.
    if (fatal_.empty()) {
        fatal_ = "invalid JSON: " + std::string(what) + where();
        syntaxFailed_ = true;
    }
    return false;
}

bool Reader::expect(char c)
{
    // Consumes `c` on success; on failure the position stays at the offending byte, which is the
    // offset in the message.
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    if (pos_ >= text_.size()) {
        return syntaxError("unexpected end of input");
    }
    std::string what = "expected '";
    what += c;
    what += "'";
    return syntaxError(what);
}

bool Reader::typeMismatch(std::string_view expected)
{
    // Must be called with the position at the start of the value, since it peeks again to name the
    // kind and the offset. The message reads like: cannot read string into "size" (integer
    // expected) at offset 12.
    if (!ok()) {
        return false;
    }
    const Kind kind = peek();
    if (kind == Kind::End) {
        return syntaxError("unexpected end of input");
    }
    if (kind == Kind::Invalid) {
        return syntaxError("unexpected character");
    }
    std::string message = "cannot read ";
    message += kindName(kind);
    if (!fieldContext_.empty()) {
        message += " into \"";
        message += fieldContext_;
        message += '"';
    }
    message += " (";
    message += expected;
    message += " expected)";
    message += where();
    // Strict mode stops at the first mismatch. Lenient mode notes the first one, steps over the
    // value and returns true, so reading goes on while the caller's variable keeps what it held.
    if (mode_ == Mode::Strict) {
        fatal_ = std::move(message);
        return false;
    }
    if (firstTypeError_.empty()) {
        firstTypeError_ = std::move(message);
    }
    return skipValue();
}

bool Reader::enter()
{
    // Bounds the recursion in readValueAt, so deeply nested input ends in an error and not in a
    // stack overflow. The matching decrement happens where nextKey or nextElement meets the
    // closing bracket.
    if (depth_ >= kMaxDepth) {
        return syntaxError("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    ++depth_;
    return true;
}

bool Reader::takeNull()
{
    // Lets the typed readers accept null as "leave the target alone": they return true without
    // writing. A misspelt literal also gives false, but the error is set by then, so the caller's
    // following peek yields Invalid and typeMismatch returns false.
    if (peek() != Kind::Null) {
        return false;
    }
    if (text_.substr(pos_, 4) != "null") {
        return syntaxError("invalid literal");
    }
    pos_ += 4;
    return true;
}

namespace {

// Where a run of string bytes that is only checked ends: at the first quote,
// backslash or control byte from `from` on, or at the window's end. Eight
// bytes at a time, since the snippets a compare steps over are most of a file.
std::size_t checkedRunEnd(std::string_view text, std::size_t from)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Non-zero exactly when some byte of `word` is below `limit` (at most 128).
    const auto anyBelow = [](std::uint64_t word, std::uint64_t limit) {
        // Subtracting the limit sets a byte's top bit when the byte was smaller, and ~word removes
        // bytes that had it set already. With limit 0x20, 0x1F gives 0xFF and is flagged, while
        // 0x20 gives 0x00 and is not. A borrow can mislead only above a byte that is truly
        // flagged, so the yes or no answer holds.
        return (word - kOnes * limit) & ~word & kHighs;
    };
    std::size_t at = from;
    while (at + 8 <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        // The XOR turns a matching byte into zero, the only value below 1. The order of bytes in
        // the word doesn't matter, because this only asks whether there is a hit.
        if ((anyBelow(word ^ (kOnes * '"'), 1) | anyBelow(word ^ (kOnes * '\\'), 1) | anyBelow(word, 0x20)) != 0) {
            break;
        }
        at += 8;
    }
    // Finds the exact byte within the word that stopped the loop above, and also covers the last
    // seven or fewer bytes.
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x20 || b == '"' || b == '\\') {
            break;
        }
        ++at;
    }
    return at;
}

} // namespace

bool Reader::parseString(std::string& out)
{
    // Expects the position at the opening quote. After a failure `out` holds the part decoded so
    // far, not its former text.
    out.clear();
    return scanString(&out);
}

// With `out` null the string is only checked and stepped over: it fails
// exactly where, and with the text, its parsing would, and nothing is built.
bool Reader::scanString(std::string* out)
{
    ++pos_; // opening quote
    while (true) {
        // The longest step: an escaped surrogate pair, twelve bytes.
        fill(12);
        if (pos_ >= text_.size()) {
            return syntaxError("unterminated string");
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) {
            return syntaxError("control character in string");
        }
        if (c == '\\') {
            if (pos_ + 1 >= text_.size()) {
                return syntaxError("unterminated string");
            }
            const char e = text_[pos_ + 1];
            pos_ += 2;
            const auto put = [out](char plain) {
                if (out != nullptr) {
                    *out += plain;
                }
            };
            switch (e) {
            case '"':
            case '\\':
            case '/':
                put(e);
                continue;
            case 'b':
                put('\b');
                continue;
            case 'f':
                put('\f');
                continue;
            case 'n':
                put('\n');
                continue;
            case 'r':
                put('\r');
                continue;
            case 't':
                put('\t');
                continue;
            case 'u':
                break;
            default:
                // Steps back to the letter after the backslash, so that the reported offset points
                // at it.
                pos_ -= 1;
                return syntaxError("invalid escape in string");
            }
            // Reads four hex digits at `at` without moving the position, so the caller can try a
            // second escape and leave it unread if it doesn't fit.
            const auto hex4 = [&](std::size_t at, char32_t& value) {
                if (at + 4 > text_.size()) {
                    return false;
                }
                value = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    const int digit = hexDigitValue(text_[at + k]);
                    if (digit < 0) {
                        return false;
                    }
                    value = (value << 4) | static_cast<char32_t>(digit);
                }
                return true;
            };
            char32_t cp = 0;
            if (!hex4(pos_, cp)) {
                return syntaxError("invalid \\u escape in string");
            }
            pos_ += 4;
            if (out == nullptr) {
                // Which halves pair only decides what is built: a low half
                // that follows is a valid escape checked on its own.
                continue;
            }
            if (cp >= 0xD800 && cp < 0xDC00) {
                // A high surrogate counts only when a low one follows at once;
                // otherwise it stands alone and reads as U+FFFD.
                char32_t low = 0;
                if (text_.substr(pos_, 2) == "\\u" && hex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    pos_ += 6;
                }
                else {
                    cp = kReplacementChar;
                }
            }
            else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // A low half without a high one before it can't be encoded in UTF-8, so it is
                // replaced as well.
                cp = kReplacementChar;
            }
            appendUtf8(*out, cp);
            continue;
        }
        // A run of plain bytes. Bytes past ASCII are repaired, never refused,
        // and no UTF-8 sequence, valid or not, swallows a quote, a backslash or
        // a control byte, so a checked run steps over them whole.
        if (out == nullptr) {
            // The current byte is already known to be plain, so starting one further guarantees
            // progress. If the run ends with the window, the next turn of the loop fills it and
            // carries on.
            pos_ = checkedRunEnd(text_, pos_ + 1);
            continue;
        }
        if (c < 0x80) {
            std::size_t run = pos_ + 1;
            while (run < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[run]);
                if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') {
                    break;
                }
                ++run;
            }
            out->append(text_.substr(pos_, run - pos_));
            pos_ = run;
            continue;
        }
        const std::size_t start = pos_;
        const char32_t cp = decodeUtf8(text_, pos_);
        // A broken byte becomes U+FFFD and only that byte is consumed, so the text after it
        // survives.
        if (cp == kReplacementChar && pos_ - start == 1) {
            appendUtf8(*out, kReplacementChar);
        }
        else {
            out->append(text_.substr(start, pos_ - start));
        }
    }
}

bool Reader::scanNumber(std::string_view& literal)
{
    // Checks the JSON number grammar without converting. It relies on peek having gathered the
    // literal, as it doesn't refill. The view points into the window, so it must be used before
    // anything else is read.
    const std::size_t start = pos_;
    std::size_t i = pos_;
    const auto digitsFrom = [&](std::size_t at) {
        std::size_t k = at;
        while (k < text_.size() && isDigit(text_[k])) {
            ++k;
        }
        return k;
    };
    if (i < text_.size() && text_[i] == '-') {
        ++i;
    }
    if (i >= text_.size() || !isDigit(text_[i])) {
        pos_ = i;
        return syntaxError("invalid number");
    }
    // A leading zero stands alone: 012 yields the literal 0 and leaves 12 behind, which the next
    // step then refuses as it expects a separator.
    i = (text_[i] == '0') ? i + 1 : digitsFrom(i);
    if (i < text_.size() && text_[i] == '.') {
        const std::size_t next = digitsFrom(i + 1);
        if (next == i + 1) {
            // Moves to where a digit is missing, so that the message names that spot and not the
            // start of the number.
            pos_ = next;
            return syntaxError("invalid number");
        }
        i = next;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        ++i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
            ++i;
        }
        const std::size_t next = digitsFrom(i);
        if (next == i) {
            pos_ = next;
            return syntaxError("invalid number");
        }
        i = next;
    }
    literal = text_.substr(start, i - start);
    pos_ = i;
    return true;
}

bool Reader::readString(std::string& out)
{
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::String) {
        return typeMismatch("string");
    }
    return parseString(out);
}

bool Reader::checkString()
{
    // Accepts and refuses what readString does, but leaves no text behind.
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::String) {
        return typeMismatch("string");
    }
    return scanString(nullptr);
}

bool Reader::readInteger(std::int64_t& out, std::int64_t min, std::int64_t max)
{
    // A plain function pointer can't capture, so the bounds and the target travel through the
    // context pointer. `out` is written only once the value is inside min and max, both included.
    struct Range {
        std::int64_t& out;
        std::int64_t min;
        std::int64_t max;
    } range{out, min, max};
    return readAdmittedInteger(
        [](void* context, std::int64_t value) {
            Range& r = *static_cast<Range*>(context);
            if (value < r.min || value > r.max) {
                return false;
            }
            r.out = value;
            return true;
        },
        &range);
}

bool Reader::readAdmittedInteger(bool (*admit)(void* context, std::int64_t value), void* context)
{
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::Number) {
        return typeMismatch("integer");
    }
    const std::size_t start = pos_;
    std::string_view literal;
    if (!scanNumber(literal)) {
        return false;
    }
    std::int64_t value = 0;
    if (isIntegerLiteral(literal)) {
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // Three tests in one: the value fits 64 bits, the whole literal was used, and the caller's
        // `admit` accepts it. `admit` comes last, so it sees only exact values.
        if (ec == std::errc() && end == literal.data() + literal.size() && admit(context, value)) {
            return true;
        }
    }
    // Goes back to the start of the number, because typeMismatch names its offset and, in lenient
    // mode, skips it from there. No refill happened since `start` was saved, so it is still valid.
    pos_ = start;
    return typeMismatch("integer in range");
}

bool Reader::readUnsigned(std::uint64_t& out, std::uint64_t max)
{
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::Number) {
        return typeMismatch("unsigned integer");
    }
    const std::size_t start = pos_;
    std::string_view literal;
    if (!scanNumber(literal)) {
        return false;
    }
    std::uint64_t value = 0;
    // A minus sign is refused even for -0, and a fraction or exponent is refused whatever its
    // value.
    if (isIntegerLiteral(literal) && literal.front() != '-') {
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (ec == std::errc() && end == literal.data() + literal.size() && value <= max) {
            out = value;
            return true;
        }
    }
    pos_ = start;
    return typeMismatch("unsigned integer in range");
}

bool Reader::readReal(double& out)
{
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::Number) {
        return typeMismatch("number");
    }
    const std::size_t start = pos_;
    std::string_view literal;
    if (!scanNumber(literal)) {
        return false;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(literal.data(), literal.data() + literal.size(), value, std::chars_format::general);
    if (ec == std::errc() && end == literal.data() + literal.size()) {
        out = value;
        return true;
    }
    // from_chars reports one error for both directions. A literal too small for a double reads as
    // zero with its sign kept, so -1e-400 gives -0.0, whereas 1e400 goes on to the mismatch below.
    if (ec == std::errc::result_out_of_range && underflows(literal)) {
        out = literal.front() == '-' ? -0.0 : 0.0;
        return true;
    }
    pos_ = start;
    return typeMismatch("number in range");
}

bool Reader::readBool(bool& out)
{
    if (takeNull()) {
        return true;
    }
    if (peek() != Kind::Bool) {
        return typeMismatch("boolean");
    }
    // peek saw only a 't' or an 'f', so the spelling is checked here.
    if (text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        out = true;
        return true;
    }
    if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        out = false;
        return true;
    }
    return syntaxError("invalid literal");
}

bool Reader::beginObject()
{
    // Doesn't test for null or another kind: anything but '{' is a syntax error, which lenient
    // mode doesn't forgive. Callers that want a type mismatch must peek first.
    if (!enter()) {
        return false;
    }
    if (!expect('{')) {
        return false;
    }
    firstMember_.push_back(true);
    return true;
}

bool Reader::nextKey(std::string& key)
{
    // Returns false both at the closing brace and on an error, so the caller has to check ok()
    // after its loop. After true, exactly one value must be read or skipped before the next call.
    if (!ok()) {
        return false;
    }
    skipSpace();
    if (pos_ >= text_.size()) {
        return syntaxError("unexpected end of input");
    }
    const bool first = firstMember_.back();
    if (text_[pos_] == '}') {
        ++pos_;
        firstMember_.pop_back();
        --depth_;
        return false;
    }
    // A comma is due before every member but the first. Once it is taken a key must follow, which
    // is why {"a":1,} is refused.
    if (!first && !expect(',')) {
        return false;
    }
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
        return pos_ >= text_.size() ? syntaxError("unexpected end of input") : syntaxError("expected a key");
    }
    if (!parseString(key) || !expect(':')) {
        return false;
    }
    firstMember_.back() = false;
    return true;
}

bool Reader::beginArray()
{
    if (!enter()) {
        return false;
    }
    if (!expect('[')) {
        return false;
    }
    firstMember_.push_back(true);
    return true;
}

bool Reader::nextElement()
{
    if (!ok()) {
        return false;
    }
    skipSpace();
    if (pos_ >= text_.size()) {
        return syntaxError("unexpected end of input");
    }
    if (text_[pos_] == ']') {
        ++pos_;
        firstMember_.pop_back();
        --depth_;
        return false;
    }
    // The bracket isn't looked for again after a comma, so [1,] returns true here and fails in the
    // following value read, which finds ']' where a value should start.
    if (!firstMember_.back() && !expect(',')) {
        return false;
    }
    firstMember_.back() = false;
    return true;
}

bool Reader::skipValue()
{
    return readValueAt(nullptr);
}

bool Reader::readValue(Value& out)
{
    return readValueAt(&out);
}

// With `out` null the value is only checked and stepped over: nothing is built and
// no number is converted, so a skipped value can't raise a type error.
bool Reader::readValueAt(Value* out)
{
    switch (peek()) {
    case Kind::Null:
        if (!takeNull()) {
            return false;
        }
        if (out != nullptr) {
            *out = nullptr;
        }
        return true;
    case Kind::Bool: {
        bool flag = false;
        if (!readBool(flag)) {
            return false;
        }
        if (out != nullptr) {
            *out = flag;
        }
        return true;
    }
    case Kind::String: {
        // Checks the string without a temporary, so skipping long text allocates nothing for it.
        if (out == nullptr) {
            return scanString(nullptr);
        }
        std::string text;
        if (!parseString(text)) {
            return false;
        }
        if (out != nullptr) {
            *out = std::move(text);
        }
        return true;
    }
    case Kind::Number: {
        const std::size_t start = pos_;
        std::string_view literal;
        if (!scanNumber(literal)) {
            return false;
        }
        if (out == nullptr) {
            return true;
        }
        const char* first = literal.data();
        const char* last = literal.data() + literal.size();
        // Tries the narrowest exact type first: signed, then unsigned, then double.
        // 18446744073709551615 overflows the signed try and fits the unsigned one; one more than
        // that ends up as a double and may lose digits.
        if (isIntegerLiteral(literal) && literal != "-0") { // -0 stays a float so it writes back as -0
            std::int64_t signedValue = 0;
            if (auto [end, ec] = std::from_chars(first, last, signedValue); ec == std::errc() && end == last) {
                *out = signedValue;
                return true;
            }
            std::uint64_t unsignedValue = 0;
            if (auto [end, ec] = std::from_chars(first, last, unsignedValue); ec == std::errc() && end == last) {
                *out = unsignedValue;
                return true;
            }
        }
        double real = 0;
        const auto [end, ec] = std::from_chars(first, last, real, std::chars_format::general);
        if (ec == std::errc() && end == last) {
            *out = real;
            return true;
        }
        if (ec == std::errc::result_out_of_range && underflows(literal)) {
            *out = 0.0;
            return true;
        }
        pos_ = start;
        // In lenient mode this returns true with `out` untouched. An element starts as a null
        // Value, so [1,1e999] then reads as 1 and null.
        return typeMismatch("number in range");
    }
    case Kind::BeginArray: {
        if (!beginArray()) {
            return false;
        }
        if (out != nullptr) {
            *out = Value::array();
        }
        while (nextElement()) {
            // Charged before the element is built, so the budget stops an oversized array while it
            // is still small. Skipped values build nothing and cost nothing.
            if (out != nullptr && !charge(kFreeFormValueCharge)) {
                return false;
            }
            Value item;
            if (!readValueAt(out != nullptr ? &item : nullptr)) {
                return false;
            }
            if (out != nullptr) {
                out->push_back(std::move(item));
            }
        }
        // nextElement also ends the loop on an error, so the end alone doesn't prove success.
        return ok();
    }
    case Kind::BeginObject: {
        if (!beginObject()) {
            return false;
        }
        if (out != nullptr) {
            *out = Value::object();
        }
        std::string key;
        while (nextKey(key)) {
            // Charged for each member read, repeated keys included, although those leave just one
            // entry.
            if (out != nullptr && !charge(kFreeFormValueCharge)) {
                return false;
            }
            Value item;
            if (!readValueAt(out != nullptr ? &item : nullptr)) {
                return false;
            }
            if (out != nullptr) {
                (*out)[key] = std::move(item); // a repeated key: the last one wins
            }
        }
        return ok();
    }
    case Kind::End:
        return syntaxError("unexpected end of input");
    case Kind::Invalid:
        break;
    }
    // Invalid also stands for a reader that has already failed; then the earlier error is left as
    // it is.
    return ok() ? syntaxError("unexpected character") : false;
}

bool Reader::finishDocument()
{
    if (!ok()) {
        return false;
    }
    // Lenient mode leaves whatever follows the value unread, so several values in a row can be
    // taken from one input.
    if (mode_ == Mode::Lenient) {
        return true;
    }
    skipSpace();
    // skipSpace asks the source for more until it finds a byte or the end, so only a fully
    // consumed input passes.
    if (pos_ != text_.size() || !atEnd_) {
        return syntaxError("unexpected data after the value");
    }
    return ok(); // the end may have been met by a failed read
}

} // namespace orv::json
