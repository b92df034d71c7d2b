/*
 * Picks the first cluster for an entry by probing candidates that share its low word. Revise is
 * the way in: it sends folders to ReviseFolder and files to ReviseFile, which search through Find
 * over the shared probes_ context, and then it checks the answer against the cluster limit. Each
 * result steers later ones through directory.expectedNext, the process-wide hint and
 * probes_.dirNames, so entries have to arrive in the order the directories are read.
 */
#include "revision/first_cluster_revision.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "config/search_settings.h"
#include "fat/directory_entry.h"
#include "fatsift/file_properties.h"
#include "filetype/analyser_set.h"
#include "filetype/file_type_catalogue.h"
#include "revision/next_cluster_hint.h"

namespace fatsift {

namespace {

constexpr u32 kGroup = kClusterGroupSize;
constexpr u32 kLowWordMax = 0xFFFF;
constexpr u32 kAboveFirstGroup = 0x10001;
// A folder is looked for below the hint's group only once the hint lies this far in.
constexpr u64 kFolderHintThreshold = 0x310001;

// Keeps bits 16 to 31 only, so bits of a 64-bit hint above 32 are dropped: High(0x31234) is 3.
u32 High(u64 value) {
    return static_cast<u32>(value >> 16) & 0xFFFF;
}

// With groups of 65536 clusters, InGroup(3, 0x1234) gives 0x31234; `low` must lie below the group
// size or the result lands in a later group.
u32 InGroup(u32 group, u32 low) {
    return group * kGroup + low;
}

// The text after the last '.', the whole name without one, in upper case.
std::string UpperExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    // The cast to unsigned char matters: std::toupper is undefined for the negative values that
    // bytes above 0x7F take in a signed char.
    for (char& c : extension) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return extension;
}

// Building a std::string from a null pointer is undefined, so a missing name becomes an empty one,
// which ReviseFile then leaves unrevised.
std::string NameOf(const CFATFileProperties& properties) {
    const char* name = properties.GetName();
    return name != nullptr ? name : "";
}

}  // namespace

FirstClusterRevision::FirstClusterRevision(u32 fatType, ISectorReader* device,
                                           u32 sectorsPerCluster, u64 firstDataSector,
                                           u32 bytesPerSector)
    : fat32_(fatType == kFat32), clusterBytes_(sectorsPerCluster * bytesPerSector) {
    // Outside FAT32 revise_ stays 0 and probes_ is never given a device.
    if (!fat32_) {
        return;
    }
    probes_.knownTypeNames = KnownTypeNamesForQuickSearch();
    ResetNextClusterHint();
    probes_.currentExtension.clear();
    const SearchSettings settings = ReadSearchSettings(kFat32);
    revise_ = settings.bRevise;
    lostFat32_ = settings.bLostFat32;
    SetProbeDevice(probes_, device, sectorsPerCluster, firstDataSector);
    if (revise_ != 0) {
        // A failure is tried again by each probe.
        LoadAnalysers(probes_.analysers);
    }
}

u32 FirstClusterRevision::Find(u32 start, bool& found, u32 count, bool isDirectory) {
    return FindFirstClusterQuick(probes_, start, found, count, isDirectory);
}

RevisedCluster FirstClusterRevision::Revise(std::span<u8> entry, CFATFileProperties& properties,
                                            const RevisionDirectory& directory) {
    // Kept for the end of the method: revision may overwrite the entry, and a rejected result
    // needs the old value back.
    const u32 stored = EntryFirstCluster(entry);
    // Cleared for each entry, so an entry that sets no extension is not probed with the one of the
    // file before it.
    probes_.currentExtension.clear();
    RevisedCluster result{stored, true};
    // fat32_ is tested as well because SetEnabled can switch revise_ on for a volume whose probes
    // were never set up.
    if (revise_ == 0 || !fat32_) {
        properties.SetFirstCluster(stored);
        return result;
    }
    const bool isFolder = (EntryAttributes(entry) & kAttrDirectory) != 0;
    bool found = false;
    if (isFolder) {
        result.cluster = ReviseFolder(entry, properties);
    } else {
        const FileResult file = ReviseFile(entry, properties, directory);
        result.cluster = file.cluster;
        result.confirmed = file.confirmed;
        found = file.found;
    }

    // Rounds up: with 4096-byte clusters a size of 4097 takes 2 clusters, and an empty file takes
    // 0, so `next` is then the file's own cluster.
    const u64 clusters =
        clusterBytes_ == 0 ? 0 : (properties.GetSize() + clusterBytes_ - 1) / clusterBytes_;
    const u64 next = result.cluster + clusters;
    // An unconfirmed file in the first group says little about where its neighbours lie, so it
    // leaves the hint alone. ReviseFolder sets the hint for folders itself.
    if (!isFolder && (found || result.cluster >= kAboveFirstGroup)) {
        SetNextClusterHint(next);
    }
    // Capped to 32 bits, then raised to at least the directory's own cluster. expectedNext is a
    // reference, so this reaches the caller's variable although `directory` is const.
    directory.expectedNext =
        static_cast<u32>(std::max<u64>(std::min<u64>(next, 0xFFFFFFFF), directory.ownCluster));

    // A cluster beyond the limit is given up, and the entry's bytes are put back too, so that
    // entry and properties agree.
    if (result.cluster > probes_.clusterLimit) {
        WriteEntryCluster(entry.data(), stored);
        result.cluster = stored;
    }
    properties.SetFirstCluster(result.cluster);
    return result;
}

