#include "assistant/access.h"

#include "assistant/file_preview.h"
#include "assistant/ftp.h"
#include "assistant/paths.h"
#include "assistant/ssh.h"
#include "assistant/text.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time_format.h"
#include "crawler/http_client.h"

#include <algorithm>
#include <chrono>

namespace orv {

namespace {

constexpr std::string_view kUnknownKind = "Поддержаны FTP, SFTP/SSH и WordPress REST.";
constexpr std::string_view kWordPressFields = "Укажи URL сайта, логин и Application Password WordPress.";
constexpr std::string_view kWordPressOK = "WordPress вход подтверждён: ";
constexpr std::string_view kScanKinds = "для структуры файлов поддержаны FTP и SFTP/SSH";
constexpr std::string_view kFTPHostAndUser = "укажи FTP host и логин";
constexpr std::string_view kFTPPassword = "укажи FTP пароль";
constexpr std::string_view kReadKinds = "чтение файлов поддержано для FTP и SFTP/SSH";
constexpr std::string_view kNotAFolder = "укажи файл, а не папку";
constexpr std::string_view kBinaryPreview = "Похоже на бинарный файл. Preview скрыт.";
constexpr std::string_view kWriteTextOnly = "apply сейчас разрешён только для текстовых файлов";
constexpr std::string_view kWriteKinds = "запись поддержана для FTP и SFTP/SSH";
constexpr std::string_view kCompanionExists = "backup или временный файл уже существует рядом с файлом";
constexpr std::string_view kLinkOverFTP =
    "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, поэтому файл не читается и не "
    "записывается";

constexpr std::string_view kPathNotListed =
    "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента";
constexpr std::string_view kPathNotFolder = "по FTP не удалось подтвердить путь к файлу: элемент пути не папка";
constexpr std::string_view kModeUnknownText = "неизвестны";

constexpr std::string_view kWordPressPath = "/wp-json/wp/v2/users/me";
constexpr std::size_t kWordPressExcerpt = 220;
constexpr int kTestDepth = 1;
constexpr int kTestItems = 40;

bool isSSHKind(std::string_view kind)
{
    return kind == "ssh" || kind == "sftp";
}

bool blank(std::string_view text)
{
    return trimSpace(text).empty();
}

Status checkFTPLogin(const OstrikAccessProfile& profile)
{
    if (profile.Host.empty() || profile.Username.empty()) {
        return Error{std::string(kFTPHostAndUser)};
    }
    if (blank(profile.Secret)) {
        return Error{std::string(kFTPPassword)};
    }
    return ok();
}

bool isFolderInTree(const std::vector<OstrikFileEntry>& tree, std::string_view path)
{
    const std::optional<OstrikFileEntry> entry = findOstrikTreeEntry(tree, path);
    return entry && entry->Type == "dir";
}

// A link may lead out of the root, and FTP has no command that says where.
Status checkNoLinkOnPath(const OstrikAccessProfile& profile, std::string_view relativePath)
{
    if (std::optional<OstrikFileEntry> link = findOstrikTreeLinkOnPath(profile.Tree, relativePath)) {
        return Error{std::string(kLinkOverFTP) + ": " + link->Path};
    }
    return ok();
}

// The folder a path's elements are listed in: the login folder for the root ".".
std::string ftpFolder(const OstrikAccessProfile& profile, std::string_view relativeFolder)
{
    if (relativeFolder.empty()) {
        return profile.RootPath == "." ? std::string() : profile.RootPath;
    }
    return joinOstrikRemoteRoot(profile.RootPath, relativeFolder);
}

// The entry a listing gives for `name`; several lines of that name must agree.
Result<std::optional<OstrikFTPListing>> findListed(const std::vector<OstrikFTPListing>& listing, std::string_view name)
{
    std::optional<OstrikFTPListing> found;
    for (const OstrikFTPListing& line : listing) {
        if (line.name != name) {
            continue;
        }
        if (found && (found->entry.Type != line.entry.Type || found->permissions != line.permissions)) {
            return Error{"ambiguous"};
        }
        found = line;
    }
    return found;
}

// The file's own listing line, once every element of the path was found in its
// parent folder's listing in this connection: each folder a folder, the file a
// plain file, none a link. LIST, not MLSD: some servers' MLSD follows a link
// and reports a linked folder as a folder. FTP has no way to hold what was
// listed until the transfer: this narrows the gap, it cannot close it.
Result<OstrikFTPListing> proveOstrikFTPPath(ostrikFTPConn& conn, const OstrikAccessProfile& profile,
                                            std::string_view relativePath)
{
    const std::string wanted = ostrikSlashPath(relativePath);
    std::string shown;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = wanted.find('/', start);
        const std::string name = wanted.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        Result<std::vector<OstrikFTPListing>> listing = conn.listDetails(ftpFolder(profile, shown));
        if (!listing) {
            return listing.error();
        }
        shown = shown.empty() ? name : shown + "/" + name;
        Result<std::optional<OstrikFTPListing>> found = findListed(*listing, name);
        if (!found || !*found) {
            return Error{std::string(kPathNotListed) + ": " + shown};
        }
        const OstrikFTPListing& line = **found;
        if (line.entry.Type == "link" || line.permissions.starts_with('l')) {
            return Error{std::string(kLinkOverFTP) + ": " + shown};
        }
        if (last) {
            if (line.entry.Type == "dir") {
                return Error{std::string(kNotAFolder)};
            }
            if (!line.permissions.starts_with('-')) {
                return Error{std::string(kPathNotListed) + ": " + shown};
            }
            return line;
        }
        if (line.entry.Type != "dir") {
            return Error{std::string(kPathNotFolder) + ": " + shown};
        }
        start = slash + 1;
    }
}

Error modeNotKept(const std::string& wanted, const std::string& got, const std::string& why)
{
    return Error{printfText("не удалось сохранить права файла: у файла %s, у новой копии %s (%s); файл не изменён",
                            wanted.c_str(), got.c_str(), why.c_str())};
}

// The mode a listing of the folder shows for `name`, when it shows one.
std::optional<unsigned> listedMode(ostrikFTPConn& conn, const std::string& folder, std::string_view name)
{
    Result<std::vector<OstrikFTPListing>> listing = conn.listDetails(folder);
    if (!listing) {
        return std::nullopt;
    }
    Result<std::optional<OstrikFTPListing>> found = findListed(*listing, name);
    return found && *found ? ostrikFTPListedMode((*found)->permissions) : std::nullopt;
}

std::string modeText(std::optional<unsigned> mode)
{
    return mode ? ostrikOctalMode(*mode) : std::string(kModeUnknownText);
}

// Gives the temporary file the original's mode and proves it by listing its
// folder again; the target must still be a plain file there.
Status keepFTPMode(ostrikFTPConn& conn, const OstrikAccessProfile& profile, std::string_view relativePath,
                   const std::string& temporary, std::string_view temporaryName, unsigned mode)
{
    const std::string relative = ostrikSlashPath(relativePath);
    const std::size_t slash = relative.rfind('/');
    const std::string relativeFolder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string targetName = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string folder = ftpFolder(profile, relativeFolder);
    const std::string wanted = ostrikOctalMode(mode);
    if (Status changed = conn.chmod(temporary, mode); !changed) {
        // A server without SITE CHMOD may still have made the copy with the
        // right mode (a 0644 page under the usual umask): nothing is lost then.
        const std::optional<unsigned> got = listedMode(conn, folder, temporaryName);
        if (got != mode) {
            return modeNotKept(wanted, modeText(got), "SITE CHMOD: " + changed.error().message);
        }
    }
    Result<std::vector<OstrikFTPListing>> listing = conn.listDetails(folder);
    if (!listing) {
        return listing.error();
    }
    Result<std::optional<OstrikFTPListing>> target = findListed(*listing, targetName);
    if (!target || !*target || !(*target)->permissions.starts_with('-')) {
        const bool link = target && *target && (*target)->entry.Type == "link";
        return Error{std::string(link ? kLinkOverFTP : kPathNotListed) + ": " + relative};
    }
    Result<std::optional<OstrikFTPListing>> copy = findListed(*listing, temporaryName);
    const std::optional<unsigned> got = copy && *copy ? ostrikFTPListedMode((*copy)->permissions) : std::nullopt;
    if (got != mode) {
        return modeNotKept(wanted, modeText(got), "после SITE CHMOD");
    }
    return ok();
}

// The answer of "users/me"; keys of another kind are left empty.
struct wordPressUser {
    std::int64_t ID = 0;
    std::string Name;
    std::string Slug;
};

const json::Fields<wordPressUser>& jsonFields(json::Tag<wordPressUser>)
{
    static const json::Fields<wordPressUser> fields{
        json::field<&wordPressUser::ID>("id"),
        json::field<&wordPressUser::Name>("name"),
        json::field<&wordPressUser::Slug>("slug"),
    };
    return fields;
}

// The first `limit` bytes, backed off to a character boundary so that the
// message stays UTF-8, with "..." when anything was cut.
std::string excerpt(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end)) + "...";
}

