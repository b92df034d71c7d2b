/*
 * Collects the trees a rebuild hands over, looks nodes up by path, and drives one scan whose
 * candidates can be rebuilt one at a time. The whole scan runs in the ScannedDevice constructor;
 * Rebuild then lends a sink to the search for a single BuildTree call, and trees arrive through
 * AddTree. Lookups, listings and checks read the last tree, while the sink's destructor frees the
 * nodes of all of them. Both walks remember visited nodes, so a tree with shared or circular links
 * still ends.
 */
#include "rebuilt_tree.h"

#include <set>

#include "model/node_registry.h"
#include "platform/diagnostic_sink.h"

namespace fatsift::testing {

namespace {

// Reads the links of a node after `visit` returns, so `visit` must not delete it. The root is
// stacked with an empty path and shown as "/"; a child DIR then becomes "" + "/" + "DIR" = "/DIR",
// without a doubled slash.
template <typename Visit>
void ForEachNode(CFileNode* root, Visit visit) {
    struct Item {
        CFileNode* node;
        std::string path;
    };
    std::vector<Item> stack{{root, ""}};
    std::set<CFileNode*> seen;
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        if (!seen.insert(item.node).second) {
            continue;  // reported by WellFormed
        }
        visit(item.node, item.path.empty() ? std::string("/") : item.path);
        for (CFileNode* child = item.node->firstChild; child != nullptr;
             child = child->nextSibling) {
            stack.push_back({child, item.path + "/" + child->DisplayName()});
        }
    }
}

}  // namespace

TreeSink::~TreeSink() {
    for (CFileSystemNode* root : roots_) {
        std::vector<CFileNode*> nodes;
        // Nodes are gathered first and deleted afterwards, because the walk still needs their
        // child and sibling links.
        ForEachNode(root, [&](CFileNode* node, const std::string&) { nodes.push_back(node); });
        for (CFileNode* node : nodes) {
            delete node;
        }
    }
}

void TreeSink::AddTree(CFileSystemNode* root, CSearchedPartitionInfo*) {
    if (root != nullptr) {
        roots_.push_back(root);
    }
}

std::multimap<std::string, CFileNode*> TreeSink::Paths() const {
    std::multimap<std::string, CFileNode*> paths;
    if (root() != nullptr) {
        ForEachNode(root(),
                    [&](CFileNode* node, const std::string& path) { paths.emplace(path, node); });
    }
    return paths;
}

CFileNode* TreeSink::Find(const std::string& path) const {
    // Each call walks the tree again; the node outlives this map, which holds pointers only.
    const auto paths = Paths();
    const auto found = paths.find(path);
    return found == paths.end() ? nullptr : found->second;
}

std::string TreeSink::Listing() const {
    std::string text;
    for (const auto& [path, node] : Paths()) {
        text += path + (node->IsDirectory() ? "/" : "") + "\n";
    }
    return text;
}

::testing::AssertionResult TreeSink::WellFormed() const {
    if (root() == nullptr) {
        return ::testing::AssertionFailure() << "no tree";
    }
    std::set<CFileNode*> seen;
    std::vector<CFileNode*> stack{root()};
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        // Checked before the children are stacked, so a circular link is reported instead of being
        // followed forever.
        if (!seen.insert(node).second) {
            return ::testing::AssertionFailure() << "a node is linked twice";
        }
        if (CNodeRegistry::Instance().Contains(node)) {
            return ::testing::AssertionFailure()
                   << node->DisplayName() << " is in the tree and in the node registry";
        }
        for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->parent != node) {
                return ::testing::AssertionFailure()
                       << child->DisplayName() << " does not point back to its parent";
            }
            stack.push_back(child);
        }
    }
    return ::testing::AssertionSuccess();
}

ScannedDevice::ScannedDevice(MemoryDevice& device, bool refinement)
    : ScannedDevice(device, device.SectorsHeld(), refinement) {}

// The search keeps working on `device` in later rebuilds, so the caller must keep the device alive
// as long as this object. The reader and the refinement choice are set before PrepareSearch.
ScannedDevice::ScannedDevice(ISectorReader& device, u64 sectors, bool refinement)
    : search_(std::make_unique<CFatCompleteSearch>()) {
    SetDiagnosticSink([](std::string_view) {});
    search_->SetSectorReader(&device);
    if (refinement) {
        search_->EnableRefinement();
    }
    search_->PrepareSearch();
    search_->ScanSectors(0, static_cast<i64>(sectors), nullptr);
    PartitionList chosen;
    search_->FinishScan(&chosen);
    PartitionList out;
    search_->GetSearchedPartitions(&out);
    // The cast is unchecked and relies on each record being a FAT one. From here on the records
    // are owned by candidates_.
    for (CSearchedPartitionInfo* record : out) {
        candidates_.emplace_back(static_cast<CFATSearchedPartitionInfo*>(record));
    }
}

ScannedDevice::~ScannedDevice() {
    // Without this reset the candidates would go first, as members are destroyed in reverse order.
    // It also keeps messages from the search's teardown silenced, since the diagnostic sink is
    // restored only afterwards.
    search_.reset();
    SetDiagnosticSink({});
}

CFATSearchedPartitionInfo* ScannedDevice::WithGeometry(u64 dataStart, u32 spc) const {
    for (const auto& candidate : candidates_) {
        if (candidate->dataStartSector == dataStart && candidate->sectorsPerCluster == spc) {
            return candidate.get();
        }
    }
    return nullptr;
}

void ScannedDevice::Rebuild(CFATSearchedPartitionInfo* candidate, TreeSink& sink) {
    search_->SetResultSink(&sink);
    PartitionList chosen{candidate};
    search_->BuildTree(&chosen);
    // A sink may be destroyed before the scan, so the search must not keep its address.
    search_->SetResultSink(nullptr);
}

std::string ScannedDevice::Describe() const {
    std::string text;
    for (const auto& c : candidates_) {
        text += "type " + std::to_string(c->fatType) + " data " +
                std::to_string(c->dataStartSector) + " spc " +
                std::to_string(c->sectorsPerCluster) + " start " + std::to_string(c->startSector) +
                " total " + std::to_string(c->totalSectors) + " evidence " +
                std::to_string(c->evidenceFlags) + "\n";
    }
    return text;
}

}  // namespace fatsift::testing
