/*
 * Turns a parsed HTML tree into a page row, link records and page facts in one pass driven by an
 * explicit stack. extractPage lends its thread's buffers to a PageWalk and calls walkHTML, which
 * settles the base address first, because relative addresses met later resolve against it. The
 * walk then sends elements to their rules and body text to a summarizer. Results gather in the
 * PageWalk and the row it refers to; extractPage afterwards joins the lists, packs the snippet,
 * runs the custom patterns and takes the buffers back. Fields such as the title and description
 * keep the first non-empty value, so document order matters.
 */
#include "crawler/scrape.h"

#include "core/text.h"
#include "crawler/detail/html_tree.h"
#include "crawler/detail/kept_buffer.h"
#include "crawler/url_rules.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace orv {

// ---------------------------------------------------------------------------
// The walk

PageWalk::PageWalk(PageResult& row_, RobotsFlags& flags_, const ParsedURL& page_, std::string_view baseURL_,
                   const CrawlOptions& options_)
    : row(row_), flags(flags_), page(page_), pageURL(page_.text()), sharedPageURL(pageURL), baseURL(baseURL_),
      options(options_)
{
}

namespace {

using detail::appendNodeTextAndFirstImage;
using detail::attribute;
using detail::childAt;
using detail::childrenOf;
using detail::contains;
using detail::findAttribute;
using detail::findNoCase;
using detail::htmlTagOf;
using detail::isText;
using detail::tagOf;
using detail::textOf;
using detail::trimmedNodeText;
using detail::walkedChildren;

// One walk's element rules; `scratch` is the stack that the text gatherers reuse.
class Walker {
public:
    // Relative addresses start out resolving against the page itself; useBase may redirect them,
    // and has to run before the walk to affect the first link. The walk, its page and its row are
    // held by reference, so they must outlive this object.
    explicit Walker(PageWalk& walk)
        : walk_(walk), row_(walk.row), links_(walk.baseURL, walk.options), resolveFrom_(walk.page)
    {
    }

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
            // A base element without an href is passed over, so a later one can still supply the
            // address.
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

