/*
 * Recovers the lost high half of a first cluster by reading the first sector of candidate clusters
 * and judging its bytes. SetProbeDevice has to fill the context first; FindFirstClusterQuick then
 * steps through the candidates and asks the folder or the file probe about them, and
 * ResolveClusterConflict moves an entry on when another name already holds its cluster. The probes
 * share the context's one buffer, so two of them must not run on the same context at once.
 */
#include "revision/cluster_probes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "fat/directory_entry.h"
#include "fatsift/boot_sector.h"
#include "fatsift/raw_file_info.h"
#include "fatsift/sector_reader.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

// Sectors at the end of the device that are never probed.
constexpr u64 kDeviceTailSectors = 10;
constexpr u32 kPeHeaderPointerOffset = 0x3C;
constexpr u32 kMaxPassesPerConflict = 10;

// SetProbeDevice divides by this value, so 0 must not get through.
u32 EffectiveSectorsPerCluster(u32 sectorsPerCluster) {
    return sectorsPerCluster == 0 ? 1 : sectorsPerCluster;
}

// The device's sector size, falling back on the context's and then on 512.
u32 DeviceSectorSize(const ProbeContext& context) {
    const u32 fromDevice = context.device->GetBytesPerSector();
    if (fromDevice != 0) {
        return fromDevice;
    }
    return context.bytesPerSector != 0 ? context.bytesPerSector : kAnalysedSectorSize;
}

// Makes room for one sector of `sectorSize` bytes (and never less than an analyser may read)
// and clears it.
std::span<u8> PrepareProbeBuffer(ProbeContext& context, u32 sectorSize) {
    // The device writes a whole sector of its own size and an analyser may read
    // kAnalysedSectorSize bytes, so the buffer has to cover the larger of them.
    const std::size_t size =
        std::max<std::size_t>({sectorSize, context.bytesPerSector, kAnalysedSectorSize});
    // May reallocate, which invalidates a span returned by an earlier call.
    context.probeBuffer.assign(size, 0);
    return context.probeBuffer;
}

// Reads `sector` into the prepared buffer; false when the read fails or raises.
bool ReadProbeSector(ProbeContext& context, u64 sector) {
    try {
        return context.device->ReadSectors(context.probeBuffer.data(), sector, 1, 0) != 0;
    } catch (...) {
        return false;
    }
}

// Not recognised and disagreeing are kept apart because the first lets the next analyser of a
// group be asked, while the second ends the group.
enum class Verdict { kNotRecognised, kAgrees, kDisagrees };

Verdict Ask(IContentAnalyser* analyser, const u8* sector, std::string_view extension) {
    // A fresh record for each question keeps one analyser's answer from showing up in the next
    // one's.
    CRawFileInfo info;
    if (analyser->Analyse(sector, &info) == 0) {
        return Verdict::kNotRecognised;
    }
    return ExtensionMatchesType(extension, info.typeCode) ? Verdict::kAgrees : Verdict::kDisagrees;
}

// The first analyser of [first, last) that recognises the sector decides for the group.
template <typename Iterator, typename Project>
bool FirstRecogniserAgrees(Iterator first, Iterator last, Project analyserOf, const u8* sector,
                           std::string_view extension) {
    for (; first != last; ++first) {
        const Verdict verdict = Ask(analyserOf(*first), sector, extension);
        if (verdict != Verdict::kNotRecognised) {
            return verdict == Verdict::kAgrees;
        }
    }
    return false;
}

// A disagreement closes its own stage but not the whole test: the next stage is still asked. Both
// keys are little-endian, so a sector starting 50 4B 03 04 is looked up as 0x04034B50 and then as
// 0x4B50.
bool AnalysersAgree(const AnalyserSet& set, const u8* sector, std::string_view extension) {
    const u32 magic32 = LoadLe32(sector);
    const u16 magic16 = LoadLe16(sector);
    if (const auto keyed = set.map.find(magic32); keyed != set.map.end()) {
        if (Ask(keyed->second, sector, extension) == Verdict::kAgrees) {
            return true;
        }
    }
    const auto [first, last] = set.multimap.equal_range(magic16);
    const auto second = [](const auto& element) { return element.second; };
    if (FirstRecogniserAgrees(first, last, second, sector, extension)) {
        return true;
    }
    const auto self = [](IContentAnalyser* analyser) { return analyser; };
    return FirstRecogniserAgrees(set.list.begin(), set.list.end(), self, sector, extension);
}

