// The host's result sink and notifier for the rebuild of one volume's tree: takes over the
// rebuilt root with every node linked below it and hands them over as a tree.
#pragma once

#include <functional>
#include <memory>

#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_notifier.h"
#include "host/volume_tree.h"

namespace fatsift {

// Keeps the last tree handed over (a second one replaces the first) and refuses the nodes
// offered one by one: the searcher keeps or frees those itself. Not safe for concurrent use.
class RebuildCollector : public IResultSink, public ISearchNotifier {
public:
    RebuildCollector();
    ~RebuildCollector() override;
    RebuildCollector(const RebuildCollector&) = delete;
    RebuildCollector& operator=(const RebuildCollector&) = delete;

    void AddTree(CFileSystemNode* root, CSearchedPartitionInfo* partition) override;
    void AddRoot(CFileSystemNode*, u64, u64, u64) override {}
    u32 AddNode(CFileNode*, CFileNode*, int*) override { return 0; }
    void NotifyNode(u64 reserved, CFileNode* node) override;

    bool HasTree() const { return root_ != nullptr; }
    // Nodes shown by the notifier so far.
    u64 NotifiedCount() const { return notified_; }

    // Called with the count after every node shown (e.g. to show progress).
    std::function<void(u64)> onNode;

    // The tree taken, holding `contents`: each node hangs under the folder it was linked to
    // (a node reached twice, through a loop of links, is kept once, where it was first
    // reached). The root's data start, a sector of the device the rebuild read, is counted
    // from `volumeFirstSector` in the tree, as for a tree read through a view of the volume.
    // The collector is left empty; without a tree the result is an empty tree.
    VolumeTree TakeTree(TreeContents contents = {}, u64 volumeFirstSector = 0);

private:
    std::unique_ptr<CFileSystemNode> root_;
    u64 notified_ = 0;
};

}  // namespace fatsift
