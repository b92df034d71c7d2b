/*
 * Holds one area's geometry and converts between its cluster numbers and device sectors.
 * ClusterEnd sets the range that HoldsCluster tests, and the extent and the parked buffers rely on
 * that test before they ask ClusterSector for a position. BuildDataRuns combines the geometry, the
 * FAT and a step budget shared by the area's files into a run list for a node; SetFatTable must
 * have been given a FAT by then.
 */
#include "deepscan/fat32_calc_partition.h"

#include <algorithm>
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
      reader_(reader),
      deviceSectors_(reader != nullptr ? reader->GetSectorCount() : 0) {}

Fat32CalcPartition::~Fat32CalcPartition() = default;

i64 Fat32CalcPartition::GetSpec(AreaSpec* out) const {
    if (out != nullptr) {
        *out = {dataStart_,   sectorsPerCluster_, bytesPerSector_,
                rootCluster_, sectorCount_,       evidence_};
    }
    return sectorCount_;
}

u64 Fat32CalcPartition::ClusterEnd() const {
    if (sectorsPerCluster_ == 0 || dataStart_ < 0) {
        return kFirstDataCluster;
    }
    u64 sectors = 0;
    if (sectorCount_ >= 2) {
        sectors = static_cast<u64>(sectorCount_);
    } else if (deviceSectors_ != 0) {
        const u64 start = static_cast<u64>(dataStart_);
        // A data start at or past the device's end leaves 0 sectors, so the end is cluster 2 and
        // the area holds none.
        sectors = deviceSectors_ > start ? deviceSectors_ - start : 0;
    } else {
        return kClusterNumberEnd;
    }
    // 1000 sectors at 8 per cluster give 2 + 125 = 127, so clusters 2 to 126 are held. A partial
    // cluster at the end is dropped by the division.
    return std::min(kFirstDataCluster + sectors / sectorsPerCluster_, kClusterNumberEnd);
}

i64 Fat32CalcPartition::ClusterSector(u32 cluster) const {
    if (cluster < kFirstDataCluster) {
        return 0;
    }
    // Multiplied in 64 bits, since a high cluster number times the cluster size can exceed 32
    // bits.
    return dataStart_ + static_cast<i64>(u64{cluster - 2} * sectorsPerCluster_);
}

void Fat32CalcPartition::ExtendToCluster(u64 cluster) {
    if (!HoldsCluster(cluster)) {
        return;
    }
    // With data at sector 100 and 8 sectors per cluster, cluster 3 covers 108 to 115, and 115 is
    // the extent's candidate.
    const i64 last = ClusterSector(static_cast<u32>(cluster)) + sectorsPerCluster_ - 1;
    extent_ = std::max(extent_, last);
}

bool Fat32CalcPartition::ParkBuffer(u32 cluster, std::span<const u8> bytes) {
    if (bytes.size() > ParkedBuffer::kMaxLength || !HoldsCluster(cluster)) {
        return false;
    }
    const i64 sector = ClusterSector(cluster);
    // The first buffer for a sector wins; the bytes are copied only if the slot was new.
    const auto [kept, parked] = parkedBuffers_.try_emplace(sector);
    if (parked) {
        kept->second = {sector, cluster, std::vector<u8>(bytes.begin(), bytes.end())};
    }
    return parked;
}

void Fat32CalcPartition::DropParkedBuffer(u32 cluster) {
    if (HoldsCluster(cluster)) {
        parkedBuffers_.erase(ClusterSector(cluster));
    }
}

std::vector<const ParkedBuffer*> Fat32CalcPartition::FindParkedBuffers(i64 firstSector,
                                                                       i64 endSector) const {
    // The pointers lead into the map and stay valid until their own buffer is dropped or the area
    // is destroyed.
    std::vector<const ParkedBuffer*> found;
    for (auto it = parkedBuffers_.lower_bound(firstSector);
         it != parkedBuffers_.end() && it->first < endSector; ++it) {
        found.push_back(&it->second);
    }
    return found;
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
    // The limit is fixed at the first walk from the cluster count of that moment; later changes to
    // the geometry do not alter it.
    if (chainSteps_ == nullptr) {
        chainSteps_ = std::make_unique<ChainStepBudget>(
            ChainStepLimitFor(volume.VolumeClusterCount()),
            "Complete search: the chain steps of an area are spent; the rest of its files are "
            "taken as contiguous where their chains go on");
    }
    volume.stepBudget = chainSteps_.get();

    auto runs = std::make_unique<CFATDataRunList>();
    i64 covered = 0;
    const i64 size = static_cast<i64>(properties->GetSize());
    // `covered` is not looked at afterwards: true means that a run list was attached, not that it
    // spans the file's whole size.
    BuildChainRuns(volume, runs.get(), static_cast<u32>(node->id), size, covered);
    properties->AttachRunList(runs.release());
    return true;
}

}  // namespace fatsift
