// DOS date and time stamps, as stored in directory entries.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// The fields of a DOS date word.
struct DosDateFields {
    u16 yearsSince1980;  // bits 15-9
    u8 month;            // bits 8-5, 1 to 12 when valid
    u8 day;              // bits 4-0, 1 to 31 when valid
};

// The fields of a DOS time word.
struct DosTimeFields {
    u8 hours;           // bits 15-11, 0 to 23 when valid
    u8 minutes;         // bits 10-5, 0 to 59 when valid
    u8 twoSecondUnits;  // bits 4-0, 0 to 29 when valid
};

constexpr DosDateFields SplitDosDate(u16 date) {
    return {static_cast<u16>(date >> 9), static_cast<u8>((date >> 5) & 0x0F),
            static_cast<u8>(date & 0x1F)};
}

constexpr DosTimeFields SplitDosTime(u16 time) {
    return {static_cast<u8>(time >> 11), static_cast<u8>((time >> 5) & 0x3F),
            static_cast<u8>(time & 0x1F)};
}

// Converts a DOS date and time into *fileTime: 100-ns ticks since 1601-01-01 00:00,
// the stamp taken as it is (no time-zone correction).
// Returns false and leaves *fileTime alone for a month of 0 or above 12, a day of 0 or
// beyond the month's length, an hour above 23, a minute above 59, a seconds count above 29,
// or a null fileTime.
bool DosDateTimeToFileTime(u16 dosDate, u16 dosTime, u64* fileTime);

}  // namespace fatsift
