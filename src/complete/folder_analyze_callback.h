// What the complete search's sector scan calls for each ordinary entry of a directory sector.
#pragma once

#include <span>
#include <vector>

#include "complete/directory_sector_test.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;

// Slots are positional: the destructor is slot 0, OnDirectoryEntry slot 1.
class CFatFolderAnalyzeCB {
public:
    virtual ~CFatFolderAnalyzeCB();
    // `sector` is the directory sector at device sector `sectorNumber`; the entry and its
    // long-name slots are `visit`. Appends the entry's node to `nodes`, if it makes one.
    virtual void OnDirectoryEntry(i64 sectorNumber, std::span<const u8> sector,
                                  const DirSectorProbe& probe, const DirEntryVisit& visit,
                                  std::vector<CFileNode*>& nodes) = 0;
};

}  // namespace fatsift
