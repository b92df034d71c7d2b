/*
 * Decides whether a sector is a FAT16 or FAT32 boot sector, reads its fields, and works out where
 * the FATs, the root directory and the data lie. Recognition comes first: it stores the type in
 * BootSectorInfo, and most field readers choose their offset by that type or answer 0 without one.
 * CheckBootAndFat then confirms the boot sector against the signatures in the FAT copies on the
 * device. The Explain functions repeat the same tests in the same order to put a refusal into
 * words, so a change to a check must keep both sides in step.
 */
#include "fatsift/boot_sector.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <string>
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
// Relies on the numbering of the constants: the FAT types must be the values up to kFat32, and
// kNoFileSystem must lie above them.
bool IsFatType(u32 type) {
    return type <= kFat32;
}

// Folds the case of the sector's bytes but not of `label`, so `label` must be given in upper case.
// Trailing spaces count: "fat16   " matches "FAT16   ", while "FAT16" followed by zeros does not.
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

// The layout tests answer what they refuse rather than a bare false, which costs no more,
// so that ExplainBootSector can name it later.

// The checks that the FAT16 and FAT32 layouts share.
RefusalCode CommonFieldsRefusal(std::span<const u8> bytes, u32 sectorSize) {
    const u8 fats = LoadU8At(bytes, kNumberOfFatsOffset);
    if (fats != 1 && fats != 2) {
        return RefusalCode::kNumberOfFats;
    }
    if (!IsValidSectorsPerCluster(LoadU8At(bytes, kSectorsPerClusterOffset))) {
        return RefusalCode::kSectorsPerCluster;
    }
    // Ties the boot sector to the device: a volume formatted for 4096-byte sectors is refused on a
    // device that reports 512. Later code can therefore count in device sectors.
    if (LoadLe16At(bytes, kBytesPerSectorOffset) != sectorSize) {
        return RefusalCode::kBytesPerSector;
    }
    return HasBootSignature(bytes) ? RefusalCode::kNone : RefusalCode::kNoBootSignature;
}

// The label is tested before the fields, so kNoFatLabel means that the sector does not claim this
// layout, and any other refusal means that it does but a field is wrong. ExplainBootSector picks
// the reason to report by that difference.
RefusalCode Fat16Refusal(std::span<const u8> bytes, u32 sectorSize) {
    if (!LabelIs(bytes, kFat16LabelOffset, "FAT16   ")) {
        return RefusalCode::kNoFatLabel;
    }
    if (const RefusalCode common = CommonFieldsRefusal(bytes, sectorSize);
        common != RefusalCode::kNone) {
        return common;
    }
    const u32 rootEntries = LoadLe16At(bytes, kRootEntryCountOffset);
    if (rootEntries < kMinFat16RootEntries) {
        return RefusalCode::kTooFewRootEntries;
    }
    // The data area starts on a sector boundary, so the 32-byte root entries must fill whole
    // sectors: with 512-byte sectors, 512 entries take 16384 bytes or 32 sectors and pass, while
    // 520 entries take 16640 bytes, leave 256 over and are refused. The divisor is not zero,
    // because the signature at byte 510 was already found within sectorSize bytes.
    if (rootEntries * kDirEntrySize % sectorSize != 0) {
        return RefusalCode::kRootEntriesNotWholeSectors;
    }
    return LoadLe16At(bytes, kSectorsPerFat16Offset) != 0 ? RefusalCode::kNone
                                                          : RefusalCode::kNoSectorsPerFat;
}

RefusalCode Fat32Refusal(std::span<const u8> bytes, u32 sectorSize) {
    if (!LabelIs(bytes, kFat32LabelOffset, "FAT32   ")) {
        return RefusalCode::kNoFatLabel;
    }
    if (const RefusalCode common = CommonFieldsRefusal(bytes, sectorSize);
        common != RefusalCode::kNone) {
        return common;
    }
    return LoadLe32At(bytes, kSectorsPerFat32Offset) != 0 ? RefusalCode::kNone
                                                          : RefusalCode::kNoSectorsPerFat;
}

// In 64 bits: a 32-bit product can wrap and let FATs larger than the volume pass.
bool FatsExceedVolume(const BootSectorInfo& boot) {
    // Two FATs of 0x80000000 sectors make 0x100000000, which 32 bits would cut to 0. The reserved
    // sectors are not counted, and FATs exactly as large as the volume pass.
    return u64{boot.NumberOfFats()} * boot.SectorsPerFat() > boot.TotalSectors();
}

// The signature of the first sector of the FAT copy at `sector`, or none when it cannot be
// read.
u32 FatSignatureAt(ISectorReader& device, u64 sector, std::vector<u8>& buffer) {
    // The reader gets a bare pointer, so `buffer` must already be one device sector long. A count
    // of 0 means that the read failed, and the buffer is then not looked at.
    if (device.ReadSectors(buffer.data(), sector, 1, 0) == 0) {
        return kNoFileSystem;
    }
    return ClassifyFatSignature(buffer);
}

