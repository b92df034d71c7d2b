// The sectors of a medium that partition tables occupy, copied into a sparse file of the
// medium's size, for a prober that reads a file descriptor when the medium is not one file
// (an evidence file, a split image).
#pragma once

#include <string>
#include <vector>

#include "fatsift/types.h"
#include "host/byte_source.h"

namespace fatsift {

// A sparse in-memory file as large as the medium; what it has not been given reads as zeros.
class PartitionSectors {
public:
    // `bytes` is the size of the medium `source` reads. Check error() after construction.
    PartitionSectors(ByteSource& source, u64 bytes, u32 sectorSize);
    ~PartitionSectors();
    PartitionSectors(const PartitionSectors&) = delete;
    PartitionSectors& operator=(const PartitionSectors&) = delete;

    // Copies the first and the last MiB (MBR, GPT and its backup, and the other tables that
    // start or end a disk), the entries of the GPT wherever its header puts them, and the
    // chain of extended boot records of an MBR.
    void CopyTableSectors();
    // Copies the first 64 KiB of the range at byte `start`: where a table nested in a
    // partition lies. False when all of it was copied before.
    bool CopyStartOf(u64 start);

    int fd() const { return fd_; }
    // Why the file could not be made or filled; empty when it could.
    const std::string& error() const { return error_; }

private:
    // Copies [offset, offset + size) of the medium, clipped to it; false when nothing new.
    bool Copy(u64 offset, u64 size);
    // Reads `size` bytes of the medium at `offset`; false when any of them cannot be read.
    bool ReadAll(u8* buffer, std::size_t size, u64 offset);
    // Reads one sector of the medium, zeros past its end or where it fails.
    std::vector<u8> Sector(u64 lba);
    void CopyGptEntries();
    void CopyExtendedChain();

    ByteSource& source_;
    u64 bytes_;
    u32 sectorSize_;
    int fd_ = -1;
    std::string error_;
    std::vector<std::pair<u64, u64>> copied_;  // [start, end) ranges
};

}  // namespace fatsift
