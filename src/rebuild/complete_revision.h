// The complete search's FAT32 first-cluster revision. A deleted FAT32 entry may have lost the
// high word of its first cluster; the candidates low word + k * 65536 are judged by what the
// scan learnt of their first sectors, without reading the device for files: the type the
// host's signature index found there, and the content marks (blank and follow-on sectors,
// text, executable images). Folders are judged by the scan's first directory sectors, or by
// reading "." and "..", and two revised entries are kept from claiming the same cluster.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <utility>

#include "fatsift/types.h"
#include "revision/cluster_probes.h"

namespace fatsift {

class CFATFileProperties;
class ContentMarks;
class ISectorReader;
struct SignatureIndex;

// What the scan left for the probes; none owned, each may be null.
struct CompleteProbeSources {
    // Sector -> type code of the content the host found there.
    const SignatureIndex* signatures = nullptr;
    const ContentMarks* marks = nullptr;
    // The first directory sectors the scan found, with their "." and ".." clusters.
    const std::map<i64, std::pair<u32, u32>>* directoryFirstSectors = nullptr;
    // Whether the scan recorded any directory sector: only then is a folder judged by
    // directoryFirstSectors instead of by reading its first sector.
    bool hasDirectoryRecords = false;
    // The tree builder's stop query; empty never stops.
    std::function<bool()> stopRequested;
};

// Where the volume lies, as the tree builder knows it.
struct CompleteRevisionVolume {
    ISectorReader* device = nullptr;
    u32 sectorsPerCluster = 1;  // 0 counts as 1
    u64 volumeStart = 0;
    u64 dataStart = 0;     // first sector of cluster 2
    u64 totalSectors = 0;  // the volume's, counted from volumeStart
    u32 bytesPerSectorHint = 512;
};

// The probes' state for one tree builder.
struct CompleteRevisionState {
    ProbeContext probes;
    CompleteProbeSources sources;
    // Cluster numbers from 2 up to (not including) clusterEnd lie in the volume; no other
    // candidate is probed or kept.
    u64 clusterEnd = 0;

