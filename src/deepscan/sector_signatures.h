// What the first bytes of a scanned sector say it is: empty, an FSInfo sector, or the first
// sector of a FAT table.
#pragma once

#include <span>

#include "fatsift/types.h"

namespace fatsift {

// Whether the first 16 bytes are zero (a shorter span: all of it).
bool HasEmptyHead(std::span<const u8> sector);
// Whether the sector starts with the FSInfo lead signature "RRaA" and twelve zero bytes.
bool IsFsInfoSector(std::span<const u8> sector);
// The FAT width whose table starts with this sector, read from its first three entries:
// kFat32, kFat16 or kNoFileSystem (also for a span shorter than 12 bytes).
u32 ClassifyFatStart(std::span<const u8> sector);

}  // namespace fatsift
