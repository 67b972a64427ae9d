#include "assistant/ftp_files.h"

#include "assistant/detail/backend.h"
#include "assistant/paths.h"
#include "core/text.h"

#include <algorithm>

namespace orv::assistant {

namespace {

constexpr std::string_view kFTPHostAndUser = "укажи FTP host и логин";
constexpr std::string_view kFTPPassword = "укажи FTP пароль";
constexpr std::string_view kCompanionExists = "backup или временный файл уже существует рядом с файлом";
constexpr std::string_view kLinkOverFTP =
    "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, поэтому файл не читается и не "
    "записывается";

constexpr std::string_view kPathNotListed =
    "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента";
constexpr std::string_view kPathNotFolder = "по FTP не удалось подтвердить путь к файлу: элемент пути не папка";
constexpr std::string_view kNameUnreliable =
    "по FTP нельзя надёжно назвать элемент пути, который начинается или кончается пробелом или начинается с ~";
constexpr std::string_view kListingUnknown =
    "по FTP не удалось подтвердить путь к файлу: в списке папки есть строка неизвестного вида";
constexpr std::string_view kModeUnknownText = "неизвестны";
constexpr std::string_view kNoListedMode =
    "FTP-сервер не показал права файла в списке папки: без них запись по FTP не выполняется; файл не изменён";
constexpr std::string_view kStageNotProven = "не удалось подтвердить закрытую папку для копии по FTP: закрытый файл "
                                             "по FTP не записывается; файл не изменён";
constexpr std::string_view kStageChanged =
    "папка для копии по FTP изменилась во время записи: запись остановлена; файл не изменён";
constexpr std::string_view kChangedWhileRead = "файл изменился во время чтения по FTP; прочитай его ещё раз";
// The staging folder's mode: nobody but its owner may enter it or list it.
constexpr unsigned kStageMode = 0700;

Status checkFTPLogin(const OstrikAccessProfile& profile)
{
    if (profile.Host.empty() || profile.Username.empty()) {
        return Error{std::string(kFTPHostAndUser)};
    }
    if (isBlank(profile.Secret)) {
        return Error{std::string(kFTPPassword)};
    }
    return ok();
}

bool isFolderInTree(const std::vector<OstrikFileEntry>& tree, const RemotePath& path)
{
    const std::optional<OstrikFileEntry> entry = findOstrikTreeEntry(tree, path);
    return entry && entry->Type == "dir";
}

// A link may lead out of the root, and FTP has no command that says where.
Status checkNoLinkOnPath(const OstrikAccessProfile& profile, const RemotePath& path)
{
    if (std::optional<OstrikFileEntry> link = findTreeLinkOnPath(profile.Tree, path)) {
        return Error{std::string(kLinkOverFTP) + ": " + link->Path};
    }
    return ok();
}

// Every argument an operation will send, checked before it connects: a refusal
// after the login would spend a connection and name the wrong fault.
Status checkFTPArguments(const OstrikAccessProfile& profile, std::initializer_list<std::string_view> arguments)
{
    bool safe =
        ftpArgumentSafe(profile.RootPath) && ftpArgumentSafe(profile.Username) && ftpArgumentSafe(profile.Secret);
    for (const std::string_view argument : arguments) {
        safe = safe && ftpArgumentSafe(argument);
    }
    if (!safe) {
        return Error{std::string(kFTPBadArgument)};
    }
    return ok();
}

// Every element the operation will name by its bare name, checked before it
// connects.
Status checkFTPNames(const RemotePath& path)
{
    for (const std::string_view folder : path.folders()) {
        if (!ftpNameReliable(folder)) {
            return Error{std::string(kNameUnreliable) + ": " + std::string(folder)};
        }
    }
    if (!ftpNameReliable(path.name())) {
        return Error{std::string(kNameUnreliable) + ": " + std::string(path.name())};
    }
    return ok();
}

bool rootIsLoginFolder(const OstrikAccessProfile& profile)
{
    return profile.RootPath.empty() || profile.RootPath == ".";
}

// Enters the profile's root; the login folder is the root "." itself.
Status enterFTPRoot(ostrikFTPConn& conn, const OstrikAccessProfile& profile)
{
    return rootIsLoginFolder(profile) ? ok() : conn.changeFolder(profile.RootPath);
}

std::string withoutBlanks(std::string_view name)
{
    std::string folded;
    for (const char c : name) {
        if (c != ' ' && c != '\t') {
            folded += c;
        }
    }
    return folded;
}

// The line a folder's listing gives for `name`, refused where the listing
// cannot be trusted to show it: a line of no known form, a name that differs
// from it only in blanks (the form an older parser folded names into), or
// lines of that name that disagree. `shown` names the element in the errors.
Result<FTPListing> findListed(const FTPFolderListing& listing, std::string_view name, const std::string& shown)
{
    if (listing.unknownLines > 0) {
        return Error{std::string(kListingUnknown) + ": " + shown};
    }
    const std::string folded = withoutBlanks(name);
    std::optional<FTPListing> found;
    for (const FTPListing& line : listing.lines) {
        if (line.name != name) {
            if (withoutBlanks(line.name) == folded) {
                return Error{std::string(kPathNotListed) + ": " + shown};
            }
            continue;
        }
        if (found && (found->entry.Type != line.entry.Type || found->permissions != line.permissions)) {
            return Error{std::string(kPathNotListed) + ": " + shown};
        }
        found = line;
    }
    if (!found) {
        return Error{std::string(kPathNotListed) + ": " + shown};
    }
    return std::move(*found);
}

// Enters the root, then each folder of the path in turn once a bare listing of
// its parent shows it as a folder, and gives the file's own line once the
// listing of its folder shows it as a plain file. None may be a link. The
// connection is left in the file's folder, where every later step names the
// file and its companions by their bare names. LIST, not MLSD: some servers'
// MLSD follows a link and reports a linked folder as a folder. FTP has no way
// to hold what was listed until the transfer: this narrows the gap, it cannot
// close it.
Result<FTPListing> proveFTPPath(ostrikFTPConn& conn, const OstrikAccessProfile& profile, const RemotePath& path)
{
    if (Status entered = enterFTPRoot(conn, profile); !entered) {
        return entered.error();
    }
    std::string shown;
    const auto step = [&](std::string_view name) -> Result<FTPListing> {
        Result<FTPFolderListing> listing = conn.listDetails();
        if (!listing) {
            return listing.error();
        }
        shown = shown.empty() ? std::string(name) : shown + "/" + std::string(name);
        Result<FTPListing> line = findListed(*listing, name, shown);
        if (line && (line->entry.Type == "link" || line->permissions.starts_with('l'))) {
            return Error{std::string(kLinkOverFTP) + ": " + shown};
        }
        return line;
    };
    for (const std::string_view folder : path.folders()) {
        Result<FTPListing> line = step(folder);
        if (!line) {
            return line.error();
        }
        if (line->entry.Type != "dir") {
            return Error{std::string(kPathNotFolder) + ": " + shown};
        }
        if (Status entered = conn.changeFolder(folder); !entered) {
            return entered.error();
        }
    }
    Result<FTPListing> line = step(path.name());
    if (!line) {
        return line.error();
    }
    if (line->entry.Type == "dir") {
        return Error{std::string(detail::kNotAFolder)};
    }
    if (!line->permissions.starts_with('-')) {
        return Error{std::string(kPathNotListed) + ": " + shown};
    }
    return line;
}

Error modeNotKept(const std::string& wanted, const std::string& got, const std::string& why)
{
    return Error{printfText("не удалось сохранить права файла: у файла %s, у новой копии %s (%s); файл не изменён",
                            wanted.c_str(), got.c_str(), why.c_str())};
}

std::string modeText(std::optional<unsigned> mode)
{
    return mode ? octalMode(*mode) : std::string(kModeUnknownText);
}

// What a listing shows of the copy.
struct ListedCopy {
    std::optional<unsigned> mode; // nothing when not listed or not readable
    bool plain = false;
    std::int64_t size = -1;
};

ListedCopy findCopy(const FTPFolderListing& listing, std::string_view copyName, const std::string& shown)
{
    ListedCopy copy;
    if (Result<FTPListing> line = findListed(listing, copyName, shown); line) {
        copy.mode = ftpListedMode(line->permissions);
        copy.plain = line->permissions.starts_with('-');
        copy.size = line->entry.Size;
    }
    return copy;
}

// The target's line in a listing of its folder must still be a plain file.
Status checkTargetListed(const FTPFolderListing& listing, const RemotePath& path)
{
    Result<FTPListing> target = findListed(listing, path.name(), path.text());
    if (!target || !target->permissions.starts_with('-')) {
        const bool link = target && target->entry.Type == "link";
        return Error{std::string(link ? kLinkOverFTP : kPathNotListed) + ": " + path.text()};
    }
    return ok();
}

// A bare listing of the file's folder, the current one: the target still a
// plain file, and what it shows of the copy beside it.
Result<ListedCopy> listCopyBeside(ostrikFTPConn& conn, const RemotePath& path, std::string_view copyName)
{
    Result<FTPFolderListing> listing = conn.listDetails();
    if (!listing) {
        return listing.error();
    }
    if (Status target = checkTargetListed(*listing, path); !target) {
        return target.error();
    }
    return findCopy(*listing, copyName, path.text());
}

// Gives the copy the target's mode where its listing shows another, and proves
// it by listing again; a copy already listed with that mode gets no SITE
// CHMOD, which would name it once more. A server without SITE CHMOD may still
// have made the copy with the right mode (a 0644 page under the usual umask):
// nothing is lost then. `listCopy` lists the copy's folder; `afterChmod` runs
// right after SITE CHMOD. With `size`, the copy must also hold that many bytes.
template <class ListCopy, class AfterChmod>
Status keepCopyMode(ostrikFTPConn& conn, std::string_view copyName, unsigned mode, std::optional<std::int64_t> size,
                    ListCopy&& listCopy, AfterChmod&& afterChmod)
{
    Result<ListedCopy> copy = listCopy();
    if (!copy) {
        return copy.error();
    }
    std::string why = "после STOR";
    if (copy->mode != mode) {
        const Status changed = conn.chmod(copyName, mode);
        if (Status after = afterChmod(); !after) {
            return after;
        }
        copy = listCopy();
        if (!copy) {
            return copy.error();
        }
        why = changed ? std::string("после SITE CHMOD") : "SITE CHMOD: " + changed.error().message;
    }
    if (copy->mode != mode || !copy->plain) {
        return modeNotKept(octalMode(mode), modeText(copy->mode), why);
    }
    if (size && copy->size != *size) {
        return Error{printfText("не удалось подтвердить запись: у новой копии %lld байт вместо %lld; файл не изменён",
                                static_cast<long long>(copy->size), static_cast<long long>(*size))};
    }
    return ok();
}

// Whether a SIZE reply says a companion name is free: 550 (absent), 500 or 502
// (SIZE unknown to the server: the write goes on as it would without the check).
Status checkCompanionFree(ostrikFTPConn& conn, std::string_view name)
{
    Result<FTPReply> reply = conn.command("SIZE", name);
    if (!reply) {
        return reply.error();
    }
    switch (reply->code) {
    case 213:
        return Error{std::string(kCompanionExists)};
    case 550:
    case 500:
    case 502:
        return ok();
    default:
        return Error{printfText("%03d %s", reply->code, reply->message.c_str())};
    }
}

// A connection standing in the folder of a file whose path it proved, with
// the file's own line. The connection ends with it.
struct ProvenFile {
    ostrikFTPConn conn;
    FTPListing line;
};

Result<ProvenFile> dialAndProve(const RemotePath& path, const OstrikAccessProfile& profile, const RemoteLimits& limits)
{
    Result<ostrikFTPConn> conn = dialOstrikFTP(profile, limits);
    if (!conn) {
        return conn.error();
    }
    Result<FTPListing> proven = proveFTPPath(*conn, profile, path);
    if (!proven) {
        return proven.error();
    }
    return ProvenFile{std::move(*conn), std::move(*proven)};
}

// What one write works with: the target, its companions' names, its listed
// mode and owner, and the text. The copy is named by its bare name wherever
// it lies; the target and the backup lie in the target's folder.
struct FTPWritePlan {
    const RemotePath& path;
    const RemotePath& backup;
    std::string_view copy;
    std::string_view stage;
    std::string_view owner;
    std::string_view root;
    std::string_view text;
    unsigned mode = 0;
    bool privateFile = false;
};

// Renames the backup back to the target; what the error adds when that fails.
std::string rollBack(ostrikFTPConn& conn, const FTPWritePlan& plan, std::string_view from, std::string_view to)
{
    if (Status restored = conn.rename(from, to); !restored) {
        const std::string backupPath = plan.backup.joined(plan.root);
        return "; " + printfText("откат не удался: исходный файл остаётся в backup %s", backupPath.c_str());
    }
    return {};
}

// Whether a listing of the target's folder shows the staging folder as it was
// made: a folder of mode 0700 whose owner is the target's. The group is not
// compared: 0700 gives it nothing. An owner ls could not learn proves nothing.
bool stageListed(const FTPFolderListing& listing, const FTPWritePlan& plan)
{
    if (plan.owner.empty() || plan.owner == "?") {
        return false;
    }
    Result<FTPListing> line = findListed(listing, plan.stage, std::string(plan.stage));
    return line && line->permissions.starts_with('d') && ftpListedMode(line->permissions) == kStageMode &&
           line->owner == plan.owner;
}

// Makes the staging folder beside the target, in the connection's current
// folder, restricts it and proves it by a bare listing. Gives whether it was
// proven; a folder made and not proven is removed again. A failed MKD or SITE
// CHMOD only leaves it unproven: the listing decides.
Result<bool> makeStage(ostrikFTPConn& conn, const FTPWritePlan& plan)
{
    if (!conn.makeFolder(plan.stage)) {
        return false;
    }
    (void)conn.chmod(plan.stage, kStageMode);
    Result<FTPFolderListing> listing = conn.listDetails();
    if (!listing) {
        return listing.error();
    }
    if (!stageListed(*listing, plan)) {
        (void)conn.removeFolder(plan.stage);
        return false;
    }
    return true;
}

// The write through the proven staging folder. Once inside it, every step
// names the copy by its bare name and the target's folder through "..", and
// is followed by "LIST .." from where the connection stands: once that no
// longer shows the staging folder as made, the write stops. On a server whose
// CWD holds the folder itself, nothing after the entry reaches another
// folder; on one that resolves every name again, a folder swapped in meanwhile
// is seen one round trip later at the most. Every way out before the copy has
// the target's name deletes the copy, renames the backup back and removes the
// folder.
Status writeThroughStage(ostrikFTPConn& conn, const FTPWritePlan& plan)
{
    const auto up = [](std::string_view name) { return "../" + std::string(name); };
    const std::string target = up(plan.path.name());
    const std::string backup = up(plan.backup.name());
    bool inside = false;
    bool stored = false;
    bool backedUp = false;

    const auto checkStage = [&](bool targetThere) -> Status {
        Result<FTPFolderListing> listing = conn.listParentDetails();
        if (!listing) {
            return listing.error();
        }
        if (!stageListed(*listing, plan)) {
            return Error{std::string(kStageChanged)};
        }
        return targetThere ? checkTargetListed(*listing, plan.path) : ok();
    };
    const auto listOwnCopy = [&]() -> Result<ListedCopy> {
        Result<FTPFolderListing> listing = conn.listDetails();
        if (!listing) {
            return listing.error();
        }
        return findCopy(*listing, plan.copy, plan.path.text());
    };
    const auto steps = [&]() -> Status {
        if (Status entered = conn.changeFolder(plan.stage); !entered) {
            return entered;
        }
        inside = true;
        if (Status same = checkStage(true); !same) {
            return same;
        }
        // The server may have made the file before the transfer failed.
        stored = true;
        if (Status copied = conn.store(plan.copy, plan.text); !copied) {
            return copied;
        }
        if (Status same = checkStage(true); !same) {
            return same;
        }
        const std::optional<std::int64_t> size =
            plan.privateFile ? std::optional<std::int64_t>(static_cast<std::int64_t>(plan.text.size())) : std::nullopt;
        if (Status kept = keepCopyMode(conn, plan.copy, plan.mode, size, listOwnCopy, [&] { return checkStage(true); });
            !kept) {
            return kept;
        }
        if (Status moved = conn.rename(target, backup); !moved) {
            return moved;
        }
        backedUp = true;
        if (Status same = checkStage(false); !same) {
            return same;
        }
        return conn.rename(plan.copy, target);
    };

    Status written = steps();
    if (written) {
        // Empty now; a folder left behind holds nothing.
        (void)conn.removeFolder(up(plan.stage));
        return ok();
    }
    Error error = written.error();
    // The file first: until the backup is renamed back, it has no text at all.
    const std::string rollback = backedUp ? rollBack(conn, plan, backup, target) : std::string();
    // A step the server refused, or a transfer that failed, may have met a
    // swapped folder: say so where a listing shows it.
    if (inside && error.message != kStageChanged && !conn.totalExpired()) {
        if (Status same = checkStage(false); !same && same.error().message == kStageChanged) {
            error = same.error();
        }
    }
    error.message += rollback;
    if (stored) {
        (void)conn.deleteFile(plan.copy);
    }
    (void)conn.removeFolder(inside ? up(plan.stage) : std::string(plan.stage));
    return error;
}

// Removes the copy on every way out of a write beside the target before it
// takes the file's name; a failed DELE leaves nothing worse than the copy
// itself.
struct FTPCopyGuard {
    ostrikFTPConn& conn;
    std::string_view name;
    bool armed = false;
    ~FTPCopyGuard()
    {
        if (armed) {
            (void)conn.deleteFile(name);
        }
    }
};

// The write of a file everyone may read where no staging folder could be
// proven: the copy beside the target, named by its bare name there.
Status writeBeside(ostrikFTPConn& conn, const FTPWritePlan& plan)
{
    if (Status free = checkCompanionFree(conn, plan.copy); !free) {
        return free;
    }
    FTPCopyGuard guard{conn, plan.copy};
    // The server may have made the file before the transfer failed.
    guard.armed = true;
    if (Status stored = conn.store(plan.copy, plan.text); !stored) {
        return stored;
    }
    if (Status kept = keepCopyMode(
            conn, plan.copy, plan.mode, std::nullopt, [&] { return listCopyBeside(conn, plan.path, plan.copy); },
            [] { return ok(); });
        !kept) {
        return kept;
    }
    if (Status moved = conn.rename(plan.path.name(), plan.backup.name()); !moved) {
        return moved;
    }
    if (Status placed = conn.rename(plan.copy, plan.path.name()); !placed) {
        return Error{placed.error().message + rollBack(conn, plan, plan.backup.name(), plan.path.name())};
    }
    guard.armed = false;
    return ok();
}

// A listing of the file's folder after the transfer: the name must still be a
// plain file of the size and date the proof listed. A swap undone before this
// listing is not seen.
Status checkUnchangedAfterRead(ostrikFTPConn& conn, const RemotePath& path, const FTPListing& proven)
{
    Result<FTPFolderListing> listing = conn.listDetails();
    if (!listing) {
        return listing.error();
    }
    if (listing->unknownLines > 0) {
        return Error{std::string(kListingUnknown) + ": " + path.text()};
    }
    Result<FTPListing> line = findListed(*listing, path.name(), path.text());
    if (line && (line->entry.Type == "link" || line->permissions.starts_with('l'))) {
        return Error{std::string(kLinkOverFTP) + ": " + path.text()};
    }
    if (!line || !line->permissions.starts_with('-') || line->entry.Size != proven.entry.Size ||
        line->date != proven.date) {
        return Error{std::string(kChangedWhileRead)};
    }
    return ok();
}

} // namespace

Status walkOstrikFTPTree(ostrikFTPConn& conn, std::string_view folder, int depth, int maxDepth, int maxItems,
                         std::set<std::string>& taken, std::vector<OstrikFileEntry>& out, bool* lost)
{
    const auto full = [&] { return out.size() >= static_cast<std::size_t>(std::max(0, maxItems)); };
    if (full() || depth > maxDepth) {
        return ok();
    }
    Result<std::vector<OstrikFileEntry>> entries = conn.list();
    if (!entries) {
        return entries.error();
    }
    Status lostError = ok();
    for (OstrikFileEntry& entry : *entries) {
        if (full()) {
            break;
        }
        // The name as the server gave it: one that could climb out, name
        // another folder or carry control bytes never enters the tree and is
        // never entered.
        const std::string name = std::move(entry.Path);
        if (!listedPathAllowed(name) || name.find('/') != std::string::npos) {
            continue;
        }
        std::string path = folder.empty() ? name : std::string(folder) + "/" + name;
        if (!taken.insert(path).second) {
            continue;
        }
        // Once the scan's time is up, what is listed stays and nothing more is asked.
        const bool isFolder = entry.Type == "dir";
        entry.Path = path;
        out.push_back(std::move(entry));
        const bool walkInto =
            isFolder && ftpNameReliable(name) && depth < maxDepth && !full() && !*lost && !conn.totalExpired();
        if (!walkInto || !conn.changeFolder(name)) {
            continue;
        }
        // A folder that cannot be listed is left out; what it gave stays.
        Status inner = walkOstrikFTPTree(conn, path, depth + 1, maxDepth, maxItems, taken, out, lost);
        // Back to this folder: without it every later listing would be another's.
        // What this listing showed still goes into the tree, unwalked.
        if (*lost) {
            lostError = std::move(inner);
        }
        else if (Status back = conn.changeFolder(".."); !back) {
            *lost = true;
            lostError = std::move(back);
        }
    }
    return lostError;
}

Result<std::vector<OstrikFileEntry>> scanOstrikFTP(int maxDepth, int maxItems, const OstrikAccessProfile& profile,
                                                   const RemoteLimits& limits, bool* cut)
{
    if (Status login = checkFTPLogin(profile); !login) {
        return login.error();
    }
    if (Status arguments = checkFTPArguments(profile, {}); !arguments) {
        return arguments.error();
    }
    Result<ostrikFTPConn> conn = dialOstrikFTP(profile, limits);
    if (!conn) {
        return conn.error();
    }
    std::set<std::string> taken;
    std::vector<OstrikFileEntry> tree;
    bool lost = false;
    Status walked = enterFTPRoot(*conn, profile);
    if (walked) {
        walked = walkOstrikFTPTree(*conn, {}, 1, maxDepth, maxItems, taken, tree, &lost);
    }
    if (conn->totalExpired() && cut != nullptr) {
        *cut = true;
    }
    else if (!walked) {
        return walked.error();
    }
    else if (conn->totalExpired()) {
        return conn->timeoutError();
    }
    sortTree(tree);
    return tree;
}

Result<RemoteFile> readOstrikFTPFile(const RemotePath& path, const OstrikAccessProfile& profile,
                                     const RemoteLimits& limits)
{
    if (Status login = checkFTPLogin(profile); !login) {
        return login.error();
    }
    if (Status arguments = checkFTPArguments(profile, {path.text()}); !arguments) {
        return arguments.error();
    }
    if (Status names = checkFTPNames(path); !names) {
        return names.error();
    }
    if (isFolderInTree(profile.Tree, path)) {
        return Error{std::string(detail::kNotAFolder)};
    }
    if (Status direct = checkNoLinkOnPath(profile, path); !direct) {
        return direct.error();
    }
    const std::optional<OstrikFileEntry> treeEntry = findOstrikTreeEntry(profile.Tree, path);
    if (treeEntry && treeEntry->Size > static_cast<std::int64_t>(kFTPRetrieveCap)) {
        return Error{printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kFTPRetrieveCap / 1024))};
    }
    Result<ProvenFile> proven = dialAndProve(path, profile, limits);
    if (!proven) {
        return proven.error();
    }
    ostrikFTPConn& conn = proven->conn;
    RemoteFile file;
    file.modeUnknown = !ftpListedMode(proven->line.permissions);
    file.hardLinks = proven->line.links;
    if (treeEntry && treeEntry->Size > 0) {
        file.size = treeEntry->Size;
    }
    else if (Result<std::int64_t> size = conn.size(path.name()); size) {
        file.size = *size;
    }
    if (file.size > static_cast<std::int64_t>(kFTPRetrieveCap)) {
        return Error{printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kFTPRetrieveCap / 1024))};
    }
    Result<std::string> bytes = conn.retrieve(path.name());
    if (!bytes) {
        return bytes.error();
    }
    // The name may have been given another file, or a link, after the proof:
    // the bytes count only when the folder lists the same plain file again.
    if (Status same = checkUnchangedAfterRead(conn, path, proven->line); !same) {
        return same.error();
    }
    // The transfer ended with its completion reply: these are all the bytes
    // there are, whatever an older scan said.
    file.size = static_cast<std::int64_t>(bytes->size());
    file.bytes = std::move(*bytes);
    file.whole = true;
    return file;
}

