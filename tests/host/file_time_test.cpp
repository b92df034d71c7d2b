/*
 * Tests the conversion of a wall-clock time, held as ticks of 100 nanoseconds since 1601, to a
 * timespec in the local time zone. TimeZone switches TZ for each check and restores it, so the
 * results do not depend on the machine's zone. The switch affects the whole process, not just the
 * calling thread.
 */
#include "host/file_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace fatsift {
namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The old value is copied because the pointer from getenv may not survive setenv; an empty
        // optional means TZ was unset.
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr u64 kTicksPerSecond = 10'000'000;
constexpr u64 k1970 = 11'644'473'600;  // seconds from 1601 to 1970

// 2020-05-17 13:45:30.5 on the volume's wall clock.
constexpr u64 kStamp = (1'589'723'130 + k1970) * kTicksPerSecond + 5'000'000;

TEST(LocalFileTimeToTimespec, ReadsTheWallClockInTheLocalZone) {
    struct Case {
        const char* zone;
        time_t expected;
    };
    // POSIX zone strings count west as positive: CET-1 is ahead of UTC, so 13:45:30 there is an
    // hour earlier in Unix time, while EST5 adds five hours.
    for (const Case& c : {Case{"UTC0", 1'589'723'130}, Case{"CET-1", 1'589'723'130 - 3600},
                          Case{"EST5", 1'589'723'130 + 5 * 3600}}) {
        const TimeZone zone(c.zone);
        const std::optional<timespec> time = LocalFileTimeToTimespec(kStamp);
        ASSERT_TRUE(time.has_value()) << c.zone;
        EXPECT_EQ(time->tv_sec, c.expected) << c.zone;
        EXPECT_EQ(time->tv_nsec, 500'000'000) << c.zone;
    }
}

TEST(LocalFileTimeToTimespec, NothingForMissingOrEarlyTimes) {
    const TimeZone zone("UTC0");
    EXPECT_FALSE(LocalFileTimeToTimespec(0).has_value());
    EXPECT_FALSE(LocalFileTimeToTimespec(k1970 * kTicksPerSecond - 1).has_value());
    const std::optional<timespec> epoch = LocalFileTimeToTimespec(k1970 * kTicksPerSecond);
    ASSERT_TRUE(epoch.has_value());
    EXPECT_EQ(epoch->tv_sec, 0);
}

}  // namespace
}  // namespace fatsift
