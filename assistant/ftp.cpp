#include "assistant/ftp.h"

#include "assistant/paths.h"
#include "core/text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace orv {

namespace {

using platform::TcpSocket;
using Clock = OstrikRemoteClock::Clock;

constexpr std::string_view kBadArgument = "ftp: недопустимый символ в аргументе";
// A hostile server could stream a listing for ever; no real folder comes near.
constexpr std::size_t kMaxListingBytes = 32u << 20;

bool unsafeArgument(std::string_view argument)
{
    return argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Error replyError(const OstrikFTPReply& reply)
{
    return Error{printfText("%03d %s", reply.code, reply.message.c_str())};
}

Error numberError(std::string_view text)
{
    return Error{"ftp: invalid number \"" + repairUtf8(text.substr(0, 40)) + "\""};
}

template <class Int> bool parseWhole(std::string_view text, Int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One socket step (a read or a write) under the idle deadline, in short slices
// so that a stop is seen: the step's outcome, or the timeout or stop error.
template <class Step> Result<TcpSocket::Io> underDeadline(const OstrikRemoteClock& clock, Step&& step)
{
    const Clock::time_point until = clock.until(clock.limits().idle);
    for (;;) {
        if (clock.stopRequested()) {
            return clock.stopped();
        }
        TcpSocket::Io io = step(OstrikRemoteClock::slice(until));
        if (io.status == TcpSocket::IoStatus::timedOut) {
            if (Clock::now() >= until) {
                return clock.timeout(clock.limits().idle);
            }
            continue;
        }
        if (io.status == TcpSocket::IoStatus::failed) {
            return Error{"ftp: " + io.error};
        }
        return io;
    }
}

Status writeAll(const TcpSocket& socket, const OstrikRemoteClock& clock, std::string_view bytes)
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

Result<TcpSocket> connectTo(std::string_view host, std::int64_t port, const OstrikRemoteClock& clock)
{
    const std::string address = ostrikHostPort(host, port);
    if (port < 1 || port > 65535) {
        return Error{"ftp: dial tcp " + address + ": invalid port"};
    }
    const Clock::time_point until = clock.until(clock.limits().connect);
    std::string error;
    std::optional<TcpSocket> socket =
        TcpSocket::connect(host, static_cast<int>(port), until, error, clock.limits().stop);
    if (!socket) {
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
Result<std::string> readToEnd(const TcpSocket& data, const OstrikRemoteClock& clock, std::size_t cap)
{
    std::string bytes;
    std::array<char, 16384> buffer{};
    while (bytes.size() <= cap) {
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

bool isTransferStart(int code)
{
    return code == 150 || code == 125;
}

} // namespace

ostrikFTPConn::ostrikFTPConn(TcpSocket socket, const OstrikRemoteClock& clock)
    : control_(std::move(socket)), clock_(clock)
{
}

ostrikFTPConn::~ostrikFTPConn()
{
    close();
}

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
    Status sent = writeAll(*control_, *clock_, line);
    // The line may hold the password.
    OPENSSL_cleanse(line.data(), line.size());
    return sent;
}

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

Result<OstrikFTPReply> ostrikFTPConn::readAnyReply()
{
    detail::FTPReplyReader reader;
    for (;;) {
        Result<std::string> line = readLine();
        if (!line) {
            return line.error();
        }
        if (std::optional<Result<OstrikFTPReply>> reply = reader.feed(*line)) {
            return std::move(*reply);
        }
    }
}

Result<OstrikFTPReply> ostrikFTPConn::readResponse(int code)
{
    Result<OstrikFTPReply> reply = readAnyReply();
    if (reply && reply->code != code) {
        return replyError(*reply);
    }
    return reply;
}

Result<OstrikFTPReply> ostrikFTPConn::readTransferEnd()
{
    // 226 closes the data connection; 250 says the file action is complete. Both
    // end a whole transfer.
    Result<OstrikFTPReply> reply = readAnyReply();
    if (reply && reply->code != 226 && reply->code != 250) {
        return replyError(*reply);
    }
    return reply;
}

bool ostrikFTPConn::totalExpired() const
{
    return clock_ && clock_->totalExpired();
}

Error ostrikFTPConn::timeoutError() const
{
    return clock_ ? clock_->timeout(clock_->limits().total) : Error{"ftp: connection closed"};
}

Result<OstrikFTPReply> ostrikFTPConn::command(std::string_view verb, std::string_view argument)
{
    if (Status sent = sendLine(verb, argument); !sent) {
        return sent.error();
    }
    return readAnyReply();
}

Result<OstrikFTPReply> ostrikFTPConn::cmdExpect(int code, std::string_view verb, std::string_view argument)
{
    Result<OstrikFTPReply> reply = command(verb, argument);
    if (reply && reply->code != code) {
        return replyError(*reply);
    }
    return reply;
}

Result<std::int64_t> ostrikFTPConn::size(std::string_view path)
{
    Result<OstrikFTPReply> reply = cmdExpect(213, "SIZE", path);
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
    Result<OstrikFTPReply> reply = cmdExpect(227, "PASV");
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

Result<OstrikFTPReply> ostrikFTPConn::expectTransferStart(std::string_view verb, std::string_view path)
{
    Result<OstrikFTPReply> reply = command(verb, path);
    if (reply && !isTransferStart(reply->code)) {
        return replyError(*reply);
    }
    return reply;
}

Result<std::string> ostrikFTPConn::retrieve(std::string_view path)
{
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<OstrikFTPReply> start = expectTransferStart("RETR", path); !start) {
        return start.error();
    }
    Result<std::string> bytes = readToEnd(*data, *clock_, kOstrikFTPRetrieveCap);
    {
        TcpSocket closing = std::move(*data);
    }
    if (!bytes) {
        return bytes.error();
    }
    if (bytes->size() > kOstrikFTPRetrieveCap) {
        return Error{
            printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kOstrikFTPRetrieveCap / 1024))};
    }
    if (Result<OstrikFTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    return std::move(*bytes);
}

Status ostrikFTPConn::store(std::string_view path, std::string_view bytes)
{
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<OstrikFTPReply> start = expectTransferStart("STOR", path); !start) {
        return start.error();
    }
    Status written = writeAll(*data, *clock_, bytes);
    // Closing the data connection is what tells the server the file is whole.
    {
        TcpSocket closing = std::move(*data);
    }
    if (!written) {
        return written;
    }
    if (Result<OstrikFTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    return ok();
}

Status ostrikFTPConn::rename(std::string_view from, std::string_view to)
{
    if (unsafeArgument(from) || unsafeArgument(to)) {
        return Error{std::string(kBadArgument)};
    }
    if (Result<OstrikFTPReply> first = cmdExpect(350, "RNFR", from); !first) {
        return first.error();
    }
    if (Result<OstrikFTPReply> second = cmdExpect(250, "RNTO", to); !second) {
        return second.error();
    }
    return ok();
}

Status ostrikFTPConn::deleteFile(std::string_view path)
{
    Result<OstrikFTPReply> reply = command("DELE", path);
    if (!reply) {
        return reply.error();
    }
    if (reply->code != 250 && reply->code != 550) {
        return replyError(*reply);
    }
    return ok();
}

Result<std::vector<OstrikFileEntry>> ostrikFTPConn::list(std::string_view folderPath)
{
    Result<std::vector<OstrikFTPListing>> listed = listDetails(folderPath);
    if (!listed) {
        return listed.error();
    }
    std::vector<OstrikFileEntry> entries;
    entries.reserve(listed->size());
    for (OstrikFTPListing& line : *listed) {
        entries.push_back(std::move(line.entry));
    }
    return entries;
}

Status ostrikFTPConn::chmod(std::string_view path, unsigned mode)
{
    if (unsafeArgument(path)) {
        return Error{std::string(kBadArgument)};
    }
    // Three digits where no special bit is set: the form every server takes.
    const std::string digits = mode > 0777 ? ostrikOctalMode(mode) : printfText("%03o", mode);
    Result<OstrikFTPReply> reply = command("SITE", "CHMOD " + digits + " " + std::string(path));
    if (!reply) {
        return reply.error();
    }
    if (reply->code < 200 || reply->code > 299) {
        return replyError(*reply);
    }
    return ok();
}

Result<std::vector<OstrikFTPListing>> ostrikFTPConn::listDetails(std::string_view folderPath)
{
    const std::string_view folder = trimSpace(folderPath);
    if (unsafeArgument(folder)) {
        return Error{std::string(kBadArgument)};
    }
    Result<TcpSocket> data = openPassive();
    if (!data) {
        return data.error();
    }
    if (Result<OstrikFTPReply> start = expectTransferStart("LIST", folder); !start) {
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
            partial.append(chunk.substr(0, feed));
            if (partial.size() > kOstrikFTPListLineMax) {
                return Error{"ftp: listing line longer than 65535 bytes"};
            }
            if (feed == std::string_view::npos) {
                break;
            }
            if (!partial.empty() && partial.back() == '\r') {
                partial.pop_back();
            }
            lines.push_back(std::move(partial));
            partial.clear();
            chunk.remove_prefix(feed + 1);
        }
    }
    if (!partial.empty()) {
        if (partial.back() == '\r') {
            partial.pop_back();
        }
        lines.push_back(std::move(partial));
    }
    {
        TcpSocket closing = std::move(*data);
    }
    if (Result<OstrikFTPReply> done = readTransferEnd(); !done) {
        return done.error();
    }
    return parseFTPListDetails(lines, folder);
}

Result<ostrikFTPConn> dialOstrikFTP(const OstrikAccessProfile& profile, const OstrikRemoteLimits& limits)
{
    if (unsafeArgument(profile.Username) || unsafeArgument(profile.Secret)) {
        return Error{std::string(kBadArgument)};
    }
    // One clock for the whole operation: the total limit counts the connect.
    const OstrikRemoteClock clock(limits, "ftp");
    Result<TcpSocket> socket = connectTo(profile.Host, profile.Port, clock);
    if (!socket) {
        return socket.error();
    }
    ostrikFTPConn conn(std::move(*socket), clock);

    auto fail = [&](Error error) -> Result<ostrikFTPConn> {
        conn.close();
        return error;
    };
    if (Result<OstrikFTPReply> greeting = conn.readResponse(220); !greeting) {
        return fail(greeting.error());
    }
    if (Result<OstrikFTPReply> user = conn.cmdExpect(331, "USER", profile.Username); !user) {
        return fail(user.error());
    }
    if (Result<OstrikFTPReply> pass = conn.cmdExpect(230, "PASS", profile.Secret); !pass) {
        // A server that echoes the password in its refusal must not put it on screen.
        std::string text = pass.error().message;
        if (!profile.Secret.empty()) {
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

Result<std::int64_t> parsePASV(std::string_view message)
{
    const std::size_t open = message.find('(');
    const std::size_t close = message.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return Error{"FTP PASV parse failed: " + std::string(message)};
    }
    const std::string_view inside = message.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = inside.find(',', start);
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
    for (OstrikFTPListing& line : parseFTPListDetails(lines, folder)) {
        entries.push_back(std::move(line.entry));
    }
    return entries;
}

std::vector<OstrikFTPListing> parseFTPListDetails(const std::vector<std::string>& lines, std::string_view folder)
{
    const std::string base = ostrikSlashPath(folder);
    std::vector<OstrikFTPListing> entries;
    for (const std::string& raw : lines) {
        const std::string_view line = trimSpace(raw);
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string_view> fields = splitWords(line);
        if (fields.size() < 9) {
            continue;
        }
        std::string name;
        for (std::size_t i = 8; i < fields.size(); ++i) {
            if (i > 8) {
                name += ' ';
            }
            name += fields[i];
        }
        if (name == "." || name == "..") {
            continue;
        }
        OstrikFileEntry entry;
        const char kind = fields[0].front();
        if (kind == 'd') {
            entry.Type = "dir";
        }
        else if (kind == 'l') {
            entry.Type = "link";
            if (const std::size_t arrow = name.find(" -> "); arrow != std::string::npos && arrow > 0) {
                name.resize(arrow);
            }
        }
        else {
            entry.Type = "file";
        }
        if (!parseWhole(fields[4], entry.Size)) {
            entry.Size = 0;
        }
        entry.Path = base.empty() ? name : base + "/" + name;
        OstrikFTPListing listed;
        listed.entry = std::move(entry);
        listed.name = std::move(name);
        listed.permissions = std::string(fields[0]);
        if (!parseWhole(fields[1], listed.links)) {
            listed.links = 0;
        }
        entries.push_back(std::move(listed));
    }
    return entries;
}

std::optional<unsigned> ostrikFTPListedMode(std::string_view permissions)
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
        if (execute == special || execute == static_cast<char>(special - 'a' + 'A')) {
            mode |= kSpecialBit[who];
        }
    }
    return mode;
}

std::string ostrikOctalMode(unsigned mode)
{
    return printfText("%04o", mode);
}

} // namespace orv
