/*
 * Reads partition tables through libblkid and turns its answers into plain PartitionEntry values.
 * Both ReadPartitionTable overloads check the sector size and end in Probe, which needs a file
 * descriptor: one opens a path, the other fills a PartitionSectors image from a byte source and
 * may probe it twice. Probe builds each entry with EntryOf, whose lower-case table names and GUIDs
 * the naming functions at the end compare against.
 */
#include "host/partition_table.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "host/partition_sectors.h"

namespace fatsift {

namespace {

// libblkid gives starts and sizes in 512-byte units whatever the device's sector size.
constexpr u64 kBlkidUnit = 512;

// Owns the descriptor and closes it on every way out; copying is ruled out because two owners
// would close it twice.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A probe has to be released by libblkid's own function, not by delete.
struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using ProbeHandle = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

u64 ToDeviceSectors(blkid_loff_t units, u32 sectorSize) {
    if (units <= 0) {
        return 0;
    }
    // With 4096-byte sectors the divisor is 8, so 2048 units become sector 256. A sector size
    // below 512 would make the divisor 0, which is why both public functions check it first.
    return static_cast<u64>(units) / (sectorSize / kBlkidUnit);
}

std::string Lower(const char* text) {
    // A null text becomes an empty string, as constructing a std::string from null is undefined.
    std::string value = text != nullptr ? text : "";
    // Taking the character as unsigned matters: std::tolower is undefined for negative values
    // other than EOF.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

PartitionKind KindOf(blkid_partition partition) {
    // Entries that are neither extended nor logical, GPT ones among them, end up as primary.
    if (blkid_partition_is_extended(partition) != 0) {
        return PartitionKind::kExtended;
    }
    if (blkid_partition_is_logical(partition) != 0) {
        return PartitionKind::kLogical;
    }
    return PartitionKind::kPrimary;
}

PartitionEntry EntryOf(blkid_partition partition, u32 sectorSize) {
    PartitionEntry entry;
    entry.number = blkid_partition_get_partno(partition);
    entry.kind = KindOf(partition);
    // This is the table that holds the entry, which for a nested table differs from the outer
    // scheme, so the type fields below are chosen per entry.
    const blkid_parttable table = blkid_partition_get_table(partition);
    entry.table = table != nullptr ? Lower(blkid_parttable_get_type(table)) : "";
    entry.startSector = ToDeviceSectors(blkid_partition_get_start(partition), sectorSize);
    entry.sectorCount = ToDeviceSectors(blkid_partition_get_size(partition), sectorSize);
    if (entry.table == "dos") {
        entry.mbrType = static_cast<u32>(blkid_partition_get_type(partition)) & 0xFF;
    } else if (entry.table == "gpt") {
        entry.typeGuid = Lower(blkid_partition_get_type_string(partition));
        const char* name = blkid_partition_get_name(partition);
        entry.name = name != nullptr ? name : "";
    }
    return entry;
}

PartitionTable Failure(std::string error) {
    PartitionTable table;
    table.status = PartitionTable::Status::kError;
    table.error = std::move(error);
    return table;
}

// A row with a GUID is matched by the GUID alone; a null GUID means that the MBR type byte
// decides.
struct TypeName {
    u32 mbrType;
    const char* guid;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {0x01, nullptr, "FAT12"},
    {0x04, nullptr, "FAT16 <32M"},
    {0x05, nullptr, "extended"},
    {0x06, nullptr, "FAT16"},
    {0x07, nullptr, "NTFS/exFAT"},
    {0x0B, nullptr, "FAT32"},
    {0x0C, nullptr, "FAT32 (LBA)"},
    {0x0E, nullptr, "FAT16 (LBA)"},
    {0x0F, nullptr, "extended (LBA)"},
    {0x11, nullptr, "hidden FAT12"},
    {0x14, nullptr, "hidden FAT16 <32M"},
    {0x16, nullptr, "hidden FAT16"},
    {0x1B, nullptr, "hidden FAT32"},
    {0x1C, nullptr, "hidden FAT32 (LBA)"},
    {0x1E, nullptr, "hidden FAT16 (LBA)"},
    {0x82, nullptr, "Linux swap"},
    {0x83, nullptr, "Linux"},
    {0x85, nullptr, "Linux extended"},
    {0x8E, nullptr, "Linux LVM"},
    {0xEE, nullptr, "GPT protective"},
    {0xEF, nullptr, "EFI system"},
    {0xFD, nullptr, "Linux RAID"},
    {0, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI system"},
    {0, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "basic data"},
    {0, "e3c9e316-0b5c-4db8-817d-f92df00215ae", "reserved"},
    {0, "21686148-6449-6e6f-744e-656564454649", "BIOS boot"},
    {0, "0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem"},
    {0, "0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap"},
    {0, "e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
};

// Probes the file or device open as `fd` for a partition table.
PartitionTable Probe(int fd, u32 sectorSize) {
    ProbeHandle probe(blkid_new_probe());
    if (probe == nullptr || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        return Failure("cannot start probing the partition table");
    }
    blkid_probe_set_sectorsize(probe.get(), sectorSize);
    // Superblock probing is on by default in libblkid; file systems are of no interest here, so
    // only the partition probing is enabled.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);

    PartitionTable table;
    // The result is 0 when something was found, 1 when nothing was, -2 when the findings conflict,
    // and another negative value on error. For 1 the table goes back with its default status,
    // kNone.
    const int probed = blkid_do_safeprobe(probe.get());
    if (probed == 1) {
        return table;
    }
    if (probed == -2) {
        return Failure("the device carries more than one kind of partition table");
    }
    // The list belongs to the probe and goes away with it, so the entries copy their strings
    // before this function returns.
    const blkid_partlist list = probed == 0 ? blkid_probe_get_partitions(probe.get()) : nullptr;
    if (list == nullptr) {
        return Failure("cannot read the partition table");
    }
    table.status = PartitionTable::Status::kFound;
    const blkid_parttable outer = blkid_partlist_get_table(list);
    table.scheme = outer != nullptr ? Lower(blkid_parttable_get_type(outer)) : "";
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        if (const blkid_partition partition = blkid_partlist_get_partition(list, i)) {
            table.entries.push_back(EntryOf(partition, sectorSize));
        }
    }
    return table;
}

}  // namespace

PartitionTable ReadPartitionTable(const std::string& path, u32 sectorSize) {
    // Rejecting sizes that are not a multiple of 512 keeps the division in ToDeviceSectors exact
    // and its divisor above 0.
    if (sectorSize < kBlkidUnit || sectorSize % kBlkidUnit != 0) {
        return Failure("invalid sector size " + std::to_string(sectorSize));
    }
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        return Failure(std::strerror(errno));
    }
    return Probe(file.fd, sectorSize);
}

PartitionTable ReadPartitionTable(ByteSource& medium, u64 bytes, u32 sectorSize) {
    if (sectorSize < kBlkidUnit || sectorSize % kBlkidUnit != 0) {
        return Failure("invalid sector size " + std::to_string(sectorSize));
    }
    // The prober reads a descriptor: it is given a copy of the sectors where tables lie, then
    // also of the first sectors of each partition it finds, for the tables nested in them.
    PartitionSectors sectors(medium, bytes, sectorSize);
    sectors.CopyTableSectors();
    if (!sectors.error().empty()) {
        return Failure("cannot copy the partition table sectors: " + sectors.error());
    }
    PartitionTable table = Probe(sectors.fd(), sectorSize);
    bool copiedMore = false;
    // A failed probe has no entries, so nothing is copied and its error is returned below as it
    // is.
    for (const PartitionEntry& entry : table.entries) {
        // The start comes from the table and may lie beyond the medium. Checking it here also
        // keeps the multiplication from overflowing.
        if (entry.startSector < bytes / sectorSize) {
            copiedMore |= sectors.CopyStartOf(entry.startSector * sectorSize);
        }
    }
    // Checked again because CopyStartOf writes to the image too, and a failed write also makes it
    // return false.
    if (!sectors.error().empty()) {
        return Failure("cannot copy the partition table sectors: " + sectors.error());
    }
    // A second probe is worth its cost only if the image gained bytes; its result replaces the
    // first one entirely.
    return copiedMore ? Probe(sectors.fd(), sectorSize) : table;
}

std::string PartitionTypeName(const PartitionEntry& entry) {
    for (const TypeName& known : kTypeNames) {
        // The check for "dos" keeps entries of other tables, whose mbrType stays 0, away from the
        // MBR rows.
        const bool matches = known.guid != nullptr
                                 ? entry.typeGuid == known.guid
                                 : entry.table == "dos" && entry.mbrType == known.mbrType;
        if (matches) {
            return known.name;
        }
    }
    return {};
}

std::string PartitionTypeCode(const PartitionEntry& entry) {
    if (entry.table == "dos") {
        // Eight bytes are ample: EntryOf masks the type to one byte, so "0x0c" and its terminator
        // take five.
        char code[8];
        std::snprintf(code, sizeof code, "0x%02x", entry.mbrType);
        return code;
    }
    return entry.typeGuid;
}

std::string PartitionKindName(PartitionKind kind) {
    switch (kind) {
        case PartitionKind::kPrimary:
            return "primary";
        case PartitionKind::kExtended:
            return "extended";
        case PartitionKind::kLogical:
            return "logical";
        case PartitionKind::kWholeDevice:
            return "volume";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

}  // namespace fatsift
