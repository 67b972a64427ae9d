/*
 * Collects text and image alt values from a parsed Gumbo tree. The plain-text and image walks go
 * depth first over an explicit stack instead of recursing, so nesting depth costs heap entries
 * rather than call frames. Callers in the detail namespace pass that stack in, which lets one
 * allocation serve many calls; each walk clears it first. The public functions at the end wrap
 * these helpers with fresh local buffers.
 */
#include "crawler/detail/html_tree.h"

#include "core/text.h"

namespace orv {

// ---------------------------------------------------------------------------
// Tree helpers

namespace detail {

// Appends to `out` without clearing it, so text from several nodes can be gathered in one string.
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
            // Pushed last to first, so that children a, b, c are popped as a, b, c and text comes
            // out in document order. Counting down to 1 and indexing with i - 1 keeps the unsigned
            // counter from wrapping when there are no children.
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
    // Only the ends are trimmed; white space between words stays as the tree has it.
    return std::string(trimSpace(text));
}

void appendVisibleText(const GumboNode* node, std::string& out)
{
    forEachVisibleNode(node, [&out](const GumboNode* current, bool spaced) {
        // The separator goes in ahead of the node's own text, and also when the node is not a text
        // node.
        if (spaced) {
            out.push_back(' ');
        }
        if (isText(current)) {
            out.append(textOf(current));
        }
    });
}

ImageAlt firstImageAltWith(const GumboNode* node, std::vector<const GumboNode*>& stack)
{
    stack.clear();
    stack.push_back(node);
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        if (htmlTagOf(current) == GUMBO_TAG_IMG) {
            // An image whose alt trims to nothing still ends the search with `found` set. Nodes
            // left on the stack here are dropped by the next walk's clear.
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

ImageAlt appendNodeTextAndFirstImage(const GumboNode* node, std::string& out, std::vector<const GumboNode*>& stack)
{
    // Both walks visit the subtree in the same order: the image found first
    // here is the one firstImageAltWith finds.
    ImageAlt image;
    stack.clear();
    stack.push_back(node);
    while (!stack.empty()) {
        const GumboNode* current = stack.back();
        stack.pop_back();
        if (isText(current)) {
            out.append(textOf(current));
            continue;
        }
        // The walk goes on after a hit because later text is still needed; testing `found` keeps a
        // second image from replacing the first.
        if (!image.found && htmlTagOf(current) == GUMBO_TAG_IMG) {
            image = ImageAlt{std::string(trimSpace(attribute(current, "alt"))), true};
        }
        if (const GumboVector* children = walkedChildren(current)) {
            for (unsigned i = children->length; i > 0; --i) {
                stack.push_back(childAt(*children, i - 1));
            }
        }
    }
    return image;
}

} // namespace detail

using detail::appendNodeText;
using detail::appendVisibleText;
using detail::firstImageAltWith;

std::string nodeText(const GumboNode* node)
{
    std::vector<const GumboNode*> stack;
    std::string out;
    appendNodeText(node, out, stack);
    return out;
}

std::string visibleText(const GumboNode* node)
{
    std::string out;
    appendVisibleText(node, out);
    return out;
}

ImageAlt firstImageAlt(const GumboNode* node)
{
    std::vector<const GumboNode*> stack;
    return firstImageAltWith(node, stack);
}
} // namespace orv
