#pragma once

// The assistant's FTP client: one control connection per operation, passive
// data connections, binary transfers, and only the commands the scan, read and
// write of an access profile need. Plain FTP, as the protocol is: the password
// crosses the network in the clear.
//
// Safety. No argument holding CR, LF or NUL is ever sent ("ftp: недопустимый
// символ в аргументе", refused before the first byte of the step leaves), so a
// path or a name from a listing cannot add commands. The password appears in no
// error text: errors carry the server's reply only, with the password blanked
// should a server echo it. Data connections always go to the control
// connection's peer, whatever address a passive reply names.
//
// Deadlines (assistant/remote_limits.h): `connect` for the control and every
// data connection, `idle` without progress for any reply, data read or data
// write, `total` for the whole operation from its first connect on (`scanTotal`
// for a tree scan); an expired one gives "ftp: timeout after N s".
//
// An ostrikFTPConn belongs to the one thread that runs the operation.

#include "assistant/detail/ftp_reply.h"
#include "assistant/remote_limits.h"
#include "assistant/store.h"
#include "core/result.h"
#include "platform/tcp_socket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assistant {

// The most `retrieve` accepts (2 MiB, shown as 2048 KB).
inline constexpr std::size_t kFTPRetrieveCap = 2'097'152;
// The longest listing line, line feed not counted.
inline constexpr std::size_t kFTPListLineMax = 65'535;

// The text of every refusal of an argument holding CR, LF or NUL.
inline constexpr std::string_view kFTPBadArgument = "ftp: недопустимый символ в аргументе";

// Whether FTP could carry the argument: no CR, LF or NUL, which would end the
// command line and start another.
bool ftpArgumentSafe(std::string_view argument);

// Whether a bare name means the same file to every server: one that begins or
// ends with a blank may reach a server that trims its arguments as another
// name, and one that begins with "~" may be read as a home folder by CWD.
bool ftpNameReliable(std::string_view name);

// One line of a listing with what a tree entry leaves out: the apply needs the
// file's mode and link count, the path proof the name as listed, the staging
// folder's proof the owner, and the read the date, to see the file unchanged
// after its transfer.
struct FTPListing {
    OstrikFileEntry entry;
    std::string name;        // verbatim; a link's " -> target" cut off
    std::string permissions; // the first field, e.g. "-rw-r-----"
    std::int64_t links = 0;  // the second field; 0 when it is "?"
    std::string owner;       // the third field, as listed ("?" when ls could not learn it)
    std::string date;        // the date fields as listed, blanks between them kept: "Jan  1 00:00"
};

// The lines of one folder's listing, and how many lines were of no known form.
// The proof refuses a folder with any such line: a line it cannot read could
// hide the name it looks for.
struct FTPFolderListing {
    std::vector<FTPListing> lines;
    std::size_t unknownLines = 0;
};

class ostrikFTPConn {
public:
    ostrikFTPConn() = default;
    ostrikFTPConn(ostrikFTPConn&&) noexcept = default;
    ostrikFTPConn& operator=(ostrikFTPConn&&) noexcept = default;
    ostrikFTPConn(const ostrikFTPConn&) = delete;
    ostrikFTPConn& operator=(const ostrikFTPConn&) = delete;
    ~ostrikFTPConn();

    // Sends QUIT without waiting for its reply and closes the connection; safe
    // on a connection that was never opened, and more than once.
    void close();

    // Sends "VERB" or "VERB ARGUMENT" and reads one reply of any code.
    Result<FTPReply> command(std::string_view verb, std::string_view argument = {});
    // Sends the command and reads one reply that must carry `code`; another code
    // fails with "CODE message".
    Result<FTPReply> cmdExpect(int code, std::string_view verb, std::string_view argument = {});
    // Reads one reply that must carry `code`.
    Result<FTPReply> readResponse(int code);

