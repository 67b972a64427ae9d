#pragma once

// The per-page buffers a crawl worker keeps from page to page.

#include <cstddef>

namespace orv::detail {

// The tree walks' stacks, at 16 bytes an entry: 256 KiB.
inline constexpr std::size_t kKeptStackEntries = 16 * 1024;

// Gives `buffer`'s memory back when an unusually large page grew it past
// `most` elements, so that no worker holds, between pages, room that most
// pages never need; a smaller one keeps its room for the next page.
template <class Buffer> void releaseIfLarger(Buffer& buffer, std::size_t most)
{
    if (buffer.capacity() > most) {
        buffer = Buffer();
    }
}

} // namespace orv::detail
