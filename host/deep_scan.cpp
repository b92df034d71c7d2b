/*
 * Drives the complete searcher over a region of the device in chunks, then takes over and ranks
 * the FAT volumes it found. The session's constructor does the whole scan: it configures the
 * searcher, replays a saved record if there is one, scans the remaining sectors, finishes and
 * collects the candidates. Rebuild later uses the same searcher, with its sink, reader and
 * notifier exchanged, to build the tree of one candidate. The sink and callbacks lent to the
 * searcher live beside it in one struct, because it holds plain pointers to them between calls.
 */
#include "host/deep_scan.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "fatsift/fatsift.h"
#include "fatsift/file_node.h"
#include "host/memory_archive.h"
#include "host/searchers.h"

namespace fatsift {

namespace {

// Keeps the result root the searcher hands over (it is the host's) and refuses every node:
// the searcher keeps or frees what it finds on its own.
class ScanSink : public IResultSink {
public:
    // Takes ownership, and a second root would free the first one.
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { root_.reset(root); }
    u32 AddNode(CFileNode*, CFileNode*, int*) override { return 0; }
    CFileSystemNode* GetRoot() override { return root_.get(); }

private:
    std::unique_ptr<CFileSystemNode> root_;
};

class StopCallback : public ISearchCallback {
public:
    // Binds references instead of copying, so a function assigned later to the session's members
    // is the one asked from then on.
    StopCallback(const std::function<bool()>& stopRequested,
                 const std::function<void(u64)>& progress)
        : stopRequested_(stopRequested), progress_(progress) {}
    bool IsStopRequested() override { return stopRequested_ && stopRequested_(); }
    bool WantsProgress() override { return static_cast<bool>(progress_); }
    void ReportProgress(const SearchProgress* progress) override {
        // A total of 0 is skipped because it would divide by zero. Clamping done to total keeps
        // the result within 0 to 100: 50 of 200 gives 25, and 250 of 200 gives 100.
        if (progress_ && progress != nullptr && progress->total != 0) {
            progress_(std::min<u64>(progress->done, progress->total) * 100 / progress->total);
        }
    }

private:
    const std::function<bool()>& stopRequested_;
    const std::function<void(u64)>& progress_;
};

struct Region {
    u64 first = 0;
    u64 count = 0;
};

// Clips the request to the device without wrapping. With 1000 sectors, a first sector of 900 and a
// count of 200 give 900 and 100; a first sector of 1200 gives 1000 and 0, an empty region.
Region RegionOf(ISectorReader& device, const DeepScanOptions& options) {
    const u64 sectors = device.GetSectorCount();
    const u64 first = std::min(options.firstSector, sectors);
    const u64 available = sectors - first;
    return {first, options.sectorCount == 0 ? available : std::min(options.sectorCount, available)};
}

void Configure(ICompleteFileSystemSearchController& searcher, ISectorReader& device,
               const DeepScanOptions& options, const Region& region, IResultSink& sink,
               StopCallback& stop, const DeepScanHooks& hooks) {
    searcher.SetResultSink(&sink);
    searcher.SetNotifier(options.notifier);
    searcher.SetFileSystemTypeHint(options.fileSystemHint);
    searcher.SetSearchRange(region.first, region.count);
    searcher.SetSectorReader(&device);
    searcher.SetSignatureIndex(options.signatureIndex);
    searcher.SetStopCallback(&stop);
    if (hooks.volumeFound) {
        // The lambda refers to the caller's hooks, so they must stay alive for as long as the
        // searcher can call it.
        searcher.SetFoundVolumeCallback(
            [&hooks](const FoundVolumeInfo& volume, void**) { hooks.volumeFound(volume); });
    }
    if (options.refinement) {
        searcher.EnableRefinement();
    }
}

// The FAT records GetSearchedPartitions hands over, now the host's; anything else is freed.
std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> TakeCandidates(
    ICompleteFileSystemSearchController& searcher) {
    PartitionList records;
    searcher.GetSearchedPartitions(&records);
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> candidates;
    for (CSearchedPartitionInfo* record : records) {
        if (record == nullptr) {
            continue;
        }
        // The kind is tested before the cast below, which is valid only for FAT records. The list
        // holds raw pointers that now belong to this function, so a record that is not kept has to
        // be deleted here.
        if (record->GetRecordKind() != kFatRecordKind) {
            delete record;
            continue;
        }
        auto* fat = static_cast<CFATSearchedPartitionInfo*>(record);
        fat->owner = nullptr;
        fat->baseFileSet = nullptr;
        candidates.emplace_back(fat);
    }
    return candidates;
}

// Brings the record's content marks and typed files up to date with the searcher's.
void UpdateMarks(ICompleteFileSystemSearchController& searcher, ScanRecord& record) {
    // Each part is saved whole into a fresh archive and replaces what the record held, so calling
    // this at every checkpoint does not pile up old marks.
    MemoryArchive marks;
    FatsiftSaveContentMarks(&searcher, &marks);
    record.ContentMarks() = std::move(marks.Written());
    MemoryArchive typedFiles;
    FatsiftSaveTypedFiles(&searcher, &typedFiles);
    record.TypedFiles() = std::move(typedFiles.Written());
}

// Shows the searcher the sectors the record holds, with its content marks; the region must
// begin where the record does and reach at least to its end.
bool ReplayRecord(ICompleteFileSystemSearchController& searcher, const ScanRecord& record,
                  const Region& region) {
    // The end is exclusive. For a region of 900 sectors from 100, the end is 1000: a record
    // covering 100 to 500 fits, while one that begins at 99 or ends at 1001 is refused.
    const u64 regionEnd = region.first + region.count;
    if (record.FirstSector() != static_cast<i64>(region.first) ||
        record.EndSector() > static_cast<i64>(regionEnd)) {
        return false;
    }
    // The marks and typed files go in before the sectors are replayed. Bytes left over after
    // loading count as a failure, just like a refused load.
    MemoryArchive marks(record.ContentMarks());
    if (FatsiftLoadContentMarks(&searcher, &marks) == 0 || !marks.AtEnd()) {
        return false;
    }
    // A record without typed files (a file of version 1) has the searcher find them again.
    if (!record.TypedFiles().empty()) {
        MemoryArchive typedFiles(record.TypedFiles());
        if (FatsiftLoadTypedFiles(&searcher, &typedFiles) == 0 || !typedFiles.AtEnd()) {
            return false;
        }
    }
    return record.Replay(searcher);
}

}  // namespace

void RankCandidates(std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& candidates) {
    // The operands are swapped for score and directory hits, which sort downwards, but not for the
    // start sector, which sorts upwards. Three candidates of score 90 with hits and starts of 2 at
    // 5000, 5 at 8000 and 5 at 63 come out as 63, 8000, 5000.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::tuple(b->score, b->directoryHits, a->startSector) <
               std::tuple(a->score, a->directoryHits, b->startSector);
    });
}

