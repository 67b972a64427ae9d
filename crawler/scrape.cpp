#include "crawler/scrape.h"

#include "core/text.h"
#include "crawler/url_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <iterator>
#include <utility>

namespace orv {

// ---------------------------------------------------------------------------
// Parsing

namespace detail {

// Bump allocator for one parse. The parser frees many small blocks while it
// builds the tree; keeping them until the whole tree goes costs some memory
// and saves a free per node, and dropping the arena needs no tree walk.
// Chunks of the standard size go back to a small per-thread pool, so a crawl
// worker reuses the same warm memory page after page instead of mapping fresh
// memory for every parse.
struct HTMLArena {
    static constexpr std::size_t kChunk = 256 * 1024;
    static constexpr std::size_t kPooledChunks = 32;
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    using Chunk = std::unique_ptr<unsigned char[]>;

    static std::vector<Chunk>& pool()
    {
        thread_local std::vector<Chunk> chunks;
        return chunks;
    }

    std::vector<Chunk> chunks;   // kChunk bytes each
    std::vector<Chunk> oversize; // single blocks larger than kChunk
    unsigned char* cursor = nullptr;
    std::size_t left = 0;
    std::string cleaned; // the body with noscript content removed, when it had any
    GumboOutput* output = nullptr;
    std::jmp_buf outOfMemory; // where a failed allocation inside the parser returns to

    HTMLArena() = default;
    HTMLArena(const HTMLArena&) = delete;
    HTMLArena& operator=(const HTMLArena&) = delete;
    ~HTMLArena()
    {
        auto& spare = pool();
        for (auto& chunk : chunks) {
            if (spare.size() >= kPooledChunks) {
                break;
            }
            spare.push_back(std::move(chunk));
        }
    }

    void* allocate(std::size_t size)
    {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > kChunk / 4) {
            oversize.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
            return oversize.back().get();
        }
        if (size > left) {
            auto& spare = pool();
            if (!spare.empty()) {
                chunks.push_back(std::move(spare.back()));
                spare.pop_back();
            }
            else {
                chunks.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunk));
            }
            cursor = chunks.back().get();
            left = kChunk;
        }
        void* block = cursor;
        cursor += size;
        left -= size;
        return block;
    }
};

void HTMLTreeDeleter::operator()(HTMLArena* arena) const
{
    // The output and every node live in the arena's chunks: no gumbo_destroy_output.
    delete arena;
}

} // namespace detail

