// The host's sink for the nodes a search finds.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class CFileSystemNode;
class CSearchedPartitionInfo;

// Slots are called by position: keep the declaration order. The library calls slots 2, 3,
// 4, 5 and 13; the others are placeholders with do-nothing defaults.
class IResultSink {
public:
    virtual u32 Unused0() { return 0; }
    virtual u32 Unused1() { return 0; }
    // Complete search: a rebuilt tree with the partition record it belongs to.
    virtual void AddTree(CFileSystemNode* root, CSearchedPartitionInfo* partition) {
        (void)root;
        (void)partition;
    }
    // A volume's root; the other arguments are passed as 0. The quick search passes a clone,
    // which then belongs to the host; the complete search passes its own result root.
    virtual void AddRoot(CFileSystemNode* root, u64 reserved1, u64 reserved2, u64 reserved3) = 0;
    // Complete search: offers a node found during the scan; see the complete search.
    virtual int OfferNode(CFileNode* node, CSearchedPartitionInfo* partition) {
        (void)node;
        (void)partition;
        return 0;
    }
    // Hands over a node. Non-zero: the host took it and owns it. 0: refused; the library
    // keeps the node in its node registry and deletes it when a searcher is destroyed.
    virtual u32 AddNode(CFileNode* node, CFileNode* parent, int* stop) = 0;
    virtual u32 Unused6() { return 0; }
    virtual u32 Unused7() { return 0; }
    virtual u32 Unused8() { return 0; }
    virtual u32 Unused9() { return 0; }
    virtual u32 Unused10() { return 0; }
    virtual u32 Unused11() { return 0; }
    virtual u32 Unused12() { return 0; }
    // Complete search: the host's root node.
    virtual CFileSystemNode* GetRoot() { return nullptr; }

    virtual ~IResultSink() = default;
};

}  // namespace fatsift
