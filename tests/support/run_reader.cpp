/*
 * Rebuilds a file's contents by walking its data runs in order, turning each run into a sector
 * range and appending what the device returns until the file's size is reached. A failure on the
 * way drops the partial result and gives null. BytesMatch then takes that optional result as it
 * is, so a failed read shows up as a failed assertion.
 */
#include "support/run_reader.h"

#include <algorithm>
#include <memory>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"

namespace fatsift::testing {

namespace {

constexpr u64 kSectorsPerRead = 128;

// Appends up to `wanted` bytes of `sectors` sectors from `firstSector` to `out`.
bool AppendSectors(ISectorReader& device, u64 firstSector, u64 sectors, u64 wanted,
                   std::vector<u8>& out) {
    // A zero sector size would divide by zero in the rounding below.
    const u32 sectorSize = device.GetBytesPerSector();
    if (sectorSize == 0) {
        return false;
    }
    std::vector<u8> buffer;
    while (sectors > 0 && wanted > 0) {
        // Rounds the bytes still wanted up to whole sectors: 1000 bytes at 512 per sector need 2
        // sectors, of which 1000 of the 1024 bytes are kept. The cap of 128 bounds the buffer and
        // lets the count fit the 32-bit argument.
        const u64 count =
            std::min({sectors, kSectorsPerRead, (wanted + sectorSize - 1) / sectorSize});
        buffer.resize(count * sectorSize);
        if (device.ReadSectors(buffer.data(), firstSector, static_cast<u32>(count), 0) == 0) {
            return false;
        }
        const u64 taken = std::min<u64>(wanted, buffer.size());
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
        wanted -= taken;
        firstSector += count;
        sectors -= count;
    }
    return true;
}

}  // namespace

std::optional<std::vector<u8>> ReadThroughRuns(ISectorReader& device, const CFileNode& node,
                                               u64 dataStartSector, u32 sectorsPerCluster) {
    const IFileProperties* properties = node.properties;
    // The size is checked before anything is reserved, so a corrupt entry cannot cause a huge
    // allocation.
    if (properties == nullptr || properties->GetSize() > kMaxReadBackBytes) {
        return std::nullopt;
    }
    const u64 size = properties->GetSize();
    std::vector<u8> bytes;
    if (size == 0) {
        return bytes;
    }
    const std::unique_ptr<IDataRunList> runs(properties->CreateRunList());
    const u64 sectorSize = device.GetBytesPerSector();
    if (runs == nullptr || sectorsPerCluster == 0 || sectorSize == 0) {
        return std::nullopt;
    }
    const u64 deviceSectors = device.GetSectorCount();
    const u64 clusterBytes = sectorSize * sectorsPerCluster;
    bytes.reserve(size);
    for (const DataRun& run : runs->Runs()) {
        // With 10000 bytes wanted and 4096-byte clusters, a run of 2 gives 8192 bytes and leaves
        // 1808 for the next; a run of 3 or more is cut to 10000. Comparing by division keeps the
        // product from overflowing.
        const u64 wanted = size - bytes.size();
        if (wanted == 0) {
            break;
        }
        // A run's length comes from disk: never let it size anything beyond what is wanted.
        const u64 runBytes =
            run.length > wanted / clusterBytes ? wanted : run.length * clusterBytes;
        // Tested before the range checks because this start is a marker, not a cluster position.
        if (run.start == kSparseStart) {
            bytes.resize(bytes.size() + runBytes, 0);
            continue;
        }
        if (run.start < 0) {
            return std::nullopt;
        }
        const u64 start = static_cast<u64>(run.start);
        // The inner minimum stops the subtraction wrapping when the data area begins past the
        // device's end. Bounding the start also keeps the multiplication below from overflowing.
        // With 10000 sectors, data at 2000 and 8 per cluster, a start of 1001 is refused.
        if (start >
            (deviceSectors - std::min(deviceSectors, dataStartSector)) / sectorsPerCluster) {
            return std::nullopt;
        }
        const u64 firstSector = dataStartSector + start * sectorsPerCluster;
        const u64 sectors = (runBytes + sectorSize - 1) / sectorSize;
        if (!AppendSectors(device, firstSector, sectors, runBytes, bytes)) {
            return std::nullopt;
        }
    }
    // Runs are capped at what is wanted, so a difference here means they ended too early.
    if (bytes.size() != size) {
        return std::nullopt;
    }
    return bytes;
}

::testing::AssertionResult BytesMatch(const std::optional<std::vector<u8>>& actual,
                                      const std::vector<u8>& expected) {
    if (!actual) {
        return ::testing::AssertionFailure() << "the runs could not be read back";
    }
    // The four-iterator form stops at the shorter end, so 3 bytes matching the start of 5 report a
    // difference at byte 3.
    const auto mismatch =
        std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
    if (mismatch.first == actual->end() && mismatch.second == expected.end()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actual->size() << " bytes read back, " << expected.size()
           << " expected, first difference at byte " << (mismatch.first - actual->begin());
}

std::optional<std::vector<u8>> ReadThroughRuns(ISectorReader& device, const CollectedTree& tree,
                                               const CollectedNode& node) {
    return ReadThroughRuns(device, *node.node, tree.dataStartSector(), tree.sectorsPerCluster());
}

}  // namespace fatsift::testing
