/*
 * Speaks FTP over a control connection, opens a passive data connection for each transfer, and
 * turns Unix-style listings into file entries. dialOstrikFTP connects, logs in and hands over the
 * connection on which the other operations run. Replies carry no mark of the command they answer,
 * so each one must be read before the next command goes out. A transfer asks for a port, connects
 * to it, sends its command, moves the bytes, closes the data side and then reads the final reply.
 * Waits are cut into slices under the limits of one RemoteClock, which also carries the stop
 * request.
 */
#include "assistant/ftp.h"

#include "assistant/paths.h"
#include "core/text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace orv::assistant {

namespace {

using platform::TcpSocket;
using Clock = RemoteClock::Clock;

constexpr std::string_view kBadArgument = kFTPBadArgument;
// A hostile server could stream a listing for ever; no real folder comes near.
constexpr std::size_t kMaxListingBytes = 32u << 20;

bool unsafeArgument(std::string_view argument)
{
    return !ftpArgumentSafe(argument);
}

// Keeps the server's own code and words, padded to three digits, as in "550 No such file".
Error replyError(const FTPReply& reply)
{
    return Error{printfText("%03d %s", reply.code, reply.message.c_str())};
}

// The cut at 40 counts bytes and may split a character, so the repair comes after it.
Error numberError(std::string_view text)
{
    return Error{"ftp: invalid number \"" + repairUtf8(text.substr(0, 40)) + "\""};
}

// The whole text must be the number: "", " 5", "+5" and "12a" fail, as does a value too large for
// Int. After "12a" the value already holds 12, so a caller that carries on after a failure must
// reset it.
template <class Int> bool parseWhole(std::string_view text, Int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One socket step (a read or a write) under the idle deadline, in short slices
// so that a stop is seen: the step's outcome, or the timeout or stop error.
template <class Step> Result<TcpSocket::Io> underDeadline(const RemoteClock& clock, Step&& step)
{
    // Set once per call, so the idle limit starts again with each finished step and a slow but
    // moving transfer is not taken for an idle one.
    const Clock::time_point until = clock.until(clock.limits().idle);
    for (;;) {
        if (clock.stopRequested()) {
            return clock.stopped();
        }
        TcpSocket::Io io = step(RemoteClock::slice(until));
        // A slice that ran out is only a pause to look for a stop; the step fails when the full
        // deadline has passed.
        if (io.status == TcpSocket::IoStatus::timedOut) {
            if (Clock::now() >= until) {
                return clock.timeout(clock.limits().idle);
            }
            continue;
        }
        if (io.status == TcpSocket::IoStatus::failed) {
            return Error{"ftp: " + io.error};
        }
        // A closed connection is passed on as an outcome, not an error: it is the normal end of a
        // data connection but a failure on the control connection.
        return io;
    }
}

// One write may take only part of the bytes, so the rest is sent again under a new idle deadline.
// After an error some bytes may already have gone out.
Status writeAll(const TcpSocket& socket, const RemoteClock& clock, std::string_view bytes)
{
    while (!bytes.empty()) {
        Result<TcpSocket::Io> io =
            underDeadline(clock, [&](Clock::time_point until) { return socket.writeSome(bytes, until); });
        if (!io) {
            return io.error();
        }
        bytes.remove_prefix(io->bytes);
    }
    return ok();
}

Result<TcpSocket> connectTo(std::string_view host, std::int64_t port, const RemoteClock& clock)
{
    const std::string address = hostPort(host, port);
    // This is also where a port out of range from a PASV reply is caught, and it makes the
    // narrowing to int below lossless.
    if (port < 1 || port > 65535) {
        return Error{"ftp: dial tcp " + address + ": invalid port"};
    }
    const Clock::time_point until = clock.until(clock.limits().connect);
    std::string error;
    std::optional<TcpSocket> socket =
        TcpSocket::connect(host, static_cast<int>(port), until, error, clock.limits().stop);
    if (!socket) {
        // A stop or a passed deadline also makes the connect fail, so both are looked for before
        // the socket's own message is used.
        if (clock.stopRequested()) {
            return clock.stopped();
        }
        if (Clock::now() >= until) {
            return clock.timeout(clock.limits().connect);
        }
        return Error{"ftp: dial tcp " + address + ": " + error};
    }
    return std::move(*socket);
}

// The bytes of a data connection to its end; more than `cap` stops the read
// with `cap` + 1 bytes held, for the caller to refuse.
Result<std::string> readToEnd(const TcpSocket& data, const RemoteClock& clock, std::size_t cap)
{
    std::string bytes;
    std::array<char, 16384> buffer{};
    while (bytes.size() <= cap) {
        // Leaves room for just one byte past the cap, enough to show that the data is too long
        // without holding more. With a cap of 10 and 8 bytes held, room is 3 and the loop ends at
        // 11.
        const std::size_t room = std::min(buffer.size(), cap + 1 - bytes.size());
        Result<TcpSocket::Io> io = underDeadline(
            clock, [&](Clock::time_point until) { return data.readSome(std::span<char>(buffer.data(), room), until); });
        if (!io) {
            return io.error();
        }
        if (io->status == TcpSocket::IoStatus::closed) {
            break;
        }
        bytes.append(buffer.data(), io->bytes);
    }
    return bytes;
}

// 150 announces a data connection and 125 says one is already open. The data socket is connected
// before the command is sent, so either may come.
bool isTransferStart(int code)
{
    return code == 150 || code == 125;
}

} // namespace

ostrikFTPConn::ostrikFTPConn(TcpSocket socket, const RemoteClock& clock) : control_(std::move(socket)), clock_(clock) {}

ostrikFTPConn::~ostrikFTPConn()
{
    close();
}

// A second call does nothing, so the destructor can follow an explicit close.
void ostrikFTPConn::close()
{
    if (!control_) {
        return;
    }
    // QUIT goes out if the socket takes it at once; its reply is not awaited.
    (void)control_->writeSome("QUIT\r\n", Clock::now());
    control_.reset();
    pending_.clear();
}

// Commands other than QUIT pass through here, so the argument test covers them, and it fails
// before anything is sent. An empty argument sends the bare verb with no blank after it.
Status ostrikFTPConn::sendLine(std::string_view verb, std::string_view argument)
{
    if (!control_) {
        return Error{"ftp: connection closed"};
    }
    if (unsafeArgument(argument)) {
        return Error{std::string(kBadArgument)};
    }
    std::string line(verb);
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    // Held instead of returned at once, so that the line is wiped after a failed send as well.
    Status sent = writeAll(*control_, *clock_, line);
    // The line may hold the password.
    OPENSSL_cleanse(line.data(), line.size());
    return sent;
}

// One read can bring several lines or part of one, so pending_ keeps what follows the first line
// feed for the next call. From "220 a\r\n331 b\r\n" this call returns "220 a" and leaves the rest.
Result<std::string> ostrikFTPConn::readLine()
{
    if (!control_) {
        return Error{"ftp: connection closed"};
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const std::size_t feed = pending_.find('\n');
        if (feed != std::string::npos) {
            std::string line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        // Keeps a server that never ends its line from growing the buffer without bound.
        if (pending_.size() > detail::kMaxFTPReplyLine) {
            return Error{"ftp: reply line longer than 8192 bytes"};
        }
        Result<TcpSocket::Io> io = underDeadline(
            *clock_, [&](Clock::time_point until) { return control_->readSome(std::span<char>(buffer), until); });
        if (!io) {
            return io.error();
        }
        if (io->status == TcpSocket::IoStatus::closed) {
            return Error{"ftp: connection closed by the server"};
        }
        pending_.append(buffer.data(), io->bytes);
    }
}

// A reply may span several lines; the reader returns nothing until it has the last one, or an
// error.
Result<FTPReply> ostrikFTPConn::readAnyReply()
{
    detail::FTPReplyReader reader;
    for (;;) {
        Result<std::string> line = readLine();
        if (!line) {
            return line.error();
        }
        if (std::optional<Result<FTPReply>> reply = reader.feed(*line)) {
            return std::move(*reply);
        }
    }
}

// Reads a reply without sending anything first, as the greeting after the connect needs. Another
// code becomes an error with the server's text.
Result<FTPReply> ostrikFTPConn::readResponse(int code)
{
    Result<FTPReply> reply = readAnyReply();
    if (reply && reply->code != code) {
        return replyError(*reply);
    }
    return reply;
}

// To be called after the data connection is closed. Were this reply left unread, the next command
// would take it for its own answer.
Result<FTPReply> ostrikFTPConn::readTransferEnd()
{
    // 226 closes the data connection; 250 says the file action is complete. Both
    // end a whole transfer.
    Result<FTPReply> reply = readAnyReply();
    if (reply && reply->code != 226 && reply->code != 250) {
        return replyError(*reply);
    }
    return reply;
}

// Without a clock there is no limit to pass, so the answer is false.
bool ostrikFTPConn::totalExpired() const
{
    return clock_ && clock_->totalExpired();
}

Error ostrikFTPConn::timeoutError() const
{
    return clock_ ? clock_->timeout(clock_->limits().total) : Error{"ftp: connection closed"};
}

// Hands back whatever code the server sent, for callers that accept more than one; cmdExpect is
// the strict form.
Result<FTPReply> ostrikFTPConn::command(std::string_view verb, std::string_view argument)
{
    if (Status sent = sendLine(verb, argument); !sent) {
        return sent.error();
    }
    return readAnyReply();
}

// The reply has been read in full even when its code is refused, so the connection stays in step
// for the next command.
Result<FTPReply> ostrikFTPConn::cmdExpect(int code, std::string_view verb, std::string_view argument)
{
    Result<FTPReply> reply = command(verb, argument);
    if (reply && reply->code != code) {
        return replyError(*reply);
    }
    return reply;
}

// The last word of the reply is taken as the size, so text before the number does no harm. The
// number depends on the transfer type in force, and dialOstrikFTP asks for the binary one, where
// it is a byte count.
Result<std::int64_t> ostrikFTPConn::size(std::string_view path)
{
    Result<FTPReply> reply = cmdExpect(213, "SIZE", path);
    if (!reply) {
        return reply.error();
    }
    const std::vector<std::string_view> pieces = splitWords(reply->message);
    if (pieces.empty()) {
        return Error{"FTP SIZE parse failed"};
    }
    std::int64_t bytes = 0;
    if (!parseWhole(pieces.back(), bytes)) {
        return numberError(pieces.back());
    }
    return bytes;
}

Result<TcpSocket> ostrikFTPConn::openPassive()
{
    // Success here also proves that control_ is set, since sendLine fails without it; the peer
    // lookup below relies on that.
    Result<FTPReply> reply = cmdExpect(227, "PASV");
    if (!reply) {
        return reply.error();
    }
    Result<std::int64_t> port = parsePASV(reply->message);
    if (!port) {
        return port.error();
    }
    // The address in the reply is never used: a server could otherwise send the
    // data connection anywhere.
    const std::string peer = control_->peerAddress();
    if (peer.empty()) {
        return Error{"ftp: the control connection's peer is unknown"};
    }
    return connectTo(peer, *port, *clock_);
}

// Sent once the data socket is connected. A refusal such as 550 for a missing file comes back
// here, before any data is awaited.
Result<FTPReply> ostrikFTPConn::expectTransferStart(std::string_view verb, std::string_view path)
{
    Result<FTPReply> reply = command(verb, path);
    if (reply && !isTransferStart(reply->code)) {
        return replyError(*reply);
    }
    return reply;
}

Result<std::string> ostrikFTPConn::retrieve(std::string_view path)
{
    // Tested before PASV, so a bad path opens no data connection.
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<FTPReply> start = expectTransferStart("RETR", path); !start) {
        return start.error();
    }
    Result<std::string> bytes = readToEnd(*data, *clock_, kFTPRetrieveCap);
    {
        // Moving the socket into this small scope closes it here, before the final reply is
        // awaited.
        TcpSocket closing = std::move(*data);
    }
    if (!bytes) {
        return bytes.error();
    }
    if (bytes->size() > kFTPRetrieveCap) {
        return Error{printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kFTPRetrieveCap / 1024))};
    }
    // A closed data connection also ends a broken transfer, so the bytes count as the whole file
    // only once the server confirms it.
    if (Result<FTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    return std::move(*bytes);
}

