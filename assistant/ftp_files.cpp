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
constexpr std::string_view kModeNotKeptOnStore = "сервер не сохраняет права файла при записи: файл не изменён";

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

// What a bare listing of the file's folder shows of the temporary copy, once
// the target is seen there still as a plain file.
struct ListedCopy {
    std::optional<unsigned> mode; // nothing when not listed or not readable
    bool plain = false;
    std::int64_t size = -1;
};

Result<ListedCopy> listCopy(ostrikFTPConn& conn, const RemotePath& path, std::string_view temporaryName)
{
    Result<FTPFolderListing> listing = conn.listDetails();
    if (!listing) {
        return listing.error();
    }
    Result<FTPListing> target = findListed(*listing, path.name(), path.text());
    if (!target || !target->permissions.starts_with('-')) {
        const bool link = target && target->entry.Type == "link";
        return Error{std::string(link ? kLinkOverFTP : kPathNotListed) + ": " + path.text()};
    }
    ListedCopy copy;
    if (Result<FTPListing> line = findListed(*listing, temporaryName, path.text()); line) {
        copy.mode = ftpListedMode(line->permissions);
        copy.plain = line->permissions.starts_with('-');
        copy.size = line->entry.Size;
    }
    return copy;
}

// Gives the temporary copy the original's mode and proves it by listing the
// folder again. A server without SITE CHMOD may still have made the copy with
// the right mode (a 0644 page under the usual umask): nothing is lost then.
Status setCopyMode(ostrikFTPConn& conn, const RemotePath& path, std::string_view temporaryName, unsigned mode,
                   std::optional<std::int64_t> size)
{
    const std::string wanted = octalMode(mode);
    const Status changed = conn.chmod(temporaryName, mode);
    Result<ListedCopy> copy = listCopy(conn, path, temporaryName);
    if (!copy) {
        return copy.error();
    }
    if (copy->mode != mode || !copy->plain || (size && copy->size != *size)) {
        const std::string why = changed ? std::string("после SITE CHMOD") : "SITE CHMOD: " + changed.error().message;
        return modeNotKept(wanted, modeText(copy->mode), why);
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

// Removes the temporary copy on every way out of a write before it takes the
// file's name; a failed DELE leaves nothing worse than the copy itself.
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

// A file others may not read gets its new text only into a copy that was made
// empty, restricted and proven first: a copy STOR makes with the text would be
// readable under the server's default mode until SITE CHMOD.
Status storePrivately(ostrikFTPConn& conn, const RemotePath& path, std::string_view temporaryName,
                      std::string_view text, unsigned mode, FTPCopyGuard& guard)
{
    guard.armed = true;
    if (Status stored = conn.store(temporaryName, {}); !stored) {
        return stored;
    }
    if (Status kept = setCopyMode(conn, path, temporaryName, mode, 0); !kept) {
        return kept;
    }
    if (Status stored = conn.store(temporaryName, text); !stored) {
        return stored;
    }
    // A server that replaces the file on STOR gives the text its default mode.
    Result<ListedCopy> copy = listCopy(conn, path, temporaryName);
    if (!copy) {
        return copy.error();
    }
    if (copy->mode != mode || !copy->plain) {
        return Error{std::string(kModeNotKeptOnStore)};
    }
    if (copy->size != static_cast<std::int64_t>(text.size())) {
        return Error{printfText("не удалось подтвердить запись: у новой копии %lld байт вместо %lld; файл не изменён",
                                static_cast<long long>(copy->size), static_cast<long long>(text.size()))};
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
    if (Status arguments = checkFTPArguments(profile, {path.text(), backup.text(), temporary.text()}); !arguments) {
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

    // Neither companion may be overwritten: the backup of an earlier apply may
    // be the only copy of the original.
    for (const RemotePath* companion : {&backup, &temporary}) {
        if (Status free = checkCompanionFree(conn, companion->name()); !free) {
            return free.error();
        }
    }
    FTPCopyGuard guard{conn, temporary.name()};
    if ((*mode & 044u) != 044u) {
        if (Status stored = storePrivately(conn, path, temporary.name(), text, *mode, guard); !stored) {
            return stored.error();
        }
    }
    else {
        // The server may have made the file before the transfer failed.
        guard.armed = true;
        if (Status stored = conn.store(temporary.name(), text); !stored) {
            return stored.error();
        }
        if (Status kept = setCopyMode(conn, path, temporary.name(), *mode, std::nullopt); !kept) {
            return kept.error();
        }
    }
    if (Status moved = conn.rename(path.name(), backup.name()); !moved) {
        return moved.error();
    }
    if (Status placed = conn.rename(temporary.name(), path.name()); !placed) {
        const Status restored = conn.rename(backup.name(), path.name());
        std::string message = placed.error().message;
        const std::string backupPath = backup.joined(profile.RootPath);
        if (!restored) {
            message += "; ";
            message += printfText("откат не удался: исходный файл остаётся в backup %s", backupPath.c_str());
        }
        return Error{std::move(message)};
    }
    guard.armed = false;
    if (notes != nullptr) {
        notes->modeUnknown = false;
        notes->hardLinks = proven->line.links;
    }
    return backup.joined(profile.RootPath);
}

namespace detail {

const FileBackend kFTPBackend{
    "FTP вход подтверждён",
    &scanOstrikFTP,
    &readOstrikFTPFile,
    &writeOstrikFTPFile,
};

} // namespace detail

} // namespace orv::assistant
