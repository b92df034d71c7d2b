/*
 * Converts integers to little-endian bytes and back over an archive stream. Writes go straight to
 * the archive, while reads of every width pass through ArchiveReader::Bytes, the one place that
 * calls archive_.Read and clears ok_. After a failure nothing more is taken from the stream, so
 * later fields are not decoded from the wrong position.
 */
#include "util/archive_stream.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"

namespace fatsift {

namespace {
// Largest piece requested from the stream at once while reading variable-length data.
constexpr u64 kChunkSize = 64 * 1024;
}  // namespace

void ArchiveWriter::U8(u8 value) {
    archive_.Write(&value, 1);
}

void ArchiveWriter::U16(u16 value) {
    u8 bytes[2];
    StoreLe16(bytes, value);
    archive_.Write(bytes, sizeof bytes);
}

void ArchiveWriter::U32(u32 value) {
    u8 bytes[4];
    StoreLe32(bytes, value);
    archive_.Write(bytes, sizeof bytes);
}

void ArchiveWriter::U64(u64 value) {
    u8 bytes[8];
    StoreLe64(bytes, value);
    archive_.Write(bytes, sizeof bytes);
}

void ArchiveWriter::Bytes(std::span<const u8> bytes) {
    Bytes(bytes.data(), bytes.size());
}

// Splits the data so that each length fits the u32 passed to Write: 150000 bytes go out as 65536,
// 65536 and 18928. A size of 0 writes nothing.
void ArchiveWriter::Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const u8*>(data);
    while (size > 0) {
        const auto piece = static_cast<u32>(std::min<std::size_t>(size, kChunkSize));
        archive_.Write(p, piece);
        p += piece;
        size -= piece;
    }
}

bool ArchiveReader::Bytes(void* data, std::size_t size) {
    auto* p = static_cast<u8*>(data);
    if (!ok_) {
        std::memset(p, 0, size);
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const auto want = static_cast<u32>(std::min<std::size_t>(size - done, kChunkSize));
        // Capped at `want`, so a stream that reports more than was asked cannot push `done` past
        // `size` and make the zero fill's length wrap.
        const u32 got = std::min(archive_.Read(p + done, want), want);
        done += got;
        // A short piece counts as the end of the data; it is not asked for again.
        if (got < want) {
            std::memset(p + done, 0, size - done);
            ok_ = false;
            return false;
        }
    }
    return true;
}

u8 ArchiveReader::U8() {
    u8 value = 0;
    return Bytes(&value, 1) ? value : 0;
}

u16 ArchiveReader::U16() {
    u8 bytes[2];
    return Bytes(bytes, sizeof bytes) ? LoadLe16(bytes) : 0;
}

u32 ArchiveReader::U32() {
    u8 bytes[4];
    return Bytes(bytes, sizeof bytes) ? LoadLe32(bytes) : 0;
}

u64 ArchiveReader::U64() {
    u8 bytes[8];
    return Bytes(bytes, sizeof bytes) ? LoadLe64(bytes) : 0;
}

// Grows by one piece at a time and only after the piece before it has arrived, so a huge `size` on
// a short stream costs little memory.
std::vector<u8> ArchiveReader::Blob(u64 size) {
    std::vector<u8> out;
    while (ok_ && out.size() < size) {
        const auto piece = static_cast<std::size_t>(std::min<u64>(size - out.size(), kChunkSize));
        const std::size_t old = out.size();
        out.resize(old + piece);
        if (!Bytes(out.data() + old, piece)) {
            // Keep only what arrived: the zero fill of Bytes is not data.
            out.clear();
        }
    }
    return out;
}

}  // namespace fatsift
