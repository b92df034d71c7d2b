// Heap room for the listing of a large volume, backed by huge pages where the system has them.
#pragma once

#include <cstddef>

namespace fatsift {

// The room `fatsift list` reserves: enough for the tree of about 250,000 files and folders.
inline constexpr std::size_t kTreeHeapReserveBytes = std::size_t{256} << 20;

// A listing allocates a few hundred bytes for each file and folder of the volume, and faulting
// that memory in 4 KiB pages costs about a quarter of the listing of 100,000 files. This grows
// the process heap once by about `bytes` (in blocks the allocator keeps when freed) and asks
// the kernel to back the room with transparent huge pages (the default "madvise" mode honours
// that), so that a few hundred faults of 2 MiB do the work of tens of thousands. Memory is still
// taken only as it is used. Does nothing when the allocator does not use the program break
// (as under the address sanitizer) or the system refuses; call it before the large allocations
// and at most once.
void ReserveHugePageHeap(std::size_t bytes);

}  // namespace fatsift
