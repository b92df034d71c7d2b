#include "quick_search_harness.h"

#include <memory>
#include <span>
#include <vector>

#include "fatsift/fatsift.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/sector_bitmap.h"
#include "fuzz_support.h"

namespace fatsift::fuzz {
namespace {

// However a volume is laid out, a search may read each sector of the device only so many
// times, plus a fixed allowance for the boot checks: a directory walk reads up to 128
// sectors of its chain at once however soon the directory ends, each FAT copy is read once,
// and the label, the info files and the content probes read a few sectors each.
constexpr u64 kReadsPerDeviceSector = 160;
constexpr u64 kFixedReadAllowance = 65536;

// Keeps what the search hands over, as a host would until the user closes the result.
class KeepingSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { roots.emplace_back(root); }
    u32 AddNode(CFileNode* node, CFileNode*, int*) override {
        nodes.emplace_back(node);
        return 1;
    }

    std::vector<std::unique_ptr<CFileSystemNode>> roots;
    std::vector<std::unique_ptr<CFileNode>> nodes;
};

class CountingNotifier : public ISearchNotifier {
public:
    void NotifyNode(u64, CFileNode* node) override { nodes += node != nullptr ? 1 : 0; }
    u64 nodes = 0;
};

class RunningCallback : public ISearchCallback {
public:
    void ReportProgress(const SearchProgress* progress) override {
        reports += progress != nullptr ? 1 : 0;
    }
    bool WantsProgress() override { return true; }
    u64 reports = 0;
};

// Reads what a host reads of a node: its name, its properties and its runs.
void ReadNode(const CFileNode& node) {
    (void)node.DisplayName();
    (void)node.IsDirectory();
    if (node.properties == nullptr) {
        return;
    }
    (void)node.properties->GetName();
    (void)node.properties->GetSize();
    std::unique_ptr<IDataRunList> runs(node.properties->CreateRunList());
    if (runs != nullptr) {
        for (DataRun* run = runs->FirstRun(); run != nullptr; run = runs->NextRun()) {
            (void)run->start;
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

void RunQuickSearch(const u8* data, std::size_t size, u32 sectorSize) {
    if (size > kMaxImageBytes) {
        return;
    }
    ResetProcessState();
    const std::span<const u8> bytes(data, size);
    ByteDevice device(bytes, sectorSize);

    IQuickFileSystemSearchController* searcher = nullptr;
    if (QvCreateFATQuickSearcher(&searcher) == 0 || searcher == nullptr) {
        Fail("the factory made no quick searcher");
    }
    KeepingSink sink;
    CountingNotifier notifier;
    RunningCallback callback;
    SectorBitmap bitmap;
    if (device.GetSectorCount() > 0) {
        bitmap.Create(device.GetSectorCount());
    }
    searcher->SetResultSink(&sink);
    searcher->SetNotifier(&notifier);
    searcher->SetSectorBitmap(&bitmap);
    searcher->reportBaseSector = 1;
    searcher->Search(&device, &callback);

    PartitionList partitions;
    searcher->GetSearchedPartitions(&partitions);
    for (const CSearchedPartitionInfo* partition : partitions) {
        (void)partition->GetRecordKind();
    }
    VerifyFirstSectors(*searcher, device, bytes, sectorSize);
    delete searcher;

    for (const auto& root : sink.roots) {
        ReadNode(*root);
    }
    for (const auto& node : sink.nodes) {
        ReadNode(*node);
    }
    if (device.SectorsRequested() >
        kReadsPerDeviceSector * device.GetSectorCount() + kFixedReadAllowance) {
        Fail("the quick search read far more sectors than the device holds");
    }
}

}  // namespace fatsift::fuzz
