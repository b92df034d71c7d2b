// The texts handed to ReleaseTrace (platform/trace.h). Those with conversions are formats.
#pragma once

namespace fatsift {

// Neither the boot sector nor its backup could be read and recognised.
inline constexpr const char* kTraceReadDbrFailed = "Failed to read DBR information!";

// Why the boot sector at a sector was refused, before kTraceReadDbrFailed; arguments: the
// sector (u64, as unsigned long long) and the reason.
inline constexpr const char* kTraceBootSectorRefused = "Boot sector at sector %llu refused: %s";

// A file's contiguous run would end beyond the volume.
inline constexpr const char* kTraceFileOverflowsPartition = "File overflows partition!";

// A directory buffer ends with bytes left unparsed; argument: their count (int).
inline constexpr const char* kTraceUnprocessedBuffer = "Found unproessed buffer, lengh:%d bytes";

// A long-name entry that no short entry closed; argument: its position (int).
inline constexpr const char* kTraceUnprocessedLongName =
    "Unporcessed long file name directory entry at %d";

// A directory read ends before its end on an entry that is not empty; arguments: the
// entry's offset in the read (unsigned), the read's first sector (unsigned long long).
inline constexpr const char* kTraceThirdDotEntry =
    "Directory read ends at a third dot entry: offset %u of the read from sector %llu";
inline constexpr const char* kTraceInvalidEntryEndsRead =
    "Directory read ends at an entry it cannot take: offset %u of the read from sector %llu";

// A directory is not read because its first entries do not fit; argument: its first cluster
// (unsigned).
inline constexpr const char* kTraceSubfolderWithoutDotEntries =
    "Directory at cluster %u is not read: it does not open with \".\" and \"..\"";
inline constexpr const char* kTraceRootWithDotEntries =
    "Root directory at cluster %u is not read: it opens with \".\" or \"..\"";

// A generated folder gives way to a named one with the same first cluster; arguments: the
// generated name, its first cluster, the named folder's name, its first cluster.
inline constexpr const char* kTraceReplaceTempDirectory =
    "Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!";

// Two live folders claim the same first cluster (seven tab characters in the middle).
inline constexpr const char* kTraceDuplicateLiveDirectory =
    "Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first "
    "cluster number!";

// The search's chain walks have taken all the steps it allows (once per search).
inline constexpr const char* kTraceChainStepsSpent =
    "Chain step limit reached: the files still to walk are taken as contiguous";

// The search has looked up as many table entries for its deleted files' clusters as it
// allows (once per search).
inline constexpr const char* kTraceClusterUseChecksSpent =
    "Cluster check limit reached: the deleted files still to walk are not checked for reuse";

}  // namespace fatsift
