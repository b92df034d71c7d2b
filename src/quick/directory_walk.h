// How the quick search reads one directory: its cluster chain in reads of up to 128 sectors,
// and each read's 32-byte entries turned into child nodes.
#pragma once

#include <optional>
#include <span>

#include "fatsift/types.h"
#include "quick/fat_quick_search_worker.h"
#include "entry/entry_decoder.h"

namespace fatsift {

using QuickSearchWorker = CFATQuickSearch::CFATQuickSearchWorker;

// Returned by BuildChildrenFromBuffer when the directory ends inside the buffer.
inline constexpr u32 kEndOfDirectory = 0xFFFFFFFF;

// A read may carry at most this many bytes of an unfinished long name over to the next one.
inline constexpr u32 kMaxCarriedBytes = 1023;

// A run of consecutive clusters is read at once while it stays below this many sectors.
inline constexpr u32 kMaxRunSectors = 128;

// What one directory's reads share.
struct DirectoryScratch {
    // Recycle-bin entries of the directory waiting for their partner.
    RecycleEntryList pending;
    // Where the revision expects the next deleted file to start; set by the first read.
    std::optional<u32> expectedNext;
    // Reused for the names of all the directory's entries.
    EntryNameBuffers names;
};

// Reads the directory `parent` from `firstCluster` along its FAT chain. Consecutive clusters
// are read together while the run stays below kMaxRunSectors sectors. The first cluster must
// start with "." and ".." entries, and the root (`isRoot`) must not, unless the data begin
// with the bytes 01 00 00 00 00 00. An unfinished long name at the end of a read (up to
// kMaxCarriedBytes) is carried in front of the next read. A read that fails counts as zeros.
//
// The walk ends (1) at the end of the chain, where the chain comes back to a cluster it
// already read, and at a third dot entry. It is abandoned (0) for a run that starts beyond
// the device, a cluster number below 2, a stop request, a dot-entry mismatch, or a deleted or
// generated folder whose clusters another walk has read. What was found before stays.
// A first cluster of 0 reads nothing and gives 1.
u32 WalkDirectory(QuickSearchWorker& worker, CFileNode* parent, u32 firstCluster,
                  FolderQueue& queue, bool isRoot);

// Turns the entries of `buffer` (read from `bufferSector`) into children of `parent`: files
// get their data runs and are reported at once, folders go through the duplicate check into
// `queue` (deleted ones are held back), the volume label names the search's root, recycle-bin
// items go to the mapping. Entries may be rewritten by the first-cluster revision. Returns
// the number of bytes used: the offset of an unfinished long name at the end, else the length
// reached (less after a stop request); kEndOfDirectory after a third dot entry; 0 when
// `parent` has no properties.
u32 BuildChildrenFromBuffer(QuickSearchWorker& worker, std::span<u8> buffer, CFileNode* parent,
                            FolderQueue& queue, u64 bufferSector, DirectoryScratch& scratch);

}  // namespace fatsift
