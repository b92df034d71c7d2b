#include "host/file_time_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace fatsift {
namespace {

constexpr u64 kTicksPerSecond = 10'000'000;
// 1980-01-01 00:00:00, the first time a FAT entry can hold.
constexpr u64 k1980 = 119'600'064'000'000'000;
constexpr i64 k1980Unix = 315'532'800;

struct TimeCase {
    const char* name;
    u64 fileTime;
    std::optional<std::string> iso;
    std::string display;
    i64 unixSeconds;
};

void PrintTo(const TimeCase& c, std::ostream* out) {
    *out << c.name;
}

class FileTimeFormatTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileTimeFormatTest, KeepsTheStoredWallClock) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(FileTimeToIsoText(c.fileTime), c.iso);
    EXPECT_EQ(FileTimeToDisplayText(c.fileTime), c.display);
    EXPECT_EQ(FileTimeToUnixSeconds(c.fileTime), c.unixSeconds);
}

constexpr u64 At(i64 unixSeconds, u64 extraTicks = 0) {
    return k1980 + static_cast<u64>(unixSeconds - k1980Unix) * kTicksPerSecond + extraTicks;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTimeFormatTest,
    ::testing::Values(
        TimeCase{"NotStored", 0, std::nullopt, "", 0},
        TimeCase{"FirstFatTime", k1980, "1980-01-01T00:00:00", "1980-01-01 00:00:00", k1980Unix},
        // 2024-02-29 12:34:56: a leap day.
        TimeCase{"LeapDay", At(1'709'210'096), "2024-02-29T12:34:56", "2024-02-29 12:34:56",
                 1'709'210'096},
        // Creation times carry hundredths of a second; the display text drops them.
        TimeCase{"Hundredths", At(1'709'210'096, 1'250'000), "2024-02-29T12:34:56.12",
                 "2024-02-29 12:34:56", 1'709'210'096},
        // 2107-12-31 23:59:58: the last time a FAT entry can hold.
        TimeCase{"LastFatTime", At(4'354'819'198), "2107-12-31T23:59:58", "2107-12-31 23:59:58",
                 4'354'819'198},
        // Before 1970 (not from FAT, but a hostile record may hold it): text, no Unix time.
        TimeCase{"Year1601", 1, "1601-01-01T00:00:00", "1601-01-01 00:00:00", 0},
        TimeCase{"Largest", ~u64{0}, "60056-05-28T05:36:10.95", "60056-05-28 05:36:10",
                 1'833'029'933'770}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fatsift
