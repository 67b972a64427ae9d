#include "crawler/detail/html_tree.h"
#include "crawler/detail/kept_buffer.h"

#include <algorithm>
#include <csetjmp>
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

using detail::asciiLower;
using detail::childAt;
using detail::childrenOf;
using detail::findNoCase;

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

// By the parser's tag number: every one of these names is a tag it knows.
bool isRawTextElement(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
        return true;
    default:
        return false;
    }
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
            if (!opensNoLevel(known) && !isRawTextElement(known) && known != GUMBO_TAG_NOSCRIPT && depth > 0) {
                --depth;
            }
            i = tagEnd;
            continue;
        }
        if (known == GUMBO_TAG_PLAINTEXT) {
            break;
        }
        if (isRawTextElement(known) || known == GUMBO_TAG_NOSCRIPT) {
            std::string closing = "</";
            closing += tag;
            const std::size_t close = findNoCase(body, closing, tagEnd);
            const std::size_t contentEnd = close == std::string_view::npos ? n : close;
            if (known == GUMBO_TAG_NOSCRIPT && contentEnd > tagEnd) {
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

bool treeDeeperThan(const GumboNode* root, std::size_t limit)
{
    thread_local std::vector<std::pair<const GumboNode*, std::size_t>> stack; // the worker's, from page to page
    stack.clear();
    stack.emplace_back(root, 0);
    bool deeper = false;
    while (!stack.empty() && !deeper) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deeper = depth > limit;
        const GumboVector* children = deeper ? nullptr : childrenOf(node);
        for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
            stack.emplace_back(childAt(*children, i), depth + 1);
        }
    }
    detail::releaseIfLarger(stack, detail::kKeptStackEntries);
    return deeper;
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

} // namespace orv
