// The complete search's scan of an in-memory device of 512-byte sectors, then the tree rebuild
// of each candidate it hands out (at most four): every tree must be a tree, each node linked
// once with its parent link pointing back, and none also held by the node registry.
//
// The first input byte chooses the options (bit 0: refinement, bit 1: the sector-0 boot
// sector is read); the rest is the device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "complete/fat_complete_search.h"
#include "fatsift/file_node.h"
#include "fatsift/result_sink.h"
#include "fatsift/searched_partition_info.h"
#include "fuzz_support.h"
#include "model/node_registry.h"
#include "platform/diagnostic_sink.h"

namespace fatsift::fuzz {
namespace {

constexpr std::size_t kMostRebuilds = 4;

// Checks each tree handed over and deletes it.
class CheckingSink : public IResultSink {
public:
    void AddTree(CFileSystemNode* root, CSearchedPartitionInfo*) override {
        if (root == nullptr) {
            Fail("a rebuild handed over no root");
        }
        std::unordered_set<CFileNode*> seen;
        std::vector<CFileNode*> stack{root};
        std::vector<CFileNode*> nodes;
        while (!stack.empty()) {
            CFileNode* node = stack.back();
            stack.pop_back();
            if (!seen.insert(node).second) {
                Fail("a node linked twice in a rebuilt tree");
            }
            if (CNodeRegistry::Instance().Contains(node)) {
                Fail("a node both in a rebuilt tree and in the node registry");
            }
            nodes.push_back(node);
            for (CFileNode* child = node->firstChild; child != nullptr;
                 child = child->nextSibling) {
                if (child->parent != node) {
                    Fail("a child whose parent link does not point back");
                }
                stack.push_back(child);
            }
        }
        for (CFileNode* node : nodes) {
            delete node;
        }
    }
    void AddRoot(CFileSystemNode*, u64, u64, u64) override {}
    u32 AddNode(CFileNode*, CFileNode*, int*) override { return 0; }
};

void ScanAndRebuild(std::span<const u8> device, u8 options) {
    ByteDevice reader(device, 512);
    CheckingSink sink;
    CFatCompleteSearch search;
    search.SetSectorReader(&reader);
    search.SetFileSystemTypeHint((options & 2) != 0 ? kFat32 : kNoFileSystem);
    if ((options & 1) != 0) {
        search.EnableRefinement();
    }
    search.PrepareSearch();
    search.ScanSectors(0, static_cast<i64>(reader.GetSectorCount()), nullptr);
    PartitionList chosen;
    search.FinishScan(&chosen);
    PartitionList out;
    search.GetSearchedPartitions(&out);
    search.SetResultSink(&sink);
    for (std::size_t i = 0; i < out.size() && i < kMostRebuilds; ++i) {
        PartitionList one{out[i]};
        search.BuildTree(&one);
    }
    search.SetResultSink(nullptr);
    for (CSearchedPartitionInfo* record : out) {
        delete record;
    }
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fatsift;
    fuzz::ResetProcessState();
    SetDiagnosticSink([](std::string_view) {});
    if (size < 1) {
        return 0;
    }
    fuzz::ScanAndRebuild(std::span<const u8>(data + 1, size - 1), data[0]);
    return 0;
}
