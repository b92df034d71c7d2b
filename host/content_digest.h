// The digests of a file's content read from the device through its runs, for listings that
// give them without writing the file.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/sector_reader.h"
#include "host/file_hasher.h"
#include "host/recovery_writer.h"
#include "host/volume_tree.h"

namespace fatsift {

// Reads files as RecoveryWriter::Write writes them and digests what it would write: the
// first `size` bytes of the runs, sparse runs and sectors that cannot be read (or lie outside
// the device) as zeros, the content ending after the last byte read. So a listed digest is
// the digest of the file `recover` writes. The device is only read.
class ContentDigester {
public:
    ContentDigester(ISectorReader& device, const ClusterLayout& layout, FileHasher& hasher);

    const std::vector<HashAlgorithm>& algorithms() const { return hasher_.algorithms(); }

    // Asked before each file: once it returns true, files are no longer read and get no
    // digests (a listing stopped by the user is still written whole, without them).
    void StopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }

    // The digests of the file, in the hasher's algorithm order (none once stopped).
    FileDigests Digest(std::span<const DataRun> runs, u64 size);
    // The same for a file of a tree: its runs are taken from the entry when it holds them,
    // else decoded from its node's properties.
    FileDigests Digest(const TreeEntry& file);

private:
    void ReadRun(const DataRun& run);
    struct DigestSink;
    void Recovered(u64 at, u64 bytes);

    ISectorReader& device_;
    ClusterLayout layout_;
    FileHasher& hasher_;
    std::function<bool()> stop_;
    std::vector<u8> buffer_;
    // The file being read: its size, where the next byte of its runs goes, and the end of
    // the last byte read.
    u64 size_ = 0;
    u64 offset_ = 0;
    u64 recoveredEnd_ = 0;
};

}  // namespace fatsift
