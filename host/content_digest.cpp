#include "host/content_digest.h"

#include <algorithm>
#include <memory>

#include "fatsift/file_properties.h"

namespace fatsift {

namespace {

// As RecoveryWriter copies: a megabyte of sectors at a time.
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

}  // namespace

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
    const std::unique_ptr<IDataRunList> list(file.node->properties->CreateRunList());
    const std::vector<DataRun> runs = list != nullptr ? list->Runs() : std::vector<DataRun>{};
    return Digest(runs, file.size);
}

void ContentDigester::ReadRun(const DataRun& run) {
    const u64 sectorsPerCluster = std::max<u32>(layout_.sectorsPerCluster, 1);
    const u64 clusterBytes = sectorsPerCluster * device_.GetBytesPerSector();
    const u64 remaining = size_ - offset_;
    // The part of the run the file still needs; a hostile length cannot overflow this.
    const u64 bytes = run.length > remaining / clusterBytes ? remaining : run.length * clusterBytes;
    if (run.start == kSparseStart) {
        Recovered(offset_, bytes);
        offset_ += bytes;
        return;
    }
    const u64 start = static_cast<u64>(run.start);
    const bool addressable =
        run.start >= 0 && start <= (~u64{0} - layout_.firstDataSector) / sectorsPerCluster;
    if (!addressable) {
        offset_ += bytes;
        return;
    }
    ReadSectors(layout_.firstDataSector + start * sectorsPerCluster, bytes);
}

void ContentDigester::ReadSectors(u64 firstSector, u64 byteCount) {
    const u32 sectorSize = device_.GetBytesPerSector();
    const u64 deviceSectors = device_.GetSectorCount();
    buffer_.resize(std::max<std::size_t>(kReadBufferBytes / sectorSize, 1) * sectorSize);
    const u64 bufferSectors = buffer_.size() / sectorSize;
    u64 sector = firstSector;
    while (byteCount > 0) {
        if (deviceSectors != 0 && sector >= deviceSectors) {
            offset_ += byteCount;
            return;
        }
        u64 count = std::min(bufferSectors, (byteCount + sectorSize - 1) / sectorSize);
        if (deviceSectors != 0) {
            count = std::min(count, deviceSectors - sector);
        }
        const u64 chunkBytes = std::min(count * sectorSize, byteCount);
        if (device_.ReadSectors(buffer_.data(), sector, static_cast<u32>(count), 0) != 0) {
            hasher_.Add(offset_, std::span(buffer_.data(), static_cast<std::size_t>(chunkBytes)));
            Recovered(offset_, chunkBytes);
        } else {
            // What can be read of the chunk, sector by sector; the file holds zeros for the
            // rest and keeps its size over them.
            for (u64 i = 0; i < count; ++i) {
                const u64 at = offset_ + i * sectorSize;
                const u64 piece = std::min<u64>(sectorSize, chunkBytes - i * sectorSize);
                if (count > 1 && device_.ReadSectors(buffer_.data(), sector + i, 1, 0) != 0) {
                    hasher_.Add(at, std::span(buffer_.data(), static_cast<std::size_t>(piece)));
                }
            }
            Recovered(offset_, chunkBytes);
        }
        offset_ += chunkBytes;
        byteCount -= chunkBytes;
        sector += count;
    }
}

void ContentDigester::Recovered(u64 at, u64 bytes) {
    recoveredEnd_ = std::max(recoveredEnd_, at + bytes);
}

}  // namespace fatsift