    // Applies the rule of one element to the row and the walk. It looks at the node alone and does
    // not descend for the caller: walk pushes the children itself, so an image inside a link is
    // both read by the anchor rule and visited later in its own right.
    void visit(const GumboNode* node, GumboTag tag)
    {
        switch (tag) {
        case GUMBO_TAG_A:
            anchor(node);
            break;
        case GUMBO_TAG_H1:
            // The test is on the stored text, not on having met an H1: a heading that trims to
            // nothing leaves the field empty and the next H1 gets its chance.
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
        case GUMBO_TAG_FORM:
            // Only a form on an https page can count. A missing or blank action resolves to an
            // empty text, which fails the prefix test, so a form that posts to its own page is not
            // counted.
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

    // The element rules in document order and, in the same pass, the visible
    // text of the body: the nodes visibleText reads under a body are met here
    // in its order, so each text goes to the summary as it comes and the body
    // is never walked a second time. The last body met gives the text, as
    // when each body was read on its own.
    void walk(const GumboNode* root)
    {
        // `region` is the number of the body whose visible text the node is
        // part of, 0 for none; a node of an earlier body is not read.
        struct Pending {
            const GumboNode* node;
            std::uint32_t region;
        };
        // Being shared by the calls on one thread, the stack allows one walk at a time: no element
        // rule may start another walk, as the clear below would drop the outer walk's pending
        // nodes.
        thread_local std::vector<Pending> stack; // the worker's, from page to page
        stack.clear();
        stack.push_back(Pending{root, 0});
        while (!stack.empty()) {
            const Pending current = stack.back();
            stack.pop_back();
            const GumboNode* node = current.node;
            // Comparing with the current count retires older bodies without touching the stack.
            // Once a second body raises bodies_ to 2, nodes still pending from the first carry
            // region 1 and no longer contribute text. The value is taken before startBody runs, so
            // a body element does not count as part of its own region.
            const bool visible = current.region != 0 && current.region == bodies_;
            if (visible && walk_.keepVisibleText) {
                // One space per visible node keeps the words of neighbouring elements apart for
                // the pattern search: a body of two paragraphs "a" and "b" gives "  a  b", one
                // space for each paragraph and one for each text node.
                walk_.visibleText.push_back(' ');
            }
            if (isText(node)) {
                if (visible) {
                    const std::string_view piece = textOf(node);
                    if (walk_.keepVisibleText) {
                        walk_.visibleText.append(piece);
                    }
                    summarizer_->add(piece);
                }
                continue;
            }
            const GumboTag tag = htmlTagOf(node);
            if (tag == GUMBO_TAG_BODY) {
                startBody();
            }
            else if (tag != GUMBO_TAG_UNKNOWN) {
                visit(node, tag);
            }
            // The element's own rule has already run, so a script is counted and its structured
            // data read, but nothing below these three tags is walked.
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT) {
                continue;
            }
            const GumboVector* children = walkedChildren(node);
            if (children == nullptr) {
                continue;
            }
            // The region the children inherit: a body starts its own, a hiding element passes 0,
            // and others hand on what they were given. Elements below a hiding one can therefore
            // still reach their rules while their text stays out of the summary.
            const std::uint32_t below = tag == GUMBO_TAG_BODY ? bodies_ : hidesText(node) ? 0 : current.region;
            // Pushed from last to first, so that the stack gives the children back in document
            // order. The "first value wins" fields and the order of the text depend on it.
            for (unsigned i = children->length; i > 0; --i) {
                const GumboNode* child = childAt(*children, i - 1);
                // Outside a body region, text and comments have no effect, so they are not pushed.
                // Inside one, even a comment is pushed, because each visible node adds a
                // separating space.
                if (below != 0 || (!isText(child) && child->type != GUMBO_NODE_COMMENT)) {
                    stack.push_back(Pending{child, below});
                }
            }
        }
        detail::releaseIfLarger(stack, detail::kKeptStackEntries);
        // Without a body there is no summarizer and the summary keeps its default values: no
        // words, an empty snippet and an empty hash.
        if (summarizer_) {
            walk_.visibleSummary = summarizer_->finish();
        }
    }

private:
    static bool isPlainHTTP(std::string_view address) { return address.starts_with("http://"); }

    // Elements whose content visibleText skips, in any namespace.
    static bool hidesText(const GumboNode* node)
    {
        switch (tagOf(node)) {
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
            return true;
        default:
            return false;
        }
    }

    void startBody()
    {
        // The count goes up before the children are pushed, so they carry the new number.
        // Replacing the summarizer discards what an earlier body had fed into it, and clearing the
        // text does the same for the pattern search.
        ++bodies_;
        walk_.visibleText.clear();
        summarizer_.emplace(kTextSnippetLimit, std::numeric_limits<std::size_t>::max(), std::move(walk_.snippetRoom));
    }

    // absoluteLocation on the parsed page: the page is parsed once per walk, not
    // once per address. The text lasts until the next call.
    const std::string& resolve(std::string_view address)
    {
        // The result lives in address_, which the next call overwrites; a caller that needs it for
        // longer must copy it, as link does. A blank address gives an empty text, which callers
        // read as "no address".
        address_.clear();
        const std::string_view trimmed = trimSpace(address);
        if (trimmed.empty()) {
            return address_;
        }
        // An address that does not parse is handed back trimmed but otherwise as written, so it
        // can still appear in the page's lists.
        if (!parseURLInto(trimmed, reference_)) {
            address_.assign(trimmed);
            return address_;
        }
        resolveReference(resolveFrom_.get(), reference_, resolved_);
        // Dropped after resolving, so addresses that differ only in their fragment come out as the
        // same text.
        resolved_.fragment.clear();
        resolved_.writeText(address_);
        return address_;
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
        // The two halves are independent: the list is optional, limited and free of repeats, while
        // mixed content is counted for every plain http address passed in, whether or not it is
        // stored. An image used three times can fill one list entry and still add 3 to the count.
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
        // Counted before the href is looked at, so an anchor without an address, or with one that
        // is dropped below, is still part of this total.
        if (contains(rel, "nofollow")) {
            ++walk_.extras.NofollowLinks;
        }
        const std::string_view href = attribute(node, "href");
        if (href.empty()) {
            return;
        }
        // The scope is returned, while the resolved address stays inside links_ and is fetched
        // through target() below; no other address may be resolved through links_ in between.
        const LinkScope scope = links_.resolve(resolveFrom_.get(), href);
        if (scope == LinkScope::Dropped) {
            return;
        }
        const bool external = scope == LinkScope::External;
        text_.clear();
        ImageAlt image = appendNodeTextAndFirstImage(node, text_, scratch_);
        clipTextInto(anchorText_, text_, kAnchorTextLimit);
        if (anchorText_.empty()) {
            // The alt stands in for the text and keeps the anchor's size bound; the
            // record's image alt keeps the whole alt.
            clipTextInto(anchorText_, image.alt, kAnchorTextLimit);
        }
        // The record is filled through a reference into the vector, so nothing may add another
        // link until this method is done with it: growth would move the records away.
        LinkRecord& record = walk_.links.emplace_back();
        record.Source = walk_.sharedPageURL;
        record.SourceURL = walk_.sharedPageURL;
        record.Target = walk_.intern(links_.target());
        record.TargetURL = record.Target;
        record.Anchor = walk_.intern(anchorText_);
        record.Text = record.Anchor;
        record.ImageAlt = walk_.intern(image.alt);
        record.Type = walk_.anchorKind(image.found);
        record.LinkType = record.Type;
        record.IsInternal = !external;
        if (!rel.empty()) {
            record.Nofollow = hasRelToken(rel, "nofollow");
            record.Sponsored = hasRelToken(rel, "sponsored");
            record.UGC = hasRelToken(rel, "ugc");
            record.Rel = walk_.intern(rel);
        }
        // Targets are told apart by the address of their characters, not by comparing them. This
        // relies on intern giving equal targets of one walk the same storage. A repeated target
        // still gets its own link record, but adds neither to the count nor to the lists.
        if (walk_.seenTargets.insert(record.Target.data())) {
            ++row_.Links;
            // The row's lists hold the very texts of the page's link records.
            (external ? row_.ExternalOut : row_.Outlinks).push_back(record.Target);
            if (external) {
                walk_.externalTargets.push_back(record.Target.str());
            }
            else {
                walk_.internalTargets.push_back(record.Target);
            }
        }
    }

    void heading(const GumboNode* node, std::int64_t& count, std::vector<std::string>& texts)
    {
        // The count takes in every heading, blank ones too, while the texts stop at the limit. A
        // page with 25 non-blank H2 elements reports 25 and keeps the first 20 texts.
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
        // An alt of nothing but white space is treated like a missing one.
        const bool hasAlt = !trimSpace(attribute(node, "alt")).empty();
        addResource(walk_.options.StoreImages, resolve(attribute(node, "src")));
        if (!hasAlt) {
            ++row_.ImgNoAlt;
        }
    }

    void pageLink(const std::string& target, std::string anchor, const std::string& rel, const char* type)
    {
        // Records a link that comes from a link element rather than an anchor. It bypasses
        // seenTargets, so such links appear among the records but add nothing to the row's link
        // count or outlink lists.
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
        record.IsInternal = links_.internalAbs(target);
    }

    void link(const GumboNode* node)
    {
        const std::string rel = toLowerText(attribute(node, "rel"));
        const std::string_view href = attribute(node, "href");
        const std::string_view hreflang = trimSpace(attribute(node, "hreflang"));
        // A copy, because the text is used through the whole method while resolve's own buffer is
        // only good until its next call.
        const std::string address = resolve(href);
        // The rel tests here are independent substring checks rather than a choice, so one element
        // can satisfy several. "shortcut icon" and "apple-touch-icon" both pass the icon test
        // further down.
        if (contains(rel, "canonical") && !address.empty()) {
            addLimited(row_.CanonicalLinks, address, kCanonicalLinksKept);
            if (row_.Canonical.empty()) {
                row_.Canonical = address;
            }
            pageLink(address, "canonical", rel, "canonical");
        }
        if (contains(rel, "prev") && row_.RelPrev.empty()) {
            row_.RelPrev = SharedText(address);
        }
        if (contains(rel, "next") && row_.RelNext.empty()) {
            row_.RelNext = SharedText(address);
        }
        if (contains(rel, "amphtml") && row_.AMPHTML.empty()) {
            row_.AMPHTML = SharedText(address);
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

    // Keeps the first non-empty value. A blank one leaves the field empty, so a later element of
    // the same kind can still fill it.
    template <class Text> static void fillOnce(Text& field, std::string_view value)
    {
        if (field.empty()) {
            field = Text(value);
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
            // For "text/html; charset=utf-8" the match is at 11; skipping the 8 characters of
            // "charset=" leaves "utf-8", stored as "UTF-8". This runs only while the charset is
            // empty, so a charset attribute met earlier takes precedence.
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
            // Several robots elements add up to the strictest reading. The flags are only ever
            // raised here, so what the fetch set beforehand survives, and "no" replaces an earlier
            // "yes" while "yes" is written only into an empty field.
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
        // One element gives at most one entry, keyed by name, then property, then http-equiv. The
        // key is lower-cased but the content is stored untrimmed, unlike the row fields above.
        const std::string& key = !name.empty() ? name : !property.empty() ? property : httpEquiv;
        if (!key.empty() && !content.empty()) {
            walk_.extras.AllMeta.push_back(MetaTag{key, std::string(content)});
        }
    }

    void schemaType(const GumboNode* node)
    {
        const GumboVector& children = node->v.element.children;
        // Script content is expected as a single text child; an empty script has nothing to read.
        if (children.length == 0 || !isText(childAt(children, 0))) {
            return;
        }
        const std::string_view text = textOf(childAt(children, 0));
        // A plain text scan, not a JSON parse: it takes only the first "@type" of the block. For
        // {"@type":"Product","name":"x"} the colon follows the 7-character key, trimming the edge
        // characters leaves Product","name":"x"} and the cut at the next quote gives Product. For
        // a list such as ["Article","NewsArticle"] the result is Article.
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
        // Seeded from the row on first use, so types already there are kept in front. The list
        // grows in a plain string and is interned once, after the walk.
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
            // Structured data returns early, so it counts as neither an internal nor an external
            // script.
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
    LinkResolver links_;
    ParsedURL base_;
    // Refers either to the walk's page or to this object's own base_. A copied or moved Walker
    // would still refer to the old object's base_, so keep it where it was built.
    std::reference_wrapper<const ParsedURL> resolveFrom_;
    ParsedURL reference_; // resolve's, kept from address to address
    ParsedURL resolved_;
    std::string address_;
    std::vector<const GumboNode*> scratch_;
    std::string text_;
    // The anchor's text as its record holds it.
    std::string anchorText_;
    std::uint32_t bodies_ = 0;                                // body elements met so far
    std::optional<detail::VisibleTextSummarizer> summarizer_; // the last body's
};

} // namespace

void walkHTML(const GumboNode* node, PageWalk& walk)
{
    Walker walker(walk);
    if (node->type == GUMBO_NODE_DOCUMENT) {
        // Only a document node has the html child from which useBase starts looking; a walk from
        // any other node resolves against the page address.
        walker.useBase(node);
    }
    walker.walk(node);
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
    thread_local std::string snippetBuffer; // at most the snippet's limit
    constexpr std::size_t kKeptBuffer = 1 << 20;
    constexpr std::size_t kKeptLinks = 4096;
    PageWalk walk(row, flags, page, baseURL, options);
    walk.crawlTexts = texts;
    // The buffers are lent by swapping, and swapped back near the end. If something throws in
    // between, they are freed with the walk and the thread is left with empty ones, so the next
    // page merely allocates again.
    walk.visibleText.swap(visibleBuffer);
    walk.links.swap(linkBuffer);
    walk.snippetRoom.swap(snippetBuffer);
    const bool search = !trimSpace(options.CustomSearch).empty();
    const bool extract = !trimSpace(options.CustomExtract).empty();
    // Has to be set before the walk: it decides whether the full visible text is gathered at all.
    // Without a pattern only the summary is built. A pattern of white space alone counts as none.
    walk.keepVisibleText = search || extract;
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
    row.Hreflang = SharedText(std::move(hreflang));
    // When the walk found no types, whatever the row already held stays.
    if (!walk.schemaTypes.empty()) {
        row.SchemaTypes = walk.intern(walk.schemaTypes);
    }
    VisibleTextSummary& summary = walk.visibleSummary;
    row.WordCount = static_cast<std::int64_t>(summary.stats.words);
    // The snippet must be packed before the swap below, which may take its storage away for the
    // next page.
    row.TextSnippet = learners != nullptr ? learners->visibleText.make(summary.snippet) : PackedText(summary.snippet);
    // A walk that met no body left the room unused.
    snippetBuffer.swap(walk.snippetRoom.capacity() > summary.snippet.capacity() ? walk.snippetRoom : summary.snippet);
    row.TextHash = std::move(summary.textHash);
    row.Readability = readabilityScore(summary.stats);

    if (search || extract) {
        std::string text;
        // The 4 is for the line breaks between the five parts. Patterns thus see the HTML source
        // as well as the visible text and the row's title, description and first heading.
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

    // Comes after the pattern search, the last reader of the text. One unusually large page should
    // not leave its buffer with the thread for good.
    detail::releaseIfLarger(walk.visibleText, kKeptBuffer);
    walk.visibleText.clear();
    walk.visibleText.swap(visibleBuffer);

    PageExtraction out;
    out.internalTargets = std::move(walk.internalTargets);
    out.externalTargets = std::move(walk.externalTargets);
    // Assigning from a known range allocates once for the exact count and moves the records out
    // one by one. Moving the vector itself would give away the thread's buffer together with its
    // spare room.
    out.links.assign(std::make_move_iterator(walk.links.begin()), std::make_move_iterator(walk.links.end()));
    detail::releaseIfLarger(walk.links, kKeptLinks);
    walk.links.clear();
    walk.links.swap(linkBuffer);
    out.extras = std::move(walk.extras);
    return out;
}

} // namespace orv
