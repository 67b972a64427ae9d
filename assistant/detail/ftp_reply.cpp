/*
 * Builds one FTP reply from control lines fed in one by one, keeping the code and text gathered so
 * far in the reader between calls. Whether a reply is open decides how a line is read: a first
 * line must carry a code, a later one may be free text. Each result, reply or error, leaves the
 * reader closed.
 */
#include "assistant/detail/ftp_reply.h"

#include "core/text.h"

namespace orv::assistant::detail {

namespace {

// The line as an error shows it: at most 120 bytes of valid UTF-8.
std::string quoted(std::string_view line)
{
    // Repair follows the cut because cutting at a byte count can split a character.
    std::string shown = repairUtf8(line.substr(0, 120));
    return "\"" + shown + "\"";
}

Error malformed(std::string_view line)
{
    return Error{"ftp: malformed reply " + quoted(line)};
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<Result<FTPReply>> FTPReplyReader::feed(std::string_view line)
{
    if (!open_) {
        if (line.size() < 4 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
            (line[3] != ' ' && line[3] != '-')) {
            return Result<FTPReply>(malformed(line));
        }
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        // Three digits can still spell too small a code, such as "099".
        if (code < 100) {
            return Result<FTPReply>(malformed(line));
        }
        if (line[3] == ' ') {
            return Result<FTPReply>(FTPReply{code, std::string(line.substr(4))});
        }
        open_ = true;
        code_ = code;
        prefix_ = std::string(line.substr(0, 3)) + " ";
        message_ = std::string(line.substr(4));
        return std::nullopt;
    }

    message_ += '\n';
    const bool last = line.starts_with(prefix_);
    // Inside a 211 reply "211-Size" adds "Size", while "212-Size" is kept whole as text.
    if (last || (line.size() >= 4 && line.substr(0, 3) == prefix_.substr(0, 3) && line[3] == '-')) {
        message_ += line.substr(4);
    }
    else {
        message_ += line;
    }
    if (message_.size() > kMaxFTPReplyBytes) {
        open_ = false;
        message_.clear();
        return Result<FTPReply>(Error{"ftp: reply longer than 65536 bytes"});
    }
    if (!last) {
        return std::nullopt;
    }
    open_ = false;
    FTPReply reply{code_, std::move(message_)};
    message_.clear();
    return Result<FTPReply>(std::move(reply));
}

} // namespace orv::assistant::detail
