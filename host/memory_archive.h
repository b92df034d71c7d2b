// A host archive stream over bytes in memory: writes append, reads consume from the front and
// come up short at the end. For records the host keeps inside a file of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "fatsift/node_archive.h"

namespace fatsift {

class MemoryArchive : public INodeArchive {
public:
    MemoryArchive() = default;
    // Reads `bytes` (not copied: they must outlive the archive).
    explicit MemoryArchive(std::span<const u8> bytes) : input_(bytes) {}

    u32 Read(void* buffer, u32 length) override {
        const auto n = static_cast<u32>(std::min<std::size_t>(length, input_.size() - readPos_));
        std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(readPos_), n,
                    static_cast<u8*>(buffer));
        readPos_ += n;
        return n;
    }
    u32 Write(const void* buffer, u32 length) override {
        const auto* p = static_cast<const u8*>(buffer);
        written_.insert(written_.end(), p, p + length);
        return length;
    }

    std::vector<u8>& Written() { return written_; }
    bool AtEnd() const { return readPos_ == input_.size(); }

private:
    std::span<const u8> input_;
    std::size_t readPos_ = 0;
    std::vector<u8> written_;
};

}  // namespace fatsift
