// Times of files from a FAT volume, for the host's file system.
#pragma once

#include <ctime>
#include <optional>

#include "fatsift/types.h"

namespace fatsift {

// The library's file times count 100-ns ticks since 1601-01-01 00:00 of the wall clock the
// volume was written with: FAT stores local time and no time zone. This reads such a time as
// local time of the machine recovering the files, as a point in time for utimensat. 0 (no
// time stored) and times before 1970 or past what time_t holds give nothing.
std::optional<timespec> LocalFileTimeToTimespec(u64 fileTime);

}  // namespace fatsift
