#include "crawler/detail/html_tree.h"

#include "core/text.h"

#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orv {

namespace {

using detail::asciiLower;
using detail::contains;

// Writes the UTF-8 form of `cp` at `out`, as appendUtf8 does; returns the bytes written.
std::size_t encodeUtf8(char32_t cp, char* out)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacementChar;
    }
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// What the summary reads of a character.
enum CharFlags : std::uint8_t {
    kSpace = 1,    // Unicode White_Space
    kLetter = 2,   // counted as a letter: A-Z, a-z, U+0410-U+044F
    kSentence = 4, // ends a sentence: ".", "!", "?", U+3002, U+061F
};

std::uint8_t charFlags(char32_t cp)
{
    std::uint8_t flags = 0;
    if (isUnicodeSpace(cp)) {
        flags |= kSpace;
    }
    if ((cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= 0x0410 && cp <= 0x044F)) {
        flags |= kLetter;
    }
    if (cp == U'.' || cp == U'!' || cp == U'?' || cp == 0x3002 || cp == 0x061F) {
        flags |= kSentence;
    }
    return flags;
}

// A character of two bytes: its flags and its lower-case form (one to three bytes).
struct TwoByteChar {
    std::uint8_t flags = 0;
    std::uint8_t size = 0;
    char lowered[4] = {};
};

} // namespace

// Every one- and two-byte character answered from a table, built once from the
// same helpers the rest of the text goes through, so both give the same bytes.
// Nearly all of a page's text is ASCII or Cyrillic; the rest is decoded.
struct detail::CharTables {
    std::uint8_t ascii[0x80];
    char asciiLowered[0x80];
    TwoByteChar two[0x800]; // by code point; below U+0080 unused

    CharTables()
    {
        for (char32_t cp = 0; cp < 0x80; ++cp) {
            ascii[cp] = charFlags(cp);
            asciiLowered[cp] = static_cast<char>(lowerChar(cp));
        }
        for (char32_t cp = 0x80; cp < 0x800; ++cp) {
            two[cp].flags = charFlags(cp);
            two[cp].size = static_cast<std::uint8_t>(encodeUtf8(lowerChar(cp), two[cp].lowered));
        }
    }
};

namespace {

using detail::CharTables;

const CharTables& charTables()
{
    static const CharTables tables;
    return tables;
}

// The counts the summary keeps, held by the pass in registers.
struct Counts {
    std::size_t words = 0;
    std::size_t letters = 0;
    std::size_t sentences = 0;
#if defined(__SSE2__)
    // Per byte lane, what lowerPlainRun counted since the last drain; a lane
    // holds up to 255, so they are drained at least every 255 runs.
    __m128i plainWords = _mm_setzero_si128();
    __m128i plainLetters = _mm_setzero_si128();
    __m128i plainSentences = _mm_setzero_si128();
    unsigned plainRuns = 0;

    void drain()
    {
        const auto sum = [](__m128i lanes) {
            const __m128i halves = _mm_sad_epu8(lanes, _mm_setzero_si128());
            return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
                   static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
        };
        words += sum(plainWords);
        letters += sum(plainLetters);
        sentences += sum(plainSentences);
        plainWords = plainLetters = plainSentences = _mm_setzero_si128();
        plainRuns = 0;
    }
#else
    void drain() {}
#endif
};

#if defined(__SSE2__)
// How many of the sixteen bytes at `p` are ASCII white space before any other.
unsigned leadingAsciiSpaces(const char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8('\t')); // tab to carriage return: 0 to 4
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                       _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab));
    return static_cast<unsigned>(std::countr_one(static_cast<unsigned>(_mm_movemask_epi8(space))));
}

