#pragma once

// Per-character Unicode case mapping. This header stays free of GLib so that
// core code can use it without pulling the toolkit into every translation unit.

namespace orv::platform {

// Simple (one character to one character) mappings; a character without a
// lower- or upper-case form, or a value that is not a character, comes back
// unchanged. Safe to call from any thread.
char32_t lowerCodePoint(char32_t cp);
char32_t upperCodePoint(char32_t cp);

} // namespace orv::platform
