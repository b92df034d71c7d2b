/*
 * Feeds the runs of one file from the device into a hasher while keeping track of how far the
 * content really reached. Digest resets the per-file state, ReadRun sends each run through
 * ReadRunPieces, and the sink reports each piece back to Recovered. Size, offset and recovered end
 * are shared by these steps, so a digester works on one file at a time.
 */
#include "host/content_digest.h"

#include <algorithm>
#include <memory>

#include "fatsift/file_properties.h"
#include "host/run_reader.h"

namespace fatsift {

ContentDigester::ContentDigester(ISectorReader& device, const ClusterLayout& layout,
                                 FileHasher& hasher)
    : device_(device), layout_(layout), hasher_(hasher) {}

FileDigests ContentDigester::Digest(std::span<const DataRun> runs, u64 size) {
    if (stop_ && stop_()) {
        return {};
    }
    size_ = size;
    offset_ = 0;
    recoveredEnd_ = 0;
    hasher_.Begin();
    for (const DataRun& run : runs) {
        if (offset_ >= size_) {
            break;
        }
        ReadRun(run);
    }
    return hasher_.Finish(recoveredEnd_);
}

FileDigests ContentDigester::Digest(const TreeEntry& file) {
    if (!file.runs.empty() || file.node == nullptr || file.node->properties == nullptr) {
        return Digest(file.runs, file.size);
    }
    // A null list gives no runs, so the hasher then finishes with length 0.
    const std::unique_ptr<IDataRunList> list(file.node->properties->CreateRunList());
    const std::vector<DataRun> runs = list != nullptr ? list->Runs() : std::vector<DataRun>{};
    return Digest(runs, file.size);
}

// What the run reader finds, into the digest: zeros where the file recover writes holds them.
struct ContentDigester::DigestSink {
    ContentDigester& digester;

    void Hole(u64 at, u64 bytes) { digester.Recovered(at, bytes); }
    // Does not move the recovered end: 4096 bytes read and 4096 outside after them finish at 4096.
    void Outside(u64, u64) {}
    bool Read(u64 at, const u8* data, u64 bytes) {
        digester.hasher_.Add(at, std::span(data, static_cast<std::size_t>(bytes)));
        digester.Recovered(at, bytes);
        return true;
    }
    void Lost(u64 at, u64 bytes) { digester.Recovered(at, bytes); }
};

void ContentDigester::ReadRun(const DataRun& run) {
    DigestSink sink{*this};
    // The caller's loop stops once the offset reaches the size, so this subtraction cannot wrap.
    offset_ += ReadRunPieces(device_, layout_, run, offset_, size_ - offset_, buffer_, sink);
}

void ContentDigester::Recovered(u64 at, u64 bytes) {
    recoveredEnd_ = std::max(recoveredEnd_, at + bytes);
}

}  // namespace fatsift
