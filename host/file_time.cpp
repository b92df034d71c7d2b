#include "host/file_time.h"

#include <limits>

namespace fatsift {

namespace {

constexpr u64 kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr u64 kEpochDifference = 11'644'473'600;

}  // namespace

std::optional<timespec> LocalFileTimeToTimespec(u64 fileTime) {
    const u64 seconds1601 = fileTime / kTicksPerSecond;
    if (fileTime == 0 || seconds1601 < kEpochDifference ||
        seconds1601 - kEpochDifference > static_cast<u64>(std::numeric_limits<time_t>::max() / 2)) {
        return std::nullopt;
    }
    // The wall-clock fields, read as they are, then placed in the local time zone.
    const time_t wall = static_cast<time_t>(seconds1601 - kEpochDifference);
    tm fields{};
    if (gmtime_r(&wall, &fields) == nullptr) {
        return std::nullopt;
    }
    fields.tm_isdst = -1;
    timespec result{};
    result.tv_sec = mktime(&fields);
    result.tv_nsec = static_cast<long>(fileTime % kTicksPerSecond) * 100;
    return result;
}

}  // namespace fatsift
