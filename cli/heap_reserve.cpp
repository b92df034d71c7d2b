#include "cli/heap_reserve.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace fatsift {

namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
// Blocks below this size come from the heap; it is the allocator's largest mmap threshold.
constexpr std::size_t kHeapBlockBytes = std::size_t{32} << 20;

[[maybe_unused]] std::uintptr_t AddressOfBreak() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

}  // namespace

void ReserveHugePageHeap(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
#else
    // Heap blocks of up to kHeapBlockBytes, and none of the room given back when it is freed.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockBytes)) == 0 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes)) == 0) {
        return;
    }
    const std::uintptr_t start = AddressOfBreak();
    constexpr std::size_t kMostBlocks = 64;
    std::array<void*, kMostBlocks> blocks{};
    const std::size_t blockBytes = kHeapBlockBytes - (std::size_t{1} << 20);
    std::size_t count = 0;
    for (; count < kMostBlocks && count * blockBytes < bytes; ++count) {
        blocks[count] = std::malloc(blockBytes);
    }
    for (std::size_t i = count; i-- > 0;) {
        std::free(blocks[i]);
    }
    const std::uintptr_t end = AddressOfBreak();
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (start == static_cast<std::uintptr_t>(-1) || end <= first) {
        return;
    }
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace fatsift