// Writes straight to the given path, so a failure part way can leave an incomplete file there.
Status ostrikFTPConn::store(std::string_view path, std::string_view bytes)
{
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<FTPReply> start = expectTransferStart("STOR", path); !start) {
        return start.error();
    }
    // The outcome is kept until the data connection has been closed. A write error is then
    // reported without waiting for the server's final reply.
    Status written = writeAll(*data, *clock_, bytes);
    // Closing the data connection is what tells the server the file is whole.
    {
        TcpSocket closing = std::move(*data);
    }
    if (!written) {
        return written;
    }
    if (Result<FTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    return ok();
}

// RNFR only names the source, and its 350 asks for the RNTO that must follow at once. Both names
// are tested first, so a bad target cannot leave the rename half begun.
Status ostrikFTPConn::rename(std::string_view from, std::string_view to)
{
    if (unsafeArgument(from) || unsafeArgument(to)) {
        return Error{std::string(kBadArgument)};
    }
    if (Result<FTPReply> first = cmdExpect(350, "RNFR", from); !first) {
        return first.error();
    }
    if (Result<FTPReply> second = cmdExpect(250, "RNTO", to); !second) {
        return second.error();
    }
    return ok();
}

// 550 is accepted beside 250, so deleting a file that is not there is no error. For the same
// reason ok does not prove that something was removed.
Status ostrikFTPConn::deleteFile(std::string_view path)
{
    Result<FTPReply> reply = command("DELE", path);
    if (!reply) {
        return reply.error();
    }
    if (reply->code != 250 && reply->code != 550) {
        return replyError(*reply);
    }
    return ok();
}

