#pragma once
// The audits folder: crawl files, exports, reports and stored page bodies.
//
// ORVANTA_AUDITS_DIR, when set to a non-empty path, names it. Otherwise it is
// "Orvanta/audits" in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share), where a rebuild or a reinstall of the program never reaches;
// only when no data folder can be named is it "audits" beside the executable.
// Every call creates the folder (mode 0755) when it is missing; a failure is
// ignored and met by whoever writes into it. Holds no state; any thread may
// call it.
#include <filesystem>

namespace orv {

// The program's first argument, for when the system cannot name the running
// executable. Set once by main before any other thread starts.
void setProgramArgument(const char* argv0);

std::filesystem::path auditsDir();

// Where builds before the data folder kept the audits folder: "audits" beside
// the running executable. Empty when the executable cannot be named.
std::filesystem::path legacyAuditsDir();

// The audits folder in the user's data folder, whatever ORVANTA_AUDITS_DIR
// says; empty when no data folder can be named. Creates nothing.
std::filesystem::path dataAuditsDir();

// Whether ORVANTA_AUDITS_DIR names the folder.
bool auditsDirFromEnvironment();

} // namespace orv
