#include "core/text.h"

#include "platform/unicode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orv {

namespace {

// decodeUtf8 answers an invalid byte with U+FFFD and a one-byte step, while a
// genuine U+FFFD in the text takes three bytes; the step tells them apart.
bool isInvalidStep(char32_t cp, std::size_t step)
{
    return cp == kReplacementChar && step == 1;
}

// Russian pages are mostly Cyrillic; its basic block maps by fixed offsets, the
// same answers the full table gives, without a library call per letter.
char32_t upperCyrillicOr(char32_t cp)
{
    if (cp >= 0x0430 && cp <= 0x044F) {
        return cp - 0x20;
    }
    if (cp >= 0x0450 && cp <= 0x045F) {
        return cp - 0x50;
    }
    if (cp >= 0x0400 && cp <= 0x042F) {
        return cp;
    }
    return platform::upperCodePoint(cp);
}

void appendMappedCase(std::string& out, std::string_view text, bool upper)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            // Most page text is ASCII; keep it off the table lookup.
            if (upper && b >= 'a' && b <= 'z') {
                out += static_cast<char>(b - 'a' + 'A');
            }
            else if (!upper && b >= 'A' && b <= 'Z') {
                out += static_cast<char>(b - 'A' + 'a');
            }
            else {
                out += static_cast<char>(b);
            }
            ++pos;
            continue;
        }
        if ((b == 0xD0 || b == 0xD1) && pos + 1 < text.size() && isUtf8Continuation(text[pos + 1])) {
            // A basic Cyrillic letter maps to another, two bytes for two bytes.
            const auto cp =
                static_cast<char32_t>(((b & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F));
            const char32_t mapped = upper ? upperCyrillicOr(cp) : lowerChar(cp);
            out += static_cast<char>(0xC0 | (mapped >> 6));
            out += static_cast<char>(0x80 | (mapped & 0x3F));
            pos += 2;
            continue;
        }
        const char32_t cp = decodeUtf8(text, pos);
        appendUtf8(out, upper ? upperCyrillicOr(cp) : lowerChar(cp));
    }
}

std::string mapCase(std::string_view text, bool upper)
{
    std::string out;
    out.reserve(text.size());
    appendMappedCase(out, text, upper);
    return out;
}

bool isAsciiSpace(unsigned char byte)
{
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

// Eight bytes are tested at once where the first lands in the lowest bits.
constexpr bool kEightAtOnce = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kTops = 0x80 * kOnes;

std::uint64_t eightBytes(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether eight bytes are printable ASCII (0x20-0x7F) with no space beside
// another, the first not a space when one came just before.
bool isPlainAscii(std::uint64_t word, bool afterSpace)
{
    // Subtracting 0x20 sets a byte's top bit only when it is below 0x20 or had
    // it set: no borrow crosses bytes until one of those is met.
    if (((word - 0x20 * kOnes) | word) & kTops) {
        return false;
    }
    const std::uint64_t spaces = ~((word ^ (0x20 * kOnes)) + 0x7F * kOnes) & kTops;
    return (spaces & (spaces >> 8)) == 0 && !(afterSpace && (spaces & 0x80) != 0);
}

// Whether eight bytes are four letters of U+0400-U+047F: 0xD0 or 0xD1, each
// with a continuation byte.
bool isBasicCyrillic(std::uint64_t word)
{
    return (word & 0xC0FEC0FEC0FEC0FE) == 0x80D080D080D080D0;
}

// The end of the stretch of `text` from `pos` that is its own collapsed form:
// characters that are neither white space nor stray bytes, with single spaces
// between them. Markup and prose are mostly such stretches, so they are copied
// whole rather than a word at a time. Reads little past `room` bytes: a caller
// with that much room left needs to know no more than that the run is longer.
std::size_t collapsedRunEnd(std::string_view text, std::size_t pos, std::size_t room)
{
    const std::size_t size = text.size();
    const std::size_t stop = room < size - pos ? pos + room + 1 : size;
    bool afterSpace = false;
    while (pos < stop) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const bool eightLeft = kEightAtOnce && size - pos >= 8;
        if (byte < 0x80) {
            if (eightLeft) {
                const std::uint64_t word = eightBytes(text.data() + pos);
                if (isPlainAscii(word, afterSpace)) {
                    afterSpace = (word >> 56) == ' ';
                    pos += 8;
                    continue;
                }
            }
            if (byte == ' ') {
                if (afterSpace) {
                    break;
                }
                afterSpace = true;
                ++pos;
                continue;
            }
            if (isAsciiSpace(byte)) {
                break;
            }
            ++pos;
        }
        else if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < size && isUtf8Continuation(text[pos + 1])) {
            // Two-byte characters (Cyrillic, most of a Russian page); U+0085
            // and U+00A0 are the only white space among them.
            if (eightLeft && isBasicCyrillic(eightBytes(text.data() + pos))) {
                pos += 8;
            }
            else if (byte == 0xC2 && (text[pos + 1] == '\x85' || text[pos + 1] == '\xA0')) {
                break;
            }
            else {
                pos += 2;
            }
        }
        else {
            std::size_t next = pos;
            const char32_t cp = decodeUtf8(text, next);
            if (isInvalidStep(cp, next - pos) || isUnicodeSpace(cp)) {
                break;
            }
            pos = next;
        }
        afterSpace = false;
    }
    // A space at the end is the start of white space the caller collapses.
    return afterSpace ? pos - 1 : pos;
}

