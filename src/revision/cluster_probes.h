// Probes of the FAT32 first-cluster revision. A deleted FAT32 entry may have lost the high
// word of its first cluster; the candidates low word + k * 65536 are tried in turn and a
// candidate is accepted by what its first sector holds. The quick search confirms files with
// the content analysers and folders by their "." and ".." entries; the complete search's
// ways of confirming (by the host's signature index, by content marks) plug in as further
// ClusterSearch implementations.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"
#include "filetype/analyser_set.h"
#include "filetype/file_type_catalogue.h"
#include "revision/next_cluster_hint.h"

namespace fatsift {

class ISectorReader;

// Distance between two candidates for the same stored low word.
inline constexpr u32 kClusterGroupSize = 0x10000;

// What the probes know of the volume and of the entry being revised. One per search worker;
// the worker sets `currentExtension` before it probes for a file.
struct ProbeContext {
    ISectorReader* device = nullptr;
    u32 sectorsPerCluster = 1;  // 0 counts as 1
    u64 dataStart = 0;          // first sector of cluster 2
    u32 bytesPerSector = 512;
    u64 deviceSectorCount = 0;  // 0: not known, so no sector can be probed
    // Number of 65536-cluster groups of the device: how many further candidates to try.
    u32 groupCount = 35;
    // Clusters the device holds.
    u64 clusterLimit = 0;
    // Extension (without '.', any case) of the file being revised.
    std::string currentExtension;
    // Types whose files are revised (upper-case names).
    KnownTypeNames knownTypeNames;
    // First clusters claimed by revised folders and files, with their names.
    std::map<u32, std::string> dirNames;
    std::map<u32, std::string> fileNames;
    // One sector (at least kAnalysedSectorSize bytes) for the probes' reads.
    std::vector<u8> probeBuffer;
    AnalyserSet analysers;
};

// Sets the device fields of `context` as the quick search computes them: the sector size
// (512 when the device answers 0), the sector count, `groupCount` = ceiling(sectors /
// (sectors per cluster * 65536)) and `clusterLimit` = sectors / sectors per cluster. A device
// that raises an exception leaves the fields as they were. Nothing for a null device.
void SetProbeDevice(ProbeContext& context, ISectorReader* device, u32 sectorsPerCluster,
                    u64 dataStart);

// The sector a probe of `cluster` reads: dataStart + ClusterOffsetInSectors. Candidates lie up
// to a whole device's width apart, so their offset keeps the 64-bit product: one beyond the
// device then stays beyond it, where a wrapped product would bring it back onto an unrelated
// sector that a probe could accept.
u64 ProbedSectorOfCluster(const ProbeContext& context, u32 cluster);

// Stores `cluster` in a 32-byte directory entry: the high word at bytes 20-21, the low word
// at bytes 26-27. Nothing for a null entry.
void WriteEntryCluster(u8* entry, u32 cluster);

// The quick search's file probe: whether `cluster` is accepted as the first cluster of a file
// with `currentExtension`. Accepted outright when the analysers cannot be loaded (each call
// tries again) or the probe buffer cannot be had. Rejected when the cluster's first sector is
// 0, is one of the device's last 9 sectors or beyond them, or cannot be read. Otherwise the
// sector is shown to the analysers: the one keyed by its first four bytes, then those keyed
// by its first two bytes, then the list in order. A recognised type that agrees with the
// extension (ExtensionMatchesType) accepts; within the two-byte keys and within the list the
// first analyser that recognises the sector decides for its group. Last, a sector beginning
// "MZ" whose 32-bit value at 0x3C points at "PE" inside the sector is accepted whatever the
// extension. An exception from an analyser accepts.
bool ContentConfirmsFile(ProbeContext& context, u32 cluster);

// The quick search's folder probe: whether the first sector of `cluster` begins with the "."
// and ".." entries of a folder (names padded with spaces, directory attribute set). False
// without a device, for sector 0, for the device's last 10 sectors and beyond them, and when
// the read fails.
bool LooksLikeDirectoryClusterQuick(ProbeContext& context, u32 cluster);

// One way of trying the candidates of a stored cluster.
class ClusterSearch {
public:
    virtual ~ClusterSearch() = default;
    // The first accepted candidate of `start` + k * 65536, with `found` telling whether one
    // was accepted; `start` when none was.
    virtual u32 FindFirstCluster(ProbeContext& context, u32 start, bool& found, u32 count,
                                 bool isDirectory) = 0;
    // Whether the search has been asked to stop. The quick search's probes never ask.
    virtual bool StopRequested() { return false; }
};

// The quick search's candidates: up to count + 1 of them (k = 0 ... count), folders confirmed
// by LooksLikeDirectoryClusterQuick and files by ContentConfirmsFile. A file is probed only
// when `currentExtension` is a known type (IsKnownTypeExtension); otherwise `start` comes
// back unconfirmed. Candidates beyond the cluster numbers or the device end the search, and
// so does an exception, with `start`.
u32 FindFirstClusterQuick(ProbeContext& context, u32 start, bool& found, u32 count,
                          bool isDirectory);

class QuickClusterSearch final : public ClusterSearch {
public:
    u32 FindFirstCluster(ProbeContext& context, u32 start, bool& found, u32 count,
                         bool isDirectory) override {
        return FindFirstClusterQuick(context, start, found, count, isDirectory);
    }
};

// Keeps two revised entries from claiming the same first cluster. `cluster` is the candidate
// found for the entry named `name`; the names already recorded (`dirNames` for a folder,
// `fileNames` for a file) are consulted for up to 10 passes, ending early when `search` is
// asked to stop:
//   - the cluster recorded under the same name: nothing changes;
//   - recorded under another name: the next accepted candidate from cluster + 65536 (with
//     `groupCount` as count) takes its place for the next pass. When none is accepted,
//     nothing changes, unless the answer lies below NextClusterHint(): then its low word
//     under the hint's high word is looked up in the next pass (which changes something only
//     when that cluster is recorded under another name too and a later candidate is found);
//   - not recorded: the name is recorded under it.
// Unless nothing changes, `cluster` and `found` are set and the cluster is written into
// `entry` (a 32-byte directory entry, may be null).
void ResolveClusterConflict(ProbeContext& context, ClusterSearch& search, u32& cluster, u8* entry,
                            std::string_view name, bool& found, bool isDirectory);

}  // namespace fatsift
