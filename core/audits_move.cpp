/*
 * Brings the audits folder of an earlier layout to its place in the data folder, by a rename if
 * possible and by a copy otherwise. The copy counts the tree, fills a hidden folder beside the
 * target, syncs it and only then renames it to the final name, so a partial copy never carries
 * that name. Trees are walked through open folder descriptors, with the paths passed along serving
 * messages and the copying hook. Failures travel up as Status or Result and end as one line for
 * the say hook plus an AuditsMove value.
 */
#include "core/audits_move.h"

#include "core/atomic_file.h"
#include "core/audits_dir.h"
#include "core/result.h"
#include "core/text.h"
#include "platform/folder_moves.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// O_NOFOLLOW makes the open fail when the last name is a symbolic link, so a walk cannot leave the
// tree through a linked folder.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Large enough that a page body or a crawl file goes in a few reads.
constexpr std::size_t kCopyBuffer = 1 << 20;

std::string systemReason(int error)
{
    char buffer[256];
    // GNU strerror_r: may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

Error systemError(const fs::path& path, int error)
{
    return makeError(path.string() + ": " + systemReason(error));
}

// A size as the user reads it, with the decimal comma.
std::string sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    if (bytes < kKiB) {
        return printfText("%llu байт", static_cast<unsigned long long>(bytes));
    }
    if (bytes < kMiB) {
        // Rounds up, so 1025 bytes read as 2 and no size falls to 0. The last value below a
        // megabyte, 1048575, reads as 1024.
        return printfText("%llu КБ", static_cast<unsigned long long>((bytes + kKiB - 1) / kKiB));
    }
    const bool giga = bytes >= kGiB;
    std::string text = printfText("%.1f", static_cast<double>(bytes) / static_cast<double>(giga ? kGiB : kMiB));
    // Under a locale that already prints a comma there is no dot to find, and the text stays as it
    // is.
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        text[dot] = ',';
    }
    return text + (giga ? " ГБ" : " МБ");
}

// Serves twice: countTree fills one as the total, TreeCopy another as the progress so far. Only
// countTree raises leftOut.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t leftOut = 0; // links and special files
};

// The names in an open folder, read whole before anything is done with them,
// so no folder stream stays open while its subfolders are walked.
Result<std::vector<std::string>> entriesOf(int folder, const fs::path& shown)
{
    // closedir will close whatever descriptor the stream owns, so the stream gets a duplicate and
    // the caller's folder stays open. A duplicate shares its read position with the original,
    // which is why the stream is rewound before reading; a second listing of the same folder would
    // otherwise start at its end.
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own) {
        return systemError(shown, errno);
    }
    DIR* stream = ::fdopendir(own.get());
    if (stream == nullptr) {
        return systemError(shown, errno);
    }
    (void)own.release(); // the stream owns it now
    ::rewinddir(stream);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry because storing the name may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
        errno = 0;
    }
    // Saved before closedir can overwrite it.
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
        return systemError(shown, error);
    }
    return names;
}

Result<struct stat> statAt(int folder, const std::string& name, const fs::path& shown)
{
    struct stat info {};
    // A link is described as itself, not as what it points at, so callers see neither a folder nor
    // a regular file and leave it out.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return systemError(shown, errno);
    }
    return info;
}

Result<UniqueFd> openFolderAt(int folder, const std::string& name, const fs::path& shown)
{
    UniqueFd fd(::openat(folder, name.c_str(), kOpenFolder));
    if (!fd) {
        return systemError(shown, errno);
    }
    return fd;
}

// Adds to the tally depth first, holding one open folder per level. Any entry that cannot be
// examined ends the count with an error, and the tally then holds only part of the tree.
Status countTree(int folder, const fs::path& shown, Tally& tally)
{
    Result<std::vector<std::string>> names = entriesOf(folder, shown);
    if (!names) {
        return names.error();
    }
    for (const std::string& name : *names) {
        Result<struct stat> info = statAt(folder, name, shown / name);
        if (!info) {
            return info.error();
        }
        if (S_ISDIR(info->st_mode)) {
            Result<UniqueFd> sub = openFolderAt(folder, name, shown / name);
            if (!sub) {
                return sub.error();
            }
            if (Status counted = countTree(sub->get(), shown / name, tally); !counted) {
                return counted;
            }
        }
        else if (S_ISREG(info->st_mode)) {
            ++tally.files;
            tally.bytes += static_cast<std::uint64_t>(info->st_size);
        }
        else {
            ++tally.leftOut;
        }
    }
    return ok();
}

