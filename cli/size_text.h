// Byte counts, rates and durations as people read them.
#pragma once

#include <string>

#include "fatsift/types.h"

namespace fatsift {

// "512 B", "4.0 KiB", "1.5 GiB": binary units, one decimal above bytes.
std::string SizeText(u64 bytes);

// A cluster's size: "32 KiB" for whole KiB, else "512 B".
std::string ClusterSizeText(u64 bytes);

// "0:42", "12:05", "3:02:10": minutes and seconds, with hours when there are some.
std::string DurationText(u64 seconds);

}  // namespace fatsift