// Whether a SIZE reply says a companion name is free: 550 (absent), 500 or 502
// (SIZE unknown to the server: the write goes on as it would without the check).
Status checkCompanionFree(ostrikFTPConn& conn, const std::string& path)
{
    Result<OstrikFTPReply> reply = conn.command("SIZE", path);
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

// Ends the connection on every way out of an operation.
struct closeOnExit {
    ostrikFTPConn& conn;
    ~closeOnExit() { conn.close(); }
};

} // namespace

std::pair<bool, std::string> testOstrikAccessProfile(const OstrikAccessProfile& original,
                                                     const OstrikAccessSettings& settings)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    if (profile.Kind == "ftp") {
        Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(kTestDepth, kTestItems, profile, settings.remote);
        if (!tree) {
            return {false, tree.error().message};
        }
        return {true, printfText("FTP вход подтверждён, найдено элементов: %d", static_cast<int>(tree->size()))};
    }
    if (isSSHKind(profile.Kind)) {
        Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(kTestDepth, kTestItems, profile, settings.remote);
        if (!tree) {
            return {false, tree.error().message};
        }
        return {true, printfText("SSH/SFTP вход подтверждён, найдено элементов: %d", static_cast<int>(tree->size()))};
    }
    if (profile.Kind == "wordpress") {
        return testOstrikWordPressAccess(profile, settings);
    }
    return {false, std::string(kUnknownKind)};
}

