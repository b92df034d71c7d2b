#include "host/rebuild_collector.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace fatsift {

namespace {

// Every node below `root`, breadth first, each once, with its parentId set to the id its
// folder is given here: the root keeps 0 and each folder gets the next number. The links
// between the nodes are cut, so that nothing but the ids ties them together.
std::vector<std::unique_ptr<CFileNode>> Detach(CFileSystemNode& root) {
    std::vector<std::unique_ptr<CFileNode>> nodes;
    // A node reached is marked in hostData3, a host word the library leaves alone, with a
    // value of this walk alone: the root's address.
    const u64 mark = reinterpret_cast<std::uintptr_t>(&root);
    root.hostData3 = mark;
    std::deque<CFileNode*> folders{&root};
    u64 nextFolderId = 1;
    root.id = 0;
    while (!folders.empty()) {
        CFileNode* folder = folders.front();
        folders.pop_front();
        CFileNode* child = folder->firstChild;
        folder->firstChild = nullptr;
        while (child != nullptr) {
            CFileNode* next = child->nextSibling;
            if (child->hostData3 != mark) {
                child->hostData3 = mark;
                child->parent = nullptr;
                child->nextSibling = nullptr;
                child->savedNext = nullptr;
                child->parentId = folder->id;
                // A file with nodes below it is walked too, so that each is owned once; the
                // tree shows them as unplaced.
                if (child->IsDirectory() || child->firstChild != nullptr) {
                    child->id = nextFolderId++;
                    folders.push_back(child);
                } else {
                    child->id = ~u64{0};
                }
                nodes.emplace_back(child);
            }
            child = next;
        }
    }
    return nodes;
}

}  // namespace

RebuildCollector::RebuildCollector() = default;

RebuildCollector::~RebuildCollector() {
    if (root_ != nullptr) {
        // Freed through the tree, which owns every node once detached.
        (void)TakeTree();
    }
}

void RebuildCollector::AddTree(CFileSystemNode* root, CSearchedPartitionInfo*) {
    if (root == nullptr) {
        return;
    }
    if (root_ != nullptr) {
        (void)TakeTree();
    }
    root_.reset(root);
}

void RebuildCollector::NotifyNode(u64, CFileNode*) {
    ++notified_;
    if (onNode) {
        onNode(notified_);
    }
}

VolumeTree RebuildCollector::TakeTree(TreeContents contents, u64 volumeFirstSector) {
    if (root_ == nullptr) {
        return VolumeTree();
    }
    u64 dataStart = 0;
    u32 sectorsPerCluster = 0;
    root_->GetClusterGeometry(&dataStart, &sectorsPerCluster);
    root_->SetClusterGeometry(dataStart >= volumeFirstSector ? dataStart - volumeFirstSector : 0,
                              sectorsPerCluster);
    std::vector<std::unique_ptr<CFileNode>> nodes = Detach(*root_);
    return VolumeTree(std::move(root_), std::move(nodes), contents);
}

}  // namespace fatsift
