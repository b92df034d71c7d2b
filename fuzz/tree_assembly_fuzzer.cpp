// The command's tree of a volume, assembled from reported nodes whose ids, parent ids,
// attributes, states, names and runs are the input, and the file names recovery makes of
// their names. Ids are drawn from a small range, so that duplicates, self-parents, cycles
// and chains deeper than the tree's depth bound are common.
//
// Input: a flags byte (bit 0: a root is reported), then records of: u8 id, u8 parent id,
// u8 attributes, u8 state flags, u8 name length (modulo 33), the name, u8 size in 4 KiB,
// u8 run count (modulo 5), and a u16 start and u8 length per run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fuzz_support.h"
#include "host/safe_name.h"
#include "host/volume_tree.h"

namespace fatsift::fuzz {
namespace {

constexpr std::size_t kMaxNodes = 1024;
constexpr std::size_t kMaxInputNameBytes = 32;
// Find walks every entry: only the first entries are looked up by their path.
constexpr std::size_t kLookedUpEntries = 64;
constexpr std::size_t kMaxRuns = 4;

std::unique_ptr<CFileNode> NextNode(InputCursor& input) {
    auto node = std::make_unique<CFileNode>();
    node->id = input.U8();
    node->parentId = input.U8();
    auto* properties = new CFATFileProperties;
    properties->SetAttributes(input.U8());
    properties->SetStateFlags(input.U8());
    const std::size_t nameLength = input.U8() % (kMaxInputNameBytes + 1);
    std::string name;
    for (std::size_t i = 0; i < nameLength; ++i) {
        name.push_back(static_cast<char>(input.U8()));
    }
    properties->SetName(name.c_str());
    properties->SetSize(u64{input.U8()} << 12);
    const std::size_t runCount = input.U8() % (kMaxRuns + 1);
    if (runCount > 0) {
        auto* runs = new CFATDataRunList;
        for (std::size_t i = 0; i < runCount; ++i) {
            const u16 start = input.U16();
            runs->AddRun({static_cast<i64>(start), u64{input.U8()} + 1});
        }
        properties->AttachRunList(runs);
    }
    node->SetProperties(properties);
    return node;
}

bool IsSafe(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) {
        return false;
    }
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

void CheckSafeName(std::string_view name) {
    const std::string safe = SafeName(name);
    if (!IsSafe(safe)) {
        Fail("a safe name that could mean more than one folder entry");
    }
    if (SafeName(safe) != safe) {
        Fail("a safe name that is not safe as it is");
    }
    for (unsigned number : {1u, 2u, 1000000u}) {
        const std::string numbered = NumberedName(safe, number);
        if (!IsSafe(numbered) || numbered == safe) {
            Fail("a numbered name that is not a new safe name");
        }
    }
}

void CheckEntry(const VolumeTree& tree, const TreeEntry& entry, std::set<const TreeEntry*>& seen) {
    if (!seen.insert(&entry).second) {
        Fail("an entry reached twice from the root");
    }
    if (entry.depth > kMaxTreeDepth) {
        Fail("an entry deeper than the tree's depth bound");
    }
    const std::string path = entry.Path();
    if (path.empty() || path.front() != '/') {
        Fail("an entry without an absolute path");
    }
    if (seen.size() <= kLookedUpEntries && tree.Find(path) == nullptr) {
        Fail("an entry that its own path does not find");
    }
    for (EntryFilter filter : {EntryFilter::kAll, EntryFilter::kDeleted, EntryFilter::kLive}) {
        (void)IsListed(entry, filter);
    }
    if (!entry.root && FolderNames(entry).size() + 1 != entry.depth) {
        Fail("folder names that do not lead down to the entry");
    }
    CheckSafeName(entry.name);
    for (const TreeEntry* child : entry.children) {
        if (child->parent != &entry || child->depth != entry.depth + 1) {
            Fail("a child that does not hang under its parent");
        }
        CheckEntry(tree, *child, seen);
    }
}

void CheckTree(InputCursor& input) {
    const bool withRoot = (input.U8() & 1) != 0;
    std::unique_ptr<CFileSystemNode> root;
    if (withRoot) {
        root = std::make_unique<CFileSystemNode>();
        auto* properties = new CFATFileProperties;
        properties->SetName("FAT32");
        properties->SetAttributes(kAttributeDirectory);
        root->SetProperties(properties);
        root->id = 0;
        root->SetFileSystemType(kFat32);
    }
    std::vector<std::unique_ptr<CFileNode>> nodes;
    while (!input.Rest().empty() && nodes.size() < kMaxNodes) {
        nodes.push_back(NextNode(input));
    }
    const std::size_t reported = nodes.size();

    const VolumeTree tree(std::move(root), std::move(nodes));
    if (tree.NodeCount() != reported) {
        Fail("the tree does not own every reported node");
    }
    std::set<const TreeEntry*> seen;
    CheckEntry(tree, tree.root(), seen);
    // Every node shows once, and so does the unplaced folder when anything is unplaced.
    const std::size_t expected = reported + 1 + (tree.UnplacedCount() > 0 ? 1 : 0);
    if (seen.size() != expected || tree.entries().size() + 1 != expected) {
        Fail("a tree that does not show every reported node exactly once");
    }
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::InputCursor input({data, size});
    fatsift::fuzz::CheckTree(input);
    return 0;
}