namespace {

// The parser can neither be told that memory ran out nor be unwound through: a
// failed allocation jumps back to where the parse began (parseInto), over the
// parser's own C frames only, and the page counts as one the parser failed on.
// Everything the parser made lies in the arena, which goes with the page.
void* arenaAllocate(void* userdata, size_t size)
{
    auto* arena = static_cast<detail::HTMLArena*>(userdata);
    void* block = nullptr;
    try {
        block = arena->allocate(size);
    }
    catch (...) {
        block = nullptr;
    }
    if (block == nullptr) {
        std::longjmp(arena->outOfMemory, 1);
    }
    return block;
}

// No object with a destructor lives in this frame, so the jump may land here.
bool parseInto(detail::HTMLArena& arena, const GumboOptions& options, std::string_view source)
{
    if (setjmp(arena.outOfMemory) != 0) {
        return false;
    }
    arena.output = gumbo_parse_with_options(&options, source.data(), source.size());
    return true;
}

void arenaFree(void*, void*) {}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t findNoCase(std::string_view text, std::string_view lowerNeedle, std::size_t from)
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

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose start tag never deepens the tree for long: void elements, those
// the parser closes on the next sibling or at the end of their parent, and those
// a second start tag closes ("a", "button", "nobr") or ignores ("form").
bool opensNoLevel(GumboTag tag)
{
    static const auto kTable = [] {
        std::vector<bool> table(GUMBO_TAG_LAST + 1, false);
        for (GumboTag t :
             {GUMBO_TAG_AREA,     GUMBO_TAG_BASE,    GUMBO_TAG_BR,       GUMBO_TAG_COL,     GUMBO_TAG_EMBED,
              GUMBO_TAG_HR,       GUMBO_TAG_IMG,     GUMBO_TAG_INPUT,    GUMBO_TAG_LINK,    GUMBO_TAG_META,
              GUMBO_TAG_PARAM,    GUMBO_TAG_SOURCE,  GUMBO_TAG_TRACK,    GUMBO_TAG_WBR,     GUMBO_TAG_KEYGEN,
              GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_FRAME,    GUMBO_TAG_IMAGE,   GUMBO_TAG_MENUITEM,
              GUMBO_TAG_P,        GUMBO_TAG_LI,      GUMBO_TAG_DT,       GUMBO_TAG_DD,      GUMBO_TAG_OPTION,
              GUMBO_TAG_OPTGROUP, GUMBO_TAG_TR,      GUMBO_TAG_TD,       GUMBO_TAG_TH,      GUMBO_TAG_TBODY,
              GUMBO_TAG_THEAD,    GUMBO_TAG_TFOOT,   GUMBO_TAG_COLGROUP, GUMBO_TAG_CAPTION, GUMBO_TAG_RB,
              GUMBO_TAG_RT,       GUMBO_TAG_RP,      GUMBO_TAG_RTC,      GUMBO_TAG_HTML,    GUMBO_TAG_HEAD,
              GUMBO_TAG_BODY,     GUMBO_TAG_A,       GUMBO_TAG_BUTTON,   GUMBO_TAG_NOBR,    GUMBO_TAG_FORM}) {
            table[t] = true;
        }
        return table;
    }();
    return kTable[tag];
}

bool isRawTextElement(std::string_view name)
{
    return isOneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

struct ScanResult {
    bool tooDeep = false;
    std::vector<std::pair<std::size_t, std::size_t>> noscriptContent; // [begin, end) to drop
};

// A light tokenizer pass ahead of the parser. It bounds the nesting the parser
// would build (tags opened minus tags closed, counting only elements that stay
// open) and finds the content of noscript elements. With scripting on, that
// content is raw text; the parser here reads it as markup, which in the head
// ends the head early and turns a tracking image into an image of the page, so
// the content is cut out before parsing.
ScanResult scanMarkup(std::string_view body)
{
    ScanResult result;
    std::size_t depth = 0;
    std::size_t i = 0;
    const std::size_t n = body.size();
    char name[16];
    while ((i = body.find('<', i)) != std::string_view::npos) {
        if (body.substr(i, 4) == "<!--") {
            const std::size_t end = body.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (i + 1 >= n) {
            break;
        }
        const bool endTag = body[i + 1] == '/';
        std::size_t j = i + (endTag ? 2 : 1);
        if (j >= n || !isAsciiAlpha(body[j])) {
            if (body[i + 1] == '!' || body[i + 1] == '?' || endTag) {
                const std::size_t end = body.find('>', i + 1);
                i = end == std::string_view::npos ? n : end + 1;
            }
            else {
                ++i;
            }
            continue;
        }
        std::size_t len = 0;
        bool longName = false;
        while (j < n && body[j] != '>' && body[j] != '/' && body[j] != ' ' && body[j] != '\t' && body[j] != '\n' &&
               body[j] != '\r' && body[j] != '\f') {
            if (len < sizeof(name)) {
                name[len++] = asciiLower(body[j]);
            }
            else {
                longName = true;
            }
            ++j;
        }
        const std::string_view tag = longName ? std::string_view("x-long") : std::string_view(name, len);
        // Attributes: quotes only open a value right after "=".
        char lastSignificant = 0;
        bool selfClosing = false;
        while (j < n && body[j] != '>') {
            const char c = body[j];
            if ((c == '"' || c == '\'') && lastSignificant == '=') {
                const std::size_t close = body.find(c, j + 1);
                j = close == std::string_view::npos ? n : close + 1;
                lastSignificant = c;
                continue;
            }
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
                lastSignificant = c;
            }
            ++j;
        }
        selfClosing = lastSignificant == '/';
        const std::size_t tagEnd = j < n ? j + 1 : n;
        const GumboTag known = gumbo_tagn_enum(tag.data(), static_cast<unsigned>(tag.size()));
        if (endTag) {
            if (!opensNoLevel(known) && !isRawTextElement(tag) && tag != "noscript" && depth > 0) {
                --depth;
            }
            i = tagEnd;
            continue;
        }
        if (tag == "plaintext") {
            break;
        }
        if (isRawTextElement(tag) || tag == "noscript") {
            std::string closing = "</";
            closing += tag;
            const std::size_t close = findNoCase(body, closing, tagEnd);
            const std::size_t contentEnd = close == std::string_view::npos ? n : close;
            if (tag == "noscript" && contentEnd > tagEnd) {
                result.noscriptContent.emplace_back(tagEnd, contentEnd);
            }
            i = contentEnd;
            continue;
        }
        // "<div/>" opens a div in HTML; "<path/>" inside svg opens nothing.
        if (!opensNoLevel(known) && (!selfClosing || known != GUMBO_TAG_UNKNOWN)) {
            if (++depth > kMaxTreeDepth) {
                result.tooDeep = true;
                return result;
            }
        }
        i = tagEnd;
    }
    return result;
}

const GumboVector* childrenOf(const GumboNode* node)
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

const GumboNode* childAt(const GumboVector& children, unsigned i)
{
    return static_cast<const GumboNode*>(children.data[i]);
}

bool treeDeeperThan(const GumboNode* root, std::size_t limit)
{
    std::vector<std::pair<const GumboNode*, std::size_t>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > limit) {
            return true;
        }
        if (const GumboVector* children = childrenOf(node)) {
            for (unsigned i = 0; i < children->length; ++i) {
                stack.emplace_back(childAt(*children, i), depth + 1);
            }
        }
    }
    return false;
}

} // namespace