    // SIZE: the size in bytes the server reports.
    Result<std::int64_t> size(std::string_view path);
    // RETR: the whole file; more than kFTPRetrieveCap bytes fail with
    // "FTP preview ограничен файлами до 2048 KB".
    Result<std::string> retrieve(std::string_view path);
    // STOR: the bytes become the file.
    Status store(std::string_view path, std::string_view bytes);
    // RNFR, then RNTO when the first step succeeded.
    Status rename(std::string_view from, std::string_view to);
    // DELE; a reply of 550 (no such file) counts as success too.
    Status deleteFile(std::string_view path);
    // CWD; a reply of 250 or 200 is success.
    Status changeFolder(std::string_view folder);
    // MKD; the reply must be 257.
    Status makeFolder(std::string_view folder);
    // RMD; the reply must be 250.
    Status removeFolder(std::string_view folder);
    // A bare LIST of the current folder, as entries named by their bare names.
    // No name ever goes with LIST: servers read one that begins with "-" as
    // options, and some expand wildcards in it, so it could list another folder.
    Result<std::vector<OstrikFileEntry>> list();
    // The same listing with each line's mode field, link count, owner, date and
    // name.
    Result<FTPFolderListing> listDetails();
    // "LIST ..": the folder above the current one, listed without leaving it.
    // The one argument LIST ever carries is this fixed one, never a name.
    Result<FTPFolderListing> listParentDetails();
    // SITE CHMOD with the mode in octal; any 2xx reply is success.
    Status chmod(std::string_view path, unsigned mode);
    // PASV and a data connection to the control connection's peer.
    Result<platform::TcpSocket> openPassive();

    // Whether the operation's total limit has passed, and the error that says so.
    bool totalExpired() const;
    Error timeoutError() const;

private:
    friend Result<ostrikFTPConn> dialOstrikFTP(const OstrikAccessProfile& profile, const RemoteLimits& limits);

    ostrikFTPConn(platform::TcpSocket socket, const RemoteClock& clock);

    Status sendLine(std::string_view verb, std::string_view argument);
    Result<std::string> readLine();
    Result<FTPReply> readAnyReply();
    Result<FTPReply> expectTransferStart(std::string_view verb, std::string_view path);
    Result<FTPFolderListing> listing(std::string_view argument);
    // The reply that ends a transfer: 226 or 250.
    Result<FTPReply> readTransferEnd();

    std::optional<platform::TcpSocket> control_;
    std::optional<RemoteClock> clock_;
    std::string pending_; // bytes read past the last line
};

// Connects to the profile's host and port and logs in with its user name and
// password: the greeting must be 220, USER exactly 331, PASS 230; TYPE I is
// sent and its outcome ignored. On a failure the connection is closed and the
// first error returned.
Result<ostrikFTPConn> dialOstrikFTP(const OstrikAccessProfile& profile, const RemoteLimits& limits = {});

// The data port of a passive reply's message: the fifth number times 256 plus
// the sixth; the four address numbers are read and never used.
Result<std::int64_t> parsePASV(std::string_view message);

// Lines of a Unix long listing of `folder` as entries, in the order listed.
// Known forms: "total N"; a ten-character mode (one of "+", "." or "@" may
// follow), a link count, an owner, an optional group, a size (or "major, minor"
// for a device), then a date: month, day and time or year, or an ISO date and
// time with or without seconds and zone. ls's "?" stands for any of these
// fields. The name is everything after the one blank that follows the date,
// verbatim; for a link it ends before its first " -> ". Empty lines, "." and
// ".." are skipped; lines of another form are counted and left out.
std::vector<OstrikFileEntry> parseFTPList(const std::vector<std::string>& lines, std::string_view folder);
// The same lines with their mode field, link count, owner, date and name.
FTPFolderListing parseFTPListDetails(const std::vector<std::string>& lines, std::string_view folder);

// The mode (permission bits with set-user, set-group and sticky) of a listing's
// first field in the ls -l form ("-rw-r-----", "drwxr-sr-t", one trailing "+",
// "." or "@" allowed); nothing for any other form, "-?????????" included.
std::optional<unsigned> ftpListedMode(std::string_view permissions);

// The mode as four octal digits, "0640".
std::string octalMode(unsigned mode);

} // namespace orv::assistant
