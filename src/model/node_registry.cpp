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
    if (node == nullptr) {
        return;
    }
    nodes_.insert(node);
}

bool CNodeRegistry::Contains(const CFileNode* node) const {
    return nodes_.count(const_cast<CFileNode*>(node)) != 0;
}

std::size_t CNodeRegistry::Size() const {
    return nodes_.size();
}

void CNodeRegistry::DeleteAll() {
    std::unordered_set<CFileNode*> doomed;
    {
            doomed.swap(nodes_);
    }
    // A node's destructor releases its own properties only, never other nodes, so the order
    // of deletion does not matter.
    for (CFileNode* node : doomed) {
        delete node;
    }
}

}  // namespace fatsift
