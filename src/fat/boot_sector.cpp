#include "fatsift/boot_sector.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <string_view>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/sector_reader.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kReservedSectorsOffset = 14;
constexpr std::size_t kNumberOfFatsOffset = 16;
constexpr std::size_t kRootEntryCountOffset = 17;
constexpr std::size_t kTotalSectors16Offset = 19;
constexpr std::size_t kSectorsPerFat16Offset = 22;
constexpr std::size_t kHiddenSectorsOffset = 28;
constexpr std::size_t kTotalSectors32Offset = 32;
constexpr std::size_t kSectorsPerFat32Offset = 36;
constexpr std::size_t kRootClusterOffset = 44;
constexpr std::size_t kFat16LabelOffset = 54;
constexpr std::size_t kFat32LabelOffset = 82;
constexpr std::size_t kSignatureOffset = 510;

constexpr u16 kMinFat16RootEntries = 224;

bool IsFat1216Layout(u32 type) {
    return type == kFat12 || type == kFat16;
}
bool IsFatType(u32 type) {
    return type <= kFat32;
}

bool LabelIs(std::span<const u8> bytes, std::size_t offset, std::string_view label) {
    if (bytes.size() < offset + label.size()) {
        return false;
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
        const int byte = bytes[offset + i];
        if (std::toupper(byte) != static_cast<unsigned char>(label[i])) {
            return false;
        }
    }
    return true;
}

// 1, 2, 4, ... 128.
bool IsValidSectorsPerCluster(u8 value) {
    return value != 0 && std::has_single_bit(value);
}

bool HasBootSignature(std::span<const u8> bytes) {
    return LoadU8At(bytes, kSignatureOffset) == 0x55 &&
           LoadU8At(bytes, kSignatureOffset + 1) == 0xAA;
}

// The checks that the FAT16 and FAT32 layouts share.
bool HasCommonFields(std::span<const u8> bytes, u32 sectorSize) {
    const u8 fats = LoadU8At(bytes, kNumberOfFatsOffset);
    return (fats == 1 || fats == 2) &&
           IsValidSectorsPerCluster(LoadU8At(bytes, kSectorsPerClusterOffset)) &&
           LoadLe16At(bytes, kBytesPerSectorOffset) == sectorSize && HasBootSignature(bytes);
}

bool IsFat16BootSector(std::span<const u8> bytes, u32 sectorSize) {
    const u32 rootEntries = LoadLe16At(bytes, kRootEntryCountOffset);
    return LabelIs(bytes, kFat16LabelOffset, "FAT16   ") && HasCommonFields(bytes, sectorSize) &&
           rootEntries >= kMinFat16RootEntries && rootEntries * kDirEntrySize % sectorSize == 0 &&
           LoadLe16At(bytes, kSectorsPerFat16Offset) != 0;
}

bool IsFat32BootSector(std::span<const u8> bytes, u32 sectorSize) {
    return LabelIs(bytes, kFat32LabelOffset, "FAT32   ") && HasCommonFields(bytes, sectorSize) &&
           LoadLe32At(bytes, kSectorsPerFat32Offset) != 0;
}

// The signature of the first sector of the FAT copy at `sector`, or none when it cannot be
// read.
u32 FatSignatureAt(ISectorReader& device, u64 sector, std::vector<u8>& buffer) {
    if (device.ReadSectors(buffer.data(), sector, 1, 0) == 0) {
        return kNoFileSystem;
    }
    return ClassifyFatSignature(buffer);
}

}  // namespace

std::span<const u8> BootSectorInfo::Bytes() const {
    if (bytes == nullptr) {
        return {};
    }
    return {bytes, sectorSize};
}

u8 BootSectorInfo::SectorsPerCluster() const {
    return IsFatType(fatType) ? LoadU8At(Bytes(), kSectorsPerClusterOffset) : 0;
}

u16 BootSectorInfo::ReservedSectors() const {
    return IsFatType(fatType) ? LoadLe16At(Bytes(), kReservedSectorsOffset) : 0;
}

u8 BootSectorInfo::NumberOfFats() const {
    return IsFatType(fatType) ? LoadU8At(Bytes(), kNumberOfFatsOffset) : 0;
}

u32 BootSectorInfo::SectorsPerFat() const {
    if (IsFat1216Layout(fatType)) {
        return LoadLe16At(Bytes(), kSectorsPerFat16Offset);
    }
    return fatType == kFat32 ? LoadLe32At(Bytes(), kSectorsPerFat32Offset) : 0;
}

u32 BootSectorInfo::TotalSectors() const {
    if (fatType == kFat12) {
        return LoadLe16At(Bytes(), kTotalSectors16Offset);
    }
    if (fatType == kFat16) {
        const u16 small = LoadLe16At(Bytes(), kTotalSectors16Offset);
        return small != 0 ? small : LoadLe32At(Bytes(), kTotalSectors32Offset);
    }
    return fatType == kFat32 ? LoadLe32At(Bytes(), kTotalSectors32Offset) : 0;
}

u32 BootSectorInfo::RootCluster() const {
    return fatType == kFat32 ? LoadLe32At(Bytes(), kRootClusterOffset) : 0;
}

u16 BootSectorInfo::BytesPerSector() const {
    return LoadLe16At(Bytes(), kBytesPerSectorOffset);
}