std::pair<bool, std::string> testOstrikWordPressAccess(const OstrikAccessProfile& profile,
                                                       const OstrikAccessSettings& settings)
{
    if (blank(profile.SiteURL) || blank(profile.Username) || blank(profile.Secret)) {
        return {false, std::string(kWordPressFields)};
    }
    HTTPClient client = buildFollowClient(1);
    HTTPTimeouts timeouts;
    timeouts.total = settings.httpTimeout;
    timeouts.responseHeaders = settings.httpTimeout;
    client.setTimeouts(timeouts);
    client.setRedirectLimit(kOstrikWordPressRedirects);
    client.setCredentialScope(CredentialScope::HostAndSubdomains);

    HTTPRequest request;
    request.stop = settings.remote.stop;
    request.url = std::string(withoutTrailing(profile.SiteURL, '/')) + std::string(kWordPressPath);
    request.headers.set("Authorization", "Basic " + base64Encode(profile.Username + ":" + profile.Secret));
    request.headers.set("Accept", "application/json");
    // A body that breaks off ends where it broke: what came is judged as it is.
    Result<HTTPResponse> response = client.send(request, kOstrikWordPressBodyCap);
    if (!response) {
        return {false, response.error().message};
    }
    if (response->status >= 200 && response->status <= 299) {
        wordPressUser user;
        // Keys of another kind stay empty; a body that is no JSON leaves all empty.
        (void)json::decodeLenient(response->body, user);
        const std::string& name = !user.Name.empty() ? user.Name : !user.Slug.empty() ? user.Slug : profile.Username;
        return {true, std::string(kWordPressOK) + name};
    }
    const std::string body = excerpt(trimSpace(response->body), kWordPressExcerpt);
    return {false, printfText("WordPress REST HTTP %d: %s", static_cast<int>(response->status), body.c_str())};
}

