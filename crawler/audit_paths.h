#pragma once

// Names and stored files in the audits folder (core/audits_dir.h). Nothing here
// keeps state; any thread may call these at any time.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// The longest host part a base name carries, in bytes.
inline constexpr std::size_t kAuditHostPartLimit = 100;

// The audits folder joined with "<host>_<YYYY-MM-DD>_<HH-MM-SS>_<nanoseconds>" in
// local time, without an extension: the caller appends its suffix. The host is
// the address's host without port, in ASCII (punycode) form, letter case kept,
// with every character outside [A-Za-z0-9.-] written as "_"; "audit" when the
// address has no host.
std::string auditBaseName(std::string_view siteAddress);

// Stores `data` as audits/artifacts/<kind>/<digest of key><extension>, replacing
// an earlier file of the same kind and key, and gives its path; "" when the data
// are empty or the file cannot be written.
std::string writeAuditArtifact(std::string_view kind, std::string_view key, std::string_view extension,
                               std::string_view data);

// The host part of a base name alone.
std::string auditHostPart(std::string_view siteAddress);

// The name a download of the audit goes out under: the address's host without
// port or IPv6 brackets (the whole address when it does not parse; nothing when
// it is empty), cleaned as the host part of a base name is, then `suffix`. Safe
// to put between the quotes of a Content-Disposition file name.
std::string auditDownloadName(std::string_view siteAddress, std::string_view suffix);

// The base name for a given moment, so a test can fix the clock.
std::string auditBaseNameAt(std::string_view siteAddress, std::chrono::system_clock::time_point when);

} // namespace orv
