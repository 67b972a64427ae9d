#pragma once

// Crawl files in the audits folder: listing them newest first, and confining a
// crawl-file path that arrives from outside (a route's query) to that folder.
//
// Confinement is real, not only lexical: a relative path is taken inside the
// audits folder, the containing folders are resolved through their links and
// must stay inside it, and a link in last place must point inside it too. The
// file is then opened by walking from the audits folder's descriptor one folder
// at a time without following any link, so a folder swapped for a link between
// the check and the open cannot lead outside; the file itself is not a link and
// must be a regular file. Paths holding control characters are refused outright.
//
// Nothing here keeps state or takes a lock; any thread may call it.

#include "core/result.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kCrawlFileSuffix = ".wrcrawl.json";

inline constexpr std::string_view kCrawlFileNotFound = "crawl file not found";
inline constexpr std::string_view kCrawlFileOutside = "crawl file must be inside audits folder";
inline constexpr std::string_view kCrawlFileUnsupported = "unsupported crawl file";

// Regular files in the audits folder whose names end in the suffix exactly as
// written (lower case), newest modification time first, equal times by name;
// at most `maxCount` of them when it is above 0.
std::vector<std::string> latestCrawlFiles(int maxCount);
// The first of latestCrawlFiles, or "" when there is none.
std::string latestCrawlFile();

// The absolute path of an allowed crawl file; a blank path means the newest
// one. Does not test that the file exists.
Result<std::string> safeCrawlFilePath(std::string_view path);

// Opens a file that safeCrawlFilePath allowed for reading. Refuses a link
// anywhere below the audits folder (a folder that is one: kCrawlFileOutside) and
// anything that is not a regular file (a FIFO is never waited on).
Result<platform::UniqueFd> openCrawlFileBytes(const std::string& path);

// The size of a file openCrawlFileBytes opened, as it stands now; a failure
// gives the system's error naming `path`.
Result<std::uint64_t> crawlFileSize(int fd, const std::string& path);

// The next bytes of a file openCrawlFileBytes opened: up to `room` of them,
// 0 at its end; a failed read gives the system's error naming `path`.
Result<std::size_t> readCrawlFileBytes(int fd, const std::string& path, char* into, std::size_t room);

} // namespace orv
