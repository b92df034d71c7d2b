/*
 * Collects the FAT32 data areas a scan turns up and decides which area each directory sector (a
 * FileSet) lies in. Areas are kept by data start, and several may share one. Bind matches file
 * sets to areas by cluster arithmetic, while WalkChain, AddDirectorySector and Extend add evidence
 * to the areas. SyncCandidate carries an area's extent over to a found partition; Rebind and
 * BelongsTo settle file sets against the partitions the host chose. The registry owns the areas
 * and file sets merely point at them, so a file set's area must not be used after Clear.
 */
#include "deepscan/area_registry.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "deepscan/geometry_log.h"
#include "entry/entry_plausibility.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "platform/dos_time.h"

namespace fatsift {
namespace {

// Entries of one sector that Rebind looks at for the first entry that is no long-name slot.
constexpr std::size_t kRebindEntriesLooked = 16;
// Sector sizes the chain walk and Rebind read with.
constexpr u32 kSmallestSectorSize = 512;
constexpr u32 kLargestSectorSize = 0x10000;

// A zero marks a free cluster in a FAT, so a walk stops there just as at an end mark. Other
// unusable numbers are left to the walk's HoldsCluster check.
bool EndsChain(u32 next) {
    return next == 0 || next == 0x0FFFFFFF || next == kFatEndOfChain || next == 0xFFFFFFFF;
}

// Bytes ".   " at 0 and "..  " at 32: the sector opens a directory.
bool StartsWithDotEntries(std::span<const u8> sector) {
    return sector.size() >= 2 * kDirEntrySize && std::memcmp(sector.data(), ".   ", 4) == 0 &&
           std::memcmp(sector.data() + kDirEntrySize, "..  ", 4) == 0;
}

// The first entry of `bytes` (whole entries, at most `limit`) that is no long-name slot.
std::span<const u8> FirstShortEntry(std::span<const u8> bytes, std::size_t limit) {
    for (std::size_t i = 0; i < limit && (i + 1) * kDirEntrySize <= bytes.size(); ++i) {
        const auto entry = bytes.subspan(i * kDirEntrySize, kDirEntrySize);
        if (!IsLongNameEntry(entry)) {
            return entry;
        }
    }
    return {};
}

// The power of two at or above `value` (at least 1); 0 when that does not fit 32 bits.
u64 RoundUpToPowerOfTwo(u64 value) {
    if (value > (u64{1} << 31)) {
        return 0;
    }
    return std::bit_ceil(value);
}

bool SameGeometry(const ICalcPartition& area, i64 dataStart, u32 sectorsPerCluster) {
    return area.GetDataStart() == dataStart && area.GetSectorsPerCluster() == sectorsPerCluster;
}

}  // namespace

// One registry serves the whole process, so whatever a search registers stays until Clear.
CAreaRegistry& CAreaRegistry::Instance() {
    static CAreaRegistry registry;
    return registry;
}

// An area is given the reader held at the moment it is made, so this has to be called before areas
// are registered. BindBase does nothing while the sector size is 0.
void CAreaRegistry::SetReader(ISectorReader* reader, u32 bytesPerSector) {
    reader_ = reader;
    bytesPerSector_ = bytesPerSector;
}

// --- Areas --------------------------------------------------------------------------------

Fat32CalcPartition* CAreaRegistry::RegisterArea(const AreaSpec& geometry) {
    if (geometry.sectorsPerCluster == 0 || geometry.bytesPerSector == 0 || geometry.dataStart < 0) {
        return nullptr;
    }
    // Areas with the same start are the same only if cluster size, sector size and root cluster
    // all agree; otherwise they stand side by side as rival readings of the disk.
    const auto [first, last] = areas_.equal_range(geometry.dataStart);
    for (auto it = first; it != last; ++it) {
        AreaSpec held;
        it->second->GetSpec(&held);
        if (held.sectorsPerCluster == geometry.sectorsPerCluster &&
            held.bytesPerSector == geometry.bytesPerSector &&
            held.rootCluster == geometry.rootCluster) {
            return it->second.get();
        }
    }
    // Only a boot sector or a root directory is taken as proof that a volume starts here and that
    // the one before it has ended; weaker evidence leaves the neighbours' ends alone.
    if (geometry.evidence == kAreaFromBootSector || geometry.evidence == kAreaFromRootDirectory) {
        BoundAreasBefore(geometry.dataStart);
    }
    auto area = std::make_unique<Fat32CalcPartition>(geometry, reader_);
    Fat32CalcPartition* kept = area.get();
    areas_.emplace(geometry.dataStart, std::move(area));
    return kept;
}

// The areas that start closest before `dataStart` end there when it lies far enough beyond
// them; an area already known to end sooner keeps its end.
void CAreaRegistry::BoundAreasBefore(i64 dataStart) {
    // lower_bound stops at the first area starting at or after dataStart, so the entry before it
    // has the nearest smaller start, which several areas may share.
    auto it = areas_.lower_bound(dataStart);
    if (it == areas_.begin()) {
        return;
    }
    const i64 previousStart = std::prev(it)->first;
    const i64 distance = dataStart - previousStart;
    if (distance <= kAreaBoundDistance) {
        return;
    }
    for (auto [at, end] = areas_.equal_range(previousStart); at != end; ++at) {
        Fat32CalcPartition& area = *at->second;
        // A count of 0 means that no end is known yet. With starts at 8192 and 5000000 the
        // distance is 4991808: a longer or unknown count becomes that, a shorter one stays.
        if (area.GetSectorCount() == 0 || area.GetSectorCount() > distance) {
            area.SetSectorCount(distance);
        }
    }
}

// The first table attached to an area stays; later calls fill only areas of this geometry that
// still have none.
void CAreaRegistry::AttachFat(IFATTable* fat, i64 dataStart, u32 sectorsPerCluster) {
    if (fat == nullptr) {
        return;
    }
    for (auto [it, end] = areas_.equal_range(dataStart); it != end; ++it) {
        Fat32CalcPartition& area = *it->second;
        if (area.GetSectorsPerCluster() == sectorsPerCluster && area.FatTable() == nullptr) {
            area.SetFatTable(fat);
        }
    }
}

// Sector size and root cluster are not compared, so among areas that differ only in these the one
// registered first is returned.
Fat32CalcPartition* CAreaRegistry::FindArea(i64 dataStart, u32 sectorsPerCluster) const {
    for (auto [it, end] = areas_.equal_range(dataStart); it != end; ++it) {
        if (it->second->GetSectorsPerCluster() == sectorsPerCluster) {
            return it->second.get();
        }
    }
    return nullptr;
}

Fat32CalcPartition* CAreaRegistry::FindOrCreateArea(i64 dataStart, u32 sectorsPerCluster) {
    if (sectorsPerCluster == 0 || dataStart < 0) {
        return nullptr;
    }
    if (Fat32CalcPartition* found = FindArea(dataStart, sectorsPerCluster)) {
        return found;
    }
    // The device's own sector size: the runs this area builds count bytes with it.
    const u32 sectorSize = bytesPerSector_ != 0 ? bytesPerSector_ : kSmallestSectorSize;
    // The root cluster and evidence are 0 here, and unlike RegisterArea this does not bound the
    // areas before it.
    const AreaSpec geometry{dataStart, sectorsPerCluster, sectorSize, 0, 0, 0};
    auto area = std::make_unique<Fat32CalcPartition>(geometry, reader_);
    Fat32CalcPartition* made = area.get();
    areas_.emplace(dataStart, std::move(area));
    return made;
}

// Turns an interface pointer back into the registry's own area, or null if the registry does not
// own it. The pointer is dereferenced for its data start, so it must still be alive.
Fat32CalcPartition* CAreaRegistry::Held(const ICalcPartition* area) const {
    if (area == nullptr) {
        return nullptr;
    }
    for (auto [it, end] = areas_.equal_range(area->GetDataStart()); it != end; ++it) {
        if (it->second.get() == area) {
            return it->second.get();
        }
    }
    return nullptr;
}

void CAreaRegistry::AddDirectorySector(ICalcPartition* area, i64 sector) {
    if (Fat32CalcPartition* held = Held(area)) {
        held->AddDirectorySector(sector);
    }
}

// --- Chain walks ----------------------------------------------------------------------------

void CAreaRegistry::WalkChain(u32 firstCluster, i64 size) {
    // Cluster numbers are remembered without their area, so a chain whose first cluster was
    // reached by an earlier walk, in whichever area, is not walked again.
    if (firstCluster == 0x0FFFFFFF || walkedClusters_.contains(firstCluster)) {
        return;
    }
    // The same number means a different place in each area, so the chain is followed separately
    // through each area's own table.
    for (auto& [start, area] : areas_) {
        WalkChainInArea(*area, firstCluster, size);
    }
}

void CAreaRegistry::WalkChainInArea(Fat32CalcPartition& area, u32 firstCluster, i64 size) {
    if (!area.HoldsCluster(firstCluster)) {
        return;
    }
    // Directories carry no size in FAT, so a size below 1 selects the directory rules: each
    // further cluster must look like a directory instead of being limited by length.
    const bool directory = size < 1;
    const u64 clusterBytes = u64{area.BytesPerSector()} * area.GetSectorsPerCluster();
    const IFATTable* fat = area.FatTable();
    u64 bytes = 0;
    u32 cluster = firstCluster;
    for (u32 links = 0;; ++links) {
        walkedClusters_.insert(cluster);
        // Recording the owner before following the link is what stops cycles: in 5 -> 6 -> 5,
        // cluster 5 already has an owner when it comes up again.
        area.SetClusterOwner(cluster, firstCluster);
        bytes += clusterBytes;
        // Without a table only the first cluster is known to belong to the chain.
        if (fat == nullptr) {
            return;
        }
        const u32 next = fat->GetNext(cluster);
        if (EndsChain(next) || links >= kMaxChainWalkLinks) {
            return;
        }
        // A file of 10000 bytes in 4096-byte clusters stops after its third cluster, when 12288
        // bytes are covered, even if the table links on.
        if (!directory && bytes >= static_cast<u64>(size)) {
            return;
        }
        // A cluster outside the area has no sector in it; one the area has seen walked was
        // followed from before (this chain's cycle, or a chain that joins it).
        if (!area.HoldsCluster(next) || area.HasClusterOwner(next)) {
            return;
        }
        if (directory && !LooksLikeDirectoryCluster(area, next)) {
            return;
        }
        cluster = next;
    }
}

bool CAreaRegistry::LooksLikeDirectoryCluster(const Fat32CalcPartition& area, u32 cluster) {
    // Sector 0 or below is never a cluster's place and is refused along with an absent reader.
    const i64 sector = area.ClusterSector(cluster);
    ISectorReader* reader = area.Reader();
    if (sector <= 0 || reader == nullptr) {
        return false;
    }
    const u32 sectorSize = reader->GetBytesPerSector();
    // The size is checked before it sizes the buffer, so a reader reporting 0 or an odd value
    // leads to no read.
    if (sectorSize < kSmallestSectorSize || sectorSize > kLargestSectorSize ||
        !std::has_single_bit(sectorSize)) {
        return false;
    }
    // ReadSectors writes one whole sector, so the shared buffer must have the reader's sector size
    // first. Its earlier contents are lost.
    sectorBuffer_.resize(sectorSize);
    if (reader->ReadSectors(sectorBuffer_.data(), static_cast<u64>(sector), 1, 0) == 0) {
        return false;
    }
    return LooksLikeDirectory(sectorBuffer_);
}

// --- Binding --------------------------------------------------------------------------------

void CAreaRegistry::Bind(FileSet* fileSet) {
    if (fileSet == nullptr) {
        return;
    }
    // Runs are counted before any early return below, since they describe the order of sectors on
    // the disk whether or not an area is found.
    KeepRuns(fileSet);
    if (fileSet->area != nullptr && fileSet->dotCluster != kNoDotCluster) {
        // An area set earlier is dropped when its geometry would put the "." cluster at another
        // sector; the search below may then find a better one.
        if (ExpectedDotSector(*fileSet) != fileSet->sector) {
            LogGeometry("FileSet:%" PRId64 " xxxxxx [area:%" PRId64 ",clusize:%u] *****",
                        fileSet->sector, fileSet->area->GetDataStart(),
                        fileSet->area->GetSectorsPerCluster());
            fileSet->area = nullptr;
        }
    }
    if (fileSet->area != nullptr) {
        return;
    }
    const bool seen = !boundSectors_.insert(fileSet->sector).second;
    // A sector searched before without success is searched again only if it opens a directory or
    // an area now starts exactly there.
    if (seen && !fileSet->IsFirstDirectorySector() && !areas_.contains(fileSet->sector)) {
        return;
    }
    // An area that starts past the sector cannot hold it.
    const auto end = areas_.upper_bound(fileSet->sector);
    // Areas come in order of data start, so the lowest-starting area that accepts the file set
    // wins.
    for (auto it = areas_.begin(); it != end; ++it) {
        if (BelongsToArea(fileSet, it->second.get())) {
            LogGeometry("FileSet:%" PRId64 ",belong to [area:%" PRId64 ",clusize:%u]",
                        fileSet->sector, it->first, it->second->GetSectorsPerCluster());
            return;
        }
    }
    LogGeometry("FileSet:%" PRId64 "  *****", fileSet->sector);
}

// Where the file set's area puts its "." cluster; 0 for a cluster the area does not hold.
i64 CAreaRegistry::ExpectedDotSector(const FileSet& fileSet) const {
    const ICalcPartition& area = *fileSet.area;
    const u32 dot = fileSet.dotCluster;
    const Fat32CalcPartition* held = Held(&area);
    // An area the registry does not own is held only to the general range of FAT32 cluster
    // numbers.
    const bool inArea = held != nullptr ? held->HoldsCluster(dot)
                                        : dot >= kFirstDataCluster && dot < kClusterNumberEnd;
    if (!inArea || area.GetSectorsPerCluster() == 0) {
        return 0;
    }
    // Data clusters are numbered from 2: with data start 8192 and 8 sectors per cluster, cluster 5
    // lies at 8192 + 3 * 8 = 8216.
    return area.GetDataStart() + static_cast<i64>(u64{dot - 2} * area.GetSectorsPerCluster());
}

// Tests one area and, on success, also stores it in the file set. A file set that already has an
// area returns true whichever area is asked about, so callers wanting a real test must pass an
// unbound one.
bool CAreaRegistry::BelongsToArea(FileSet* fileSet, Fat32CalcPartition* area) const {
    if (fileSet == nullptr || area == nullptr) {
        return false;
    }
    if (fileSet->area != nullptr) {
        return true;
    }
    const u32 spc = area->GetSectorsPerCluster();
    if (spc == 0 || area->BytesPerSector() == 0) {
        return false;
    }
    const i64 dataStart = area->GetDataStart();
    // The first data sector needs no further proof, not even a matching "." cluster.
    if (fileSet->sector == dataStart) {
        fileSet->area = area;
        return true;
    }
    if (fileSet->sector < dataStart) {
        return false;
    }
    // The inverse of ExpectedDotSector: sector 8219 with data start 8192 and 8 sectors per cluster
    // gives 27 / 8 + 2 = 5. The number stays 64-bit until HoldsCluster has accepted it, so a far
    // sector cannot wrap into a valid cluster.
    const u64 cluster = static_cast<u64>(fileSet->sector - dataStart) / spc + kFirstDataCluster;
    if (!area->HoldsCluster(cluster)) {
        return false;
    }
    const u32 c = static_cast<u32>(cluster);
    const bool hasDot = fileSet->dotCluster != kNoDotCluster;
    // A "." entry names its own directory's cluster, so it must equal the computed one. Without
    // it, the cluster must already be known to the area as a directory's.
    bool belongs = hasDot ? c == fileSet->dotCluster
                          : area->DirectorySectors().contains(area->ClusterSector(c));
    // An owner left by a chain walk can still win over a file set without a "." cluster; one whose
    // "." cluster disagrees stays refused.
    if (!belongs && !walkedClusters_.empty() && area->HasClusterOwner(c)) {
        belongs = !hasDot || fileSet->dotCluster == c;
    }
    if (belongs) {
        fileSet->area = area;
    }
    return belongs;
}

void CAreaRegistry::BindBase(const BaseBinding& binding) {
    if (binding.dataStart < 0 || bytesPerSector_ == 0) {
        return;
    }
    // If the cluster size is 0 RegisterArea adds nothing; if the area exists already it is reused,
    // so repeated bindings make no duplicates.
    RegisterArea({binding.dataStart, binding.sectorsPerCluster, bytesPerSector_,
                  binding.rootCluster, 0, kAreaFromDirectoryClusters});
    FileSet* base = binding.baseFileSet;
    if (base == nullptr || base->area != nullptr) {
        return;
    }
    for (auto [it, end] = areas_.equal_range(binding.dataStart); it != end; ++it) {
        if (it->second->GetSectorsPerCluster() != binding.sectorsPerCluster) {
            continue;
        }
        base->area = it->second.get();
        LogGeometry("___FileSet:%" PRId64 " BaseFDT:%" PRId64 ",belong to %" PRId64 ",Clu:%u",
                    binding.directorySector, base->sector, it->first, binding.sectorsPerCluster);
    }
}

// --- Runs of directory sectors ----------------------------------------------------------------

void CAreaRegistry::KeepRuns(FileSet* fileSet) {
    // The same file set may come in twice running; counting its sector again would spoil the
    // cluster size learned from the run.
    if (fileSet == lastFileSet_) {
        return;
    }
    if (currentRun_ == nullptr) {
        StartRun(fileSet->sector);
    } else if (currentRun_->firstSector == fileSet->sector) {
        return;
    } else if (currentRun_->emptyCount != 0) {
        // Entries that follow empty sectors are taken as the start of another directory, so the
        // current run ends here. Without empty sectors between them, the file set is counted into
        // the same run.
        currentRun_->endSector = fileSet->sector;
        StartRun(fileSet->sector);
    }
    lastFileSet_ = fileSet;
    ++currentRun_->sectorCount;
}

void CAreaRegistry::StartRun(i64 sector) {
    auto run = std::make_unique<DirRun>();
    run->firstSector = sector;
    currentRun_ = run.get();
    // The run is heap-allocated, so currentRun_ and runsBySector_ stay valid while the vector
    // grows.
    runs_.push_back(std::move(run));
    runsBySector_.emplace(sector, currentRun_);
    // Must follow the push: LearnClusterSize looks at the last run but one, which is the run that
    // has just ended.
    LearnClusterSize();
}

// A run that ended is one cluster when its length and the sectors counted in it round up to
// the same power of two.
void CAreaRegistry::LearnClusterSize() {
    if (runs_.size() < 2) {
        return;
    }
    const DirRun& ended = *runs_[runs_.size() - 2];
    const i64 length = ended.endSector - ended.firstSector;
    if (length <= 0 || ended.sectorCount == 0) {
        return;
    }
    const u64 size = RoundUpToPowerOfTwo(static_cast<u64>(length));
    // With entries at sector 1000, seven empty sectors and the next directory at 1008, both length
    // and count are 8, so 8 is learned. Had only 3 sectors been counted, 4 would not equal 8 and
    // nothing would be learned.
    if (size != 0 && size == RoundUpToPowerOfTwo(ended.sectorCount)) {
        clusterSizes_.insert(static_cast<u32>(size));
    }
}

// Empty sectors count towards the run's length and also mark that the next file set begins a new
// run. Outside a run they are ignored.
void CAreaRegistry::NoteEmptySectors(u64 count) {
    if (currentRun_ != nullptr) {
        currentRun_->sectorCount += static_cast<u32>(count);
        currentRun_->emptyCount += static_cast<i64>(count);
    }
}

// Ends the run without starting another; its cluster size is worked out only when the next run
// starts.
void CAreaRegistry::EndRun(i64 sector) {
    if (currentRun_ != nullptr) {
        currentRun_->endSector = sector;
        currentRun_ = nullptr;
    }
}

// --- Extents --------------------------------------------------------------------------------

void CAreaRegistry::Extend(FileSet* fileSet, const std::vector<CFileNode*>& nodes) {
    if (fileSet == nullptr || fileSet->area == nullptr) {
        return;
    }
    const i64 dataStart = fileSet->area->GetDataStart();
    const u32 spc = fileSet->area->GetSectorsPerCluster();
    // Areas that differ only in root cluster share this geometry, so the evidence applies to each
    // of them.
    for (auto [it, end] = areas_.equal_range(dataStart); it != end; ++it) {
        Fat32CalcPartition& area = *it->second;
        if (area.GetSectorsPerCluster() != spc || area.BytesPerSector() == 0) {
            continue;
        }
        if (fileSet->dotCluster != kNoDotCluster) {
            area.ExtendToCluster(fileSet->dotCluster);
        }
        // Entries of a directory point to clusters of the same volume, so each node's id, taken as
        // a cluster number, shows how far the area must reach.
        for (const CFileNode* node : nodes) {
            if (node != nullptr) {
                area.ExtendToCluster(node->id);
            }
        }
    }
}

// Carries what the area has learned into a partition found by the search. The sizes only grow, so
// a candidate already larger than the evidence keeps its own.
void CAreaRegistry::SyncCandidate(CFATSearchedPartitionInfo* candidate) {
    if (candidate == nullptr || candidate->sectorsPerCluster == 0) {
        return;
    }
    const Fat32CalcPartition* area =
        FindArea(static_cast<i64>(candidate->dataStartSector), candidate->sectorsPerCluster);
    if (area == nullptr) {
        return;
    }
    const i64 extent = area->Extent();
    if (extent > 0 && static_cast<u64>(extent) > candidate->highestSector) {
        candidate->highestSector = static_cast<u64>(extent);
    }
    // The extent is a device sector; the candidate's sizes count from its own start and from
    // its data start.
    if (extent > 0 && static_cast<u64>(extent) >= candidate->startSector &&
        static_cast<u64>(extent) >= candidate->dataStartSector) {
        // The extent is the last sector itself, hence the + 1. With extent 10000, start 63 and
        // data start 2111, the volume needs 9938 sectors, and 7890 / 8 gives 986 whole clusters at
        // 8 sectors each.
        const u64 needed = static_cast<u64>(extent) - candidate->startSector + 1;
        if (candidate->totalSectors < needed) {
            candidate->totalSectors = needed;
            const u64 clusters = (static_cast<u64>(extent) - candidate->dataStartSector + 1) /
                                 candidate->sectorsPerCluster;
            candidate->clusterCount = static_cast<u32>(std::min<u64>(clusters, 0xFFFFFFFF));
        }
    }
    const std::set<i64>& sectors = area->DirectorySectors();
    // A list the candidate already has is kept, and a single sector is not enough to fill an empty
    // one. The set hands the sectors over in ascending order.
    if (candidate->directorySectors.empty() && sectors.size() >= 2) {
        candidate->directorySectors.assign(sectors.begin(), sectors.end());
    }
}

// --- The host's choice --------------------------------------------------------------------

void CAreaRegistry::Rebind(FileSet* fileSet, const ChosenGeometries& chosen) {
    if (fileSet == nullptr) {
        return;
    }
    // An area the host chose is left as it is. One it did not choose is replaced only if the first
    // entry points to a chosen partition; otherwise the old area stays.
    if (fileSet->area != nullptr &&
        chosen.contains({fileSet->area->GetDataStart(), fileSet->area->GetSectorsPerCluster()})) {
        return;
    }
    if (fileSet->area == nullptr) {
        // Keys are ordered by data start, then cluster size, so searching with size 0 finds the
        // smallest cluster size chosen for a partition whose data starts at this sector.
        const auto startsHere = chosen.lower_bound({fileSet->sector, 0});
        if (startsHere != chosen.end() && startsHere->first.first == fileSet->sector) {
            fileSet->area = FindOrCreateArea(fileSet->sector, startsHere->first.second);
            return;
        }
    }
    RebindByFirstEntry(fileSet, chosen);
}

// The first entry of the file set's sector that is no long-name slot names a cluster; the
// first chosen partition that puts that cluster where it belongs takes the file set: for a
// sector that opens a directory, its "." cluster at the sector itself; for another, a file's
// cluster at a sector where the host found a file signature.
bool CAreaRegistry::RebindByFirstEntry(FileSet* fileSet, const ChosenGeometries& chosen) {
    // The signature index is required even for a sector that opens a directory, although only the
    // other case looks into it.
    if (signatureIndex_ == nullptr || reader_ == nullptr || fileSet->sector < 0) {
        return false;
    }
    const u32 sectorSize = reader_->GetBytesPerSector();
    if (sectorSize < kSmallestSectorSize || sectorSize > kLargestSectorSize ||
        !std::has_single_bit(sectorSize)) {
        return false;
    }
    sectorBuffer_.assign(sectorSize, 0);
    if (reader_->ReadSectors(sectorBuffer_.data(), static_cast<u64>(fileSet->sector), 1, 0) == 0) {
        return false;
    }
    const bool opensDirectory = StartsWithDotEntries(sectorBuffer_);
    const auto entry = FirstShortEntry(sectorBuffer_, kRebindEntriesLooked);
    if (entry.empty()) {
        return false;
    }
    // In a sector that opens a directory this entry is "." itself, so the cluster is the
    // directory's own; elsewhere it is that of whatever the entry describes.
    const u32 cluster = EntryFirstCluster(entry);
    if (cluster < kFirstDataCluster || cluster >= kClusterNumberEnd) {
        return false;
    }
    for (const auto& [geometry, partition] : chosen) {
        const auto [dataStart, spc] = geometry;
        if (spc == 0 || dataStart < 0) {
            continue;
        }
        // A cluster count of 0 is taken as unknown and not tested. With 1000 clusters the valid
        // numbers are 2 to 1001, so 1002 is the first one refused.
        if (partition != nullptr && partition->clusterCount != 0 &&
            cluster >= u64{partition->clusterCount} + kFirstDataCluster) {
            continue;
        }
        const i64 sector = dataStart + static_cast<i64>(u64{cluster - 2} * spc);
        // For cluster 5 with data start 8192 and 8 sectors per cluster the place is 8216: a
        // directory must itself be at that sector, a file must have a signature there.
        const bool placed = opensDirectory ? sector == fileSet->sector : FileSignatureAt(sector);
        if (placed) {
            fileSet->area = FindOrCreateArea(dataStart, spc);
            return true;
        }
    }
    return false;
}

bool CAreaRegistry::FileSignatureAt(i64 sector) const {
    return sector >= 0 && signatureIndex_->signatures.contains(static_cast<u64>(sector));
}

// --- The tree rebuild's questions -----------------------------------------------------------

bool CAreaRegistry::BelongsTo(FileSet* fileSet, i64 dataStart, u32 sectorsPerCluster,
                              std::span<const u8> dirBuffer) {
    // Without a file set there is nothing to hold against the directory, so it is accepted.
    if (fileSet == nullptr) {
        return true;
    }
    if (fileSet->area == nullptr) {
        for (auto& [start, area] : areas_) {
            if (chosenPartitionCount_ == 1) {
                fileSet->area = area.get();
                break;
            }
            // The directory sector whose cluster would hold the file set's sector.
            const std::set<i64>& sectors = area->DirectorySectors();
            auto after = sectors.upper_bound(fileSet->sector);
            // A directory sector at 8216 claims 8216 to 8223 when clusters have 8 sectors. The
            // area found is stored in the file set, so later calls answer from it without this
            // search.
            if (after != sectors.begin() &&
                fileSet->sector - *std::prev(after) < area->GetSectorsPerCluster()) {
                fileSet->area = area.get();
                break;
            }
        }
    }
    if (fileSet->area != nullptr) {
        // Geometry is compared rather than pointers, because several areas can describe the same
        // data start and cluster size.
        return SameGeometry(*fileSet->area, dataStart, sectorsPerCluster);
    }
    return IsAtOrAfterRootTime(dataStart, dirBuffer);
}

// A directory whose first entry was made before the root directory at `dataStart` cannot lie
// in that volume. True when nothing tells.
bool CAreaRegistry::IsAtOrAfterRootTime(i64 dataStart, std::span<const u8> dirBuffer) const {
    // Missing evidence counts as agreement: no buffer, no known root time, no short entry or an
    // invalid creation date all give true.
    const auto root = rootTimes_.find(dataStart);
    if (dirBuffer.empty() || root == rootTimes_.end()) {
        return true;
    }
    const auto entry = FirstShortEntry(dirBuffer, dirBuffer.size() / kDirEntrySize);
    u64 created = 0;
    if (entry.empty() ||
        !DosDateTimeToFileTime(EntryCreationDate(entry), EntryCreationTime(entry), &created)) {
        return true;
    }
    return root->second <= created;
}

void CAreaRegistry::ParkBuffer(i64 dataStart, u32 sectorsPerCluster, u32 cluster,
                               std::span<const u8> bytes) {
    // Empty buffers and those above kMaxLength are not parked, so a later lookup simply does not
    // find them.
    if (bytes.empty() || bytes.size() > ParkedBuffer::kMaxLength) {
        return;
    }
    for (auto [it, end] = areas_.equal_range(dataStart); it != end; ++it) {
        if (it->second->GetSectorsPerCluster() == sectorsPerCluster) {
            it->second->ParkBuffer(cluster, bytes);
        }
    }
}

void CAreaRegistry::DropParkedBuffer(i64 dataStart, u32 sectorsPerCluster, u32 cluster) {
    for (auto [it, end] = areas_.equal_range(dataStart); it != end; ++it) {
        if (it->second->GetSectorsPerCluster() == sectorsPerCluster) {
            it->second->DropParkedBuffer(cluster);
        }
    }
}

std::vector<const ParkedBuffer*> CAreaRegistry::FindParkedBuffers(i64 dataStart,
                                                                  u32 sectorsPerCluster,
                                                                  i64 firstSector,
                                                                  i64 endSector) const {
    // The first area of the geometry is enough, since ParkBuffer and DropParkedBuffer treat all
    // areas of that geometry alike.
    const Fat32CalcPartition* area = FindArea(dataStart, sectorsPerCluster);
    if (area == nullptr) {
        return {};
    }
    return area->FindParkedBuffers(firstSector, endSector);
}

// --- Lifetime -------------------------------------------------------------------------------

void CAreaRegistry::Clear() {
    // The reader is only borrowed, so it is forgotten rather than deleted.
    reader_ = nullptr;
    walkedClusters_.clear();
    areas_.clear();
    boundSectors_.clear();
    rootTimes_.clear();
    chosenPartitionCount_ = 0;
    treeSectors_.clear();
    treeValue_ = -1;
    signatureIndex_ = nullptr;  // the host's, and gone with its search
    // This pointer leads into runs_, and lastFileSet_ to a file set of the finished search; left
    // set, KeepRuns would use the one and compare against the other in the next search.
    currentRun_ = nullptr;
    lastFileSet_ = nullptr;
    runs_.clear();
    clusterSizes_.clear();
    runsBySector_.clear();
    sectorBuffer_.clear();
}

}  // namespace fatsift
