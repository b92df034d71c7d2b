#include "fat/cluster_chain.h"

#include <algorithm>
#include <limits>
#include <map>

#include "config/trace_messages.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_bitmap.h"
#include "platform/trace.h"

namespace fatsift {
namespace {

constexpr u32 kChainEnd = 0x0FFFFFFF;
constexpr u32 kChainEndWide = 0xFFFFFFFF;

bool IsChainEnd(u32 next) {
    return next == kChainEnd || next == kChainEndWide;
}

bool IsMarker(u32 next) {
    return next == kFatBadCluster || next == kFatEndOfChain || IsChainEnd(next);
}

// ceil(bytes / clusterBytes); 0 for no bytes.
u64 ClustersFor(i64 bytes, u32 clusterBytes) {
    if (bytes <= 0 || clusterBytes == 0) {
        return 0;
    }
    return (static_cast<u64>(bytes) - 1) / clusterBytes + 1;
}

// A run's start in a FAT run list: the cluster counted from the data area, taken in 32 bits
// as the lists have always held it (clusters 0 and 1 give starts no volume holds).
i64 RunStart(u32 cluster) {
    return static_cast<i64>(static_cast<u32>(cluster - 2));
}

void OverflowsPartition() {
    ReleaseTrace("%s", kTraceFileOverflowsPartition);
}

// The deleted-file walker with its guessing state.
class DeletedChainWalker {
public:
    DeletedChainWalker(const ChainContext& volume, CFATDataRunList& list, u32 firstCluster,
                       i64 fileSize, i64& covered)
        : volume_(volume),
          fat_(volume.fat),
          list_(list),
          firstCluster_(firstCluster),
          fileSize_(fileSize),
          covered_(covered),
          clusterBytes_(volume.ClusterBytes()),
          sequence_(firstCluster) {}

    void Walk() {
        u32 cur = firstCluster_;
        const u64 maxSteps = volume_.VolumeClusterCount();
        for (u64 step = 0; covered_ < fileSize_ && step < maxSteps; ++step) {
            if (!volume_.TakeChainStep() || StartsBeyondVolume(cur)) {
                return;
            }
            if (cur >= volume_.knownClusterEnd && cur != kFatBadCluster) {
                TakeRestFrom(cur, maxSteps - step);
                return;
            }
            if (cur != kFatBadCluster && !sequential_) {
                Take(cur);
            }
            const u32 prev = cur;
            u32 next = 0;
            if (fat_ == nullptr) {
                next = Guess(prev);
                if (next == 0) {
                    return;  // no FAT to ask what a free entry means
                }
            } else {
                next = fat_->GetNext(prev);
                if (guessing_ && next != 0) {
                    next = DoubtLink(prev, next);
                }
            }
            if (IsChainEnd(next)) {
                return;
            }
            if (next == 0) {
                next = AfterFreeEntry(prev);
            }
            ++sequence_;
            cur = next;
        }
    }

private:
    bool StartsBeyondVolume(u32 cluster) const {
        return ClusterOffsetInSectors(cluster, volume_.sectorsPerCluster) >= volume_.sectorLimit;
    }

    void Take(u32 cluster) {
        list_.AddRun({RunStart(cluster), 1});
        covered_ += clusterBytes_;
    }

    // Past what the table and the device can tell, every entry reads as free and each step
    // takes the next cluster: the rest of the file, up to the volume's end and the steps left,
    // in one run.
    void TakeRestFrom(u32 cluster, u64 stepsLeft) {
        const u64 start = static_cast<u32>(cluster - 2);
        const u64 spc = volume_.sectorsPerCluster;
        const u64 volumeClusters = volume_.sectorLimit / spc + (volume_.sectorLimit % spc != 0);
        const u64 count = std::min(
            {ClustersFor(fileSize_ - covered_, clusterBytes_), volumeClusters - start, stepsLeft});
        list_.AddRun({static_cast<i64>(start), count});
        covered_ += static_cast<i64>(count * clusterBytes_);
    }

    u32 Guess(u32 prev) const {
        NextClusterGuess* guess = volume_.nextClusterGuess;
        if (guess == nullptr) {
            return prev + 1;
        }
        return guess->GuessNextCluster(firstCluster_, prev + 1, covered_, fileSize_, clusterBytes_);
    }

