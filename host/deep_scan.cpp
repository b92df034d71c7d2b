#include "host/deep_scan.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "fatsift/fatsift.h"
#include "fatsift/file_node.h"

namespace fatsift {

namespace {

struct SearcherDeleter {
    void operator()(ICompleteFileSystemSearchController* searcher) const { delete searcher; }
};
using CompleteSearcher = std::unique_ptr<ICompleteFileSystemSearchController, SearcherDeleter>;

CompleteSearcher CreateSearcher() {
    ICompleteFileSystemSearchController* created = nullptr;
    QvCreateFATSearcher(&created);
    return CompleteSearcher(created);
}

// Keeps the result root the searcher hands over (it is the host's) and refuses every node:
// the searcher keeps or frees what it finds on its own.
class ScanSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { root_.reset(root); }
    u32 AddNode(CFileNode*, CFileNode*, int*) override { return 0; }
    CFileSystemNode* GetRoot() override { return root_.get(); }

private:
    std::unique_ptr<CFileSystemNode> root_;
};

class StopCallback : public ISearchCallback {
public:
    explicit StopCallback(const std::function<bool()>& stopRequested)
        : stopRequested_(stopRequested) {}
    bool IsStopRequested() override { return stopRequested_ && stopRequested_(); }

private:
    const std::function<bool()>& stopRequested_;
};

struct Region {
    u64 first = 0;
    u64 count = 0;
};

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

}  // namespace

void RankCandidates(std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::tuple(b->score, b->directoryHits, a->startSector) <
               std::tuple(a->score, a->directoryHits, b->startSector);
    });
}

DeepScanResult RunDeepScan(ISectorReader& device, const DeepScanOptions& options,
                           const DeepScanHooks& hooks) {
    DeepScanResult result;
    // Declared before the searcher, so that the root it keeps outlives the searcher.
    ScanSink sink;
    CompleteSearcher searcher = CreateSearcher();
    if (searcher == nullptr) {
        return result;
    }
    result.created = true;
    const Region region = RegionOf(device, options);
    const u64 sectorBytes = device.GetBytesPerSector();
    const u64 chunk = std::max<u64>(options.chunkBytes / std::max<u64>(sectorBytes, 1), 1);
    StopCallback stop(hooks.stopRequested);
    Configure(*searcher, device, options, region,
              options.resultSink != nullptr ? *options.resultSink : sink, stop, hooks);

    searcher->PrepareSearch();
    const u64 totalBytes = region.count * sectorBytes;
    if (hooks.progress) {
        hooks.progress(0, totalBytes);
    }
    while (result.sectorsScanned < region.count) {
        if (hooks.stopRequested && hooks.stopRequested()) {
            result.stopped = true;
            break;
        }
        const u64 count = std::min(chunk, region.count - result.sectorsScanned);
        searcher->ScanSectors(static_cast<i64>(region.first + result.sectorsScanned),
                              static_cast<i64>(count), nullptr);
        result.sectorsScanned += count;
        if (hooks.progress) {
            hooks.progress(result.sectorsScanned * sectorBytes, totalBytes);
        }
    }
    PartitionList chosen;
    searcher->FinishScan(&chosen);
    result.candidates = TakeCandidates(*searcher);
    RankCandidates(result.candidates);
    return result;
}

}  // namespace fatsift