Result<std::vector<OstrikFileEntry>> scanOstrikAccessProfile(int maxDepth, int maxItems,
                                                             const OstrikAccessProfile& original,
                                                             const OstrikAccessSettings& settings, bool* cut)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    const int depth = maxDepth <= 0 ? kOstrikScanDefaultDepth : maxDepth;
    const int items = maxItems <= 0 ? kOstrikScanDefaultItems : maxItems;
    OstrikRemoteLimits limits = settings.remote;
    limits.total = settings.remote.scanTotal;
    bool ignored = false;
    bool* cutHere = cut != nullptr ? cut : &ignored;
    if (profile.Kind == "ftp") {
        return scanOstrikFTP(depth, items, profile, limits, cutHere);
    }
    if (isSSHKind(profile.Kind)) {
        return scanOstrikSSH(depth, items, profile, limits, cutHere);
    }
    return Error{std::string(kScanKinds)};
}

Status walkOstrikFTPTree(ostrikFTPConn& conn, std::string_view startFolder, std::string_view folder, int depth,
                         int maxDepth, int maxItems, std::set<std::string>& taken, std::vector<OstrikFileEntry>& out)
{
    const auto full = [&] { return out.size() >= static_cast<std::size_t>(std::max(0, maxItems)); };
    if (full() || depth > maxDepth) {
        return ok();
    }
    Result<std::vector<OstrikFileEntry>> entries = conn.list(folder);
    if (!entries) {
        return entries.error();
    }
    std::string prefix = ostrikSlashPath(startFolder);
    prefix += '/';
    const std::string listed = ostrikSlashPath(trimSpace(folder));
    const std::string listedPrefix = listed.empty() ? std::string() : listed + "/";
    for (OstrikFileEntry& entry : *entries) {
        if (full()) {
            break;
        }
        if (entry.Path.empty() || entry.Path == "." || entry.Path == "..") {
            continue;
        }
        // The name as the server gave it: one that could climb out, name
        // another folder or carry control bytes never enters the tree and is
        // never listed.
        if (!entry.Path.starts_with(listedPrefix)) {
            continue;
        }
        const std::string_view name = std::string_view(entry.Path).substr(listedPrefix.size());
        if (name.find('/') != std::string_view::npos || !ostrikListedPathAllowed(name)) {
            continue;
        }
        std::string_view relative = entry.Path;
        if (relative.starts_with(prefix)) {
            relative.remove_prefix(prefix.size());
        }
        if (relative.starts_with('/')) {
            relative.remove_prefix(1);
        }
        if (!ostrikListedPathAllowed(relative) || !taken.insert(std::string(relative)).second) {
            continue;
        }
        std::string path(relative);
        // Once the scan's time is up, what is listed stays and nothing more is asked.
        const bool walkInto = entry.Type == "dir" && depth < maxDepth && !conn.totalExpired();
        entry.Path = path;
        out.push_back(std::move(entry));
        if (walkInto) {
            const std::string inner =
                startFolder.empty() ? path : std::string(withoutTrailing(startFolder, '/')) + "/" + path;
            // A folder that cannot be listed is left out; what it gave stays.
            (void)walkOstrikFTPTree(conn, startFolder, inner, depth + 1, maxDepth, maxItems, taken, out);
        }
    }
    return ok();
}

Result<std::vector<OstrikFileEntry>> scanOstrikFTP(int maxDepth, int maxItems, const OstrikAccessProfile& profile,
                                                   const OstrikRemoteLimits& limits, bool* cut)
{
    if (Status login = checkFTPLogin(profile); !login) {
        return login.error();
    }
    Result<ostrikFTPConn> conn = dialOstrikFTP(profile, limits);
    if (!conn) {
        return conn.error();
    }
    closeOnExit closing{*conn};
    const std::string start = profile.RootPath == "." ? std::string() : profile.RootPath;
    std::set<std::string> taken;
    std::vector<OstrikFileEntry> tree;
    Status walked = walkOstrikFTPTree(*conn, start, start, 1, maxDepth, maxItems, taken, tree);
    if (conn->totalExpired() && cut != nullptr) {
        *cut = true;
    }
    else if (!walked) {
        return walked.error();
    }
    else if (conn->totalExpired()) {
        return conn->timeoutError();
    }
    sortOstrikTree(tree);
    return tree;
}

