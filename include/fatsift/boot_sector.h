// FAT boot sectors: recognition, the geometry fields by FAT type, the FAT-signature check and
// the volume geometry derived from them. Hosts probe volumes with these; the searches use the
// same rules.
#pragma once

#include <span>
#include <string>

#include "fatsift/export.h"
#include "fatsift/types.h"

namespace fatsift {

class ISectorReader;

// The FAT32 backup boot sector lies at this sector of its volume.
inline constexpr u64 kBackupBootSector = 6;

// Every field the library reads lies in the first 512 bytes of a boot sector.
inline constexpr u32 kBootSectorFieldsSize = 512;

// The working record through which a boot sector is read: the sector's bytes, the device's
// sector size and the FAT type that RecogniseBootSector found. `bytes` must hold at least
// `sectorSize` bytes; nothing beyond them is read, so a sector shorter than 512 bytes is never
// recognised and its accessors answer 0.
//
// The geometry accessors answer by `fatType`: types 0 (FAT12) and 1 (FAT16) share one layout,
// type 2 is FAT32, and for any other type (13: not a FAT boot sector) every one answers 0.
struct FATSIFT_API BootSectorInfo {
    const u8* bytes = nullptr;
    u32 sectorSize = 512;
    u32 fatType = kNoFileSystem;

    BootSectorInfo() = default;
    BootSectorInfo(const u8* sectorBytes, u32 deviceSectorSize, u32 type = kNoFileSystem)
        : bytes(sectorBytes), sectorSize(deviceSectorSize), fatType(type) {}

    u8 SectorsPerCluster() const;
    u16 ReservedSectors() const;
    u8 NumberOfFats() const;
    // u16 at 22 for FAT12/16, u32 at 36 for FAT32.
    u32 SectorsPerFat() const;
    // FAT12/16: u16 at 19, or u32 at 32 when that is 0. FAT32: u32 at 32, or u16 at 19 when
    // that is 0.
    u32 TotalSectors() const;
    // FAT32 only; 0 for the other types.
    u32 RootCluster() const;

    // Raw fields, read whatever the type.
    u16 BytesPerSector() const;
    u16 RootEntryCount() const;
    u32 HiddenSectors() const;

    std::span<const u8> Bytes() const;
};

// The boot-sector test: sets and returns `boot.fatType`, using `boot.sectorSize` as the
// device's sector size. FAT16 is recognised by the label "FAT16   " at offset 54, FAT32 by
// "FAT32   " at offset 82 (either compared without regard to case), each with plausible
// geometry and the 0x55 0xAA signature; anything else, FAT12 included, is type 13.
FATSIFT_API u32 RecogniseBootSector(BootSectorInfo& boot);

// Classifies the first twelve bytes of a FAT sector: kFat32 or kFat16 when they carry that
// FAT's signature (entries 0 and 1 as formatting writes them), else kNoFileSystem. A FAT16
// volume may carry what reads as the FAT32 signature; callers take the layout from the boot
// sector. A sector shorter than twelve bytes carries no signature.
FATSIFT_API u32 ClassifyFatSignature(std::span<const u8> fatSector);

// Confirms a boot sector by the tables it points to. `bootSector` holds one sector of
// `device`'s sector size (512 without a device); `volumeStart` is the sector of the device at
// which the volume begins. Recognises the boot sector, rejects one whose FATs would not fit
// in the volume, then reads the first sector of each FAT copy and classifies it. True when
// either copy carries a signature; `signatureType` (when given) is that of the second copy
// when it has one, else that of the first, and 13 when the answer is false. A failed read only
// removes that copy's vote; nothing here fails otherwise.
FATSIFT_API bool CheckBootAndFat(const u8* bootSector, u64 volumeStart, ISectorReader* device,
                                 u32* signatureType = nullptr);

// Why a boot sector, or the FATs it points to, were refused.
enum class RefusalCode : u32 {
    kNone = 0,                    // nothing was refused
    kShortSector,                 // fewer than the 512 bytes that hold the fields
    kNoFatLabel,                  // neither "FAT16   " at offset 54 nor "FAT32   " at 82
    kFat12Label,                  // a FAT12 boot sector, which the searches do not take
    kNumberOfFats,                // not 1 or 2
    kSectorsPerCluster,           // not a power of two (from 1 to 128)
    kBytesPerSector,              // not the device's sector size
    kTooFewRootEntries,           // FAT16: fewer than 224
    kRootEntriesNotWholeSectors,  // FAT16: the root directory ends inside a sector
    kNoSectorsPerFat,             // the layout's sectors-per-FAT field is 0
    kNoBootSignature,             // bytes 510 and 511 are not 0x55 0xAA
    kFatsExceedVolume,            // the FATs alone need more sectors than the volume has
    kNoDevice,                    // no device to read the FATs from
    kNoFatSignature,              // neither FAT copy starts with a FAT signature
};

// A refusal and its reason in a few words ("sectors per cluster 3 is not a power of two"),
// for traces and for people; `reason` is empty when nothing was refused.
struct FATSIFT_API Refusal {
    RefusalCode code = RefusalCode::kNone;
    std::string reason;

