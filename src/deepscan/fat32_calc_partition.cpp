#include "deepscan/fat32_calc_partition.h"

#include <memory>

#include "deepscan/fat_table_analysis.h"
#include "fat/cluster_chain.h"
#include "fatsift/boot_sector.h"
#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_reader.h"

namespace fatsift {

Fat32CalcPartition::Fat32CalcPartition(const AreaSpec& geometry, ISectorReader* reader)
    : bytesPerSector_(geometry.bytesPerSector),
      dataStart_(geometry.dataStart),
      sectorsPerCluster_(geometry.sectorsPerCluster),
      rootCluster_(geometry.rootCluster),
      evidence_(geometry.evidence),
      sectorCount_(geometry.sectorCount),
      reader_(reader) {}

Fat32CalcPartition::~Fat32CalcPartition() = default;

i64 Fat32CalcPartition::GetSpec(AreaSpec* out) const {
    if (out != nullptr) {
        *out = {dataStart_,   sectorsPerCluster_, bytesPerSector_,
                rootCluster_, sectorCount_,       evidence_};
    }
    return sectorCount_;
}

i64 Fat32CalcPartition::ClusterSector(u32 cluster) const {
    if (cluster < 2) {
        return 0;
    }
    return dataStart_ + static_cast<u32>((cluster - 2) * sectorsPerCluster_);
}

bool Fat32CalcPartition::BuildDataRuns(CFileNode* node) {
    if (fat_ == nullptr || reader_ == nullptr || node == nullptr) {
        return false;
    }
    auto* properties = dynamic_cast<CFATFileProperties*>(node->properties);
    if (properties == nullptr) {
        return false;
    }
    ChainContext volume;
    volume.sectorsPerCluster = sectorsPerCluster_;
    volume.bytesPerSector = bytesPerSector_;
    volume.sectorLimit =
        sectorCount_ >= 2 ? static_cast<u64>(sectorCount_) : reader_->GetSectorCount();
    volume.firstDataSector = static_cast<u64>(dataStart_);
    volume.fat = fat_;
    volume.nextClusterGuess = &CFatTableAnalysis::Instance();
    ChainStepBudget steps(ChainStepLimitFor(volume.VolumeClusterCount()));
    volume.stepBudget = &steps;

    auto runs = std::make_unique<CFATDataRunList>();
    i64 covered = 0;
    const i64 size = static_cast<i64>(properties->GetSize());
    BuildChainRuns(volume, runs.get(), static_cast<u32>(node->id), size, covered);
    properties->AttachRunList(runs.release());
    return true;
}

}  // namespace fatsift
