/*
 * Collects the first bytes of a file by walking its data runs in order and copying whole-sector
 * reads into the caller's buffer. ReadFileHead checks its inputs, cuts the buffer to the bytes
 * wanted and passes runs to a HeadReader until that is full or refuses one. HeadReader keeps the
 * write position across runs, so a run continues where the previous one ended, and after a failure
 * the count still covers what was copied.
 */
#include "recycle/recycle_bin_file_head.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_reader.h"

namespace fatsift {
namespace {

// One read covers at most this many clusters.
constexpr u64 kWorkClusters = 8;

// Sector sizes beyond this are not believed.
constexpr u32 kMaxBytesPerSector = 1u << 16;

u64 CeilDiv(u64 value, u64 divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// Copies the clusters of one run into `out`, from `written` on, until `wanted` bytes are there.
// Returns false when reading has to stop.
class HeadReader {
public:
    HeadReader(ISectorReader& reader, const ClusterGeometry& geometry, u32 bytesPerSector,
               std::span<u8> out)
        : reader_(reader), geometry_(geometry), bytesPerSector_(bytesPerSector), out_(out) {}

    bool ReadRun(const DataRun& run) {
        if (run.start < 0) {
            return false;
        }
        const u64 spc = geometry_.sectorsPerCluster;
        u64 firstSector = 0;
        // Run starts count from the data area: start 10 with 8 sectors per cluster and data at
        // sector 2048 begins at sector 2128. A wrapped product or sum would point at an unrelated
        // sector, so it ends the read.
        if (__builtin_mul_overflow(static_cast<u64>(run.start), spc, &firstSector) ||
            __builtin_add_overflow(firstSector, geometry_.dataStartSector, &firstSector)) {
            return false;
        }
        // Only the sectors still needed are read, so a run's length is never trusted.
        u64 runSectors = 0;
        if (__builtin_mul_overflow(run.length, spc, &runSectors)) {
            // Too long to count in 64 bits: the maximum stands in, and the full buffer ends the
            // loop instead.
            runSectors = ~u64{0};
        }
        u64 done = 0;
        while (written_ < out_.size() && done < runSectors) {
            const u64 missing = CeilDiv(out_.size() - written_, bytesPerSector_);
            // ReadFileHead cuts the buffer to kFileHeadBytes, so `missing` is at most 1024 even
            // with one-byte sectors, and the cast to u32 below loses nothing.
            const u64 count = std::min({missing, kWorkClusters * spc, runSectors - done});
            if (!ReadSectors(firstSector + done, static_cast<u32>(count))) {
                return false;
            }
            done += count;
        }
        return true;
    }

    std::size_t written() const { return written_; }
    bool full() const { return written_ == out_.size(); }

private:
    bool ReadSectors(u64 sector, u32 count) {
        const u64 deviceSectors = reader_.GetSectorCount();
        // A device that reports 0 sectors is not range-checked. Subtracting instead of adding the
        // count keeps the test from wrapping.
        if (deviceSectors != 0 && (sector >= deviceSectors || deviceSectors - sector < count)) {
            return false;
        }
        work_.assign(static_cast<std::size_t>(count) * bytesPerSector_, 0);
        if (reader_.ReadSectors(work_.data(), sector, count, 0) == 0) {
            return false;
        }
        // The last sector may reach past the wanted bytes: of the 1024 bytes read for a 700-byte
        // file, 700 are copied.
        const std::size_t take = std::min(work_.size(), out_.size() - written_);
        std::memcpy(out_.data() + written_, work_.data(), take);
        written_ += take;
        return true;
    }

    ISectorReader& reader_;
    const ClusterGeometry& geometry_;
    u32 bytesPerSector_;
    std::span<u8> out_;
    std::vector<u8> work_;
    std::size_t written_ = 0;
};

}  // namespace

std::size_t ReadFileHead(ISectorReader* reader, const CFileNode* node, std::span<u8> buffer) {
    if (node == nullptr) {
        return 0;
    }
    ClusterGeometry geometry;
    if (node->GetClusterGeometry(&geometry.dataStartSector, &geometry.sectorsPerCluster) == 0) {
        return 0;
    }
    return ReadFileHead(reader, node, geometry, buffer);
}

std::size_t ReadFileHead(ISectorReader* reader, const CFileNode* node,
                         const ClusterGeometry& geometry, std::span<u8> buffer) {
    if (reader == nullptr || node == nullptr || node->properties == nullptr ||
        geometry.sectorsPerCluster == 0) {
        return 0;
    }
    const u64 size = node->properties->GetSize();
    const u32 bytesPerSector = reader->GetBytesPerSector();
    if (size == 0 || bytesPerSector == 0 || bytesPerSector > kMaxBytesPerSector) {
        return 0;
    }
    const std::unique_ptr<IDataRunList> runs(node->properties->CreateRunList());
    if (runs == nullptr) {
        return 0;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<u64>({size, kFileHeadBytes, buffer.size()}));
    HeadReader head(*reader, geometry, bytesPerSector, buffer.first(wanted));
    for (const DataRun* run = runs->FirstRun(); run != nullptr && !head.full();
         run = runs->NextRun()) {
        if (!head.ReadRun(*run)) {
            break;
        }
    }
    return head.written();
}

}  // namespace fatsift