// Keeps only the entry of each listed line; permissions, links, owner and date are for callers of
// listDetails.
Result<std::vector<OstrikFileEntry>> ostrikFTPConn::list()
{
    Result<FTPFolderListing> listed = listDetails();
    if (!listed) {
        return listed.error();
    }
    std::vector<OstrikFileEntry> entries;
    entries.reserve(listed->lines.size());
    for (FTPListing& line : listed->lines) {
        entries.push_back(std::move(line.entry));
    }
    return entries;
}

// Sets the folder that later relative paths start from and that a LIST without an argument shows.
Status ostrikFTPConn::changeFolder(std::string_view folder)
{
    Result<FTPReply> reply = command("CWD", folder);
    if (!reply) {
        return reply.error();
    }
    if (reply->code != 250 && reply->code != 200) {
        return replyError(*reply);
    }
    return ok();
}

// Only 257 counts as success, so a server's refusal for a folder that already exists is an error
// here.
Status ostrikFTPConn::makeFolder(std::string_view folder)
{
    if (Result<FTPReply> made = cmdExpect(257, "MKD", folder); !made) {
        return made.error();
    }
    return ok();
}

Status ostrikFTPConn::removeFolder(std::string_view folder)
{
    if (Result<FTPReply> removed = cmdExpect(250, "RMD", folder); !removed) {
        return removed.error();
    }
    return ok();
}

