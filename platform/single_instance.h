#pragma once

// One running instance per user: a lock file named by the instance identifier,
// taken before the toolkit starts. The lock lives as long as the object and ends
// with the process, however it ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::platform {

class SingleInstanceLock {
public:
    // Takes the lock for `id` in $XDG_RUNTIME_DIR (else the temp folder, with the
    // user id in the name). held() tells whether this process got it; when it did
    // not, error() is empty if another process holds the lock, else it says why the
    // lock could not be taken at all.
    explicit SingleInstanceLock(std::string_view id);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    std::string error_;
    int fd_ = -1;
};

} // namespace orv::platform
