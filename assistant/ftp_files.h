#pragma once

// The file operations of an FTP access profile (kind "ftp"), on the client of
// assistant/ftp.h: the tree walk and scan, the read and the write, each over
// one control connection of its own, and the proof of a path that the read and
// the write take before they touch a file. Each takes a normalised profile and
// runs on the caller's thread.

#include "assistant/ftp.h"
#include "assistant/paths.h"
#include "assistant/remote_limits.h"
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
// refuses the proof. SIZE and RETR then name the file by its bare name, and
// the folder is listed once more: the bytes are given only when the name is
// still a plain file of the size and date first listed (a link there now is
// refused as a link, another file with "файл изменился во время чтения по FTP;
// прочитай его ещё раз"). A swap undone before that listing is not seen.
Result<RemoteFile> readOstrikFTPFile(const RemotePath& path, const OstrikAccessProfile& profile,
                                     const RemoteLimits& limits = {});

// The new text goes into a copy in a staging folder of its own beside the
// target: MKD of a random companion name, SITE CHMOD 700, and a bare listing
// that shows a folder of mode 0700 whose owner is the target's (a folder the
// listing does not show is not proven). The write enters it by CWD; from then
// on the copy is named by its bare name and the target's folder through ".."
// (the copy stored, given the target's listed mode by SITE CHMOD where the
// staging folder's listing shows another, the target renamed to the backup,
// the copy to the target), and after each step "LIST .." must still show the
// staging folder as made, else the write stops with "папка для копии по FTP
// изменилась во время записи: запись остановлена; файл не изменён". A failed
// step undoes what came before it: the backup renamed back, the copy deleted,
// the staging folder removed. Where the staging folder cannot be proven, a
// file whose listed mode lacks read for group or others is refused before any
// text is sent ("не удалось подтвердить закрытую папку для копии по FTP:
// закрытый файл по FTP не записывается; файл не изменён"), and any other file
// is written beside the target: STOR to a temporary name, SITE CHMOD only
// where the listing shows the copy with another mode, then the renames. The
// path is proven as for the read, the backup name must not exist already
// (asked by SIZE; the temporary name too where it lies beside the target). A
// file whose listing shows no readable mode is not written. Gives the backup's
// path joined with the root.
Result<std::string> writeOstrikFTPFile(const RemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const RemoteLimits& limits = {},
                                       WriteNotes* notes = nullptr);

} // namespace orv::assistant
