// An in-memory host archive for tests: writes append, reads consume from the front and come
// up short at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fatsift/node_archive.h"

namespace fatsift::testing {

class MemoryArchive : public INodeArchive {
public:
    MemoryArchive() = default;
    explicit MemoryArchive(std::vector<u8> content) : bytes(std::move(content)) {}

    std::vector<u8> bytes;
    std::size_t readPos = 0;
    // The largest single read asked for: a loader that trusted a hostile length would ask
    // for it in one piece.
    u32 largestRead = 0;

    u32 Read(void* buffer, u32 length) override {
        largestRead = std::max(largestRead, length);
        const auto n = static_cast<u32>(std::min<std::size_t>(length, bytes.size() - readPos));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(readPos), n,
                    static_cast<u8*>(buffer));
        readPos += n;
        return n;
    }
    u32 Write(const void* buffer, u32 length) override {
        const auto* p = static_cast<const u8*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        return length;
    }

    bool AtEnd() const { return readPos == bytes.size(); }
};

}  // namespace fatsift::testing
