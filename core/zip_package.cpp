#include "core/zip_package.h"

#include "core/atomic_file.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace orv {

namespace {

// The DOS date of 1980-01-01 (year 0 from 1980, month 1, day 1) at time 00:00.
// Set as a DOS date, not as a Unix time, which libzip would convert in the local
// time zone.
constexpr zip_uint16_t kDosEpochDate = (1u << 5) | 1u;
constexpr zip_uint16_t kDosEpochTime = 0;

// libzip turns a DOS time into a Unix time with mktime, and glibc's mktime reads
// TZ again on every call, freeing and copying its saved zone name. glibc guards
// that with a lock of its own that ThreadSanitizer does not see, so packages
// written at once on two threads look like a race to it; this lock, held for
// that one call only, makes the order visible.
std::mutex dosTimeMutex;

// zlib's own default. libzip's default is the best compression, which spends
// its time on long match searches over repetitive XML: the audit workbook of
// 100,000 pages took 43.6 s at level 9 and 8.6 s at 6 for a file 9% larger
// (level 1: 6.1 s, 26% larger than 6).
constexpr zip_uint32_t kDeflateLevel = 6;

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

Error zipError(std::string_view what, zip_error_t* error)
{
    std::string message = "zip: ";
    message += what;
    message += ": ";
    message += zip_error_strerror(error);
    return makeError(std::move(message));
}

} // namespace

namespace detail {

// A producer entry is read by libzip through producerCallback while the archive
// is closed; the callback state lives here and is reset at every finish.
struct ZipEntry {
    std::string name;
    std::string bytes;
    EntryProducer producer; // empty for an entry of bytes

    std::optional<std::uint64_t> size; // measured by the first pass
    EntryPieces pieces;
    std::string pending;
    std::size_t pendingOffset = 0;
    std::uint64_t delivered = 0;
    bool complete = false;
    std::optional<Error> failure;
    zip_error_t sourceError{};

    ZipEntry() { zip_error_init(&sourceError); }
    ZipEntry(const ZipEntry&) = delete;
    ZipEntry& operator=(const ZipEntry&) = delete;
    ~ZipEntry() { zip_error_fini(&sourceError); }

    void reset()
    {
        size.reset();
        pieces = nullptr;
        pending.clear();
        pendingOffset = 0;
        delivered = 0;
        complete = false;
        failure.reset();
        zip_error_fini(&sourceError);
        zip_error_init(&sourceError);
    }

    zip_int64_t fail(Error error)
    {
        if (!failure) {
            failure = error.wrap("zip entry " + name);
        }
        zip_error_set(&sourceError, ZIP_ER_READ, 0);
        return -1;
    }

    bool measure()
    {
        EntryPieces pass = producer();
        std::string piece;
        std::uint64_t total = 0;
        for (;;) {
            piece.clear();
            Result<bool> more = pass(piece);
            if (!more) {
                fail(more.error());
                return false;
            }
            total += piece.size();
            if (!*more) {
                break;
            }
        }
        size = total;
        return true;
    }