Result<std::string> writeOstrikFTPFile(const RemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const RemoteLimits& limits,
                                       WriteNotes* notes)
{
    const RemotePath backup = path.sibling("backup");
    const RemotePath temporary = path.sibling("tmp");
    const RemotePath stage = path.sibling("stage");
    if (Status arguments = checkFTPArguments(profile, {path.text(), backup.text(), temporary.text(), stage.text()});
        !arguments) {
        return arguments.error();
    }
    if (Status names = checkFTPNames(path); !names) {
        return names.error();
    }
    if (Status direct = checkNoLinkOnPath(profile, path); !direct) {
        return direct.error();
    }
    Result<ProvenFile> proven = dialAndProve(path, profile, limits);
    if (!proven) {
        return proven.error();
    }
    ostrikFTPConn& conn = proven->conn;
    // STOR makes a new file with the server's default mode: a 0600 file would
    // turn readable to others, a script would stop running. Without a mode to
    // give it, the write cannot keep the file as it was.
    const std::optional<unsigned> mode = ftpListedMode(proven->line.permissions);
    if (!mode) {
        return Error{std::string(kNoListedMode)};
    }

    // The backup of an earlier apply may be the only copy of the original.
    if (Status free = checkCompanionFree(conn, backup.name()); !free) {
        return free.error();
    }
    const FTPWritePlan plan{
        .path = path,
        .backup = backup,
        .copy = temporary.name(),
        .stage = stage.name(),
        .owner = proven->line.owner,
        .root = profile.RootPath,
        .text = text,
        .mode = *mode,
        .privateFile = (*mode & 044u) != 044u,
    };
    Result<bool> staged = makeStage(conn, plan);
    if (!staged) {
        return staged.error();
    }
    // The text of a file others may not read goes nowhere but a folder they
    // cannot enter: a copy beside the file would be readable under the
    // server's default mode, and its name is in the folder's listing for a
    // link to be put there.
    if (!*staged && plan.privateFile) {
        return Error{std::string(kStageNotProven)};
    }
    if (Status written = *staged ? writeThroughStage(conn, plan) : writeBeside(conn, plan); !written) {
        return written.error();
    }
    if (notes != nullptr) {
        notes->modeUnknown = false;
        notes->hardLinks = proven->line.links;
    }
    return backup.joined(profile.RootPath);
}

namespace detail {

const FileBackend kFTPBackend{
    .loginConfirmed = "FTP вход подтверждён",
    .scan = &scanOstrikFTP,
    .read = &readOstrikFTPFile,
    .write = &writeOstrikFTPFile,
};

} // namespace detail

} // namespace orv::assistant
