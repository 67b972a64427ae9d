#pragma once

// The text rules every change of the assistant rests on: the line-ending rule
// of stored and compared texts, the content hash that proves a remote file did
// not change between reading and writing, and the unified diff shown for
// approval. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::assistant {

// CR LF and then lone CR become LF; nothing else changes.
std::string normalizeOstrikTextContent(std::string_view text);

// The line-ending style of a file's bytes, as a preview keeps it: "crlf" when
// every line ends in CR LF, "mixed" when any other CR is there beside them,
// "" (LF) otherwise.
inline constexpr std::string_view kLineEndingsCRLF = "crlf";
inline constexpr std::string_view kLineEndingsMixed = "mixed";
std::string lineEndingStyle(std::string_view bytes);

// An LF text in the given style: CR LF for "crlf", unchanged otherwise (a
// mixed file is written with LF).
std::string withLineEndings(std::string_view lfText, std::string_view style);

// 64 lower-case hex digits of the SHA-256 of the LF-normalised text.
std::string ostrikContentHash(std::string_view text);

// Above this many line edits the diff stops looking for a short script and
// removes every old line and adds every new one, so a large answer cannot stall
// the caller (which holds the assistant's store lock).
inline constexpr std::size_t kDiffMaxEdits = 20000;

// The unified diff of two texts with three lines of context, headed
// "--- a/PATH" and "+++ b/PATH"; "" when the texts are equal after their line
// endings and final line feed are made alike. Both sides end with an extra empty
// line that the ranges count; the returned text is trimmed of white space at both
// ends, so that line is not printed.
std::string buildOstrikUnifiedDiff(std::string_view path, std::string_view oldText, std::string_view newText);

} // namespace orv::assistant
