#include "model/node_registry.h"

#include <utility>

#include "fatsift/file_node.h"

namespace fatsift {

CNodeRegistry& CNodeRegistry::Instance() {
    // Never destroyed, so a searcher destroyed while the process exits still finds it.
    static auto* registry = new CNodeRegistry();
    return *registry;
}

void CNodeRegistry::Add(CFileNode* node) {
    if (node == nullptr || node->HasFlag(kNodeFlagHeldByRegistry)) {
        return;
    }
    nodes_.push_back(node);
    node->SetFlag(kNodeFlagHeldByRegistry, true);
}

bool CNodeRegistry::Contains(const CFileNode* node) const {
    return node != nullptr && node->HasFlag(kNodeFlagHeldByRegistry);
}

std::size_t CNodeRegistry::Size() const {
    return nodes_.size();
}

void CNodeRegistry::Reserve(std::size_t count) {
    nodes_.reserve(nodes_.size() + count);
}

void CNodeRegistry::DeleteAll() {
    std::vector<CFileNode*> doomed;
    doomed.swap(nodes_);
    // A node's destructor releases its own properties only, never other nodes, so the order
    // of deletion does not matter; the order of allocation is the kindest to the allocator.
    for (CFileNode* node : doomed) {
        delete node;
    }
}

}  // namespace fatsift
