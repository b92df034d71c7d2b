/*
 * Decides which of two folders claiming the same cluster survives, and moves the tree, the walk's
 * lists and the recycle-bin mapping over to the survivor. Register looks the cluster up, lets
 * HasCandidate rule out newcomers that may not compete, and compares state flags for the rest;
 * each conflict it settles ends in Replace or Drop, apart from a registered folder without
 * properties. Losing nodes go to CNodeRegistry and are not deleted here. Register must run before
 * the new node is linked under its parent, since Drop does not unlink it.
 */
#include "quick/folder_registry.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>

#include "config/folder_filter.h"
#include "config/trace_messages.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "recycle/recycle_bin_mapper.h"
#include "recycle/recycle_bin_names.h"

namespace fatsift {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal answers false for different lengths. The casts are
    // needed because tolower is undefined for negative char values, which bytes above 0x7F can be.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Two names that agree from their second byte on: a deleted entry shows '#' for its first.
bool TailsAgreeNoCase(std::string_view a, std::string_view b) {
    // "#OCS" agrees with "Docs". One-character names never agree, since nothing would be left to
    // compare.
    return a.size() >= 2 && b.size() >= 2 && EqualNoCase(a.substr(1), b.substr(1));
}

u8 StatusOf(const CFileNode* node) {
    // Without properties the node reads as neither deleted nor generated.
    return node->properties != nullptr ? node->properties->GetStateFlags() : 0;
}

bool IsRecycleItem(const CFileNode* node) {
    return IsRecycleInfo(node) || IsRecycleData(node);
}

// Whether `node` is `folder` or lies below it (parent links; safe on cycles).
bool IsWithin(const CFileNode* node, const CFileNode* folder) {
    std::unordered_set<const CFileNode*> seen;
    for (const CFileNode* at = node; at != nullptr && seen.insert(at).second; at = at->parent) {
        if (at == folder) {
            return true;
        }
    }
    return false;
}

// Each list holds a folder at most once, and a replaced folder was usually added last, so
// the search runs from the back.
template <typename List>
void EraseFrom(List& list, const CFileNode* node) {
    const auto at = std::find(list.rbegin(), list.rend(), node);
    if (at != list.rend()) {
        // A reverse iterator's base() is one past the element it refers to, so stepping on once
        // before taking the base yields the element itself.
        list.erase(std::next(at).base());
    }
}

}  // namespace

void UnlinkFromParent(CFileNode* node) {
    CFileNode* parent = node->parent;
    if (parent == nullptr) {
        return;
    }
    if (parent->firstChild == node) {
        parent->firstChild = node->nextSibling;
    } else {
        for (CFileNode* sibling = parent->firstChild; sibling != nullptr;
             sibling = sibling->nextSibling) {
            if (sibling->nextSibling == node) {
                sibling->nextSibling = node->nextSibling;
                // savedNext is kept equal to nextSibling, so both links skip the removed node.
                sibling->savedNext = node->nextSibling;
                break;
            }
        }
    }
    node->parent = nullptr;
    node->nextSibling = nullptr;
    node->savedNext = nullptr;
}

void FolderRegistry::Clear() {
    byCluster_.clear();
    liveFolders_.clear();
}

FolderVerdict FolderRegistry::Register(const FolderClaim& claim, FolderLists lists) {
    CFileNode* node = claim.node;
    if (claim.properties == nullptr || node == nullptr) {
        return FolderVerdict::kKeep;
    }
    // Recorded before the lookup, so the node counts as live whichever way the check ends; Drop
    // and Replace take the loser out again.
    if (!claim.deletedEntry) {
        liveFolders_.insert(node);
    }
    const u32 cluster = IsRecycleItem(node) ? claim.cluster : claim.properties->GetFirstCluster();
    // try_emplace leaves an occupied slot as it is, so slot->second is then the folder registered
    // earlier.
    const auto [slot, inserted] = byCluster_.try_emplace(cluster, node);
    if (inserted) {
        return FolderVerdict::kKeep;
    }
    CFileNode* existing = slot->second;
    if (existing == node) {
        return FolderVerdict::kKeep;
    }
    if (!HasCandidate(existing, claim)) {
        return Drop(node);
    }
    if (existing->properties == nullptr) {
        return FolderVerdict::kKeep;
    }
    const u8 existingStatus = StatusOf(existing);
    const u8 incomingStatus = claim.properties->GetStateFlags();
    // Tested ahead of the deleted flag: a folder that is both generated and deleted gives way even
    // to another generated one.
    if ((existingStatus & kStateSynthetic) != 0) {
        return Replace(existing, cluster, claim, lists);
    }
    if ((existingStatus & kStateDeleted) != 0) {
        if ((incomingStatus & kStateSynthetic) != 0) {
            return Drop(node);
        }
        return Replace(existing, cluster, claim, lists);
    }
    if ((incomingStatus & (kStateDeleted | kStateSynthetic)) != 0) {
        return Drop(node);
    }
    ReleaseTrace("%s", kTraceDuplicateLiveDirectory);
    return Replace(existing, cluster, claim, lists);
}

