#include "crawler/audit_paths.h"

#include "core/atomic_file.h"
#include "core/audits_dir.h"
#include "core/text.h"
#include "core/time_format.h"
#include "net/url.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace orv {

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A single plain component: no separator, not "." or "..", not empty.
bool isPlainComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Created one component at a time so that each new folder gets 0755 whatever
// the umask says.
bool makeFolders(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return true;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir && !makeFolders(dir.parent_path())) {
        return false;
    }
    if (::mkdir(dir.c_str(), 0755) == 0) {
        ::chmod(dir.c_str(), 0755);
        return true;
    }
    return std::filesystem::is_directory(dir, ec);
}

// A host, or any text, as a file name may carry it: characters outside
// [A-Za-z0-9.-] become "_", at most kAuditHostPartLimit bytes, never "." or "..".
std::string cleanedHostPart(std::string_view text)
{
    std::string host(text.substr(0, kAuditHostPartLimit));
    for (char& c : host) {
        if (!isNameChar(c)) {
            c = '_';
        }
    }
    if (host == "." || host == "..") {
        return "audit";
    }
    return host;
}

} // namespace

std::string auditHostPart(std::string_view siteAddress)
{
    auto parsed = parseURL(siteAddress);
    if (!parsed || parsed->hostNoPort().empty()) {
        return "audit";
    }
    // The parser already gives a non-ASCII host in its punycode form.
    return cleanedHostPart(parsed->hostNoPort());
}

std::string auditDownloadName(std::string_view siteAddress, std::string_view suffix)
{
    std::string host;
    if (!siteAddress.empty()) {
        auto parsed = parseURL(siteAddress);
        host = parsed ? cleanedHostPart(parsed->hostNoPort()) : cleanedHostPart(siteAddress);
    }
    return host + std::string(suffix);
}

std::string auditBaseNameAt(std::string_view siteAddress, std::chrono::system_clock::time_point when)
{
    std::string name = auditHostPart(siteAddress);
    name += '_';
    name += fileNameStamp(when);
    name += '_';
    name += std::to_string(nanosWithinSecond(when));
    return (auditsDir() / name).string();
}

std::string auditBaseName(std::string_view siteAddress)
{
    return auditBaseNameAt(siteAddress, std::chrono::system_clock::now());
}

std::string writeAuditArtifact(std::string_view kind, std::string_view key, std::string_view extension,
                               std::string_view data)
{
    if (data.empty() || !isPlainComponent(kind) || extension.find('/') != std::string_view::npos) {
        return {};
    }
    const std::filesystem::path folder = auditsDir() / "artifacts" / std::string(kind);
    if (!makeFolders(folder)) {
        return {};
    }
    std::string digest = shortSHA256(key);
    if (digest.empty()) {
        // A blank key gets a name of its own on every call.
        const auto now = std::chrono::system_clock::now();
        digest = shortSHA256(rfc3339Local(now) + "." + std::to_string(nanosWithinSecond(now)) + " " +
                             std::to_string(now.time_since_epoch().count()));
    }
    const std::filesystem::path file = folder / (digest + std::string(extension));
    if (!writeFileAtomic(file, data, 0644)) {
        return {};
    }
    return file.string();
}

} // namespace orv
