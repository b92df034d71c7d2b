// From a file's first cluster and size to the runs of clusters that hold its data: the FAT
// walk of live files, the guessing walker of deleted files (whose FAT entries were freed),
// the contiguous tail that completes a chain that stops short, and the bound check against
// the end of the volume. Shared by the quick search and the complete search's tree rebuild.
#pragma once

#include <memory>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/types.h"

namespace fatsift {

class CFATFileProperties;
class IDataRunList;
class IFATTable;
enum class ChainDamage : u8;
struct ClusterUse;
struct SectorBitmap;

// A count or cluster number that is not known.
inline constexpr u64 kUnknownClusterCount = ~u64{0};

// Marks of the clusters one live chain walk has passed, one bit per table entry, for the walks
// of a search one after another: each walk clears what it marked when it ends.
class ChainMarks {
public:
    explicit ChainMarks(u64 clusterCount);

    u64 size() const { return size_; }
    // False at or past size().
    bool Test(u32 cluster) const;
    // Nothing at or past size().
    void Mark(u32 cluster);
    void ClearMarked();

private:
    std::vector<u64> bits_;
    u64 size_;
    std::vector<u32> marked_;
};

// The chain steps one search may take over all its files' walks. A walk costs at most as many
// steps as the volume has clusters, but entries that share one long chain would each walk it
// again, entries x chain length in all. Once the budget is spent, a walk stops where it is and
// its file is completed as one whose chain stops short: contiguously.
class ChainStepBudget {
public:
    // `spentMessage`: the trace line written when the budget runs out (null: the chain
    // walks' line).
    explicit ChainStepBudget(u64 steps, const char* spentMessage = nullptr)
        : left_(steps), spentMessage_(spentMessage) {}

    // Takes one step: false once the budget is spent, with a trace line the first time.
    bool Take() { return Take(1); }
    // Takes `steps` steps, or none when fewer are left (false, as Take()).
    bool Take(u64 steps);
    u64 left() const { return left_; }

private:
    u64 left_;
    const char* spentMessage_;
    bool spentReported_ = false;
};

// The budget of a search on a volume of `clusters` clusters: four walks of the whole volume
// and 2^20 steps besides. A sound volume's live chains take each cluster at most once, and its
// deleted files' walks together seldom cover the volume more than once or twice.
u64 ChainStepLimitFor(u64 clusters);

// Where a deleted file's walk asks for the cluster after `candidate - 1` when the FAT leaves it
// open (at a free entry, or at every step without a FAT). The searches pass the scan's FAT-run
// tracker, which answers `candidate` unless a FAT region it found carries the file's chain.
class NextClusterGuess {
public:
    virtual u32 GuessNextCluster(u32 firstCluster, u32 candidate, i64 covered, i64 fileSize,
                                 u32 clusterBytes) = 0;

protected:
    ~NextClusterGuess() = default;
};

// The volume a file's runs are built on.
struct ChainContext {
    u32 sectorsPerCluster = 0;
    u32 bytesPerSector = 0;
    // The volume's size in sectors: a run whose end lies beyond it overflows the volume.
    u64 sectorLimit = 0;
    // Sector of cluster 2, as the used-sector bitmap counts sectors.
    u64 firstDataSector = 0;
    // The volume's table, or null when it has none.
    const IFATTable* fat = nullptr;
    // Entries the table holds (the larger copy's count; 0 when no copy could be loaded): no
    // cluster at or past it belongs to a chain, however large the volume claims to be.
    u64 fatEntryCount = kUnknownClusterCount;
    // The first cluster about which nothing more can be learnt: past the table's entries, or
    // wholly past the device's last sector. A deleted file's walk that reaches it takes the
    // rest of the file there at once, contiguous, as it would have cluster by cluster.
    u64 knownClusterEnd = kUnknownClusterCount;
    // The host's used-sector bitmap, or null.
    SectorBitmap* usedSectors = nullptr;
    // Marks sized to the table that live chain walks use to notice a loop, or null: each walk
    // then keeps the runs it has passed itself. A cluster at or past the table's entries reads
    // as free, so the chain ends right after it and it needs no mark.
    ChainMarks* passedMarks = nullptr;
    // The search's chain steps, shared by every walk that follows the table; null: unbounded.
    ChainStepBudget* stepBudget = nullptr;
    // Asked where the FAT leaves a deleted file's next cluster open; null: the next cluster.
    NextClusterGuess* nextClusterGuess = nullptr;
    // The table lookups one search may spend on what its deleted files' clusters are now
    // (CountClusterUse); null: unbounded.
    ChainStepBudget* useCheckBudget = nullptr;