HTMLDocument::HTMLDocument(std::unique_ptr<detail::HTMLArena, detail::HTMLTreeDeleter> arena) : arena_(std::move(arena))
{
}

const GumboNode* HTMLDocument::document() const
{
    return arena_->output->document;
}

std::optional<HTMLDocument> parseHTML(std::string_view body)
{
    const ScanResult scan = scanMarkup(body);
    if (scan.tooDeep) {
        return std::nullopt;
    }
    std::unique_ptr<detail::HTMLArena, detail::HTMLTreeDeleter> arena(new detail::HTMLArena);
    std::string_view source = body;
    if (!scan.noscriptContent.empty()) {
        std::size_t from = 0;
        arena->cleaned.reserve(body.size());
        for (const auto& [begin, end] : scan.noscriptContent) {
            arena->cleaned.append(body.substr(from, begin - from));
            from = end;
        }
        arena->cleaned.append(body.substr(from));
        source = arena->cleaned;
    }
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaFree;
    options.userdata = arena.get();
    options.max_errors = 0;
    if (!parseInto(*arena, options, source) || arena->output == nullptr || arena->output->document == nullptr ||
        treeDeeperThan(arena->output->document, kMaxTreeDepth)) {
        return std::nullopt;
    }
    return HTMLDocument(std::move(arena));
}

// ---------------------------------------------------------------------------
// Tree helpers

