// The FAT-run tracker of the deep scan: sectors that look like FAT32 entries but that no
// candidate volume explains are gathered into runs, loaded when the scan ends, and then lend
// their links to the chain walker of deleted files.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fat/cluster_chain.h"
#include "fatsift/sector_reader.h"
#include "fatsift/types.h"

namespace fatsift {

// Whether `sector` (at least 512 bytes, read as 32-bit little-endian entries) looks like a
// sector of a FAT32 table: its first eight entries never fall back except after an end mark
// and repeat only free entries or end marks, and its first ten entries (when those do not
// decide, the 25 first) hold a run of five consecutive links or two end marks. False for a
// span too short to hold 25 entries.
bool LooksLikeFatSector(std::span<const u8> sector);

// One run of consecutive sectors that look like FAT32 entries.
struct FatRun {
    // The cluster described by the first entry of the run's first sector, taken to be the
    // first entry's value minus one (the entries of a contiguous file count upwards).
    u32 firstCluster = 0;
    // firstCluster plus the number of entries loaded; 0 until the run is loaded.
    u32 lastCluster = 0;
    i64 startSector = 0;
    i64 sectorCount = 0;
    // The loaded sectors plus one spare zeroed sector, so that lastCluster itself reads as a
    // free entry; null until loaded.
    std::unique_ptr<u8[]> entries;

    bool IsLoaded() const { return entries != nullptr; }
    // The entry of `cluster`; the caller keeps firstCluster <= cluster <= lastCluster.
    u32 EntryOf(u32 cluster) const;
};

// Process-wide (Instance); the complete searcher empties it when it is destroyed. Not
// thread-safe: only one search may use it at a time.
class CFatTableAnalysis final : public NextClusterGuess {
public:
    // Runs whose buffer would reach this many bytes are not loaded.
    static constexpr u64 kLoadLimitBytes = 0xA00001;

    static CFatTableAnalysis& Instance();

    CFatTableAnalysis() = default;
    CFatTableAnalysis(const CFatTableAnalysis&) = delete;
    CFatTableAnalysis& operator=(const CFatTableAnalysis&) = delete;

    // The device the runs are loaded from, and its sector size.
    void SetReader(ISectorReader* reader, u32 bytesPerSector);

    // Offers sector `sector` of the scan, whose bytes are `buffer` (at least `bytesPerSector`
    // bytes, else ignored). A FAT-looking sector extends the open run or opens a new one and
    // is logged; any other sector closes the open run. Sectors at or below the end of a
    // registered FAT, run starts already known, sectors below 512 bytes and sectors whose
    // first entry falls below what the tracked sectors lead to expect are ignored. Returns
    // false when the tracker is left as EndRun leaves it: no run open and nothing else
    // changed.
    bool TrackSector(u32 bytesPerSector, i64 sector, std::span<const u8> buffer);
    // Closes the open run: the next FAT-looking sector opens a new one.
    void EndRun() { currentRun_ = nullptr; }
    // Where the evidence of another volume begins (a boot sector, a FAT's first sector): the
    // entries expected next start afresh, since that volume's FAT counts its own clusters.
    void BeginVolume();
    // The candidate volume whose files the chain walks follow from now on (any number that
    // tells candidates apart, such as the data area's first sector): verdicts and chains are
    // kept per candidate, first cluster and size.
    void SelectCandidate(u64 candidate) { candidate_ = candidate; }
    // A FAT copy of `length` sectors at `start` that a candidate explains; with `bothCopies`
    // the second copy right after it as well. Nothing for a negative start.
    void RegisterKnownFat(i64 start, i64 length, bool bothCopies);
    // Reads every complete run into memory (sizes from the device's sector size), except
    // runs whose buffer would reach kLoadLimitBytes and runs whose clusters would pass the
    // largest FAT32 cluster number. A run whose read fails is dropped.
    // Marks the tracker loaded when there are runs and a device.
    void LoadRuns();

    // Whether the loaded runs carry the chain of the file that starts at `firstCluster` from
    // `cluster` to an end mark, with exactly the file's remaining size (fileSize - covered).
    // Verdicts are cached per file, and an accepted chain is kept for GuessNextCluster.
    bool ValidateChain(const FatRun* run, u32 firstCluster, u32 cluster, i64 covered, i64 fileSize,
                       u32 clusterBytes);
    // The cluster that follows `candidate - 1` in the file that starts at `firstCluster`:
    // the loaded runs' link when they carry the file's whole remaining chain, else
    // `candidate`. Always `candidate` before LoadRuns.
    u32 GuessNextCluster(u32 firstCluster, u32 candidate, i64 covered, i64 fileSize,
                         u32 clusterBytes) override;

    // Back to the state of a fresh tracker, cached verdicts included.
    void Clear();

    // The run that holds `cluster` among the loaded runs (the last answer's run first; of
    // runs that overlap there, the one whose clusters begin last), or null.
    const FatRun* FindRun(u32 cluster);

    const std::vector<std::unique_ptr<FatRun>>& Runs() const { return runs_; }
    const std::map<i64, i64>& KnownFats() const { return knownFats_; }
    i64 KnownFatEnd() const { return knownFatEnd_; }
    u32 ExpectedFirstEntry() const { return expectedFirstEntry_; }
    u32 BytesPerSector() const { return bytesPerSector_; }
    bool IsLoaded() const { return loaded_; }
    bool HasOpenRun() const { return currentRun_ != nullptr; }

private:
    // One file of one candidate, as the verdicts and chains are kept.
    struct FileKey {
        u64 candidate = 0;
        u32 firstCluster = 0;
        i64 size = 0;
        auto operator<=>(const FileKey&) const = default;
    };

    FileKey KeyOf(u32 firstCluster, i64 fileSize) const {
        return {candidate_, firstCluster, fileSize};
    }
    bool InsideKnownFat(i64 sector) const;
    void BuildLookup();
    // The cluster base of a new run from its first sector: v such that entry i would hold
    // v + i in a contiguous chain; 0 when the sector tells none.
    i64 RunBase(std::span<const u8> buffer, u32 bytesPerSector) const;
    void OpenRun(i64 sector, i64 base);
    bool WalkChain(const FileKey& file, u32 cluster, i64 remaining, u32 clusterBytes);

    ISectorReader* reader_ = nullptr;
    FatRun* currentRun_ = nullptr;
    const FatRun* cachedRun_ = nullptr;
    std::set<i64> runStarts_;
    std::vector<std::unique_ptr<FatRun>> runs_;
    // The loaded runs by first cluster (then by sector): what FindRun searches.
    std::vector<const FatRun*> lookup_;
    // For each run of lookup_, the highest last cluster of it and the runs before it.
    std::vector<u32> lookupReach_;
    std::map<i64, i64> knownFats_;
    i64 knownFatEnd_ = 0;
    u32 expectedFirstEntry_ = 0;
    u32 bytesPerSector_ = 512;
    bool loaded_ = false;
    u64 candidate_ = 0;
    std::optional<FileKey> lastAcceptedFile_;
    std::optional<FileKey> lastRejectedFile_;
    std::map<FileKey, bool> fileVerdicts_;
    std::map<FileKey, std::map<u32, u32>> fileChains_;
    i64 lastTrackedSector_ = 0;
};

}  // namespace fatsift