// Any 2xx code is success, since SITE commands have no single agreed one. Mode 0644 is sent as
// "644" and 04755 as "4755".
Status ostrikFTPConn::chmod(std::string_view path, unsigned mode)
{
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    // Three digits where no special bit is set: the form every server takes.
    const std::string digits = mode > 0777 ? octalMode(mode) : printfText("%03o", mode);
    Result<FTPReply> reply = command("SITE", "CHMOD " + digits + " " + std::string(path));
    if (!reply) {
        return reply.error();
    }
    if (reply->code < 200 || reply->code > 299) {
        return replyError(*reply);
    }
    return ok();
}

Result<FTPFolderListing> ostrikFTPConn::listDetails()
{
    return listing({});
}

Result<FTPFolderListing> ostrikFTPConn::listParentDetails()
{
    return listing("..");
}

// Splits the stream into lines as it arrives, holding an unfinished line in partial between reads:
// "ab\r\ncd" and then "ef\n" give "ab" and "cdef". The total and the line length are both bounded,
// because a listing has no announced size.
Result<FTPFolderListing> ostrikFTPConn::listing(std::string_view argument)
{
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<FTPReply> start = expectTransferStart("LIST", argument); !start) {
        return start.error();
    }

    std::vector<std::string> lines;
    std::string partial;
    std::size_t total = 0;
    std::array<char, 16384> buffer{};
    for (;;) {
        Result<TcpSocket::Io> io = underDeadline(
            *clock_, [&](Clock::time_point until) { return data->readSome(std::span<char>(buffer), until); });
        if (!io) {
            return io.error();
        }
        if (io->status == TcpSocket::IoStatus::closed) {
            break;
        }
        total += io->bytes;
        if (total > kMaxListingBytes) {
            return Error{"ftp: listing larger than 32 MiB"};
        }
        std::string_view chunk(buffer.data(), io->bytes);
        while (!chunk.empty()) {
            const std::size_t feed = chunk.find('\n');
            // Without a line feed in the chunk, substr takes all that is left, and the break below
            // goes back for more bytes.
            partial.append(chunk.substr(0, feed));
            if (partial.size() > kFTPListLineMax) {
                return Error{"ftp: listing line longer than 65535 bytes"};
            }
            if (feed == std::string_view::npos) {
                break;
            }
            if (!partial.empty() && partial.back() == '\r') {
                partial.pop_back();
            }
            lines.push_back(std::move(partial));
            // A moved-from string has no promised content, so it is emptied before the next line
            // is gathered.
            partial.clear();
            chunk.remove_prefix(feed + 1);
        }
    }
    // The last line may come without a line feed. An empty partial means the text ended with one,
    // and no line is added.
    if (!partial.empty()) {
        if (partial.back() == '\r') {
            partial.pop_back();
        }
        lines.push_back(std::move(partial));
    }
    {
        TcpSocket closing = std::move(*data);
    }
    if (Result<FTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    // With an empty folder, the path of each entry is its bare name.
    return parseFTPListDetails(lines, {});
}