namespace {

bool isText(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

GumboTag tagOf(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        return node->v.element.tag;
    }
    return GUMBO_TAG_UNKNOWN;
}

// Page rules apply to HTML elements only: an svg "title" or "a" is part of a
// drawing, not the page's title or a link.
GumboTag htmlTagOf(const GumboNode* node)
{
    if ((node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
        node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
        return node->v.element.tag;
    }
    return GUMBO_TAG_UNKNOWN;
}

// A template's content is an inert fragment, not children of the element.
const GumboVector* walkedChildren(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_TEMPLATE) {
        return nullptr;
    }
    return childrenOf(node);
}

const GumboAttribute* findAttribute(const GumboNode* node, const char* name)
{
    return gumbo_get_attribute(&node->v.element.attributes, name);
}

std::string_view attribute(const GumboNode* node, const char* name)
{
    const GumboAttribute* attr = findAttribute(node, name);
    return attr == nullptr ? std::string_view() : std::string_view(attr->value);
}

std::string_view textOf(const GumboNode* node)
{
    return std::string_view(node->v.text.text);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

void appendNodeText(const GumboNode* node, std::string& out, std::vector<const GumboNode*>& stack)
{
    stack.clear();
    stack.push_back(node);
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        if (isText(current)) {
            out.append(textOf(current));
            continue;
        }
        if (const GumboVector* children = walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                stack.push_back(childAt(*children, i - 1));
            }
        }
    }
}

std::string trimmedNodeText(const GumboNode* node, std::vector<const GumboNode*>& stack)
{
    std::string text;
    appendNodeText(node, text, stack);
    return std::string(trimSpace(text));
}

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

std::string nodeText(const GumboNode* node)
{
    std::vector<const GumboNode*> stack;
    std::string out;
    appendNodeText(node, out, stack);
    return out;
}

namespace {

void appendVisibleText(const GumboNode* node, std::string& out)
{
    // Each entry: the node and whether a space goes before it (every child does).
    std::vector<std::pair<const GumboNode*, bool>> stack;
    stack.reserve(64);
    stack.emplace_back(node, false);
    while (!stack.empty()) {
        const auto [current, spaced] = stack.back();
        stack.pop_back();
        if (spaced) {
            out.push_back(' ');
        }
        if (isText(current)) {
            out.append(textOf(current));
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

} // namespace

std::string visibleText(const GumboNode* node)
{
    std::string out;
    appendVisibleText(node, out);
    return out;
}

namespace {

ImageAlt firstImageAltWith(const GumboNode* node, std::vector<const GumboNode*>& stack)
{
    stack.clear();
    stack.push_back(node);
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        if (htmlTagOf(current) == GUMBO_TAG_IMG) {
            return ImageAlt{std::string(trimSpace(attribute(current, "alt"))), true};
        }
        if (const GumboVector* children = walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                stack.push_back(childAt(*children, i - 1));
            }
        }
    }
    return ImageAlt{};
}

} // namespace

ImageAlt firstImageAlt(const GumboNode* node)
{
    std::vector<const GumboNode*> stack;
    return firstImageAltWith(node, stack);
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

// ---------------------------------------------------------------------------
// The walk

PageWalk::PageWalk(PageResult& row_, RobotsFlags& flags_, const ParsedURL& page_, std::string_view baseURL_,
                   const CrawlOptions& options_)
    : row(row_), flags(flags_), page(page_), pageURL(page_.text()), sharedPageURL(pageURL), baseURL(baseURL_),
      options(options_)
{
}

namespace {

// One walk's element rules; `scratch` is the stack that the text gatherers reuse.
class Walker {
public:
    explicit Walker(PageWalk& walk) : walk_(walk), row_(walk.row), resolveFrom_(walk.page) {}

    // Relative addresses resolve against the page's base element when it names an
    // http or https address, as a browser resolves them; else against the page.
    void useBase(const GumboNode* document)
    {
        const GumboNode* head = findChild(findChild(document, GUMBO_TAG_HTML), GUMBO_TAG_HEAD);
        if (head == nullptr) {
            return;
        }
        const GumboVector& children = head->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const GumboNode* child = childAt(children, i);
            if (htmlTagOf(child) != GUMBO_TAG_BASE || findAttribute(child, "href") == nullptr) {
                continue;
            }
            const std::string base = absoluteLocation(walk_.pageURL, attribute(child, "href"));
            auto parsed = parseURL(base);
            if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->hasAuthority) {
                base_ = std::move(*parsed);
                resolveFrom_ = base_;
            }
            return;
        }
    }

    void visit(const GumboNode* node, GumboTag tag)
    {
        switch (tag) {
        case GUMBO_TAG_A:
            anchor(node);
            break;
        case GUMBO_TAG_H1:
            if (row_.H1.empty()) {
                row_.H1 = trimmedNodeText(node, scratch_);
            }
            break;
        case GUMBO_TAG_H2:
            heading(node, row_.H2Count, walk_.extras.H2s);
            break;
        case GUMBO_TAG_H3:
            heading(node, row_.H3Count, walk_.extras.H3s);
            break;
        case GUMBO_TAG_IMG:
            image(node);
            break;
        case GUMBO_TAG_HTML:
            if (row_.Lang.empty()) {
                row_.Lang = std::string(trimSpace(attribute(node, "lang")));
            }
            break;
        case GUMBO_TAG_LINK:
            link(node);
            break;
        case GUMBO_TAG_META:
            meta(node);
            break;
        case GUMBO_TAG_BODY:
            walk_.visibleText.clear();
            appendVisibleText(node, walk_.visibleText);
            break;
        case GUMBO_TAG_FORM:
            if (row_.IsHTTPS && isPlainHTTP(resolve(attribute(node, "action")))) {
                ++row_.InsecureForms;
            }
            break;
        case GUMBO_TAG_TITLE:
            if (row_.Title.empty() && node->v.element.children.length > 0) {
                row_.Title = trimmedNodeText(node, scratch_);
            }
            break;
        case GUMBO_TAG_SCRIPT:
            script(node);
            break;
        default:
            break;
        }
    }

private:
    static bool isPlainHTTP(std::string_view address) { return address.starts_with("http://"); }

    // absoluteLocation on the parsed page: the page is parsed once per walk, not once per address.
    std::string resolve(std::string_view address) const
    {
        const std::string_view trimmed = trimSpace(address);
        if (trimmed.empty()) {
            return {};
        }
        auto reference = parseURL(trimmed);
        if (!reference) {
            return std::string(trimmed);
        }
        ParsedURL target = resolveReference(resolveFrom_.get(), *reference);
        target.fragment.clear();
        return target.text();
    }

    static const GumboNode* findChild(const GumboNode* parent, GumboTag tag)
    {
        if (parent == nullptr) {
            return nullptr;
        }
        const GumboVector* children = childrenOf(parent);
        for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
            if (htmlTagOf(childAt(*children, i)) == tag) {
                return childAt(*children, i);
            }
        }
        return nullptr;
    }

