// The quick search's duplicate check of folders: one folder per first cluster, so that a
// directory reached through two entries (a live one and a deleted copy of it, an entry in the
// recycle bin, a cross-linked entry) is walked once.
#pragma once

#include <deque>
#include <map>
#include <unordered_set>
#include <vector>

#include "fatsift/types.h"
#include "recycle/recycle_bin_pairing.h"

namespace fatsift {

class CFileNode;
class IFileProperties;
class RecycleBinMapper;

// Folders still to walk, in the order they were found.
using FolderQueue = std::deque<CFileNode*>;

// The lists of the running walk that a replaced folder is taken out of.
struct FolderLists {
    FolderQueue& queue;
    // Recycle-bin entries of the directory being read, waiting for their partner.
    RecycleEntryList& pending;
    // Deleted folders held back until the end of the walk.
    std::vector<CFileNode*>& deletedFolders;
};

// One folder entry offered to the check.
struct FolderClaim {
    // The cluster the folder claims: its first cluster after any revision.
    u32 cluster = 0;
    IFileProperties* properties = nullptr;
    CFileNode* node = nullptr;
    // The folder whose entries are being read; a folder is never replaced by an entry found
    // inside itself or inside one of its subfolders.
    const CFileNode* parent = nullptr;
    // The entry's first byte was 0xE5.
    bool deletedEntry = false;
};

enum class FolderVerdict { kKeep, kDrop };

class FolderRegistry {
public:
    explicit FolderRegistry(RecycleBinMapper& mapper) : mapper_(mapper) {}
    FolderRegistry(const FolderRegistry&) = delete;
    FolderRegistry& operator=(const FolderRegistry&) = delete;

    // The duplicate check. A folder whose cluster is free is registered and kept. Otherwise
    // the folder registered there (E) is replaced by the new one (N) or N is dropped:
    // - a live E (its entry was not deleted) is kept, and N dropped, unless E lies in the
    //   recycle bin under a name that corresponds to N's;
    // - N is dropped when its name is listed in the quick search's folder filter, and when N
    //   is a recycle-bin item (which gives E its name when E's name lost its first byte and
    //   the rest agrees), unless E is a generated folder;
    // - E without properties stays registered and N is kept beside it;
    // - a generated E is replaced; a deleted E is replaced by anything but a generated N; a
    //   live E (in the recycle bin) is replaced by a live N only, with a trace line.
    // Replacing moves E's children to N, registers N, takes E out of the walk's lists and the
    // recycle-bin mapping and gives E to CNodeRegistry. A dropped N leaves the mapping and goes
    // to CNodeRegistry. So does an N that would replace the folder being read or one of its
    // ancestors (that would link the tree into a cycle).
    FolderVerdict Register(const FolderClaim& claim, FolderLists lists);

    // Registered folders by first cluster.
    const std::map<u32, CFileNode*>& ByCluster() const { return byCluster_; }
    void Clear();

private:
    bool LiesInRecycleBin(CFileNode* folder) const;
    bool NamesCorrespond(CFileNode* existing, const CFileNode* incoming) const;
    bool RecycleItemGivesWay(CFileNode* existing, const CFileNode* incoming) const;
    bool HasCandidate(CFileNode* existing, const FolderClaim& claim) const;
    FolderVerdict Replace(CFileNode* existing, u32 key, const FolderClaim& claim,
                          FolderLists lists);
    FolderVerdict Drop(CFileNode* node);

    RecycleBinMapper& mapper_;
    std::map<u32, CFileNode*> byCluster_;
    // Folders whose entry was not deleted.
    std::unordered_set<const CFileNode*> liveFolders_;
};

// Takes `node` out of its parent's child list; nothing when it has no parent.
void UnlinkFromParent(CFileNode* node);

}  // namespace fatsift
