#pragma once

// Reading ZIP packages back in tests: the entries through libzip, and the raw
// header fields that libzip does not show, straight from the bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

struct ZipEntryRead {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
};

// The entries in archive order, read with libzip; `error` gets libzip's text
// when it refuses the archive or an entry.
std::vector<ZipEntryRead> readZipEntries(std::string_view bytes, std::string& error);

struct ZipRawEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint16_t localExtraLength = 0;
    std::uint16_t centralExtraLength = 0;
    std::uint16_t commentLength = 0;
};

struct ZipRawArchive {
    bool valid = false; // false when a signature or length does not fit
    std::vector<ZipRawEntry> entries;
    std::uint16_t commentLength = 0;
};

// The central directory and each entry's local header, walked byte by byte.
ZipRawArchive parseZipHeaders(std::string_view bytes);

} // namespace orv::test