// --- Reasons, built only when asked for ---

std::string Hex32(u32 value) {
    // Room for "0x", eight digits and the closing NUL.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Num(u64 value) {
    return std::to_string(value);
}

// Reads the offending value again from `bytes`, so it must get the sector and the sector size that
// the refusing test saw. `fat32Layout` matters for kNoSectorsPerFat alone, the one code whose text
// names the layout.
std::string DescribeBootRefusal(RefusalCode code, std::span<const u8> bytes, u32 sectorSize,
                                bool fat32Layout) {
    switch (code) {
        case RefusalCode::kShortSector:
            return bytes.empty() ? "no sector"
                                 : "a " + Num(bytes.size()) + "-byte sector is too short";
        case RefusalCode::kNoFatLabel:
            return "no FAT16 or FAT32 label";
        case RefusalCode::kFat12Label:
            return "a FAT12 boot sector, which is not searched";
        case RefusalCode::kNumberOfFats:
            return "number of FATs " + Num(LoadU8At(bytes, kNumberOfFatsOffset)) + " is not 1 or 2";
        case RefusalCode::kSectorsPerCluster:
            return "sectors per cluster " + Num(LoadU8At(bytes, kSectorsPerClusterOffset)) +
                   " is not a power of two";
        case RefusalCode::kBytesPerSector:
            return "bytes per sector " + Num(LoadLe16At(bytes, kBytesPerSectorOffset)) +
                   " is not the device's " + Num(sectorSize);
        case RefusalCode::kTooFewRootEntries:
            return "root entry count " + Num(LoadLe16At(bytes, kRootEntryCountOffset)) +
                   " is below " + Num(kMinFat16RootEntries);
        case RefusalCode::kRootEntriesNotWholeSectors:
            return "root entry count " + Num(LoadLe16At(bytes, kRootEntryCountOffset)) +
                   " does not fill whole sectors";
        case RefusalCode::kNoSectorsPerFat:
            return std::string(fat32Layout ? "FAT32" : "FAT16") + " sectors per FAT is 0";
        case RefusalCode::kNoBootSignature:
            return "no 0x55 0xAA signature at byte 510";
        // Codes that do not come from the boot sector tests, and kNone, have no text here.
        default:
            return {};
    }
}

// What the first twelve bytes of a FAT copy hold instead of a signature; empty when they
// carry one. Follows ClassifyFatSignature's order.
std::string WhyNoFatSignature(std::span<const u8> fatSector) {
    // Asking the classifier first keeps the explanation from contradicting the decision: a sector
    // it accepts has no reason.
    if (ClassifyFatSignature(fatSector) != kNoFileSystem) {
        return {};
    }
    if (fatSector.size() < 12) {
        return "shorter than three entries";
    }
    const u32 e0 = LoadLe32(fatSector.data());
    const u32 e1 = LoadLe32(fatSector.data() + 4);
    const u32 e2 = LoadLe32(fatSector.data() + 8);
    const u32 media = e0 & 0x0FFFFFFF;
    if (e0 == 0xFFFFFFFF || (media != 0x0FFFFFF8 && media != 0x0FFFFFF0)) {
        return "entry 0 (" + Hex32(e0) + ") is not a media mark";
    }
    if (e2 == 0xFFFFFFFF) {
        return "entry 2 is " + Hex32(e2);
    }
    // With a good media mark in entry 0 and entry 2 not all ones, entry 1 is what failed. For
    // example 0x0FFFFFF8, 0, 0x0FFFFFFF gets here and reports entry 1 as 0x00000000.
    return "entry 1 (" + Hex32(e1) + ") does not go with the media mark";
}

// Why the FAT copy at `sector` gives no signature; empty when it gives one.
std::string FatCopyRefusal(ISectorReader& device, u64 sector, std::vector<u8>& buffer) {
    if (device.ReadSectors(buffer.data(), sector, 1, 0) == 0) {
        return "sector " + Num(sector) + " cannot be read";
    }
    return WhyNoFatSignature(buffer);
}

}  // namespace

// `bytes` must point to at least sectorSize bytes, as nothing here can check it. A null pointer
// gives an empty span, from which the field readers read zeros.
std::span<const u8> BootSectorInfo::Bytes() const {
    if (bytes == nullptr) {
        return {};
    }
    return {bytes, sectorSize};
}

// Depends on fatType, so RecogniseBootSector has to run, or the type has to be set, before this
// and the other type-dependent readers give anything but 0.
u8 BootSectorInfo::SectorsPerCluster() const {
    return IsFatType(fatType) ? LoadU8At(Bytes(), kSectorsPerClusterOffset) : 0;
}

