/*
 * Turns a location on a device into a checked table copy, or into null. The requested type and
 * size are tested first, then an object of the matching width is built, read whole into memory and
 * validated, and it is handed out once all of that has succeeded. The base class keeps the
 * geometry and the buffer that Load fills, so Load has to come before Validate. A pair is made by
 * taking the same path twice over adjacent sector ranges.
 */
#include "fat/fat_table.h"

#include <new>
#include <utility>

#include "fat/double_fat_table.h"
#include "fat/fat12_table.h"
#include "fat/fat16_table.h"
#include "fat/fat32_table.h"

namespace fatsift {

namespace {

constexpr u32 kDefaultSectorSize = 512;

// Both ends are inclusive.
struct SectorRange {
    u32 least;
    u32 most;
};

// How many sectors a copy of `fatType` may span; the FAT16 and FAT32 bounds are given for
// 512-byte sectors and shrink with larger ones (`scale` = sector size / 512).
SectorRange SizeLimits(u32 fatType, u32 scale) {
    // The divisions round down: with 4096-byte sectors the scale is 8, so FAT16 may span 1 to 32
    // sectors and FAT32 32 to 76800. The FAT12 bounds ignore the scale.
    switch (fatType) {
        case kFat12:
            return {1, 12};
        case kFat16:
            return {12 / scale, 256 / scale};
        default:
            return {256 / scale, 614400 / scale};
    }
}

// A device that knows its size must hold the whole copy.
bool LiesWithinDevice(ISectorReader& device, u64 firstSector, u32 sectorsPerFat) {
    // A count of 0 means the size is unknown and lets the copy through. Testing the length first
    // keeps the subtraction from wrapping: on 1000 sectors a 12-sector copy may start at 988 at
    // the latest.
    const u64 sectorCount = device.GetSectorCount();
    return sectorCount == 0 ||
           (sectorsPerFat <= sectorCount && firstSector <= sectorCount - sectorsPerFat);
}

std::unique_ptr<IRealFATTable> MakeTable(ISectorReader* device, u32 fatType, u64 firstSector,
                                         u32 sectorsPerFat, u32 bytesPerSector, bool fullCheck) {
    // The caller has already refused other type codes, so the default case means FAT32.
    switch (fatType) {
        case kFat12:
            return std::make_unique<CFAT12Table>(device, firstSector, sectorsPerFat,
                                                 bytesPerSector);
        case kFat16:
            return std::make_unique<CFAT16Table>(device, firstSector, sectorsPerFat,
                                                 bytesPerSector);
        default:
            return std::make_unique<CFAT32Table>(device, firstSector, sectorsPerFat, bytesPerSector,
                                                 fullCheck);
    }
}

}  // namespace

IRealFATTable::IRealFATTable(ISectorReader* device, u64 firstSector, u32 sectorsPerFat,
                             u32 bytesPerSector, u32 entryCount)
    : device_(device),
      firstSector_(firstSector),
      sectorsPerFat_(sectorsPerFat),
      entryCount_(entryCount),
      bytesPerSector_(bytesPerSector) {}

IRealFATTable::~IRealFATTable() = default;

bool IRealFATTable::Load() {
    // The old buffer goes first and the new one is stored after a successful read, so a failure at
    // any step leaves HasBuffer false.
    buffer_.reset();
    if (device_ == nullptr || ByteSize() == 0 || ByteSize() > 0xFFFFFFFFu)
        return false;
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[ByteSize()]);
    if (!bytes || device_->ReadSectors(bytes.get(), firstSector_, sectorsPerFat_, 0) == 0)
        return false;
    buffer_ = std::move(bytes);
    return true;
}

IFATTable::~IFATTable() = default;

std::unique_ptr<IRealFATTable> CreateRealFATTable(ISectorReader* device, u32 fatType,
                                                  u64 firstSector, u32 sectorsPerFat,
                                                  bool fullCheck) {
    if (fatType != kFat12 && fatType != kFat16 && fatType != kFat32)
        return nullptr;
    const u32 bytesPerSector = device ? device->GetBytesPerSector() : kDefaultSectorSize;
    // This also keeps the scale below at 1 or more, so SizeLimits cannot divide by zero.
    if (bytesPerSector < kDefaultSectorSize)
        return nullptr;
    const SectorRange limits = SizeLimits(fatType, bytesPerSector / kDefaultSectorSize);
    if (sectorsPerFat < limits.least || sectorsPerFat > limits.most)
        return nullptr;
    // Nothing is allocated for a copy the device cannot hold, and a copy that could not be
    // read is missing rather than judged on whatever the buffer held.
    if (device == nullptr || !LiesWithinDevice(*device, firstSector, sectorsPerFat))
        return nullptr;
    auto table = MakeTable(device, fatType, firstSector, sectorsPerFat, bytesPerSector, fullCheck);
    // The short circuit keeps Validate from running on a copy that has no buffer.
    if (!table->Load() || !table->Validate())
        return nullptr;
    return table;
}

std::unique_ptr<CDoubleFATTable> CreateDoubleFATTable(ISectorReader* device, u64 firstSector,
                                                      u32 fatType, u32 sectorsPerFat,
                                                      bool fullCheck) {
    // Each copy is judged alone, so a null first copy does not stop the second from being tried.
    // With firstSector 32 and 1000 sectors per copy, the second starts at 1032.
    auto first = CreateRealFATTable(device, fatType, firstSector, sectorsPerFat, fullCheck);
    auto second =
        CreateRealFATTable(device, fatType, firstSector + sectorsPerFat, sectorsPerFat, fullCheck);
    return std::make_unique<CDoubleFATTable>(std::move(first), std::move(second));
}

}  // namespace fatsift
