#include "crawler/audit_paths.h"

#include "core/atomic_file.h"
#include "core/audits_dir.h"
#include "core/text.h"
#include "core/time_format.h"
#include "crawler/url.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace orv {

std::string auditBaseName(std::string_view siteAddress)
{
    std::string host = "audit";
    if (auto parsed = parseURL(siteAddress); parsed && !parsed->hostNoPort().empty()) {
        host = std::string(parsed->hostNoPort());
        for (char& c : host) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
                c = '_';
            }
        }
    }
    auto now = std::chrono::system_clock::now();
    std::string name = host + "_" + fileNameStamp(now) + "_" + std::to_string(nanosWithinSecond(now));
    return (auditsDir() / name).string();
}

std::string writeAuditArtifact(std::string_view kind, std::string_view key, std::string_view extension,
                               std::string_view data)
{
    if (data.empty()) {
        return {};
    }
    std::filesystem::path folder = auditsDir() / "artifacts" / std::string(kind);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return {};
    }
    std::filesystem::path file = folder / (shortSHA256(key) + std::string(extension));
    if (!writeFileAtomic(file, data, 0644)) {
        return {};
    }
    return file.string();
}

} // namespace orv