// Most of a page's text is words of ASCII or basic Cyrillic letters with one
// space between them; sixteen bytes of it are lowered and counted at once. Takes
// the longest prefix of the sixteen bytes at `p` (inside a run, at a character's
// start) that holds only ASCII above the control characters, Cyrillic letters
// U+0400-U+045F in whole, and single spaces each with a character after it:
// that prefix is its own collapsed form. Writes its lowered form (sixteen bytes,
// the rest to be overwritten) at `out`, adds its counts and returns its length,
// 0 when the first byte is not such.
std::size_t lowerPlainRun(const char* p, char* out, Counts& counts)
{
    const auto byte = [](unsigned char value) { return _mm_set1_epi8(static_cast<char>(value)); };
    const auto bits = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: the bytes from 0x80 up are below every ASCII byte.
    const auto below = [&v, &byte](unsigned char value) { return _mm_cmplt_epi8(v, byte(value)); };

    const __m128i space = _mm_cmpeq_epi8(v, byte(' '));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, byte(0x1F)), v);
    const __m128i leadD0 = _mm_cmpeq_epi8(v, byte(0xD0));
    const __m128i leadD1 = _mm_cmpeq_epi8(v, byte(0xD1));
    const __m128i continuation = below(0xC0);
    const __m128i afterD0 = _mm_slli_si128(leadD0, 1);
    const __m128i afterD1 = _mm_slli_si128(leadD1, 1);
    const __m128i below90 = below(0x90);
    const __m128i belowA0 = below(0xA0);
    const __m128i belowB0 = below(0xB0);

    const unsigned spaces = bits(space);
    const unsigned leads = bits(_mm_or_si128(leadD0, leadD1));
    const unsigned continuations = bits(continuation);
    const unsigned pairedLeads = leads & (continuations >> 1);
    const unsigned pairedContinuations = continuations & (leads << 1);
    // U+0460-U+047F (after 0xD1, from 0xA0) have case pairs of their own: left to the tables.
    const unsigned extended = bits(_mm_andnot_si128(belowA0, afterD1));
    const unsigned stray = bits(v) & ~(pairedLeads | pairedContinuations);
    const unsigned bad = bits(control) | stray | extended | (spaces & (spaces << 1));
    // Up to the first byte that is not such, less the spaces and halves of a
    // letter at its end.
    const unsigned upToBad = (1U << std::countr_zero(bad | 0x10000U)) - 1;
    const auto size = static_cast<unsigned>(std::bit_width(~(spaces | leads) & upToBad));
    if (size == 0) {
        return 0;
    }

    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, byte('A' - 1)), below('Z' + 1));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, byte('a' - 1)), below('z' + 1));
    // After 0xD0: U+0400-U+040F (to 0x8F) lower to 0xD1 0x90-0x9F, U+0410-U+041F
    // (to 0x9F) to 0xD0 0xB0-0xBF, U+0420-U+042F (to 0xAF) to 0xD1 0x80-0x8F.
    const __m128i c80 = _mm_and_si128(afterD0, below90);
    const __m128i c90 = _mm_andnot_si128(below90, _mm_and_si128(afterD0, belowA0));
    const __m128i cA0 = _mm_andnot_si128(belowA0, _mm_and_si128(afterD0, belowB0));
    __m128i delta = _mm_and_si128(upper, byte(0x20));
    delta = _mm_or_si128(delta, _mm_and_si128(c80, byte(0x10)));
    delta = _mm_or_si128(delta, _mm_and_si128(c90, byte(0x20)));
    delta = _mm_or_si128(delta, _mm_and_si128(cA0, byte(0xE0)));
    delta = _mm_or_si128(delta, _mm_and_si128(_mm_srli_si128(_mm_or_si128(c80, cA0), 1), byte(0x01)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(v, delta));

    // The lanes of the prefix, each counted as -1 by subtracting it.
    const __m128i prefix =
        _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), byte(size));
    // U+0410-U+044F: 0xD0 0x90-0xBF and 0xD1 0x80-0x8F.
    const __m128i cyrillicLetter = _mm_or_si128(_mm_andnot_si128(below90, afterD0), _mm_and_si128(afterD1, below90));
    const __m128i letters = _mm_or_si128(_mm_or_si128(upper, lower), cyrillicLetter);
    const __m128i sentenceEnds = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, byte('.')), _mm_cmpeq_epi8(v, byte('!'))),
                                              _mm_cmpeq_epi8(v, byte('?')));
    // Each space has a word after it.
    counts.plainWords = _mm_sub_epi8(counts.plainWords, _mm_and_si128(space, prefix));
    counts.plainLetters = _mm_sub_epi8(counts.plainLetters, _mm_and_si128(letters, prefix));
    counts.plainSentences = _mm_sub_epi8(counts.plainSentences, _mm_and_si128(sentenceEnds, prefix));
    if (++counts.plainRuns == 255) {
        counts.drain();
    }
    return size;
}
#endif

void count(Counts& counts, std::uint8_t flags)
{
    counts.letters += (flags & kLetter) != 0 ? 1 : 0;
    counts.sentences += (flags & kSentence) != 0 ? 1 : 0;
}

