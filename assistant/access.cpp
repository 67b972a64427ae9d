/*
 * Runs the four access-profile operations by looking up the profile's kind in a static table and
 * handing the work to that kind's backend. Each entry point first normalises its own copy of the
 * profile, because the lookup compares kind names exactly. Arguments, paths and size caps are
 * settled here before the backend is called, so a refused request never reaches it. Errors come
 * back as text to show, and the functions keep no state between calls.
 */
#include "assistant/access.h"

#include "assistant/detail/backend.h"
#include "assistant/file_preview.h"
#include "assistant/paths.h"
#include "assistant/text.h"
#include "assistant/wordpress.h"
#include "core/text.h"
#include "core/time_format.h"

#include <chrono>

namespace orv::assistant {

namespace detail {

namespace {

// "sftp" and "ssh" name the same thing: file operations over an SSH login.
constexpr ProfileKind kProfileKinds[] = {
    {.name = "ftp", .defaultPort = 21, .files = &kFTPBackend, .test = nullptr},
    {.name = "sftp", .defaultPort = 22, .files = &kSSHBackend, .test = nullptr},
    {.name = "ssh", .defaultPort = 22, .files = &kSSHBackend, .test = nullptr},
    {.name = "wordpress", .defaultPort = 0, .files = nullptr, .test = &testOstrikWordPressAccess},
};

} // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. The match is exact and case-sensitive; null means the kind is unknown, which callers must
// tell apart from a known kind whose `files` is null.
const ProfileKind* findProfileKind(std::string_view name)
{
    for (const ProfileKind& kind : kProfileKinds) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace detail

namespace {

constexpr std::string_view kUnknownKind = "Поддержаны FTP, SFTP/SSH и WordPress REST.";
constexpr std::string_view kScanKinds = "для структуры файлов поддержаны FTP и SFTP/SSH";
constexpr std::string_view kReadKinds = "чтение файлов поддержано для FTP и SFTP/SSH";
constexpr std::string_view kBinaryPreview = "Похоже на бинарный файл. Preview скрыт.";
constexpr std::string_view kWriteTextOnly = "apply сейчас разрешён только для текстовых файлов";
constexpr std::string_view kWriteKinds = "запись поддержана для FTP и SFTP/SSH";
// A login test is a small scan: one level deep and at most 40 entries are asked for, so the count
// it reports is not the size of the site.
constexpr int kTestDepth = 1;
constexpr int kTestItems = 40;

// The file operations of the profile's kind; nothing for a kind without them.
const detail::FileBackend* filesOf(const OstrikAccessProfile& profile)
{
    // Both an unknown kind and WordPress end as null here, so callers of this helper give one
    // message for the two cases.
    const detail::ProfileKind* kind = detail::findProfileKind(profile.Kind);
    return kind != nullptr ? kind->files : nullptr;
}

} // namespace

std::pair<bool, std::string> testOstrikAccessProfile(const OstrikAccessProfile& original,
                                                     const AccessSettings& settings)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    const detail::ProfileKind* kind = detail::findProfileKind(profile.Kind);
    if (kind == nullptr) {
        return {false, std::string(kUnknownKind)};
    }
    // WordPress has no file backend, so its own check runs instead and returns its flag and text
    // unchanged. Past this branch `files` is known to be set.
    if (kind->files == nullptr) {
        return kind->test != nullptr ? kind->test(profile, settings) : std::pair{false, std::string(kUnknownKind)};
    }
    // Runs under the ordinary total limit, not `scanTotal`, and passes null for the cut flag: the
    // success text doesn't say whether the listing was complete.
    Result<std::vector<OstrikFileEntry>> tree =
        kind->files->scan(kTestDepth, kTestItems, profile, settings.remote, nullptr);
    if (!tree) {
        return {false, tree.error().message};
    }
    const std::string confirmed(kind->files->loginConfirmed);
    return {true, printfText("%s, найдено элементов: %d", confirmed.c_str(), static_cast<int>(tree->size()))};
}

Result<std::vector<OstrikFileEntry>> scanOstrikAccessProfile(int maxDepth, int maxItems,
                                                             const OstrikAccessProfile& original,
                                                             const AccessSettings& settings, bool* cut)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    const int depth = maxDepth <= 0 ? kScanDefaultDepth : maxDepth;
    const int items = maxItems <= 0 ? kScanDefaultItems : maxItems;
    RemoteLimits limits = settings.remote;
    // Only this copy of the limits gets the longer-running scan's total; the caller's settings
    // stay as they were for other operations.
    limits.total = settings.remote.scanTotal;
    bool ignored = false;
    // The backend gets a valid flag even when the caller passed none, so a caller who leaves it
    // out isn't told that the tree was cut.
    bool* cutHere = cut != nullptr ? cut : &ignored;
    const detail::FileBackend* files = filesOf(profile);
    if (files == nullptr) {
        return Error{std::string(kScanKinds)};
    }
    return files->scan(depth, items, profile, limits, cutHere);
}

Result<OstrikFilePreview> readOstrikAccessFile(std::string_view typedPath, const OstrikAccessProfile& original,
                                               const RemoteLimits& limits)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    const detail::ProfileKind* kind = detail::findProfileKind(profile.Kind);
    // A known kind without files is refused before its path is looked at; an
    // unknown one only where a read would begin.
    if (kind != nullptr && kind->files == nullptr) {
        return Error{std::string(kReadKinds)};
    }
    Result<RemotePath> path = RemotePath::resolve(profile.RootPath, typedPath);
    if (!path) {
        return path.error();
    }
    // Looks only in the tree stored with the profile, not on the server. A path missing from it is
    // not refused: it goes on as a plain file, so a file can be read before any scan.
    const std::optional<OstrikFileEntry> entry = findOstrikTreeEntry(profile.Tree, *path);
    if (entry && entry->Type == "dir") {
        return Error{std::string(detail::kNotAFolder)};
    }
    // Decided from the path alone, before the backend is used. The size shown is therefore the
    // stored tree's, or 0 when the path isn't in it.
    if (looksBinaryOstrikPath(path->text())) {
        OstrikFilePreview preview;
        preview.ProfileID = profile.ID;
        preview.Path = path->text();
        preview.Type = entry ? entry->Type : std::string("file");
        preview.Size = entry ? entry->Size : 0;
        preview.ReadAt = rfc3339Local(std::chrono::system_clock::now());
        preview.Binary = true;
        preview.Summary = std::string(kBinaryPreview);
        return *normalizeOstrikFilePreview(std::move(preview));
    }
    // Known kinds without files have already returned, so after this check both `kind` and
    // `kind->files` can be dereferenced.
    if (kind == nullptr) {
        return Error{std::string(kReadKinds)};
    }
    Result<RemoteFile> file = kind->files->read(*path, profile, limits);
    if (!file) {
        return file.error();
    }
    const std::string type = entry && !entry->Type.empty() ? entry->Type : std::string("file");
    // A whole read's size holds even at 0: a stale tree entry would make it look cut.
    std::int64_t size = file->size;
    // For a partial read that reported no size, a tree entry of 5000 bytes makes the size 5000, so
    // the preview can tell that content is missing. A whole read of an empty file keeps 0 even if
    // the tree still says 5000.
    if (size <= 0 && entry && !file->whole) {
        size = entry->Size;
    }
    OstrikFilePreview preview = buildOstrikFilePreview(profile.ID, path->text(), type, size, file->bytes);
    preview.ModeUnknown = file->modeUnknown;
    preview.HardLinks = file->hardLinks;
    return *normalizeOstrikFilePreview(std::move(preview));
}

