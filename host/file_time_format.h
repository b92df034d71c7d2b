// File times of a FAT volume as text and as numbers for listings.
//
// The library's times count 100-ns ticks since 1601-01-01 00:00 of the wall clock the volume
// was written with: FAT stores local time and no time zone. These functions keep that wall
// clock as it is; no time zone is applied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

// "YYYY-MM-DDTHH:MM:SS" (ISO 8601 without a time-zone suffix), with ".ff" added when the time
// has hundredths of a second (a host's own properties may carry them; the library's times are
// whole seconds); nothing for 0 (no time stored).
std::optional<std::string> FileTimeToIsoText(u64 fileTime);

// "YYYY-MM-DD HH:MM:SS", or "" for 0.
std::string FileTimeToDisplayText(u64 fileTime);

// Room for any text of the two functions below.
inline constexpr std::size_t kFileTimeTextCapacity = 32;
// FileTimeToIsoText's text written to `out`, which holds kFileTimeTextCapacity bytes; returns
// its length (0 for 0).
std::size_t PutFileTimeIsoText(u64 fileTime, char* out);
// FileTimeToDisplayText's text, the same way.
std::size_t PutFileTimeDisplayText(u64 fileTime, char* out);

// Seconds since 1970-01-01 00:00 of the stored wall-clock time read as if it were UTC; 0 for
// 0 and for times before 1970.
i64 FileTimeToUnixSeconds(u64 fileTime);

}  // namespace fatsift
