// The process-wide registry of nodes that nobody else owns: nodes the host refused, the
// searches' own trees once a search ends, and nodes set aside during a rebuild. Destroying a
// searcher deletes every node in it. Like every process-wide object of the library it is used
// by one search at a time and takes no lock.
#pragma once

#include <cstddef>
#include <vector>

namespace fatsift {

class CFileNode;

class CNodeRegistry {
public:
    static CNodeRegistry& Instance();

    // Takes ownership of `node`; a node already held, or null, changes nothing. Membership is
    // the node's kNodeFlagHeldByRegistry bit, so adding and asking cost no lookup.
    void Add(CFileNode* node);
    bool Contains(const CFileNode* node) const;
    std::size_t Size() const;
    // Room for `count` more nodes, for a caller about to hand over that many.
    void Reserve(std::size_t count);
    // Deletes every node held (through its virtual destructor), in the order they came, and
    // empties the registry.
    void DeleteAll();

private:
    CNodeRegistry() = default;

    std::vector<CFileNode*> nodes_;
};

}  // namespace fatsift