Result<ostrikFTPConn> dialOstrikFTP(const OstrikAccessProfile& profile, const RemoteLimits& limits)
{
    // Refused before the connect, so a bad name or password costs no network traffic.
    if (unsafeArgument(profile.Username) || unsafeArgument(profile.Secret)) {
        return Error{std::string(kBadArgument)};
    }
    // One clock for the whole operation: the total limit counts the connect.
    const RemoteClock clock(limits, "ftp");
    Result<TcpSocket> socket = connectTo(profile.Host, profile.Port, clock);
    if (!socket) {
        return socket.error();
    }
    // From here conn owns the socket, and the login steps run as ordinary commands on it.
    ostrikFTPConn conn(std::move(*socket), clock);

    auto fail = [&](Error error) -> Result<ostrikFTPConn> {
        conn.close();
        return error;
    };
    if (Result<FTPReply> greeting = conn.readResponse(220); !greeting) {
        return fail(greeting.error());
    }
    if (Result<FTPReply> user = conn.cmdExpect(331, "USER", profile.Username); !user) {
        return fail(user.error());
    }
    if (Result<FTPReply> pass = conn.cmdExpect(230, "PASS", profile.Secret); !pass) {
        // A server that echoes the password in its refusal must not put it on screen.
        std::string text = pass.error().message;
        // An empty secret is found at every position, so the loop would insert stars without end.
        if (!profile.Secret.empty()) {
            // The search goes on after the three stars just written. A secret of "*" would
            // otherwise be found again in its own replacement.
            for (std::size_t at = text.find(profile.Secret); at != std::string::npos;
                 at = text.find(profile.Secret, at + 3)) {
                text.replace(at, profile.Secret.size(), "***");
            }
        }
        return fail(Error{std::move(text)});
    }
    // Servers that keep another transfer type are still used as they are.
    (void)conn.command("TYPE", "I");
    return conn;
}

// Takes the port from the last two of six numbers in brackets: 19 and 137 give 19 * 256 + 137 =
// 5001. The first four must be numbers too but are not used.
Result<std::int64_t> parsePASV(std::string_view message)
{
    const std::size_t open = message.find('(');
    const std::size_t close = message.find(')');
    // The close < open test keeps the length computed below from wrapping round.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return Error{"FTP PASV parse failed: " + std::string(message)};
    }
    const std::string_view inside = message.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inside.find(',', start);
        // Empty pieces are kept, so a doubled comma counts towards the six and then fails as a
        // number.
        pieces.push_back(
            inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (pieces.size() != 6) {
        return Error{"FTP PASV bad address: " + std::string(message)};
    }
    std::array<int, 6> numbers{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = trimSpace(pieces[i]);
        if (!parseWhole(piece, numbers[i])) {
            return numberError(piece);
        }
    }
    // No range test here: a port no socket can take fails the connection.
    return static_cast<std::int64_t>(numbers[4]) * 256 + numbers[5];
}

