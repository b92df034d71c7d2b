/*
 * Turns the traces a scan reports, such as boot sectors, directory sectors and FAT starts, into
 * candidate FAT volumes. Candidates are looked up by data start and cluster size, so later traces
 * can raise the evidence of an existing guess. SetContext supplies the reader and the range that
 * the other steps work with. HandOut finally scores the candidates, prunes them when refinement is
 * asked for, and passes their ownership to the caller's list. FAT tables are shared, counted
 * against a byte limit and held per geometry, because areas in the shared registry refer to them
 * by raw pointer.
 */
#include "complete/candidate_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <tuple>

#include "deepscan/area_registry.h"
#include "deepscan/boot_sector_estimate.h"
#include "deepscan/content_marks.h"
#include "deepscan/dot_cluster_estimate.h"
#include "deepscan/fat16_pair_fit.h"
#include "deepscan/fat_pair_estimate.h"
#include "deepscan/fat_table_analysis.h"
#include "deepscan/geometry_log.h"
#include "deepscan/layout_estimate.h"
#include "entry/entry_plausibility.h"
#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "platform/trace.h"

namespace fatsift {
namespace {

constexpr u32 kBootEvidence =
    kEvidenceFat12Boot | kEvidenceFat16Boot | kEvidenceFat32Boot | kEvidenceFat32BackupBoot;
constexpr u32 kFatCopyEvidence = kEvidenceFirstFat | kEvidenceSecondFat;
// Cluster sizes are tried as powers of two up to this value, which makes eight: 1, 2, 4, 8, 16,
// 32, 64 and 128.
constexpr u32 kMostSectorsPerCluster = 128;
constexpr u32 kRootProbeSectors = 128;
constexpr u32 kEntryBytes = 32;
constexpr u32 kMinimumBufferBytes = 4096;
// How far beyond the end of the last directory matched a candidate's directories may reach,
// in clusters.
constexpr u64 kDirectoryReachClusters = 10;
// Signature matching visits at most this many typed files per file and candidate of a
// hand-out, plus kMatchBudgetBase.
constexpr u64 kMatchVisitsPerItem = 64;
// With 10,000 typed files and 500 candidates the budget is 64 * 10,500 + 1,048,576 = 1,720,576
// visits.
constexpr u64 kMatchBudgetBase = u64{1} << 20;
// Weakly supported candidates survive selection when the host stored a ratio at least this.
constexpr double kKeptEvidenceRatio = 0.6;

bool HasBootEvidence(const CFATSearchedPartitionInfo& candidate) {
    return (candidate.evidenceFlags & kBootEvidence) != 0;
}

// No directory hits, and no boot sector or no FAT copy found.
bool IsWeak(const CFATSearchedPartitionInfo& candidate) {
    return candidate.directoryHits == 0 &&
           (!HasBootEvidence(candidate) || (candidate.evidenceFlags & kFatCopyEvidence) == 0);
}

u64 PartScore(bool both, bool one) {
    if (both) {
        return 50;
    }
    return one ? 45 : 10;
}

// Adds a part for the FAT copies and one for the boot sectors, giving 20 to 100. A FAT32 candidate
// with both FAT copies but only one of its two boot sectors gets 50 + 45 = 95. FAT12 and FAT16
// have no backup boot sector to find, so one boot sector earns them the full 50.
u64 Score(const CFATSearchedPartitionInfo& candidate) {
    const u32 flags = candidate.evidenceFlags;
    const u64 fatPart =
        PartScore((flags & kFatCopyEvidence) == kFatCopyEvidence, (flags & kFatCopyEvidence) != 0);
    u64 bootPart = 10;
    if (candidate.fatType == kFat32) {
        constexpr u32 kBoth = kEvidenceFat32Boot | kEvidenceFat32BackupBoot;
        bootPart = PartScore((flags & kBoth) == kBoth, (flags & kBoth) != 0);
    } else if ((flags & (kEvidenceFat12Boot | kEvidenceFat16Boot)) != 0) {
        bootPart = 50;
    }
    return fatPart + bootPart;
}

// The field carries the bit pattern of a double, so it is reinterpreted and not converted. All
// bits zero read as 0.0.
double EvidenceRatio(const CFATSearchedPartitionInfo& candidate) {
    return std::bit_cast<double>(candidate.auxValue64);
}

// The sectors from cluster 2 to `cluster`, when the cluster may be a real one for a data
// area starting no earlier than sector 0 and reaching `limit`: 2 <= cluster, and the product
// fits the 32 bits cluster arithmetic is done in and stays below `limit`.
bool ClusterOffset(u32 cluster, u32 sectorsPerCluster, u64 limit, u64& offset) {
    if (cluster < 2 || sectorsPerCluster == 0) {
        return false;
    }
    offset = ClusterOffsetInSectors(cluster, sectorsPerCluster);
    // `offset` has already been written when this test fails, so callers may use it only after a
    // true result.
    return offset <= std::numeric_limits<u32>::max() && offset < limit;
}

// Falls back to 512 without a reader or when the reader reports 0, so buffer sizes and products
// built on it are not zero.
u32 ReaderSectorSize(ISectorReader* reader) {
    const u32 size = reader != nullptr ? reader->GetBytesPerSector() : 0;
    return size != 0 ? size : 512;
}

// The "." guess, cut at the range's end: its FATs may not fit before the data area, and the
// volume then starts at sector 0 with room for less than they would need.
std::unique_ptr<CFATSearchedPartitionInfo> GuessFromDot(i64 sector, u32 dotCluster, u32 spc,
                                                        const ScanBounds& bounds) {
    auto made = CandidateFromDotCluster(sector, dotCluster, spc, bounds);
    const u64 end = bounds.RangeEnd();
    // With a range end of 1000 and a start of 200, a total of 900 sectors is cut to 800.
    if (made != nullptr && made->totalSectors > end - made->startSector) {
        made->totalSectors = end - made->startSector;
    }
    return made;
}

bool AllZero(const u8* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](u8 b) { return b == 0; });
}

// Checks the start of the first two 32-byte entries for the names "." and "..", which open a
// subdirectory but not a root directory. Reads 36 bytes.
bool OpensDirectory(const u8* sector) {
    return std::memcmp(sector, ".   ", 4) == 0 && std::memcmp(sector + kEntryBytes, "..  ", 4) == 0;
}

}  // namespace