    // A link met after a guess: believed only at a 512-byte FAT-sector boundary when only the
    // second copy still holds it; otherwise the file goes on contiguously.
    u32 DoubtLink(u32 prev, u32 next) {
        if (!boundarySeen_ && !noMoreChecks_ && (prev * 4) % 512 != 0) {
            return GoSequential(true);
        }
        boundarySeen_ = true;
        if (IsMarker(next)) {
            return GoSequential(true);
        }
        if (noMoreChecks_) {
            return GoSequential(false);
        }
        if (fat_->GetFirstCopyEntry(prev) == 0 && fat_->GetSecondCopyEntry(prev) != 0) {
            guessing_ = false;
            sequential_ = false;
            return next;
        }
        return GoSequential(false);
    }

    u32 GoSequential(bool stopChecking) {
        sequential_ = true;
        if (stopChecking) {
            noMoreChecks_ = true;
        }
        return sequence_;
    }

    // A free entry: what a deleted file's cluster looks like.
    u32 AfterFreeEntry(u32 prev) {
        boundarySeen_ = false;
        if (sequential_) {
            Take(prev);
            return Guess(prev);
        }
        const u32 next = Guess(prev);
        guessing_ = true;
        if (fat_->GetNext(next) == 0) {
            sequential_ = false;  // the guessed cluster is free as well
            return next;
        }
        if (!noMoreChecks_ && (prev * 4 + 4) % 512 != 0) {
            sequential_ = true;
            noMoreChecks_ = true;
            return prev + 1;
        }
        boundarySeen_ = true;
        sequential_ = noMoreChecks_ || fat_->GetFirstCopyEntry(next) != 0 ||
                      fat_->GetSecondCopyEntry(next) == 0;
        return next;
    }

    const ChainContext& volume_;
    const IFATTable* fat_;
    CFATDataRunList& list_;
    const u32 firstCluster_;
    const i64 fileSize_;
    i64& covered_;
    const u32 clusterBytes_;
    // The cluster a purely contiguous file would have reached.
    u32 sequence_;
    bool sequential_ = false;
    bool guessing_ = false;
    bool boundarySeen_ = false;
    bool noMoreChecks_ = false;
};

// Clusters a live chain has passed: the closed runs, as [first, end) spans.
class PassedClusters {
public:
    bool Contains(u32 cluster) const {
        auto span = spans_.upper_bound(cluster);
        if (span == spans_.begin()) {
            return false;
        }
        --span;
        return cluster < span->second;
    }
    void Add(u32 first, u64 length) { spans_[first] = first + length; }

private:
    std::map<u32, u64> spans_;
};

class LiveChainWalker {
public:
    LiveChainWalker(const ChainContext& volume, u32 firstCluster, i64 fileSize, bool markBitmap,
                    CFATDataRunList& list)
        : volume_(volume),
          list_(list),
          fileSize_(fileSize),
          clusterBytes_(volume.ClusterBytes()),
          mark_(markBitmap && volume.usedSectors != nullptr &&
                volume.usedSectors->markEnabled != 0 && volume.usedSectors->markSuspended == 0),
          runFirstCluster_(firstCluster),
          run_{RunStart(firstCluster), 1} {}

    // False, with the list emptied, when no cluster of the file lies within the volume.
    bool Build() {
        if (clusterBytes_ == 0) {
            OverflowsPartition();
            return false;
        }
        if (volume_.fat != nullptr) {
            switch (FollowChain()) {
                case ChainWalk::kCut:
                    return Finish();
                case ChainWalk::kSizeDescribed:
                    return true;
                case ChainWalk::kChainEnded:
                    break;
            }
        }
        // The last run follows the size, not the chain; past a loop, only where the volume
        // holds what the size still needs.
        const u64 needed = ClustersFor(fileSize_ - described_, clusterBytes_);
        if (damage_ != ChainDamage::kLoops ||
            volume_.EndsWithinVolume(static_cast<u64>(run_.start), needed)) {
            run_.length = needed;
        }
        CloseRun();
        return Finish();
    }

    ChainDamage damage() const { return damage_; }

private:
    enum class ChainWalk { kChainEnded, kSizeDescribed, kCut };