std::vector<OstrikFileEntry> parseFTPList(const std::vector<std::string>& lines, std::string_view folder)
{
    std::vector<OstrikFileEntry> entries;
    for (FTPListing& line : parseFTPListDetails(lines, folder).lines) {
        entries.push_back(std::move(line.entry));
    }
    return entries;
}

namespace {

// One field of a listing line and the place right after it.
struct ListField {
    std::string_view text;
    // Lets the name be cut from the original line, with its own runs of blanks intact.
    std::size_t end = 0;
};

// The line's fields split at runs of blanks, at most `most` of them: the rest of
// the line is the name's business and is never split.
std::vector<ListField> listFields(std::string_view line, std::size_t most)
{
    std::vector<ListField> fields;
    std::size_t at = 0;
    while (fields.size() < most) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            break;
        }
        // The last field has no blank after it; min turns npos into the end of the line. In "a  b
        // c" the first two fields end at 1 and 4.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields.push_back({line.substr(at, end - at), end});
        at = end;
    }
    return fields;
}

// Limits the length, not the value: 20 digits can still overflow, which parseWhole finds later.
bool allDigits(std::string_view text, std::size_t least = 1, std::size_t most = 20)
{
    return text.size() >= least && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ls prints "?" for a field it could not learn.
bool unknownField(std::string_view text)
{
    return text == "?";
}

bool countField(std::string_view text)
{
    return allDigits(text) || unknownField(text);
}

// One type letter and nine permission places, with an optional eleventh mark as in "drwxr-xr-x+".
// The places are only checked against a set of letters; ftpListedMode is strict about which letter
// stands where.
bool modeField(std::string_view text)
{
    if (text.size() == 11 && std::string_view("+.@").find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    if (text.size() != 10 || std::string_view("-dlcbpsD").find(text.front()) == std::string_view::npos) {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return std::string_view("rwxsStT-?").find(c) != std::string_view::npos; });
}

// English short names in any letter case; a month in another language makes the line an unknown
// one.
bool monthField(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    return unknownField(text) ||
           (text.size() == 3 && std::find(kMonths.begin(), kMonths.end(), toLowerText(text)) != kMonths.end());
}

// Checks the shape, not the range: "99:99" passes, which is enough to tell the column. The length
// test comes first and guards the indexing after it.
bool clockField(std::string_view text, bool seconds)
{
    // HH:MM, and with seconds HH:MM:SS with an optional fraction.
    if (text.size() < 5 || !allDigits(text.substr(0, 2), 2, 2) || text[2] != ':' ||
        !allDigits(text.substr(3, 2), 2, 2)) {
        return false;
    }
    if (text.size() == 5) {
        return true;
    }
    if (!seconds || text.size() < 8 || text[5] != ':' || !allDigits(text.substr(6, 2), 2, 2)) {
        return false;
    }
    return text.size() == 8 || (text[8] == '.' && allDigits(text.substr(9)));
}

bool isoDateField(std::string_view text)
{
    return text.size() == 10 && allDigits(text.substr(0, 4), 4, 4) && text[4] == '-' &&
           allDigits(text.substr(5, 2), 2, 2) && text[7] == '-' && allDigits(text.substr(8, 2), 2, 2);
}

bool zoneField(std::string_view text)
{
    return text.size() == 5 && (text[0] == '+' || text[0] == '-') && allDigits(text.substr(1), 4, 4);
}

// The fields a date takes from `at` on, or 0 when none starts there.
std::size_t dateFields(const std::vector<ListField>& fields, std::size_t at)
{
    // Each form asks this before it reads a field, because the line may end anywhere.
    const auto has = [&](std::size_t i) { return at + i < fields.size(); };
    const auto text = [&](std::size_t i) { return fields[at + i].text; };
    if (has(2) && monthField(text(0)) && (allDigits(text(1), 1, 2) || unknownField(text(1))) &&
        (clockField(text(2), false) || allDigits(text(2), 4, 4) || unknownField(text(2)))) {
        return 3;
    }
    if (has(1) && isoDateField(text(0)) && clockField(text(1), true)) {
        return has(2) && zoneField(text(2)) ? 3 : 2;
    }
    // Comes last, so that "? ? ?" is taken above as month, day and time, and a single "?" here as
    // the whole date.
    if (has(0) && unknownField(text(0))) {
        return 1;
    }
    return 0;
}

// The fields a size takes from `at` on, or 0: a device's "major, minor" (or
// "major,minor") for a character or block device, else a byte count.
std::size_t sizeFields(const std::vector<ListField>& fields, std::size_t at, bool device)
{
    if (at >= fields.size()) {
        return 0;
    }
    const std::string_view text = fields[at].text;
    if (!device) {
        return countField(text) ? 1 : 0;
    }
    // "8, 0" takes two fields and "8,0" one. A number without a comma is no device number and
    // gives 0.
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || !allDigits(text.substr(0, comma))) {
        return 0;
    }
    if (comma + 1 < text.size()) {
        return allDigits(text.substr(comma + 1)) ? 1 : 0;
    }
    return at + 1 < fields.size() && allDigits(fields[at + 1].text) ? 2 : 0;
}

