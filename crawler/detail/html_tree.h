#pragma once

// The parsed tree's side of the page extraction, shared by the files that parse,
// read and walk a page, so that the parser's types stay out of crawler/scrape.h.

#include "core/text.h"
#include "crawler/scrape.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

namespace detail {

// The targets a page has counted, by the address of their interned characters
// (one per text): one open-addressed array of addresses rather than a node
// for each target.
class SeenTargets {
public:
    // Adds `chars` (never null); false when it was held already.
    bool insert(const char* chars)
    {
        if ((size_ + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slotOf(chars) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == chars) {
                return false;
            }
            if (slots_[i] == nullptr) {
                slots_[i] = chars;
                ++size_;
                return true;
            }
        }
    }

private:
    static std::size_t slotOf(const char* chars)
    {
        const std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(chars) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 32));
    }
    void grow()
    {
        std::vector<const char*> old(std::max<std::size_t>(64, slots_.size() * 2), nullptr);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const char* chars : old) {
            if (chars != nullptr) {
                std::size_t i = slotOf(chars) & mask;
                while (slots_[i] != nullptr) {
                    i = (i + 1) & mask;
                }
                slots_[i] = chars;
            }
        }
    }

    std::vector<const char*> slots_; // a power of two long, at most half full
    std::size_t size_ = 0;
};

} // namespace detail

// The state of one page's walk, made by the fetch and dropped when it returns.
struct PageWalk {
    PageWalk(PageResult& row, RobotsFlags& flags, const ParsedURL& page, std::string_view baseURL,
             const CrawlOptions& options);

    PageResult& row;
    RobotsFlags& flags;
    const ParsedURL& page;
    std::string pageURL;
    SharedText sharedPageURL; // every link of the page holds this one
    // The crawl's pool when there is one, so a text the crawl already holds is
    // never copied; else the page's own, so a text repeated on the page is held once.
    ConcurrentTextPool* crawlTexts = nullptr;
    TextPool texts;
    SharedText intern(std::string_view text)
    {
        return crawlTexts != nullptr ? crawlTexts->intern(text) : texts.intern(text);
    }
    // The kind of an anchor's link, asked once per page rather than per link.
    const SharedText& anchorKind(bool image)
    {
        SharedText& kind = image ? imageKind : htmlKind;
        if (kind.empty()) {
            kind = intern(image ? "image" : "html");
        }
        return kind;
    }
    SharedText htmlKind;
    SharedText imageKind;
    std::string_view baseURL;
    const CrawlOptions& options;

    std::vector<LinkRecord> links; // document order
    detail::SeenTargets seenTargets;
    std::vector<SharedText> internalTargets; // the row's outlinks
    std::vector<std::string> externalTargets;
    std::vector<std::string> resources;
    std::vector<std::string> hreflangPairs;
    std::string schemaTypes; // the row's, as the walk's scripts add to it
    PageExtras extras;       // handed on whole for the home page
    // The body's visible text, summarized when the walk meets it; the text
    // itself is kept only when `keepVisibleText` is set (the custom search
    // and extraction read it).
    bool keepVisibleText = false;
    std::string visibleText;
    VisibleTextSummary visibleSummary;
    std::string snippetRoom; // memory the summary's snippet may be written into
};

// Fills the walk from the tree under `node`, in document order. The row's
// fields that read the visible text as a whole are left to extractPage.
void walkHTML(const GumboNode* node, PageWalk& walk);

// The text of a node as a reader sees it: each child's text after one space,
// nothing from svg, style, script, noscript and template.
std::string visibleText(const GumboNode* node);

// The texts of all descendants joined without separators, script and style
// text included.
std::string nodeText(const GumboNode* node);

struct ImageAlt {
    std::string alt; // trimmed; empty when the image has no alt
    bool found = false;
};

// The first `img` at or under the node, depth first.
ImageAlt firstImageAlt(const GumboNode* node);