// The copy's own modes and times are those of what it copies: the listing of
// crawl files orders them by modification time.
Status takeModeAndTimes(int fd, const struct stat& source, const fs::path& shown)
{
    // futimens takes the access time first, then the modification time. Set these after the
    // content is in place, since writing a file or adding to a folder moves the modification time
    // again. The 0777 mask drops the setuid, setgid and sticky bits.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (::fchmod(fd, source.st_mode & 0777) != 0 || ::futimens(fd, times) != 0) {
        return systemError(shown, errno);
    }
    return ok();
}

// Copies one tree while keeping a running tally for progress lines. It holds references to the
// paths, the total and the hooks, so all of them must outlive it. The clock starts at
// construction, so the first progress line waits a full progressEvery.
class TreeCopy {
public:
    TreeCopy(const fs::path& from, const fs::path& into, const Tally& total, const AuditsMoveHooks& hooks)
        : from_(from), into_(into), total_(total), hooks_(hooks), lastReport_(std::chrono::steady_clock::now())
    {
    }

    // Copies what the open folder `source` holds into the open, empty folder
    // `target`; `relative` is the source's path inside the earlier folder.
    Status copyFolder(int source, int target, const fs::path& relative)
    {
        Result<std::vector<std::string>> names = entriesOf(source, from_ / relative);
        if (!names) {
            return names.error();
        }
        for (const std::string& name : *names) {
            const fs::path inside = relative / name;
            Result<struct stat> info = statAt(source, name, from_ / inside);
            if (!info) {
                return info.error();
            }
            // Stays ok for an entry that is neither a folder nor a regular file: it is skipped
            // without an error, and countTree has already put it in leftOut.
            Status copied = ok();
            if (S_ISDIR(info->st_mode)) {
                copied = copySubfolder(source, target, name, inside);
            }
            else if (S_ISREG(info->st_mode)) {
                copied = copyFile(source, target, name, inside);
            }
            if (!copied) {
                return copied;
            }
        }
        return ok();
    }

    const Tally& done() const { return done_; }

private:
    Status copySubfolder(int source, int target, const std::string& name, const fs::path& inside)
    {
        Result<UniqueFd> from = openFolderAt(source, name, from_ / inside);
        if (!from) {
            return from.error();
        }
        // Read from the open descriptor, so the mode and times belong to the very folder whose
        // entries are copied.
        struct stat info {};
        if (::fstat(from->get(), &info) != 0) {
            return systemError(from_ / inside, errno);
        }
        // The owner needs write access while entries are added, which a source mode such as 0555
        // would deny. The real mode follows at the end.
        if (::mkdirat(target, name.c_str(), 0700) != 0) {
            return systemError(into_ / inside, errno);
        }
        Result<UniqueFd> to = openFolderAt(target, name, into_ / inside);
        if (!to) {
            return to.error();
        }
        if (Status copied = copyFolder(from->get(), to->get(), inside); !copied) {
            return copied;
        }
        // Comes last, because every entry created inside would reset the folder's modification
        // time.
        return takeModeAndTimes(to->get(), info, into_ / inside);
    }

    Status copyFile(int source, int target, const std::string& name, const fs::path& inside)
    {
        // The hook runs before the file is opened, and false from it ends the whole copy as an
        // error, after which copyAuditsFolder removes what was copied.
        if (hooks_.copying && !hooks_.copying(inside)) {
            return makeError("копирование прервано на " + inside.string());
        }
        // Opened without following a link and checked on the descriptor: what
        // is read is what was checked, whatever the name points at by then.
        UniqueFd in(::openat(source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in) {
            return systemError(from_ / inside, errno);
        }
        struct stat info {};
        if (::fstat(in.get(), &info) != 0) {
            return systemError(from_ / inside, errno);
        }
        // If the name has become a FIFO since statAt, O_NONBLOCK keeps the open from waiting for a
        // writer and this check turns it down.
        if (!S_ISREG(info.st_mode)) {
            return makeError((from_ / inside).string() + ": changed while it was copied");
        }
        // O_EXCL insists on a new file, in keeping with the empty target folder. Mode 0600 holds
        // until takeModeAndTimes replaces it.
        UniqueFd out(::openat(target, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) {
            return systemError(into_ / inside, errno);
        }
        if (Status written = copyBytes(in.get(), out.get(), inside); !written) {
            return written;
        }
        if (Status kept = takeModeAndTimes(out.get(), info, into_ / inside); !kept) {
            return kept;
        }
        // A file counts once it is complete, while bytes grow with each block. Since report runs
        // only here, a single large file gives no progress line until it is done.
        ++done_.files;
        report();
        return ok();
    }

    Status copyBytes(int in, int out, const fs::path& inside)
    {
        // The buffer is shared by all files, so it is allocated at the first one and this call
        // changes nothing afterwards.
        buffer_.resize(kCopyBuffer);
        for (;;) {
            const ssize_t got = ::read(in, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return systemError(from_ / inside, errno);
            }
            if (got == 0) {
                return ok();
            }
            int error = 0;
            if (!writeAll(out, std::string_view(buffer_.data(), static_cast<std::size_t>(got)), error)) {
                return systemError(into_ / inside, error);
            }
            // Counts what was really read, so the sum can differ from the total if a file grew or
            // shrank after countTree.
            done_.bytes += static_cast<std::uint64_t>(got);
        }
    }

    void report()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!hooks_.say || now - lastReport_ < hooks_.progressEvery) {
            return;
        }
        lastReport_ = now;
        hooks_.say(printfText("Копирование папки аудитов: скопировано файлов %llu из %llu, %s из %s",
                              static_cast<unsigned long long>(done_.files),
                              static_cast<unsigned long long>(total_.files), sizeText(done_.bytes).c_str(),
                              sizeText(total_.bytes).c_str()));
    }

