// Small FAT volumes that hold what a search and the command must cope with: long names,
// deleted files and folders, a recycle bin, a looping chain of a 4 GiB file, a folder that
// holds itself, a cluster number with a high word on FAT16; and the same volumes with boot
// sectors whose fields sit at their extremes. Shared by the fuzz seeds and the tests that run
// the command on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"
#include "support/image_builder.h"

namespace fatsift::testing {

struct CraftedVolume {
    std::string name;  // a file name, ending in ".img"
    std::vector<u8> bytes;
};

// FAT16 and FAT32 volumes, formatted and populated, and the populated FAT32 volume with only
// its backup boot sector, of `bytesPerSector`-byte sectors (512 or 4096).
std::vector<CraftedVolume> SoundVolumes(u16 bytesPerSector);

// Fills a freshly formatted volume (of one of the layouts below, or a larger one) with the
// files and folders of the populated volumes; clusters 3 to 17 are used.
void Populate(FatImageBuilder& builder);

// The layouts of those volumes: FAT16 with 512 sectors (111 clusters of 4 sectors) or, with
// 4096-byte sectors, 128 sectors of one per cluster; FAT32 with copies of 256 sectors of 512
// bytes (32 of 4096), the least a FAT32 copy must span to be read at all.
FatLayout SmallFat16(u16 bytesPerSector);
FatLayout SmallFat32(u16 bytesPerSector);

// Populated volumes whose boot sector claims 4 GiB of sectors, 0 or 1 sectors, a FAT larger
// than the device, a root cluster that loops or is reserved, 128 sectors per cluster, the most
// reserved sectors or root entries.
std::vector<CraftedVolume> HostileVolumes(u16 bytesPerSector);

// A recycle-bin info record of version 2 (the path's length, then the path) or version 1 (the
// path in a fixed field of 260 units) for an item of `itemSize` bytes at `path`.
std::vector<u8> InfoRecordV2(std::u16string_view path, u64 itemSize);
std::vector<u8> InfoRecordV1(std::u16string_view path, u64 itemSize);

}  // namespace fatsift::testing
