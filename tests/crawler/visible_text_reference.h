/*
 * Finds a page's body node, flattens the text under it and reduces that text to counts, a snippet
 * and a hash. walkedBody picks the node, visibleText turns its subtree into one string, and
 * summarizeVisibleText reads that string in a single pass. Both tree walks keep their own stack
 * instead of recursing, and push children last to first so that they come off in document order.
 * sameSummary then compares two results.
 */
#pragma once

// The visible-text summary as it was first written, a character at a time: every
// character decoded, lower-cased through lowerChar and encoded again, the text
// gathered whole from the tree before it is read. Kept only as the reference the
// fast summary must match byte for byte (tests/crawler/page_text_test.cpp and the
// scrape fuzz harness); nothing in the product uses it.

#include "core/text.h"
#include "crawler/detail/html_tree.h"
#include "crawler/scrape.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::reference {

// Writes the UTF-8 form of cp and returns its length, so out needs room for four bytes. Surrogates
// and values above 0x10FFFF are swapped for the replacement character before the length is chosen.
// For example, 0x416 gives 0xD0 0x96.
inline std::size_t encodeUtf8(char32_t cp, char* out)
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

inline VisibleTextSummary summarizeVisibleText(std::string_view text, std::size_t snippetLimit)
{
    // The head may grow past the limit, so that a size above snippetLimit after the loop shows
    // that the text was too long.
    const std::size_t headBytes = snippetLimit + 8;
    constexpr std::size_t kBuffer = 4096;
    // One pass of the loop writes at most a space and a four-byte character, five bytes, so a
    // check made once per character is enough.
    constexpr std::size_t kSlack = 8;
    char lowered[kBuffer];
    std::size_t used = 0;
    SHA256Stream digest;

    VisibleTextSummary out;
    std::string& head = out.snippet;
    head.reserve(std::min(text.size(), headBytes + 4));
    // The longest length of head within snippetLimit that ends on a whole character. It stops
    // advancing at the first malformed byte, so a shortened snippet ends before that byte.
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
            // Two-byte sequences led by 0xD0 or 0xD1 cover U+0400 to U+047F, which hold no space,
            // so the space test is skipped. For example, 0xD0 0x9F gives 0x41F.
            cp = static_cast<char32_t>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F));
            space = false;
            pos += 2;
        }
        else {
            cp = decodeUtf8(text, pos);
            space = isUnicodeSpace(cp);
        }

        // A word is any run of non-space characters, so "a - b" counts three.
        if (!space && !inWord) {
            ++out.stats.words;
        }
        inWord = !space;
        // Each mark counts by itself, so "..." adds three sentences.
        if (cp == U'.' || cp == U'!' || cp == U'?' || cp == 0x3002 || cp == 0x061F) {
            ++out.stats.sentences;
        }
        if ((cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= 0x0410 && cp <= 0x044F)) {
            ++out.stats.letters;
        }

        // A space is only noted here and written before the next word. Leading and trailing spaces
        // therefore vanish and runs shrink to one: "  a  b " becomes "a b".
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
            // A replacement character that took one byte of input marks a malformed byte.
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
            // The hash reads lower-cased text while the snippet keeps its case, so texts differing
            // only in letter case share a hash.
            used += encodeUtf8(lowerChar(cp), lowered + used);
        }
    }
    // Only a text over the limit is cut, and the dots come on top, so the snippet can reach
    // snippetLimit + 3 bytes.
    if (head.size() > snippetLimit) {
        head.resize(cut);
        if (!head.empty() && head.back() == ' ') {
            head.pop_back();
        }
        head += "...";
    }
    // Blank text leaves textHash empty instead of giving the hash of no bytes.
    if (anyWord) {
        digest.update(std::string_view(lowered, used));
        out.textHash = digest.finishHex().substr(0, 16);
    }
    return out;
}

// The tree's visible text gathered whole, as the extraction gathered it before
// summarizing it.
inline std::string visibleText(const GumboNode* node)
{
    std::string out;
    std::vector<std::pair<const GumboNode*, bool>> stack;
    stack.emplace_back(node, false);
    while (!stack.empty()) {
        const auto [current, spaced] = stack.back();
        stack.pop_back();
        // Every child is preceded by a space, so neighbouring elements never fuse: two paragraphs
        // "a" and "b" under the node give "  a  b", which the summary collapses.
        if (spaced) {
            out.push_back(' ');
        }
        if (detail::isText(current)) {
            out.append(detail::textOf(current));
            continue;
        }
        switch (detail::tagOf(current)) {
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
            // This continues the while loop, so the whole subtree is skipped.
            continue;
        default:
            break;
        }
        if (const GumboVector* children = detail::walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                stack.emplace_back(detail::childAt(*children, i - 1), true);
            }
        }
    }
    return out;
}

// The body whose text the extraction summarizes: the last one its walk meets
// (the walk enters neither script, style and noscript nor a template's content).
inline const GumboNode* walkedBody(const GumboNode* root)
{
    const GumboNode* body = nullptr;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        const GumboTag tag = detail::htmlTagOf(current);
        if (tag == GUMBO_TAG_BODY) {
            // The walk goes on after a match, so a later body replaces this one; without any, the
            // result is null.
            body = current;
        }
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT) {
            continue;
        }
        if (const GumboVector* children = detail::walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                const GumboNode* child = detail::childAt(*children, i - 1);
                if (!detail::isText(child) && child->type != GUMBO_NODE_COMMENT) {
                    stack.push_back(child);
                }
            }
        }
    }
    return body;
}

// Whether two summaries are the same to the byte.
inline bool sameSummary(const VisibleTextSummary& a, const VisibleTextSummary& b)
{
    // The hash ignores letter case, so the snippet has to be compared as well.
    return a.stats.words == b.stats.words && a.stats.sentences == b.stats.sentences &&
           a.stats.letters == b.stats.letters && a.snippet == b.snippet && a.textHash == b.textHash;
}

} // namespace orv::reference
