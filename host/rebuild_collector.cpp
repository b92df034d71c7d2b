#include "host/rebuild_collector.h"

#include <utility>

namespace fatsift {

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
    // Every node below the root was shown to the notifier once.
    return VolumeTree::FromLinkedRoot(std::move(root_), contents, notified_);
}

}  // namespace fatsift
