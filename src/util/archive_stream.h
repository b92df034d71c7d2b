// Typed little-endian access to a host archive stream (INodeArchive).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "fatsift/node_archive.h"
#include "fatsift/types.h"

namespace fatsift {

// Writes values in the archive's raw little-endian layout.
class ArchiveWriter {
public:
    explicit ArchiveWriter(INodeArchive& archive) : archive_(archive) {}

    void U8(u8 value);
    void Flag(bool value) { U8(value ? 1 : 0); }
    void U16(u16 value);
    void U32(u32 value);
    void U64(u64 value);
    void I64(i64 value) { U64(static_cast<u64>(value)); }
    void Bytes(std::span<const u8> bytes);
    void Bytes(const void* data, std::size_t size);

private:
    INodeArchive& archive_;
};

// Reads values back. A value cut short reads as 0, and the first short read sticks:
// every later read yields zeros and ok()
// stays false, so a record can be read field by field and checked once at the end.
// Variable-length data is taken in bounded chunks, so a hostile length read from the stream
// never sizes an allocation beyond what the stream actually delivers.
class ArchiveReader {
public:
    explicit ArchiveReader(INodeArchive& archive) : archive_(archive) {}

    bool ok() const { return ok_; }

    u8 U8();
    bool Flag() { return U8() != 0; }
    u16 U16();
    u32 U32();
    u64 U64();
    i64 I64() { return static_cast<i64>(U64()); }
    // Fills `size` bytes; on a short read the missing bytes are zero and ok() turns false.
    bool Bytes(void* data, std::size_t size);
    // Up to `size` bytes, fewer when the stream ends first (ok() then turns false).
    std::vector<u8> Blob(u64 size);

private:
    INodeArchive& archive_;
    bool ok_ = true;
};

}  // namespace fatsift
