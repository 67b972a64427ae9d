#pragma once

// The text helpers every change of the assistant rests on: the line-ending rule
// of stored and compared texts, the content hash that proves a remote file did
// not change between reading and writing, the unified diff shown for approval,
// the files the assistant may write, and the names of the backup and temporary
// files put beside a written file. Pure functions (the sibling name aside, which
// reads the clock and the random source); any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// CR LF and then lone CR become LF; nothing else changes.
std::string normalizeOstrikTextContent(std::string_view text);

// The line-ending style of a file's bytes, as a preview keeps it: "crlf" when
// every line ends in CR LF, "mixed" when any other CR is there beside them,
// "" (LF) otherwise.
inline constexpr std::string_view kOstrikLineEndingsCRLF = "crlf";
inline constexpr std::string_view kOstrikLineEndingsMixed = "mixed";
std::string ostrikLineEndingStyle(std::string_view bytes);

// An LF text in the given style: CR LF for "crlf", unchanged otherwise (a
// mixed file is written with LF).
std::string withOstrikLineEndings(std::string_view lfText, std::string_view style);

// 64 lower-case hex digits of the SHA-256 of the LF-normalised text.
std::string ostrikContentHash(std::string_view text);

// Above this many line edits the diff stops looking for a short script and
// removes every old line and adds every new one, so a large answer cannot stall
// the caller (which holds the assistant's store lock).
inline constexpr std::size_t kOstrikDiffMaxEdits = 20000;

// The unified diff of two texts with three lines of context, headed
// "--- a/PATH" and "+++ b/PATH"; "" when the texts are equal after their line
// endings and final line feed are made alike. Both sides end with an extra empty
// line that the ranges count; the returned text is trimmed of white space at both
// ends, so that line is not printed.
std::string buildOstrikUnifiedDiff(std::string_view path, std::string_view oldText, std::string_view newText);

// Whether the assistant may write the file: a few known names and text
// extensions; never a name without an extension.
bool ostrikWritableTextPath(std::string_view path);

// A companion file in the same folder: ".wrenlet_TAG_BASE_SECONDS_RANDOM", where
// RANDOM is 16 lower-case hex digits from the OS random source, so that two names
// made in one second differ and none can be guessed from outside. Relative, like
// the path; the caller joins it to the profile's root.
std::string ostrikSiblingArtifactPath(std::string_view path, std::string_view tag);

} // namespace orv
