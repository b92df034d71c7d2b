/*
 * Checks the conversion of a packed 16-bit DOS date and time into 100-nanosecond ticks since 1601,
 * and the refusal of stamps that name no real moment. Two helpers pack the fields without range
 * checks, so the same helpers build both valid and impossible stamps for the tables.
 */
#include "platform/dos_time.h"

#include <gtest/gtest.h>

namespace fatsift {
namespace {

// Day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15. 1980-02-29 gives 2 << 5 | 29
// = 93; 2107 gives 127, the most that seven bits hold.
constexpr u16 DosDate(u32 year, u32 month, u32 day) {
    return static_cast<u16>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved, so odd ones are lost: 23:59:58 packs as 23, 59 and 29.
constexpr u16 DosTime(u32 hour, u32 minute, u32 second) {
    return static_cast<u16>((hour << 11) | (minute << 5) | (second / 2));
}

constexpr u64 kTicksPerDay = 864'000'000'000ull;
// 138,426 days after 1601-01-01, times kTicksPerDay.
constexpr u64 k1980 = 119'600'064'000'000'000ull;  // 1980-01-01 00:00:00

TEST(DosTime, ConvertsValidStampsToTicksSince1601) {
    struct Case {
        const char* name;
        u16 date;
        u16 time;
        u64 ticks;
    };
    const Case cases[] = {
        {"epoch of DOS stamps", DosDate(1980, 1, 1), 0, k1980},
        {"last second of the first day", DosDate(1980, 1, 1), DosTime(23, 59, 58),
         k1980 + 86'398ull * 10'000'000},
        {"leap day of 1980", DosDate(1980, 2, 29), 0, k1980 + 59 * kTicksPerDay},
        {"day after a leap year", DosDate(1981, 1, 1), 0, k1980 + 366 * kTicksPerDay},
        {"leap day of 2000 (divisible by 400)", DosDate(2000, 2, 29), DosTime(12, 30, 10),
         125'963'010'100'000'000ull},
        {"2024-06-15 08:45:30", DosDate(2024, 6, 15), DosTime(8, 45, 30),
         133'629'147'300'000'000ull},
        {"last representable day", DosDate(2107, 12, 31), DosTime(23, 59, 58),
         159'992'927'980'000'000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u64 ticks = 0;
        ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &ticks));
        EXPECT_EQ(ticks, c.ticks);
    }
}

TEST(DosTime, RefusesImpossibleStampsAndLeavesTheResultAlone) {
    struct Case {
        const char* name;
        u16 date;
        u16 time;
    };
    // Each time-of-day row uses a valid date, so only the time can cause the refusal. Minute 60
    // still fits its six-bit field and must be caught by value.
    const Case cases[] = {
        {"month 0", DosDate(1990, 0, 1), 0},
        {"month 13", DosDate(1990, 13, 1), 0},
        {"day 0", DosDate(1990, 5, 0), 0},
        {"April 31", DosDate(1990, 4, 31), 0},
        {"February 29 of a common year", DosDate(1981, 2, 29), 0},
        {"February 29 of 2100 (century, not leap)", DosDate(2100, 2, 29), 0},
        {"February 30 of a leap year", DosDate(1984, 2, 30), 0},
        {"hour 24", DosDate(1990, 1, 1), DosTime(24, 0, 0)},
        {"minute 60", DosDate(1990, 1, 1), static_cast<u16>(60 << 5)},
        {"seconds count 30 (60 s)", DosDate(1990, 1, 1), 30},
        {"all bits set", 0xFFFF, 0xFFFF},
        {"zero date (month and day 0)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-zero marker, so that a refusal which cleared the result would also fail.
        u64 ticks = 42;
        EXPECT_FALSE(DosDateTimeToFileTime(c.date, c.time, &ticks));
        EXPECT_EQ(ticks, 42u);
    }
    EXPECT_FALSE(DosDateTimeToFileTime(DosDate(1990, 1, 1), 0, nullptr));
}

}  // namespace
}  // namespace fatsift
