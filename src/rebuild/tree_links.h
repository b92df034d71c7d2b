// Linking the rebuilt tree's nodes: a node has at most one parent and is never its own
// ancestor.
#pragma once

namespace fatsift {

class CFileNode;

// Takes `node` out of its parent's child list and clears its parent and sibling links.
void Unlink(CFileNode* node);
// Moves every child of `from`, in child-list order, to `to` (whose list ends up reversed).
void MoveChildren(CFileNode* from, CFileNode* to);
// Whether `ancestor` is `node` or one of its ancestors.
bool IsSelfOrAncestor(const CFileNode* ancestor, const CFileNode* node);
// Links `child` (unlinked first) under `parent`; false, changing nothing, when `parent` is
// `child` or lies below it, or either is null.
bool LinkChild(CFileNode* parent, CFileNode* child);

}  // namespace fatsift