Result<OstrikFilePreview> readOstrikAccessFile(std::string_view path, const OstrikAccessProfile& original,
                                               const OstrikRemoteLimits& limits)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    if (profile.Kind == "wordpress") {
        return Error{std::string(kReadKinds)};
    }
    Result<std::string> relative = resolveOstrikRemotePath(profile.RootPath, path);
    if (!relative) {
        return relative.error();
    }
    const std::optional<OstrikFileEntry> entry = findOstrikTreeEntry(profile.Tree, *relative);
    if (entry && entry->Type == "dir") {
        return Error{std::string(kNotAFolder)};
    }
    if (looksBinaryOstrikPath(*relative)) {
        OstrikFilePreview preview;
        preview.ProfileID = profile.ID;
        preview.Path = *relative;
        preview.Type = entry ? entry->Type : std::string("file");
        preview.Size = entry ? entry->Size : 0;
        preview.ReadAt = rfc3339Local(std::chrono::system_clock::now());
        preview.Binary = true;
        preview.Summary = std::string(kBinaryPreview);
        return *normalizeOstrikFilePreview(std::move(preview));
    }
    std::string bytes;
    std::int64_t size = 0;
    bool modeUnknown = false;
    std::int64_t hardLinks = 0;
    if (profile.Kind == "ftp") {
        Result<OstrikFTPFile> file = readOstrikFTPFile(*relative, profile, limits);
        if (!file) {
            return file.error();
        }
        bytes = std::move(file->bytes);
        size = file->size;
        modeUnknown = file->modeUnknown;
        hardLinks = file->hardLinks;
    }
    else if (isSSHKind(profile.Kind)) {
        Result<OstrikRemoteFile> file = readOstrikSSHFile(*relative, profile, limits);
        if (!file) {
            return file.error();
        }
        bytes = std::move(file->bytes);
        size = file->size;
        hardLinks = file->hardLinks;
    }
    else {
        return Error{std::string(kReadKinds)};
    }
    const std::string type = entry && !entry->Type.empty() ? entry->Type : std::string("file");
    // An FTP read is always whole, so its size holds even at 0; a stale tree
    // entry would make it look cut.
    if (size <= 0 && entry && profile.Kind != "ftp") {
        size = entry->Size;
    }
    OstrikFilePreview preview = buildOstrikFilePreview(profile.ID, *relative, type, size, bytes);
    preview.ModeUnknown = modeUnknown;
    preview.HardLinks = hardLinks;
    return *normalizeOstrikFilePreview(std::move(preview));
}

Result<OstrikFTPFile> readOstrikFTPFile(std::string_view relativePath, const OstrikAccessProfile& profile,
                                        const OstrikRemoteLimits& limits)
{
    if (Status login = checkFTPLogin(profile); !login) {
        return login.error();
    }
    if (isFolderInTree(profile.Tree, relativePath)) {
        return Error{std::string(kNotAFolder)};
    }
    if (Status direct = checkNoLinkOnPath(profile, relativePath); !direct) {
        return direct.error();
    }
    const std::optional<OstrikFileEntry> treeEntry = findOstrikTreeEntry(profile.Tree, relativePath);
    if (treeEntry && treeEntry->Size > static_cast<std::int64_t>(kOstrikFTPRetrieveCap)) {
        return Error{
            printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kOstrikFTPRetrieveCap / 1024))};
    }
    const std::string full = joinOstrikRemoteRoot(profile.RootPath, relativePath);
    Result<ostrikFTPConn> conn = dialOstrikFTP(profile, limits);
    if (!conn) {
        return conn.error();
    }
    closeOnExit closing{*conn};
    Result<OstrikFTPListing> proven = proveOstrikFTPPath(*conn, profile, relativePath);
    if (!proven) {
        return proven.error();
    }
    OstrikFTPFile file;
    file.modeUnknown = !ostrikFTPListedMode(proven->permissions);
    file.hardLinks = proven->links;
    if (treeEntry && treeEntry->Size > 0) {
        file.size = treeEntry->Size;
    }
    else if (Result<std::int64_t> size = conn->size(full); size) {
        file.size = *size;
    }
    if (file.size > static_cast<std::int64_t>(kOstrikFTPRetrieveCap)) {
        return Error{
            printfText("FTP preview ограничен файлами до %d KB", static_cast<int>(kOstrikFTPRetrieveCap / 1024))};
    }
    Result<std::string> bytes = conn->retrieve(full);
    if (!bytes) {
        return bytes.error();
    }
    // The transfer ended with its completion reply: these are all the bytes
    // there are, whatever an older scan said.
    file.size = static_cast<std::int64_t>(bytes->size());
    file.bytes = std::move(*bytes);
    return file;
}

