// One quick search over a device whose bytes are a fuzz input, as a host would drive it.
#pragma once

#include <cstddef>
#include <span>

#include "fatsift/types.h"
#include "fuzz_support.h"
#include "host/volume_tree.h"

namespace fatsift::fuzz {

// Inputs above this size are skipped: the targets search images of a few MiB.
inline constexpr std::size_t kMaxImageBytes = 8u << 20;

// Searches the device as the fatsift command does: a quick searcher from the exported factory,
// the host's node collector as sink and notifier, a used-sector bitmap and a running callback;
// then the partition record is read, VerifyPartition is asked about the first sectors, the
// searcher is destroyed and the collected nodes are assembled into the volume's tree, whose
// entries are listed and named as recovery would name them. Fails (aborts) when the search
// reads far more sectors than the device holds.
void RunQuickSearch(const u8* data, std::size_t size, u32 sectorSize);

// The search of RunQuickSearch without the listing and the read budget: the tree of what
// the search of `device` (whose bytes are `bytes`) reported.
VolumeTree SearchAsTheCommandDoes(ByteDevice& device, std::span<const u8> bytes);

}  // namespace fatsift::fuzz
