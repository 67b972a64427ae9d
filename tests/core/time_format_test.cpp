/*
 * Compares the time formatters with fixed strings for chosen instants and zones. Each test first
 * sets the zone with useZone, then builds an instant with at() and passes it to the formatters.
 * The zone lives in the TZ variable and the C library's state, which the whole process shares, so
 * the fixture saves TZ before each test and restores it afterwards. Within a test, useZone may be
 * called again for every row.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orv {
namespace {

using std::chrono::system_clock;

// Both parts are converted to the clock's own tick before they are added, so negative nanos step
// back from the second: at(0, -500000000) is half a second before 1970. duration_cast truncates,
// so the exact nanosecond expectations below need a clock that ticks in nanoseconds.
system_clock::time_point at(long long unixSeconds, long long nanos = 0)
{
    return system_clock::time_point{
        std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(unixSeconds)) +
        std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanos))};
}

constexpr long long kReference = 1136214245; // 2006-01-02T15:04:05Z

// Pins the process time zone for one test and puts the previous one back.
class TimeFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate the pointer getenv returned.
        // An unset TZ leaves saved_ empty, which differs from a TZ set to an empty string.
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
    }
    void TearDown() override
    {
        // A variable that was unset is removed again, since an empty TZ would select UTC instead
        // of the system's default zone. tzset then makes the C library reread the variable.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        }
        else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void useZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(TimeFormatTest, EveryFormatInSeveralZones)
{
    // POSIX zone strings count hours west of UTC, so their sign is the reverse of the printed
    // offset: MSK-3 gives +03:00 and EST5 gives -05:00. The CET rows carry their own daylight
    // rule, from the last Sunday of March to the last Sunday of October, so July prints +02:00 and
    // January +01:00.
    const struct {
        const char* zone;
        long long unixSeconds;
        const char* clock;
        const char* rfc3339;
        const char* fileStamp;
        const char* analysis;
        const char* day;
        const char* dayUtc;
    } cases[] = {
        {"UTC0", kReference, "15:04:05", "2006-01-02T15:04:05Z", "2006-01-02_15-04-05", "02.01.2006 15:04:05",
         "02.01.2006", "02.01.2006"},
        {"MSK-3", kReference, "18:04:05", "2006-01-02T18:04:05+03:00", "2006-01-02_18-04-05", "02.01.2006 18:04:05",
         "02.01.2006", "02.01.2006"},
        {"IST-5:30", kReference, "20:34:05", "2006-01-02T20:34:05+05:30", "2006-01-02_20-34-05", "02.01.2006 20:34:05",
         "02.01.2006", "02.01.2006"},
        {"NPT-5:45", kReference, "20:49:05", "2006-01-02T20:49:05+05:45", "2006-01-02_20-49-05", "02.01.2006 20:49:05",
         "02.01.2006", "02.01.2006"},
        {"EST5", kReference, "10:04:05", "2006-01-02T10:04:05-05:00", "2006-01-02_10-04-05", "02.01.2006 10:04:05",
         "02.01.2006", "02.01.2006"},
        {"NST3:30", kReference, "11:34:05", "2006-01-02T11:34:05-03:30", "2006-01-02_11-34-05", "02.01.2006 11:34:05",
         "02.01.2006", "02.01.2006"},
        // 2006-01-02T22:30:00Z: already the next day in Moscow.
        {"MSK-3", 1136241000, "01:30:00", "2006-01-03T01:30:00+03:00", "2006-01-03_01-30-00", "03.01.2006 01:30:00",
         "03.01.2006", "02.01.2006"},
        // 2006-01-01T02:00:00Z: still the previous year in New York.
        {"EST5", 1136080800, "21:00:00", "2005-12-31T21:00:00-05:00", "2005-12-31_21-00-00", "31.12.2005 21:00:00",
         "31.12.2005", "01.01.2006"},
        // Single-digit fields are padded: 2009-02-03T04:05:06Z.
        {"UTC0", 1233633906, "04:05:06", "2009-02-03T04:05:06Z", "2009-02-03_04-05-06", "03.02.2009 04:05:06",
         "03.02.2009", "03.02.2009"},
        // Summer and winter time of one zone: 2006-07-01T12:00:00Z and 2006-01-02T15:04:05Z.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1151755200, "14:00:00", "2006-07-01T14:00:00+02:00", "2006-07-01_14-00-00",
         "01.07.2006 14:00:00", "01.07.2006", "01.07.2006"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kReference, "16:04:05", "2006-01-02T16:04:05+01:00", "2006-01-02_16-04-05",
         "02.01.2006 16:04:05", "02.01.2006", "02.01.2006"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " @" + std::to_string(c.unixSeconds));
        useZone(c.zone);
        // A fraction of a second never rounds up into the next one.
        const auto tp = at(c.unixSeconds, 999999999);
        EXPECT_EQ(logClock(tp), c.clock);
        EXPECT_EQ(logLine(tp, "crawl started"), std::string(c.clock) + "  crawl started");
        EXPECT_EQ(rfc3339Local(tp), c.rfc3339);
        EXPECT_EQ(fileNameStamp(tp), c.fileStamp);
        // Only the dashes go and the underscore stays: 2006-01-02_15-04-05 becomes
        // 20060102_150405.
        std::string compact = c.fileStamp;
        std::erase(compact, '-');
        EXPECT_EQ(compactStamp(tp), compact);
        EXPECT_EQ(analysisDate(tp), c.analysis);
        EXPECT_EQ(dayMonthYear(tp), c.day);
        // The UTC day must ignore the zone just set; the rows that cross midnight tell it apart
        // from the local day.
        EXPECT_EQ(dayMonthYearUtc(tp), c.dayUtc);
    }
}

TEST_F(TimeFormatTest, NanosWithinTheSecondTheStampShows)
{
    useZone("UTC0");
    const struct {
        long long unixSeconds;
        long long nanos;
        const char* stamp;
        // Counted forward from the start of the shown second, so it is never negative. For -0.5 s
        // the second is -1 and the rest 500000000; rounding toward zero would show 1970 instead.
        long expectedNanos;
    } cases[] = {
        {kReference, 0, "2006-01-02_15-04-05", 0},
        {kReference, 123456789, "2006-01-02_15-04-05", 123456789},
        {kReference, 999999999, "2006-01-02_15-04-05", 999999999},
        // Half a second before 1970 lies in the last second of 1969.
        {0, -500000000, "1969-12-31_23-59-59", 500000000},
        {-1, 0, "1969-12-31_23-59-59", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        const auto tp = at(c.unixSeconds, c.nanos);
        EXPECT_EQ(fileNameStamp(tp), c.stamp);
        EXPECT_EQ(nanosWithinSecond(tp), c.expectedNanos);
    }
}

TEST_F(TimeFormatTest, LogLineKeepsMessageAsIs)
{
    useZone("UTC0");
    EXPECT_EQ(logLine(at(kReference), ""), "15:04:05  ");
    // The message's own two spaces follow the two of the separator, which makes four. The percent
    // sign and the line feed must come through unchanged, so the message cannot serve as a printf
    // format.
    EXPECT_EQ(logLine(at(kReference), "  50% done\n"), "15:04:05    50% done\n");
}

} // namespace
} // namespace orv
