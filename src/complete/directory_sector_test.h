// The test that tells a sector of directory entries from whatever else a sector may hold, as
// the complete search's scan meets sectors one by one. It decides first and keeps, for each
// ordinary entry, what decoding it needs, so that nothing is built for a sector that fails.
#pragma once

#include <array>
#include <span>

#include "fatsift/types.h"

namespace fatsift {

enum DirSectorKind : u32 {
    kNotDirectorySector = 0,
    kDirectorySector = 1,
    kFirstDirectorySector = 2,  // starts with its "." and ".." entries
};

struct DirSectorProbe {
    u32 kind = kNotDirectorySector;
    u32 entryCount = 0;     // ordinary entries: not ".", "..", nor long-name slots
    u32 dotCluster = 0;     // 0xFFFFFFFF for a "." entry that reads 0xFFFF
    u32 dotDotCluster = 0;  // both 0 unless kind is kFirstDirectorySector
    u32 highestCluster = 0;
};

// One ordinary entry of a sector that passed, in the order of the sector.
struct DirEntryVisit {
    u16 offset = 0;         // byte offset of the short entry in the sector
    u16 slots = 1;          // entries to decode, ending with the short one (long-name slots first)
    bool bothDots = false;  // the sector's "." and ".." entries came before it
    bool volumeLabel = false;
};

// Entries of the largest sector the scan reads.
inline constexpr std::size_t kMaxEntriesPerSector = 4096 / 32;

struct DirEntryVisits {
    std::array<DirEntryVisit, kMaxEntriesPerSector> entries;
    u32 count = 0;
};

// The long-name slots counted at the end of one directory sector, carried into the next
// (-1: none). One scan runs at a time: process-wide.
i32& LongNameCarry();

// Whether `sector` (its whole span: the device's sector size, at most 4096 bytes) holds
// directory entries; fills `probe` and, on success, `visits`. A failing sector clears the
// probe. Two ordinary entries in a row with the same first cluster fail the sector, except
// empty files (cluster 0 and size 0), which several entries may share.
bool TestDirectorySector(std::span<const u8> sector, DirSectorProbe& probe, DirEntryVisits& visits);

// Whether a directory entry is a volume label that is not hidden.
bool IsVisibleVolumeLabel(std::span<const u8> entry);

}  // namespace fatsift
