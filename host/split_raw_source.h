// A raw image split into numbered segment files (disk.001, disk.002, ...), read as one.
#pragma once

#include <string>
#include <vector>

#include "fatsift/types.h"
#include "host/byte_source.h"
#include "host/image_source.h"

namespace fatsift {

// The segments of the split image that `path` starts: `path` itself, when its name ends in
// a dot and digits whose value is 0 or 1 (disk.001) or a dot and two or more a's (disk.aa),
// and the files numbered after it, with as many digits (disk.002) or letters (disk.ab, ...,
// disk.az, disk.ba), up to the last one present. Empty when the next number is not there
// (`path` is then an ordinary image). When a number is missing before a later segment (the
// second too), `error` names it and the answer is empty.
std::vector<std::string> SplitRawSegments(const std::string& path, std::string& error);

// Opens `segments`, in order, read-only, as one image whose size is the sum of theirs.
ImageSource OpenSplitRawImage(const std::vector<std::string>& segments);

// The bytes of several open files one after the other. Safe for concurrent use.
class SplitRawSource : public ByteSource {
public:
    // Takes ownership of the descriptors; `sizes[i]` is the size of `fds[i]`.
    SplitRawSource(std::vector<int> fds, const std::vector<u64>& sizes);
    ~SplitRawSource() override;
    SplitRawSource(const SplitRawSource&) = delete;
    SplitRawSource& operator=(const SplitRawSource&) = delete;

    // A read that reaches past the end of a segment continues in the next one.
    long ReadAt(void* buffer, std::size_t size, u64 offset) override;
    u64 NextDataAt(u64 offset) override;
    void ExpectSequentialReads() override;

    u64 Size() const { return starts_.back(); }

private:
    // The segment holding byte `offset` (< Size()).
    std::size_t SegmentAt(u64 offset) const;

    std::vector<int> fds_;
    std::vector<u64> starts_;  // segment i spans [starts_[i], starts_[i + 1])
};

}  // namespace fatsift
