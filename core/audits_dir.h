#pragma once
// The audits folder: crawl files, exports, reports and stored page bodies.
//
// ORVANTA_AUDITS_DIR, when set to a non-empty path, names it. Otherwise it is
// "audits" beside the executable when that folder can be written (a portable
// install), else "Orvanta/audits" under the user's data folder. Every call
// creates the folder (mode 0755) when it is missing; a failure is ignored and
// met by whoever writes into it. Holds no state; any thread may call it.
#include <filesystem>

namespace orv {

// The program's first argument, for when the system cannot name the running
// executable. Set once by main before any other thread starts.
void setProgramArgument(const char* argv0);

std::filesystem::path auditsDir();

} // namespace orv