bool BeginsExecutable(std::span<const u8> sector, u32 sectorSize) {
    if (sector.size() < kPeHeaderPointerOffset + 4 || sector[0] != 'M' || sector[1] != 'Z') {
        return false;
    }
    // Held in 64 bits so that adding 2 to a pointer near 0xFFFFFFFF cannot wrap past the bound. In
    // a 512-byte sector 510 is the last offset that passes, with "PE" in the final two bytes.
    const u64 peOffset = LoadLe32(sector.data() + kPeHeaderPointerOffset);
    return peOffset + 2 <= sectorSize && sector[peOffset] == 'P' && sector[peOffset + 1] == 'E';
}

// `name` must fit in kEntryNameLength bytes, as it is copied unchecked. The whole padded field is
// compared, so ".." does not pass for ".".
bool IsDotEntry(std::span<const u8> entry, std::string_view name) {
    char padded[kEntryNameLength];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name.data(), name.size());
    return std::memcmp(entry.data(), padded, sizeof padded) == 0 &&
           (entry[kEntryAttributesOffset] & kAttrDirectory) != 0;
}

}  // namespace

void SetProbeDevice(ProbeContext& context, ISectorReader* device, u32 sectorsPerCluster,
                    u64 dataStart) {
    if (device == nullptr) {
        return;
    }
    try {
        // Both device queries come before the first assignment, so an exception from either cannot
        // leave the context half updated.
        const u32 bytesPerSector = device->GetBytesPerSector();
        const u64 sectorCount = device->GetSectorCount();
        const u32 spc = EffectiveSectorsPerCluster(sectorsPerCluster);
        const u64 groupSectors = static_cast<u64>(spc) * kClusterGroupSize;
        // Rounds up so that a partly filled last group counts: 2,000,000 sectors at 8 per cluster
        // make groups of 524,288 sectors, hence 4 groups, and a clusterLimit of 250,000.
        const u64 groups = (sectorCount + groupSectors - 1) / groupSectors;
        context.device = device;
        context.sectorsPerCluster = spc;
        context.dataStart = dataStart;
        context.bytesPerSector = bytesPerSector != 0 ? bytesPerSector : kAnalysedSectorSize;
        context.deviceSectorCount = sectorCount;
        context.groupCount =
            static_cast<u32>(std::min<u64>(groups, std::numeric_limits<u32>::max()));
        context.clusterLimit = sectorCount / spc;
    } catch (...) {
    }
}

u64 ProbedSectorOfCluster(const ProbeContext& context, u32 cluster) {
    return context.dataStart +
           ClusterOffsetInSectors(cluster, EffectiveSectorsPerCluster(context.sectorsPerCluster));
}

void WriteEntryCluster(u8* entry, u32 cluster) {
    if (entry == nullptr) {
        return;
    }
    // Cluster 0x00051234 is stored as high word 0x0005 and low word 0x1234.
    StoreLe16(entry + kEntryClusterHighOffset, static_cast<u16>(cluster >> 16));
    StoreLe16(entry + kEntryClusterLowOffset, static_cast<u16>(cluster));
}

bool ContentConfirmsFile(ProbeContext& context, u32 cluster) {
    // Comes before the device check, so without analysers a candidate is accepted even when no
    // device is set.
    if (!LoadAnalysers(context.analysers)) {
        return true;
    }
    if (context.device == nullptr) {
        return false;
    }
    const u64 sector = ProbedSectorOfCluster(context, cluster);
    // The comparison with the sector count must come first, or the unsigned subtraction would
    // wrap. With 1,000 sectors, 990 is still probed and 991 is not.
    if (sector == 0 || sector > context.deviceSectorCount ||
        context.deviceSectorCount - sector < kDeviceTailSectors) {
        return false;
    }
    u32 sectorSize = 0;
    std::span<u8> buffer;
    try {
        sectorSize = DeviceSectorSize(context);
        buffer = PrepareProbeBuffer(context, sectorSize);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the cluster, so it accepts; another failure
        // here, such as the device raising when asked for its sector size, rejects.
        return true;
    } catch (...) {
        return false;
    }
    if (!ReadProbeSector(context, sector)) {
        return false;
    }
    try {
        if (AnalysersAgree(context.analysers, buffer.data(), context.currentExtension)) {
            return true;
        }
    } catch (...) {
        return true;
    }
    return BeginsExecutable(buffer, sectorSize);
}