    bool StopRequested() const { return sources.stopRequested && sources.stopRequested(); }
};

// Sets the state up for one volume: resets the process-wide next-cluster hint, takes the
// complete search's known types, and sizes the candidates. The sector limit is the device's
// sector count, or the volume's when the volume is below 250 GiB on a device of at least
// that, capped at 250 GiB; `groupCount` = ceiling(limit / (sectors per cluster * 65536)),
// `clusterLimit` = limit / sectors per cluster, and `clusterEnd` follows from the volume's
// end. A device that raises an exception leaves the groups at their default.
void PrepareCompleteRevision(CompleteRevisionState& state, const CompleteRevisionVolume& volume,
                             CompleteProbeSources sources);

// Whether `cluster` lies in the volume (2 <= cluster < clusterEnd) and its first sector on the
// device; a probe of any other cluster reads nothing and accepts nothing.
bool IsProbeableCluster(const CompleteRevisionState& state, u32 cluster);

// Whether the content marks record an executable image starting at `sector` whose header
// kind the current extension (at most 9 characters) belongs to.
bool IsExecutableAtSector(CompleteRevisionState& state, u64 sector);

// Whether `cluster` begins a folder: with the scan's directory records, when its first sector
// is one of the first directory sectors found (never the data start, where the root lies);
// without them, when that sector begins with "." and "..".
bool LooksLikeDirectoryCluster(CompleteRevisionState& state, u32 cluster);

// The first of `count` candidates from `start` that the content marks accept for a file:
// first pass, an executable image for an executable extension, else a sector that follows a
// blank one and begins with varied bytes; second pass, a sector of text. `found` tells
// whether one was accepted; `start` comes back when none was. Nothing without the marks'
// text bitmap or with a count of 0.
u32 FindFirstClusterByMarks(CompleteRevisionState& state, u32 start, bool& found, u32 count);

// The first of `count` candidates from `start` accepted by content. A folder is accepted by
// LooksLikeDirectoryCluster. A file with a known type is accepted where the signature index
// records a type its extension agrees with; failing that, the last candidate where some other
// type was recorded is taken. A file of another or no extension goes to
// FindFirstClusterByMarks. The search ends at a stop request and at the first candidate
// outside the volume or the device.
u32 FindFirstClusterByContent(CompleteRevisionState& state, u32 start, bool& found, u32 count,
                              bool isDirectory);

// Keeps two revised entries named differently from one cluster (see the revision's
// ResolveClusterConflict); a file whose later candidates content does not confirm may still
// be placed by its content marks. `entry` (32 bytes, may be null) takes a cluster that is
// set.
void ResolveCompleteClusterConflict(CompleteRevisionState& state, u32& cluster, u8* entry,
                                    const CFATFileProperties& properties, bool& found,
                                    bool isDirectory);

// What the tree builder tells the revision of a deleted file entry.
struct DeletedFileContext {
    // The cluster expected after the previous file; 0 when none is.
    u32 expectedNext = 0;
    // The cluster of the directory holding the entry.
    u32 ownCluster = 0;
    // The directory's entries were revised once already (a generated folder re-read).
    bool revised = false;
};

// The result of revising one file entry's cluster.
struct FileRevision {
    u32 cluster = 0;
    bool found = false;
    // No probe confirmed a change: the entry's cluster stands, or was only placed by where
    // the directory lies.
    bool unchanged = true;
};

// Revises the first cluster of a deleted file entry (first byte 0xE5, a stored cluster below
// 65536, a named `properties`); any other entry comes back as stored and unchanged. The
// candidates are tried in the group of the expected cluster when it shares the directory's
// group, else from the directory's group on and then below it, and last by content marks;
// an unconfirmed cluster is placed in the directory's group, the expected cluster's or the
// hint's. The chosen cluster is written into `entry`.
FileRevision ReviseDeletedFileCluster(CompleteRevisionState& state, std::span<u8> entry,
                                      const CFATFileProperties& properties,
                                      const DeletedFileContext& context);

// Revises the first cluster of a folder entry. A deleted one is confirmed where it lies, else
// looked for among its candidates, and then below the hint's group; a live one records its
// name under its cluster. `found` tells whether a cluster was confirmed. A cluster that
// changes is written into `entry`.
u32 ReviseDirectoryCluster(CompleteRevisionState& state, std::span<u8> entry,
                           const CFATFileProperties& properties, bool& found);

// The directory being parsed, as one entry's revision sees it.
struct CompleteRevisionDirectory {
    // The directory's own cluster, or the lost parent's cluster when that is larger.
    u32 ownCluster = 0;
    // The directory's entries were revised once already.
    bool revised = false;
    // Where the next file of the directory is expected, 0 while nowhere yet; kept up to date
    // here from one entry to the next.
    u32& expectedNext;
};

// One entry's revised first cluster.
struct CompleteRevisedCluster {
    u32 cluster = 0;
    // A file whose cluster the revision changed: the caller lists it at its stored cluster as
    // well.
    bool changed = false;
};

// Revises the first cluster of the decoded entry `entry` (32 bytes) for the parse of a
// directory: ReviseDirectoryCluster for a folder, ReviseDeletedFileCluster for a file; then
// moves the expected cluster past the file (`bytesPerCluster` per cluster), moves the next-
// cluster hint after a file that changed or lies beyond the first group, and keeps the stored
// cluster when the revised one lies outside the volume, beyond `clusterLimit` or on the
// directory's own cluster. The result is set on `properties` and in `entry`. For FAT32 volumes
// with revision enabled; the caller decides.
CompleteRevisedCluster ReviseEntryCluster(CompleteRevisionState& state, std::span<u8> entry,
                                          CFATFileProperties& properties,
                                          const CompleteRevisionDirectory& directory,
                                          u32 bytesPerCluster);

}  // namespace fatsift
