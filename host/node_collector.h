// The host's result sink and notifier for a quick search: takes over every node reported and
// hands them over as a tree.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_notifier.h"
#include "host/volume_tree.h"

namespace fatsift {

// Accepts every node, so nothing goes to the library's node registry. Only the latest root
// is kept (a second AddRoot replaces the first). Not safe for concurrent use.
class NodeCollector : public IResultSink, public ISearchNotifier {
public:
    void AddRoot(CFileSystemNode* root, u64 reserved1, u64 reserved2, u64 reserved3) override;
    // Takes `node` over; a null node is refused.
    u32 AddNode(CFileNode* node, CFileNode* parent, int* stop) override;
    void NotifyNode(u64 reserved, CFileNode* node) override;

    // Nodes taken so far, the root not counted.
    std::size_t NodeCount() const { return nodes_.size(); }
    bool HasRoot() const { return root_ != nullptr; }

    // Called with the node count after every node taken (e.g. to show progress).
    std::function<void(std::size_t)> onNode;

    // Everything taken so far, as a tree holding `contents`; the collector is left empty.
    VolumeTree TakeTree(TreeContents contents = {});

private:
    std::unique_ptr<CFileSystemNode> root_;
    std::vector<std::unique_ptr<CFileNode>> nodes_;
};

}  // namespace fatsift
