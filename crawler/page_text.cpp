#include "crawler/detail/html_tree.h"

#include "core/text.h"

#include <re2/re2.h>

#include <algorithm>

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

} // namespace

// Reading the characters of the raw text gives the same characters as reading
// the collapsed text: every white-space character starts with a byte that no
// sequence continues with, so dropping or replacing one never changes how the
// bytes before it decode. Lower-casing never yields white space, so the lowered
// text needs none of the trimming that shortSHA256 does.
VisibleTextSummary summarizeVisibleText(std::string_view text, std::size_t snippetLimit)
{
    // The head holds a few bytes past the limit, enough to know whether the
    // collapsed text passes it.
    const std::size_t headBytes = snippetLimit + 8;
    // The lowered words go to the digest through a small buffer that stays in
    // the cache; the space before a word and its longest lowered character fit
    // in the slack at the end.
    constexpr std::size_t kBuffer = 4096;
    constexpr std::size_t kSlack = 8;
    char lowered[kBuffer];
    std::size_t used = 0;
    SHA256Stream digest;

    VisibleTextSummary out;
    std::string& head = out.snippet;
    head.reserve(std::min(text.size(), headBytes + 4));
    // Where clipText would cut: the end of the last character that is within the
    // limit and has only valid characters before it.
    std::size_t cut = 0;
    bool validSoFar = true;
    bool inWord = false;
    bool pendingSpace = false;
    bool anyWord = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        char32_t cp;
        bool space;
        if (byte < 0x80) {
            cp = byte;
            space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
            ++pos;
        }
        else if ((byte == 0xD0 || byte == 0xD1) && pos + 1 < text.size() && isUtf8Continuation(text[pos + 1])) {
            // Basic Cyrillic, most of a Russian page: never white space.
            cp = static_cast<char32_t>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F));
            space = false;
            pos += 2;
        }
        else {
            cp = decodeUtf8(text, pos);
            space = isUnicodeSpace(cp);
        }

        if (!space && !inWord) {
            ++out.stats.words;
        }
        inWord = !space;
        if (cp == U'.' || cp == U'!' || cp == U'?' || cp == 0x3002 || cp == 0x061F) {
            ++out.stats.sentences;
        }
        if ((cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= 0x0410 && cp <= 0x044F)) {
            ++out.stats.letters;
        }

        if (space) {
            pendingSpace = anyWord;
            continue;
        }
        anyWord = true;
        if (used > kBuffer - kSlack) {
            digest.update(std::string_view(lowered, used));
            used = 0;
        }
        if (pendingSpace) {
            lowered[used++] = ' ';
            if (head.size() < headBytes) {
                head.push_back(' ');
                if (validSoFar && head.size() <= snippetLimit) {
                    cut = head.size();
                }
            }
            pendingSpace = false;
        }
        if (head.size() < headBytes) {
            head.append(text.substr(start, pos - start));
            if (cp == kReplacementChar && pos - start == 1) {
                validSoFar = false;
            }
            else if (validSoFar && head.size() <= snippetLimit) {
                cut = head.size();
            }
        }
        if (cp < 0x80) {
            lowered[used++] = static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp + 0x20 : cp);
        }
        else {
            used += encodeUtf8(lowerChar(cp), lowered + used);
        }
    }
    if (head.size() > snippetLimit) {
        // Collapsed text holds no white space but single ASCII spaces, so
        // trimming the kept prefix drops at most its last byte.
        head.resize(cut);
        if (!head.empty() && head.back() == ' ') {
            head.pop_back();
        }
        head += "...";
    }
    if (anyWord) {
        digest.update(std::string_view(lowered, used));
        out.textHash = digest.finishHex().substr(0, 16);
    }
    return out;
}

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
