#pragma once

// The assistant's SSH remote commands (profiles of kind "ssh" and "sftp"): one
// connection, one session and one shell command line per scan, read or write,
// on libssh.
//
// Identity. The server's host key must already be listed for it ("[host]:port"
// for a port other than 22) in the user's known-hosts file
// (ORVANTA_SSH_KNOWN_HOSTS, default ~/.ssh/known_hosts) or the global one
// (ORVANTA_SSH_GLOBAL_KNOWN_HOSTS, default /etc/ssh/ssh_known_hosts); nothing
// is ever added to them. No SSH configuration file, agent or ProxyCommand is
// used; the private key comes from memory, never from a file.
//
// Commands. Each operation runs a fixed POSIX sh script of its own
// (assistant/remote/, embedded at build time) through a one-line command,
// `sh -c LAUNCH orvanta SCRIPT ARG...`, which holds no raw line feed: the
// launch line has sh turn the script's written line feeds back (printf %b),
// and every word goes through shellQuote(). Bourne-family logins, zsh and fish
// pass it on to sh; csh and tcsh refuse the line whole and run nothing, which
// gives "вход на сервер открывает оболочку csh или tcsh, ...". A script begins by
// changing into the root (exit 4 when that fails, so nothing runs in the login
// folder), takes paths as "./" plus the relative path, and refuses a file whose
// resolved target lies outside the resolved root (exit 6). A read or write then enters the target's folder,
// checks it again there and names files only relative to it; it opens the file
// once and reads only through that checked descriptor, so a folder or file
// swapped for a link after the check carries nothing out of the root. Before
// it reads or makes anything it checks that the server has the tools it needs
// in the forms it uses (BusyBox's are enough), and names one that is missing
// ("на сервере нет команды NAME в нужном виде: файл не изменён"). Standard
// output and standard error are read apart and the exit status is required, so
// text that a login script prints can neither pass for a file's content nor
// hide a failure. The read's and the write's answers end with an end line;
// what the login prints after it (an exit trap in its rc file) is ignored.
//
// Deadlines (assistant/remote_limits.h): `connect` for the TCP connection,
// `handshake` for the key exchange and the login together, `idle` without
// progress for the session and the command, `total` for the whole operation
// (`scanTotal` for a tree scan); an expired one gives "ssh: timeout after N s".
// A read or write whose file has not opened `open` after its script started
// (a FIFO at the name) ends as not a file, and the script's own watch ends it
// on the server a second later; where the watch still comes first, the
// script killed before the open reads the same.
// Standard output and standard error each end the command past their cap
// ("too much output"). Every operation ends with its session freed and its
// socket closed.
//
// Every function runs on the caller's thread and shares nothing.

#include "assistant/paths.h"
#include "assistant/remote_limits.h"
#include "assistant/store.h"
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ssh_key_struct; // libssh's key, kept out of every includer

namespace orv::assistant {

// The ways to log in, in the order the server is offered them: the parsed
// private key, then the password. The password is wiped when this goes.
class SSHAuthMethods {
public:
    SSHAuthMethods() = default;
    SSHAuthMethods(SSHAuthMethods&&) noexcept = default;
    SSHAuthMethods& operator=(SSHAuthMethods&&) noexcept = default;
    ~SSHAuthMethods();

    ssh_key_struct* key() const { return key_.get(); }
    const std::string& password() const { return password_; }
    // "publickey", "password", in order.
    std::vector<std::string> names() const;

private:
    friend Result<SSHAuthMethods> sshAuthMethods(const OstrikAccessProfile& profile);
    struct KeyFree {
        void operator()(ssh_key_struct* key) const;
    };
    std::unique_ptr<ssh_key_struct, KeyFree> key_;
    std::string password_;
};

// The key (with the passphrase when it is not blank) and the password of the
// profile. A key that does not parse gives "SSH private key: " and the parser's
// text; neither gives "укажи SSH пароль или private key".
Result<SSHAuthMethods> sshAuthMethods(const OstrikAccessProfile& profile);

// The value in single quotes for a POSIX shell, each single quote inside written
// as '"'"'; an empty value is sent as '.'.
std::string shellQuote(std::string_view value);

// A find listing ("TYPE\tSIZE\tPATH" records, each ended by NUL) as entries:
// folders first, then by path byte by byte; names are kept byte for byte. The
// root itself, malformed records, a last record without its NUL and any path
// listedPathAllowed refuses are dropped.
std::vector<OstrikFileEntry> parseSSHFindTree(std::string_view text);

// The tree under the root to `maxDepth` levels, from at most `maxLines` listing
// records (the first of which is the root itself). With `cut` given, a total
// limit that runs out ends the scan with the records read so far and sets it;
// without, that is a timeout like any other.
Result<std::vector<OstrikFileEntry>> scanOstrikSSH(int maxDepth, int maxLines, const OstrikAccessProfile& profile,
                                                   const RemoteLimits& limits = {}, bool* cut = nullptr);

// The first bytes of a regular file under the root, by its path below it.
Result<RemoteFile> readOstrikSSHFile(const RemotePath& path, const OstrikAccessProfile& profile,
                                     const RemoteLimits& limits = {});

// Replaces the content of a regular file under the root with `text`, keeping a
// backup with the old content, mode and times; gives the backup's path relative
// to the root. A symbolic link given as the path stays a link: its target gets
// the text, and the backup and temporary file go beside that target, which
// must lie inside the root; a link that appears at the target's name during
// the write is refused, never replaced or followed. The new file keeps the
// original's owner, group and mode; where the login cannot give it the owner
// and group, the write is refused and nothing is replaced. An existing file
// under the backup or temporary name is never overwritten. Both are made
// readable by the login alone until they take the original's mode, and a
// write that fails before the file is replaced removes both. `notes` is left
// as it is: over SSH only a read learns what it holds (the link count).
Result<std::string> writeOstrikSSHFile(const RemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const RemoteLimits& limits = {},
                                       WriteNotes* notes = nullptr);

} // namespace orv::assistant