// The searcher with the host objects it is handed: they must stay where they are while it
// lives.
struct DeepScanSession::Searcher {
    // Declared before the searcher, so that the root it keeps outlives the searcher.
    ScanSink sink;
    // These two are declared ahead of the callback that binds references to them, and all three
    // ahead of the searcher, so they are destroyed after it.
    std::function<bool()> stopRequested;
    std::function<void(u64)> progress;
    StopCallback stop{stopRequested, progress};
    CompleteSearcher searcher = CreateCompleteSearcher();
};

DeepScanSession::DeepScanSession(ISectorReader& device, const DeepScanOptions& options,
                                 const DeepScanHooks& hooks)
    : searcher_(std::make_unique<Searcher>()) {
    ICompleteFileSystemSearchController* searcher = searcher_->searcher.get();
    if (searcher == nullptr) {
        return;
    }
    result_.created = true;
    const Region region = RegionOf(device, options);
    const u64 sectorBytes = device.GetBytesPerSector();
    // The chunk is counted in sectors: 8 MiB of 512-byte sectors is 16384. It is at least 1, since
    // a chunk of 0 would keep the scan loop from advancing.
    const u64 chunk = std::max<u64>(options.chunkBytes / std::max<u64>(sectorBytes, 1), 1);
    // Only the stop function is set here. The progress function stays empty during the scan, so
    // the searcher is told that none is wanted, and the loop below reports bytes itself.
    searcher_->stopRequested = hooks.stopRequested;
    Configure(*searcher, device, options, region,
              options.resultSink != nullptr ? *options.resultSink : searcher_->sink,
              searcher_->stop, hooks);

    searcher->PrepareSearch();
    ScanRecord* record = options.record;
    // Equal ends mean that the record holds no sectors, and it is made anew for this region and
    // sector size. Otherwise its length counts as scanned already: a record of 4000 sectors makes
    // the loop begin 4000 sectors into the region.
    if (record != nullptr && record->EndSector() == record->FirstSector()) {
        *record = ScanRecord(static_cast<i64>(region.first), static_cast<u32>(sectorBytes));
    } else if (record != nullptr) {
        if (!ReplayRecord(*searcher, *record, region)) {
            result_.replayFailed = true;
            return;
        }
        result_.sectorsScanned = static_cast<u64>(record->EndSector() - record->FirstSector());
    }
    if (record != nullptr) {
        // Attached only after the replay, so that the log covers the sectors scanned from here on.
        FatsiftSetScanSectorLog(searcher, record);
    }
    const auto checkpoint = [&] {
        if (record != nullptr && hooks.checkpoint && hooks.checkpointDue && hooks.checkpointDue()) {
            UpdateMarks(*searcher, *record);
            hooks.checkpoint(*record);
        }
    };
    const u64 totalBytes = region.count * sectorBytes;
    // A continued scan starts its progress at the replayed part: 4000 sectors of 512 bytes report
    // 2048000 first, not 0.
    if (hooks.progress) {
        hooks.progress(result_.sectorsScanned * sectorBytes, totalBytes);
    }
    while (result_.sectorsScanned < region.count) {
        if (hooks.stopRequested && hooks.stopRequested()) {
            result_.stopped = true;
            break;
        }
        // The last chunk is cut to what remains: 40000 sectors in chunks of 16384 are read as
        // 16384, 16384 and 7232.
        const u64 count = std::min(chunk, region.count - result_.sectorsScanned);
        searcher->ScanSectors(static_cast<i64>(region.first + result_.sectorsScanned),
                              static_cast<i64>(count), nullptr);
        result_.sectorsScanned += count;
        if (hooks.progress) {
            hooks.progress(result_.sectorsScanned * sectorBytes, totalBytes);
        }
        // No checkpoint follows the last chunk, because the record is brought up to date after the
        // loop anyway.
        if (result_.sectorsScanned < region.count) {
            checkpoint();
        }
    }
    // Reached after a stop as well, so an interrupted scan also leaves a record with current marks
    // to continue from.
    if (record != nullptr) {
        FatsiftSetScanSectorLog(searcher, nullptr);
        UpdateMarks(*searcher, *record);
    }
    PartitionList chosen;
    // A stopped scan is finished too, and its candidates come from the sectors seen so far.
    searcher->FinishScan(&chosen);
    result_.candidates = TakeCandidates(*searcher);
    RankCandidates(result_.candidates);
    // The volume-found hook belongs to the scan; the rebuilds read no boot sector.
    searcher->SetFoundVolumeCallback(nullptr);
}

