// How the recycle-bin mapping hands the nodes it produced over to the host. The quick search
// worker implements it; the complete search passes none and keeps the nodes in its tree.
#pragma once

namespace fatsift {

class CFileNode;

// Slots are called by position: keep the declaration order.
class IRecycleBinNode2UI {
public:
    // Hands `node` (still owned by the caller) over to the host: the implementation reports a
    // copy of it through its ordinary node report. Null does nothing.
    virtual void HandOverNode(CFileNode* node) = 0;  // 0

    // Declared after the numbered slot so that it shifts none of them.
    virtual ~IRecycleBinNode2UI() = default;
};

}  // namespace fatsift
