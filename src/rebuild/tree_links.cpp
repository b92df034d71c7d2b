/*
 * Re-links nodes of the rebuilt tree, where a parent points to its first child and the children
 * are chained by nextSibling. LinkChild rules out a cycle, detaches the child with Unlink and then
 * hands it to AddChild, so a refused link leaves both nodes as they were. No node is created or
 * freed here.
 */
#include "rebuild/tree_links.h"

#include "fatsift/file_node.h"

namespace fatsift {

void Unlink(CFileNode* node) {
    if (node == nullptr) {
        return;
    }
    if (CFileNode* parent = node->parent) {
        if (parent->firstChild == node) {
            parent->firstChild = node->nextSibling;
        } else {
            for (CFileNode* sibling = parent->firstChild; sibling != nullptr;
                 sibling = sibling->nextSibling) {
                if (sibling->nextSibling == node) {
                    sibling->nextSibling = node->nextSibling;
                    // savedNext follows nextSibling, so that neither link still leads to the
                    // removed node.
                    sibling->savedNext = node->nextSibling;
                    break;
                }
            }
        }
    }
    node->parent = nullptr;
    node->nextSibling = nullptr;
    node->savedNext = nullptr;
}

void MoveChildren(CFileNode* from, CFileNode* to) {
    if (from == nullptr || to == nullptr || from == to) {
        return;
    }
    CFileNode* child = from->firstChild;
    from->firstChild = nullptr;
    while (child != nullptr) {
        // Read before the link is cleared below; otherwise the walk would end after the first
        // child.
        CFileNode* next = child->nextSibling;
        child->parent = nullptr;
        child->nextSibling = nullptr;
        to->AddChild(child);
        child = next;
    }
}

bool IsSelfOrAncestor(const CFileNode* ancestor, const CFileNode* node) {
    for (const CFileNode* at = node; at != nullptr; at = at->parent) {
        if (at == ancestor) {
            return true;
        }
    }
    return false;
}

bool LinkChild(CFileNode* parent, CFileNode* child) {
    if (parent == nullptr || child == nullptr || IsSelfOrAncestor(child, parent)) {
        return false;
    }
    Unlink(child);
    parent->AddChild(child);
    return true;
}

}  // namespace fatsift
