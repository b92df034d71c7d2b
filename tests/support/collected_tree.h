// The tree a host rebuilds from the detached copies a search reports: every node is linked
// to the folder whose id is its parentId, and named by its path from the volume root.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/types.h"

namespace fatsift::testing {

struct CollectedNode {
    // Owned by the tree.
    const CFileNode* node = nullptr;
    // The folder whose id is this node's parentId; null for the root and when no such folder
    // was reported.
    const CollectedNode* parent = nullptr;
    // In the order reported.
    std::vector<const CollectedNode*> children;
    // The display name: the name override, else the properties' name, else "".
    std::string name;
    // "/" for the root, "/DIR/file.txt" below it; empty for orphans.
    std::string path;
    bool root = false;
    bool directory = false;
    bool deleted = false;  // stateFlags bit 0
    u64 size = 0;
    u32 firstCluster = 0;
    u8 stateFlags = 0;
    u16 attributes = 0;
};

// Built once from what a search reported; the nodes are not changed. Folders are found by
// id (the root has id 0 and wins over any other node claiming 0; otherwise the first folder
// reported with an id wins). A node whose parent folder is missing, or that hangs in a loop
// of folders that never reaches the root, is an orphan: it keeps its links but no path.
//
// Uses only the nodes' fields and virtual slots, so it works with the library linked in
// statically and with libfatsift.so alike (under -fsanitize=vptr the executable must link
// one of them for the type information).
class CollectedTree {
public:
    CollectedTree() = default;
    // Takes over `root` (may be null: everything is then an orphan) and `nodes`.
    CollectedTree(std::unique_ptr<CFileSystemNode> root,
                  std::vector<std::unique_ptr<CFileNode>> nodes);
    CollectedTree(CollectedTree&&) = default;
    CollectedTree& operator=(CollectedTree&&) = default;

    // Null when the search reported no root.
    const CollectedNode* root() const { return root_.get(); }
    const CFileSystemNode* rootNode() const { return rootNode_.get(); }
    // Every node other than the root, in the order reported.
    const std::vector<std::unique_ptr<CollectedNode>>& nodes() const { return nodes_; }
    const std::vector<const CollectedNode*>& orphans() const { return orphans_; }
    // Folder ids claimed by more than one folder (the root's 0 included), each once.
    const std::vector<u64>& duplicateFolderIds() const { return duplicateFolderIds_; }

    // Every node listed under `path`, in report order (several entries may share a path,
    // e.g. two deleted short names that differ only in their lost first character).
    std::vector<const CollectedNode*> FindAll(std::string_view path) const;
    // The first node under `path`, or null.
    const CollectedNode* Find(std::string_view path) const;
    // "path" or "path/" for folders, of every node with a path, sorted; for failure messages.
    std::vector<std::string> Listing() const;

    // The root's geometry: sector of cluster 2 and sectors per cluster (0 and 0 without a root).
    u64 dataStartSector() const { return dataStartSector_; }
    u32 sectorsPerCluster() const { return sectorsPerCluster_; }

private:
    using ChildLists = std::map<const CollectedNode*, std::vector<CollectedNode*>>;

    // Sets parent and children of every node; returns the same child lists, writable.
    ChildLists Link();
    void AssignPaths(const ChildLists& children);

    std::unique_ptr<CFileSystemNode> rootNode_;
    std::vector<std::unique_ptr<CFileNode>> ownedNodes_;
    std::unique_ptr<CollectedNode> root_;
    std::vector<std::unique_ptr<CollectedNode>> nodes_;
    std::vector<const CollectedNode*> orphans_;
    std::vector<u64> duplicateFolderIds_;
    u64 dataStartSector_ = 0;
    u32 sectorsPerCluster_ = 0;
};

// A node's display name from its fields alone: nameOverride, else the properties' name.
std::string DisplayNameOf(const CFileNode& node);
// IsDirectory from its fields and slots: a file-system node, forceDirectory, or attribute 0x10.
bool IsDirectoryNode(const CFileNode& node);

}  // namespace fatsift::testing