    zip_int64_t read(char* out, std::size_t capacity)
    {
        std::size_t copied = 0;
        while (copied < capacity) {
            if (pendingOffset == pending.size()) {
                if (complete) {
                    break;
                }
                pending.clear();
                pendingOffset = 0;
                Result<bool> more = pieces(pending);
                if (!more) {
                    return fail(more.error());
                }
                complete = !*more;
                continue;
            }
            const std::size_t count = std::min(capacity - copied, pending.size() - pendingOffset);
            std::memcpy(out + copied, pending.data() + pendingOffset, count);
            pendingOffset += count;
            copied += count;
        }
        delivered += copied;
        const bool ended = copied == 0 && complete;
        if (delivered > *size || (ended && delivered != *size)) {
            return fail(makeError("content differs between its two passes"));
        }
        return static_cast<zip_int64_t>(copied);
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&sourceError, ZIP_ER_INVAL, 0);
                return -1;
            }
            if (!size && !measure()) {
                return -1;
            }
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = *size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            if (!size && !measure()) {
                return -1;
            }
            pieces = producer();
            pending.clear();
            pendingOffset = 0;
            delivered = 0;
            complete = false;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), static_cast<std::size_t>(length));
        case ZIP_SOURCE_CLOSE:
            pieces = nullptr;
            pending = std::string();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&sourceError, data, length);
        case ZIP_SOURCE_FREE:
            return 0; // the package owns the entry
        default:
            zip_error_set(&sourceError, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

namespace {

// libzip calls this while it closes the archive; an exception must not unwind
// through its C frames, so it becomes the entry's failure.
zip_int64_t producerCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& entry = *static_cast<ZipEntry*>(userdata);
    try {
        return entry.handle(data, length, command);
    }
    catch (const std::exception& e) {
        return entry.fail(makeError(e.what()));
    }
    catch (...) {
        return entry.fail(makeError("unknown exception"));
    }
}

// Adds every entry to the open archive and closes it. On failure the archive is
// discarded (libzip removes its own temporary) and the first error is returned:
// a producer's own error before libzip's report of it.
Status writeEntries(ArchivePtr archive, const std::vector<std::unique_ptr<ZipEntry>>& entries)
{
    if (entries.empty()) {
        // libzip removes an archive left without entries instead of writing one.
        return makeError("zip: a package needs at least one entry");
    }
    const auto failed = [&](std::string_view what) -> Error {
        for (const auto& entry : entries) {
            if (entry->failure) {
                return *entry->failure;
            }
        }
        return zipError(what, zip_get_error(archive.get()));
    };
    for (const auto& entry : entries) {
        entry->reset();
        if (entry->name.empty() || entry->name.find('\0') != std::string::npos) {
            return makeError("zip: invalid entry name");
        }
        zip_source_t* source = entry->producer
                                   ? zip_source_function(archive.get(), producerCallback, entry.get())
                                   : zip_source_buffer(archive.get(), entry->bytes.data(), entry->bytes.size(), 0);
        if (source == nullptr) {
            return failed("entry " + entry->name);
        }
        const zip_int64_t index = zip_file_add(archive.get(), entry->name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return failed("entry " + entry->name);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
            return failed("entry " + entry->name);
        }
        std::unique_lock stamping(dosTimeMutex);
        const bool stamped = zip_file_set_dostime(archive.get(), at, kDosEpochTime, kDosEpochDate, 0) == 0;
        stamping.unlock();
        if (!stamped) {
            return failed("entry " + entry->name);
        }
    }
    if (zip_close(archive.get()) != 0) {
        return failed("close");
    }
    (void)archive.release(); // zip_close freed it
    return ok();
}

} // namespace
} // namespace detail

ZipPackage::ZipPackage() = default;
ZipPackage::~ZipPackage() = default;

void ZipPackage::addEntry(std::string name, std::string bytes)
{
    auto entry = std::make_unique<detail::ZipEntry>();
    entry->name = std::move(name);
    entry->bytes = std::move(bytes);
    entries_.push_back(std::move(entry));
}

void ZipPackage::addEntry(std::string name, EntryProducer producer)
{
    auto entry = std::make_unique<detail::ZipEntry>();
    entry->name = std::move(name);
    entry->producer = std::move(producer);
    entries_.push_back(std::move(entry));
}

std::size_t ZipPackage::entryCount() const
{
    return entries_.size();
}

Result<std::string> ZipPackage::finishToMemory()
{
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        Error failure = zipError("create", &error);
        zip_error_fini(&error);
        return failure;
    }
    ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        Error failure = zipError("create", &error);
        zip_error_fini(&error);
        return failure;
    }
    zip_error_fini(&error);
    zip_source_keep(buffer.get()); // the archive holds one reference, we hold ours

    if (Status written = detail::writeEntries(std::move(archive), entries_); !written) {
        return written.error();
    }

    if (zip_source_open(buffer.get()) != 0) {
        return zipError("read back", zip_source_error(buffer.get()));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        zip_source_close(buffer.get());
        return zipError("read back", zip_source_error(buffer.get()));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const zip_int64_t got = zip_source_read(buffer.get(), bytes.data() + filled, bytes.size() - filled);
        if (got <= 0) {
            zip_source_close(buffer.get());
            return zipError("read back", zip_source_error(buffer.get()));
        }
        filled += static_cast<std::size_t>(got);
    }
    zip_source_close(buffer.get());
    return bytes;
}

Status ZipPackage::finishToFile(const std::filesystem::path& path, unsigned mode)
{
    return writeFileAtomicByName(path, mode, [&](const std::filesystem::path& temp) -> Status {
        int code = 0;
        ArchivePtr archive(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            Error failure = zipError("create", &error);
            zip_error_fini(&error);
            return failure.wrap("write " + path.string());
        }
        if (Status written = detail::writeEntries(std::move(archive), entries_); !written) {
            return written.error().wrap("write " + path.string());
        }
        return ok();
    });
}

} // namespace orv
