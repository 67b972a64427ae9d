#pragma once

// The issue catalogue: for every issue code of the issues library, its severity,
// the area of the audit that finds it, an English title, a Russian description
// and a Russian piece of advice. Fixed data compiled into the program, never read
// from a file. A code the catalogue does not name is placed in a family by its
// text, which covers the codes the library forms from the four issue tables.
// Pure functions: no state, no lock, any thread.

#include <array>
#include <string>
#include <string_view>

namespace orv {

// Most serious first; the issues library sorts by this order.
inline constexpr std::array<std::string_view, 5> kSeverityOrder{"critical", "high", "medium", "low", "info"};

struct IssueMeta {
    std::string severity;
    std::string title;
    std::string description; // Russian
    std::string howToFix;    // Russian
    std::string source;      // "crawl", "sitemap", "security", "redirect", "content", ...
};

// The catalogue's answer for `code`, compared exactly (letter case and spaces
// count). Never fails: a code outside every family gets the crawl family.
IssueMeta issueMeta(std::string_view code);

// Position in kSeverityOrder; a severity outside it ranks with "critical" (0).
int severityRank(std::string_view severity);

} // namespace orv
