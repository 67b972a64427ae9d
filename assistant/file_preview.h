#pragma once

// The file preview: what the bytes read from a remote file become for the page,
// the diff and the apply, with the two tests that keep binary files out of it
// (by extension and by content) and the cut of a long text. Pure functions (the
// preview reads the clock); any thread.

#include "assistant/store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::assistant {

// The most an SSH read brings back of a file. A preview with no size that holds
// this many bytes was cut there.
inline constexpr std::size_t kSSHReadCap = 98'304;

// A new preview of the bytes read. `size` is the file's size where the caller
// knows it (0 or less where not); `content` the bytes actually read.
OstrikFilePreview buildOstrikFilePreview(std::string_view profileID, std::string_view path, std::string_view type,
                                         std::int64_t size, std::string_view content);

// The text cut to `limit` characters, its trailing line feeds dropped and the
// cut marker added; a text within the limit comes back unchanged; a limit of 0
// or less gives "".
std::string truncateOstrikText(std::string_view text, long long limit);

// Binary by the last extension of the path (30 known ones, any letter case).
bool looksBinaryOstrikPath(std::string_view path);
// Binary by the first 4096 bytes: a zero byte, or more control bytes than an
// eighth of them.
bool looksBinaryOstrikContent(std::string_view content);

} // namespace orv::assistant
