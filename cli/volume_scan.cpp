/*
 * Searches the chosen volumes one at a time and passes each success to the caller's callback.
 * Every target gets its own view of the shared device, is searched through it, and is then probed
 * again, either to explain a refusal or to fill in the listing's details. A volume that fails is
 * reported and the loop goes on; only an interrupt ends it early.
 */
#include "cli/volume_scan.h"

#include <ostream>

#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/volume_probe.h"
#include "fatsift/result_codes.h"
#include "host/partition_view.h"

namespace fatsift {

namespace {

std::string EntriesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

}  // namespace

// The ScannedVolume passed to `onVolume` points to a view local to the loop and to an element of
// `located.targets`. The callback must therefore finish with the device before it returns.
ScanOutcome ScanVolumes(LocatedTargets& located, const std::string& image,
                        const TerminalOptions& terminal, std::ostream& err,
                        const std::function<void(ScannedVolume&)>& onVolume,
                        TreeContents contents) {
    ScanOutcome outcome;
    FileDevice& device = *located.device;
    // Counts the chosen targets, not the successes, so paths keep their prefix even if only one
    // volume can be searched.
    const bool several = located.targets.size() > 1;
    ProgressBar bar(WantsProgressBar(terminal));
    const std::string prefix = "fatsift: " + image + ": ";
    for (const VolumeTarget& target : located.targets) {
        PartitionView view(device, target.firstSector, target.sectorCount);
        const std::string label = "Searching " + target.heading;
        // Shared by both hooks through references: each updates its own value and redraws the bar
        // with the other's latest.
        u64 percent = 0;
        std::size_t nodes = 0;
        VolumeSearchHooks hooks;
        hooks.stopRequested = [] { return InterruptRequested(); };
        if (bar.active()) {
            hooks.progress = [&](u64 done) {
                percent = done;
                bar.Update(label, static_cast<double>(percent) / 100, EntriesText(nodes));
            };
            hooks.nodeFound = [&](std::size_t count) {
                nodes = count;
                bar.Update(label, static_cast<double>(percent) / 100, EntriesText(nodes));
            };
        }
        // The device's count runs on across volumes, so the difference is this volume's share: 3
        // before and 5 after means 2. It is taken before the probes below, whose failed reads are
        // thus left out.
        const u64 readErrorsBefore = device.ReadErrorCount();
        ScannedVolume scanned;
        scanned.target = &target;
        scanned.last = &target == &located.targets.back();
        scanned.device = &view;
        scanned.result = SearchVolume(view, hooks, contents);
        bar.Clear();
        const u64 readErrors = device.ReadErrorCount() - readErrorsBefore;
        // The result code gives no reason, so the volume is probed again to word one. The general
        // text covers the case where that probe finds nothing to refuse.
        if (scanned.result.resultCode == kResultNoBootSector) {
            const std::string why = RefusalText(ProbeVolume(view));
            err << prefix << target.heading << ": "
                << (why.empty() ? "the search found no FAT16 or FAT32 volume" : why) << '\n';
        } else if (scanned.result.resultCode != kResultOk) {
            // The stream belongs to the caller, so decimal output is restored after the
            // hexadecimal code.
            err << prefix << target.heading << ": the search failed (result 0x" << std::hex
                << scanned.result.resultCode << std::dec << ")\n";
        } else {
            ++outcome.searched;
            ListedVolume& listed = scanned.listed;
            listed.heading = target.heading;
            listed.partitionNumber = target.partitionNumber;
            listed.partitionKind = target.partitionKind;
            listed.firstSector = view.GetBaseSector();
            listed.sectorCount = view.GetSectorCount();
            listed.bytesPerSector = device.GetBytesPerSector();
            // If this second reading fails, the volume is still listed, without a geometry.
            if (const VolumeProbe probe = ProbeVolume(view);
                probe.outcome == ProbeOutcome::kFound) {
                listed.geometry = probe.geometry;
                listed.backupBootSector = probe.usedBackup;
            }
            listed.complete = !scanned.result.stopped;
            listed.readErrors = readErrors;
            listed.deletedFoldersCutShort = scanned.result.deletedFoldersCutShort;
            listed.pathPrefix = several ? "/" + VolumeFolderName(target) : "";
            if (readErrors > 0) {
                err << prefix << "warning: " << target.heading << ": " << readErrors
                    << (readErrors == 1 ? " read" : " reads")
                    << " of the image failed; what lies there is missing from the listing\n";
            }
            // Comes before the interrupt test, so a volume whose search was stopped is still
            // handed over, with `complete` false.
            onVolume(scanned);
        }
        // Ctrl-C during the second of three volumes leaves the third unsearched.
        if (InterruptRequested()) {
            outcome.interrupted = true;
            break;
        }
    }
    return outcome;
}

}  // namespace fatsift