    const fs::path& from_;
    const fs::path& into_;
    const Tally& total_;
    const AuditsMoveHooks& hooks_;
    Tally done_;
    std::vector<char> buffer_;
    std::chrono::steady_clock::time_point lastReport_;
};

void say(const AuditsMoveHooks& hooks, const std::string& line)
{
    if (hooks.say) {
        hooks.say(line);
    }
}

// Whether `folder` is a folder (not a link to one) holding at least one entry.
bool holdsEntries(const fs::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), kOpenFolder));
    if (!fd) {
        return false;
    }
    Result<std::vector<std::string>> names = entriesOf(fd.get(), folder);
    // A folder that cannot be opened or listed counts as empty, so moveAuditsFolder then does
    // nothing and says nothing.
    return names && !names->empty();
}

bool entryExists(const fs::path& path)
{
    struct stat info {};
    // lstat also finds a link that points nowhere. Any failure except ENOENT, such as EACCES,
    // counts as existing: in doubt the target is left alone.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Each missing folder of `path` with mode 0755, whatever the umask.
Status createFolders(const fs::path& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) == 0) {
        return ok();
    }
    if (path.has_parent_path() && path.parent_path() != path) {
        if (Status parent = createFolders(path.parent_path()); !parent) {
            return parent;
        }
    }
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return systemError(path, errno);
    }
    ::chmod(path.c_str(), 0755);
    return ok();
}

std::string leftInPlaceLine(const fs::path& from, const fs::path& to)
{
    return "Файлы аудитов прежней версии программы остались в " + from.string() + "; папка аудитов теперь " +
           to.string();
}

std::string failedLine(const fs::path& from, const fs::path& to, const std::string& reason)
{
    return "Не удалось перенести папку аудитов из " + from.string() + " в " + to.string() + ": " + reason +
           ". Файлы остались в " + from.string();
}

