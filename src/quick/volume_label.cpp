#include "quick/volume_label.h"

#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "entry/entry_plausibility.h"
#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "fatsift/sector_reader.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr u32 kFirstReservedCluster = 0x0FFFFFF0;
// A FAT directory holds at most 65536 entries, so a root chain longer than that many bytes
// is damage, not a directory: the search ends there.
constexpr u64 kLargestDirectoryBytes = 65536 * kDirEntrySize;

// Reads `count` sectors at `first`; empty on failure.
std::vector<u8> ReadSectors(ISectorReader& device, u64 first, u32 count) {
    const u64 bytes = u64{count} * device.GetBytesPerSector();
    if (bytes == 0) {
        return {};
    }
    std::vector<u8> buffer(bytes);
    if (device.ReadSectors(buffer.data(), first, count, 0) == 0) {
        return {};
    }
    return buffer;
}

// The label among the entries of one chunk of a root directory: entries are examined in
// order up to the first one that fails the validity test; deleted entries are passed over.
// Empty optional when the chunk holds no label entry.
std::optional<std::string> FindLabel(std::span<const u8> chunk) {
    for (std::size_t offset = 0; offset + kDirEntrySize <= chunk.size(); offset += kDirEntrySize) {
        const std::span<const u8> entry = chunk.subspan(offset, kDirEntrySize);
        if (!IsPlausibleEntry(EntryCursor::Checked(entry), false)) {
            return std::nullopt;
        }
        if (IsDeletedEntry(entry) || !IsVolumeLabelEntry(entry)) {
            continue;
        }
        return entry[0] != 0 ? FormatShortName(entry, true) : std::string();
    }
    return std::nullopt;
}

}  // namespace

std::string ReadVolumeLabel(ISectorReader& device, const BootSectorInfo& boot, u64 volumeStart) {
    const u32 sectorSize = device.GetBytesPerSector();
    const u32 sectorsPerCluster = boot.SectorsPerCluster();
    if (sectorSize == 0 || sectorsPerCluster == 0) {
        return {};
    }
    const u32 rootSectors = u32{boot.RootEntryCount()} * kDirEntrySize / sectorSize;
    if (rootSectors == 0) {
        return {};
    }
    const u64 rootStart =
        volumeStart + boot.ReservedSectors() + u32{boot.NumberOfFats()} * boot.SectorsPerFat();
    const u32 chunks = (rootSectors - 1) / sectorsPerCluster + 1;
    for (u32 chunk = 0; chunk < chunks; ++chunk) {
        const std::vector<u8> bytes =
            ReadSectors(device, rootStart + u64{chunk} * sectorsPerCluster, sectorsPerCluster);
        if (std::optional<std::string> label = FindLabel(bytes)) {
            return *label;
        }
    }
    return {};
}

std::string ReadVolumeLabel32(ISectorReader& device, const BootSectorInfo& boot, u64 volumeStart) {
    const VolumeGeometry geometry = ComputeGeometry(boot, volumeStart);
    const u32 clusterBytes = geometry.ClusterBytes();
    const u32 entriesPerChunk = clusterBytes / 4;
    if (entriesPerChunk == 0) {
        return {};
    }
    // The FAT is read a cluster's worth of sectors at a time, and only when the chunk changes.
    const u64 fatChunks =
        (u64{geometry.sectorsPerFat} + geometry.sectorsPerCluster - 1) / geometry.sectorsPerCluster;
    std::vector<u8> fatChunk;
    u64 loadedChunk = ~u64{0};
    std::unordered_set<u32> visited;

    const u64 mostClusters = kLargestDirectoryBytes / clusterBytes + 1;
    u32 cluster = geometry.rootCluster;
    while (cluster > 1 && cluster < kFirstReservedCluster && visited.size() < mostClusters &&
           visited.insert(cluster).second) {
        const std::vector<u8> bytes =
            ReadSectors(device, geometry.FirstSectorOfCluster(cluster), geometry.sectorsPerCluster);
        if (std::optional<std::string> label = FindLabel(bytes)) {
            return *label;
        }
        const u64 chunk = cluster / entriesPerChunk;
        if (chunk >= fatChunks) {
            break;  // the link would lie beyond the FAT
        }
        if (chunk != loadedChunk) {
            fatChunk =
                ReadSectors(device, geometry.firstFatSector + chunk * geometry.sectorsPerCluster,
                            geometry.sectorsPerCluster);
            if (fatChunk.empty()) {
                break;
            }
            loadedChunk = chunk;
        }
        cluster = LoadLe32(fatChunk.data() + u64{cluster % entriesPerChunk} * 4);
    }
    return {};
}

}  // namespace fatsift
