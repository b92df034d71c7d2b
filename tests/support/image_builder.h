// Writes small FAT16 and FAT32 volumes byte by byte into memory, for exact test fixtures.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/types.h"
#include "support/memory_device.h"

namespace fatsift::testing {

// The boot-sector fields a fixture chooses. The image holds exactly totalSectors sectors.
struct FatLayout {
    u32 fatType = kFat32;
    u16 bytesPerSector = 512;
    u8 sectorsPerCluster = 1;
    u16 reservedSectors = 32;
    u8 numberOfFats = 2;
    u16 rootEntryCount = 0;
    u32 sectorsPerFat = 16;
    u32 totalSectors = 2048;
    u32 rootCluster = 2;
    u32 hiddenSectors = 0;
};

// One 32-byte short directory entry. `shortName` is "NAME.EXT" (split at the last dot and
// padded with spaces) or, when it holds no dot, the raw 11-byte field padded with spaces;
// "." and ".." are written as such. Bytes pass through unchanged, so "\xE5" starts a deleted
// entry. Throws std::invalid_argument for a name that does not fit.
std::array<u8, kDirEntrySize> ShortEntryBytes(std::string_view shortName, u8 attr, u32 cluster,
                                              u32 size);

// Starts from a freshly formatted volume: the boot sector (for FAT32 also the FSInfo sector at
// 1 and, when the reserved area holds them, the backup boot sector at 6 and its FSInfo at 7),
// FAT entries 0 and 1 in every copy and, on FAT32, the root cluster marked end of chain.
class FatImageBuilder {
public:
    // 4096 sectors of 512 bytes, 4 sectors per cluster, 1 reserved, 2 FATs of 16 sectors,
    // 512 root entries.
    static FatLayout Fat16Layout();
    // 2048 sectors of 512 bytes, 1 sector per cluster, 32 reserved, 2 FATs of 16 sectors,
    // root cluster 2.
    static FatLayout Fat32Layout();
    static FatImageBuilder Fat16(const FatLayout& layout = Fat16Layout());
    static FatImageBuilder Fat32(const FatLayout& layout = Fat32Layout());

    explicit FatImageBuilder(const FatLayout& layout);

    // Writes `value` for `cluster` into every FAT copy (16 bits of it on FAT16).
    FatImageBuilder& SetFatEntry(u32 cluster, u32 value);
    FatImageBuilder& SetFatEntryInCopy(u32 copy, u32 cluster, u32 value);
    // Links the clusters in the order given and ends the chain.
    FatImageBuilder& Chain(std::initializer_list<u32> clusters);
    // Entry `index` (0-based, 32 bytes each) of `sector`.
    FatImageBuilder& WriteDirEntry(u64 sector, u32 index, std::string_view shortName, u8 attr,
                                   u32 cluster, u32 size);
    FatImageBuilder& WriteRawEntry(u64 sector, u32 index, std::span<const u8, kDirEntrySize> entry);
    FatImageBuilder& WriteBytes(u64 sector, u32 offset, std::span<const u8> bytes);

    const FatLayout& layout() const { return layout_; }
    u64 FatSector(u32 copy) const;
    u64 RootDirSector() const;
    u32 RootDirSectors() const;
    u64 FirstDataSector() const;
    u64 ClusterSector(u32 cluster) const;

    std::span<u8> Sector(u64 sector);
    std::span<u8> BootSector() { return Sector(0); }
    std::vector<u8>& bytes() { return bytes_; }
    MemoryDevice Device() const { return MemoryDevice(bytes_, layout_.bytesPerSector); }

private:
    void WriteBootSector(u64 sector);
    void WriteFsInfo(u64 sector);

    FatLayout layout_;
    std::vector<u8> bytes_;
};

}  // namespace fatsift::testing
