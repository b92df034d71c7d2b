// The quick search's first-cluster revision. Deleting a file on FAT32 may clear the high word
// of its entry's first cluster; the candidates low word + k * 65536 are then tried and one is
// chosen by what its first sector holds (content analysers for files, "." and ".." for
// folders), guided by where the directory and the files before it lie.
#pragma once

#include <span>

#include "fatsift/types.h"
#include "revision/cluster_probes.h"

namespace fatsift {

class CFATFileProperties;
class ISectorReader;

// The first cluster chosen for one entry.
struct RevisedCluster {
    u32 cluster = 0;
    // False for a deleted file whose cluster no probe confirmed: the caller then lists it at
    // its other likely clusters as well.
    bool confirmed = true;
};

// What the directory being read tells the revision.
struct RevisionDirectory {
    // The directory's own first cluster; 0 for a deleted generated folder.
    u32 ownCluster = 0;
    // The directory is deleted and generated.
    bool marked = false;
    // Where the next file is expected to start; starts as ownCluster and is kept up to date.
    u32& expectedNext;
};

class FirstClusterRevision {
public:
    // Revision runs only on FAT32 volumes and only with the "bRevise" setting (read here from
    // Config.dat, default on). For FAT32 it also resets the process-wide next-cluster hint,
    // sizes the candidate groups from `device` and loads the content analysers.
    FirstClusterRevision(u32 fatType, ISectorReader* device, u32 sectorsPerCluster,
                         u64 firstDataSector, u32 bytesPerSector);

    bool enabled() const { return revise_ != 0; }
    // Overrides the setting (tests).
    void SetEnabled(bool on) { revise_ = on ? 1 : 0; }
    u32 lostFat32() const { return lostFat32_; }
    ProbeContext& probes() { return probes_; }

    // The first cluster of the decoded entry `entry` (32 bytes, rewritten when a cluster is
    // revised), set on `properties` as well. Without revision the entry's own cluster.
    RevisedCluster Revise(std::span<u8> entry, CFATFileProperties& properties,
                          const RevisionDirectory& directory);

private:
    struct FileResult {
        u32 cluster = 0;
        bool found = false;
        bool confirmed = true;
    };

    FileResult ReviseFile(std::span<u8> entry, const CFATFileProperties& properties,
                          const RevisionDirectory& directory);
    u32 ReviseFolder(std::span<u8> entry, const CFATFileProperties& properties);
    u32 Find(u32 start, bool& found, u32 count, bool isDirectory);

    u32 revise_ = 0;
    u32 lostFat32_ = 0;
    bool fat32_ = false;
    u32 clusterBytes_ = 0;
    ProbeContext probes_;
    QuickClusterSearch search_;
};

}  // namespace fatsift
