// The search settings of Config.dat in the module directory.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

struct SearchSettings {
    // Non-zero enables the first-cluster revision of deleted FAT32 entries.
    u32 bRevise = 0;
    // Kept with the search state; nothing in the library acts on it.
    u32 bLostFat32 = 0;
};

// Reads "bRevise" (default 1) and "bLostFat32" (default 0) of section "register" in
// Config.dat for a FAT32 volume; a missing file or key gives the default. For every other
// file-system type both are 0 and nothing is read. Searches call it once, when the object
// that needs the settings is created.
SearchSettings ReadSearchSettings(FileSystemType type);

}  // namespace fatsift