u16 BootSectorInfo::ReservedSectors() const {
    return IsFatType(fatType) ? LoadLe16At(Bytes(), kReservedSectorsOffset) : 0;
}

u8 BootSectorInfo::NumberOfFats() const {
    return IsFatType(fatType) ? LoadU8At(Bytes(), kNumberOfFatsOffset) : 0;
}

// The layouts keep this count in different places, 16 bits at byte 22 or 32 bits at byte 36, so a
// wrong fatType would read an unrelated field.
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
        // The 16-bit field wins when it is set. A volume of 65536 sectors or more does not fit in
        // it, so it holds 0 and the 32-bit field gives the size.
        const u16 small = LoadLe16At(Bytes(), kTotalSectors16Offset);
        return small != 0 ? small : LoadLe32At(Bytes(), kTotalSectors32Offset);
    }
    if (fatType != kFat32) {
        return 0;
    }
    // A small FAT32 volume may keep its size in the 16-bit field, the 32-bit one left 0.
    const u32 large = LoadLe32At(Bytes(), kTotalSectors32Offset);
    return large != 0 ? large : LoadLe16At(Bytes(), kTotalSectors16Offset);
}

u32 BootSectorInfo::RootCluster() const {
    return fatType == kFat32 ? LoadLe32At(Bytes(), kRootClusterOffset) : 0;
}

// This field, like the two read below, is taken without looking at fatType, so it gives the raw
// bytes even for a sector that was not recognised.
u16 BootSectorInfo::BytesPerSector() const {
    return LoadLe16At(Bytes(), kBytesPerSectorOffset);
}

u16 BootSectorInfo::RootEntryCount() const {
    return LoadLe16At(Bytes(), kRootEntryCountOffset);
}

u32 BootSectorInfo::HiddenSectors() const {
    return LoadLe32At(Bytes(), kHiddenSectorsOffset);
}

// Stores the result in `boot` as well as returning it, since the field readers depend on it. FAT16
// is tried first, so a sector that passes both tests counts as FAT16. FAT12 is not among the
// results.
u32 RecogniseBootSector(BootSectorInfo& boot) {
    const std::span<const u8> bytes = boot.Bytes();
    if (bytes.size() < kBootSectorFieldsSize) {
        boot.fatType = kNoFileSystem;
    } else if (Fat16Refusal(bytes, boot.sectorSize) == RefusalCode::kNone) {
        boot.fatType = kFat16;
    } else if (Fat32Refusal(bytes, boot.sectorSize) == RefusalCode::kNone) {
        boot.fatType = kFat32;
    } else {
        boot.fatType = kNoFileSystem;
    }
    return boot.fatType;
}

// Tells the FAT type from the first three 32-bit words. The masks drop the top four bits, which
// are not part of a FAT32 cluster number. For example 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF is FAT32.
// The FAT32 pairs must be tried before the FAT16 word, because an entry 0 of 0xFFFFFFF8 fits both
// and only entries 1 and 2 tell them apart.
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

// `volumeStart` is the volume's first sector on the device. The type left in `signatureType` is
// what the FAT shows and is not compared with the type of the boot sector, so a caller that needs
// them to agree must compare them itself.
bool CheckBootAndFat(const u8* bootSector, u64 volumeStart, ISectorReader* device,
                     u32* signatureType) {
    // Cleared before the first check, so that each early return leaves kNoFileSystem behind.
    if (signatureType != nullptr) {
        *signatureType = kNoFileSystem;
    }
    BootSectorInfo boot(bootSector, device != nullptr ? device->GetBytesPerSector() : 512);
    if (RecogniseBootSector(boot) == kNoFileSystem) {
        return false;
    }
    if (FatsExceedVolume(boot)) {
        return false;
    }
    if (device == nullptr) {
        return false;
    }
    // With a volume at sector 2048, 32 reserved sectors and 1000 sectors per FAT, the copies start
    // at 2080 and 3080.
    const u64 fat1 = volumeStart + boot.ReservedSectors();
    const u64 fat2 = fat1 + boot.SectorsPerFat();
    // A recognised boot sector's sector size is that of the device and at least 512 bytes.
    std::vector<u8> buffer(boot.sectorSize);
    const u32 first = FatSignatureAt(*device, fat1, buffer);
    const u32 second = FatSignatureAt(*device, fat2, buffer);
    // One readable signature is enough, so a damaged copy does not rule the volume out. When both
    // copies have one, the second decides the type.
    const u32 found = second != kNoFileSystem ? second : first;
    if (signatureType != nullptr) {
        *signatureType = found;
    }
    return found != kNoFileSystem;
}

