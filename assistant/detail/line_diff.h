#pragma once

// The line comparison under the assistant's unified diff: Myers' O(ND) search
// for a shortest edit script in linear space (the middle-snake split), run on
// line ids after the common prefix and suffix are set aside.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::assistant::detail {

// One change: old lines [oldBegin, oldEnd) are replaced by new lines
// [newBegin, newEnd); either range may be empty. Changes come in order and are
// separated by at least one unchanged line.
struct LineChange {
    std::size_t oldBegin = 0;
    std::size_t oldEnd = 0;
    std::size_t newBegin = 0;
    std::size_t newEnd = 0;

    friend bool operator==(const LineChange&, const LineChange&) = default;
};

// The changes that turn `oldLines` into `newLines` with the fewest removed and
// added lines. When that number is above `maxEdits`, the answer is one change
// that replaces every line between the lines both texts begin and end with,
// found in time bounded by `maxEdits` times the input.
std::vector<LineChange> diffLines(const std::vector<std::uint32_t>& oldLines,
                                  const std::vector<std::uint32_t>& newLines, std::size_t maxEdits);

} // namespace orv::assistant::detail
