// DOS date and time stamps, as stored in directory entries.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// Converts a DOS date (bits 15-9 year since 1980, 8-5 month, 4-0 day) and time (bits 15-11
// hour, 10-5 minute, 4-0 seconds / 2) into *fileTime: 100-ns ticks since 1601-01-01 00:00,
// the stamp taken as it is (no time-zone correction).
// Returns false and leaves *fileTime alone for a month of 0 or above 12, a day of 0 or
// beyond the month's length, an hour above 23, a minute above 59, a seconds count above 29,
// or a null fileTime.
bool DosDateTimeToFileTime(u16 dosDate, u16 dosTime, u64* fileTime);

}  // namespace fatsift