// Past the white space at `p` in `piece`, read as the words are, up to the first
// other character or `stop` (a character that starts before it may end past it).
const char* skipSpace(const CharTables& tables, std::string_view piece, const char* p, const char* stop)
{
    const char* const end = piece.data() + piece.size();
    for (;;) {
#if defined(__SSE2__)
        if (stop - p >= 16) {
            const unsigned spaces = leadingAsciiSpaces(p);
            p += spaces;
            if (spaces == 16) {
                if (p >= stop) {
                    return p;
                }
                continue;
            }
        }
#endif
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            if ((tables.ascii[b] & kSpace) == 0) {
                return p;
            }
            ++p;
        }
        else if (b >= 0xC2 && b <= 0xDF && p + 1 < end && isUtf8Continuation(p[1])) {
            if ((tables.two[((b & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F)].flags & kSpace) == 0) {
                return p;
            }
            p += 2;
        }
        else {
            std::size_t pos = static_cast<std::size_t>(p - piece.data());
            if ((charFlags(decodeUtf8(piece, pos)) & kSpace) == 0) {
                return p;
            }
            p = piece.data() + pos;
        }
        if (p >= stop) {
            return p;
        }
    }
}

// Lowers the characters at `p` in `piece` to `out` and counts them, up to white
// space (`atSpace` is then set; single spaces within a sixteen-byte read do not
// count) or `stop`; sets `invalid` when one of them is a stray byte.
const char* lowerRun(const CharTables& tables, std::string_view piece, const char* p, const char* stop, char*& out,
                     Counts& counts, bool& invalid, bool& atSpace)
{
    const char* const end = piece.data() + piece.size();
    while (p < stop) {
#if defined(__SSE2__)
        const auto first = static_cast<unsigned char>(*p);
        if (stop - p >= 16 && ((first >= 0x20 && first < 0x80) || first == 0xD0 || first == 0xD1)) {
            const std::size_t size = lowerPlainRun(p, out, counts);
            if (size > 0) {
                p += size;
                out += size;
                continue;
            }
        }
#endif
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            const std::uint8_t flags = tables.ascii[b];
            if (flags & kSpace) {
                atSpace = true;
                return p;
            }
            count(counts, flags);
            *out++ = tables.asciiLowered[b];
            ++p;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF && p + 1 < end && isUtf8Continuation(p[1])) {
            const TwoByteChar& c = tables.two[((b & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F)];
            if (c.flags & kSpace) {
                atSpace = true;
                return p;
            }
            count(counts, c.flags);
            std::memcpy(out, c.lowered, 4);
            out += c.size;
            p += 2;
            continue;
        }
        const std::size_t start = static_cast<std::size_t>(p - piece.data());
        std::size_t pos = start;
        const char32_t cp = decodeUtf8(piece, pos);
        const std::uint8_t flags = charFlags(cp);
        if (flags & kSpace) {
            atSpace = true;
            return p;
        }
        if (cp == kReplacementChar && pos - start == 1) {
            invalid = true;
        }
        count(counts, flags);
        out += encodeUtf8(lowerChar(cp), out);
        p = piece.data() + pos;
    }
    return p;
}

} // namespace

