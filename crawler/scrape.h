#pragma once

// What a search-engine audit reads from one HTML page: the page row's HTML fields,
// the page's link records and the extra facts kept for the home page. The page
// fetch parses each HTML body once with `parseHTML` and hands the tree to
// `extractPage`. Everything here is local to one call, so every crawl worker runs
// it at once; the options and the base URL are only read.
//
// Deeply nested pages: the parser's own cost grows with the square of the nesting
// depth, so a page whose tags would nest deeper than kMaxTreeDepth is refused
// before it is parsed, and a tree that still comes out deeper is refused after.
// A refused page counts as one the parser failed on. Every tree walk uses an
// explicit stack.

#include "net/url.h"
#include "store/crawl_params.h"
#include "store/page_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parser's node type (GumboNode); crawler/detail/html_tree.h holds what reads it.
struct GumboInternalNode;

namespace orv {

inline constexpr std::size_t kMaxTreeDepth = 1024;
inline constexpr long long kAnchorTextLimit = 240;
inline constexpr std::size_t kHeadingTextsKept = 20;
inline constexpr std::size_t kCanonicalLinksKept = 10;
inline constexpr std::size_t kHreflangPairsKept = 60;
inline constexpr std::size_t kResourcesKept = 80;
inline constexpr std::size_t kPatternHitsKept = 20;
inline constexpr long long kPatternHitLimit = 240;
inline constexpr std::size_t kSearchWindowBefore = 80;
inline constexpr std::size_t kSearchWindowAfter = 120;
inline constexpr long long kTextSnippetLimit = 8000;

namespace detail {
struct HTMLArena;
struct HTMLTreeDeleter {
    void operator()(HTMLArena* arena) const;
};
} // namespace detail

// A parsed page. The tree lives in an arena that goes away in one step, which
// also spares the parser's recursive tear-down on deep trees. Move-only.
class HTMLDocument {
public:
    const GumboInternalNode* document() const;

private:
    friend std::optional<HTMLDocument> parseHTML(std::string_view body);
    explicit HTMLDocument(std::unique_ptr<detail::HTMLArena, detail::HTMLTreeDeleter> arena);
    std::unique_ptr<detail::HTMLArena, detail::HTMLTreeDeleter> arena_;
};

// Parses the bytes as UTF-8 whatever the page declares (nothing is converted),
// with `noscript` content read as raw text, the way a browser with scripting on
// reads it. nullopt when the page nests deeper than kMaxTreeDepth. The tree's
// source positions point into `body`, which must outlive the document.
std::optional<HTMLDocument> parseHTML(std::string_view body);

// The robots flags a page's fetch shares with its extraction: the fetch may set
// them from X-Robots-Tag first, a meta robots element may add to them.
struct RobotsFlags {
    bool noindex = false;
    bool nofollow = false;
};

// Counts of a text that the word count and the readability score read.
struct TextStats {
    std::size_t words = 0;     // runs of characters outside Unicode White_Space
    std::size_t sentences = 0; // ".", "!", "?", U+3002, U+061F
    std::size_t letters = 0;   // A-Z, a-z, U+0410-U+044F
};
TextStats textStats(std::string_view text);

// What a row keeps of a page's visible text, read in one pass: the counts of
// textStats, the snippet that clipText(text, snippetLimit) gives, and
// shortSHA256 of the text's words joined by single spaces and lower-cased
// (empty when the text has no words). Neither the collapsed nor the lowered
// text is built whole. `snippetLimit` must be above 0.
struct VisibleTextSummary {
    TextStats stats;
    std::string snippet;
    std::string textHash;
};
VisibleTextSummary summarizeVisibleText(std::string_view text, std::size_t snippetLimit);

// Hits of a custom search (`extract` off) or extraction (`extract` on) pattern:
// an RE2 expression, or plain text searched without regard to letter case when
// the pattern does not compile. At most `limit` distinct hits.
std::vector<std::string> collectPatternMatches(std::string_view pattern, std::string_view text, std::size_t limit,
                                               bool extract);

// 100 - 1.2 x words per sentence - 5 x letters per word, held between 0 and 100.
double roughReadability(std::string_view text);
double readabilityScore(const TextStats& stats);

// Appends the trimmed text unless it is blank, already held, or the list is full.
void addLimited(std::vector<std::string>& list, std::string_view text, std::size_t limit);

// The directive occurs anywhere in the value, letter case ignored.
bool hasRobotsDirective(std::string_view value, std::string_view directive);

// What a page yields besides its row.
struct PageExtraction {
    // The row's outlinks: the handles of the page's link records. With a base
    // URL that parses, each is its own crawl key (LinkResolver).
    std::vector<SharedText> internalTargets;
    std::vector<std::string> externalTargets;
    std::vector<LinkRecord> links;
    PageExtras extras;
};

// Walks the parsed page and completes the row after the walk: `indexed` "yes"
// when nothing forbade indexing, the target and resource lists, hreflang pairs,
// text snippet, text hash, readability and the custom search and extraction
// hits over `body` (the HTML as read). The soft-404 rule stays with the fetch.
// The links' and lists' texts come from `texts` when given, and the text
// snippet is packed by `learners` when given.
// A crawl's pages share most of their source's first part and much of their
// visible text: the crawl packs each kind with a dictionary learnt from its
// first pages.
struct SnippetLearners {
    PackLearner sourceHTML;
    PackLearner visibleText;
};

PageExtraction extractPage(const HTMLDocument& document, std::string_view body, const ParsedURL& page,
                           std::string_view baseURL, const CrawlOptions& options, PageResult& row, RobotsFlags& flags,
                           ConcurrentTextPool* texts = nullptr, SnippetLearners* learners = nullptr);

} // namespace orv
