#include "core/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

std::string systemReason(int error)
{
    char buffer[256];
    // GNU strerror_r: may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

Error writeError(const std::filesystem::path& path, std::string_view reason)
{
    std::string message = "write ";
    message += path.string();
    message += ": ";
    message += reason;
    return makeError(std::move(message));
}

std::string randomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(12, ' ');
    for (char& c : suffix) {
        c = kAlphabet[pick(engine)];
    }
    return suffix;
}

// Owns the temporary file until it is renamed into place; the destructor closes
// and removes whatever was not committed, including when an exception unwinds.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    // Returns 0 or the errno of the failure.
    int create(const std::filesystem::path& target, unsigned mode)
    {
        std::string prefix = "."; // built step by step: GCC 12 warns falsely on "." + string at -O2
        prefix += target.filename().string();
        prefix += ".tmp";
        // A collision needs two writers drawing the same 12 random characters;
        // retrying a few times only guards against a broken random source.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::filesystem::path candidate = target.parent_path() / (prefix + randomSuffix());
            const int fd =
                ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
            if (fd >= 0) {
                fd_ = fd;
                path_ = std::move(candidate);
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // For a writer that replaces the file by name: closes the descriptor and
    // returns the permission bits the file was created with, or -1 with errno set.
    int releaseForName()
    {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return -1;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            return -1;
        }
        return static_cast<int>(info.st_mode & 07777);
    }

    // After a writer put the content under path() by name: opens what is there
    // now (never through a link), gives it `permissions`, then commits it.
    int commitByName(const std::filesystem::path& target, int permissions)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        fd_ = fd;
        if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) {
            return errno;
        }
        return commit(target);
    }

    // Syncs, closes and renames over `target`. Returns 0 or the errno.
    int commit(const std::filesystem::path& target)
    {
        if (const int error = syncAndClose(); error != 0) {
            return error;
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return errno;
        }
        path_.clear();
        return 0;
    }

    // Syncs, closes and links under `target` unless that name exists (EEXIST);
    // the temporary name goes away either way. Returns 0 or the errno.
    int commitNew(const std::filesystem::path& target)
    {
        if (const int error = syncAndClose(); error != 0) {
            return error;
        }
        if (::link(path_.c_str(), target.c_str()) != 0) {
            return errno;
        }
        ::unlink(path_.c_str());
        path_.clear();
        return 0;
    }

private:
    int syncAndClose()
    {
        if (::fsync(fd_) != 0) {
            return errno;
        }
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) != 0 ? errno : 0;
    }

    int fd_ = -1;
    std::filesystem::path path_;
};

// A buffered stream buffer over a file descriptor that keeps the errno of the
// first failed write, which std::ostream alone would reduce to badbit.
class FdStreamBuf : public std::streambuf {
public:
    explicit FdStreamBuf(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    int error() const { return error_; }

protected:
    int_type overflow(int_type ch) override
    {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        // Large pieces bypass the buffer instead of being copied through it.
        if (count >= static_cast<std::streamsize>(buffer_.size())) {
            if (!drain() || !writeAll(fd_, std::string_view(data, static_cast<std::size_t>(count)), error_)) {
                return 0;
            }
            return count;
        }
        return std::streambuf::xsputn(data, count);
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        if (error_ != 0) {
            return false;
        }
        const auto pending = static_cast<std::size_t>(pptr() - pbase());
        if (pending > 0 && !writeAll(fd_, std::string_view(pbase(), pending), error_)) {
            return false;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

    int fd_;
    int error_ = 0;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

Status writeBytes(const std::filesystem::path& path, int fd, std::string_view bytes)
{
    int error = 0;
    if (!writeAll(fd, bytes, error)) {
        return writeError(path, systemReason(error));
    }
    return ok();
}

template <class WriteContent>
Status writeThroughTemp(const std::filesystem::path& path, unsigned mode, WriteContent&& writeContent)
{
    if (path.filename().empty()) {
        return writeError(path, "no file name");
    }
    TempFile temp;
    if (const int error = temp.create(path, mode); error != 0) {
        return writeError(path, systemReason(error));
    }
    if (Status written = writeContent(temp.fd()); !written) {
        return written;
    }
    if (const int error = temp.commit(path); error != 0) {
        return writeError(path, systemReason(error));
    }
    return ok();
}

} // namespace

bool writeAll(int fd, std::string_view bytes, int& error)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Status writeFileAtomicByName(const std::filesystem::path& path, unsigned mode,
                             const std::function<Status(const std::filesystem::path& temp)>& write)
{
    if (path.filename().empty()) {
        return writeError(path, "no file name");
    }
    TempFile temp;
    if (const int error = temp.create(path, mode); error != 0) {
        return writeError(path, systemReason(error));
    }
    const int permissions = temp.releaseForName();
    if (permissions < 0) {
        return writeError(path, systemReason(errno));
    }
    if (Status written = write(temp.path()); !written) {
        return written;
    }
    if (const int error = temp.commitByName(path, permissions); error != 0) {
        return writeError(path, systemReason(error));
    }
    return ok();
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode)
{
    return writeThroughTemp(path, mode, [&](int fd) { return writeBytes(path, fd, bytes); });
}

Result<bool> writeNewFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode)
{
    if (path.filename().empty()) {
        return writeError(path, "no file name");
    }
    TempFile temp;
    if (const int error = temp.create(path, mode); error != 0) {
        return writeError(path, systemReason(error));
    }
    if (Status written = writeBytes(path, temp.fd(), bytes); !written) {
        return written.error();
    }
    if (const int error = temp.commitNew(path); error != 0) {
        if (error == EEXIST) {
            return false;
        }
        return writeError(path, systemReason(error));
    }
    return true;
}

Status writeFileAtomic(const std::filesystem::path& path, unsigned mode,
                       const std::function<Status(std::ostream&)>& produce)
{
    return writeThroughTemp(path, mode, [&](int fd) -> Status {
        FdStreamBuf buffer(fd);
        std::ostream stream(&buffer);
        if (Status produced = produce(stream); !produced) {
            return produced.error().wrap("write " + path.string());
        }
        stream.flush();
        if (buffer.error() != 0) {
            return writeError(path, systemReason(buffer.error()));
        }
        if (!stream) {
            return writeError(path, "output stream failed");
        }
        return ok();
    });
}

} // namespace orv