// One known line as a listing entry without its path, or nothing for a line of
// another form.
std::optional<FTPListing> parseListLine(std::string_view line)
{
    // Mode, links, owner, group, a device's two numbers and a date of three: the
    // longest head a line can have.
    static constexpr std::size_t kMostFields = 10;
    const std::vector<ListField> fields = listFields(line, kMostFields);
    // Fewer than two fields leaves no link count to test, and a line that begins with a blank is
    // not of the known form.
    if (fields.size() < 2 || line.front() == ' ') {
        return std::nullopt;
    }
    const std::string_view mode = fields[0].text;
    if (!modeField(mode) || !countField(fields[1].text)) {
        return std::nullopt;
    }
    const bool device = mode.front() == 'c' || mode.front() == 'b';
    // With a group column first, then without: a line without one has its month
    // where the size would be, which is never a byte count.
    for (const std::size_t sizeAt : {std::size_t{4}, std::size_t{3}}) {
        // In "-rw-r--r-- 1 user group 42 Jan 5 12:30 a b" field 4 is the size, the date takes
        // fields 5 to 7 and the name is "a b". Without "group", field 4 is "Jan" and fails, and
        // the second round finds 42 in field 3.
        const std::size_t sizeTaken = sizeFields(fields, sizeAt, device);
        if (sizeTaken == 0) {
            continue;
        }
        const std::size_t dateAt = sizeAt + sizeTaken;
        const std::size_t dateTaken = dateFields(fields, dateAt);
        if (dateTaken == 0) {
            continue;
        }
        // Skips exactly one blank, so a name that itself starts with blanks keeps them.
        const std::size_t nameAt = fields[dateAt + dateTaken - 1].end + 1;
        // The field ended at a blank, so the name starts right after it; it is
        // never empty.
        if (nameAt >= line.size()) {
            continue;
        }
        std::string name(line.substr(nameAt));
        FTPListing listed;
        listed.permissions = std::string(mode);
        if (mode.front() == 'd') {
            listed.entry.Type = "dir";
        }
        else if (mode.front() == 'l') {
            listed.entry.Type = "link";
            // Cuts the link's target at the first arrow. An arrow at the very start is left alone,
            // as the name would otherwise be empty.
            if (const std::size_t arrow = name.find(" -> "); arrow != std::string::npos && arrow > 0) {
                name.resize(arrow);
            }
        }
        else {
            listed.entry.Type = "file";
        }
        // Device numbers are not a length, and a "?" or an overflowing count gives none, so the
        // size is 0 in these cases.
        if (device || !parseWhole(fields[sizeAt].text, listed.entry.Size)) {
            listed.entry.Size = 0;
        }
        // A count that was "?" or did not fit is stored as 0.
        if (!parseWhole(fields[1].text, listed.links)) {
            listed.links = 0;
        }
        const ListField& firstDate = fields[dateAt];
        // A field stores only its end, so the start is worked out from its length. The date is
        // copied as printed, with any double blanks inside it.
        const std::size_t dateStart = firstDate.end - firstDate.text.size();
        listed.date = std::string(line.substr(dateStart, fields[dateAt + dateTaken - 1].end - dateStart));
        // The owner is field 2 in both layouts, because a group column would come after it.
        listed.owner = std::string(fields[2].text);
        listed.name = std::move(name);
        return listed;
    }
    return std::nullopt;
}

