// `list --deep` and `recover --deep`: a scan of every sector as `fatsift scan` makes it, then
// the rebuild of each volume chosen from its report, handed over as `list` and `recover`
// handle a volume of the quick search.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/scan_command.h"
#include "cli/terminal_options.h"
#include "cli/volume_scan.h"
#include "cli/volume_targets.h"

namespace CLI {
class App;
}

namespace fatsift {

struct DeepSelection {
    bool enabled = false;
    std::optional<SectorRange> range;
    bool allCandidates = false;
    // The volume's number in the scan's report; every volume when unset.
    std::optional<int> volume;
    // --scan FILE: the saved scan used instead of a scan.
    std::string savedScan;
};

// Adds --deep, and --range, --all-candidates and --volume, which need it, to `command`
// (whose --partition and --offset AddVolumeSelectionOptions added: they choose the region
// scanned then).
void AddDeepOptions(CLI::App& command, DeepSelection& deep);

// The one line `list` and `recover` add when they found no FAT volume by its boot sector.
void SuggestDeep(const std::string& path, std::ostream& err);

// The options of the scan that --deep makes.
ScanOptions DeepScanOptionsOf(const VolumeSelection& selection, const DeepSelection& deep,
                              const TerminalOptions& terminal);

struct DeepOutcome {
    // Set when the command ends before any volume is handed over (already reported): 3 when
    // the image cannot be read, 2 for a region outside it or a --volume beyond the report, 1
    // when the scan found no volume, 130 when Ctrl-C stopped the scan.
    std::optional<int> exitStatus;
    ScanOutcome volumes;  // the volumes rebuilt, and whether Ctrl-C stopped the work
    u32 bytesPerSector = 512;
};

// Scans the region chosen (progress on `err`, the scan's report of the volumes found on `err`
// too), then rebuilds each chosen volume with a progress bar and hands it to `onVolume`, with
// a device that reads the volume's sectors. Ctrl-C during a rebuild keeps the tree built so
// far: that volume is handed over marked incomplete and the volumes after it are not rebuilt.
// Ctrl-C during the scan ends the command after the scan's report (status 130). Each tree
// holds `contents`.
DeepOutcome RunDeepVolumes(const ScanOptions& options, const DeepSelection& deep, std::ostream& err,
                           const std::function<void(ScannedVolume&)>& onVolume,
                           TreeContents contents = {});

}  // namespace fatsift
