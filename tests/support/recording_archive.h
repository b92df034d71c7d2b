// An INodeArchive over a byte vector, for golden record bytes in tests.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "fatsift/node_archive.h"

namespace fatsift::testing {

// Writes append to bytes(); reads consume from the front and come up short at the end.
class RecordingArchive : public INodeArchive {
public:
    RecordingArchive() = default;
    explicit RecordingArchive(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}

    u32 Read(void* buffer, u32 length) override;
    u32 Write(const void* buffer, u32 length) override;

    const std::vector<u8>& bytes() const { return bytes_; }
    std::size_t ReadPosition() const { return readPos_; }
    std::size_t Remaining() const { return bytes_.size() - readPos_; }
    // Starts reading again from the first byte.
    void Rewind() { readPos_ = 0; }

private:
    std::vector<u8> bytes_;
    std::size_t readPos_ = 0;
};

}  // namespace fatsift::testing
