// A small host for the quick search's walk tests: it keeps every reported copy in report
// order, answers stop and progress questions from a script, and lists what it received as
// paths rebuilt from the copies' ids.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_notifier.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "quick/fat_quick_search.h"
#include "support/image_builder.h"

namespace fatsift::testing {

// A FAT32 volume whose table is large enough to be loaded (at least 256 sectors).
inline FatImageBuilder Fat32Image() {
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.sectorsPerFat = 256;
    layout.totalSectors = 4096;
    return FatImageBuilder::Fat32(layout);
}

class RecordingSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { roots.emplace_back(root); }
    u32 AddNode(CFileNode* node, CFileNode*, int*) override {
        if (refuse) {
            return 0;
        }
        nodes.emplace_back(node);
        return 1;
    }

    bool refuse = false;
    std::vector<std::unique_ptr<CFileSystemNode>> roots;
    std::vector<std::unique_ptr<CFileNode>> nodes;
};

class RecordingNotifier : public ISearchNotifier {
public:
    void NotifyNode(u64, CFileNode* node) override { notified.push_back(node); }
    std::vector<CFileNode*> notified;
};

// Reports progress wanted; stops when told to, or once a given percentage was reported.
class ScriptedCallback : public ISearchCallback {
public:
    bool WantsProgress() override { return true; }
    void ReportProgress(const SearchProgress* progress) override {
        kinds.push_back(progress->kind);
        totals.push_back(progress->total);
        percentages.push_back(progress->done);
        if (stopAtPercent && progress->done == *stopAtPercent) {
            stopRequested = true;
        }
    }
    bool IsStopRequested() override { return stopRequested; }

    bool stopRequested = false;
    std::optional<u64> stopAtPercent;
    std::vector<u32> kinds;
    std::vector<u64> totals;
    std::vector<u64> percentages;
};

// The 32-byte long-name slots that spell `name` in front of `shortEntry`, in disk order (the
// last piece first). Names up to 26 characters of ASCII.
inline std::vector<std::array<u8, kDirEntrySize>> LongNameSlots(
    std::string_view name, const std::array<u8, kDirEntrySize>& shortEntry) {
    std::array<u8, kEntryNameLength> nameBytes{};
    std::copy_n(shortEntry.begin(), kEntryNameLength, nameBytes.begin());
    const u8 checksum = ShortNameChecksum(nameBytes);
    const std::size_t count = (name.size() + kSlotUnitCount) / kSlotUnitCount;
    std::vector<std::array<u8, kDirEntrySize>> slots;
    for (std::size_t piece = count; piece >= 1; --piece) {
        std::array<u8, kDirEntrySize> slot{};
        slot[0] = static_cast<u8>(piece | (piece == count ? kSlotLastPieceFlag : 0));
        slot[kEntryAttributesOffset] = kAttrLongName;
        slot[kSlotChecksumOffset] = checksum;
        for (std::size_t unit = 0; unit < kSlotUnitCount; ++unit) {
            const std::size_t at = (piece - 1) * kSlotUnitCount + unit;
            const u16 value = at < name.size()    ? static_cast<u8>(name[at])
                              : at == name.size() ? 0x0000
                                                  : 0xFFFF;
            slot[kSlotUnitOffsets[unit]] = static_cast<u8>(value & 0xFF);
            slot[kSlotUnitOffsets[unit] + 1] = static_cast<u8>(value >> 8);
        }
        slots.push_back(slot);
    }
    return slots;
}

// Writes `slots` and then `shortEntry` as consecutive entries from `index` of `sector`.
inline void WriteEntryRun(FatImageBuilder& image, u64 sector, u32 index,
                          const std::vector<std::array<u8, kDirEntrySize>>& slots,
                          const std::array<u8, kDirEntrySize>& shortEntry) {
    const u32 perSector = image.layout().bytesPerSector / kDirEntrySize;
    for (const auto& slot : slots) {
        image.WriteRawEntry(sector + index / perSector, index % perSector, slot);
        ++index;
    }
    image.WriteRawEntry(sector + index / perSector, index % perSector, shortEntry);
}

// Writes "." and ".." as entries 0 and 1 of the first sector of `cluster`.
inline void WriteDotEntries(FatImageBuilder& image, u32 cluster, u32 parentCluster) {
    image.WriteDirEntry(image.ClusterSector(cluster), 0, ".", kAttrDirectory, cluster, 0);
    image.WriteDirEntry(image.ClusterSector(cluster), 1, "..", kAttrDirectory, parentCluster, 0);
}

// Runs a quick search over a memory device and keeps what the host received.
class QuickWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTraceSink([this](std::string_view line) { trace.emplace_back(line); });
    }
    void TearDown() override {
        SetTraceSink({});
        CNodeRegistry::Instance().DeleteAll();
    }

    u32 Run(MemoryDevice& device, ISearchCallback* callback = nullptr) {
        searcher.SetResultSink(&sink);
        searcher.SetNotifier(&notifier);
        return searcher.Search(&device, callback);
    }

    // The path of a reported copy, rebuilt from parentId through the reported folders (the
    // root is "", id 0); "?" stands for a parent that was not reported. Folders end in "/".
    std::string PathOf(const CFileNode& node) const {
        std::string path = std::string(node.DisplayName()) + (node.IsDirectory() ? "/" : "");
        u64 parentId = node.parentId;
        for (std::size_t depth = 0; parentId != 0; ++depth) {
            const CFileNode* parent = FolderWithId(parentId);
            if (parent == nullptr || depth > sink.nodes.size()) {
                return "?/" + path;
            }
            path = std::string(parent->DisplayName()) + "/" + path;
            parentId = parent->parentId;
        }
        return "/" + path;
    }
    // Paths of every reported node, in report order.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& node : sink.nodes) {
            paths.push_back(PathOf(*node));
        }
        return paths;
    }
    // The first copy reported under `path`, or null.
    const CFileNode* Find(std::string_view path) const {
        for (const auto& node : sink.nodes) {
            if (PathOf(*node) == path) {
                return node.get();
            }
        }
        return nullptr;
    }
    std::size_t CountOf(std::string_view path) const {
        std::size_t count = 0;
        for (const auto& node : sink.nodes) {
            count += PathOf(*node) == path ? 1 : 0;
        }
        return count;
    }
    std::size_t IndexOf(std::string_view path) const {
        for (std::size_t i = 0; i < sink.nodes.size(); ++i) {
            if (PathOf(*sink.nodes[i]) == path) {
                return i;
            }
        }
        return sink.nodes.size();
    }

    CFATQuickSearch searcher;
    RecordingSink sink;
    RecordingNotifier notifier;
    std::vector<std::string> trace;

private:
    const CFileNode* FolderWithId(u64 id) const {
        for (const auto& node : sink.nodes) {
            if (node->IsDirectory() && node->id == id) {
                return node.get();
            }
        }
        return nullptr;
    }
};

}  // namespace fatsift::testing
