/*
 * Turns CR LF and lone CR into LF before texts are hashed or compared, and reports or restores the
 * style a file had. A diff runs in stages: both texts are normalised and closed with LF, cut into
 * views, mapped to shared numeric ids, compared, grouped into hunks and printed. The views point
 * into the two normalised strings, so those strings must outlive every later stage. Nothing is
 * kept between calls.
 */
#include "assistant/text.h"

#include "assistant/detail/line_diff.h"
#include "assistant/paths.h"
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::assistant {

namespace {

constexpr std::size_t kContext = 3;

// The lines of an LF-normalised text that ends with LF, each with its LF, and
// the extra lone-LF line both sides of a diff end with.
std::vector<std::string_view> diffSide(const std::string& text)
{
    // The text must end with LF, as diffText ensures: without one, find gives npos, start wraps
    // round to 0 and the loop never ends. "a\nb\n" gives "a\n", "b\n" and the extra "\n".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, end - start + 1));
        start = end + 1;
    }
    lines.emplace_back("\n");
    return lines;
}

std::string diffText(std::string_view text)
{
    std::string normal = normalizeOstrikTextContent(text);
    // Makes "a" and "a\n" equal, so a difference in the final line feed alone yields no diff; an
    // empty text becomes one empty line.
    if (normal.empty() || normal.back() != '\n') {
        normal += '\n';
    }
    return normal;
}

// "N" for one line, "N,M" otherwise; an empty range names the line before it.
std::string unifiedRange(std::size_t begin, std::size_t end)
{
    // Takes a zero-based, half-open range and prints it one-based: 4 to 7 gives "5,3", 4 to 5
    // gives "5", and the empty 4 to 4 gives "4,0".
    const std::size_t count = end - begin;
    if (count == 1) {
        return std::to_string(begin + 1);
    }
    return std::to_string(count == 0 ? begin : begin + 1) + "," + std::to_string(count);
}

// Zero-based, half-open line ranges with the context included. There is at least one change, which
// groupHunks relies on when it calls back().
struct Hunk {
    std::size_t oldBegin;
    std::size_t oldEnd;
    std::size_t newBegin;
    std::size_t newEnd;
    std::vector<detail::LineChange> changes;
};

// Changes at most 2 * kContext unchanged lines apart share a hunk; each hunk
// reaches kContext lines beyond its first and last change, within the texts.
std::vector<Hunk> groupHunks(const std::vector<detail::LineChange>& changes, std::size_t oldSize, std::size_t newSize)
{
    std::vector<Hunk> hunks;
    for (const auto& change : changes) {
        if (!hunks.empty() && change.oldBegin - hunks.back().changes.back().oldEnd <= 2 * kContext) {
            hunks.back().changes.push_back(change);
            continue;
        }
        // Both sides step back equally, limited by the shorter one, so neither start drops below
        // 0.
        const std::size_t lead = std::min({kContext, change.oldBegin, change.newBegin});
        hunks.push_back(Hunk{change.oldBegin - lead, 0, change.newBegin - lead, 0, {change}});
    }
    // The ends wait until grouping is done, because only then is each hunk's last change known.
    for (auto& hunk : hunks) {
        const auto& last = hunk.changes.back();
        const std::size_t trail = std::min({kContext, oldSize - last.oldEnd, newSize - last.newEnd});
        hunk.oldEnd = last.oldEnd + trail;
        hunk.newEnd = last.newEnd + trail;
    }
    return hunks;
}

void appendLines(std::string& out, char prefix, const std::vector<std::string_view>& lines, std::size_t begin,
                 std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i) {
        out += prefix;
        out += lines[i];
    }
}

} // namespace

std::string lineEndingStyle(std::string_view bytes)
{
    std::size_t crlf = 0;
    std::size_t other = 0; // a lone CR, or an LF without its CR
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++crlf;
                // Steps over the LF of the pair, which would otherwise count as a bare one and
                // turn a pure CR LF file into "mixed".
                ++i;
            }
            else {
                ++other;
            }
        }
        else if (bytes[i] == '\n') {
            ++other;
        }
    }
    if (crlf == 0) {
        // LF alone, or nothing to judge by; a file of lone CRs still changes when written.
        return bytes.find('\r') == std::string_view::npos ? std::string() : std::string(kLineEndingsMixed);
    }
    return other == 0 ? std::string(kLineEndingsCRLF) : std::string(kLineEndingsMixed);
}

std::string withLineEndings(std::string_view lfText, std::string_view style)
{
    // Expects LF-only input: an existing CR LF would come out as CR CR LF.
    if (style != kLineEndingsCRLF) {
        return std::string(lfText);
    }
    std::string out;
    out.reserve(lfText.size() + lfText.size() / 16);
    for (const char c : lfText) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string normalizeOstrikTextContent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // A pair gives one LF, so "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string ostrikContentHash(std::string_view text)
{
    return sha256Hex(normalizeOstrikTextContent(text));
}

std::string buildOstrikUnifiedDiff(std::string_view path, std::string_view oldText, std::string_view newText)
{
    const std::string oldNormal = diffText(oldText);
    const std::string newNormal = diffText(newText);
    if (oldNormal == newNormal) {
        return std::string();
    }
    const std::vector<std::string_view> oldLines = diffSide(oldNormal);
    const std::vector<std::string_view> newLines = diffSide(newNormal);

    // Lines compare as small ids: equal texts share one.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    auto toIds = [&ids](const std::vector<std::string_view>& lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (const auto line : lines) {
            // The size is read before the insertion, so a new line gets the next free id and a
            // known one keeps its own. Both sides go through the same map, which is what makes
            // their ids comparable.
            out.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
        }
        return out;
    };
    const std::vector<std::uint32_t> oldIds = toIds(oldLines);
    const std::vector<std::uint32_t> newIds = toIds(newLines);
    const std::vector<detail::LineChange> changes = detail::diffLines(oldIds, newIds, kDiffMaxEdits);
    if (changes.empty()) {
        return std::string();
    }

    const std::string name = slashPath(path);
    std::string out = "--- a/" + name + "\n+++ b/" + name + "\n";
    for (const Hunk& hunk : groupHunks(changes, oldLines.size(), newLines.size())) {
        out += "@@ -" + unifiedRange(hunk.oldBegin, hunk.oldEnd) + " +" + unifiedRange(hunk.newBegin, hunk.newEnd) +
               " @@\n";
        std::size_t oldAt = hunk.oldBegin;
        for (const auto& change : hunk.changes) {
            // Context is taken from the old side alone, since unchanged lines are equal in both;
            // an empty range, such as the removed part of a pure insertion, prints nothing.
            appendLines(out, ' ', oldLines, oldAt, change.oldBegin);
            appendLines(out, '-', oldLines, change.oldBegin, change.oldEnd);
            appendLines(out, '+', newLines, change.newBegin, change.newEnd);
            oldAt = change.oldEnd;
        }
        appendLines(out, ' ', oldLines, oldAt, hunk.oldEnd);
    }
    return std::string(trimSpace(out));
}

} // namespace orv::assistant
