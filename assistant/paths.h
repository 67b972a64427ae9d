#pragma once

// Remote paths and file previews. Every remote file operation names its file by
// a path the user typed or picked from a scanned tree; resolveOstrikRemotePath
// turns it into a path relative to the profile's root or refuses it, so no
// operation can name a file outside that root by its path. The preview is what
// the bytes read from a remote file become for the page, the diff and the apply.
// Pure functions (the preview reads the clock); any thread.

#include "assistant/store.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The most an SSH read brings back of a file. A preview with no size that holds
// this many bytes was cut there.
inline constexpr std::size_t kOstrikSSHReadCap = 98'304;

// Backslashes turned into slashes and slashes trimmed from both ends: the form
// in which paths are compared and kept.
std::string ostrikSlashPath(std::string_view path);

// Lexical cleaning of a slash-separated path: repeated slashes and "." elements
// go, ".." takes the element before it (a rooted path cannot climb above "/", a
// relative one keeps its leading ".."), no trailing slash; nothing left is "."
// (or "/" for a rooted path).
std::string cleanOstrikSlashPath(std::string_view path);

// The path relative to the root ("/" separators, no leading or trailing "/",
// never empty, never "..", never beginning "../"), or one of the refusals
// "укажи путь к файлу", "укажи путь относительно root path", "путь выходит за
// пределы root path", "укажи путь к конкретному файлу" and "путь должен
// оставаться внутри root path". The root is cleaned as the store cleans it.
Result<std::string> resolveOstrikRemotePath(std::string_view root, std::string_view path);

// Whether a path from a listing may enter the tree: relative, every element
// non-empty and neither "." nor "..", no backslash and no control byte. Such a
// path names exactly one file under the root, and can be read back as it stands.
bool ostrikListedPathAllowed(std::string_view relativePath);

// The first entry of the tree whose path equals `path`, both compared with "/"
// separators and without leading or trailing "/"; case matters.
std::optional<OstrikFileEntry> findOstrikTreeEntry(const std::vector<OstrikFileEntry>& tree, std::string_view path);

// Sets the size of the tree's entry for `path`, when it lists one.
void refreshOstrikTreeSize(std::vector<OstrikFileEntry>& tree, std::string_view path, std::int64_t size);

// Folders before every other entry, otherwise by path byte by byte; equal
// keys keep their order.
void sortOstrikTree(std::vector<OstrikFileEntry>& tree);

// The first element of the path (the path itself included, from the top down)
// that the tree lists as a link, or nothing.
std::optional<OstrikFileEntry> findOstrikTreeLinkOnPath(const std::vector<OstrikFileEntry>& tree,
                                                        std::string_view path);

// The full remote path: the relative path alone under an empty or "." root,
// else the root, "/" and the relative path.
std::string joinOstrikRemoteRoot(std::string_view root, std::string_view relativePath);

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

} // namespace orv