// Runs the layout tests afresh and does not use or change boot.fatType, so it also works on a
// sector that was never passed to RecogniseBootSector. An accepted sector gives a default Refusal.
Refusal ExplainBootSector(const BootSectorInfo& boot) {
    const std::span<const u8> bytes = boot.Bytes();
    const auto refused = [&](RefusalCode code, bool fat32Layout = false) {
        return Refusal{code, DescribeBootRefusal(code, bytes, boot.sectorSize, fat32Layout)};
    };
    if (bytes.size() < kBootSectorFieldsSize) {
        return refused(RefusalCode::kShortSector);
    }
    const RefusalCode fat16 = Fat16Refusal(bytes, boot.sectorSize);
    const RefusalCode fat32 = Fat32Refusal(bytes, boot.sectorSize);
    if (fat16 == RefusalCode::kNone || fat32 == RefusalCode::kNone) {
        return {};
    }
    // A refusal past the label is the more telling one, so it is reported before a missing label.
    // If both layouts got past their labels, the FAT16 reason is given.
    if (fat16 != RefusalCode::kNoFatLabel) {
        return refused(fat16);
    }
    if (fat32 != RefusalCode::kNoFatLabel) {
        return refused(fat32, true);
    }
    if (LabelIs(bytes, kFat16LabelOffset, "FAT12   ")) {
        return refused(RefusalCode::kFat12Label);
    }
    return refused(RefusalCode::kNoFatLabel);
}

// Mirrors CheckBootAndFat step by step, down to the missing device being reported after the boot
// sector's own faults. It reads both FAT copies again, so its answer reflects the device at the
// time of this call.
Refusal ExplainBootAndFat(const u8* bootSector, u64 volumeStart, ISectorReader* device) {
    BootSectorInfo boot(bootSector, device != nullptr ? device->GetBytesPerSector() : 512);
    if (RecogniseBootSector(boot) == kNoFileSystem) {
        return ExplainBootSector(boot);
    }
    if (FatsExceedVolume(boot)) {
        return {RefusalCode::kFatsExceedVolume,
                Num(boot.NumberOfFats()) + " FATs of " + Num(boot.SectorsPerFat()) +
                    " sectors exceed the volume's " + Num(boot.TotalSectors()) + " sectors"};
    }
    if (device == nullptr) {
        return {RefusalCode::kNoDevice, "no device to read the FATs from"};
    }
    const u64 fat1 = volumeStart + boot.ReservedSectors();
    const u64 fat2 = fat1 + boot.SectorsPerFat();
    std::vector<u8> buffer(boot.sectorSize);
    const std::string first = FatCopyRefusal(*device, fat1, buffer);
    const std::string second = FatCopyRefusal(*device, fat2, buffer);
    if (first.empty() || second.empty()) {
        return {};
    }
    return {RefusalCode::kNoFatSignature, "FAT copy 1: " + first + "; FAT copy 2: " + second};
}

u64 VolumeGeometry::FirstSectorOfCluster(u32 cluster) const {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function, whose parameters differ.
    return fatsift::FirstSectorOfCluster(firstDataSector, sectorsPerCluster, cluster);
}

u32 VolumeGeometry::ClusterCount() const {
    // May wrap when firstDataSector lies before volumeStart, but the test below returns before the
    // value is used.
    const u64 metadataSectors = firstDataSector - volumeStart;
    if (sectorsPerCluster == 0 || firstDataSector < volumeStart ||
        metadataSectors >= totalSectors) {
        return 0;
    }
    // Sectors that do not fill a last cluster are dropped: 100000 sectors with 2032 of metadata
    // and 8 per cluster leave 97968, or 12246 clusters.
    const u64 clusters = (totalSectors - metadataSectors) / sectorsPerCluster;
    return static_cast<u32>(std::min<u64>(clusters, 0xFFFFFFFF));
}

// `boot` must carry its fatType already; without a FAT type the geometry comes back with its
// default values. Sector numbers in the result count from the start of the device, not of the
// volume.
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
    // The guard avoids a division by zero, as this function does not itself check the field. 512
    // entries of 32 bytes in 512-byte sectors give 32.
    g.rootDirSectors =
        g.bytesPerSector != 0 ? u32{boot.RootEntryCount()} * kDirEntrySize / g.bytesPerSector : 0;
    const u64 afterFats = g.firstFatSector + static_cast<u32>(g.numberOfFats * g.sectorsPerFat);
    if (g.fatType == kFat32) {
        g.firstDataSector = afterFats;
        // Uses firstDataSector and sectorsPerCluster of `g`, so both must be set before this call.
        g.rootDirSector = g.FirstSectorOfCluster(g.rootCluster);
    } else {
        // Here the root directory is a fixed area between the FATs and the data. With the volume
        // at 63, 1 reserved sector, two FATs of 250 and 32 root sectors, the root starts at 564
        // and the data at 596.
        g.rootDirSector = afterFats;
        g.firstDataSector = g.rootDirSector + g.rootDirSectors;
    }
    return g;
}

}  // namespace fatsift