// The FAT tables loaded through the set, by position, and the bytes they hold. Shared with
// the tables' deleters, so that a table released after the set is gone still finds it.
struct CandidateSet::FatBook {
    // The full check is part of the key, so a table loaded without it is not returned to a caller
    // that asks for it.
    struct Key {
        i64 firstSector;
        u32 sectorsPerFat;
        u32 fatType;
        bool fullCheck;
        auto operator<=>(const Key&) const = default;
    };
    // Weak references: the book finds tables that somebody still holds but does not keep them
    // alive itself.
    std::map<Key, std::weak_ptr<IFATTable>> tables;
    // Raised when LoadFat has loaded a table and lowered by that table's deleter.
    u64 heldBytes = 0;
    u64 limit = kFatTableMemoryLimit;
};

CandidateSet::CandidateSet() : fatBook_(std::make_shared<FatBook>()) {}

// Clear also detaches the held FAT tables from the registry's areas, which would otherwise keep
// pointers to tables destroyed with this set.
CandidateSet::~CandidateSet() {
    Clear();
}

void CandidateSet::SetContext(const CandidateContext& context) {
    context_ = context;
    // A range reaching past the device ends with it, for every estimate.
    ScanBounds& bounds = context_.bounds;
    // A device end of 0 leaves the range as given. Otherwise a range of 1000 sectors from 100 on a
    // device ending at 600 shrinks to 500, and one that starts beyond the device becomes empty.
    if (bounds.deviceEnd != 0 && bounds.RangeEnd() > bounds.deviceEnd) {
        bounds.rangeLength =
            bounds.rangeStart < bounds.deviceEnd ? bounds.deviceEnd - bounds.rangeStart : 0;
    }
}

// Several candidates may share a data start and differ in cluster size, so the matches of the key
// are searched in turn. The set keeps ownership of the result.
CFATSearchedPartitionInfo* CandidateSet::FindCandidate(i64 dataStart, u32 sectorsPerCluster) const {
    for (auto [it, end] = candidates_.equal_range(dataStart); it != end; ++it) {
        if (it->second->sectorsPerCluster == sectorsPerCluster) {
            return it->second.get();
        }
    }
    return nullptr;
}

bool CandidateSet::Empty() const {
    return candidates_.empty();
}

// The index is rebuilt here, on demand, after changes to candidates' starts or sizes have marked
// it stale.
bool CandidateSet::InsideSomeDataArea(i64 sector) const {
    if (dataAreasStale_) {
        RebuildDataAreaIndex();
    }
    // The ranges are disjoint and exclude their end, so only the last one starting at or before
    // the sector can hold it. For a range from 101 to 500, sector 101 is inside while 100 and 500
    // are not.
    auto after = dataAreas_.upper_bound(sector);
    if (after == dataAreas_.begin()) {
        return false;
    }
    return sector < std::prev(after)->second;
}

// Takes ownership and does not look for an equal geometry; callers that want no duplicate call
// FindCandidate first.
CFATSearchedPartitionInfo* CandidateSet::Insert(
    std::unique_ptr<CFATSearchedPartitionInfo> candidate) {
    CFATSearchedPartitionInfo* kept = candidate.get();
    const i64 dataStart = static_cast<i64>(kept->dataStartSector);
    candidates_.emplace(dataStart, std::move(candidate));
    // A stale index is left alone because its rebuild will include this candidate. Candidates
    // above the sector limit are kept but not indexed.
    if (!dataAreasStale_ && kept->totalSectors <= kContentMarkSectorLimit) {
        // Sectors strictly after the data start and before the volume's end.
        i64 first = dataStart + 1;
        i64 end = static_cast<i64>(kept->startSector + kept->totalSectors);
        if (first < end) {
            // Joins the new range with those it overlaps or touches, which keeps the index
            // disjoint. Adding 400 to 700 to the ranges 101 to 500 and 600 to 900 first absorbs
            // the left one, then the right one, and stores 101 to 900.
            auto it = dataAreas_.upper_bound(first);
            if (it != dataAreas_.begin() && std::prev(it)->second >= first) {
                --it;
                first = it->first;
                end = std::max(end, it->second);
                it = dataAreas_.erase(it);
            }
            while (it != dataAreas_.end() && it->first <= end) {
                end = std::max(end, it->second);
                it = dataAreas_.erase(it);
            }
            dataAreas_.emplace(first, end);
        }
    }
    return kept;
}