bool LooksLikeDirectoryClusterQuick(ProbeContext& context, u32 cluster) {
    if (context.device == nullptr) {
        return false;
    }
    const u64 sector = ProbedSectorOfCluster(context, cluster);
    // One sector stricter than the file probe: with 1,000 sectors, 989 is the last one probed.
    if (sector == 0 || sector >= context.deviceSectorCount ||
        context.deviceSectorCount - sector <= kDeviceTailSectors) {
        return false;
    }
    std::span<u8> buffer;
    try {
        buffer = PrepareProbeBuffer(context, DeviceSectorSize(context));
    } catch (...) {
        return false;
    }
    if (!ReadProbeSector(context, sector)) {
        return false;
    }
    return IsDotEntry(buffer.subspan(0, kDirEntrySize), ".") &&
           IsDotEntry(buffer.subspan(kDirEntrySize, kDirEntrySize), "..");
}

u32 FindFirstClusterQuick(ProbeContext& context, u32 start, bool& found, u32 count,
                          bool isDirectory) {
    found = false;
    if (!isDirectory && !IsKnownTypeExtension(context.knownTypeNames, context.currentExtension)) {
        return start;
    }
    try {
        // `k` is 64 bits wide, so a candidate past the 32-bit range is noticed instead of wrapping
        // to a low cluster. Start 0x1234 with count 2 tries 0x1234, 0x11234 and 0x21234; count 0
        // tries the start alone.
        for (u64 k = 0; k <= count; ++k) {
            const u64 candidate = start + k * kClusterGroupSize;
            if (candidate > std::numeric_limits<u32>::max()) {
                break;
            }
            const u32 cluster = static_cast<u32>(candidate);
            const bool accepted = isDirectory ? LooksLikeDirectoryClusterQuick(context, cluster)
                                              : ContentConfirmsFile(context, cluster);
            if (accepted) {
                found = true;
                return cluster;
            }
            // Candidates only move further into the device.
            if (ProbedSectorOfCluster(context, cluster) >= context.deviceSectorCount) {
                break;
            }
        }
    } catch (...) {
    }
    return start;
}

void ResolveClusterConflict(ProbeContext& context, ClusterSearch& search, u32& cluster, u8* entry,
                            std::string_view name, bool& found, bool isDirectory) {
    // Folders and files are recorded apart, so a folder and a file holding the same cluster do not
    // conflict.
    std::map<u32, std::string>& claimed = isDirectory ? context.dirNames : context.fileNames;
    u32 candidate = cluster;
    // Starts true because the caller passes a candidate that was already found; later it holds the
    // outcome of the latest search.
    bool accepted = true;
    // A pass may run a whole search with device reads, so the cap bounds the work when many
    // claimed clusters follow one another.
    for (u32 pass = 0; pass < kMaxPassesPerConflict && !search.StopRequested(); ++pass) {
        const auto owner = claimed.find(candidate);
        if (owner == claimed.end()) {
            // A candidate built from the hint was not confirmed by a probe, so it is neither
            // recorded nor written.
            if (!accepted) {
                return;
            }
            claimed.emplace(candidate, std::string(name));
            break;
        }
        if (owner->second == name) {
            return;
        }
        if (candidate > std::numeric_limits<u32>::max() - kClusterGroupSize) {
            return;  // no later candidate exists
        }
        // Example: "B" arrives with 0x1234, which "A" holds. The search starts at 0x11234 and
        // accepts, say, 0x21234; if that is free, the next pass records it for "B".
        const u32 next = search.FindFirstCluster(context, candidate + kClusterGroupSize, accepted,
                                                 context.groupCount, isDirectory);
        if (accepted) {
            candidate = next;
        } else if (next >= NextClusterHint()) {
            return;
        } else {
            // With a hint of 0x0003ABCD and `next` 0x00021234, the cluster looked up next is
            // 0x00031234.
            const u32 hintHigh = static_cast<u32>(NextClusterHint()) & 0xFFFF0000u;
            candidate = hintHigh | (next & 0xFFFFu);
        }
    }
    // The caller's cluster, flag and entry are first touched here, so the early returns above
    // leave all three as they were.
    if (accepted) {
        cluster = candidate;
        found = true;
        WriteEntryCluster(entry, candidate);
    }
}

}  // namespace fatsift
