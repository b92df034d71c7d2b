// The record the complete search hands to the host's found-volume callback.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

struct FoundVolumeInfo {
    u32 fileSystemType = kNoFileSystem;  // 2 (FAT32) once filled
    i64 startSector = 0;
    u64 totalSectors = 0;     // the boot sector's 32-bit total-sector count
    std::string description;  // at byte offset 24: the only field SetVolumeInfo reads
    u32 sectorsPerCluster = 0;
    u64 reserved1 = 0;
    u64 reserved2 = 0;
    i64 reserved3 = -1;
    u16 marker = 0x2A;
    u32 foundByBackup = 0;  // 1 when the volume was found by its backup boot sector
    u8 reserved4 = 0;
    std::string secondText;
    u64 reserved5 = 0;
    u64 reserved6 = 0;
    u8 reserved7 = 0;
};

// Called with the record and the address of a pointer that holds null.
using FoundVolumeCallback = std::function<void(const FoundVolumeInfo&, void**)>;

}  // namespace fatsift
