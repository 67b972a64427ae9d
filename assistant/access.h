#pragma once

// What the assistant does through an access profile: try a login, scan the
// site's file tree, read one file into a preview and write one text file with
// a backup beside it. These are the only ways the assistant touches a remote
// site. Each operation works on its own copy of the profile, normalised here,
// and changes nothing stored: recording a result is the caller's business.
//
// Every function runs on the caller's thread with connections of its own and
// shares nothing. The routes call test, scan and read without the assistant's
// store mutex; the apply calls read and write while holding it.

#include "assistant/paths.h"
#include "assistant/remote.h"
#include "assistant/store.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

class ostrikFTPConn;

// The limits the operations run under; tests shorten them.
struct OstrikAccessSettings {
    OstrikRemoteLimits remote;                     // FTP and SSH
    std::chrono::milliseconds httpTimeout{20'000}; // the WordPress check, body included
};

inline constexpr int kOstrikScanDefaultDepth = 6;
inline constexpr int kOstrikScanDefaultItems = 800;
// The WordPress check reads at most this much of the answer.
inline constexpr std::size_t kOstrikWordPressBodyCap = 1'048'576;
inline constexpr int kOstrikWordPressRedirects = 10;
// The longest text apply writes (96 KB).
inline constexpr std::size_t kOstrikWriteCap = 98'304;

// A login tried: a success flag and the text shown. Never fails otherwise.
std::pair<bool, std::string> testOstrikAccessProfile(const OstrikAccessProfile& profile,
                                                     const OstrikAccessSettings& settings = {});

// GET of "<site URL>/wp-json/wp/v2/users/me" with basic authentication; the
// credentials go along on a redirect only to the same host or a subdomain of it
// and never after one from https to http. For a normalised profile.
std::pair<bool, std::string> testOstrikWordPressAccess(const OstrikAccessProfile& profile,
                                                       const OstrikAccessSettings& settings = {});

// The file tree (folders first, then by path); a depth or item count of 0 or
// less takes the defaults 6 and 800. The scan runs under the limits' `scanTotal`;
// when that runs out, the tree gathered so far comes back and `cut` is set.
Result<std::vector<OstrikFileEntry>> scanOstrikAccessProfile(int maxDepth, int maxItems,
                                                             const OstrikAccessProfile& profile,
                                                             const OstrikAccessSettings& settings = {},
                                                             bool* cut = nullptr);

// The FTP tree of a normalised profile over one control connection, under the
// limits' `total`: with `cut` given, its end gives the tree gathered so far and
// sets it; without, a timeout. Each folder is entered with CWD and listed by a
// bare LIST. Names that ostrikListedPathAllowed refuses are left out and never
// entered.
Result<std::vector<OstrikFileEntry>> scanOstrikFTP(int maxDepth, int maxItems, const OstrikAccessProfile& profile,
                                                   const OstrikRemoteLimits& limits = {}, bool* cut = nullptr);

// One folder of the FTP walk at `depth` (the start folder is at 1), the
// connection's current folder, `folder` relative to the start ("" for the
// start itself): its entries go into `out` unless already in `taken`, and its
// folders are entered (CWD NAME), walked and left (CWD ..) in turn. A failure
// below this folder is ignored; the listing's own failure is returned. Where
// the way back fails, `lost` is set and the walk stops: every later listing
// would be of another folder. No listing is asked for once `out` holds
// `maxItems` entries.
Status walkOstrikFTPTree(ostrikFTPConn& conn, std::string_view folder, int depth, int maxDepth, int maxItems,
                         std::set<std::string>& taken, std::vector<OstrikFileEntry>& out, bool* lost);

// A preview of the file at `path` (as typed or picked, resolved against the
// root). A file with a binary extension is never read: no connection is made.
Result<OstrikFilePreview> readOstrikAccessFile(std::string_view path, const OstrikAccessProfile& profile,
                                               const OstrikRemoteLimits& limits = {});

struct OstrikFTPFile {
    std::string bytes;
    std::int64_t size = 0;      // as far as known; 0 or less when not
    bool modeUnknown = false;   // the listing showed no mode for the file
    std::int64_t hardLinks = 0; // the link count the listing showed
};

// What a write could not keep of the file, for the apply to say.
struct OstrikWriteNotes {
    bool modeUnknown = false;   // no mode known; an FTP write refuses such a file
    std::int64_t hardLinks = 0; // the file's link count, when known
};

// The bytes of a file under the root of a normalised profile: refused before
// any transfer when its size (from the tree, else from SIZE) is above 2 MiB,
// and cut off at that cap otherwise. A whole transfer's byte count is the
// size. Every argument is checked for CR, LF and NUL before connecting.
// Nothing over FTP tells where a link leads, so a path through an entry the
// tree lists as a link is refused before connecting, and every other path is
// proven in the read's own connection: the root is entered, each folder from
// there down is listed by a bare LIST and entered by CWD only once its parent's
// listing shows it as a folder; the file must be a plain file in the listing
// of its folder, and no element a link. A folder's listing holding a line of
// no known form, or a name that differs from the wanted one only in blanks,
// refuses the proof. SIZE and RETR then name the file by its bare name.
Result<OstrikFTPFile> readOstrikFTPFile(const OstrikRemotePath& path, const OstrikAccessProfile& profile,
                                        const OstrikRemoteLimits& limits = {});

// Writes the text over a writable text file of at most 96 KB and gives the
// backup's path: joined with the root over FTP, relative to it over SSH. Line
// endings become LF, or CR LF for the style "crlf" (the file's own, from its
// preview), so that only the changed lines change. The path is relative to
// the root as a preview holds it: it is not resolved again.
Result<std::string> writeOstrikAccessFile(std::string_view relativePath, std::string_view text,
                                          const OstrikAccessProfile& profile, const OstrikRemoteLimits& limits = {},
                                          std::string_view lineEndings = {}, OstrikWriteNotes* notes = nullptr);

// STOR to a temporary name beside the target, which gets the target's listed
// mode by SITE CHMOD (checked by listing again), the target renamed to a
// backup name, the temporary one to the target; a failed step undoes what came
// before it (a failed STOR or mode removes the temporary file). The path is
// proven as for the read, and the file and its companions are then named by
// their bare names in its folder; neither companion name may exist already
// (asked by SIZE, once each). Where the listed mode lacks read for group or
// others, an empty temporary file is stored first, restricted and proven by
// listing (a plain file, size 0, that mode), and only then does the text go
// into it, proven again by listing (plain, that mode, the text's size): a
// server that gave it another mode is refused with "сервер не сохраняет права
// файла при записи: файл не изменён". A file whose listing shows no readable
// mode is not written. Gives the backup's path joined with the root.
Result<std::string> writeOstrikFTPFile(const OstrikRemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const OstrikRemoteLimits& limits = {},
                                       OstrikWriteNotes* notes = nullptr);

} // namespace orv
