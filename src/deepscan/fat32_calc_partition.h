// A computed area: a data area's geometry, the device it lies on and the FAT that links its
// clusters, enough to turn a file's first cluster into data runs. The area registry also
// keeps in it what the scan learnt of the area: how far its clusters reach, the directories
// bound to it, which chain each walked cluster belongs to, and directory bytes parked for the
// tree rebuild.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "deepscan/calc_partition.h"
#include "fat/cluster_chain.h"

namespace fatsift {

class IFATTable;
class ISectorReader;

// The cluster numbers a FAT32 entry can name: 2 up to, not including, the bad-cluster mark.
inline constexpr u64 kFirstDataCluster = 2;
inline constexpr u64 kClusterNumberEnd = 0x0FFFFFF7;

// The bytes at the end of a directory cluster that did not decode into whole entries, kept
// for the cluster that follows.
struct ParkedBuffer {
    static constexpr u32 kMaxLength = 512;

    i64 sector = 0;  // first sector of the cluster
    u32 cluster = 0;
    std::vector<u8> bytes;  // at most kMaxLength
};

class Fat32CalcPartition final : public ICalcPartition {
public:
    Fat32CalcPartition(const AreaSpec& geometry, ISectorReader* reader);

    void SetDataStart(i64 dataStart) override { dataStart_ = dataStart; }
    void SetSectorsPerCluster(u32 sectorsPerCluster) override {
        sectorsPerCluster_ = sectorsPerCluster;
    }
    i64 GetSpec(AreaSpec* out) const override;
    i64 GetDataStart() const override { return dataStart_; }
    u32 GetSectorsPerCluster() const override { return sectorsPerCluster_; }
    // Drops the FAT without deleting it.
    ~Fat32CalcPartition() override;
    i64 GetSectorCount() const override { return sectorCount_; }
    // False without a FAT, a reader or the node's properties. Otherwise the runs follow the
    // chain from the node's first cluster (its id) as a deleted file's walk does, bounded by
    // the area's sector count, or by the device's when the area's is below 2.
    bool BuildDataRuns(CFileNode* node) override;

    u32 BytesPerSector() const { return bytesPerSector_; }
    u32 RootCluster() const { return rootCluster_; }
    void SetSectorCount(i64 sectorCount) { sectorCount_ = sectorCount; }
    ISectorReader* Reader() const { return reader_; }

    // The FAT that links this area's clusters; not owned (null: none).
    void SetFatTable(IFATTable* fat) { fat_ = fat; }
    IFATTable* FatTable() const { return fat_; }

    // The first cluster number past the area: the clusters its sector count holds, or, when
    // that is below 2 (not known), the whole clusters between the data start and the device's
    // end; kClusterNumberEnd at most, and when neither is known.
    u64 ClusterEnd() const;
    // Whether `cluster` is one of the area's clusters (kFirstDataCluster <= cluster <
    // ClusterEnd()): only those are given a sector.
    bool HoldsCluster(u64 cluster) const {
        return cluster >= kFirstDataCluster && cluster < ClusterEnd();
    }
    // The first sector of `cluster`; 0 below cluster 2. The caller keeps to HoldsCluster.
    i64 ClusterSector(u32 cluster) const;

    // The highest sector the clusters seen in the area reach (0 before any).
    i64 Extent() const { return extent_; }
    // Raises the extent to the last sector of `cluster`; nothing for a cluster the area does
    // not hold.
    void ExtendToCluster(u64 cluster);

    // First sectors of the directories bound to the area.
    const std::set<i64>& DirectorySectors() const { return directorySectors_; }
    void AddDirectorySector(i64 sector) { directorySectors_.insert(sector); }

    // Each walked cluster of the area, with the first cluster of the chain that reached it.
    const std::map<u32, u32>& ClusterOwners() const { return clusterOwner_; }
    bool HasClusterOwner(u32 cluster) const { return clusterOwner_.contains(cluster); }
    void SetClusterOwner(u32 cluster, u32 firstCluster) { clusterOwner_[cluster] = firstCluster; }

    // Keeps a copy of `bytes` (at most ParkedBuffer::kMaxLength) for `cluster`, unless a
    // buffer is kept for its sector already or the area does not hold the cluster. Whether a
    // buffer was kept.
    bool ParkBuffer(u32 cluster, std::span<const u8> bytes);
    // Frees the buffer kept for `cluster`, if any.
    void DropParkedBuffer(u32 cluster);
    // The buffers kept for sectors from `firstSector` up to, not including, `endSector`, in
    // sector order.
    std::vector<const ParkedBuffer*> FindParkedBuffers(i64 firstSector, i64 endSector) const;

private:
    u32 bytesPerSector_;
    i64 dataStart_;
    u32 sectorsPerCluster_;
    u32 rootCluster_;
    u32 evidence_;
    i64 sectorCount_;
    i64 extent_ = 0;
    std::set<i64> directorySectors_;
    ISectorReader* reader_;
    u64 deviceSectors_;  // the reader's GetSectorCount when the area was made; 0: not known
    IFATTable* fat_ = nullptr;
    std::map<i64, ParkedBuffer> parkedBuffers_;  // by sector
    std::map<u32, u32> clusterOwner_;
    // Shared by every file's walk on this area, so that entries sharing one long chain cannot
    // walk it again and again; made with the first walk.
    std::unique_ptr<ChainStepBudget> chainSteps_;
};

}  // namespace fatsift
