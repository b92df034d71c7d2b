// A host's side of a tree rebuild for tests: the scan of a whole device, the rebuild of one
// candidate, and the tree it hands over, owned here and looked up by path.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "complete/fat_complete_search.h"
#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/searched_partition_info.h"
#include "support/memory_device.h"

namespace fatsift::testing {

// Takes the rebuilt trees; deletes their nodes when destroyed.
class TreeSink : public IResultSink {
public:
    ~TreeSink() override;

    void AddTree(CFileSystemNode* root, CSearchedPartitionInfo*) override;
    void AddRoot(CFileSystemNode*, u64, u64, u64) override {}
    u32 AddNode(CFileNode*, CFileNode*, int*) override { return 0; }

    // The last tree handed over, or null.
    CFileSystemNode* root() const { return roots_.empty() ? nullptr : roots_.back(); }
    // Every node of the last tree by path ("/" the root, "/DIR/name"), several per path
    // when names repeat.
    std::multimap<std::string, CFileNode*> Paths() const;
    // The first node at `path`, or null.
    CFileNode* Find(const std::string& path) const;
    // The paths, one a line, for failure messages.
    std::string Listing() const;
    // How many nodes the last tree holds, and whether each is linked once, with the parent
    // link pointing back, and none is also held by the node registry.
    ::testing::AssertionResult WellFormed() const;

private:
    std::vector<CFileSystemNode*> roots_;
};

// A scan of the whole device, kept for its rebuilds.
class ScannedDevice {
public:
    explicit ScannedDevice(MemoryDevice& device, bool refinement = true);
    // The first `sectors` sectors of any device.
    ScannedDevice(ISectorReader& device, u64 sectors, bool refinement);
    ~ScannedDevice();

    CFatCompleteSearch& search() { return *search_; }
    const std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& candidates() const {
        return candidates_;
    }
    // The candidate of that geometry, or null.
    CFATSearchedPartitionInfo* WithGeometry(u64 dataStart, u32 sectorsPerCluster) const;
    // Rebuilds `candidate` into `sink`.
    void Rebuild(CFATSearchedPartitionInfo* candidate, TreeSink& sink);
    std::string Describe() const;

private:
    std::unique_ptr<CFatCompleteSearch> search_;
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> candidates_;
};

}  // namespace fatsift::testing
