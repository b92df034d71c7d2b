// The probe of the places where volumes usually start, as the commands use it: `scan` reports
// what it finds at once, before the full scan, and `list` and `recover` search what it finds
// on a device whose partition table is gone or names no FAT volume.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/terminal_options.h"
#include "cli/volume_targets.h"
#include "fatsift/searched_partition_info.h"
#include "host/file_device.h"
#include "host/volume_start_probe.h"

namespace fatsift {

using VolumeCandidates = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;

// The volume as a row of the scan's report: its geometry from the boot sector, and the boot
// sectors and FAT copies found as its evidence, scored as the full scan scores them.
std::unique_ptr<CFATSearchedPartitionInfo> ProbedCandidate(FileDevice& device,
                                                           const ProbedVolume& volume);

struct ProbedCandidates {
    VolumeCandidates candidates;  // best first
    bool stopped = false;         // Ctrl-C ended the probe
};

// Probes sectors [firstSector, firstSector + sectorCount) of `device`, with a progress bar
// as `terminal` wants it and Ctrl-C as a request to stop.
ProbedCandidates ProbeForCandidates(FileDevice& device, u64 firstSector, u64 sectorCount,
                                    const TerminalOptions& terminal);

// Whether the full scan's `scanned` is the volume `probed` describes: the same type, start,
// data area and cluster size.
bool SameVolume(const CFATSearchedPartitionInfo& probed, const CFATSearchedPartitionInfo& scanned);

// Puts the probed volumes before the full scan's, in the probe's order, each as the full
// scan's record of it when the scan has one (it holds the scan's evidence and is what a
// rebuild starts from; the probe's evidence and score join it), so that no volume is listed
// twice; `probed` is emptied. Returns the number of volumes that lead.
std::size_t PutProbedFirst(VolumeCandidates& probed, VolumeCandidates& scanned);

// The FAT volumes at the likely starts of the whole of `device`, as volumes for `list` and
// `recover` to search ("volume at sector 2048"); empty when none was found.
std::vector<VolumeTarget> ProbedTargets(FileDevice& device);

// "at sector 2048" or "at sectors 2048, 16065 and 81920", for messages.
std::string StartsText(const std::vector<VolumeTarget>& targets);

}  // namespace fatsift
