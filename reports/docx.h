#pragma once

// Word documents from report text. The text's lines follow a small grammar: the
// first line is the title, a fixed list of section headings is styled as
// headings, the lines after the heading of the list of necessary works are
// bullets until the next heading, URLs in body and bullet lines become hyperlinks, and whole-line
// markers give a screenshot placeholder ("[[SCREENSHOT:label]]"), a table of
// four PageSpeed scores ("[[PAGESPEED_SCORES:a|b|c|d]]") and an embedded
// picture ("[[IMAGE_DATA:data URL]]"); "[[PAGE_BREAK]]" and "[[SEO_SPLIT]]" give
// nothing. Every document has the same look: A4 portrait, Arial 9 pt, Russian.
//
// Calls share nothing: documents may be built on several threads at once.

#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv {

// Receives the finished document; an error it returns is the writer's result.
using ByteSink = std::function<Status(std::string_view bytes)>;

// Writes the DOCX package of `text` to `sink` in one piece. Every text, the
// empty one included, gives a document; the only error is the sink's.
Status generateDocxToWriter(const ByteSink& sink, std::string_view text);

// The four run-property sets: black body text, bold violet headings, the bold
// black title and blue underlined links.
enum class RunStyle { Body, Heading, Title, Link };

// One run of `text` (escaped for XML) with the style's properties; nothing for
// an empty text.
std::string plainRun(std::string_view text, RunStyle style);

// The characters cut from the end of a URL found in text, one after another:
// . , ; : ! ? ) ] } and the double quote.
bool isURLTrailingPunct(char32_t c);

struct HyperlinkRel {
    std::string id;     // "rId2", "rId3", ...
    std::string target; // the URL as found, unescaped
};

// The hyperlinks of one document, each URL text with one relationship id.
class DocxHyperlinks {
public:
    // The id of `url`, allocated on its first use: "rId" and the number of URLs
    // known before it plus 2, since "rId1" is the styles relationship.
    std::string hyperlinkRelID(const std::string& url);

    // The runs of one body or bullet line: plain runs in `style` and a hyperlink
    // for every http or https URL found in it, minus its trailing punctuation.
    std::string appendLinkedRuns(std::string_view text, RunStyle style);

    // In order of first use.
    const std::vector<HyperlinkRel>& rels() const { return rels_; }

private:
    std::unordered_map<std::string, std::string> ids_;
    std::vector<HyperlinkRel> rels_;
};

} // namespace orv
