#pragma once

// Time stamps as the program shows and stores them. All but dayMonthYearUtc
// show local time in the process zone (TZ) as of the last tzset(); every
// function is safe to call from any thread.

#include <chrono>
#include <string>
#include <string_view>

namespace orv {

// "15:04:05", the prefix of a log line.
std::string logClock(std::chrono::system_clock::time_point tp);

// The clock, two spaces, the message.
std::string logLine(std::chrono::system_clock::time_point tp, std::string_view message);

// "2006-01-02T15:04:05+03:00" to the second; "Z" replaces a zero offset.
std::string rfc3339Local(std::chrono::system_clock::time_point tp);

// "2006-01-02_15-04-05": sorts like the time and is safe in any file system.
std::string fileNameStamp(std::chrono::system_clock::time_point tp);

// "20060102_150405": the same moment with no separators but the underscore, for
// names that may hold only letters, digits, "_" and "-".
std::string compactStamp(std::chrono::system_clock::time_point tp);

// The nanoseconds (0..999999999) past the second that fileNameStamp shows for
// the same time point, for names that must not collide within one second.
long nanosWithinSecond(std::chrono::system_clock::time_point tp);

// "02.01.2006 15:04:05".
std::string analysisDate(std::chrono::system_clock::time_point tp);

// "02.01.2006" in local time and in UTC.
std::string dayMonthYear(std::chrono::system_clock::time_point tp);
std::string dayMonthYearUtc(std::chrono::system_clock::time_point tp);

} // namespace orv
