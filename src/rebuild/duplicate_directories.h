// The rebuild meets one directory many times: as its live entry, as a deleted entry of an older
// copy of its parent, as a generated "DIR<n>" folder made from its own first cluster, inside the
// recycle bin. Folders are keyed by first cluster; these rules decide, for each new folder
// entry whose cluster is taken, whether it is dropped or takes the old node's place.
#pragma once

#include <vector>

#include "fatsift/types.h"
#include "recycle/recycle_bin_pairing.h"

namespace fatsift {

class CFATFileProperties;
class CFileNode;
class TreeBuilder;

struct DirectoryClaim {
    // The entry's first cluster after any revision.
    u32 cluster = 0;
    CFATFileProperties* properties = nullptr;
    CFileNode* node = nullptr;
    // The directory whose entries are being read.
    CFileNode* dir = nullptr;
    // The folders the walk found so far (a dropped one stays: the walks pass over nodes in
    // CNodeRegistry).
    std::vector<CFileNode*>* pending = nullptr;
    RecycleEntryList* localList = nullptr;
    // Clusters whose owner is not known: a collision that no rule settles drops the new node.
    bool strict = false;
    // The entry's first byte is 0xE5.
    bool deletedEntry = false;
};

// Enters the claim's node under its cluster, or settles the collision with the node there.
// True when the new node was dropped (it is then in CNodeRegistry); false when it is kept (the
// caller links it). A node never takes the place of the directory being read or of one of its
// ancestors, which would hang the tree from itself.
bool CheckDuplicateDirectory(TreeBuilder& builder, const DirectoryClaim& claim);

// A replacement whose first character was lost ("#" in its place) takes the full name of the
// entry it replaces, when the two agree past their first character.
void CarryNameOver(TreeBuilder& builder, CFileNode* old, CFileNode* replacement);

// The displaced node `old` of a FAT32 collision on the low cluster word moves to the first
// cluster old.id + k * 65536 where the scan found a directory's first sector and no folder is
// entered yet. True when it moved.
bool RehomeDisplaced(TreeBuilder& builder, CFileNode* old, CFileNode* replacement);

// For a recycle-bin item `replacement` colliding with the folder `old`: pairs the item and
// lets a deleted "#" name of `old` take the item's name. True when `old` is to be treated as
// absent.
bool ResolveRecycleDuplicate(TreeBuilder& builder, CFileNode* old, CFileNode* replacement);

// A generated folder among `dir`'s children whose first cluster, cut to its low 16 bits,
// equals the first cluster of an empty deleted sibling folder takes that folder's name, times
// and state (the two swap properties); each generated folder is used once.
void ReplaceTemporaryFolders(CFileNode* dir);

// `text` without its first UTF-8 character.
std::string_view WithoutFirstCharacter(std::string_view text);

}  // namespace fatsift
