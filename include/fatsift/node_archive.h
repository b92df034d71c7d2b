// The host's archive stream, through which nodes, properties, run lists and partition
// records are stored and read back.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// Slots are called by position: keep the declaration order. The library calls slots 14 and
// 15 only; the others are placeholders with do-nothing defaults.
//
// Values go through the stream as raw little-endian values in a fixed order, flags as single
// bytes 0 or 1, texts as a length followed by the bytes without terminator.
class INodeArchive {
public:
    virtual u32 Unused0() { return 0; }
    virtual u32 Unused1() { return 0; }
    virtual u32 Unused2() { return 0; }
    virtual u32 Unused3() { return 0; }
    virtual u32 Unused4() { return 0; }
    virtual u32 Unused5() { return 0; }
    virtual u32 Unused6() { return 0; }
    virtual u32 Unused7() { return 0; }
    virtual u32 Unused8() { return 0; }
    virtual u32 Unused9() { return 0; }
    virtual u32 Unused10() { return 0; }
    virtual u32 Unused11() { return 0; }
    virtual u32 Unused12() { return 0; }
    virtual u32 Unused13() { return 0; }
    // Reads up to `length` bytes into `buffer` and returns how many were read; fewer than
    // `length` means the stream has ended. The library never trusts a length or count read
    // from the stream to size an allocation beyond what the stream actually delivers.
    virtual u32 Read(void* buffer, u32 length) = 0;
    // Writes `length` bytes and returns how many were written.
    virtual u32 Write(const void* buffer, u32 length) = 0;

    virtual ~INodeArchive() = default;
};

}  // namespace fatsift
