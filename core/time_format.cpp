/*
 * Turns a system clock time point into fixed-layout text, or into the nanoseconds past its second.
 * The formatters share one path: wholeSeconds floors the time, brokenDown splits it into calendar
 * fields, and snprintf prints those into a buffer on the stack. nanosWithinSecond subtracts the
 * same floored value, so its result fits the second that the stamps print.
 */
#include "core/time_format.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orv {

namespace {

using Clock = std::chrono::system_clock;

// Seconds are floored, not truncated, so that a time before 1970 shows the
// second it lies in and nanosWithinSecond stays non-negative.
std::chrono::seconds wholeSeconds(Clock::time_point tp)
{
    // Half a second before 1970 gives -1 here; a plain duration_cast would give 0.
    return std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch());
}

std::tm brokenDown(Clock::time_point tp, bool local)
{
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds(tp).count());
    // A nanosecond clock spans a few centuries around 1970, which never
    // overflows the year of struct tm, so these cannot fail.
    std::tm parts{};
    // The _r variants fill the caller's struct instead of a static one, so concurrent calls cannot
    // overwrite each other's fields.
    if (local) {
        localtime_r(&seconds, &parts);
    }
    else {
        gmtime_r(&seconds, &parts);
    }
    return parts;
}

std::string dayMonthYearOf(const std::tm& parts)
{
    char buffer[64];
    // tm_mon counts from 0 and tm_year from 1900: fields 2, 0 and 106 print as "02.01.2006".
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900);
    return buffer;
}

} // namespace

std::string logClock(Clock::time_point tp)
{
    const std::tm parts = brokenDown(tp, true);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::string logLine(Clock::time_point tp, std::string_view message)
{
    std::string line = logClock(tp);
    line += "  ";
    line += message;
    return line;
}

std::string rfc3339Local(Clock::time_point tp)
{
    const std::tm parts = brokenDown(tp, true);
    char buffer[96];
    // The count excludes the terminating null. The text is copied out at once because the buffer
    // is reused for the offset.
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string text(buffer, static_cast<std::size_t>(length));
    // Historic zones have offsets with seconds; RFC 3339 has no place for them.
    const long offsetMinutes = parts.tm_gmtoff / 60;
    // The division truncates toward zero, so an offset under a minute on either side also ends in
    // "Z".
    if (offsetMinutes == 0) {
        text += 'Z';
        return text;
    }
    // The sign is printed on its own, since / and % would both carry it: -12600 s is -210 minutes,
    // magnitude 210, printed "-03:30".
    const long magnitude = std::labs(offsetMinutes);
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    text += buffer;
    return text;
}

std::string fileNameStamp(Clock::time_point tp)
{
    const std::tm parts = brokenDown(tp, true);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d_%02d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::string compactStamp(Clock::time_point tp)
{
    const std::tm parts = brokenDown(tp, true);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d_%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

long nanosWithinSecond(Clock::time_point tp)
{
    // Never negative: 0.25 s before 1970 floors to -1 s, which leaves 750000000.
    const auto within = tp.time_since_epoch() - wholeSeconds(tp);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(within).count());
}

std::string analysisDate(Clock::time_point tp)
{
    const std::tm parts = brokenDown(tp, true);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::string dayMonthYear(Clock::time_point tp)
{
    return dayMonthYearOf(brokenDown(tp, true));
}

std::string dayMonthYearUtc(Clock::time_point tp)
{
    return dayMonthYearOf(brokenDown(tp, false));
}

} // namespace orv
