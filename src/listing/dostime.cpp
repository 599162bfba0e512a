// Conversion of a tar time (seconds since 1970-01-01 00:00:00 UTC) into the
// host's packed date and time word. Pure arithmetic: no time zone.
#include "listing.h"

namespace tarflt {
namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kMinutesPerHour = 60;
// Days from 1970-01-01 to 1980-01-01, the first date the packed word holds.
constexpr uint32_t kDaysBefore1980 = 3652;
// Four years from a leap year on: 366 + 3 * 365 days.
constexpr uint32_t kDaysPerCycle = 1461;
constexpr uint32_t kDaysPerLeapYear = 366;
constexpr uint32_t kDaysPerYear = 365;
constexpr uint32_t kMonths = 12;

// Within the packed word's years (1980 to 2107) the four-year cycles miss
// one Gregorian exception: 2100 is not a leap year. Every day from
// 2100-03-01 on is counted one further, as if 2100-02-29 existed, so the
// cycles stay exact and no real day lands on the day that does not exist.
// 2100-03-01 is day 43889 counted from 1980-01-01.
constexpr uint32_t kFirstDayAfterFeb2100 = 43889;

// Month lengths: a common year, then a leap year.
constexpr uint16_t kMonthDays[2 * kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                              31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Packed fields: year since 1980 in bits 31..25 of the word (9..15 of the
// date), month in bits 8..5 of the date, day in 4..0; the time holds the
// hour in bits 15..11, the minute in 10..5 and the second / 2 in 4..0.
constexpr uint32_t kYearUnit = 512, kMonthUnit = 32;
constexpr uint32_t kFirstMonthFirstDay = kMonthUnit + 1;  // month 1, day 1
constexpr uint32_t kHourUnit = 2048, kMinuteUnit = 32;

}  // namespace

// Converts `seconds` (any 32-bit value; the largest falls in 2106, inside
// the 7-bit year field) into date * 65536 + time. A time before 1980 gets
// the date 1980-01-01 and keeps its own time of day.
uint32_t TarTimeToDosTime(uint32_t seconds) {
    const uint32_t days = seconds / kSecondsPerDay;
    const uint32_t secondOfDay = seconds % kSecondsPerDay;
    const uint32_t minuteOfDay = secondOfDay / kSecondsPerMinute;
    const uint32_t second = secondOfDay % kSecondsPerMinute;
    const uint32_t hour = minuteOfDay / kMinutesPerHour;
    const uint32_t minute = minuteOfDay % kMinutesPerHour;

    uint32_t d = days >= kDaysBefore1980 ? days - kDaysBefore1980 : 0;
    if (d >= kFirstDayAfterFeb2100) ++d;

    uint32_t year = 4 * (d / kDaysPerCycle);
    uint32_t r = d % kDaysPerCycle;
    if (r >= kDaysPerLeapYear) {
        r -= kDaysPerLeapYear;
        ++year;
        if (r >= kDaysPerYear) {
            year += r / kDaysPerYear;
            r %= kDaysPerYear;
        }
    }

    const uint16_t *lengths = kMonthDays + (year % 4 == 0 ? kMonths : 0);
    uint32_t month = 0;
    while (month < kMonths && r >= lengths[month]) {
        r -= lengths[month];
        ++month;
    }

    const uint32_t date = year * kYearUnit + month * kMonthUnit + r + kFirstMonthFirstDay;
    const uint32_t time = hour * kHourUnit + minute * kMinuteUnit + second / 2;
    return date * 65536u + time;
}

uint32_t ClampTarTime(int64_t seconds) {
    if (seconds < 0) return 0;
    return seconds > int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

}  // namespace tarflt
