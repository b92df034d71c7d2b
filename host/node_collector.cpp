/*
 * Takes ownership of the nodes and the root reported during a search, announces the running count
 * through onNode, and finally moves everything into a VolumeTree.
 */
#include "host/node_collector.h"

#include <utility>

namespace fatsift {

void NodeCollector::AddRoot(CFileSystemNode* root, u64, u64, u64) {
    root_.reset(root);
}

u32 NodeCollector::AddNode(CFileNode* node, CFileNode*, int*) {
    if (node == nullptr) {
        return 0;
    }
    nodes_.emplace_back(node);
    if (onNode) {
        onNode(nodes_.size());
    }
    return 1;
}

void NodeCollector::NotifyNode(u64, CFileNode*) {}

VolumeTree NodeCollector::TakeTree(TreeContents contents) {
    VolumeTree tree(std::move(root_), std::move(nodes_), contents);
    root_.reset();
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    nodes_.clear();
    return tree;
}

}  // namespace fatsift
