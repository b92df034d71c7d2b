/*
 * Builds a sparse in-memory image of a medium that holds just the areas where partition tables
 * lie, at their original offsets. CopyTableSectors copies both ends of the medium, then follows
 * the pointers in GPT headers and extended boot records to tables elsewhere; CopyStartOf adds the
 * start of a partition once a prober has found it. All of them write through Copy, which remembers
 * the ranges done and does nothing more once error_ is set.
 */
#include "host/partition_sectors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace fatsift {

namespace {

constexpr u64 kEdgeBytes = u64{1} << 20;
constexpr u64 kNestedTableBytes = u64{64} << 10;
// At most this much of GPT entries is copied; a header asking for more is not believed.
constexpr u64 kMaxGptEntryBytes = u64{4} << 20;
// Links followed in a chain of extended boot records.
constexpr int kMaxExtendedRecords = 1024;

// Puts the value together byte by byte, so the host's byte order does not matter. The caller makes
// sure that `at + 3` lies within the vector.
u32 Le32(const std::vector<u8>& bytes, std::size_t at) {
    return static_cast<u32>(bytes[at]) | static_cast<u32>(bytes[at + 1]) << 8 |
           static_cast<u32>(bytes[at + 2]) << 16 | static_cast<u32>(bytes[at + 3]) << 24;
}

u64 Le64(const std::vector<u8>& bytes, std::size_t at) {
    return static_cast<u64>(Le32(bytes, at)) | static_cast<u64>(Le32(bytes, at + 4)) << 32;
}

bool IsExtendedType(u8 type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The size check also covers EntryOf, whose last read, for index 3, ends at byte 505.
bool HasMbrSignature(const std::vector<u8>& sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

struct MbrEntry {
    u8 type;
    u32 start;
};

// Entries are 16 bytes each from byte 446: index 1 starts at 462, with its type at 466 and its
// start sector at 470.
MbrEntry EntryOf(const std::vector<u8>& sector, int index) {
    const std::size_t at = 446 + 16 * static_cast<std::size_t>(index);
    return {sector[at + 4], Le32(sector, at + 8)};
}

}  // namespace

PartitionSectors::PartitionSectors(ByteSource& source, u64 bytes, u32 sectorSize)
    : source_(source), bytes_(bytes), sectorSize_(sectorSize) {
    fd_ = memfd_create("partition-sectors", MFD_CLOEXEC);
    // Setting the length without writing makes the file as large as the medium while it takes up
    // memory only for what is copied in.
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
        error_ = std::strerror(errno);
    }
}

PartitionSectors::~PartitionSectors() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool PartitionSectors::Copy(u64 offset, u64 size) {
    if (!error_.empty() || offset >= bytes_) {
        return false;
    }
    // The size is clipped before it is added, so a huge size cannot wrap around: on a medium of
    // 1000 bytes, offset 900 and size 500 end at 1000.
    const u64 end = std::min(bytes_, offset + std::min(size, bytes_ - offset));
    // Only a range lying wholly inside one earlier range counts as known; one that merely overlaps
    // is copied again in full.
    const bool known = std::any_of(copied_.begin(), copied_.end(), [&](const auto& range) {
        return range.first <= offset && end <= range.second;
    });
    if (known) {
        return false;
    }
    std::vector<u8> buffer(static_cast<std::size_t>(end - offset));
    if (!ReadAll(buffer.data(), buffer.size(), offset)) {
        // Sector by sector: what cannot be read stays zeros, where the prober finds no table.
        for (std::size_t at = 0; at < buffer.size(); at += sectorSize_) {
            const std::size_t piece = std::min<std::size_t>(sectorSize_, buffer.size() - at);
            if (!ReadAll(buffer.data() + at, piece, offset + at)) {
                std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), piece, u8{0});
            }
        }
    }
    for (std::size_t written = 0; written < buffer.size();) {
        const long n = pwrite(fd_, buffer.data() + written, buffer.size() - written,
                              static_cast<off_t>(offset + written));
        if (n <= 0) {
            error_ = std::strerror(errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    copied_.emplace_back(offset, end);
    return true;
}

bool PartitionSectors::ReadAll(u8* buffer, std::size_t size, u64 offset) {
    for (std::size_t done = 0; done < size;) {
        const long n = source_.ReadAt(buffer + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end of the source counts as a failure here, since callers need the whole range.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<u8> PartitionSectors::Sector(u64 lba) {
    std::vector<u8> sector(sectorSize_, 0);
    // The bound on `lba` also keeps the multiplication from overflowing. A sector of zeros carries
    // none of the signatures looked for, so callers need no separate error check.
    if (lba >= bytes_ / sectorSize_ || !ReadAll(sector.data(), sector.size(), lba * sectorSize_)) {
        std::fill(sector.begin(), sector.end(), u8{0});
    }
    return sector;
}

void PartitionSectors::CopyTableSectors() {
    Copy(0, kEdgeBytes);
    // Without one whole sector, the last sector number worked out in CopyGptEntries would wrap
    // below 0.
    if (bytes_ < sectorSize_) {
        return;
    }
    // On a medium of up to 1 MiB this asks for the range just copied, and Copy passes over it.
    Copy(bytes_ > kEdgeBytes ? bytes_ - kEdgeBytes : 0, kEdgeBytes);
    CopyGptEntries();
    CopyExtendedChain();
}

bool PartitionSectors::CopyStartOf(u64 start) {
    return Copy(start, kNestedTableBytes);
}

void PartitionSectors::CopyGptEntries() {
    const u64 lastLba = bytes_ / sectorSize_ - 1;
    for (const u64 headerLba : {u64{1}, lastLba}) {
        const std::vector<u8> header = Sector(headerLba);
        if (std::memcmp(header.data(), "EFI PART", 8) != 0) {
            continue;
        }
        const u64 entriesLba = Le64(header, 72);
        // Widened to 64 bits before multiplying, so large header fields cannot wrap to a small
        // size that passes the limit. The usual 128 entries of 128 bytes give 16384.
        const u64 entryBytes = u64{Le32(header, 80)} * Le32(header, 84);
        if (entriesLba <= lastLba && entryBytes <= kMaxGptEntryBytes) {
            Copy(entriesLba * sectorSize_, entryBytes);
        }
        if (headerLba == 1) {
            const u64 backupLba = Le64(header, 32);
            // The primary header names its backup's sector, which need not be the last one, for
            // example when an image has grown. The last sector itself is handled by the loop's
            // second pass.
            if (backupLba <= lastLba && backupLba != lastLba) {
                Copy(backupLba * sectorSize_, sectorSize_);
                const std::vector<u8> backup = Sector(backupLba);
                if (std::memcmp(backup.data(), "EFI PART", 8) == 0) {
                    const u64 backupEntries = Le64(backup, 72);
                    const u64 backupBytes = u64{Le32(backup, 80)} * Le32(backup, 84);
                    if (backupEntries <= lastLba && backupBytes <= kMaxGptEntryBytes) {
                        Copy(backupEntries * sectorSize_, backupBytes);
                    }
                }
            }
        }
    }
}

void PartitionSectors::CopyExtendedChain() {
    const std::vector<u8> mbr = Sector(0);
    if (!HasMbrSignature(mbr)) {
        return;
    }
    for (int index = 0; index < 4; ++index) {
        const MbrEntry extended = EntryOf(mbr, index);
        if (!IsExtendedType(extended.type) || extended.start == 0) {
            continue;
        }
        // Each record links the next (its first extended entry, usually the second)
        // relative to the start of the extended partition.
        std::set<u64> visited;
        u64 record = extended.start;
        // A chain that links back to a record already seen ends here, as does one that is too
        // long.
        for (int step = 0; step < kMaxExtendedRecords && visited.insert(record).second; ++step) {
            Copy(record * sectorSize_, sectorSize_);
            const std::vector<u8> ebr = Sector(record);
            if (!HasMbrSignature(ebr)) {
                break;
            }
            u32 link = 0;
            for (int entry = 0; entry < 4 && link == 0; ++entry) {
                const MbrEntry next = EntryOf(ebr, entry);
                link = IsExtendedType(next.type) ? next.start : 0;
            }
            if (link == 0) {
                break;
            }
            // Links count from the start of the extended partition, not from the current record:
            // with a start of 2048, a link of 4096 leads to sector 6144.
            record = u64{extended.start} + link;
        }
    }
}

}  // namespace fatsift