Result<std::string> writeOstrikAccessFile(std::string_view relativePath, std::string_view text,
                                          const OstrikAccessProfile& original, const OstrikRemoteLimits& limits,
                                          std::string_view lineEndings, OstrikWriteNotes* notes)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    const std::string content = withOstrikLineEndings(normalizeOstrikTextContent(text), lineEndings);
    if (!ostrikWritableTextPath(relativePath)) {
        return Error{std::string(kWriteTextOnly)};
    }
    if (content.size() > kOstrikWriteCap) {
        return Error{printfText("apply ограничен файлами до %d KB", static_cast<int>(kOstrikWriteCap / 1024))};
    }
    if (profile.Kind == "ftp") {
        return writeOstrikFTPFile(relativePath, content, profile, limits, notes);
    }
    if (isSSHKind(profile.Kind)) {
        return writeOstrikSSHFile(relativePath, content, profile, limits);
    }
    return Error{std::string(kWriteKinds)};
}

Result<std::string> writeOstrikFTPFile(std::string_view relativePath, std::string_view text,
                                       const OstrikAccessProfile& profile, const OstrikRemoteLimits& limits,
                                       OstrikWriteNotes* notes)
{
    if (Status direct = checkNoLinkOnPath(profile, relativePath); !direct) {
        return direct.error();
    }
    Result<ostrikFTPConn> conn = dialOstrikFTP(profile, limits);
    if (!conn) {
        return conn.error();
    }
    closeOnExit closing{*conn};
    Result<OstrikFTPListing> proven = proveOstrikFTPPath(*conn, profile, relativePath);
    if (!proven) {
        return proven.error();
    }
    const std::optional<unsigned> mode = ostrikFTPListedMode(proven->permissions);
    const std::string target = joinOstrikRemoteRoot(profile.RootPath, relativePath);
    const std::string backup =
        joinOstrikRemoteRoot(profile.RootPath, ostrikSiblingArtifactPath(relativePath, "backup"));
    const std::string temporaryRelative = ostrikSiblingArtifactPath(relativePath, "tmp");
    const std::string temporary = joinOstrikRemoteRoot(profile.RootPath, temporaryRelative);
    const std::string_view temporaryName = std::string_view(temporaryRelative).substr(temporaryRelative.rfind('/') + 1);

    // Neither companion may be overwritten: the backup of an earlier apply may
    // be the only copy of the original.
    for (const std::string* companion : {&backup, &temporary}) {
        if (Status free = checkCompanionFree(*conn, *companion); !free) {
            return free.error();
        }
    }
    if (Status stored = conn->store(temporary, text); !stored) {
        // The server may have made the file before the transfer failed.
        (void)conn->deleteFile(temporary);
        return stored.error();
    }
    // STOR makes a new file with the server's default mode: a 0600 file would
    // turn readable to others, a script would stop running.
    if (mode) {
        if (Status kept = keepFTPMode(*conn, profile, relativePath, temporary, temporaryName, *mode); !kept) {
            (void)conn->deleteFile(temporary);
            return kept.error();
        }
    }
    if (Status moved = conn->rename(target, backup); !moved) {
        (void)conn->deleteFile(temporary);
        return moved.error();
    }
    if (Status placed = conn->rename(temporary, target); !placed) {
        const Status restored = conn->rename(backup, target);
        (void)conn->deleteFile(temporary);
        std::string message = placed.error().message;
        if (!restored) {
            message += "; ";
            message += printfText("откат не удался: исходный файл остаётся в backup %s", backup.c_str());
        }
        return Error{std::move(message)};
    }
    if (notes != nullptr) {
        notes->modeUnknown = !mode;
        notes->hardLinks = proven->links;
    }
    return backup;
}

} // namespace orv
