// The host's index of sectors where a file signature was found by content.
#pragma once

#include <map>

#include "fatsift/types.h"

namespace fatsift {

struct SignatureRecord {
    u64 contentSize = 0;  // bytes
    u32 typeCode = 0;     // file-type catalogue code
};

// Both maps are keyed by absolute device sector; the host fills them.
struct SignatureIndex {
    std::map<u64, SignatureRecord> signatures;
    std::map<u64, u32> types;
};

}  // namespace fatsift
