/*
 * Restores likely first clusters to FAT32 entries by testing the same low word in successive
 * cluster groups. PrepareCompleteRevision has to run before anything else, since its limits decide
 * which clusters may be probed. ReviseEntryCluster then takes a directory's entries in turn,
 * passes each to the file or the folder revision and vets the cluster that comes back. Beneath
 * these, the content, marks and conflict searches share one CompleteRevisionState. The current
 * extension, the expected next cluster and the process-wide hint carry over between calls, so the
 * order of entries affects the results.
 */
#include "rebuild/complete_revision.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>

#include "deepscan/content_marks.h"
#include "entry/executable_extension.h"
#include "fat/directory_entry.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "filetype/file_type_catalogue.h"
#include "revision/next_cluster_hint.h"

namespace fatsift {

namespace {

constexpr u32 kGroup = kClusterGroupSize;
// A stored cluster above this still has a high word, so the file revision leaves it as it is.
constexpr u32 kLowWordMax = 0xFFFF;
constexpr u32 kAboveFirstGroup = 0x10001;
// Candidates are sized for at most this much of the device.
constexpr u64 kRevisedBytesLimit = 0x3E80000000;
// A folder is looked for below the hint's group only once the hint lies this far in.
constexpr u64 kFolderHintThreshold = 0x310000;
// The first cluster value FAT32 reserves; every cluster of a volume lies below it.
constexpr u64 kFirstReservedCluster = 0x0FFFFFF7;
// Longest extension an executable image is looked for with.
constexpr std::size_t kExecutableExtensionLimit = 9;

// The group a cluster lies in, its k: 0x51234 gives 5. Bits above the 32nd are dropped.
u32 High(u64 value) {
    return static_cast<u32>(value >> 16) & 0xFFFF;
}

u32 InGroup(u32 group, u32 low) {
    return group * kGroup + low;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        // The cast matters: std::toupper is undefined for negative values, which a plain char
        // above 0x7F can have.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The text after the last '.', the whole name without one.
std::string ExtensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string NameOf(const CFATFileProperties& properties) {
    // A null name becomes an empty one, since a std::string must not be built from a null pointer.
    const char* name = properties.GetName();
    return name != nullptr ? name : "";
}

// Candidate k of `start`, none once it would leave the 32-bit cluster numbers.
std::optional<u32> Candidate(u32 start, u64 k) {
    // k is 64 bits wide, so the sum cannot wrap before the range check. Start 0x1234 with k = 2
    // gives 0x21234.
    const u64 candidate = start + k * kGroup;
    if (candidate > std::numeric_limits<u32>::max()) {
        return std::nullopt;
    }
    return static_cast<u32>(candidate);
}

u64 SectorOf(const CompleteRevisionState& state, u32 cluster) {
    return ProbedSectorOfCluster(state.probes, cluster);
}

bool InVolume(const CompleteRevisionState& state, u32 cluster) {
    return cluster >= 2 && cluster < state.clusterEnd;
}

bool KnownType(const CompleteRevisionState& state, const std::string& extension) {
    return IsKnownTypeExtension(state.probes.knownTypeNames, extension);
}

bool MarkedBlankThenVaried(const ContentMarks& marks, u64 sector) {
    const SectorBitmap* blank = marks.BlankSectors();
    const SectorBitmap* followOn = marks.FollowOnSectors();
    // Sector 0 has no predecessor; without the test, sector - 1 would wrap to the largest u64.
    return blank != nullptr && followOn != nullptr && sector > 0 && blank->Test(sector - 1) != 0 &&
           followOn->Test(sector) != 0;
}

// The complete search's way of trying further candidates while two entries contend for a
// cluster: by content, and for a known type not confirmed by content, by its marks. What the
// marks give only bounds the search below the hint (the content search's verdict stands).
class ConflictSearch final : public ClusterSearch {
public:
    explicit ConflictSearch(CompleteRevisionState& state) : state_(state) {}

    u32 FindFirstCluster(ProbeContext&, u32 start, bool& found, u32 count,
                         bool isDirectory) override {
        u32 result = FindFirstClusterByContent(state_, start, found, count, isDirectory);
        if (!isDirectory && !found && KnownType(state_, state_.probes.currentExtension)) {
            bool marked = false;
            // The marks are searched over all groups, not just `count` candidates. `found` stays
            // false even when they accept one, so the caller gets the cluster but no confirmation.
            const u32 byMarks =
                FindFirstClusterByMarks(state_, start, marked, state_.probes.groupCount);
            if (marked) {
                result = byMarks;
            }
        }
        return result;
    }

    bool StopRequested() override { return state_.StopRequested(); }

private:
    CompleteRevisionState& state_;
};

}  // namespace

// Sets defaults first and refines them from the device afterwards, so that a null or throwing
// device still leaves a defined state.
void PrepareCompleteRevision(CompleteRevisionState& state, const CompleteRevisionVolume& volume,
                             CompleteProbeSources sources) {
    ResetNextClusterHint();
    state.sources = std::move(sources);
    ProbeContext& probes = state.probes;
    probes.knownTypeNames = KnownTypeNamesForCompleteSearch();
    probes.currentExtension.clear();
    probes.dirNames.clear();
    probes.fileNames.clear();
    probes.device = volume.device;
    probes.sectorsPerCluster = std::max<u32>(volume.sectorsPerCluster, 1);
    probes.dataStart = volume.dataStart;
    probes.groupCount = 30;
    // While these two are 0, IsProbeableCluster refuses every cluster and ReviseEntryCluster
    // rejects every changed one. Without device figures, stored clusters therefore stand.
    probes.deviceSectorCount = 0;
    probes.clusterLimit = 0;

    const u64 spc = probes.sectorsPerCluster;
    const u64 volumeEnd = volume.volumeStart + volume.totalSectors;
    // Data clusters are numbered from 2, hence the + 2: 1000 data sectors at 8 per cluster make
    // 125 clusters, 2 to 126, and clusterEnd is 127. A volume that ends before its data start gets
    // 2, which leaves no valid cluster.
    state.clusterEnd =
        volumeEnd > volume.dataStart
            ? std::min((volumeEnd - volume.dataStart) / spc + 2, kFirstReservedCluster)
            : 2;
    if (volume.device == nullptr) {
        return;
    }
    try {
        const u32 reported = volume.device->GetBytesPerSector();
        // A reported size of 0 becomes 1 here only to keep the division below defined; the probes
        // get 512 instead.
        const u64 sectorSize = reported != 0 ? reported : 1;
        const u64 deviceSectors = volume.device->GetSectorCount();
        const u64 volumeBytes = volume.totalSectors * volume.bytesPerSectorHint;
        const u64 deviceBytes = deviceSectors * sectorSize;
        u64 limit = deviceSectors;
        if (volumeBytes < kRevisedBytesLimit && deviceBytes >= kRevisedBytesLimit) {
            limit = volume.totalSectors;
        }
        // With 512-byte sectors the cap is 524288000 sectors, which at 8 sectors per cluster makes
        // 1000 groups.
        limit = std::min(limit, kRevisedBytesLimit / sectorSize);
        const u64 groupSectors = spc * kGroup;
        // Rounded up so that a partly filled last group is tried too: 2000000 sectors at 8 per
        // cluster are 3.8 groups of 524288 sectors, so 4.
        probes.groupCount = static_cast<u32>(std::min<u64>(
            (limit + groupSectors - 1) / groupSectors, std::numeric_limits<u32>::max()));
        probes.clusterLimit = limit / spc;
        probes.deviceSectorCount = deviceSectors;
        probes.bytesPerSector = reported != 0 ? reported : 512;
        probes.probeBuffer.assign(2 * static_cast<std::size_t>(probes.bytesPerSector) + 1, 0);
    } catch (...) {
    }
}

bool IsProbeableCluster(const CompleteRevisionState& state, u32 cluster) {
    // Checked before the sector is computed, so that only cluster numbers from 2 up to the
    // volume's end are converted.
    if (!InVolume(state, cluster)) {
        return false;
    }
    const u64 sector = SectorOf(state, cluster);
    return sector != 0 && sector < state.probes.deviceSectorCount;
}

bool IsExecutableAtSector(CompleteRevisionState& state, u64 sector) {
    const ContentMarks* marks = state.sources.marks;
    const std::string& extension = state.probes.currentExtension;
    if (marks == nullptr || extension.empty() || extension.size() > kExecutableExtensionLimit) {
        return false;
    }
    const auto mark = marks->Executables().find(sector);
    // The current extension is kept in upper case, so it is lowered for this lookup. It must
    // belong to the file being revised, which ReviseDeletedFileCluster sees to.
    return mark != marks->Executables().end() &&
           IsExecutableExtension(Lower(extension), static_cast<int>(mark->second.headerKind));
}

bool LooksLikeDirectoryCluster(CompleteRevisionState& state, u32 cluster) {
    if (!IsProbeableCluster(state, cluster)) {
        return false;
    }
    if (!state.sources.hasDirectoryRecords) {
        return LooksLikeDirectoryClusterQuick(state.probes, cluster);
    }
    const u64 sector = SectorOf(state, cluster);
    const auto* firstSectors = state.sources.directoryFirstSectors;
    // The map's keys are signed, so a sector beyond the i64 range is refused before the cast could
    // turn it negative.
    return sector != state.probes.dataStart && firstSectors != nullptr &&
           sector <= static_cast<u64>(std::numeric_limits<i64>::max()) &&
           firstSectors->contains(static_cast<i64>(sector));
}

u32 FindFirstClusterByMarks(CompleteRevisionState& state, u32 start, bool& found, u32 count) {
    found = false;
    const ContentMarks* marks = state.sources.marks;
    // The text bitmap is required up front because the second pass uses it unchecked.
    if (marks == nullptr || marks->TextSectors() == nullptr || count < 1) {
        return start;
    }
    const bool executable =
        IsExecutableExtension(Lower(state.probes.currentExtension), kAnyHeaderKind);
    const auto accepted = [&](u32 cluster, bool byText) {
        const u64 sector = SectorOf(state, cluster);
        if (byText) {
            return marks->TextSectors()->Test(sector) != 0;
        }
        return executable ? IsExecutableAtSector(state, sector)
                          : MarkedBlankThenVaried(*marks, sector);
    };
    // The passes rank the evidence above the distance: an executable image at k = 5 wins over text
    // at k = 1, because text is not looked at until the first pass has failed for all candidates.
    for (const bool byText : {false, true}) {
        for (u64 k = 0; k < count; ++k) {
            const std::optional<u32> cluster = Candidate(start, k);
            if (!cluster || state.StopRequested() || !IsProbeableCluster(state, *cluster)) {
                // Ends this pass only. Candidates rise with k, so once one lies past the volume or
                // device the later ones do too.
                break;
            }
            if (accepted(*cluster, byText)) {
                found = true;
                return *cluster;
            }
        }
    }
    return start;
}

u32 FindFirstClusterByContent(CompleteRevisionState& state, u32 start, bool& found, u32 count,
                              bool isDirectory) {
    found = false;
    std::string extension;
    if (!isDirectory) {
        extension = Upper(state.probes.currentExtension);
        if (extension.empty() || !KnownType(state, extension)) {
            // Without a known type there is nothing to compare the signature index with, so the
            // marks alone decide.
            return FindFirstClusterByMarks(state, start, found, count);
        }
    }
    const SignatureIndex* signatures = state.sources.signatures;
    std::optional<u32> otherType;
    try {
        for (u64 k = 0; k < count; ++k) {
            const std::optional<u32> cluster = Candidate(start, k);
            if (!cluster || state.StopRequested() || !IsProbeableCluster(state, *cluster)) {
                break;
            }
            if (isDirectory) {
                if (LooksLikeDirectoryCluster(state, *cluster)) {
                    found = true;
                    return *cluster;
                }
                continue;
            }
            if (signatures == nullptr) {
                // Without an index no candidate of a file can be judged, so going on would find
                // nothing.
                break;
            }
            const auto type = signatures->types.find(SectorOf(state, *cluster));
            if (type == signatures->types.end()) {
                continue;
            }
            if (ExtensionMatchesType(extension, type->second)) {
                found = true;
                return *cluster;
            }
            // Overwritten by each later mismatch. If k = 1 and k = 3 hold other types and nothing
            // agrees, k = 3 is returned; an agreeing type at k = 4 would still win.
            otherType = *cluster;
        }
    } catch (...) {
    }
    // Also reached after a stop request or an exception, so a mismatch noted before then still
    // counts as found.
    if (otherType) {
        found = true;
        return *otherType;
    }
    return start;
}

void ResolveCompleteClusterConflict(CompleteRevisionState& state, u32& cluster, u8* entry,
                                    const CFATFileProperties& properties, bool& found,
                                    bool isDirectory) {
    // The shared resolver does the work and asks this object for further candidates, which is how
    // the complete search's evidence takes part. `cluster` and `found` may both differ afterwards,
    // so callers must read them again.
    ConflictSearch search(state);
    ResolveClusterConflict(state.probes, search, cluster, entry, NameOf(properties), found,
                           isDirectory);
}

FileRevision ReviseDeletedFileCluster(CompleteRevisionState& state, std::span<u8> entry,
                                      const CFATFileProperties& properties,
                                      const DeletedFileContext& context) {
    FileRevision result;
    if (entry.size() < kDirEntrySize) {
        return result;
    }
    const u32 low = EntryFirstCluster(entry);
    result.cluster = low;
    // Cleared before any early return, so that no later probe sees the previous file's extension.
    state.probes.currentExtension.clear();
    if (EntryFirstByte(entry) != kEntryDeletedMark || low > kLowWordMax) {
        return result;
    }
    const std::string name = NameOf(properties);
    if (name.empty()) {
        return result;
    }
    // A one-character name leaves the extension empty, which sends the file to the marks. A longer
    // name without a dot serves as its own extension.
    if (name.size() >= 2) {
        state.probes.currentExtension = Upper(ExtensionOf(name));
    }
    const u32 groups = state.probes.groupCount;
    const u32 expected = context.expectedNext;
    const u32 own = context.ownCluster;
    bool found = false;
    bool unchanged = false;
    u32 cluster = low;

    // The previous file ended in the directory's group, so this one is presumed to lie there as
    // well. With own 0x30010, expected 0x30200 and low word 0x0500, the fallback is 0x30500; a
    // match there is taken directly, while one in another group first goes through conflict
    // resolution.
    if (expected != 0 && High(expected) == High(own) && !context.revised) {
        const u32 group = High(own);
        cluster = InGroup(group, low);
        // From the first group on: in group 0 that is the cluster itself.
        u32 r = FindFirstClusterByContent(state, low, found, groups, false);
        if (!found) {
            unchanged = true;
        } else if (High(r) != group) {
            ResolveCompleteClusterConflict(state, r, entry.data(), properties, found, false);
            cluster = r;
        } else if (group == 0) {
            unchanged = true;
        } else {
            cluster = r;
        }
    } else {
        const u32 group = High(own);
        const u32 first = InGroup(group, low);
        // With the directory in group 5 of 8 and low word 0x1234, the first search tries 0x51234
        // to 0x71234 and the second 0x01234 to 0x41234. A directory group beyond the last leaves
        // the first search empty instead of wrapping.
        const u32 rest = groups > group ? groups - group : 0;
        u32 r = FindFirstClusterByContent(state, first, found, rest, false);
        if (!found) {
            r = FindFirstClusterByContent(state, low, found, group, false);
        }
        if (!found) {
            r = low;
            // For a known type the content search does not consult the marks, so they are asked
            // here. Other files have already been through them in the searches above.
            if (KnownType(state, state.probes.currentExtension)) {
                bool marked = false;
                const u32 byMarks = FindFirstClusterByMarks(state, low, marked, groups);
                if (marked) {
                    r = byMarks;
                    found = true;
                }
            }
        }
        // Settled before the placement below, so a cluster that is merely placed in a group is
        // still reported as unchanged.
        unchanged = !found;
        cluster = r;
        if (!found && r <= kLowWordMax) {
            if (own >= kAboveFirstGroup) {
                cluster = InGroup(group, r);
            } else if (expected >= kAboveFirstGroup && !context.revised) {
                cluster = InGroup(High(expected), r);
            } else if (r < NextClusterHint()) {
                // With a hint of 0x42000, low word 0x1234 is placed at 0x41234.
                cluster = InGroup(High(NextClusterHint()), r);
                found = true;
            }
        }
    }
    WriteEntryCluster(entry.data(), cluster);
    result.cluster = cluster;
    result.found = found;
    result.unchanged = unchanged;
    return result;
}

u32 ReviseDirectoryCluster(CompleteRevisionState& state, std::span<u8> entry,
                           const CFATFileProperties& properties, bool& found) {
    found = false;
    if (entry.size() < kDirEntrySize) {
        return 0;
    }
    const u32 stored = EntryFirstCluster(entry);
    if (EntryFirstByte(entry) != kEntryDeletedMark) {
        // A live folder's cluster is taken as stored. Its name goes into the probe state that
        // conflict resolution also works on.
        state.probes.dirNames[stored] = NameOf(properties);
        return stored;
    }
    u32 cluster = stored;
    // The stored number is tried first, so a folder that is still readable there is not moved to
    // another group unless conflict resolution does so.
    if (LooksLikeDirectoryCluster(state, cluster)) {
        found = true;
        ResolveCompleteClusterConflict(state, cluster, entry.data(), properties, found, true);
    } else {
        cluster = FindFirstClusterByContent(state, cluster, found, state.probes.groupCount, true);
        if (found) {
            ResolveCompleteClusterConflict(state, cluster, entry.data(), properties, found, true);
        } else if (NextClusterHint() > kFolderHintThreshold) {
            // Starts in the hint's own group and goes up: a stored 0x0200 with a hint of 0x350000
            // resumes at 0x350200. No search is made if that would exceed 32 bits.
            const std::optional<u32> below = Candidate(cluster, High(NextClusterHint()));
            bool retried = false;
            const u32 again = below ? FindFirstClusterByContent(state, *below, retried,
                                                                state.probes.groupCount, true)
                                    : cluster;
            if (retried) {
                cluster = again;
                found = true;
                // ReviseEntryCluster moves the hint for files only, so a folder found this way
                // sets it here.
                SetNextClusterHint(cluster);
            }
        }
    }
    if (cluster != stored) {
        WriteEntryCluster(entry.data(), cluster);
    }
    return cluster;
}

CompleteRevisedCluster ReviseEntryCluster(CompleteRevisionState& state, std::span<u8> entry,
                                          CFATFileProperties& properties,
                                          const CompleteRevisionDirectory& directory,
                                          u32 bytesPerCluster) {
    CompleteRevisedCluster result;
    if (entry.size() < kDirEntrySize) {
        return result;
    }
    const u32 stored = EntryFirstCluster(entry);
    const bool isFolder = (EntryAttributes(entry) & kAttrDirectory) != 0;
    u32 cluster = stored;
    if (isFolder) {
        bool found = false;
        cluster = ReviseDirectoryCluster(state, entry, properties, found);
    } else {
        const FileRevision file = ReviseDeletedFileCluster(
            state, entry, properties,
            {directory.expectedNext, directory.ownCluster, directory.revised});
        cluster = file.cluster;
        result.changed = !file.unchanged;
    }
    // A cluster outside the volume, or the directory's own, is no file's: the entry keeps
    // what it holds.
    const bool rejected =
        cluster != stored && (!InVolume(state, cluster) || cluster > state.probes.clusterLimit ||
                              cluster == directory.ownCluster);
    // The revision has already written its choice into the entry, so the stored cluster must be
    // written back. This has to come before the steps below, which compute the expected cluster
    // and the hint from the cluster that is kept.
    if (rejected) {
        cluster = stored;
        result.changed = false;
        WriteEntryCluster(entry.data(), stored);
    }

    // Rounded up: 10000 bytes at 4096 per cluster take 3 clusters. An empty file takes none, so
    // the next one is expected at the same cluster.
    const u64 clusters =
        bytesPerCluster == 0 ? 0 : (properties.GetSize() + bytesPerCluster - 1) / bytesPerCluster;
    const u64 next = cluster + clusters;
    // `directory` is const, but expectedNext is a reference, so this updates the caller's variable
    // for the next entry. The value is capped at 32 bits and does not fall below the directory's
    // cluster: a file ending at 0x503 in directory 0x20010 gives 0x20010.
    directory.expectedNext = static_cast<u32>(
        std::max<u64>(std::min<u64>(next, std::numeric_limits<u32>::max()), directory.ownCluster));
    if (!isFolder && InVolume(state, cluster) && (result.changed || cluster >= kAboveFirstGroup)) {
        SetNextClusterHint(next);
    }
    properties.SetFirstCluster(cluster);
    result.cluster = cluster;
    return result;
}

}  // namespace fatsift
