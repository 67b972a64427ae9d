#pragma once

// Names of the files an audit leaves in the audits folder.

#include <string>
#include <string_view>

namespace orv {

// The audits folder joined with "<host>_<date>_<time>_<nanoseconds>".
std::string auditBaseName(std::string_view siteAddress);

// Writes a stored page body under artifacts/<kind>/; empty on failure or empty data.
std::string writeAuditArtifact(std::string_view kind, std::string_view key, std::string_view extension,
                               std::string_view data);

} // namespace orv
