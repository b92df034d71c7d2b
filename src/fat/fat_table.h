// File allocation tables: one loaded copy of a volume's table (IRealFATTable, one class per
// FAT width) and the pair of copies that the walkers consult (IFATTable).
//
// Entries come back normalised to 32 bits, so that callers test one set of markers whatever
// the width: kFatEndOfChain and kFatBadCluster below, 0xFFFFFFFF and 0x0FFFFFFF as further
// ends of a chain, 0 for a free cluster.
#pragma once

#include <memory>

#include "fatsift/sector_reader.h"
#include "fatsift/types.h"

namespace fatsift {

inline constexpr u32 kFatEndOfChain = 0x0FFFFFF8;
inline constexpr u32 kFatBadCluster = 0x0FFFFFF7;

// One copy of the table, read whole into memory and immutable afterwards. The width's
// behaviour lives in CFAT12Table, CFAT16Table and CFAT32Table; everything else holds the
// copy through this interface. Slots are positional: keep the declaration order.
class IRealFATTable {
public:
    virtual ~IRealFATTable();
    // The normalised entry of `cluster`; 0 for a cluster outside the copy.
    virtual u32 GetEntry(u32 cluster) const = 0;
    // Whether the copy looks like a file allocation table of its width.
    virtual bool Validate() const = 0;

    ISectorReader* Device() const { return device_; }
    u64 FirstSector() const { return firstSector_; }
    u32 SectorsPerFat() const { return sectorsPerFat_; }
    u32 EntryCount() const { return entryCount_; }
    u32 BytesPerSector() const { return bytesPerSector_; }
    bool HasBuffer() const { return buffer_ != nullptr; }
    // Size of the copy in bytes: bytes per sector times sectors per FAT.
    u64 ByteSize() const { return static_cast<u64>(bytesPerSector_) * sectorsPerFat_; }

protected:
    // `entryCount` is the number of entries the copy's bytes hold at this width.
    IRealFATTable(ISectorReader* device, u64 firstSector, u32 sectorsPerFat, u32 bytesPerSector,
                  u32 entryCount);

    // The copy as read; ByteSize() bytes, or null without a buffer.
    const u8* Bytes() const { return buffer_.get(); }

private:
    friend std::unique_ptr<IRealFATTable> CreateRealFATTable(ISectorReader*, u32, u64, u32, bool);

    // Allocates the buffer and reads the copy from the device. False when the buffer cannot
    // be allocated or the read fails; the copy then has no buffer.
    bool Load();

    ISectorReader* device_;  // not owned
    u64 firstSector_;
    u32 sectorsPerFat_;
    u32 entryCount_;
    std::unique_ptr<u8[]> buffer_;
    u32 bytesPerSector_;
};

// What the directory walkers and chain builders hold: the successor of a cluster, and each
// copy's own entry where a caller needs to tell the copies apart. Slots are positional: keep
// the declaration order.
class IFATTable {
public:
    virtual ~IFATTable();
    virtual bool IsValid() const { return true; }
    // The cluster that follows `cluster`, a normalised marker, or 0 for a free entry.
    virtual u32 GetNext(u32 cluster) const = 0;
    virtual u32 GetFirstCopyEntry(u32 cluster) const = 0;
    virtual u32 GetSecondCopyEntry(u32 cluster) const = 0;
    // The entry that tells whether `cluster` is allocated now: the first copy's, or the
    // second's where the first is missing.
    virtual u32 GetAllocationEntry(u32 cluster) const { return GetFirstCopyEntry(cluster); }
};

class CDoubleFATTable;

// Loads one copy of `sectorsPerFat` sectors from `firstSector` as a table of `fatType`
// (0 FAT12, 1 FAT16, 2 FAT32; any other value gives null). Null as well when the size is
// outside the width's limits (scaled by the sector size), when the copy does not lie within
// a device that knows its size, when there is no device, when the buffer cannot be allocated
// or the read fails, and when the copy fails Validate. `fullCheck` makes a FAT32 copy also
// pass the range, stride and chain checks; other widths ignore it.
std::unique_ptr<IRealFATTable> CreateRealFATTable(ISectorReader* device, u32 fatType,
                                                  u64 firstSector, u32 sectorsPerFat,
                                                  bool fullCheck);

// Both copies of a volume's table: the first at `firstSector`, the second right after it.
// Either copy may be missing (see CreateRealFATTable); the pair is returned even when both
// are, and the caller tests IsValid.
std::unique_ptr<CDoubleFATTable> CreateDoubleFATTable(ISectorReader* device, u64 firstSector,
                                                      u32 fatType, u32 sectorsPerFat,
                                                      bool fullCheck);

}  // namespace fatsift
