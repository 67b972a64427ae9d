// The <body> element of a parsed page, or the document when it has none: what
// the crawl's walk reads the visible text from, for the benchmarks that read it
// the same way.
#pragma once

#include "crawler/detail/html_tree.h"

#include <vector>

namespace orv::bench {

inline const GumboNode* bodyOf(const HTMLDocument& document)
{
    const GumboNode* root = document.document();
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (detail::htmlTagOf(node) == GUMBO_TAG_BODY) {
            return node;
        }
        if (const GumboVector* children = detail::walkedChildren(node)) {
            for (unsigned i = 0; i < children->length; ++i) {
                stack.push_back(detail::childAt(*children, i));
            }
        }
    }
    return root;
}

} // namespace orv::bench