FirstClusterRevision::FileResult FirstClusterRevision::ReviseFile(
    std::span<u8> entry, const CFATFileProperties& properties, const RevisionDirectory& directory) {
    const u32 low = EntryFirstCluster(entry);
    // A cluster above 0xFFFF still has its high word, so such an entry also leaves here as
    // confirmed.
    FileResult result{low, false, true};
    // Live entries, the most of them, leave before the name is copied.
    if (EntryFirstByte(entry) != kEntryDeletedMark || low > kLowWordMax) {
        return result;
    }
    const std::string name = NameOf(properties);
    if (name.empty()) {
        return result;
    }
    if (name.size() >= 2) {
        probes_.currentExtension = UpperExtension(name);
    }
    const u32 own = directory.ownCluster;
    const u32 expected = directory.expectedNext;
    bool found = false;
    u32 cluster = low;
    // The directory's group is the first guess only while the expected position is still in that
    // group.
    if (own != 0 && High(expected) == High(own) && !directory.marked) {
        const u32 group = High(own);
        cluster = InGroup(group, low);
        bool confirmed = false;
        // In group 0 `cluster` already equals `low`, so only a hit in another group changes it.
        if (group == 0) {
            u32 r = Find(cluster, found, probes_.groupCount, false);
            if (found && High(r) != group) {
                ResolveClusterConflict(probes_, search_, r, entry.data(), name, found, false);
                cluster = r;
                confirmed = true;
            }
        } else {
            // Searches all groups from the lowest; if nothing is found, the candidate in the
            // directory's group stays, unconfirmed.
            u32 r = Find(low, found, probes_.groupCount, false);
            if (found && High(r) != group) {
                ResolveClusterConflict(probes_, search_, r, entry.data(), name, found, false);
            }
            if (found) {
                cluster = r;
                confirmed = true;
            }
        }
        result.confirmed = confirmed;
    } else {
        // Searches from the expected group upwards, then the groups below it. With expected
        // 0x51234 and 8 groups, 3 are tried from group 5 and then 5 from group 0. The comparison
        // keeps the unsigned subtraction from wrapping.
        const u32 group = High(expected);
        const u32 rest = probes_.groupCount > group ? probes_.groupCount - group : 0;
        u32 r = Find(InGroup(group, low), found, rest, false);
        if (!found) {
            r = Find(low, found, group, false);
        }
        if (!found) {
            r = low;
            result.confirmed = false;
        }
        cluster = r;
        // Nothing was found, so a group is borrowed, in this order: the expected position, the
        // directory, the hint. With low 0x0800 and expected 0x30010 the guess is 0x30800.
        if (!found && r <= kLowWordMax) {
            if (expected >= kAboveFirstGroup) {
                cluster = InGroup(group, r);
            } else if (own >= kAboveFirstGroup && !directory.marked) {
                cluster = InGroup(High(own), r);
            } else if (r < NextClusterHint()) {
                cluster = InGroup(High(NextClusterHint()), r);
                // Marks the guess so that Revise moves the hint past this file, while `confirmed`
                // stays false.
                found = true;
            }
        }
    }
    WriteEntryCluster(entry.data(), cluster);
    result.cluster = cluster;
    result.found = found;
    return result;
}

u32 FirstClusterRevision::ReviseFolder(std::span<u8> entry, const CFATFileProperties& properties) {
    u32 cluster = EntryFirstCluster(entry);
    const std::string name = NameOf(properties);
    if (EntryFirstByte(entry) != kEntryDeletedMark) {
        // Live folders are not probed; their names are noted by cluster in the context that the
        // probes share.
        probes_.dirNames[cluster] = name;
        return cluster;
    }
    bool found = false;
    // The entry's own cluster is tried first, and the wider search runs only when it does not look
    // like a directory.
    if (LooksLikeDirectoryClusterQuick(probes_, cluster)) {
        found = true;
        ResolveClusterConflict(probes_, search_, cluster, entry.data(), name, found, true);
        return cluster;
    }
    cluster = Find(cluster, found, probes_.groupCount, true);
    if (found) {
        ResolveClusterConflict(probes_, search_, cluster, entry.data(), name, found, true);
    } else if (NextClusterHint() >= kFolderHintThreshold) {
        // Starts again in the hint's group: a hint of 0x400000 and a cluster of 0x0120 give
        // 0x400120.
        const u32 retried =
            Find(InGroup(High(NextClusterHint()), 0) + cluster, found, probes_.groupCount, true);
        if (found) {
            cluster = retried;
            WriteEntryCluster(entry.data(), cluster);
            SetNextClusterHint(cluster);
        }
    }
    return cluster;
}

}  // namespace fatsift
