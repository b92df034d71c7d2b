/*
 * Turns byte counts and durations into short text for reports, in functions that do not depend on
 * one another.
 */
#include "cli/size_text.h"

#include <cstdio>
#include <iterator>

namespace fatsift {

std::string SizeText(u64 bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1536 becomes 1.5 at KiB. The second test keeps the index within the table, ending at EiB.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        // Rounding comes after the unit is chosen, so 1048575 bytes read "1024.0 KiB".
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

std::string DurationText(u64 seconds) {
    const u64 hours = seconds / 3600;
    // Minutes past the hour: 7330 seconds give "2:02:10".
    const u64 minutes = seconds / 60 % 60;
    char text[40];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

std::string ClusterSizeText(u64 bytes) {
    // 32768 gives "32 KiB" and 1536 gives "1536 B", so no size is rounded.
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
}

}  // namespace fatsift