    // Walks the FAT, closing runs at every jump, until the chain ends (at an end mark, a free
    // or out-of-range link, a cluster passed before, after as many steps as the volume has
    // clusters, or with the search's step budget spent), a run is cut at the volume's end, or
    // the closed runs describe the whole size.
    ChainWalk FollowChain() {
        const IFATTable& fat = *volume_.fat;
        const u64 maxSteps = volume_.VolumeClusterCount();
        const MarksCleared cleared{marks_};
        u32 cur = runFirstCluster_;
        Pass(cur);
        u32 next = fat.GetNext(cur);
        for (u64 step = 0;
             next >= 2 && next <= kFatBadCluster && step < maxSteps && volume_.TakeChainStep();
             ++step) {
            if (AlreadyPassed(next, cur)) {
                damage_ = ChainDamage::kLoops;
                break;  // the chain ends here
            }
            if (next == cur + 1) {
                ++run_.length;
            } else {
                if (!CloseRun()) {
                    return ChainWalk::kCut;
                }
                if (described_ >= fileSize_) {
                    return ChainWalk::kSizeDescribed;
                }
                if (marks_ == nullptr) {
                    passed_.Add(runFirstCluster_, run_.length);
                }
                runFirstCluster_ = next;
                run_ = {RunStart(next), 1};
            }
            cur = next;
            Pass(cur);
            next = fat.GetNext(cur);
        }
        return ChainWalk::kChainEnded;
    }

    // Clears the shared marks when the walk ends, however it ends.
    struct MarksCleared {
        ChainMarks* marks;
        ~MarksCleared() {
            if (marks != nullptr) {
                marks->ClearMarked();
            }
        }
    };

    void Pass(u32 cluster) {
        if (marks_ != nullptr) {
            marks_->Mark(cluster);
        }
    }

    bool AlreadyPassed(u32 next, u32 cur) const {
        if (marks_ != nullptr) {
            return marks_->Test(next);
        }
        return (next >= runFirstCluster_ && next <= cur) || passed_.Contains(next);
    }

    // Adds the current run, cut at the volume's end, marks it and counts its bytes. False when
    // it had to be cut: the file's runs end there.
    [[gnu::always_inline]] bool CloseRun() {
        const bool whole = volume_.EndsWithinVolume(static_cast<u64>(run_.start), run_.length);
        if (!whole) [[unlikely]] {
            CutAtVolumeEnd();
        }
        if (run_.length > 0) {
            list_.AddRun(run_);
            Mark();
            described_ += static_cast<i64>(run_.length * clusterBytes_);
        }
        return whole;
    }

    // Cuts the current run where the data area really ends (the bound check counts the
    // volume's sectors from the data area's start). Apart from CloseRun: sound files never
    // come here.
    [[gnu::cold]] [[gnu::noinline]] void CutAtVolumeEnd() {
        const u64 start = static_cast<u64>(run_.start);
        const u64 dataSectors = volume_.sectorLimit > volume_.firstDataSector
                                    ? volume_.sectorLimit - volume_.firstDataSector
                                    : 0;
        const u64 clusterLimit = dataSectors / volume_.sectorsPerCluster;
        run_.length = start < clusterLimit ? clusterLimit - start : 0;
        if (damage_ == ChainDamage::kNone) {
            damage_ = ChainDamage::kBeyondVolume;
        }
        overflowed_ = true;
    }

    // False, with the list emptied, when no run lies within the volume.
    bool Finish() {
        if (overflowed_) {
            OverflowsPartition();
        }
        if (list_.IsEmpty()) {
            list_.Clear();
            return false;
        }
        return true;
    }

    void Mark() const {
        if (!mark_) {
            return;
        }
        const u64 spc = volume_.sectorsPerCluster;
        u64 sector = FirstSectorOfCluster(volume_.firstDataSector, volume_.sectorsPerCluster,
                                          runFirstCluster_);
        u64 count = spc * run_.length;
        const i64 remaining = fileSize_ - described_;
        if (run_.length == 1 && remaining < static_cast<i64>(clusterBytes_)) {
            count =
                remaining > 0 ? (static_cast<u64>(remaining) - 1) / volume_.bytesPerSector + 1 : 0;
        }
        while (count > 0) {
            const u32 chunk =
                static_cast<u32>(std::min<u64>(count, std::numeric_limits<u32>::max()));
            if (volume_.usedSectors->SetRange(sector, 0, chunk) == 0) {
                return;
            }
            sector += chunk;
            count -= chunk;
        }
    }

