/*
 * Turns a flat list of collected nodes into a tree that tests can query by path. The constructor
 * describes the nodes, Link joins them to their folders through id and parentId, and AssignPaths
 * walks down from the root; the order is fixed because each step uses the result of the one
 * before. Nodes that the walk cannot reach keep an empty path and are listed as orphans. The
 * queries rely on those paths, and the tree owns the nodes its descriptions point to.
 */
#include "support/collected_tree.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "fatsift/file_properties.h"

namespace fatsift::testing {

// An override wins over the stored name even when it is an empty string. Without either, the
// result is empty, not null.
std::string DisplayNameOf(const CFileNode& node) {
    if (node.nameOverride != nullptr) {
        return node.nameOverride.get();
    }
    if (node.properties != nullptr && node.properties->GetName() != nullptr) {
        return node.properties->GetName();
    }
    return {};
}

bool IsDirectoryNode(const CFileNode& node) {
    return node.IsFileSystemNode() != 0 || node.HasFlag(kNodeFlagForceDirectory) ||
           (node.properties != nullptr &&
            (node.properties->GetAttributes() & kAttributeDirectory) != 0);
}

namespace {

// The description keeps a plain pointer to the node, so the node has to outlive it. A node without
// properties keeps the default values of the remaining fields.
std::unique_ptr<CollectedNode> Describe(const CFileNode& node) {
    auto described = std::make_unique<CollectedNode>();
    described->node = &node;
    described->name = DisplayNameOf(node);
    described->directory = IsDirectoryNode(node);
    if (const IFileProperties* properties = node.properties) {
        described->size = properties->GetSize();
        described->firstCluster = properties->GetFirstCluster();
        described->stateFlags = properties->GetStateFlags();
        described->attributes = properties->GetAttributes();
        described->deleted = (described->stateFlags & kStateDeleted) != 0;
    }
    return described;
}

}  // namespace

CollectedTree::CollectedTree(std::unique_ptr<CFileSystemNode> root,
                             std::vector<std::unique_ptr<CFileNode>> nodes)
    : rootNode_(std::move(root)), ownedNodes_(std::move(nodes)) {
    if (rootNode_ != nullptr) {
        root_ = Describe(*rootNode_);
        root_->root = true;
        root_->directory = true;
        rootNode_->GetClusterGeometry(&dataStartSector_, &sectorsPerCluster_);
    }
    nodes_.reserve(ownedNodes_.size());
    for (const std::unique_ptr<CFileNode>& node : ownedNodes_) {
        // Empty slots are skipped, so positions in nodes_ need not match those in ownedNodes_.
        if (node != nullptr) {
            nodes_.push_back(Describe(*node));
        }
    }
    AssignPaths(Link());
}

CollectedTree::ChildLists CollectedTree::Link() {
    ChildLists children;
    std::map<u64, CollectedNode*> folders;
    std::set<u64> duplicates;
    if (root_ != nullptr) {
        // The root answers to id 0, so a collected folder with id 0 counts as a duplicate whenever
        // there is a root.
        folders[0] = root_.get();
    }
    for (const std::unique_ptr<CollectedNode>& node : nodes_) {
        // The first folder with an id keeps it and receives the children; later ones are only
        // noted as duplicates. All folders are registered before any linking, because a child may
        // come before its parent in the list.
        if (node->directory && !folders.emplace(node->node->id, node.get()).second) {
            duplicates.insert(node->node->id);
        }
    }
    duplicateFolderIds_.assign(duplicates.begin(), duplicates.end());
    for (const std::unique_ptr<CollectedNode>& node : nodes_) {
        const auto folder = folders.find(node->node->parentId);
        // A folder naming itself as parent is left unlinked.
        if (folder != folders.end() && folder->second != node.get()) {
            node->parent = folder->second;
            folder->second->children.push_back(node.get());
            children[folder->second].push_back(node.get());
        }
    }
    return children;
}

// Goes through the tree level by level, so a folder's path is complete before its children use it.
// Folders that are each other's parents are not connected to the root and end up among the
// orphans.
void CollectedTree::AssignPaths(const ChildLists& children) {
    std::set<const CollectedNode*> reached;
    if (root_ != nullptr) {
        root_->path = "/";
        std::deque<CollectedNode*> queue{root_.get()};
        reached.insert(root_.get());
        while (!queue.empty()) {
            CollectedNode* folder = queue.front();
            queue.pop_front();
            const auto list = children.find(folder);
            if (list == children.end()) {
                continue;
            }
            // The root's path already ends in a slash: a child DIR becomes /DIR, and a file in it
            // /DIR/A.TXT.
            const std::string prefix = folder->root ? "/" : folder->path + "/";
            for (CollectedNode* child : list->second) {
                if (reached.insert(child).second) {
                    child->path = prefix + child->name;
                    queue.push_back(child);
                }
            }
        }
    }
    for (const std::unique_ptr<CollectedNode>& node : nodes_) {
        if (reached.count(node.get()) == 0) {
            orphans_.push_back(node.get());
        }
    }
}

std::vector<const CollectedNode*> CollectedTree::FindAll(std::string_view path) const {
    std::vector<const CollectedNode*> found;
    if (root_ != nullptr && path == root_->path) {
        found.push_back(root_.get());
    }
    for (const std::unique_ptr<CollectedNode>& node : nodes_) {
        // Without the check for an empty path, an empty query would return the orphans.
        if (!node->path.empty() && node->path == path) {
            found.push_back(node.get());
        }
    }
    return found;
}

// When several nodes share a path, the one collected first is returned; FindAll gives them all.
const CollectedNode* CollectedTree::Find(std::string_view path) const {
    const std::vector<const CollectedNode*> found = FindAll(path);
    return found.empty() ? nullptr : found.front();
}

std::vector<std::string> CollectedTree::Listing() const {
    std::vector<std::string> lines;
    for (const std::unique_ptr<CollectedNode>& node : nodes_) {
        if (!node->path.empty()) {
            lines.push_back(node->directory ? node->path + "/" : node->path);
        }
    }
    // Sorting makes the listing independent of the order of collection; nodes with equal paths
    // each keep their line.
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace fatsift::testing