    void addResource(bool keep, const std::string& address)
    {
        if (keep) {
            addLimited(walk_.resources, address, kResourcesKept);
        }
        if (row_.IsHTTPS && isPlainHTTP(address)) {
            ++row_.MixedContent;
        }
    }

    void anchor(const GumboNode* node)
    {
        const std::string rel = toLowerText(attribute(node, "rel"));
        if (contains(rel, "nofollow")) {
            ++walk_.extras.NofollowLinks;
        }
        const std::string_view href = attribute(node, "href");
        if (href.empty()) {
            return;
        }
        LinkTarget target = resolveLinkWithOptions(resolveFrom_.get(), href, walk_.baseURL, walk_.options);
        if (target.URL.empty()) {
            return;
        }
        text_.clear();
        appendNodeText(node, text_, scratch_);
        std::string anchorText = clipText(text_, kAnchorTextLimit);
        ImageAlt image = firstImageAltWith(node, scratch_);
        if (anchorText.empty()) {
            // The alt stands in for the text and keeps the anchor's size bound; the
            // record's image alt keeps the whole alt.
            anchorText = clipText(image.alt, kAnchorTextLimit);
        }
        LinkRecord& record = walk_.links.emplace_back();
        record.Source = walk_.sharedPageURL;
        record.SourceURL = walk_.sharedPageURL;
        record.Target = walk_.intern(target.URL);
        record.TargetURL = record.Target;
        record.Anchor = walk_.intern(anchorText);
        record.Text = record.Anchor;
        record.ImageAlt = walk_.intern(image.alt);
        record.Type = walk_.anchorKind(image.found);
        record.LinkType = record.Type;
        record.IsInternal = !target.External;
        if (!rel.empty()) {
            record.Nofollow = hasRelToken(rel, "nofollow");
            record.Sponsored = hasRelToken(rel, "sponsored");
            record.UGC = hasRelToken(rel, "ugc");
            record.Rel = walk_.intern(rel);
        }
        if (walk_.seenTargets.insert(record.Target.data()).second) {
            ++row_.Links;
            // The row's lists hold the very texts of the page's link records.
            (target.External ? row_.ExternalOut : row_.Outlinks).push_back(record.Target);
            (target.External ? walk_.externalTargets : walk_.internalTargets).push_back(std::move(target.URL));
        }
    }

