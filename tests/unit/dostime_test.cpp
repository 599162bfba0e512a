// TarTimeToDosTime: the packed date and time word of a tar time.
#include <gtest/gtest.h>

#include <cstdint>

#include "listing/listing.h"

namespace {

struct TimeCase {
    uint32_t seconds;
    uint16_t date;
    uint16_t time;
    const char *reads;
};

// Packs fields the way the host reads them.
uint32_t Packed(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                uint32_t second) {
    const uint32_t date = (year - 1980) << 9 | month << 5 | day;
    const uint32_t time = hour << 11 | minute << 5 | second / 2;
    return date << 16 | time;
}

// The proleptic Gregorian date of a day count from 1970-01-01, by the
// era-based method (400-year eras of 146097 days): independent of the
// four-year cycles the filter uses.
void CivilFromDays(int64_t z, uint32_t *year, uint32_t *month, uint32_t *day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<uint32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<uint32_t>(m);
    *day = static_cast<uint32_t>(d);
}

// The packed word an independent calendar gives; times before 1980 keep
// their time of day on the date 1980-01-01.
uint32_t Expected(uint32_t seconds) {
    const uint32_t secondOfDay = seconds % 86400;
    uint32_t year = 1980, month = 1, day = 1;
    if (seconds >= 315532800u) CivilFromDays(seconds / 86400, &year, &month, &day);
    return Packed(year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

TEST(DosTime, ConvertsTheTableOfKnownTimes) {
    const TimeCase cases[] = {
        {0, 0x0021, 0x0000, "1970-01-01 00:00:00 shown as 1980-01-01"},
        {3600, 0x0021, 0x0800, "1970-01-01 01:00:00 keeps its time of day"},
        {315532799, 0x0021, 0xBF7D, "1979-12-31 23:59:59: 1980 date, time kept, odd second down"},
        {315532800, 0x0021, 0x0000, "1980-01-01 00:00:00"},
        {315532801, 0x0021, 0x0000, "odd second rounded down"},
        {946684799, 0x279F, 0xBF7D, "1999-12-31 23:59:58"},
        {951827696, 0x285D, 0x645C, "2000-02-29 12:34:56, 2000 is a leap year"},
        {951868800, 0x2861, 0x0000, "2000-03-01"},
        {1234567890, 0x3A4D, 0xBBEF, "2009-02-13 23:31:30"},
        {4107542399u, 0xF05C, 0xBF7D, "2100-02-28 23:59:58"},
        {4107542400u, 0xF061, 0x0000, "2100-03-01 00:00:00: 2100 is not a leap year"},
        {4294967295u, 0xFC47, 0x3387, "2106-02-07 06:28:14, the largest input"},
    };
    for (const TimeCase &c : cases) {
        const uint32_t packed = tarflt::TarTimeToDosTime(c.seconds);
        EXPECT_EQ(packed >> 16, c.date) << c.seconds << ": " << c.reads;
        EXPECT_EQ(packed & 0xFFFF, c.time) << c.seconds << ": " << c.reads;
    }
}

// Regression: 2100 was counted as a leap year, so every time from
// 2100-03-01 on read a day early (4107542400 gave 2100-02-29).
TEST(DosTime, NeverProducesTheDay2100February29) {
    for (uint32_t seconds = 4107542400u - 3 * 86400; seconds < 4107542400u + 3 * 86400;
         seconds += 3600) {
        const uint32_t date = tarflt::TarTimeToDosTime(seconds) >> 16;
        EXPECT_NE(date, (2100u - 1980) << 9 | 2 << 5 | 29) << seconds;
    }
}

TEST(DosTime, AgreesWithAnIndependentCalendarEveryDayFrom1970To2106) {
    // Each day once, at a time of day that walks through the day.
    for (uint64_t day = 0; day * 86400 <= 0xFFFFFFFFu; ++day) {
        const uint64_t seconds = day * 86400 + (day * 7919) % 86400;
        if (seconds > 0xFFFFFFFFu) break;
        const auto s = static_cast<uint32_t>(seconds);
        ASSERT_EQ(tarflt::TarTimeToDosTime(s), Expected(s)) << "seconds " << s;
    }
}

TEST(DosTime, AgreesWithAnIndependentCalendarAcrossTheWholeRange) {
    // A prime stride visits every second of the day and every year.
    for (uint64_t seconds = 0; seconds <= 0xFFFFFFFFu; seconds += 999983) {
        const auto s = static_cast<uint32_t>(seconds);
        ASSERT_EQ(tarflt::TarTimeToDosTime(s), Expected(s)) << "seconds " << s;
    }
    EXPECT_EQ(tarflt::TarTimeToDosTime(0xFFFFFFFFu), Expected(0xFFFFFFFFu));
}

}  // namespace