Result<std::string> writeOstrikAccessFile(std::string_view relativePath, std::string_view text,
                                          const OstrikAccessProfile& original, const RemoteLimits& limits,
                                          std::string_view lineEndings, WriteNotes* notes)
{
    const OstrikAccessProfile profile = normalizeOstrikAccessProfile(original);
    // Line endings are converted before the size check, so the cap applies to the bytes actually
    // written. For example, 98,000 bytes with 400 LF endings become 98,400 with CR LF and are
    // refused.
    const std::string content = withLineEndings(normalizeOstrikTextContent(text), lineEndings);
    Result<RemotePath> path = RemotePath::relative(relativePath);
    if (!path) {
        // A blank path gets the text-files-only message; other bad paths keep the resolver's own
        // error.
        return isBlank(relativePath) ? Error{std::string(kWriteTextOnly)} : path.error();
    }
    if (!ostrikWritableTextPath(*path)) {
        return Error{std::string(kWriteTextOnly)};
    }
    // Exactly 98,304 bytes still pass; the message shows that as 96 KB.
    if (content.size() > kWriteCap) {
        return Error{printfText("apply ограничен файлами до %d KB", static_cast<int>(kWriteCap / 1024))};
    }
    const detail::FileBackend* files = filesOf(profile);
    if (files == nullptr) {
        return Error{std::string(kWriteKinds)};
    }
    // The backend's result is returned as it is: the backup's path on success, its error
    // otherwise. `notes` may be null, as it is by default.
    return files->write(*path, content, profile, limits, notes);
}

} // namespace orv::assistant
