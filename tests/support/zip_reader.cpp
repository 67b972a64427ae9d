/*
 * Reads a ZIP archive held in memory in two separate ways, so that tests can check both its
 * contents and its exact header bytes. One way lets libzip open the bytes with its consistency
 * checks on and unpack each entry in turn. The other finds the end record itself, follows it to
 * the central directory and looks from there into each local header. The two share no state and
 * report trouble differently: the first through an error text, the second through a flag that
 * stays false until the whole walk has succeeded.
 */
#include "tests/support/zip_reader.h"

#include <zip.h>

#include <memory>

namespace orv::test {

namespace {

// Builds the number from its highest byte down, so the bytes 34 12 with width 2 give 0x1234. The
// cast to unsigned char keeps a byte above 0x7f from spreading its sign over the upper bits.
// Callers must check first that all the bytes lie inside the view, and width can be at most 4.
std::uint32_t readLE(std::string_view bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

} // namespace

// The error string must arrive empty, since the loop also uses it as its stop signal: old text
// would end the reading after the first entry. An entry whose data fails midway is still returned
// with the bytes read so far.
std::vector<ZipEntryRead> readZipEntries(std::string_view bytes, std::string& error)
{
    std::vector<ZipEntryRead> entries;
    zip_error_t zipError;
    zip_error_init(&zipError);
    // The 0 tells libzip not to free the buffer, so the bytes stay the caller's and must live
    // until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zipError);
    if (source == nullptr) {
        error = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return entries;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zipError);
    if (archive == nullptr) {
        error = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        // A successful open hands the source over to the archive; only after a failed one does it
        // have to be freed here.
        zip_source_free(source);
        return entries;
    }
    zip_error_fini(&zipError);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) {
            error = zip_strerror(archive);
            break;
        }
        ZipEntryRead entry;
        entry.name = stat.name;
        entry.method = stat.comp_method;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (file == nullptr) {
            error = zip_strerror(archive);
            break;
        }
        char buffer[8192];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
            entry.data.append(buffer, static_cast<std::size_t>(got));
        }
        if (got < 0) {
            error = zip_file_strerror(file);
        }
        zip_fclose(file);
        entries.push_back(std::move(entry));
        if (!error.empty()) {
            break;
        }
    }
    // Closes the archive without writing anything and frees the source with it.
    zip_discard(archive);
    return entries;
}

// Every early return leaves valid false, with the entries read up to that point still in the list.
ZipRawArchive parseZipHeaders(std::string_view bytes)
{
    ZipRawArchive archive;
    constexpr std::size_t kEndSize = 22;
    if (bytes.size() < kEndSize) {
        return archive;
    }
    // The end record sits at the very end when the archive has no comment;
    // otherwise search back for its signature.
    std::size_t end = bytes.size() - kEndSize;
    // With a comment of 5 bytes the record starts 27 bytes before the end, so the search steps
    // back five times.
    while (readLE(bytes, end, 4) != 0x06054b50) {
        if (end == 0) {
            return archive;
        }
        --end;
    }
    const std::uint32_t count = readLE(bytes, end + 10, 2);
    std::size_t at = readLE(bytes, end + 16, 4);
    archive.commentLength = static_cast<std::uint16_t>(readLE(bytes, end + 20, 2));
    for (std::uint32_t i = 0; i < count; ++i) {
        // The 46 fixed bytes must fit before any field of them is read.
        if (at + 46 > bytes.size() || readLE(bytes, at, 4) != 0x02014b50) {
            return archive;
        }
        ZipRawEntry entry;
        entry.flags = static_cast<std::uint16_t>(readLE(bytes, at + 8, 2));
        entry.method = static_cast<std::uint16_t>(readLE(bytes, at + 10, 2));
        entry.dosTime = static_cast<std::uint16_t>(readLE(bytes, at + 12, 2));
        entry.dosDate = static_cast<std::uint16_t>(readLE(bytes, at + 14, 2));
        const std::uint32_t nameLength = readLE(bytes, at + 28, 2);
        entry.centralExtraLength = static_cast<std::uint16_t>(readLE(bytes, at + 30, 2));
        entry.commentLength = static_cast<std::uint16_t>(readLE(bytes, at + 32, 2));
        const std::size_t local = readLE(bytes, at + 42, 4);
        // The order matters: the signature is read only once the 30 fixed bytes of the local
        // header are known to fit.
        if (at + 46 + nameLength > bytes.size() || local + 30 > bytes.size() || readLE(bytes, local, 4) != 0x04034b50) {
            return archive;
        }
        entry.name = std::string(bytes.substr(at + 46, nameLength));
        // The local header has an extra field of its own, whose length may differ from the central
        // one.
        entry.localExtraLength = static_cast<std::uint16_t>(readLE(bytes, local + 28, 2));
        // A name of 5 bytes without extra field or comment moves on by 51.
        at += 46 + nameLength + entry.centralExtraLength + entry.commentLength;
        archive.entries.push_back(std::move(entry));
    }
    archive.valid = true;
    return archive;
}

} // namespace orv::test
