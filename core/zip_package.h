#pragma once

// ZIP packages for the Office files (DOCX, XLSX) on libzip. Entries are
// collected first and compressed when the package is finished, each with
// Deflate at zlib's default level, carrying only its name: no comment, no
// extra field, and the same time for every entry (1980-01-01 00:00, the DOS
// epoch, whatever the time zone), so equal entries give equal bytes.
//
// One package is used by one thread; packages share nothing.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

namespace detail {
struct ZipEntry;
}

// One pass over an entry's content: each call appends the next piece to `out`
// (possibly nothing) and returns true while more follows, false once the
// content is complete. An error ends the package with that error.
using EntryPieces = std::function<Result<bool>(std::string& out)>;

// Starts a fresh pass over an entry's content. It is called twice while the
// package is finished: once to measure the content, whose size the entry's
// header must carry up front (an entry of unknown size would need a Zip64 extra
// field), and once while it is compressed. Both passes must give the same bytes;
// when they differ the package fails.
using EntryProducer = std::function<EntryPieces()>;

class ZipPackage {
public:
    ZipPackage();
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // Entries keep the order they are added in. A name used twice fails the
    // package when it is finished.
    void addEntry(std::string name, std::string bytes);
    // The producer, and whatever it reads, must stay valid until the package is
    // finished; it runs on the finishing thread.
    void addEntry(std::string name, EntryProducer producer);

    std::size_t entryCount() const;

    // The whole archive as bytes.
    Result<std::string> finishToMemory();

    // The archive written to `path` the way writeFileAtomic writes a file: into
    // the hidden temporary file beside it (libzip's own temporary lies beside
    // that one), renamed to `path` only after the archive was closed without
    // error. Nothing is left under `path` or beside it when this fails.
    Status finishToFile(const std::filesystem::path& path, unsigned mode);

private:
    std::vector<std::unique_ptr<detail::ZipEntry>> entries_;
};

} // namespace orv