// Ends a clip cut at the limit: back to the first stray byte if it came before
// the cut, less the space that may then end it, and the ellipsis.
void endClip(std::string& out, std::size_t strayAt)
{
    if (strayAt < out.size()) {
        out.resize(strayAt);
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    out += "...";
}

} // namespace

char32_t decodeUtf8(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // overlong below
        }
        else if (lead == 0xED) {
            high = 0x9F; // surrogates above
        }
    }
    else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        }
        else if (lead == 0xF4) {
            high = 0x8F; // past U+10FFFF above
        }
    }
    else {
        ++pos;
        return kReplacementChar;
    }
    if (pos + length > text.size()) {
        ++pos;
        return kReplacementChar;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        const unsigned char lo = (i == 1) ? low : 0x80;
        const unsigned char hi = (i == 1) ? high : 0xBF;
        if (b < lo || b > hi) {
            ++pos;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += length;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacementChar;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string repairUtf8(std::string_view text)
{
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        appendUtf8(out, decodeUtf8(text, pos));
    }
    return out;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(text, pos);
        if (isInvalidStep(cp, pos - start)) {
            return false;
        }
    }
    return true;
}

std::size_t codePointLength(std::string_view text)
{
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        decodeUtf8(text, pos);
        ++count;
    }
    return count;
}

bool isUnicodeSpace(char32_t cp)
{
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isUnicodeSpace(decodeUtf8(text, next))) {
            break;
        }
        begin = next;
    }
    if (begin == text.size()) {
        return text.substr(0, 0);
    }
    // Every byte that continues no sequence starts a character (a stray byte
    // is one of its own), so the last character is found by stepping back over
    // at most three continuation bytes: it is white space only when it is a
    // whole sequence reaching the end. Texts that end in a letter of several
    // bytes are then not read through from the start.
    std::size_t end = text.size();
    while (end > begin) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!isUnicodeSpace(last)) {
                break;
            }
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && isUtf8Continuation(text[start])) {
            --start;
        }
        std::size_t next = start;
        if (!isUnicodeSpace(decodeUtf8(text, next)) || next != end) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    forEachWord(text, [&](std::string_view word) {
        words.push_back(word);
        return true;
    });
    return words;
}

char32_t lowerCharFromTable(char32_t cp)
{
    return platform::lowerCodePoint(cp);
}

std::string toLowerText(std::string_view text)
{
    return mapCase(text, false);
}

void appendLowerText(std::string& out, std::string_view text)
{
    appendMappedCase(out, text, false);
}

std::string toUpperText(std::string_view text)
{
    return mapCase(text, true);
}