bool FolderRegistry::HasCandidate(CFileNode* existing, const FolderClaim& claim) const {
    // Live is judged by the directory entry and not by the state flags, because the handler flags
    // live recycle-bin items as deleted.
    if (liveFolders_.count(existing) != 0 &&
        !(LiesInRecycleBin(existing) && NamesCorrespond(existing, claim.node))) {
        return false;
    }
    if (IsFilteredFolder(SearchKind::kQuick, claim.node->DisplayName())) {
        return false;
    }
    // Comes last because the call may rename the existing folder, which should not happen for a
    // newcomer already ruled out.
    if (IsRecycleItem(claim.node) && RecycleItemGivesWay(existing, claim.node)) {
        return false;
    }
    return true;
}

bool FolderRegistry::LiesInRecycleBin(CFileNode* folder) const {
    // Items the mapping holds are not linked into the tree, so their place is not visible.
    return mapper_.HoldsData(folder) || mapper_.HoldsInfo(folder) ||
           IsRecycleFolder(folder->parent);
}

bool FolderRegistry::NamesCorrespond(CFileNode* existing, const CFileNode* incoming) const {
    std::string existingName = existing->DisplayName();
    if (mapper_.HoldsData(existing)) {
        // A recycled folder answers to the name its info file recorded.
        const std::string recorded = mapper_.NameOf(existing);
        if (!recorded.empty()) {
            existingName = recorded;
        }
    }
    // A recorded name "Photos" corresponds to an incoming "#HOTOS", which has lost its first byte.
    return TailsAgreeNoCase(existingName, incoming->DisplayName());
}

// Changes `existing` although the method is const. The new name goes to the node and to its
// properties so that both agree, and it is set even when a generated folder is then replaced.
bool FolderRegistry::RecycleItemGivesWay(CFileNode* existing, const CFileNode* incoming) const {
    const std::string existingName = existing->DisplayName();
    const std::string incomingName = incoming->DisplayName();
    if (existingName.size() < 2 || incomingName.size() < 2) {
        return false;
    }
    if (existingName[0] == '#' && TailsAgreeNoCase(existingName, incomingName)) {
        existing->SetNameOverride(incomingName.c_str());
        if (existing->properties != nullptr) {
            existing->properties->SetName(incomingName.c_str());
        }
    }
    return (StatusOf(existing) & kStateSynthetic) == 0;
}

FolderVerdict FolderRegistry::Replace(CFileNode* existing, u32 key, const FolderClaim& claim,
                                      FolderLists lists) {
    CFileNode* node = claim.node;
    // Checked before anything is changed, so a refused replacement leaves the tree and the lists
    // as they were.
    if (IsWithin(claim.parent, existing)) {
        return Drop(node);
    }
    if (mapper_.RecycleRoot() == existing) {
        mapper_.SetRecycleRoot(node);
    }
    UnlinkFromParent(existing);
    // Detached as a whole first, so that the children hang under one folder at a time. Because the
    // new folder then has a first child, WalkQueue takes it as already read; if the old one had no
    // children, the new one is still walked.
    CFileNode* child = existing->firstChild;
    existing->firstChild = nullptr;
    while (child != nullptr) {
        // Saved before AddChild, which relinks the child under its new parent.
        CFileNode* next = child->nextSibling;
        child->parent = nullptr;
        node->AddChild(child);
        child = next;
    }
    byCluster_[key] = node;
    // The old folder must leave these lists, or it would still be walked, paired or reported after
    // its retirement.
    EraseFrom(lists.queue, existing);
    EraseFrom(lists.pending, existing);
    EraseFrom(lists.deletedFolders, existing);
    mapper_.Remove(existing);
    liveFolders_.erase(existing);
    CNodeRegistry::Instance().Add(existing);
    return FolderVerdict::kKeep;
}

// byCluster_ needs no change, since the dropped node was never stored there.
FolderVerdict FolderRegistry::Drop(CFileNode* node) {
    mapper_.Remove(node);
    liveFolders_.erase(node);
    CNodeRegistry::Instance().Add(node);
    return FolderVerdict::kDrop;
}

}  // namespace fatsift
