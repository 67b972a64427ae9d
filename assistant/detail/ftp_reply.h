#pragma once

// The FTP reply grammar, apart from the socket so that it can be fuzzed: a reply
// is one line "CODE text" or a run of lines from "CODE-text" to the first line
// that begins "CODE " with the same code.

#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::assistant {

struct FTPReply {
    int code = 0;
    std::string message; // the text of every line, joined by line feeds
};

namespace detail {

// A control line longer than this, or a reply larger than kMaxFTPReplyBytes, is
// refused rather than held.
inline constexpr std::size_t kMaxFTPReplyLine = 8192;
inline constexpr std::size_t kMaxFTPReplyBytes = 65'536;

// Collects the lines of one reply. Used by one thread.
class FTPReplyReader {
public:
    // Takes the next line, its line feed and a carriage return before it
    // removed. Nothing while the reply goes on; then the reply, or the error of
    // a malformed one. Feeding after a result starts a new reply.
    std::optional<Result<FTPReply>> feed(std::string_view line);

private:
    bool open_ = false;
    int code_ = 0;
    std::string prefix_; // "CODE " that ends a multi-line reply
    std::string message_;
};

} // namespace detail
} // namespace orv::assistant