namespace detail {

VisibleTextSummarizer::VisibleTextSummarizer(std::size_t snippetLimit, std::size_t reserve, std::string room)
    : tables_(charTables()), limit_(snippetLimit), headBytes_(snippetLimit + 8),
      reserve_(std::min(reserve, headBytes_ + 4))
{
    out_.snippet = std::move(room);
    out_.snippet.clear();
}

void VisibleTextSummarizer::add(std::string_view piece)
{
    const char* p = piece.data();
    const char* const end = p + piece.size();
    Counts counts{out_.stats.words, out_.stats.letters, out_.stats.sentences};
    const char* run = nullptr; // the run being read, when one is
    bool invalid = false;      // whether it holds a byte that starts no valid sequence
    while (p < end) {
        if (used_ > kBuffer - kSlack - kSlack) {
            flush();
        }
        char* out = lowered_ + used_;
        const std::size_t chunk = (kBuffer - kSlack - used_) / 3;
        const char* const stop = static_cast<std::size_t>(end - p) > chunk ? p + chunk : end;
        while (p < stop) {
            if (run == nullptr) {
                p = skipSpace(tables_, piece, p, stop);
                if (p >= stop) {
                    break;
                }
                run = p;
                invalid = false;
                ++counts.words;
                if (anyWord_) {
                    *out++ = ' ';
                }
                anyWord_ = true;
            }
            bool atSpace = false;
            p = lowerRun(tables_, piece, p, stop, out, counts, invalid, atSpace);
            if (atSpace) {
                headRun(run, static_cast<std::size_t>(p - run), invalid);
                run = nullptr;
            }
        }
        used_ = static_cast<std::size_t>(out - lowered_);
    }
    if (run != nullptr) {
        headRun(run, static_cast<std::size_t>(end - run), invalid);
    }
    counts.drain();
    out_.stats.words = counts.words;
    out_.stats.letters = counts.letters;
    out_.stats.sentences = counts.sentences;
}

// Adds a run and the space before it to the snippet's head while the head is
// short. A run that fits within the limit and holds only valid characters, or
// any that fits once an invalid byte has fixed the cut, goes in whole; the few
// that cross the limit or hold the first invalid byte go character by character
// (a space within the run is a valid character like any other).
void VisibleTextSummarizer::headRun(const char* run, std::size_t size, bool invalid)
{
    std::string& head = out_.snippet;
    if (head.size() >= headBytes_) {
        return;
    }
    // The head is empty only before the first word; every later one follows white space.
    if (head.empty()) {
        head.reserve(reserve_);
    }
    else {
        head.push_back(' ');
        if (validSoFar_ && head.size() <= limit_) {
            cut_ = head.size();
        }
    }
    if (size <= headBytes_ - head.size() && (!validSoFar_ || (!invalid && head.size() + size <= limit_))) {
        head.append(run, size);
        if (validSoFar_) {
            cut_ = head.size();
        }
        return;
    }
    const std::string_view text(run, size);
    for (std::size_t pos = 0; pos < size && head.size() < headBytes_;) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(text, pos);
        head.append(text.substr(start, pos - start));
        if (cp == kReplacementChar && pos - start == 1) {
            validSoFar_ = false;
        }
        else if (validSoFar_ && head.size() <= limit_) {
            cut_ = head.size();
        }
    }
}

VisibleTextSummary VisibleTextSummarizer::finish()
{
    std::string& head = out_.snippet;
    if (head.size() > limit_) {
        // Collapsed text holds no white space but single ASCII spaces, so
        // trimming the kept prefix drops at most its last byte.
        head.resize(cut_);
        if (!head.empty() && head.back() == ' ') {
            head.pop_back();
        }
        head += "...";
    }
    if (anyWord_) {
        flush();
        out_.textHash = digest_.finishHex().substr(0, 16);
    }
    return std::move(out_);
}

} // namespace detail

VisibleTextSummary summarizeVisibleText(std::string_view text, std::size_t snippetLimit)
{
    detail::VisibleTextSummarizer summarizer(snippetLimit, text.size());
    summarizer.add(text);
    return summarizer.finish();
}

namespace detail {

VisibleTextSummary summarizeVisibleNodes(const GumboNode* node, std::size_t snippetLimit, std::string* text)
{
    VisibleTextSummarizer summarizer(snippetLimit, std::numeric_limits<std::size_t>::max());
    forEachVisibleNode(node, [&](const GumboNode* current, bool spaced) {
        if (text != nullptr && spaced) {
            text->push_back(' ');
        }
        if (isText(current)) {
            const std::string_view piece = textOf(current);
            if (text != nullptr) {
                text->append(piece);
            }
            summarizer.add(piece);
        }
    });
    return summarizer.finish();
}

} // namespace detail

// ---------------------------------------------------------------------------
// Text measures and patterns

void addLimited(std::vector<std::string>& list, std::string_view text, std::size_t limit)
{
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty() || list.size() >= limit) {
        return;
    }
    if (std::find(list.begin(), list.end(), trimmed) != list.end()) {
        return;
    }
    list.emplace_back(trimmed);
}

bool hasRobotsDirective(std::string_view value, std::string_view directive)
{
    return contains(toLowerText(value), toLowerText(directive));
}

TextStats textStats(std::string_view text)
{
    TextStats stats;
    bool inWord = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        char32_t cp;
        if (byte < 0x80) {
            cp = byte;
            ++pos;
        }
        else {
            cp = decodeUtf8(text, pos);
        }
        const bool space = cp < 0x80 ? (cp == U' ' || (cp >= 0x09 && cp <= 0x0D)) : isUnicodeSpace(cp);
        if (!space && !inWord) {
            ++stats.words;
        }
        inWord = !space;
        if (cp == U'.' || cp == U'!' || cp == U'?' || cp == 0x3002 || cp == 0x061F) {
            ++stats.sentences;
        }
        if ((cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= 0x0410 && cp <= 0x044F)) {
            ++stats.letters;
        }
    }
    return stats;
}

