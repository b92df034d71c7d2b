// What the tree rebuild takes from the complete search that runs it: the host's objects, what
// the scan recorded, and the candidate volume whose tree is rebuilt. The controller fills one
// per rebuild; nothing here is owned.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "deepscan/file_set.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class CSearchedPartitionInfo;
class ContentMarks;
class IFATTable;
class IResultSink;
class ISearchCallback;
class ISearchNotifier;
class ISectorReader;
struct SectorBitmap;
struct SignatureIndex;

// The host's side and the scan's records.
struct TreeBuildInputs {
    ISectorReader* reader = nullptr;
    // Asked IsStopRequested between steps, and told the rebuild's progress in percent (the
    // volume's recorded directory sectors visited) when it WantsProgress; null: nothing
    // stops the rebuild.
    ISearchCallback* stopCallback = nullptr;
    // Told of every node of the finished tree, breadth first; may be null.
    ISearchNotifier* notifier = nullptr;
    // Receives the controller's pending nodes at the end; may be null.
    IResultSink* resultSink = nullptr;
    // The candidate the tree belongs to, for OfferNode.
    CSearchedPartitionInfo* partition = nullptr;
    // Nodes the controller holds back for the host; handed over and emptied at the end.
    std::vector<CFileNode*>* pendingNodes = nullptr;
    bool refinement = false;
    // The scan's directory sectors by sector, its "." sectors with their "." and ".."
    // clusters, and its content marks (each may be null).
    const std::map<i64, FileSet*>* fileSets = nullptr;
    const std::map<i64, std::pair<u32, u32>>* dotSectors = nullptr;
    const ContentMarks* contentMarks = nullptr;
    // The host's skip bitmap of the scan, or null.
    const SectorBitmap* skipBitmap = nullptr;
    // The host's index of the sectors where file signatures were found, or null.
    const SignatureIndex* signatureIndex = nullptr;
};

// The candidate volume. Sectors are absolute device sectors.
struct TreeVolume {
    u32 fatType = kNoFileSystem;
    u64 startSector = 0;
    // Counted from startSector: the volume ends before startSector + totalSectors.
    u64 totalSectors = 0;
    u64 dataStart = 0;  // sector of cluster 2
    u32 sectorsPerCluster = 0;
    // FAT12/FAT16: the fixed root directory's first sector and sector count; kNoRootSector
    // when not known. FAT32: the root directory's first cluster.
    u64 rootDirSector = kNoRootSector;
    u32 rootDirSectors = 0;
    u32 rootCluster = 2;
    // The candidate's table, or null.
    const IFATTable* fat = nullptr;

    static constexpr u64 kNoRootSector = ~u64{0};
};

}  // namespace fatsift
