// The host's notifier, told of nodes and volume offsets as a search goes.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

class CFileNode;

// Slots are called by position: keep the declaration order. The library calls slots 2, 7
// and 15; every slot has a do-nothing default.
class ISearchNotifier {
public:
    virtual u32 Unused0() { return 0; }
    virtual u32 Unused1() { return 0; }
    // A node the host accepted (quick search) or a node of a rebuilt tree (complete search).
    virtual void NotifyNode(u64 reserved, CFileNode* node) {
        (void)reserved;
        (void)node;
    }
    virtual u32 Unused3() { return 0; }
    virtual u32 Unused4() { return 0; }
    virtual u32 Unused5() { return 0; }
    virtual u32 Unused6() { return 0; }
    // A volume's byte offset; the quick search passes 0 once when Search ends.
    virtual void NotifyOffset(u64 byteOffset) { (void)byteOffset; }
    virtual u32 Unused8() { return 0; }
    virtual u32 Unused9() { return 0; }
    virtual u32 Unused10() { return 0; }
    virtual u32 Unused11() { return 0; }
    virtual u32 Unused12() { return 0; }
    virtual u32 Unused13() { return 0; }
    virtual u32 Unused14() { return 0; }
    // Complete search: a directory entry was typed after an mp4 or mov file had been seen.
    virtual void NotifyVideoFile() {}

    virtual ~ISearchNotifier() = default;
};

}  // namespace fatsift
