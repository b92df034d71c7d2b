// Runs the quick search over the volumes `list` and `recover` chose, one after another, with
// a progress bar and Ctrl-C as a request to stop.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "cli/terminal_options.h"
#include "cli/tree_output.h"
#include "cli/volume_targets.h"
#include "host/volume_search.h"

namespace fatsift {

struct ScannedVolume {
    const VolumeTarget* target = nullptr;
    // The volume as the view the search read (sectors of the opened device).
    ISectorReader* device = nullptr;
    ListedVolume listed;
    VolumeSearchResult result;
    // No volume is handed over after this one.
    bool last = false;
};

struct ScanOutcome {
    std::size_t searched = 0;  // volumes whose search found a FAT volume
    bool interrupted = false;  // Ctrl-C came; the volumes after that one were not searched
};

// Searches each target of `located` (whose device must be set) and hands each searched volume
// to `onVolume` while its device is still open. A volume the search does not take is
// reported to `err` and skipped. Several volumes get a path prefix ("/partition-2"). Each
// volume's tree holds `contents`.
ScanOutcome ScanVolumes(LocatedTargets& located, const std::string& image,
                        const TerminalOptions& terminal, std::ostream& err,
                        const std::function<void(ScannedVolume&)>& onVolume,
                        TreeContents contents = {});

}  // namespace fatsift