    void heading(const GumboNode* node, std::int64_t& count, std::vector<std::string>& texts)
    {
        ++count;
        if (texts.size() < kHeadingTextsKept) {
            std::string text = trimmedNodeText(node, scratch_);
            if (!text.empty()) {
                texts.push_back(std::move(text));
            }
        }
    }

    void image(const GumboNode* node)
    {
        ++row_.ImgCount;
        const bool hasAlt = !trimSpace(attribute(node, "alt")).empty();
        addResource(walk_.options.StoreImages, resolve(attribute(node, "src")));
        if (!hasAlt) {
            ++row_.ImgNoAlt;
        }
    }

    void pageLink(const std::string& target, std::string anchor, const std::string& rel, const char* type)
    {
        LinkRecord& record = walk_.links.emplace_back();
        record.Source = walk_.sharedPageURL;
        record.SourceURL = walk_.sharedPageURL;
        record.Target = walk_.intern(target);
        record.TargetURL = record.Target;
        record.Text = walk_.intern(anchor);
        record.Anchor = record.Text;
        record.Rel = walk_.intern(rel);
        record.Type = walk_.intern(type);
        record.LinkType = record.Type;
        record.IsInternal = isInternalAbs(target, walk_.baseURL);
    }

    void link(const GumboNode* node)
    {
        const std::string rel = toLowerText(attribute(node, "rel"));
        const std::string_view href = attribute(node, "href");
        const std::string_view hreflang = trimSpace(attribute(node, "hreflang"));
        const std::string address = resolve(href);
        if (contains(rel, "canonical") && !address.empty()) {
            addLimited(row_.CanonicalLinks, address, kCanonicalLinksKept);
            if (row_.Canonical.empty()) {
                row_.Canonical = address;
            }
            pageLink(address, "canonical", rel, "canonical");
        }
        if (contains(rel, "prev") && row_.RelPrev.empty()) {
            row_.RelPrev = address;
        }
        if (contains(rel, "next") && row_.RelNext.empty()) {
            row_.RelNext = address;
        }
        if (contains(rel, "amphtml") && row_.AMPHTML.empty()) {
            row_.AMPHTML = address;
        }
        if (contains(rel, "alternate") && !hreflang.empty()) {
            std::string pair(hreflang);
            pair += ' ';
            pair += address;
            addLimited(walk_.hreflangPairs, pair, kHreflangPairsKept);
            if (!address.empty()) {
                pageLink(address, std::string(hreflang), rel, "hreflang");
            }
        }
        if (contains(rel, "icon")) {
            row_.HasFavicon = true;
        }
        if (contains(rel, "stylesheet")) {
            addResource(walk_.options.StoreCSS, address);
            ++(href.starts_with("http") ? walk_.extras.ExtStyles : walk_.extras.IntStyles);
        }
    }

    template <class Text> static void fillOnce(Text& field, std::string_view value)
    {
        if (field.empty()) {
            field = value;
        }
    }
    // For values a whole site tends to repeat: the row takes the crawl's handle.
    void internOnce(SharedText& field, std::string_view value)
    {
        if (field.empty()) {
            field = walk_.intern(value);
        }
    }

