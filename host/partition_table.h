// The partition table of a disk (MBR with extended and logical partitions, GPT, and whatever
// else the system's probing library knows), read without trusting its numbers.
#pragma once

#include <string>
#include <vector>

#include "fatsift/types.h"
#include "host/byte_source.h"

namespace fatsift {

enum class PartitionKind {
    kPrimary,      // an MBR primary entry, or any entry of a GPT or other table
    kExtended,     // an MBR container of logical partitions; it holds no volume itself
    kLogical,      // an entry inside an extended partition
    kWholeDevice,  // not from a table: the device itself is one volume
};

struct PartitionEntry {
    // The number the table gives it: 1 to 4 for MBR primaries, 5 on for logicals, 1 on for
    // GPT; 0 for the whole device.
    int number = 0;
    PartitionKind kind = PartitionKind::kPrimary;
    std::string table;  // the table holding the entry: "dos", "gpt", ...; empty for none
    // In sectors of the device, as the table says: either may reach beyond the device.
    u64 startSector = 0;
    u64 sectorCount = 0;
    u32 mbrType = 0;       // the type byte of an MBR entry, else 0
    std::string typeGuid;  // the type of a GPT entry, lower case, else empty
    std::string name;      // the name of a GPT entry, else empty
};

struct PartitionTable {
    enum class Status {
        kFound,  // a table was found (it may list no partition)
        kNone,   // the device holds no partition table that could be recognised
        kError,  // probing failed; `error` says why
    };
    Status status = Status::kNone;
    std::string scheme;  // the outer table's type ("dos", "gpt", ...) when found
    std::vector<PartitionEntry> entries;
    std::string error;
};

// Probes the file or block device at `path` (opened read-only) for a partition table.
// `sectorSize` is the device's sector size; starts and sizes are given in such sectors.
PartitionTable ReadPartitionTable(const std::string& path, u32 sectorSize);
// The same for a medium that is not one file (an evidence file, a split image), of which
// `medium` reads `bytes` bytes.
PartitionTable ReadPartitionTable(ByteSource& medium, u64 bytes, u32 sectorSize);

// A short name for the entry's type ("FAT32 (LBA)", "extended", "basic data", ...), or empty
// when the type is not one of the common ones.
std::string PartitionTypeName(const PartitionEntry& entry);

// "primary", "extended", "logical", or "volume" for the whole device.
std::string PartitionKindName(PartitionKind kind);

// The entry's type as a code: "0x0c" for MBR entries, the GUID for GPT, else empty.
std::string PartitionTypeCode(const PartitionEntry& entry);

}  // namespace fatsift