// The copy into `temporary`, then the rename into place.
AuditsMove copyAuditsFolder(const fs::path& from, const fs::path& to, const fs::path& temporary,
                            const AuditsMoveHooks& hooks)
{
    std::error_code ec;
    // A leftover from an interrupted run would make the mkdir below fail with EEXIST.
    fs::remove_all(temporary, ec); // copies only, of a copy cut short
    if (ec) {
        say(hooks, failedLine(from, to, "не удалось удалить " + temporary.string() + ": " + ec.message()));
        return AuditsMove::failed;
    }
    // Shared exit for the steps below: removes the partial copy, then reports. An error in the
    // removal is dropped so that the user reads the first cause.
    const auto fail = [&](const std::string& reason) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        say(hooks, failedLine(from, to, reason));
        return AuditsMove::failed;
    };

    UniqueFd source(::open(from.c_str(), kOpenFolder));
    if (!source) {
        return fail(systemError(from, errno).message);
    }
    // Counting first gives the progress lines their total and finds an unreadable folder before
    // anything is written.
    Tally total;
    if (Status counted = countTree(source.get(), from, total); !counted) {
        return fail(counted.error().message);
    }
    say(hooks, printfText("Копирование папки аудитов из %s в %s: файлов %llu, %s", from.c_str(), to.c_str(),
                          static_cast<unsigned long long>(total.files), sizeText(total.bytes).c_str()));

    struct stat rootInfo {};
    if (::fstat(source.get(), &rootInfo) != 0) {
        return fail(systemError(from, errno).message);
    }
    if (::mkdir(temporary.c_str(), 0700) != 0) {
        return fail(systemError(temporary, errno).message);
    }
    UniqueFd target(::open(temporary.c_str(), kOpenFolder));
    if (!target) {
        return fail(systemError(temporary, errno).message);
    }
    TreeCopy copy(from, temporary, total, hooks);
    if (Status copied = copy.copyFolder(source.get(), target.get(), fs::path()); !copied) {
        return fail(copied.error().message);
    }
    if (Status kept = takeModeAndTimes(target.get(), rootInfo, temporary); !kept) {
        return fail(kept.error().message);
    }
    // On disk before the name says the copy is whole: a cut after the rename
    // must not leave a new folder of empty files beside an untouched old one.
    if (const int error = platform::syncFileSystem(target.get()); error != 0) {
        return fail(systemError(temporary, error).message);
    }
    // The target was absent when the move began but may have appeared during a long copy. Then the
    // finished copy is thrown away and the result is leftInPlace, just as if the target had been
    // there from the start.
    if (const int error = platform::renameNoReplace(temporary, to); error != 0) {
        if (error == EEXIST || error == ENOTEMPTY) {
            std::error_code ignored;
            fs::remove_all(temporary, ignored);
            say(hooks, leftInPlaceLine(from, to));
            return AuditsMove::leftInPlace;
        }
        return fail(systemError(to, error).message);
    }
    // Syncing the parent puts the new name itself on disk. The result is ignored because the copy
    // is already in place by now.
    if (UniqueFd parent(::open(to.parent_path().c_str(), kOpenFolder)); parent) {
        (void)::fsync(parent.get());
    }
    std::string line = printfText(
        "Папка аудитов скопирована в %s: файлов %llu, %s; прежняя папка %s оставлена как была", to.c_str(),
        static_cast<unsigned long long>(copy.done().files), sizeText(copy.done().bytes).c_str(), from.c_str());
    if (total.leftOut > 0) {
        line += printfText(" (ссылки и особые файлы не копировались: %llu)",
                           static_cast<unsigned long long>(total.leftOut));
    }
    say(hooks, line);
    return AuditsMove::copied;
}

// Whether `inner` lies in `outer` or is it, links resolved as far as they exist.
bool within(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) {
        return false;
    }
    // Compares whole path components, not characters: /a/bc is not within /a/b, but /a/b/c is,
    // because all of /a/b is matched before the first difference. Equal paths match too.
    auto [end, rest] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

} // namespace

AuditsMove moveAuditsFolder(const fs::path& from, const fs::path& to, const AuditsMoveHooks& hooks)
{
    // A target inside the source is ruled out here because a folder cannot be renamed into itself,
    // and the temporary copy would land in the very tree being copied.
    if (!holdsEntries(from) || within(to, from)) {
        return AuditsMove::nothing;
    }
    if (entryExists(to)) {
        say(hooks, leftInPlaceLine(from, to));
        return AuditsMove::leftInPlace;
    }
    // Neither the rename nor the mkdir of the temporary folder creates missing parents.
    if (Status made = createFolders(to.parent_path()); !made) {
        say(hooks, failedLine(from, to, made.error().message));
        return AuditsMove::failed;
    }
    // A rename hook takes the place of the platform call and must answer the same way, with 0 or
    // an errno value, since the branches below choose between success, a taken name and the copy
    // by it.
    const int error = hooks.rename ? hooks.rename(from, to) : platform::renameNoReplace(from, to);
    if (error == 0) {
        say(hooks, "Папка аудитов перенесена из " + from.string() + " в " + to.string());
        return AuditsMove::renamed;
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        say(hooks, leftInPlaceLine(from, to));
        return AuditsMove::leftInPlace;
    }
    // Another file system (EXDEV), or a folder the rename may not change: a
    // copy leaves the earlier folder as it is.
    return copyAuditsFolder(from, to, to.parent_path() / ("." + to.filename().string() + ".copy"), hooks);
}

AuditsMove moveLegacyAuditsDir(const AuditsMoveHooks& hooks)
{
    // When the environment names the folder, auditsDir does not use the data folder, so files
    // moved there would be out of its sight.
    if (auditsDirFromEnvironment()) {
        return AuditsMove::nothing;
    }
    const fs::path from = legacyAuditsDir();
    const fs::path to = dataAuditsDir();
    if (from.empty() || to.empty()) {
        return AuditsMove::nothing;
    }
    return moveAuditsFolder(from, to, hooks);
}

} // namespace orv