void clipTextInto(std::string& out, std::string_view text, long long limit)
{
    // One pass: the collapsed text is written straight into the result, a
    // stretch of its own collapsed form at a time, and the cut is made where
    // the first character would pass the limit.
    const std::size_t max = limit > 0 ? static_cast<std::size_t>(limit) : std::string::npos;
    out.clear();
    out.reserve(text.size() <= max ? text.size() : max + 3);
    // Where in `out` the first stray byte went: a clip keeps nothing from it on.
    std::size_t strayAt = std::string::npos;
    bool spaceDue = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (isAsciiSpace(static_cast<unsigned char>(text[pos]))) {
            spaceDue = true;
            ++pos;
            continue;
        }
        std::size_t end = collapsedRunEnd(text, pos, max - out.size());
        const bool stray = end == pos;
        if (stray) {
            // Not a run: white space past ASCII, or a stray byte on its own.
            if (isUnicodeSpace(decodeUtf8(text, end))) {
                spaceDue = true;
                pos = end;
                continue;
            }
        }
        if (spaceDue && !out.empty()) {
            if (out.size() == max) {
                endClip(out, strayAt);
                return;
            }
            out += ' ';
        }
        spaceDue = false;
        if (stray) {
            strayAt = std::min(strayAt, out.size());
        }
        const std::string_view run = text.substr(pos, end - pos);
        const std::size_t room = max - out.size();
        if (run.size() > room) {
            out.append(run.substr(0, utf8CutBefore(run, room)));
            endClip(out, strayAt);
            return;
        }
        out.append(run);
        pos = end;
    }
}

std::string clipText(std::string_view text, long long limit)
{
    std::string out;
    clipTextInto(out, text, limit);
    return out;
}

namespace {

// Fetched once: asking for the digest by name on every page would look it up
// in the provider tables each time.
const EVP_MD* sha256Digest()
{
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (digest == nullptr) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return digest;
}

std::string hexDigits(const unsigned char* digest, unsigned int length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

// A thread's digest context is made on its first digest and freed when the
// thread ends: EVP_Digest makes and frees one on every call, and a crawl
// hashes every page at least twice on its worker.
thread_local bool threadDigestGone = false; // trivially destroyed: readable to the thread's very end

struct ThreadDigest {
    EVP_MD_CTX* context = nullptr;

    ThreadDigest() = default;
    ThreadDigest(const ThreadDigest&) = delete;
    ThreadDigest& operator=(const ThreadDigest&) = delete;
    ~ThreadDigest()
    {
        EVP_MD_CTX_free(context);
        context = nullptr;
        threadDigestGone = true;
    }
};

thread_local ThreadDigest threadDigest;

// The digest's length (32 bytes). Once the thread's context is gone (a text
// hashed by another thread-local object's destructor) or could not be made,
// the digest is made with a context of its own.
unsigned int sha256Into(std::string_view bytes, unsigned char (&digest)[EVP_MAX_MD_SIZE])
{
    EVP_MD_CTX* context = nullptr;
    if (!threadDigestGone) {
        if (threadDigest.context == nullptr) {
            threadDigest.context = EVP_MD_CTX_new();
        }
        context = threadDigest.context;
    }
    unsigned int length = 0;
    const bool made = context != nullptr
                          ? EVP_DigestInit_ex(context, sha256Digest(), nullptr) == 1 &&
                                EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
                                EVP_DigestFinal_ex(context, digest, &length) == 1
                          : EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256Digest(), nullptr) == 1;
    if (!made) {
        // Only a broken OpenSSL installation (no default provider) gets here.
        throw std::runtime_error("SHA-256 is not available");
    }
    return length;
}

} // namespace

std::string shortSHA256(std::string_view text)
{
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) {
        return {};
    }
    // The first eight bytes' digits, without the other 48 made and cut off.
    unsigned char digest[EVP_MAX_MD_SIZE];
    return hexDigits(digest, std::min(sha256Into(trimmed, digest), 8u));
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    return hexDigits(digest, sha256Into(bytes, digest));
}

void SHA256Stream::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

SHA256Stream::SHA256Stream() : context_(EVP_MD_CTX_new())
{
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), sha256Digest(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

SHA256Stream::~SHA256Stream() = default;

void SHA256Stream::update(std::string_view bytes)
{
    if (!bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

std::string SHA256Stream::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return hexDigits(digest, length);
}

std::string asciiLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool startsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string_view withoutTrailing(std::string_view text, char c)
{
    while (!text.empty() && text.back() == c) {
        text.remove_suffix(1);
    }
    return text;
}

std::string fixedDecimal(double value, int decimals)
{
    // Enough for the largest double in fixed notation with the decimals asked for.
    char buffer[400];
    const int precision = std::clamp(decimals, 0, 60);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

std::string printfText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

} // namespace orv