// The block count that ls prints above a folder. It is recognised so that it is not counted as an
// unknown line.
bool totalLine(std::string_view line)
{
    return line.starts_with("total ") && allDigits(line.substr(6));
}

} // namespace

FTPFolderListing parseFTPListDetails(const std::vector<std::string>& lines, std::string_view folder)
{
    const std::string base = slashPath(folder);
    FTPFolderListing listing;
    for (const std::string& line : lines) {
        if (line.empty() || totalLine(line)) {
            continue;
        }
        std::optional<FTPListing> listed = parseListLine(line);
        if (!listed) {
            // Counted, not silently dropped, so a caller can tell an empty folder from a listing
            // in a form that is not understood.
            ++listing.unknownLines;
            continue;
        }
        // Tested after the parse, so the folder's own entry and its parent's are left out without
        // counting as unknown.
        if (listed->name == "." || listed->name == "..") {
            continue;
        }
        // Folder "a/b" and name "c" give "a/b/c"; with no folder the path is "c".
        listed->entry.Path = base.empty() ? listed->name : base + "/" + listed->name;
        listing.lines.push_back(std::move(*listed));
    }
    return listing;
}

// Turns the letters into mode bits: "-rwxr-sr-x" gives 02755 and "-rwSr--r--" gives 04644. A
// letter out of place, such as the "?" of an unknown mode, gives nothing at all, so a caller never
// gets a partly read mode.
std::optional<unsigned> ftpListedMode(std::string_view permissions)
{
    if (permissions.size() == 11 && std::string_view("+.@").find(permissions.back()) != std::string_view::npos) {
        permissions.remove_suffix(1);
    }
    if (permissions.size() != 10) {
        return std::nullopt;
    }
    unsigned mode = 0;
    // Owner, group, others: read, write, and an execute place that may also show
    // set-user, set-group or sticky (lower case with execute, upper case without).
    static constexpr std::array<char, 3> kSpecialLetter = {'s', 's', 't'};
    static constexpr std::array<unsigned, 3> kSpecialBit = {04000, 02000, 01000};
    for (std::size_t who = 0; who < 3; ++who) {
        const std::string_view triple = permissions.substr(1 + who * 3, 3);
        // The triples start at 1, 4 and 7 and move their bits by 6, 3 and 0.
        const unsigned shift = static_cast<unsigned>(2 - who) * 3;
        if (triple[0] == 'r') {
            mode |= 4u << shift;
        }
        else if (triple[0] != '-') {
            return std::nullopt;
        }
        if (triple[1] == 'w') {
            mode |= 2u << shift;
        }
        else if (triple[1] != '-') {
            return std::nullopt;
        }
        const char execute = triple[2];
        const char special = kSpecialLetter[who];
        if (execute == 'x' || execute == special) {
            mode |= 1u << shift;
        }
        else if (execute != '-' && execute != static_cast<char>(special - 'a' + 'A')) {
            return std::nullopt;
        }
        // special - 'a' + 'A' is the upper-case letter. Both cases set the special bit, while only
        // the lower-case one has set execute above.
        if (execute == special || execute == static_cast<char>(special - 'a' + 'A')) {
            mode |= kSpecialBit[who];
        }
    }
    return mode;
}

// Commands end at a line break, so one inside a path would make the server read the rest as
// another command. The explicit length of 3 keeps the zero byte in the set, where a plain literal
// would end before it.
bool ftpArgumentSafe(std::string_view argument)
{
    return argument.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Marks names that may not survive the trip: a blank at either end is easily lost in a command or
// a listing, and a server may read a leading "~" as a home folder.
bool ftpNameReliable(std::string_view name)
{
    return !name.empty() && name.front() != ' ' && name.back() != ' ' && name.front() != '~';
}

// Pads to at least four digits: 0644 gives "0644" and 04755 gives "4755".
std::string octalMode(unsigned mode)
{
    return printfText("%04o", mode);
}

} // namespace orv::assistant