    // Sectors per cluster times bytes per sector, in 32 bits.
    u32 ClusterBytes() const { return sectorsPerCluster * bytesPerSector; }
    // How many clusters the volume can hold, at most: what fits in sectorLimit, and no more
    // than the table has entries for when that is known. The bound on the steps of one walk.
    u64 VolumeClusterCount() const;
    // Whether `length` clusters from run start `start` (cluster - 2) end within the volume:
    // (start + length) * sectorsPerCluster <= sectorLimit, computed without overflow.
    bool EndsWithinVolume(u64 start, u64 length) const;
    // Takes one step of the search's budget; false once it is spent.
    bool TakeChainStep() const { return stepBudget == nullptr || stepBudget->Take(); }
};

// The deleted-file walker: appends runs to `list` from `firstCluster` on until `covered`
// (bytes described so far, advanced here) reaches `fileSize`, then completes the size with
// AddContiguousTail. A deleted file is taken to be contiguous over free clusters unless the
// FAT proves otherwise: a surviving link is believed only where it crosses a 512-byte FAT
// sector and only the second copy still holds it. Where a free entry (or, without a FAT,
// every step) leaves the next cluster open, the context's nextClusterGuess is asked. The walk stops
// at an end mark, at a cluster beyond the volume, after VolumeClusterCount() steps, at
// knownClusterEnd (taking the rest there), and when the search's step budget is spent. Nothing for
// a null list or a first cluster below 2.
void BuildChainRuns(const ChainContext& volume, CFATDataRunList* list, u32 firstCluster,
                    i64 fileSize, i64& covered);

// Appends one run of ceil((fileSize - covered) / cluster bytes) clusters: after the list's last
// run, or at `firstCluster` for an empty list. Nothing when covered >= fileSize, when either
// size is 0, or when the list's runs already hold fileSize bytes. Walks the list with its
// cursor, which is left past the end.
void AddContiguousTail(CFATDataRunList* list, i64 fileSize, i64 covered, u32 firstCluster,
                       u32 sectorsPerCluster, u32 bytesPerSector);

// The runs of a live file from its FAT chain (a single run without a FAT). The last run is
// sized from what the size still needs, so a chain that ends early is extended contiguously
// and one that runs long is cut; a chain that comes back to a cluster it already passed ends
// there (kLoops), and so does one walked when the search's step budget is spent. A loop is
// followed by the contiguous rest only where the volume holds it; otherwise the runs end at
// the loop. Runs that would reach past the volume's end are cut there and end the walk
// (kBeyondVolume, with "File overflows partition!" in the trace log). With `markBitmap`, the
// runs' sectors are marked in the used-sector bitmap when it accepts marks. Null when no
// cluster of the file lies within the volume (so for a first cluster of 0 or 1, an empty
// file), with the same trace line. `damage`, when given, receives what was found wrong.
std::unique_ptr<CFATDataRunList> BuildLiveFileRuns(const ChainContext& volume, u32 firstCluster,
                                                   i64 fileSize, bool markBitmap,
                                                   ChainDamage* damage = nullptr);

// What the table says now of the clusters of `runs` (a deleted file's): how many of them it
// covers (clusters past its entries or the volume's end are not counted) and how many of those
// are allocated: neither free nor marked bad. Nothing without a table, and nothing once the
// context's check budget is spent: not known. Moves the list's cursor.
ClusterUse CountClusterUse(const ChainContext& volume, IDataRunList& runs);

// The quick search's runs of one file entry: the FAT walk for a live file (marking its sectors
// unless the entry carries the deleted-entry flag or the system attribute; what it finds wrong
// with the chain goes to the properties' chain damage); for a deleted file
// the walker (with a FAT) or a single contiguous run (without), retried once from
// `entryCluster` (the first cluster as the directory entry held it), which is then written
// back to the properties. Null when the file gets no data.
std::unique_ptr<CFATDataRunList> BuildFileRuns(const ChainContext& volume,
                                               CFATFileProperties& properties, u32 entryCluster);
// The same into `list`, which is emptied first and holds the runs when the result is true; a
// caller that builds the runs of many files keeps one list and its storage.
bool BuildFileRuns(const ChainContext& volume, CFATFileProperties& properties, u32 entryCluster,
                   CFATDataRunList& list);

}  // namespace fatsift