// Applies the same size limit and the same range bounds as Insert; the two must agree, or the
// answer would depend on when the index was last rebuilt.
void CandidateSet::RebuildDataAreaIndex() const {
    dataAreas_.clear();
    dataAreasStale_ = false;
    std::vector<std::pair<i64, i64>> ranges;
    for (const auto& [dataStart, candidate] : candidates_) {
        const i64 end = static_cast<i64>(candidate->startSector + candidate->totalSectors);
        if (candidate->totalSectors <= kContentMarkSectorLimit && dataStart + 1 < end) {
            ranges.emplace_back(dataStart + 1, end);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (const auto& [first, end] : ranges) {
        // The ranges come sorted by their first sector, so the next one can overlap only the last
        // range stored.
        if (!dataAreas_.empty() && std::prev(dataAreas_.end())->second >= first) {
            auto& last = std::prev(dataAreas_.end())->second;
            last = std::max(last, end);
        } else {
            dataAreas_.emplace(first, end);
        }
    }
}

// Notes where both FAT copies should begin, so that OnFatStart can credit the candidate. A start
// at 63 with 32 reserved sectors and FATs of 1000 sectors gives 95 and 1095. The index holds raw
// pointers and has to be emptied before the candidates leave the set.
void CandidateSet::ExpectFats(CFATSearchedPartitionInfo* candidate) {
    const i64 firstFat = static_cast<i64>(candidate->startSector) + candidate->reservedSectors;
    fatSectorIndex_.emplace(firstFat, candidate);
    fatSectorIndex_.emplace(firstFat + candidate->sectorsPerFat, candidate);
}

CFATSearchedPartitionInfo* CandidateSet::AddBootCandidate(
    std::unique_ptr<CFATSearchedPartitionInfo> candidate) {
    if (candidate == nullptr) {
        return nullptr;
    }
    // Marks the volume's start as handled, so RegisterBootSector does not process the same sector
    // again. It has to be read before the candidate is moved away.
    bootSectorsSeen_.insert(static_cast<i64>(candidate->startSector));
    CFATSearchedPartitionInfo* kept = Insert(std::move(candidate));
    ExpectFats(kept);
    RegisterRootArea(*kept);
    return kept;
}

// True means that the boot sector describes a usable volume, also when it was already seen; false
// means a negative start or unusable geometry. The start is that of the volume, even when the
// sector read was the backup.
bool CandidateSet::RegisterBootSector(i64 volumeStart, const BootSectorInfo& boot, bool backup) {
    if (volumeStart < 0) {
        return false;
    }
    const i64 bootSector = volumeStart + (backup ? static_cast<i64>(kBackupBootSector) : 0);
    auto made = CandidateFromBootSector(boot, static_cast<u64>(volumeStart), backup,
                                        context_.bounds.deviceSectors);
    if (made == nullptr) {
        return false;
    }
    // This comes after the geometry test, so a sector that yields no candidate is not recorded as
    // seen. Main and backup sectors are recorded separately by their own positions.
    if (!bootSectorsSeen_.insert(bootSector).second) {
        return true;
    }
    CFATSearchedPartitionInfo* candidate =
        FindCandidate(static_cast<i64>(made->dataStartSector), made->sectorsPerCluster);
    if (candidate != nullptr) {
        // Only a candidate without boot evidence is overwritten, so the first boot sector's
        // geometry stays. Data start and cluster size are what matched, which keeps the
        // candidate's map key right.
        if (!HasBootEvidence(*candidate)) {
            // Geometry guessed from directories or FATs: the boot sector states where the
            // volume starts and where its FATs lie.
            candidate->startSector = made->startSector;
            candidate->reservedSectors = made->reservedSectors;
            candidate->sectorsPerFat = made->sectorsPerFat;
            candidate->totalSectors = made->totalSectors;
            candidate->clusterCount = made->clusterCount;
            candidate->fatType = made->fatType;
            candidate->rootCluster = made->rootCluster;
            // The new start and size change the range this candidate contributes to the data-area
            // index.
            dataAreasStale_ = true;
            ExpectFats(candidate);
        }
        candidate->evidenceFlags |= kEvidenceFat32BackupBoot;
    } else {
        candidate = Insert(std::move(made));
        ExpectFats(candidate);
    }
    RegisterRootArea(*candidate);
    return true;
}

// Reads the root directory a FAT32 candidate names and, if it looks like a directory, registers
// its area, attaches the FAT and follows the root's cluster chain.
void CandidateSet::RegisterRootArea(CFATSearchedPartitionInfo& candidate) {
    ISectorReader* reader = context_.reader;
    const u32 root = candidate.rootCluster;
    const u32 spc = candidate.sectorsPerCluster;
    u64 offset = 0;
    // The subtraction is unsigned, so root clusters 0 and 1 wrap to huge values and are refused
    // too. The insert stands last on purpose: a candidate is marked as done only when its geometry
    // passed, while one that fails the read below is not tried again.
    if (candidate.fatType != kFat32 || reader == nullptr || root - 2 >= candidate.clusterCount ||
        !ClusterOffset(root, spc, candidate.totalSectors, offset) ||
        !rootAreasDone_.insert(&candidate).second) {
        return;
    }
    const u32 sectorSize = ReaderSectorSize(reader);
    std::vector<u8> sector(std::max(sectorSize, kMinimumBufferBytes), 0);
    const i64 dataStart = static_cast<i64>(candidate.dataStartSector);
    const u64 rootSector = FirstSectorOfCluster(candidate.dataStartSector, spc, root);
    // The candidate's sector size may differ from the reader's, so the check is capped at the
    // buffer's length.
    const std::size_t checked = std::min<std::size_t>(candidate.bytesPerSector, sector.size());
    if (reader->ReadSectors(sector.data(), rootSector, 1, 0) == 0 ||
        !LooksLikeDirectory(std::span<const u8>(sector.data(), checked))) {
        return;
    }
    CAreaRegistry& registry = CAreaRegistry::Instance();
    registry.RegisterArea({dataStart, spc, registry.BytesPerSector(), root,
                           static_cast<i64>(candidate.totalSectors), kAreaFromBootSector});
    // HoldFat dereferences the table, so a null one must stop here. The area then goes on without
    // a FAT.
    if (std::shared_ptr<IFATTable> fat = GetFatTable(candidate, false)) {
        HoldFat({dataStart, spc}, std::move(fat));
    }
    registry.WalkChain(root, -1);
}

// Uses a directory's own cluster number from its "." entry to work out where the data area starts.
// When the file set already belongs to an area, the cluster size is known; otherwise every size
// from 1 to 128 is tried, first against the existing candidates and then as new guesses.
void CandidateSet::DotSectorStep(i64 sector, u32 dotCluster, FileSet* fileSet,
                                 const std::vector<CFileNode*>& nodes) {
    if (sector < 0) {
        return;
    }
    CAreaRegistry& registry = CAreaRegistry::Instance();
    const ScanBounds& bounds = context_.bounds;
    // An offset below sector + 1 is at most the sector itself, so the computed data start cannot
    // be negative.
    const u64 reach = static_cast<u64>(sector) + 1;
    if (fileSet != nullptr && fileSet->area != nullptr) {
        ICalcPartition* area = fileSet->area;
        const u32 spc = area->GetSectorsPerCluster();
        if (CFATSearchedPartitionInfo* hit = FindCandidate(area->GetDataStart(), spc)) {
            hit->evidenceFlags |= kEvidenceDirectories;
            ++hit->directoryHits;
            hit->directorySectors.push_back(sector);
        } else if (u64 offset = 0; ClusterOffset(dotCluster, spc, reach, offset)) {
            if (auto made = GuessFromDot(sector, dotCluster, spc, bounds)) {
                Insert(std::move(made))->directorySectors.push_back(sector);
            }
        }
        // The sector is recorded with the area whether it hit a candidate, made a new one or did
        // neither.
        registry.AddDirectorySector(area, sector);
        return;
    }
    // For sector 1000 and cluster 5, a size of 8 gives an offset of 24 and looks for a data start
    // at 976. The smallest size that meets an existing candidate wins and ends the step.
    for (u32 spc = 1; spc <= kMostSectorsPerCluster; spc *= 2) {
        u64 offset = 0;
        if (!ClusterOffset(dotCluster, spc, reach, offset)) {
            continue;
        }
        CFATSearchedPartitionInfo* hit = FindCandidate(sector - static_cast<i64>(offset), spc);
        if (hit == nullptr) {
            continue;
        }
        hit->evidenceFlags |= kEvidenceDirectories;
        ++hit->directoryHits;
        Attach(sector, fileSet, *hit, nodes);
        // The reach moves only when a directory lies beyond it. A hit at sector 1000 with 8
        // sectors per cluster sets it to 1080, and hits up to 1080 leave it there.
        if (hit->matchEndSector < sector) {
            hit->matchEndSector = sector + static_cast<i64>(kDirectoryReachClusters * spc);
        }
        // 0 stands for no sector recorded yet.
        if (hit->lowestSector == 0 || hit->lowestSector > static_cast<u64>(sector)) {
            hit->lowestSector = static_cast<u64>(sector);
        }
        return;
    }
    // No candidate fits, so each size that yields a geometry becomes a guess of its own. They
    // share the file set as their base, which lets SelectCandidates keep just one of them later.
    for (u32 spc = 1; spc <= kMostSectorsPerCluster; spc *= 2) {
        u64 offset = 0;
        if (!ClusterOffset(dotCluster, spc, reach, offset)) {
            continue;
        }
        if (auto made = GuessFromDot(sector, dotCluster, spc, bounds)) {
            made->baseFileSet = fileSet;
            Insert(std::move(made));
        }
    }
}

// Ties a directory to a candidate through its base, the first file set the candidate was given.
// Later file sets take over the base's area, so directories of one volume end up together.
void CandidateSet::Attach(i64 sector, FileSet* fileSet, CFATSearchedPartitionInfo& candidate,
                          const std::vector<CFileNode*>& nodes) {
    CAreaRegistry& registry = CAreaRegistry::Instance();
    const i64 dataStart = static_cast<i64>(candidate.dataStartSector);
    if (fileSet != nullptr && fileSet->area == nullptr) {
        fileSet->area = registry.FindArea(dataStart, candidate.sectorsPerCluster);
    }
    if (candidate.baseFileSet == nullptr) {
        candidate.baseFileSet = fileSet;
    }
    FileSet* base = candidate.baseFileSet;
    if (base == nullptr) {
        return;
    }
    registry.BindBase(
        {dataStart, candidate.sectorsPerCluster, candidate.rootCluster, sector, base});
    // The base directory was found before there was a hit to record it, so its sector goes in
    // ahead of the first one that matched.
    if (candidate.directorySectors.empty()) {
        candidate.directorySectors.push_back(base->sector);
    }
    candidate.directorySectors.push_back(sector);
    // Read only after BindBase has been given the base. Without an area the sectors stay recorded
    // in the candidate alone.
    if (ICalcPartition* area = base->area) {
        registry.AddDirectorySector(area, base->sector);
        registry.AddDirectorySector(area, sector);
        if (fileSet != nullptr) {
            fileSet->area = area;
            registry.Extend(fileSet, nodes);
        }
        LogGeometry("reBindFileSet:%lld  to BaseFDT:%lld that belong to %lld,Clu:%u",
                    static_cast<long long>(sector), static_cast<long long>(base->sector),
                    static_cast<long long>(area->GetDataStart()), area->GetSectorsPerCluster());
    }
}

// Credits the candidates that expected a FAT at this sector, then keeps the start for pairing and
// for FallbackFat.
void CandidateSet::OnFatStart(i64 sector, u32 fatType) {
    for (auto [it, end] = fatSectorIndex_.equal_range(sector); it != end; ++it) {
        CFATSearchedPartitionInfo* candidate = it->second;
        // Checked against the current geometry, because a boot sector may have moved the
        // candidate's FATs since the index entry was made.
        const i64 firstFat = static_cast<i64>(candidate->startSector) + candidate->reservedSectors;
        if (sector == firstFat) {
            candidate->evidenceFlags |= kEvidenceFirstFat | kEvidenceFirstFatExtra;
        } else if (sector == firstFat + candidate->sectorsPerFat) {
            candidate->evidenceFlags |= kEvidenceSecondFat | kEvidenceSecondFatExtra;
        }
    }
    // The expectation is used up, while the sector itself stays in the set of known starts until
    // Clear.
    fatSectorIndex_.erase(sector);
    fatStartSectors_.insert(sector);
    // FAT32 starts are paired at once, whereas FAT16 starts wait for AdoptFat16Pairs at hand-out.
    if (fatType == kFat32) {
        fatStartPair_.insert(sector);
        PairFatStarts(sector);
    } else if (fatType == kFat16) {
        fat16Starts_.insert(sector);
    }
}

// Waits for two distinct starts; the same start reported twice does not grow the set. The set is
// ordered, so the lower sector is the first FAT whatever the order of the reports.
void CandidateSet::PairFatStarts(i64 newest) {
    if (fatStartPair_.size() != 2) {
        return;
    }
    auto made = CandidateFromFatPair(fatStartPair_, fsInfoSectors_, context_.bounds);
    // If starts 100 and 5000 do not fit, only 5000 is kept, and a following 6000 is tried against
    // it.
    if (made == nullptr) {
        // The newest start may still pair with the next one.
        fatStartPair_ = {newest};
        return;
    }
    if (FindCandidate(static_cast<i64>(made->dataStartSector), made->sectorsPerCluster) ==
        nullptr) {
        const i64 first = *fatStartPair_.begin();
        const i64 second = *fatStartPair_.rbegin();
        CFATSearchedPartitionInfo* kept = Insert(std::move(made));
        fatSectorIndex_.emplace(first, kept);
        fatSectorIndex_.emplace(second, kept);
    }
    // The pair and the collected FSInfo sectors are used up even when the candidate already
    // existed, so they cannot leak into the next volume.
    fatStartPair_.clear();
    fsInfoSectors_.clear();
}

// Gives FAT16 candidates that were guessed from directories a pair of FAT copies lying just before
// their data area. It must run while the candidates are still in the set.
void CandidateSet::AdoptFat16Pairs() {
    if (fat16Starts_.size() < 2) {
        return;
    }
    // Each pair of neighbouring starts, by the first sector after its second FAT.
    std::multimap<i64, FatCopyStarts> pairsByFatEnd;
    // Every start but the first and last belongs to two pairs. Starts 1 and 251 describe copies of
    // 250 sectors, so that pair is filed under 501.
    for (auto it = fat16Starts_.begin(); std::next(it) != fat16Starts_.end(); ++it) {
        const FatCopyStarts pair{*it, *std::next(it)};
        pairsByFatEnd.emplace(pair.secondFat + pair.FatSectors(), pair);
    }
    const u32 bytesPerSector = context_.bounds.SectorSize();
    // On FAT16 the root directory lies between the second FAT and the data area. The pair may
    // therefore end up to this many sectors before the data start, but not after it.
    const i64 mostRootSectors = kMostFat16RootEntries * kEntryBytes / bytesPerSector;
    for (auto& [dataStart, candidate] : candidates_) {
        // Candidates with a boot sector or a FAT copy already have better evidence for where their
        // FATs lie.
        if (candidate->fatType != kFat16 || HasBootEvidence(*candidate) ||
            (candidate->evidenceFlags & kFatCopyEvidence) != 0) {
            continue;
        }
        auto it = pairsByFatEnd.lower_bound(dataStart - mostRootSectors);
        for (; it != pairsByFatEnd.end() && it->first <= dataStart; ++it) {
            // Pairs are tried from the lowest FAT end upwards, and the first one that fits is
            // taken.
            if (AdoptFat16Pair(*candidate, it->second, bytesPerSector)) {
                LogGeometry("FAT16 copies at %lld and %lld fit data start %lld, Clu:%u",
                            static_cast<long long>(it->second.firstFat),
                            static_cast<long long>(it->second.secondFat),
                            static_cast<long long>(dataStart), candidate->sectorsPerCluster);
                break;
            }
        }
    }
    // Adopting a pair can change a candidate's geometry, so the indexed ranges are no longer
    // reliable.
    dataAreasStale_ = true;
}

void CandidateSet::AddFsInfoSector(i64 sector) {
    fsInfoSectors_.insert(sector);
}

void CandidateSet::AddRootClusterSector(i64 sector) {
    if (sector >= 0) {
        rootClusterSectors_.insert(sector);
    }
}

// Tests whether a sector opens a FAT32 root directory at cluster 2. The cluster size is read off
// from where the entries stop, then checked by finding a subdirectory where its cluster number
// puts it.
void CandidateSet::OnRootDirectoryCandidate(i64 sector, const std::vector<CFileNode*>& nodes) {
    if (sector < 0) {
        return;
    }
    rootCandidateSectors_.insert(sector);
    ISectorReader* reader = context_.reader;
    const u64 end = context_.bounds.RangeEnd();
    if (reader == nullptr || static_cast<u64>(sector) >= end) {
        return;
    }
    // The root's first cluster ends where the sectors stop looking like its entries.
    const u32 sectorSize = ReaderSectorSize(reader);
    // The probe stops at the range's end; the rest of the buffer stays zero and counts as unused
    // entries.
    const u32 probe = static_cast<u32>(std::min<u64>(kRootProbeSectors, end - sector));
    std::vector<u8> buffer(u64{kRootProbeSectors} * sectorSize + kMinimumBufferBytes, 0);
    // A failed read is treated as an empty directory: sector 0 passes as zeros, and sector 1 then
    // ends the run with a cluster size of 1.
    if (reader->ReadSectors(buffer.data(), static_cast<u64>(sector), probe, 0) == 0) {
        std::fill(buffer.begin(), buffer.end(), 0);
    }
    u32 spc = 1;
    for (u32 k = 0; k < kRootProbeSectors; ++k) {
        const u8* bytes = buffer.data() + u64{k} * sectorSize;
        const bool foreign = !IsPlausibleDirectorySector(std::span<const u8>(bytes, sectorSize)) &&
                             !AllZero(bytes, kEntryBytes);
        // An empty last entry means that the directory ended in the previous sector. If the
        // entries end partly through sector 4, counted from 0, the loop stops at k = 5 and the
        // size is rounded up to 8.
        const bool previousEndsEmpty = k > 0 && AllZero(bytes - kEntryBytes, kEntryBytes);
        if (foreign || OpensDirectory(bytes) || previousEndsEmpty) {
            spc = k;
            break;
        }
    }
    // 0 means that the very first sector is foreign or opens a subdirectory, so it is no root.
    if (spc == 0) {
        return;
    }
    // Cluster sizes are powers of two, and the entries may stop short of the cluster's end.
    spc = std::bit_ceil(spc);
    const CFileNode* directory = nullptr;
    // One subdirectory is enough for the check. Its id serves as its first cluster, so it must be
    // at least 2 and fit 32 bits.
    for (const CFileNode* node : nodes) {
        if (node != nullptr && node->IsDirectory() && node->id > 1 &&
            node->id <= std::numeric_limits<u32>::max()) {
            directory = node;
            break;
        }
    }
    u64 offset = 0;
    // With the root at sector 5000, 8 sectors per cluster and a child at cluster 10, the child is
    // expected at 5000 + 64 = 5064 and must open with "." and "..".
    if (directory == nullptr ||
        !ClusterOffset(static_cast<u32>(directory->id), spc, end - sector, offset)) {
        return;
    }
    std::vector<u8> child(std::max(sectorSize, kMinimumBufferBytes), 0);
    if (reader->ReadSectors(child.data(), static_cast<u64>(sector) + offset, 1, 0) == 0 ||
        !OpensDirectory(child.data())) {
        return;
    }
    const LayoutEstimate layout = EstimateLayout(sector, spc, context_.bounds);
    if (layout.fatType == kFat32) {
        CAreaRegistry& registry = CAreaRegistry::Instance();
        registry.RegisterArea(
            {sector, spc, registry.BytesPerSector(), 2, 0, kAreaFromRootDirectory});
    }
    // An existing candidate is confirmed whatever file system the layout suggests; only a new
    // candidate requires FAT32.
    if (CFATSearchedPartitionInfo* hit = FindCandidate(sector, spc)) {
        hit->rootConfirmed = 1;
        ++hit->directoryHits;
        return;
    }
    if (layout.fatType != kFat32) {
        return;
    }
    // Places one reserved sector and two FATs before the data area. A data start at 5000 with FATs
    // of 2000 sectors gives 999, and starts near the beginning of the device are held at 0.
    const i64 start = std::max<i64>(sector - 2 * i64{layout.fatSize} - 1, 0);
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>(sectorSize);
    candidate->dataStartSector = static_cast<u64>(sector);
    candidate->sectorsPerCluster = spc;
    candidate->directoryHits = 0;
    candidate->fatType = kFat32;
    candidate->startSector = static_cast<u64>(start);
    candidate->totalSectors = end - static_cast<u64>(start);
    candidate->sectorsPerFat = layout.fatSize;
    candidate->clusterCount = layout.clusters;
    candidate->reservedSectors = 1;
    candidate->rootCluster = 2;
    candidate->evidenceFlags = kEvidenceDirectories;
    candidate->rootConfirmed = 1;
    Insert(std::move(candidate));
}

// Returns a table that is still held under the same key, or loads it within the memory limit. Null
// means that the limit or the load stood in the way; this is not remembered, so a later call tries
// again.
std::shared_ptr<IFATTable> CandidateSet::LoadFat(i64 firstSector, u32 sectorsPerFat, u32 fatType,
                                                 bool fullCheck) {
    FatBook& book = *fatBook_;
    const FatBook::Key key{firstSector, sectorsPerFat, fatType, fullCheck};
    if (auto it = book.tables.find(key); it != book.tables.end()) {
        if (std::shared_ptr<IFATTable> held = it->second.lock()) {
            return held;
        }
        book.tables.erase(it);
    }
    // Room for two copies is demanded up front, computed in 64 bits.
    const u64 wanted = 2 * u64{sectorsPerFat} * ReaderSectorSize(context_.reader);
    // Testing `wanted` against the limit first keeps the subtraction from wrapping below zero.
    if (wanted > book.limit || book.heldBytes > book.limit - wanted) {
        ReleaseTrace(
            "FAT of %u sectors at sector %lld not loaded: the tables held would pass "
            "%llu bytes; its candidate goes on without it",
            sectorsPerFat, static_cast<long long>(firstSector),
            static_cast<unsigned long long>(book.limit));
        return nullptr;
    }
    std::unique_ptr<CDoubleFATTable> loaded = CreateDoubleFATTable(
        context_.reader, static_cast<u64>(firstSector), fatType, sectorsPerFat, fullCheck);
    if (loaded == nullptr) {
        return nullptr;
    }
    // Only the copies actually present are counted, so this may differ from the estimate above.
    // The deleter subtracts the same amount.
    u64 bytes = 0;
    for (const IRealFATTable* copy : {loaded->FirstCopy(), loaded->SecondCopy()}) {
        bytes += copy != nullptr ? copy->ByteSize() : 0;
    }
    book.heldBytes += bytes;
    // The deleter holds the book weakly: a table may outlive the set, and it then just deletes
    // itself without any accounting.
    std::shared_ptr<IFATTable> table(
        loaded.release(), [weakBook = std::weak_ptr<FatBook>(fatBook_), key, bytes](IFATTable* t) {
            if (std::shared_ptr<FatBook> owner = weakBook.lock()) {
                owner->heldBytes -= bytes;
                auto it = owner->tables.find(key);
                // The entry is removed only if it is expired, so a live table registered under the
                // same key keeps its entry.
                if (it != owner->tables.end() && it->second.expired()) {
                    owner->tables.erase(it);
                }
            }
            delete t;
        });
    book.tables[key] = table;
    return table;
}

// Prefers the FAT at the position the geometry states. Failing that, a candidate backed by
// directories may use a FAT the scan found nearby. The result can be null or invalid, so callers
// have to check both.
std::shared_ptr<IFATTable> CandidateSet::GetFatTable(const CFATSearchedPartitionInfo& candidate,
                                                     bool fullCheck) {
    const i64 firstFat = static_cast<i64>(candidate.startSector) + candidate.reservedSectors;
    std::shared_ptr<IFATTable> own =
        LoadFat(firstFat, candidate.sectorsPerFat, candidate.fatType, fullCheck);
    if (own != nullptr && own->IsValid()) {
        CFatTableAnalysis::Instance().RegisterKnownFat(firstFat, candidate.sectorsPerFat, true);
        return own;
    }
    if ((candidate.evidenceFlags & kEvidenceDirectories) != 0) {
        // The start nearest below the data area is tried first, then the one nearest the position
        // where the first FAT was expected.
        for (const i64 bound : {static_cast<i64>(candidate.dataStartSector), firstFat}) {
            if (std::shared_ptr<IFATTable> found = FallbackFat(bound, candidate)) {
                return found;
            }
        }
    }
    // No replacement was found, so the candidate's own table is returned even if it is invalid.
    return own;
}

// A table at the greatest FAT start the scan found not above `bound` (the lowest start when
// all lie above it).
std::shared_ptr<IFATTable> CandidateSet::FallbackFat(i64 bound,
                                                     const CFATSearchedPartitionInfo& candidate) {
    if (fatStartSectors_.empty()) {
        return nullptr;
    }
    // With starts 100 and 5000, a bound of 4000 picks 100, and so does a bound of 50.
    auto it = fatStartSectors_.upper_bound(bound);
    const i64 start = it == fatStartSectors_.begin() ? *it : *std::prev(it);
    std::shared_ptr<IFATTable> table =
        LoadFat(start, candidate.sectorsPerFat, candidate.fatType, true);
    if (table == nullptr || !table->IsValid()) {
        return nullptr;
    }
    CFatTableAnalysis::Instance().RegisterKnownFat(start, candidate.sectorsPerFat, true);
    return table;
}

// Becomes the owner of a geometry's FAT while the areas get a raw pointer to it. The table passed
// in must not be null.
void CandidateSet::HoldFat(const Geometry& geometry, std::shared_ptr<IFATTable> fat) {
    if (!fat->IsValid() || geometryFats_.contains(geometry)) {
        // An invalid table links nothing, and areas keep the first FAT they were given.
        return;
    }
    CAreaRegistry::Instance().AttachFat(fat.get(), geometry.first, geometry.second);
    geometryFats_.emplace(geometry, std::move(fat));
}

// Clears the pointers in the areas before the table can go away. Areas with the same data start
// that use a different table are left as they are.
void CandidateSet::ReleaseFat(const Geometry& geometry) {
    auto held = geometryFats_.find(geometry);
    if (held == geometryFats_.end()) {
        return;
    }
    const auto& areas = CAreaRegistry::Instance().Areas();
    for (auto [it, end] = areas.equal_range(geometry.first); it != end; ++it) {
        if (it->second->FatTable() == held->second.get()) {
            it->second->SetFatTable(nullptr);
        }
    }
    geometryFats_.erase(held);
}

// Destroys a candidate that was not handed out and releases its FAT unless another candidate still
// needs it.
void CandidateSet::Discard(std::unique_ptr<CFATSearchedPartitionInfo> candidate) {
    const Geometry geometry{static_cast<i64>(candidate->dataStartSector),
                            candidate->sectorsPerCluster};
    // Forgotten before the object is freed, since a new candidate could get the same address and
    // would then pass as already done.
    rootAreasDone_.erase(candidate.get());
    candidate.reset();
    if (!handedOutGeometries_.contains(geometry) &&
        FindCandidate(geometry.first, geometry.second) == nullptr) {
        ReleaseFat(geometry);
    }
}

// Counts typed files inside the candidate's data area that agree with the host's signature index.
// It relies on matchFiles_ being sorted by sector, which HandOut sees to.
void CandidateSet::MatchSignatures(CFATSearchedPartitionInfo& candidate) {
    const SignatureIndex* index = context_.signatureIndex;
    if (index == nullptr || index->signatures.empty() || matchFiles_.empty()) {
        return;
    }
    const u64 dataStart = candidate.dataStartSector;
    // The size is capped so that the end stops at the largest 64-bit value instead of wrapping
    // round.
    const u64 end = dataStart + std::min(candidate.totalSectors, ~u64{0} - dataStart);
    const auto bySector = [](const TypedFile& file, u64 sector) {
        return file.sector < 0 || static_cast<u64>(file.sector) < sector;
    };
    const auto first =
        std::lower_bound(matchFiles_.begin(), matchFiles_.end(), dataStart, bySector);
    const auto last = std::lower_bound(first, matchFiles_.end(), end, bySector);
    u64 count = static_cast<u64>(last - first);
    // Overlapping candidates can cover the same files many times, and the budget bounds that work.
    // With 100 visits left and 250 files in the area, the first 100 are compared and the rest are
    // skipped. The budget is then 0, so later candidates get no visits and no further message.
    if (count > matchBudget_) {
        if (matchBudget_ != 0) {
            ReleaseTrace(
                "Signature matching budget spent: candidates after the one at %llu "
                "are not matched against the content found",
                static_cast<unsigned long long>(dataStart));
        }
        count = matchBudget_;
    }
    matchBudget_ -= count;
    CountSignatureMatches(matchFiles_.subspan(first - matchFiles_.begin(), count), index,
                          candidate);
}

// Empties the set into the list, whose receiver then owns the candidates. Entries already in the
// list stay in front and are not removed. Without refinement every candidate is passed on, scored
// but not matched or pruned. A null list leaves the set unchanged.
void CandidateSet::HandOut(PartitionList* out, bool refinement, const TypedFileList& typedFiles) {
    if (out == nullptr) {
        return;
    }
    const auto bySector = [](const TypedFile& a, const TypedFile& b) {
        return a.sector < b.sector;
    };
    matchFiles_ = typedFiles.files;
    // The files are copied only when they are out of order. Otherwise the span refers to the
    // caller's list, which is why it is reset before returning.
    if (!std::is_sorted(matchFiles_.begin(), matchFiles_.end(), bySector)) {
        sortedFiles_ = typedFiles.files;
        std::stable_sort(sortedFiles_.begin(), sortedFiles_.end(), bySector);
        matchFiles_ = sortedFiles_;
    }
    matchBudget_ =
        kMatchVisitsPerItem * (typedFiles.files.size() + candidates_.size()) + kMatchBudgetBase;
    // Must come before the loop, as the FAT evidence it adds feeds both IsWeak and the score.
    AdoptFat16Pairs();

    const std::set<u32>& clusterSizes = CAreaRegistry::Instance().ClusterSizes();
    const std::size_t firstOwn = out->size();
    CandidateMap setAside;
    CandidateMap left;
    // These indexes hold raw pointers or ranges of candidates that are about to leave the set.
    fatSectorIndex_.clear();
    rootAreasDone_.clear();
    dataAreas_.clear();
    dataAreasStale_ = false;
    CandidateMap all = std::move(candidates_);
    // A moved-from map has no guaranteed contents, so it is cleared explicitly.
    candidates_.clear();
    for (auto& [dataStart, candidate] : all) {
        // Weak candidates are not lost yet: SelectCandidates may take them back if content
        // supports them.
        if (refinement && IsWeak(*candidate)) {
            setAside.emplace(dataStart, std::move(candidate));
            continue;
        }
        candidate->score = Score(*candidate);
        candidate->owner = context_.owner;
        if (refinement) {
            // Without a boot sector or FATs that fit it, a cluster size that no run of
            // directories shows is taken for a misreading of the directories' cluster numbers.
            if (clusterSizes.size() > 1 && !clusterSizes.contains(candidate->sectorsPerCluster) &&
                !HasBootEvidence(*candidate) &&
                (candidate->evidenceFlags & kFatCopyEvidence) == 0) {
                left.emplace(dataStart, std::move(candidate));
                continue;
            }
            MatchSignatures(*candidate);
        }
        out->push_back(candidate.release());
    }
    all.clear();
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> removed;
    if (refinement) {
        SelectCandidates(out, firstOwn, setAside, left, removed);
    }
    // Recorded before anything is discarded, so that Discard keeps the FAT of a geometry that the
    // receiver now uses.
    for (std::size_t i = firstOwn; i < out->size(); ++i) {
        const CSearchedPartitionInfo* handed = (*out)[i];
        handedOutGeometries_.insert(
            {static_cast<i64>(handed->dataStartSector), handed->sectorsPerCluster});
    }
    for (auto& [dataStart, candidate] : left) {
        removed.push_back(std::move(candidate));
    }
    for (auto& candidate : removed) {
        Discard(std::move(candidate));
    }
    fatStartPair_.clear();
    fsInfoSectors_.clear();
    bootSectorsSeen_.clear();
    matchFiles_ = {};
    sortedFiles_.clear();
}

// Works on the list from firstOwn on, in this order: weak candidates are let back in, root
// directories are assigned, sizes are cut, and then unsupported and competing guesses are dropped.
// Rejected candidates go to `left` or `removed`, which the caller discards.
void CandidateSet::SelectCandidates(
    PartitionList* out, std::size_t firstOwn, CandidateMap& setAside, CandidateMap& left,
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& removed) {
    const auto fatRecord = [](CSearchedPartitionInfo* p) {
        return dynamic_cast<CFATSearchedPartitionInfo*>(p);
    };
    std::map<Geometry, u32> largestOut;
    // Covers the whole list, including entries from before this hand-out, so that a weak guess
    // does not repeat a volume already listed.
    for (CSearchedPartitionInfo* p : *out) {
        if (CFATSearchedPartitionInfo* fat = fatRecord(p)) {
            u32& largest =
                largestOut[{static_cast<i64>(fat->dataStartSector), fat->sectorsPerCluster}];
            largest = std::max(largest, fat->clusterCount);
        }
    }
    for (auto& [dataStart, candidate] : setAside) {
        candidate->score = Score(*candidate);
        candidate->owner = context_.owner;
        MatchSignatures(*candidate);
        auto same = largestOut.find({dataStart, candidate->sectorsPerCluster});
        // An equal geometry with at least as many clusters already says all that this candidate
        // could.
        const bool covered = same != largestOut.end() && same->second >= candidate->clusterCount;
        if (covered || (candidate->signatureMatches == 0 && candidate->directoryHits == 0)) {
            left.emplace(dataStart, std::move(candidate));
            continue;
        }
        out->push_back(candidate.release());
    }
    setAside.clear();
    if (out->size() == firstOwn && !left.empty()) {
        // Nothing earned its place: the best scored remaining guess is still worth showing.
        auto best = std::max_element(left.begin(), left.end(), [](const auto& a, const auto& b) {
            return a.second->score < b.second->score;
        });
        out->push_back(best->second.release());
        left.erase(best);
    }

    // Entry i belongs to list position firstOwn + i. This pairing has to hold until the list is
    // compacted at the end.
    std::vector<CFATSearchedPartitionInfo*> own;
    for (std::size_t i = firstOwn; i < out->size(); ++i) {
        own.push_back(fatRecord((*out)[i]));
    }
    const auto fat32WithDirectories = [](const CFATSearchedPartitionInfo* c) {
        return c != nullptr && c->fatType == kFat32 &&
               (c->evidenceFlags & kEvidenceDirectories) != 0;
    };

    // Root directories: each root-looking sector goes to the candidate whose data area it
    // opens, else to the one whose data area starts last before it.
    std::map<i64, CFATSearchedPartitionInfo*> byDataStart;
    // When two candidates share a data start, the one listed first stands for it.
    for (CFATSearchedPartitionInfo* c : own) {
        if (fat32WithDirectories(c)) {
            byDataStart.emplace(static_cast<i64>(c->dataStartSector), c);
        }
    }
    // With data starts 1000 and 9000, a root-looking sector at 9000 goes to the second candidate,
    // one at 5000 to the first and one at 500 to neither. Exact matches are used up; the others
    // stay in the set.
    if (byDataStart.size() >= 2) {
        for (auto r = rootCandidateSectors_.begin(); r != rootCandidateSectors_.end();) {
            if (auto exact = byDataStart.find(*r); exact != byDataStart.end()) {
                exact->second->rootDirSector = static_cast<u64>(*r);
                r = rootCandidateSectors_.erase(r);
                continue;
            }
            auto after = byDataStart.lower_bound(*r);
            if (after != byDataStart.begin()) {
                // Sectors come in rising order, so the last one before the next data start is the
                // one that remains.
                std::prev(after)->second->rootDirSector = static_cast<u64>(*r);
            }
            ++r;
        }
    }

    std::vector<bool> drop(own.size(), false);
    // Sizes: a volume found by its directories ends where the next one's evidence begins.
    CFATSearchedPartitionInfo* previous = nullptr;
    for (std::size_t i = 0; i < own.size(); ++i) {
        CFATSearchedPartitionInfo* later = own[i];
        if (!fat32WithDirectories(later) || later->zeroSectorMark != 0) {
            continue;
        }
        CAreaRegistry::Instance().SyncCandidate(later);
        if (previous == nullptr) {
            previous = later;
            continue;
        }
        // A follower without directories or matching content gives no evidence of another volume,
        // so it is dropped and does not cut the previous one.
        if (later->directorySectors.empty() && later->signatureMatches == 0) {
            drop[i] = true;
            continue;
        }
        // Whole sectors of the volume per cluster, used below to turn the shortened size back into
        // a cluster count. 0 means that the cluster count is unknown or exceeds the sectors, and
        // nothing is cut.
        const u64 k =
            previous->clusterCount != 0 ? previous->totalSectors / previous->clusterCount : 0;
        if (k != 0) {
            i64 begins = static_cast<i64>(later->lowestSector);
            // -1 stands for no matched content.
            if (later->lowestMatchSector != -1 && later->lowestMatchSector < begins) {
                begins = later->lowestMatchSector;
            }
            // The previous volume's own directories and their reach push the cut later, so it does
            // not lose sectors known to be its own.
            const i64 e =
                std::max({begins, static_cast<i64>(previous->highestSector),
                          previous->matchEndSector, static_cast<i64>(later->rootDirSector)});
            const i64 previousEnd =
                static_cast<i64>(previous->startSector + previous->totalSectors);
            // A volume from 1000 with 80,000 sectors and 10,000 clusters has k = 8. With e =
            // 41,000 its size becomes 39,999 sectors and its count 39,999 / 8 = 4999. The test
            // lets the cut only shorten the volume and requires it to lie behind the data start.
            if (e > 1 && e <= previousEnd && static_cast<i64>(previous->dataStartSector) < e - 1) {
                previous->totalSectors = static_cast<u64>(e) - previous->startSector - 1;
                previous->clusterCount = static_cast<u32>(
                    std::min<u64>(previous->totalSectors / k, previous->clusterCount));
            }
        }
        previous = later;
    }

    // Weak hypotheses after the first: nothing but a guess from one kind of trace.
    for (std::size_t i = 1; i < own.size(); ++i) {
        const CFATSearchedPartitionInfo* c = own[i];
        if (c != nullptr && !drop[i] && IsWeak(*c) && c->rootConfirmed == 0 &&
            c->signatureMatches == 0 && c->directoryHits == 0 &&
            EvidenceRatio(*c) < kKeptEvidenceRatio) {
            drop[i] = true;
        }
    }

    // One hypothesis per directory it was derived from: the best supported.
    std::map<const FileSet*, std::size_t> bestOfBase;
    for (std::size_t i = 0; i < own.size(); ++i) {
        const CFATSearchedPartitionInfo* c = own[i];
        if (c == nullptr || drop[i] || c->baseFileSet == nullptr) {
            continue;
        }
        auto [best, first] = bestOfBase.emplace(c->baseFileSet, i);
        if (first) {
            continue;
        }
        const CFATSearchedPartitionInfo* kept = own[best->second];
        // Compared in order: directory hits, then signature matches, then score. On a full tie the
        // earlier candidate stays.
        const bool better = std::tie(c->directoryHits, c->signatureMatches, c->score) >
                            std::tie(kept->directoryHits, kept->signatureMatches, kept->score);
        drop[better ? best->second : i] = true;
        if (better) {
            best->second = i;
        }
    }

    // Closes the gaps while keeping the order. Dropped pointers pass into `removed` before the
    // list is shortened, so each has exactly one owner.
    std::size_t write = firstOwn;
    for (std::size_t i = 0; i < own.size(); ++i) {
        CSearchedPartitionInfo* element = (*out)[firstOwn + i];
        if (drop[i]) {
            removed.emplace_back(own[i]);
        } else {
            (*out)[write++] = element;
        }
    }
    out->resize(write);
}

u64 CandidateSet::HeldFatBytes() const {
    return fatBook_->heldBytes;
}

// Affects later loads only; tables already held stay, even above the new limit.
void CandidateSet::SetFatMemoryLimit(u64 bytes) {
    fatBook_->limit = bytes;
}

// Forgets everything gathered, including what survives a hand-out. Candidates already handed out
// belong to their receiver and are not touched.
void CandidateSet::Clear() {
    for (auto it = geometryFats_.begin(); it != geometryFats_.end();) {
        // The geometry is copied and the iterator moved on first, because ReleaseFat erases the
        // very entry they come from.
        const Geometry geometry = (it++)->first;
        ReleaseFat(geometry);
    }
    handedOutGeometries_.clear();
    fatSectorIndex_.clear();
    candidates_.clear();
    rootAreasDone_.clear();
    fatStartPair_.clear();
    fatStartSectors_.clear();
    fat16Starts_.clear();
    fsInfoSectors_.clear();
    rootClusterSectors_.clear();
    rootCandidateSectors_.clear();
    bootSectorsSeen_.clear();
    dataAreas_.clear();
    dataAreasStale_ = false;
}

}  // namespace fatsift
