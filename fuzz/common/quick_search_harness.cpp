#include "quick_search_harness.h"

#include <memory>
#include <span>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/fatsift.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/sector_bitmap.h"
#include "fuzz_support.h"
#include "host/node_collector.h"
#include "host/safe_name.h"
#include "host/volume_tree.h"

namespace fatsift::fuzz {
namespace {

// However a volume is laid out, a search may read each sector of the device only so many
// times, plus a fixed allowance for the boot checks: a directory walk reads up to 128
// sectors of its chain at once however soon the directory ends, each FAT copy is read once,
// and the label, the info files and the content probes read a few sectors each.
constexpr u64 kReadsPerDeviceSector = 160;
constexpr u64 kFixedReadAllowance = 65536;

class RunningCallback : public ISearchCallback {
public:
    void ReportProgress(const SearchProgress* progress) override {
        reports += progress != nullptr ? 1 : 0;
    }
    bool WantsProgress() override { return true; }
    u64 reports = 0;
};

// What the command does with a search's tree: list every entry with its path and runs, and
// name the files it would recover.
void ReadTree(const VolumeTree& tree) {
    for (const auto& entry : tree.entries()) {
        (void)FolderNames(entry);
        (void)SafeName(entry.name);
        for (const DataRun& run : entry.runs) {
            (void)run.length;
        }
    }
}

void VerifyFirstSectors(IQuickFileSystemSearchController& searcher, ByteDevice& device,
                        std::span<const u8> bytes, u32 sectorSize) {
    if (bytes.size() < sectorSize) {
        return;
    }
    for (u64 start : {u64{0}, u64{6}}) {
        PartitionCandidate candidate;
        candidate.startSector = start;
        searcher.VerifyPartition(&device, bytes.data(), 0, &candidate);
    }
}

}  // namespace

VolumeTree SearchAsTheCommandDoes(ByteDevice& device, std::span<const u8> bytes) {
    IQuickFileSystemSearchController* searcher = nullptr;
    if (QvCreateFATQuickSearcher(&searcher) == 0 || searcher == nullptr) {
        Fail("the factory made no quick searcher");
    }
    NodeCollector collector;
    RunningCallback callback;
    SectorBitmap bitmap;
    if (device.GetSectorCount() > 0) {
        bitmap.Create(device.GetSectorCount());
    }
    searcher->SetResultSink(&collector);
    searcher->SetNotifier(&collector);
    searcher->SetSectorBitmap(&bitmap);
    searcher->reportBaseSector = 1;
    searcher->Search(&device, &callback);
    VolumeTree tree = collector.TakeTree();

    PartitionList partitions;
    searcher->GetSearchedPartitions(&partitions);
    for (const CSearchedPartitionInfo* partition : partitions) {
        (void)partition->GetRecordKind();
    }
    VerifyFirstSectors(*searcher, device, bytes, device.GetBytesPerSector());
    delete searcher;
    return tree;
}

void RunQuickSearch(const u8* data, std::size_t size, u32 sectorSize) {
    if (size > kMaxImageBytes) {
        return;
    }
    ResetProcessState();
    const std::span<const u8> bytes(data, size);
    ByteDevice device(bytes, sectorSize);
    const VolumeTree tree = SearchAsTheCommandDoes(device, bytes);
    ReadTree(tree);
    if (device.SectorsRequested() >
        kReadsPerDeviceSector * device.GetSectorCount() + kFixedReadAllowance) {
        Fail("the quick search read far more sectors than the device holds");
    }
}

}  // namespace fatsift::fuzz