    bool Refused() const { return code != RefusalCode::kNone; }
};

// Why RecogniseBootSector refuses `boot.bytes` at `boot.sectorSize` (its `fatType` is not
// consulted). When both labels are present and both layouts fail, the FAT16 layout's reason
// is given. Nothing is refused for a sector that RecogniseBootSector recognises.
FATSIFT_API Refusal ExplainBootSector(const BootSectorInfo& boot);

// Why CheckBootAndFat, given the same arguments, answers false: the boot sector's reason, the
// FATs that do not fit, or what each FAT copy's first sector holds instead of a signature
// ("FAT copy 2: entry 0 (0x00000000) is not a media mark"). Reads the same sectors again;
// nothing is refused where CheckBootAndFat answers true. Costs nothing unless called, so the
// checks themselves stay as fast on the volumes they accept.
FATSIFT_API Refusal ExplainBootAndFat(const u8* bootSector, u64 volumeStart, ISectorReader* device);

// Cluster addressing, for every search and host. Clusters are numbered from 2, the first
// cluster of the data area. As FAT arithmetic has always done it, cluster − 2 and its product
// with the cluster size are taken in 32 bits and only the sum with the data area's first sector
// in 64: a cluster so far out that the product wraps lies beyond any FAT volume.
//
// The first sector of `cluster` in a data area whose cluster 2 starts at `firstDataSector`.
constexpr u64 FirstSectorOfCluster(u64 firstDataSector, u32 sectorsPerCluster, u32 cluster) {
    return firstDataSector + static_cast<u32>((cluster - 2) * sectorsPerCluster);
}

// The sectors from the start of the data area to the start of `cluster`, the product in 64
// bits: for checking a cluster against the end of a volume or device. A cluster beyond them
// has a 32-bit product that may wrap back inside them, so a bound is never checked on that.
constexpr u64 ClusterOffsetInSectors(u32 cluster, u32 sectorsPerCluster) {
    return u64{cluster - 2} * sectorsPerCluster;
}

// Where a volume's structures lie on its device, computed once from a recognised boot sector.
// Products of boot-sector fields are taken in 32 bits, sums in 64 bits.
struct FATSIFT_API VolumeGeometry {
    u32 fatType = kNoFileSystem;
    u64 volumeStart = 0;
    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u32 reservedSectors = 0;
    u32 numberOfFats = 0;
    u32 sectorsPerFat = 0;
    u64 firstFatSector = 0;
    u64 secondFatSector = 0;
    // FAT32: the first sector of `rootCluster`; FAT12/16: the fixed root directory.
    u64 rootDirSector = 0;
    // Root entry count × 32 / bytes per sector (0 on a standard FAT32 volume).
    u32 rootDirSectors = 0;
    u32 rootCluster = 0;
    u64 firstDataSector = 0;
    u64 totalSectors = 0;

    // The free FirstSectorOfCluster on this volume's data area.
    u64 FirstSectorOfCluster(u32 cluster) const;
    // Clusters that fit between the first data sector and the end of the volume.
    u32 ClusterCount() const;
    u32 ClusterBytes() const { return sectorsPerCluster * bytesPerSector; }
};

// The geometry of the volume starting at `volumeStart` whose boot sector `boot` describes
// (its type decides the layout). Type 13 gives an all-zero geometry of type 13.
FATSIFT_API VolumeGeometry ComputeGeometry(const BootSectorInfo& boot, u64 volumeStart);

}  // namespace fatsift
