// The directory reader both searches walk directories with: it follows a directory's
// clusters in reads of up to 128 sectors, checks the dot entries of its first cluster,
// carries an unfinished long name from one read to the next, and hands every entry it finds
// to a DirectoryHandler.
#pragma once

#include <span>
#include <vector>

#include "directory/directory_handler.h"
#include "fatsift/types.h"

namespace fatsift {

class ISectorReader;
struct VolumeGeometry;

// A read takes consecutive clusters while they stay below this many sectors.
inline constexpr u32 kMaxRunSectors = 128;
// A read carries at most this many bytes of an unfinished long name over to the next one.
inline constexpr u32 kMaxCarriedBytes = 1023;

enum class WalkResult {
    // The directory was read to its end (what ends a directory is told at Walk).
    kFinished,
    // The directory was given up; what was handed on before stays.
    kAbandoned,
};

// A subfolder opens with "." and "..", a root directory with neither.
enum class DirectoryKind { kRoot, kSubfolder };

// kStrict, for clusters whose owner is unknown: an entry that is not valid, or whose first
// cluster lies beyond the volume, ends the buffer, and volume labels are not handed on.
enum class ParseMode { kLenient, kStrict };

struct ParseResult {
    // The bytes used: the offset of an unfinished long name at the end, else the length
    // reached (less after a stop); the whole length when kStrict ends the buffer early.
    u32 consumed = 0;
    // A third dot entry ended the directory.
    bool endOfDirectory = false;
};

class DirectoryReader {
public:
    // `device` (may be null: nothing is read) has sectors of `bytesPerSector` bytes.
    DirectoryReader(const VolumeGeometry& geometry, ISectorReader* device, u32 bytesPerSector);
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // Reads the directory from `firstCluster`, a run at a time (DirectoryHandler::RunFrom).
    // The first run must open with "." and ".." for a subfolder and with neither for a root,
    // unless its data begin with the bytes 01 00 00 00 00 00. A read that fails counts as
    // zeros unless the handler gives the walk up then (ReadFailed). The walk is finished at the end
    // of the chain, where the chain comes back to a cluster it already read, at a third dot entry,
    // and at a run the handler answers empty or longer than it was asked for (unread); the handler
    // is told when the chain ends at a free cluster behind a slot in use (OnChainCutShort). It is
    // abandoned at a cluster number below 2, a run that starts beyond the device, a stop, a
    // dot-entry mismatch, or when the handler refuses a run. A first cluster of 0 reads nothing and
    // is finished.
    WalkResult Walk(DirectoryHandler& handler, u32 firstCluster, DirectoryKind kind);

    // The fixed root directory of FAT12/FAT16: `sectors` sectors (bounded by the caller: a
    // root entry count of 16 bits) from `firstSector` in one read, parsed at once. Abandoned
    // when the read fails or nothing was parsed.
    WalkResult WalkFixedRoot(DirectoryHandler& handler, u64 firstSector, u32 sectors);

    // Hands the entries of `buffer` (read from `bufferSector`) to `handler`, each file or
    // folder entry with the long-name slots before it. Invalid entries, long-name slots no
    // short entry closes, dot entries and entries whose first cluster lies beyond the volume
    // are passed over (see ParseMode for kStrict).
    ParseResult Parse(DirectoryHandler& handler, std::span<u8> buffer, u64 bufferSector,
                      ParseMode mode = ParseMode::kLenient);

private:
    // The sectors a read may reach: the device's count, or the volume's end when the device
    // does not know its size.
    u64 ReadableSectors() const;
    // The most clusters one read takes.
    u32 MaxRunClusters() const;
    bool DotEntriesFit(std::span<const u8> data, DirectoryKind kind, u32 firstCluster) const;

    const VolumeGeometry& geometry_;
    ISectorReader* device_;
    u32 bytesPerSector_;
    // The read buffer's bytes, allocated by the first walk and reused by the next.
    std::vector<u8> storage_;
};

}  // namespace fatsift
