/*
 * Finds the per-user configuration folder, creates folders for the stores, and carries a legacy
 * tree over to the new name. Asking for the path triggers the copy, which walks the legacy tree
 * with a stack and recreates each folder or regular file. Only the target's existence marks the
 * copy as done, so the path must be asked for before a caller creates that folder.
 */
#include "core/config_dir.h"

#include "core/atomic_file.h"
#include "platform/user_dirs.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr auto kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;

// Sets the mode on the last folder only, even one that already existed; parents made on the way
// keep what the umask left them.
void makeFolders(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) {
        fs::permissions(folder, kFolderMode, ec);
    }
}

void copyLegacyConfigEntry(const fs::path& entry, const fs::file_status& status, const fs::path& legacy,
                           const fs::path& target)
{
    std::error_code ec;
    const fs::path relative = entry.lexically_relative(legacy);
    if (relative.empty() || relative == ".") {
        return;
    }
    const fs::path destination = target / relative;
    if (fs::is_directory(status)) {
        makeFolders(destination);
        return;
    }
    if (!fs::is_regular_file(status) || fs::exists(fs::symlink_status(destination, ec))) {
        return;
    }
    std::ifstream in(entry, std::ios::binary);
    if (!in) {
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return;
    }
    // The walk never passes the legacy root itself as an entry, so a file at the top may be what
    // first creates the target.
    makeFolders(destination.parent_path());
    (void)writeFileAtomic(destination, bytes, 0600);
}

} // namespace

Status createConfigFolder(const fs::path& folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        return ok();
    }
    // mkdir makes one level, so parents come first: with /a present, /a/b/c recurses up to /a,
    // then makes b, then c. A root or a bare relative name ends the recursion.
    if (folder.has_relative_path() && folder.has_parent_path() && folder.parent_path() != folder) {
        if (Status parent = createConfigFolder(folder.parent_path()); !parent) {
            return parent;
        }
    }
    if (::mkdir(folder.c_str(), 0755) == 0) {
        ::chmod(folder.c_str(), 0755); // mkdir applied the umask; the folder is meant to be 0755
        return ok();
    }
    // EEXIST is not yet a failure, as another thread or process may have made the folder since the
    // check above.
    if (const int error = errno; error != EEXIST) {
        return makeError("create folder " + folder.string() + ": " +
                         std::error_code(error, std::generic_category()).message());
    }
    if (!fs::is_directory(folder, ec)) {
        return makeError("create folder " + folder.string() + ": not a folder");
    }
    return ok();
}

void migrateLegacyConfigDir(const fs::path& legacy, const fs::path& target)
{
    std::error_code ec;
    // The target is tested without following links, so even a dangling link there counts as
    // present and stops the copy.
    if (legacy == target || fs::exists(fs::symlink_status(target, ec)) || !fs::is_directory(legacy, ec)) {
        return;
    }
    // Depth first, each folder before its contents, names in lexical order; the
    // walk never follows links, so nothing outside the legacy tree is read.
    std::vector<fs::path> pending{legacy};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(*it);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::vector<fs::path> subfolders;
        for (const auto& entry : entries) {
            const fs::file_status status = entry.symlink_status(ec);
            if (ec) {
                continue;
            }
            copyLegacyConfigEntry(entry.path(), status, legacy, target);
            if (fs::is_directory(status)) {
                subfolders.push_back(entry.path());
            }
        }
        // Reversed onto the stack so the first folder by name is walked first.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

fs::path wrenletConfigDir()
{
    fs::path base = platform::userConfigBase();
    if (base.empty()) {
        base = ".";
    }
    const fs::path target = base / "Orvanta";
    // Without the lock a second thread could see a half-copied target, take it as finished and
    // return its path too early.
    static std::mutex copying;
    std::lock_guard lock(copying);
    migrateLegacyConfigDir(base / "Wrenlet", target);
    return target;
}

} // namespace orv