namespace detail {

inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::size_t findNoCase(std::string_view text, std::string_view lowerNeedle, std::size_t from)
{
    if (lowerNeedle.empty() || text.size() < lowerNeedle.size()) {
        return std::string_view::npos;
    }
    const std::size_t last = text.size() - lowerNeedle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (asciiLower(text[i]) != lowerNeedle[0]) {
            continue;
        }
        std::size_t k = 1;
        while (k < lowerNeedle.size() && asciiLower(text[i + k]) == lowerNeedle[k]) {
            ++k;
        }
        if (k == lowerNeedle.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

inline const GumboVector* childrenOf(const GumboNode* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

inline const GumboNode* childAt(const GumboVector& children, unsigned i)
{
    return static_cast<const GumboNode*>(children.data[i]);
}

inline bool isText(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

inline GumboTag tagOf(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        return node->v.element.tag;
    }
    return GUMBO_TAG_UNKNOWN;
}

// Page rules apply to HTML elements only: an svg "title" or "a" is part of a
// drawing, not the page's title or a link.
inline GumboTag htmlTagOf(const GumboNode* node)
{
    if ((node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
        node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
        return node->v.element.tag;
    }
    return GUMBO_TAG_UNKNOWN;
}

// A template's content is an inert fragment, not children of the element.
inline const GumboVector* walkedChildren(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_TEMPLATE) {
        return nullptr;
    }
    return childrenOf(node);
}

inline const GumboAttribute* findAttribute(const GumboNode* node, const char* name)
{
    return gumbo_get_attribute(&node->v.element.attributes, name);
}

inline std::string_view attribute(const GumboNode* node, const char* name)
{
    const GumboAttribute* attr = findAttribute(node, name);
    return attr == nullptr ? std::string_view() : std::string_view(attr->value);
}

inline std::string_view textOf(const GumboNode* node)
{
    return std::string_view(node->v.text.text);
}

inline bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

void appendNodeText(const GumboNode* node, std::string& out, std::vector<const GumboNode*>& stack);
std::string trimmedNodeText(const GumboNode* node, std::vector<const GumboNode*>& stack);
// Calls `fn(node, spaced)` for each node of the visible text under `node` in
// document order: every node but `node` itself has a space before it, and svg,
// style, script, noscript and template elements are met but not entered.
template <class Fn> void forEachVisibleNode(const GumboNode* node, Fn&& fn)
{
    std::vector<std::pair<const GumboNode*, bool>> stack;
    stack.reserve(64);
    stack.emplace_back(node, false);
    while (!stack.empty()) {
        const auto [current, spaced] = stack.back();
        stack.pop_back();
        fn(current, spaced);
        if (isText(current)) {
            continue;
        }
        switch (tagOf(current)) {
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
            continue;
        default:
            break;
        }
        if (const GumboVector* children = walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                stack.emplace_back(childAt(*children, i - 1), true);
            }
        }
    }
}

void appendVisibleText(const GumboNode* node, std::string& out);

struct CharTables;

// The summary of a text handed in pieces, read as if the pieces were joined
// with white space between them, in one pass: white space is skipped in runs,
// and each run of words up to it (words with single spaces between them are a
// run, their collapsed form being their own bytes) goes to the counts, lowered
// to a buffer that feeds the digest in large blocks, and, while the snippet is
// short, whole to the snippet. finish() gives summarizeVisibleText(joined,
// snippetLimit); `snippetLimit` must be above 0.
//
// Reading each piece on its own gives the characters of the joined text: white
// space starts with a byte that no sequence continues with, so a sequence cut
// short at a piece's end decodes as it does before the space. Lower-casing never
// yields white space, so the lowered words need none of the trimming that
// shortSHA256 does.
class VisibleTextSummarizer {
public:
    // `reserve` bounds the snippet's first allocation (the text's size, when
    // known); the snippet is written into `room`'s memory when it has some.
    VisibleTextSummarizer(std::size_t snippetLimit, std::size_t reserve, std::string room = {});

    VisibleTextSummarizer(const VisibleTextSummarizer&) = delete;
    VisibleTextSummarizer& operator=(const VisibleTextSummarizer&) = delete;

    void add(std::string_view piece);
    VisibleTextSummary finish();

private:
    // The input is read in chunks that cannot overflow the buffer, so no
    // character checks the room left: a byte lowers to at most three (a stray
    // byte to U+FFFD). A chunk's last character may end up to three bytes past
    // it, one space may go before its first word, and a table's lowered form
    // is copied four bytes at a time: at most 13 bytes past three per byte.
    static constexpr std::size_t kBuffer = 32 * 1024;
    static constexpr std::size_t kSlack = 16;
    static_assert(kSlack >= 13 && kBuffer > 3 * kSlack);

    void flush()
    {
        digest_.update(std::string_view(lowered_, used_));
        used_ = 0;
    }
    void headRun(const char* run, std::size_t size, bool invalid);

    const CharTables& tables_;
    const std::size_t limit_;
    // The head holds a few bytes past the limit, enough to know whether the
    // collapsed text passes it.
    const std::size_t headBytes_;
    const std::size_t reserve_;
    VisibleTextSummary out_;
    // Where clipText would cut: the end of the last character that is within the
    // limit and has only valid characters before it.
    std::size_t cut_ = 0;
    bool validSoFar_ = true;
    bool anyWord_ = false;
    SHA256Stream digest_;
    std::size_t used_ = 0;
    char lowered_[kBuffer];
};

// summarizeVisibleText(visibleText(node), snippetLimit), read from the text
// nodes in a walk of the node's own, without gathering the text first; when
// `text` is given, visibleText(node) is also appended to it. The page walk
// reads its body in its own pass instead; this one reads a node apart (the
// visible-text bench, and the tests that hold the two to the same bytes).
VisibleTextSummary summarizeVisibleNodes(const GumboNode* node, std::size_t snippetLimit, std::string* text);
ImageAlt firstImageAltWith(const GumboNode* node, std::vector<const GumboNode*>& stack);
// appendNodeText and firstImageAltWith in one walk of the node's subtree.
ImageAlt appendNodeTextAndFirstImage(const GumboNode* node, std::string& out, std::vector<const GumboNode*>& stack);

} // namespace detail

} // namespace orv