    void meta(const GumboNode* node)
    {
        const std::string name = toLowerText(attribute(node, "name"));
        const std::string property = toLowerText(attribute(node, "property"));
        const std::string httpEquiv = toLowerText(attribute(node, "http-equiv"));
        const GumboAttribute* charset = findAttribute(node, "charset");
        const std::string_view content = attribute(node, "content");

        if (charset != nullptr && row_.Charset.empty()) {
            row_.Charset = toUpperText(charset->value);
        }
        if (httpEquiv == "content-type" && row_.Charset.empty()) {
            const std::size_t at = findNoCase(content, "charset=", 0);
            if (at != std::string_view::npos) {
                row_.Charset = toUpperText(trimSpace(content.substr(at + 8)));
            }
        }
        if (httpEquiv == "refresh" && !content.empty()) {
            fillOnce(row_.MetaRefresh, trimSpace(content));
        }
        if (name == "description") {
            fillOnce(row_.Desc, trimSpace(content));
        }
        if (name == "robots") {
            if (hasRobotsDirective(content, "none")) {
                walk_.flags.noindex = true;
                walk_.flags.nofollow = true;
                row_.Indexed = "no";
            }
            else if (hasRobotsDirective(content, "noindex")) {
                walk_.flags.noindex = true;
                row_.Indexed = "no";
            }
            else if (row_.Indexed.empty()) {
                row_.Indexed = "yes";
            }
            if (hasRobotsDirective(content, "nofollow")) {
                walk_.flags.nofollow = true;
            }
        }
        if (name == "viewport") {
            internOnce(row_.Viewport, content);
        }
        if (property == "og:title") {
            fillOnce(row_.OGTitle, trimSpace(content));
        }
        else if (property == "og:description") {
            fillOnce(row_.OGDesc, trimSpace(content));
        }
        else if (property == "og:image") {
            fillOnce(row_.OGImage, trimSpace(content));
        }
        else if (property == "og:type") {
            internOnce(row_.OGType, trimSpace(content));
        }
        const std::string& key = !name.empty() ? name : !property.empty() ? property : httpEquiv;
        if (!key.empty() && !content.empty()) {
            walk_.extras.AllMeta.push_back(MetaTag{key, std::string(content)});
        }
    }

    void schemaType(const GumboNode* node)
    {
        const GumboVector& children = node->v.element.children;
        if (children.length == 0 || !isText(childAt(children, 0))) {
            return;
        }
        const std::string_view text = textOf(childAt(children, 0));
        const std::size_t at = text.find("\"@type\"");
        if (at == std::string_view::npos) {
            return;
        }
        const std::size_t colon = text.find(':', at + 7);
        if (colon == std::string_view::npos) {
            return;
        }
        std::string_view value = trimSpace(text.substr(colon + 1));
        constexpr std::string_view kEdge = " \",[";
        const std::size_t first = value.find_first_not_of(kEdge);
        value = first == std::string_view::npos ? std::string_view() : value.substr(first);
        const std::size_t last = value.find_last_not_of(kEdge);
        value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
        const std::size_t cut = value.find_first_of("\",]}");
        if (cut != std::string_view::npos && cut > 0) {
            value = value.substr(0, cut);
        }
        std::string& types = walk_.schemaTypes;
        if (types.empty()) {
            types = row_.SchemaTypes.str();
        }
        if (!types.empty()) {
            types += ", ";
        }
        types += value;
    }

    void script(const GumboNode* node)
    {
        if (contains(attribute(node, "type"), "application/ld+json")) {
            row_.HasSchema = true;
            schemaType(node);
            return;
        }
        const std::string_view src = attribute(node, "src");
        if (src.empty()) {
            ++walk_.extras.IntScripts;
            return;
        }
        addResource(walk_.options.StoreJS, resolve(src));
        ++(src.starts_with("http") ? walk_.extras.ExtScripts : walk_.extras.IntScripts);
    }

    PageWalk& walk_;
    PageResult& row_;
    ParsedURL base_;
    std::reference_wrapper<const ParsedURL> resolveFrom_;
    std::vector<const GumboNode*> scratch_;
    std::string text_;
};

} // namespace

