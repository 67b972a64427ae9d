#pragma once

// The file operations of an FTP access profile (kind "ftp"), on the client of
// assistant/ftp.h: the tree walk and scan, the read and the write, each over
// one control connection of its own, and the proof of a path that the read and
// the write take before they touch a file. Each takes a normalised profile and
// runs on the caller's thread.

#include "assistant/ftp.h"
#include "assistant/paths.h"
#include "assistant/remote.h"
#include "assistant/store.h"
#include "core/result.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assistant {

// The FTP tree of a normalised profile over one control connection, under the
// limits' `total`: with `cut` given, its end gives the tree gathered so far and
// sets it; without, a timeout. Each folder is entered with CWD and listed by a
// bare LIST. Names that listedPathAllowed refuses are left out and never
// entered.
Result<std::vector<OstrikFileEntry>> scanOstrikFTP(int maxDepth, int maxItems, const OstrikAccessProfile& profile,
                                                   const RemoteLimits& limits = {}, bool* cut = nullptr);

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
Result<RemoteFile> readOstrikFTPFile(const RemotePath& path, const OstrikAccessProfile& profile,
                                     const RemoteLimits& limits = {});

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
Result<std::string> writeOstrikFTPFile(const RemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const RemoteLimits& limits = {},
                                       WriteNotes* notes = nullptr);

} // namespace orv::assistant