double readabilityScore(const TextStats& stats)
{
    if (stats.words == 0) {
        return 0;
    }
    const double words = static_cast<double>(stats.words);
    const double sentences = static_cast<double>(std::max<std::size_t>(stats.sentences, 1));
    const double score = 100.0 - 1.2 * words / sentences - 5.0 * static_cast<double>(stats.letters) / words;
    return std::clamp(score, 0.0, 100.0);
}

double roughReadability(std::string_view text)
{
    return readabilityScore(textStats(text));
}

namespace {

// Plain-text search without regard to letter case. Both sides are lower-cased
// one character at a time, and each byte of the lowered text remembers where
// its character starts in `text`, so windows are cut in the original.
void collectPlainMatches(std::string_view pattern, std::string_view text, std::size_t limit,
                         std::vector<std::string>& hits)
{
    const std::string needle = toLowerText(pattern);
    std::string lowered;
    std::vector<std::uint32_t> origin; // per byte of `lowered`: offset of its character in `text`
    lowered.reserve(text.size());
    origin.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            lowered.push_back(asciiLower(text[pos]));
            origin.push_back(static_cast<std::uint32_t>(start));
            ++pos;
            continue;
        }
        (void)decodeUtf8(text, pos);
        const std::string low = toLowerText(text.substr(start, pos - start));
        lowered.append(low);
        origin.insert(origin.end(), low.size(), static_cast<std::uint32_t>(start));
    }
    origin.push_back(static_cast<std::uint32_t>(text.size()));

    std::size_t from = 0;
    while (hits.size() < limit) {
        const std::size_t at = lowered.find(needle, from);
        if (at == std::string::npos || needle.empty()) {
            break;
        }
        const std::size_t begin = origin[at];
        const std::size_t end = origin[at + needle.size()];
        std::size_t windowBegin = begin > kSearchWindowBefore ? begin - kSearchWindowBefore : 0;
        std::size_t windowEnd = std::min(text.size(), end + kSearchWindowAfter);
        // Keep the window on character boundaries so no hit starts or ends in a broken character.
        while (windowBegin < begin && isUtf8Continuation(text[windowBegin])) {
            ++windowBegin;
        }
        windowEnd = std::max(end, utf8CutBefore(text, windowEnd));
        addLimited(hits, clipText(text.substr(windowBegin, windowEnd - windowBegin), kPatternHitLimit), limit);
        from = at + needle.size();
    }
}

} // namespace

std::vector<std::string> collectPatternMatches(std::string_view pattern, std::string_view text, std::size_t limit,
                                               bool extract)
{
    std::vector<std::string> hits;
    pattern = trimSpace(pattern);
    if (pattern.empty() || text.empty() || limit == 0) {
        return hits;
    }
    RE2::Options reOptions;
    reOptions.set_log_errors(false);
    const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), reOptions);
    if (!re.ok()) {
        collectPlainMatches(pattern, text, limit, hits);
        return hits;
    }
    const int groups = re.NumberOfCapturingGroups();
    const bool joinGroups = extract && groups > 0;
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    std::size_t taken = 0;
    std::size_t lastEnd = std::string_view::npos;
    while (taken < limit && pos <= text.size()) {
        if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups + 1)) {
            break;
        }
        const std::size_t begin = static_cast<std::size_t>(match[0].data() - text.data());
        const std::size_t end = begin + match[0].size();
        if (match[0].empty() && begin == lastEnd) {
            // An empty match right after the previous match is not a new one.
            pos = begin + 1;
            while (pos < text.size() && isUtf8Continuation(text[pos])) {
                ++pos;
            }
            continue;
        }
        ++taken;
        std::string hit;
        if (joinGroups) {
            for (int g = 1; g <= groups; ++g) {
                if (g > 1) {
                    hit += " | ";
                }
                hit.append(match[static_cast<std::size_t>(g)].data(), match[static_cast<std::size_t>(g)].size());
            }
        }
        else {
            hit.assign(match[0].data(), match[0].size());
        }
        addLimited(hits, clipText(hit, kPatternHitLimit), limit);
        lastEnd = end;
        if (end > begin) {
            pos = end;
        }
        else {
            pos = end + 1;
            while (pos < text.size() && isUtf8Continuation(text[pos])) {
                ++pos;
            }
        }
    }
    return hits;
}

} // namespace orv
