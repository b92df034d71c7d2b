// Name tests for recycle-bin folders and the entries inside them.
//
// Newer Windows versions keep each deleted item as a pair in "$Recycle.Bin": a data file "$R"
// + six characters + the item's extension (the item itself) and an info file "$I" + the same
// six characters + extension that records where the item came from. A deleted entry shows
// "#" for its lost first byte, so "#I..." and "#R..." count as well.
#pragma once

#include <string_view>

namespace fatsift {

class CFileNode;

// The name of the folder under which the recycle-bin mapping collects its items.
inline constexpr std::string_view kRecycleBinName = "$RECYCLE.BIN";

// True for "$RECYCLE.BIN" in any letter case.
bool IsRecycleBinName(std::string_view name);

// True when the node or one of its ancestors is a top-level recycle-bin folder: a directory
// (attribute 0x10) whose parent is absent or a file-system node and whose properties' name is
// "Recycler", "Recycled", "$Recycle.Bin" or "$RECYCLE.BI0" in any case. Deeper folders of
// those names do not count. Safe on parent cycles; false for null.
bool IsRecycleFolder(const CFileNode* node);

// An info file: the properties' name starts with "$I" or "#I", the part before its last '.'
// is 8 bytes long and has no '_', and the size is below 1024 bytes.
bool IsRecycleInfo(const CFileNode* node);

// A data file: as an info file but with "R" for "I" and any size, and the name is not a
// piece of "$RmMetadata$Reparse$Repair" (the bin's own bookkeeping entries).
bool IsRecycleData(const CFileNode* node);

}  // namespace fatsift