    const ChainContext& volume_;
    CFATDataRunList& list_;
    const i64 fileSize_;
    const u32 clusterBytes_;
    const bool mark_;
    // The cluster where the current run starts.
    u32 runFirstCluster_;
    DataRun run_;
    i64 described_ = 0;
    ChainMarks* const marks_ = volume_.passedMarks;
    PassedClusters passed_;
    ChainDamage damage_ = ChainDamage::kNone;
    // A run was cut at the volume's end.
    bool overflowed_ = false;
};

// Into an empty `list`; false when the file gets no runs.
bool BuildDeletedFileRuns(const ChainContext& volume, u32 firstCluster, i64 fileSize,
                          CFATDataRunList& list) {
    if (volume.fat != nullptr) {
        i64 covered = 0;
        BuildChainRuns(volume, &list, firstCluster, fileSize, covered);
        return list.FirstRun() != nullptr;
    }
    const DataRun run{RunStart(firstCluster), ClustersFor(fileSize, volume.ClusterBytes())};
    if (volume.ClusterBytes() == 0 ||
        !volume.EndsWithinVolume(static_cast<u64>(run.start), run.length)) {
        OverflowsPartition();
        return false;
    }
    list.AddRun(run);
    return true;
}

}  // namespace

bool ChainStepBudget::Take(u64 steps) {
    if (left_ < steps) {
        if (!spentReported_) {
            spentReported_ = true;
            ReleaseTrace("%s", spentMessage_ != nullptr ? spentMessage_ : kTraceChainStepsSpent);
        }
        return false;
    }
    left_ -= steps;
    return true;
}

u64 ChainStepLimitFor(u64 clusters) {
    constexpr u64 kWalksOfTheVolume = 4;
    constexpr u64 kStepsBesides = u64{1} << 20;
    const u64 most = std::numeric_limits<u64>::max();
    if (clusters > (most - kStepsBesides) / kWalksOfTheVolume) {
        return most;
    }
    return clusters * kWalksOfTheVolume + kStepsBesides;
}

ChainMarks::ChainMarks(u64 clusterCount) : bits_((clusterCount + 63) / 64), size_(clusterCount) {}

bool ChainMarks::Test(u32 cluster) const {
    return cluster < size_ && (bits_[cluster / 64] >> (cluster % 64) & 1) != 0;
}

void ChainMarks::Mark(u32 cluster) {
    if (cluster < size_) {
        bits_[cluster / 64] |= u64{1} << (cluster % 64);
        marked_.push_back(cluster);
    }
}

void ChainMarks::ClearMarked() {
    for (const u32 cluster : marked_) {
        bits_[cluster / 64] &= ~(u64{1} << (cluster % 64));
    }
    marked_.clear();
}

u64 ChainContext::VolumeClusterCount() const {
    if (sectorsPerCluster == 0) {
        return 0;
    }
    const u64 fitting =
        sectorLimit / sectorsPerCluster + (sectorLimit % sectorsPerCluster != 0 ? 1 : 0);
    return std::min(fitting, fatEntryCount);
}

bool ChainContext::EndsWithinVolume(u64 start, u64 length) const {
    if (sectorsPerCluster == 0) {
        return false;
    }
    // (start + length) * spc <= sectorLimit, without overflow.
    const u64 clusterLimit = sectorLimit / sectorsPerCluster;
    return start <= clusterLimit && length <= clusterLimit - start;
}

void BuildChainRuns(const ChainContext& volume, CFATDataRunList* list, u32 firstCluster,
                    i64 fileSize, i64& covered) {
    if (list == nullptr || firstCluster < 2) {
        return;
    }
    if (covered < fileSize && volume.ClusterBytes() != 0) {
        DeletedChainWalker(volume, *list, firstCluster, fileSize, covered).Walk();
    }
    AddContiguousTail(list, fileSize, covered, firstCluster, volume.sectorsPerCluster,
                      volume.bytesPerSector);
}

void AddContiguousTail(CFATDataRunList* list, i64 fileSize, i64 covered, u32 firstCluster,
                       u32 sectorsPerCluster, u32 bytesPerSector) {
    const u32 clusterBytes = sectorsPerCluster * bytesPerSector;
    if (list == nullptr || covered >= fileSize || clusterBytes == 0) {
        return;
    }
    const u64 missing = ClustersFor(fileSize - covered, clusterBytes);
    DataRun* run = list->FirstRun();
    if (run == nullptr) {
        if (fileSize > 0) {
            list->AddRun({RunStart(firstCluster), missing});
        }
        return;
    }
    u64 total = 0;
    const DataRun* last = run;
    for (; run != nullptr; run = list->NextRun()) {
        const u64 room = std::numeric_limits<u64>::max() - total;
        total = run->length > room / clusterBytes ? std::numeric_limits<u64>::max()
                                                  : total + run->length * clusterBytes;
        last = run;
    }
    if (total >= static_cast<u64>(fileSize)) {
        return;
    }
    list->AddRun({last->start + static_cast<i64>(last->length), missing});
}

std::unique_ptr<CFATDataRunList> BuildLiveFileRuns(const ChainContext& volume, u32 firstCluster,
                                                   i64 fileSize, bool markBitmap,
                                                   ChainDamage* damage) {
    auto list = std::make_unique<CFATDataRunList>();
    LiveChainWalker walker(volume, firstCluster, fileSize, markBitmap, *list);
    const bool built = walker.Build();
    if (damage != nullptr) {
        *damage = walker.damage();
    }
    return built ? std::move(list) : nullptr;
}

ClusterUse CountClusterUse(const ChainContext& volume, IDataRunList& runs) {
    const IFATTable* fat = volume.fat;
    if (fat == nullptr || volume.sectorsPerCluster == 0) {
        return {};
    }
    // Clusters from 2 up to `end` lie within the volume and the table.
    const u64 spc = volume.sectorsPerCluster;
    const u64 end = std::min(volume.fatEntryCount,
                             2 + volume.sectorLimit / spc + (volume.sectorLimit % spc != 0));
    u64 checked = 0;
    u64 inUse = 0;
    for (const DataRun* run = runs.FirstRun(); run != nullptr; run = runs.NextRun()) {
        if (run->start < 0) {
            continue;  // sparse
        }
        const u64 first = static_cast<u64>(run->start) + 2;
        const u64 last = first < end ? first + std::min(run->length, end - first) : first;
        if (volume.useCheckBudget != nullptr && !volume.useCheckBudget->Take(last - first)) {
            return {};
        }
        for (u64 cluster = first; cluster < last; ++cluster) {
            const u32 entry = fat->GetAllocationEntry(static_cast<u32>(cluster));
            inUse += entry != 0 && entry != kFatBadCluster ? 1 : 0;
        }
        checked += last - first;
    }
    constexpr u64 kMost = std::numeric_limits<u32>::max();
    return {static_cast<u32>(std::min(checked, kMost)), static_cast<u32>(std::min(inUse, kMost))};
}

std::unique_ptr<CFATDataRunList> BuildFileRuns(const ChainContext& volume,
                                               CFATFileProperties& properties, u32 entryCluster) {
    auto list = std::make_unique<CFATDataRunList>();
    if (!BuildFileRuns(volume, properties, entryCluster, *list)) {
        return nullptr;
    }
    return list;
}

bool BuildFileRuns(const ChainContext& volume, CFATFileProperties& properties, u32 entryCluster,
                   CFATDataRunList& list) {
    list.Clear();
    const i64 size = static_cast<i64>(properties.GetSize());
    if ((properties.GetStateFlags() & kStateDeleted) == 0) {
        const bool mark = properties.GetDeletedEntry() == 0 &&
                          (properties.GetAttributes() & kAttributeSystem) == 0;
        LiveChainWalker walker(volume, properties.GetFirstCluster(), size, mark, list);
        const bool built = walker.Build();
        properties.SetChainDamage(walker.damage());
        return built;
    }
    if (BuildDeletedFileRuns(volume, properties.GetFirstCluster(), size, list)) {
        return true;
    }
    list.Clear();
    properties.SetFirstCluster(entryCluster);
    return BuildDeletedFileRuns(volume, entryCluster, size, list);
}

}  // namespace fatsift
