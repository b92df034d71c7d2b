// Gives deleted entries and generated folders their names back from the recycle-bin records
// the scan found anywhere on the device. A record holds an item's size and its full path as
// it was before deletion; a deleted short entry lost its first character (shown as '#'), and
// a folder known only through its clusters has a generated name.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class ContentMarks;
struct RecycledItemName;

// Applies one record to `node`. The record is for the node when their names agree after the
// first character (ASCII case ignored), both having one, and either the node's name begins
// with the '#' of a lost first character or the names are equal but for case: a name read
// whole from its entry is never traded for another file's. Then:
//   - the node takes the record's name;
//   - walking up from the node's parent against the record's folders, innermost first,
//     every folder whose name equals the path's (case ignored) confirms a level; at the first
//     one that differs, once a level is confirmed, a generated folder (state bit
//     kStateSynthetic, standing for a directory: not the lost-files folder, whose first
//     cluster is all ones) or a deleted folder whose name begins with '#' and agrees after the
//     first character takes the path's name. The walk ends there, at the volume root, at a
//     node without properties and after the path's first folder (its drive is no folder).
// Returns whether the node's own name changed.
bool RepairFromRecord(CFileNode* node, const RecycledItemName& record);

// The info catalogue of the content marks indexed once by (item size, name after its first
// character in lower case), so that a node meets only the records that can be its own.
class NameRepair {
public:
    // Without marks, or with an empty catalogue, repairs nothing. The marks must outlive the
    // object and keep their catalogue unchanged meanwhile.
    explicit NameRepair(const ContentMarks* marks);

    bool empty() const { return index_.empty(); }
    // Applies, in catalogue order, every record of the node's size (not 0) whose name can be
    // the node's (RepairFromRecord); a later one may overwrite what an earlier one did.
    // Returns whether the node's own name changed. Nothing for a null node or one without
    // properties.
    bool RepairNames(CFileNode* node) const;

private:
    struct Key {
        u64 size = 0;
        std::string tail;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    std::unordered_map<Key, std::vector<const RecycledItemName*>, KeyHash> index_;
};

}  // namespace fatsift
