// A computed area: a data area's geometry, the device it lies on and the FAT that links its
// clusters, enough to turn a file's first cluster into data runs.
#pragma once

#include "deepscan/calc_partition.h"

namespace fatsift {

class IFATTable;
class ISectorReader;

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

    // The FAT that links this area's clusters; not owned (null: none).
    void SetFatTable(IFATTable* fat) { fat_ = fat; }
    // The first sector of `cluster`; 0 below cluster 2.
    i64 ClusterSector(u32 cluster) const;

private:
    u32 bytesPerSector_;
    i64 dataStart_;
    u32 sectorsPerCluster_;
    u32 rootCluster_;
    u32 evidence_;
    i64 sectorCount_;
    ISectorReader* reader_;
    IFATTable* fat_ = nullptr;
};

}  // namespace fatsift
