#pragma once

// Text helpers shared by every subsystem. Texts are UTF-8 byte strings; a byte
// that does not start a valid sequence counts as one character and reads as
// U+FFFD, the way a decoder that takes one byte at a time sees it.

#include "platform/percent_decode.h" // hexDigitValue

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX, kept out of every includer

namespace orv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at `pos` and advances `pos` past it. An invalid or
// truncated sequence, an encoded surrogate and an overlong form give U+FFFD and
// advance by one byte. `pos` must be below text.size().
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`; surrogates and values past U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// The text with every byte that does not start a valid sequence replaced by
// U+FFFD, one replacement per byte. Valid text comes back unchanged.
std::string repairUtf8(std::string_view text);
bool isValidUtf8(std::string_view text);

// Number of characters, an invalid byte counting as one.
std::size_t codePointLength(std::string_view text);

// Exactly the Unicode White_Space property: U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(char32_t cp);

// Drops Unicode white space at both ends; the result views `text`.
std::string_view trimSpace(std::string_view text);

// Whether the text is empty or only Unicode white space.
inline bool isBlank(std::string_view text)
{
    return trimSpace(text).empty();
}

// Whether the byte continues a multi-byte character rather than starting one.
constexpr bool isUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The largest offset at or below `limit` that no continuation byte stands at:
// the end of a prefix that splits no character, for a text cut to `limit`
// bytes. `limit` past the end gives the text's size.
constexpr std::size_t utf8CutBefore(std::string_view text, std::size_t limit)
{
    std::size_t end = limit < text.size() ? limit : text.size();
    while (end > 0 && end < text.size() && isUtf8Continuation(text[end])) {
        --end;
    }
    return end;
}

// Fields separated by runs of Unicode white space, never an empty one; the
// fields view `text`.
std::vector<std::string_view> splitWords(std::string_view text);
// Calls `fn` with each word of `text` in order, as splitWords cuts them, until
// it returns false: a caller that needs only the first words reads no further.
template <class Fn> void forEachWord(std::string_view text, Fn&& fn)
{
    std::size_t wordStart = 0;
    bool inWord = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        bool space;
        if (byte < 0x80) { // page text is mostly ASCII or two-byte letters
            space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
            ++pos;
        }
        else if ((byte == 0xD0 || byte == 0xD1) && pos + 1 < text.size() &&
                 (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
            space = false; // basic Cyrillic, most of a Russian page
            pos += 2;
        }
        else {
            space = isUnicodeSpace(decodeUtf8(text, pos));
        }
        if (space && inWord) {
            inWord = false;
            if (!fn(text.substr(wordStart, start - wordStart))) {
                return;
            }
        }
        else if (!space && !inWord) {
            wordStart = start;
            inWord = true;
        }
    }
    if (inWord) {
        fn(text.substr(wordStart));
    }
}

// Simple per-character case mapping (no length-changing special cases such as
// German sharp s); invalid bytes become U+FFFD.
std::string toLowerText(std::string_view text);
// Appends toLowerText(text) to `out`, for a caller that reuses one buffer.
void appendLowerText(std::string& out, std::string_view text);
// The lower-case form of one character, as toLowerText maps it. ASCII and the
// basic Cyrillic block, nearly all of the pages' letters, are answered inline;
// the rest asks the Unicode table.
char32_t lowerCharFromTable(char32_t cp);
inline char32_t lowerChar(char32_t cp)
{
    if (cp < 0x80) {
        return (cp >= U'A' && cp <= U'Z') ? cp + 0x20 : cp;
    }
    if (cp >= 0x0410 && cp <= 0x042F) {
        return cp + 0x20;
    }
    if (cp >= 0x0400 && cp <= 0x040F) {
        return cp + 0x50;
    }
    if (cp >= 0x0430 && cp <= 0x045F) {
        return cp;
    }
    return lowerCharFromTable(cp);
}
std::string toUpperText(std::string_view text);

// Collapses every run of white space (line breaks included) into one space and
// trims the ends. When that is longer than `limit` bytes (and `limit` > 0), keeps
// the longest prefix of at most `limit` bytes that is valid UTF-8, trims it and
// appends "...", so the result may be up to three bytes over `limit`.
std::string clipText(std::string_view text, long long limit);
// The same into `out`, whose room is kept: for a caller that clips text after text.
void clipTextInto(std::string& out, std::string_view text, long long limit);

// The first 16 lower-case hex digits of the SHA-256 of the text with Unicode
// white space trimmed at both ends; a blank text gives "". Used as a short,
// stable fingerprint of page texts.
std::string shortSHA256(std::string_view text);

// The full 64-digit lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// SHA-256 over bytes handed in pieces, for a text that is produced piece by
// piece and never needed whole. One object per digest, used by one thread.
class SHA256Stream {
public:
    SHA256Stream();
    SHA256Stream(const SHA256Stream&) = delete;
    SHA256Stream& operator=(const SHA256Stream&) = delete;
    ~SHA256Stream();

    void update(std::string_view bytes);
    // The 64 lower-case hex digits of everything handed in; ends the stream.
    std::string finishHex();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

// ASCII-only case helpers for protocol text (schemes, header names, host names
// already in ASCII form), where Unicode case mapping would be wrong.
constexpr char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string asciiLowered(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);

// `text` without every trailing `c`.
std::string_view withoutTrailing(std::string_view text, char c);

// `value` in fixed notation with `decimals` digits after the point, as printf's
// "%.Nf" writes it in the C locale (ties of the binary value to even), whatever
// locale the toolkit has set: reports always use a point.
std::string fixedDecimal(double value, int decimals);

// printf into a string, for the log lines and messages whose exact form is a
// printf pattern.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace orv
