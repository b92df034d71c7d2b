// Pairing the two halves of a recycle-bin item ("$I..." info file and "$R..." data file) and
// giving the data file the name its info file records.
#pragma once

#include <vector>

namespace fatsift {

class CFileNode;
class ISectorReader;

// Recycle-bin entries waiting for their partner, in the order they were met.
using RecycleEntryList = std::vector<CFileNode*>;

// Finds `node`'s partner in `list`: the first entry whose name, with its second byte made
// "I" (when `node` is an info file) or "R" (otherwise), equals `node`'s name in any letter
// case; entries without a name or with one of 261 bytes or more, and `node` itself, are
// passed over. The partner is taken out of the list and returned. Without one, `node` joins
// the list when its name begins with "#" or "$", and null is returned. An empty list or a null
// node: the node (when set) is appended and null returned. Names are the properties' names.
CFileNode* PairRecycleFiles(RecycleEntryList& list, CFileNode* node);

// The partner lookup alone: as PairRecycleFiles, but `node` never joins the list.
CFileNode* TakeRecyclePartner(RecycleEntryList& list, const CFileNode* node);

// Reads the head of `infoNode`'s file (geometry of its owning file-system node) and renames
// `dataNode`'s properties to the item name recorded there. Returns true when it did; nothing
// changes when the info file cannot be read or records no usable path.
bool ApplyInfoName(ISectorReader* reader, CFileNode* dataNode, const CFileNode* infoNode);

}  // namespace fatsift
