#include "platform/dos_time.h"

#include <array>

namespace fatsift {
namespace {

constexpr u64 kTicksPerSecond = 10'000'000;
constexpr u64 kSecondsPerDay = 86'400;

constexpr u32 kFirstDosYear = 1980;
constexpr u32 kDosYears = 128;  // the seven year bits

// Days in the months of a common year before each month, January first.
constexpr u32 kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr u32 kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool IsLeapYear(u32 year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days from 1601-01-01 (proleptic Gregorian calendar) to January 1st of each DOS year, and
// of the year after the last.
constexpr auto kDaysBeforeDosYear = [] {
    std::array<u32, kDosYears + 1> days{};
    u32 total = 0;
    for (u32 year = 1601; year < kFirstDosYear; ++year) {
        total += IsLeapYear(year) ? 366 : 365;
    }
    for (u32 i = 0; i <= kDosYears; ++i) {
        days[i] = total;
        total += IsLeapYear(kFirstDosYear + i) ? 366 : 365;
    }
    return days;
}();

// `yearIndex` counts from 1980.
bool IsLeapDosYear(u32 yearIndex) {
    return kDaysBeforeDosYear[yearIndex + 1] - kDaysBeforeDosYear[yearIndex] == 366;
}

u32 DaysInMonth(u32 yearIndex, u32 month) {
    return month == 2 && IsLeapDosYear(yearIndex) ? 29 : kDaysInMonth[month - 1];
}

// Days from 1601-01-01 to the given date.
u64 DaysSince1601(u32 yearIndex, u32 month, u32 day) {
    const u32 leapDay = month > 2 && IsLeapDosYear(yearIndex) ? 1 : 0;
    return kDaysBeforeDosYear[yearIndex] + kDaysBeforeMonth[month - 1] + leapDay + day - 1;
}

}  // namespace

bool DosDateTimeToFileTime(u16 dosDate, u16 dosTime, u64* fileTime) {
    const DosDateFields date = SplitDosDate(dosDate);
    const DosTimeFields time = SplitDosTime(dosTime);
    const u32 yearIndex = date.yearsSince1980;
    const u32 month = date.month;
    const u32 day = date.day;
    const u32 hour = time.hours;
    const u32 minute = time.minutes;
    const u32 twoSeconds = time.twoSecondUnits;
    if (fileTime == nullptr || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(yearIndex, month) || hour > 23 || minute > 59 || twoSeconds > 29) {
        return false;
    }
    const u64 seconds = DaysSince1601(yearIndex, month, day) * kSecondsPerDay + hour * 3600u +
                        minute * 60u + twoSeconds * 2u;
    *fileTime = seconds * kTicksPerSecond;
    return true;
}

}  // namespace fatsift
