// What a search does with a directory that the directory reader walks: the reader owns the
// reads, the carried long-name slots and the entry loop; the handler answers the questions in
// which the searches differ and takes every entry the reader finds.
#pragma once

#include <span>

#include "fatsift/types.h"

namespace fatsift {

// Clusters read together: `count` consecutive clusters from the run's first one.
struct ClusterRun {
    u32 count = 1;
    // Where the walk goes on after the run: the next cluster, or 0 (or an end-of-chain value)
    // when the directory ends with the run.
    u32 next = 0;
};

// A file or folder entry the reader found.
struct FoundEntry {
    // The 32-byte short entry. Writable: a first-cluster revision writes its choice back.
    std::span<u8> entry;
    // The long-name slots in front of the entry, then the entry itself.
    std::span<u8> span;
    // The device sector of the buffer's first byte as read.
    u64 bufferSector = 0;
    // The entry's first cluster, both words, as read.
    u32 firstCluster = 0;
};

class DirectoryHandler {
public:
    virtual ~DirectoryHandler() = default;

    // Asked before every read and every entry: false stops the walk.
    virtual bool ShouldContinue() = 0;
    // The run that starts at `first`: at least 1 and at most `maxClusters` clusters.
    virtual ClusterRun RunFrom(u32 first, u32 maxClusters) = 0;
    // Called once a run's sectors are read, before its entries are: false abandons the walk
    // (a directory whose clusters must not be read twice); true when they may be parsed.
    virtual bool ClaimRun(u32 first, u32 count) = 0;
    // A read of `count` sectors from `sector` failed, and its bytes read as zeros: true parses
    // them so, false abandons the walk (what was handed on before stays).
    virtual bool ReadFailed(u64 sector, u32 count) {
        (void)sector;
        (void)count;
        return true;
    }
    // These bytes (the unfinished long name at the end of a read) go in front of the next.
    virtual void CarryOver(std::span<const u8>) {}
    // The bytes carried from the previous read are being parsed with the next one.
    virtual void CarryTaken() {}

    virtual void OnVolumeLabel(std::span<const u8> entry) = 0;
    virtual void OnEntry(const FoundEntry& found) = 0;
    // The directory's chain ended at a free cluster although the last slot read is in use and
    // no third dot entry closed it: its entries may go on in clusters no chain names.
    virtual void OnChainCutShort() {}

protected:
    DirectoryHandler() = default;
    DirectoryHandler(const DirectoryHandler&) = default;
    DirectoryHandler& operator=(const DirectoryHandler&) = default;
};

}  // namespace fatsift