void walkHTML(const GumboNode* node, PageWalk& walk)
{
    Walker walker(walk);
    if (node->type == GUMBO_NODE_DOCUMENT) {
        walker.useBase(node);
    }
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        const GumboTag tag = htmlTagOf(current);
        if (tag != GUMBO_TAG_UNKNOWN) {
            walker.visit(current, tag);
        }
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT) {
            continue;
        }
        if (const GumboVector* children = walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                const GumboNode* child = childAt(*children, i - 1);
                if (!isText(child) && child->type != GUMBO_NODE_COMMENT) {
                    stack.push_back(child);
                }
            }
        }
    }
}

PageExtraction extractPage(const HTMLDocument& document, std::string_view body, const ParsedURL& page,
                           std::string_view baseURL, const CrawlOptions& options, PageResult& row, RobotsFlags& flags,
                           ConcurrentTextPool* texts, SnippetLearners* learners)
{
    // Each worker keeps one buffer for the page's visible text, tens of kilobytes
    // on every page: growing a fresh one each time costs more than the copy. The
    // same goes for the list the links are gathered in; the page keeps a copy of
    // its exact size.
    thread_local std::string visibleBuffer;
    thread_local std::vector<LinkRecord> linkBuffer;
    constexpr std::size_t kKeptBuffer = 1 << 20;
    constexpr std::size_t kKeptLinks = 4096;
    PageWalk walk(row, flags, page, baseURL, options);
    walk.crawlTexts = texts;
    walk.visibleText.swap(visibleBuffer);
    walk.links.swap(linkBuffer);
    walkHTML(document.document(), walk);

    if (row.Indexed.empty()) {
        row.Indexed = "yes";
    }
    row.Outlinks.shrink_to_fit(); // the row is kept until the audit is replaced
    row.ExternalOut.shrink_to_fit();
    row.Resources = std::move(walk.resources);
    std::string hreflang;
    for (std::size_t i = 0; i < walk.hreflangPairs.size(); ++i) {
        if (i > 0) {
            hreflang += " | ";
        }
        hreflang += walk.hreflangPairs[i];
    }
    row.Hreflang = std::move(hreflang);
    if (!walk.schemaTypes.empty()) {
        row.SchemaTypes = walk.intern(walk.schemaTypes);
    }
    VisibleTextSummary summary = summarizeVisibleText(walk.visibleText, kTextSnippetLimit);
    row.WordCount = static_cast<std::int64_t>(summary.stats.words);
    row.TextSnippet = learners != nullptr ? learners->visibleText.make(summary.snippet) : PackedText(summary.snippet);
    row.TextHash = std::move(summary.textHash);
    row.Readability = readabilityScore(summary.stats);

    const bool search = !trimSpace(options.CustomSearch).empty();
    const bool extract = !trimSpace(options.CustomExtract).empty();
    if (search || extract) {
        std::string text;
        text.reserve(body.size() + walk.visibleText.size() + row.Title.size() + row.Desc.size() + row.H1.size() + 4);
        text.append(body).append("\n").append(walk.visibleText).append("\n").append(row.Title);
        text.append("\n").append(row.Desc).append("\n").append(row.H1);
        if (search) {
            row.CustomHits = collectPatternMatches(options.CustomSearch, text, kPatternHitsKept, false);
        }
        if (extract) {
            row.CustomData = collectPatternMatches(options.CustomExtract, text, kPatternHitsKept, true);
        }
    }

    if (walk.visibleText.capacity() <= kKeptBuffer) {
        walk.visibleText.clear();
        walk.visibleText.swap(visibleBuffer);
    }

    PageExtraction out;
    out.internalTargets = std::move(walk.internalTargets);
    out.externalTargets = std::move(walk.externalTargets);
    out.links.assign(std::make_move_iterator(walk.links.begin()), std::make_move_iterator(walk.links.end()));
    if (walk.links.capacity() <= kKeptLinks) {
        walk.links.clear();
        walk.links.swap(linkBuffer);
    }
    out.extras = std::move(walk.extras);
    return out;
}

} // namespace orv
