/*
 * Settles which of two folder nodes keeps a first cluster when both claim it.
 * CheckDuplicateDirectory enters a node in the builder's dirNodes map or, when the key is taken,
 * weighs the veto, recycle-bin, cycle and state tests; a winning newcomer inherits the children
 * and sometimes the name, and the displaced node is moved to another cluster or dropped. Dropped
 * nodes go to CNodeRegistry and are not freed here. ReplaceTemporaryFolders works apart from that
 * map, on the children of one directory.
 */
#include "rebuild/duplicate_directories.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "config/folder_filter.h"
#include "config/trace_messages.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "rebuild/generated_folders.h"
#include "rebuild/tree_builder.h"
#include "rebuild/tree_links.h"
#include "recycle/recycle_bin_names.h"
#include "util/string_helpers.h"

namespace fatsift {

namespace {

constexpr u32 kHighWordStep = 0x10000;

u8 StateOf(const CFileNode* node) {
    return node->properties != nullptr ? node->properties->GetStateFlags() : 0;
}

bool IsDeletedNode(const CFileNode* node) {
    return (StateOf(node) & kStateDeleted) != 0;
}

bool IsGeneratedNode(const CFileNode* node) {
    return (StateOf(node) & kStateSynthetic) != 0;
}

bool IsRecycleItem(const CFileNode* node) {
    return IsRecycleInfo(node) || IsRecycleData(node);
}

void Rename(CFileNode* node, const std::string& name) {
    node->SetNameOverride(name.c_str());
    if (node->properties != nullptr) {
        node->properties->SetName(name.c_str());
    }
}

// The node leaves the recycle-bin mapping and is registered, not deleted, because lists such as
// the claim's pending one may still point at it.
void DropNode(TreeBuilder& builder, CFileNode* node) {
    builder.recycleBin().Remove(node);
    CNodeRegistry::Instance().Add(node);
}

void EraseFirst(RecycleEntryList* list, const CFileNode* node) {
    if (list == nullptr) {
        return;
    }
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (*it == node) {
            list->erase(it);
            return;
        }
    }
}

// Whether the new node is dropped before anything else is looked at.
bool Vetoed(const CFileNode* existing, const CFileNode* node, bool strict) {
    // Only a strict claim can be vetoed: each path returns either false or strict. The false paths
    // are a generated existing node, a live entry over a deleted one, and an existing node inside
    // the recycle bin facing an entry that is not generated.
    if (existing->properties == nullptr || node->properties == nullptr) {
        return strict;
    }
    if (IsGeneratedNode(existing)) {
        return false;
    }
    if (IsDeletedNode(existing) && !IsDeletedNode(node)) {
        return false;
    }
    if (!IsGeneratedNode(node) && existing->parent != nullptr) {
        return IsRecycleBinName(existing->parent->DisplayName()) ? false : strict;
    }
    return strict;
}

// Whether the new node loses to the existing one by their states.
bool LosesByState(const CFileNode* existing, const CFileNode* node) {
    if (existing->properties == nullptr || node->properties == nullptr ||
        IsGeneratedNode(existing)) {
        return false;
    }
    // Between two deleted entries the newcomer wins; only a generated folder loses to a deleted
    // one. Two live entries are traced below, and there too the newcomer wins.
    if (IsDeletedNode(existing)) {
        return IsGeneratedNode(node);
    }
    if (IsDeletedNode(node) || IsGeneratedNode(node)) {
        return true;
    }
    ReleaseTrace("%s", kTraceDuplicateLiveDirectory);
    return false;
}

}  // namespace