DeepScanSession::~DeepScanSession() = default;

bool DeepScanSession::Rebuild(CFATSearchedPartitionInfo& candidate, ISectorReader& device,
                              IResultSink& sink, ISearchNotifier* notifier,
                              const RebuildHooks& hooks) {
    ICompleteFileSystemSearchController* searcher = searcher_->searcher.get();
    if (searcher == nullptr) {
        return false;
    }
    // Counts the trees handed over, passing everything on to the host's sink.
    class CountingSink : public IResultSink {
    public:
        CountingSink(IResultSink& target, IResultSink& scan) : target_(target), scan_(scan) {}
        void AddTree(CFileSystemNode* root, CSearchedPartitionInfo* partition) override {
            // A null root is still passed on but not counted, so Rebuild does not report it as a
            // tree.
            trees += root != nullptr ? 1 : 0;
            target_.AddTree(root, partition);
        }
        void AddRoot(CFileSystemNode* root, u64 a, u64 b, u64 c) override {
            target_.AddRoot(root, a, b, c);
        }
        u32 AddNode(CFileNode* node, CFileNode* parent, int* stop) override {
            return target_.AddNode(node, parent, stop);
        }
        int OfferNode(CFileNode* node, CSearchedPartitionInfo* partition) override {
            return target_.OfferNode(node, partition);
        }
        // The scan's result root, which the searcher reads again for the rebuild.
        CFileSystemNode* GetRoot() override { return scan_.GetRoot(); }
        int trees = 0;

    private:
        IResultSink& target_;
        IResultSink& scan_;
    };
    CountingSink counting(sink, searcher_->sink);
    searcher_->stopRequested = hooks.stopRequested;
    searcher_->progress = hooks.progress;
    searcher->SetSectorReader(&device);
    searcher->SetResultSink(&counting);
    searcher->SetNotifier(notifier);
    PartitionList chosen{&candidate};
    searcher->BuildTree(&chosen);
    // The counting sink is a local object, so the searcher must be pointed back at the session's
    // own sink before this method returns.
    searcher->SetResultSink(&searcher_->sink);
    searcher->SetNotifier(nullptr);
    searcher_->progress = nullptr;
    return counting.trees > 0;
}

std::vector<u8> DeepScanSession::FileSetRecords() {
    ICompleteFileSystemSearchController* searcher = searcher_->searcher.get();
    if (searcher == nullptr) {
        return {};
    }
    MemoryArchive records;
    searcher->SaveFileSets(&records);
    return std::move(records.Written());
}

DeepScanResult RunDeepScan(ISectorReader& device, const DeepScanOptions& options,
                           const DeepScanHooks& hooks) {
    DeepScanSession session(device, options, hooks);
    // The result is moved out before the session is destroyed. The candidates own their records
    // and have their pointers into the searcher cleared, so they can outlive it.
    return std::move(session.result());
}

}  // namespace fatsift