u16 BootSectorInfo::RootEntryCount() const {
    return LoadLe16At(Bytes(), kRootEntryCountOffset);
}

u32 BootSectorInfo::HiddenSectors() const {
    return LoadLe32At(Bytes(), kHiddenSectorsOffset);
}

u32 RecogniseBootSector(BootSectorInfo& boot) {
    const std::span<const u8> bytes = boot.Bytes();
    if (bytes.size() < kBootSectorFieldsSize) {
        boot.fatType = kNoFileSystem;
    } else if (IsFat16BootSector(bytes, boot.sectorSize)) {
        boot.fatType = kFat16;
    } else if (IsFat32BootSector(bytes, boot.sectorSize)) {
        boot.fatType = kFat32;
    } else {
        boot.fatType = kNoFileSystem;
    }
    return boot.fatType;
}

u32 ClassifyFatSignature(std::span<const u8> fatSector) {
    if (fatSector.size() < 12) {
        return kNoFileSystem;
    }
    const u32 e0 = LoadLe32(fatSector.data());
    const u32 e1 = LoadLe32(fatSector.data() + 4);
    const u32 e2 = LoadLe32(fatSector.data() + 8);
    if (e2 != 0xFFFFFFFF && e0 != 0xFFFFFFFF) {
        const bool endOfChainPair =
            (e0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (e1 & 0x0FFFFFF8) == 0x0FFFFFF8;
        const bool reservedPair =
            (e0 & 0x0FFFFFFF) == 0x0FFFFFF0 && (e1 & 0x0FFFFFF0) == 0x0FFFFFF0;
        if (endOfChainPair || reservedPair) {
            return kFat32;
        }
    }
    // FAT16 entries 0 and 1: F8 FF FF FF.
    return e0 == 0xFFFFFFF8 ? kFat16 : kNoFileSystem;
}

bool CheckBootAndFat(const u8* bootSector, u64 volumeStart, ISectorReader* device,
                     u32* signatureType) {
    if (signatureType != nullptr) {
        *signatureType = kNoFileSystem;
    }
    BootSectorInfo boot(bootSector, device != nullptr ? device->GetBytesPerSector() : 512);
    if (RecogniseBootSector(boot) == kNoFileSystem) {
        return false;
    }
    // In 64 bits: a 32-bit product can wrap and let FATs larger than the volume pass.
    if (u64{boot.NumberOfFats()} * boot.SectorsPerFat() > boot.TotalSectors()) {
        return false;
    }
    if (device == nullptr) {
        return false;
    }
    const u64 fat1 = volumeStart + boot.ReservedSectors();
    const u64 fat2 = fat1 + boot.SectorsPerFat();
    // A recognised boot sector's sector size is that of the device and at least 512 bytes.
    std::vector<u8> buffer(boot.sectorSize);
    const u32 first = FatSignatureAt(*device, fat1, buffer);
    const u32 second = FatSignatureAt(*device, fat2, buffer);
    const u32 found = second != kNoFileSystem ? second : first;
    if (signatureType != nullptr) {
        *signatureType = found;
    }
    return found != kNoFileSystem;
}

u64 VolumeGeometry::FirstSectorOfCluster(u32 cluster) const {
    return fatsift::FirstSectorOfCluster(firstDataSector, sectorsPerCluster, cluster);
}

u32 VolumeGeometry::ClusterCount() const {
    const u64 metadataSectors = firstDataSector - volumeStart;
    if (sectorsPerCluster == 0 || firstDataSector < volumeStart ||
        metadataSectors >= totalSectors) {
        return 0;
    }
    const u64 clusters = (totalSectors - metadataSectors) / sectorsPerCluster;
    return static_cast<u32>(std::min<u64>(clusters, 0xFFFFFFFF));
}

VolumeGeometry ComputeGeometry(const BootSectorInfo& boot, u64 volumeStart) {
    VolumeGeometry g;
    if (!IsFatType(boot.fatType)) {
        return g;
    }
    g.fatType = boot.fatType;
    g.volumeStart = volumeStart;
    g.bytesPerSector = boot.BytesPerSector();
    g.sectorsPerCluster = boot.SectorsPerCluster();
    g.reservedSectors = boot.ReservedSectors();
    g.numberOfFats = boot.NumberOfFats();
    g.sectorsPerFat = boot.SectorsPerFat();
    g.rootCluster = boot.RootCluster();
    g.totalSectors = boot.TotalSectors();
    g.firstFatSector = volumeStart + g.reservedSectors;
    g.secondFatSector = g.firstFatSector + g.sectorsPerFat;
    g.rootDirSectors =
        g.bytesPerSector != 0 ? u32{boot.RootEntryCount()} * kDirEntrySize / g.bytesPerSector : 0;
    const u64 afterFats = g.firstFatSector + static_cast<u32>(g.numberOfFats * g.sectorsPerFat);
    if (g.fatType == kFat32) {
        g.firstDataSector = afterFats;
        g.rootDirSector = g.FirstSectorOfCluster(g.rootCluster);
    } else {
        g.rootDirSector = afterFats;
        g.firstDataSector = g.rootDirSector + g.rootDirSectors;
    }
    return g;
}

}  // namespace fatsift
