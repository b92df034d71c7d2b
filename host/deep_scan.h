// One scan of every sector of a region with the library's complete searcher, and the volumes
// it found: from their boot sectors, FATs and directories, also where the boot sector is gone.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fatsift/found_volume_info.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_notifier.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "fatsift/types.h"
#include "host/scan_record.h"

namespace fatsift {

inline constexpr u64 kDefaultScanChunkBytes = u64{8} << 20;

struct DeepScanOptions {
    // The region: sectors [firstSector, firstSector + sectorCount) of the device, cut at its
    // end; a count of 0 runs to the end. The searcher bounds the volumes it computes by it.
    u64 firstSector = 0;
    u64 sectorCount = 0;
    // Off: every hypothesis comes back, weak ones too, unfiltered.
    bool refinement = true;
    // The type the host expects; FAT16 or FAT32 makes the searcher read sector 0 of the device
    // as a boot sector before the scan. kNoFileSystem leaves that to the scan.
    u32 fileSystemHint = kNoFileSystem;
    // The sectors of one ScanSectors call; progress and stop requests come between calls.
    u64 chunkBytes = kDefaultScanChunkBytes;
    // Host objects handed to the searcher (not owned); a sink must outlive the call. Without
    // one, the result root is kept for the scan and the nodes found on the way are refused
    // (the searcher frees them itself).
    SignatureIndex* signatureIndex = nullptr;
    IResultSink* resultSink = nullptr;
    ISearchNotifier* notifier = nullptr;
    // Where the scan keeps what it learns, for a saved scan (not owned). An empty record
    // starts afresh at the region's first sector. A record that holds sectors already (one
    // read back from a file) is shown to the searcher first, and the scan goes on from where
    // it ends: it must begin at the region's first sector, end inside the region and be of
    // the device's sector size.
    ScanRecord* record = nullptr;
};

struct DeepScanHooks {
    // After each call of the scan, and once before the first: bytes of the region scanned.
    std::function<void(u64 bytesScanned, u64 bytesTotal)> progress = nullptr;
    // Asked before each call of the scan; true ends the scan there, with what it found so far.
    std::function<bool()> stopRequested = nullptr;
    // A FAT32 volume whose boot sector the scan has just read (on the scanning thread).
    std::function<void(const FoundVolumeInfo& volume)> volumeFound = nullptr;
    // With a record: asked after each call of the scan but the last; true brings the record's
    // content marks up to date and calls `checkpoint` with it. The record is up to date in
    // any case once the session is made.
    std::function<bool()> checkpointDue = nullptr;
    std::function<void(const ScanRecord& record)> checkpoint = nullptr;
};

struct DeepScanResult {
    // False when the library could not create a searcher; nothing was scanned then.
    bool created = false;
    // stopRequested ended the scan before the end of the region.
    bool stopped = false;
    // The record given could not be shown to the searcher (it does not fit the region, or
    // the searcher refused a sector of it); nothing was scanned then.
    bool replayFailed = false;
    u64 sectorsScanned = 0;
    // The volumes found, best first: by score, then by the directories found in them, then by
    // where they start. Their `owner` and `baseFileSet` are null: they point into nothing of
    // the searcher.
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> candidates;
};

struct RebuildHooks {
    // Asked between the rebuild's steps; true ends it there, with the tree built so far.
    std::function<bool()> stopRequested = nullptr;
    // The rebuild's percentage done (0 to 100): the recorded directories rebuilt, counted as
    // each is read (from the root or from its record) or passed over; 100 once it is done.
    std::function<void(u64 percent)> progress = nullptr;
};

// A scan whose searcher is kept for the rebuilds of the volumes it found: the searcher holds
// the directories, FATs and names the scan recorded, which each rebuild reads again.
class DeepScanSession {
public:
    // Runs the phases of a complete search on `device` on the calling thread: the setters,
    // PrepareSearch, ScanSectors over the region in chunks, FinishScan and
    // GetSearchedPartitions. Nothing is written to the device. `options`' host objects must
    // outlive the session.
    DeepScanSession(ISectorReader& device, const DeepScanOptions& options,
                    const DeepScanHooks& hooks = {});
    ~DeepScanSession();
    DeepScanSession(const DeepScanSession&) = delete;
    DeepScanSession& operator=(const DeepScanSession&) = delete;

    DeepScanResult& result() { return result_; }
    const DeepScanResult& result() const { return result_; }

    // Rebuilds the tree of `candidate` (one of result().candidates), reading through `device`
    // from now on (the same sectors as the scan's), and hands it to `sink`'s AddTree; every
    // node of the finished tree is shown to `notifier` (may be null). Returns whether a tree
    // was handed over.
    bool Rebuild(CFATSearchedPartitionInfo& candidate, ISectorReader& device, IResultSink& sink,
                 ISearchNotifier* notifier, const RebuildHooks& hooks = {});

    // The searcher's directory-sector records (its SaveFileSets), empty without a searcher.
    std::vector<u8> FileSetRecords();

private:
    struct Searcher;
    std::unique_ptr<Searcher> searcher_;
    DeepScanResult result_;
};

// A scan as DeepScanSession makes it, without the rebuilds: the searcher is gone on return.
DeepScanResult RunDeepScan(ISectorReader& device, const DeepScanOptions& options,
                           const DeepScanHooks& hooks = {});

// `candidates` best first, as RunDeepScan hands them out.
void RankCandidates(std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& candidates);

}  // namespace fatsift
