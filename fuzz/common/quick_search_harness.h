// One quick search over a device whose bytes are a fuzz input, as a host would drive it.
#pragma once

#include <cstddef>

#include "fatsift/types.h"

namespace fatsift::fuzz {

// Inputs above this size are skipped: the targets search images of a few MiB.
inline constexpr std::size_t kMaxImageBytes = 8u << 20;

// Creates a quick searcher through the exported factory, hands it a sink that keeps every
// node it receives, a used-sector bitmap, a notifier and a running callback, searches the
// device and reads the partition record back; then destroys the searcher and deletes every
// node the sink received. Also asks VerifyPartition about the first sectors. Fails (aborts)
// when the search reads far more sectors than the device holds.
void RunQuickSearch(const u8* data, std::size_t size, u32 sectorSize);

}  // namespace fatsift::fuzz
