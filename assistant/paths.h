#pragma once

// Remote path rules. Every remote file operation names its file by a path the
// user typed or picked from a scanned tree; resolveOstrikRemotePath turns it
// into a path relative to the profile's root or refuses it, so no operation can
// name a file outside that root by its path. Also here: the files the assistant
// may write and the names of the backup, temporary and staging companions put
// beside one.
// Pure functions (the companion name aside, which reads the clock and the
// random source); any thread.

#include "assistant/store.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assistant {

// Backslashes turned into slashes and slashes trimmed from both ends: the form
// in which paths are compared and kept.
std::string slashPath(std::string_view path);

// The path of one remote file below a profile's root, cleaned and checked once
// where an operation takes it (a read, a write, a preview); every later step
// takes this value and never cleans the text again. It holds a relative path
// ("/" separators, no leading or trailing "/", every element non-empty and
// neither "." nor ".."), so it names nothing outside the root by its text.
class RemotePath {
public:
    // A path as typed or picked, resolved against the root: the refusals of
    // resolveOstrikRemotePath.
    static Result<RemotePath> resolve(std::string_view root, std::string_view path);
    // A relative path as a preview or a diff holds it, taken as it stands once
    // its backslashes are slashes and its outer slashes trimmed: not resolved
    // again. Refused with "укажи путь к файлу" when empty, "путь выходит за
    // пределы root path" when an element is empty, "." or "..".
    static Result<RemotePath> relative(std::string_view relativePath);

    const std::string& text() const { return relative_; }
    // The folder below the root ("" for the root itself) and the file's name.
    std::string_view folder() const;
    std::string_view name() const;
    // The folders from the root down to the file's own.
    std::vector<std::string_view> folders() const;
    // A companion in the same folder named by ostrikSiblingArtifactPath.
    RemotePath sibling(std::string_view tag) const;
    // The full remote path, as joinOstrikRemoteRoot joins it.
    std::string joined(std::string_view root) const;

    friend bool operator==(const RemotePath&, const RemotePath&) = default;

private:
    explicit RemotePath(std::string relative) : relative_(std::move(relative)) {}

    std::string relative_;
};

// Lexical cleaning of a slash-separated path: repeated slashes and "." elements
// go, ".." takes the element before it (a rooted path cannot climb above "/", a
// relative one keeps its leading ".."), no trailing slash; nothing left is "."
// (or "/" for a rooted path).
std::string cleanSlashPath(std::string_view path);

// The path relative to the root ("/" separators, no leading or trailing "/",
// never empty, never "..", never beginning "../"), or one of the refusals
// "укажи путь к файлу", "укажи путь относительно root path", "путь выходит за
// пределы root path", "укажи путь к конкретному файлу" and "путь должен
// оставаться внутри root path". The root is cleaned as the store cleans it.
Result<std::string> resolveOstrikRemotePath(std::string_view root, std::string_view path);

// Whether a path from a listing may enter the tree: relative, every element
// non-empty and neither "." nor "..", no backslash and no control byte. Such a
// path names exactly one file under the root, and can be read back as it stands.
bool listedPathAllowed(std::string_view relativePath);

// The first entry of the tree whose path equals `path`, both compared with "/"
// separators and without leading or trailing "/"; case matters.
std::optional<OstrikFileEntry> findOstrikTreeEntry(const std::vector<OstrikFileEntry>& tree, std::string_view path);
std::optional<OstrikFileEntry> findOstrikTreeEntry(const std::vector<OstrikFileEntry>& tree, const RemotePath& path);

// Sets the size of the tree's entry for `path`, when it lists one.
void refreshTreeSize(std::vector<OstrikFileEntry>& tree, std::string_view path, std::int64_t size);

// Folders before every other entry, otherwise by path byte by byte; equal
// keys keep their order.
void sortTree(std::vector<OstrikFileEntry>& tree);

// The first element of the path (the path itself included, from the top down)
// that the tree lists as a link, or nothing.
std::optional<OstrikFileEntry> findTreeLinkOnPath(const std::vector<OstrikFileEntry>& tree, std::string_view path);
std::optional<OstrikFileEntry> findTreeLinkOnPath(const std::vector<OstrikFileEntry>& tree, const RemotePath& path);

// The full remote path: the relative path alone under an empty or "." root,
// else the root, "/" and the relative path.
std::string joinOstrikRemoteRoot(std::string_view root, std::string_view relativePath);

// Whether the assistant may write the file: a few known names and text
// extensions; never a name without an extension.
bool ostrikWritableTextPath(std::string_view path);
bool ostrikWritableTextPath(const RemotePath& path);

// A companion in the same folder: ".wrenlet_TAG_BASE_SECONDS_RANDOM", where
// RANDOM is 16 lower-case hex digits from the OS random source, so that two names
// made in one second differ and none can be guessed from outside. TAG is
// "backup" or "tmp" for a file, "stage" for the FTP write's staging folder.
// Relative, like the path; the caller joins it to the profile's root.
std::string ostrikSiblingArtifactPath(std::string_view path, std::string_view tag);

} // namespace orv::assistant