std::string_view WithoutFirstCharacter(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    // Continuation bytes have the form 10xxxxxx. For the bytes C3 A9 61 the loop passes A9 and
    // stops at i = 2, leaving 61.
    std::size_t i = 1;
    while (i < text.size() && (static_cast<u8>(text[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return text.substr(i);
}

// For example, a generated DIR7 holds cluster 90 and a live Photos arrives with the same cluster.
// Neither Vetoed nor LosesByState stops it; if the other tests pass as well, Photos takes over the
// map entry and DIR7's children, and DIR7 is rehomed or dropped.
bool CheckDuplicateDirectory(TreeBuilder& builder, const DirectoryClaim& claim) {
    CFileNode* node = claim.node;
    if (claim.properties == nullptr || node == nullptr) {
        return false;
    }
    if (!claim.deletedEntry) {
        builder.undeletedDirs().insert(node);
    }
    const u32 key = IsRecycleItem(node) ? claim.cluster : claim.properties->GetFirstCluster();
    auto& dirNodes = builder.dirNodes();
    const auto found = dirNodes.find(key);
    if (found == dirNodes.end()) {
        dirNodes.emplace(key, node);
        return false;
    }
    CFileNode* existing = found->second;
    // Evaluated before ResolveRecycleDuplicate, which marks a recycle item deleted: afterwards a
    // live item would no longer count as live against a deleted folder.
    const bool veto = Vetoed(existing, node, claim.strict);
    const bool absent = IsFilteredFolder(SearchKind::kComplete, node->DisplayName()) ||
                        ResolveRecycleDuplicate(builder, existing, node);
    // Taking the place of the folder being read, or of one above it, would hang the tree
    // from itself.
    const bool cycle = IsSelfOrAncestor(existing, claim.dir);
    if (veto || absent || cycle || LosesByState(existing, node)) {
        DropNode(builder, node);
        return true;
    }
    if (existing->properties == nullptr) {
        return false;
    }
    if (IsRecycleBinName(
            existing->properties->GetName() != nullptr ? existing->properties->GetName() : "") ||
        existing->IsFileSystemNode() != 0) {
        DropNode(builder, node);
        return true;
    }
    CarryNameOver(builder, existing, node);
    Unlink(existing);
    MoveChildren(existing, node);
    // Written before RehomeDisplaced, which may insert into the same map, so the iterator is not
    // needed after an insertion.
    found->second = node;
    if (RehomeDisplaced(builder, existing, node)) {
        return false;
    }
    // The folders found by a walk are read later and pass over dropped ones, so the pending
    // list keeps it; the recycle-bin partners must not meet it again.
    EraseFirst(claim.localList, existing);
    builder.undeletedDirs().erase(existing);
    DropNode(builder, existing);
    return false;
}

void CarryNameOver(TreeBuilder& builder, CFileNode* old, CFileNode* replacement) {
    std::string oldName = old->DisplayName();
    if (IsRecycleData(old)) {
        const std::string recorded = builder.recycleBin().NameOf(old);
        if (!recorded.empty()) {
            oldName = recorded;
        }
    }
    const std::string_view newName = replacement->DisplayName();
    // One-character names have an empty rest and would match each other, and an old name starting
    // with # has no first character to give. Otherwise PHOTOS replaced by #HOTOS passes its full
    // name on.
    if (oldName.size() <= 1 || newName.size() <= 1 || oldName[0] == '#') {
        return;
    }
    if (WithoutFirstCharacter(oldName) == WithoutFirstCharacter(newName)) {
        Rename(replacement, oldName);
    }
}

bool RehomeDisplaced(TreeBuilder& builder, CFileNode* old, CFileNode* replacement) {
    const auto* dotSectors = builder.inputs().dotSectors;
    if (IsDeletedNode(replacement) || dotSectors == nullptr) {
        return false;
    }
    auto& dirNodes = builder.dirNodes();
    // With old->id 0x1234 the candidates are 0x11234, 0x21234 and so on below ClusterEnd. Counting
    // in 64 bits keeps the addition from wrapping at the top of the 32-bit range.
    for (u64 cluster = old->id + kHighWordStep; cluster < builder.ClusterEnd();
         cluster += kHighWordStep) {
        const u32 candidate = static_cast<u32>(cluster);
        if (dirNodes.contains(candidate) || !builder.IsValidCluster(candidate)) {
            continue;
        }
        if (dotSectors->contains(static_cast<i64>(builder.ClusterSector(candidate)))) {
            // One key only: a node entered twice could be dropped through one and kept
            // through the other.
            dirNodes.emplace(candidate, old);
            old->id = candidate;
            return true;
        }
    }
    return false;
}

bool ResolveRecycleDuplicate(TreeBuilder& builder, CFileNode* old, CFileNode* replacement) {
    if (old == nullptr || !IsRecycleItem(replacement)) {
        return false;
    }
    if (replacement->properties != nullptr) {
        replacement->properties->SetStateFlags(kStateDeleted);
        // The mapping keeps its own items and places them when it finishes: they are only
        // looked at for a partner here.
        RecycleBinMapper& recycle = builder.recycleBin();
        RecycleEntryList candidates(recycle.InfoNodes().begin(), recycle.InfoNodes().end());
        candidates.insert(candidates.end(), recycle.DataNodes().begin(), recycle.DataNodes().end());
        if (CFileNode* partner = TakeRecyclePartner(candidates, replacement)) {
            if (IsRecycleInfo(replacement)) {
                ApplyInfoName(builder.inputs().reader, partner, replacement);
            } else {
                ApplyInfoName(builder.inputs().reader, replacement, partner);
            }
        }
    }
    builder.RepairNames(replacement);
    const std::string oldName = old->DisplayName();
    const std::string newName = replacement->DisplayName();
    if (oldName.size() < 2 || newName.size() < 2) {
        return false;
    }
    // An existing #ocs facing Docs is renamed Docs, so the name survives even though the result
    // makes the caller drop the new node, unless the existing one is generated.
    if (oldName[0] == '#' &&
        EqualsIgnoringCase(WithoutFirstCharacter(oldName), WithoutFirstCharacter(newName))) {
        Rename(old, newName);
    }
    return !IsGeneratedNode(old);
}

void ReplaceTemporaryFolders(CFileNode* dir) {
    if (dir == nullptr || dir->firstChild == nullptr) {
        return;
    }
    // Generated folders by the low word of their first cluster, in child-list order.
    std::map<u32, std::deque<CFileNode*>> generated;
    std::vector<CFileNode*> deletedEmpty;
    // Sorting into the two groups ends before any swap, since a swap exchanges state flags and
    // could put a node in the wrong group.
    for (CFileNode* child = dir->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->properties == nullptr ||
            (child->properties->GetAttributes() & kAttributeDirectory) == 0) {
            continue;
        }
        const u8 state = child->properties->GetStateFlags();
        if ((state & kStateSynthetic) != 0) {
            generated[child->properties->GetFirstCluster() & 0xFFFF].push_back(child);
        } else if ((state & kStateDeleted) != 0 && child->firstChild == nullptr) {
            deletedEmpty.push_back(child);
        }
    }
    if (generated.empty()) {
        return;
    }
    for (CFileNode* folder : deletedEmpty) {
        const u32 cluster = folder->properties->GetFirstCluster();
        const auto match = generated.find(cluster);
        // Keys hold 16 bits, so only a folder whose whole cluster fits them can match.
        if (cluster > 0xFFFF || match == generated.end() || match->second.empty()) {
            continue;
        }
        CFileNode* temporary = match->second.front();
        match->second.pop_front();
        const u32 temporaryCluster = temporary->properties->GetFirstCluster();
        ReleaseTrace(kTraceReplaceTempDirectory, temporary->DisplayName(), temporaryCluster,
                     folder->DisplayName(), cluster);
        auto* properties = static_cast<CFATFileProperties*>(folder->properties);
        // The full cluster is stored before the swap so that the generated node keeps its own.
        // With a generated folder at 0x20005 and a deleted one at 5, the generated node ends up
        // with the deleted one's name, times and state at 0x20005, and the empty node receives the
        // generated properties.
        properties->SetFirstCluster(temporaryCluster);
        std::swap(folder->properties, temporary->properties);
    }
}

}  // namespace fatsift
