/*
 * Turns a deep scan into rebuilt volume trees. The option helpers fill a DeepSelection,
 * DeepScanOptionsOf merges it with the ordinary volume selection, and RunDeepVolumes opens a
 * DeviceScan, probes it, runs it and rebuilds the chosen candidates one after another. A tree goes
 * to the caller's callback with a view of that volume's sectors. The order matters: the probe
 * comes before the scan, and a rebuild needs the session that Run leaves in the DeviceScan.
 * Endings before the rebuild loop are returned in exitStatus, which stays unset once the loop has
 * run.
 */
#include "cli/deep_volumes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include "cli/device_scan.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/size_text.h"
#include "fatsift/fatsift.h"
#include "host/partition_view.h"
#include "host/rebuild_collector.h"

namespace fatsift {

namespace {

std::string Plural(u64 count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The hit count and the list of kept sectors are separate records and may differ, so the larger
// one is taken: 12 hits with 10 sectors listed gives 12.
u64 DirectoriesRecorded(const CFATSearchedPartitionInfo& candidate) {
    return std::max<u64>(candidate.directoryHits, candidate.directorySectors.size());
}

// The rebuild's bar: the share of the directories the scan recorded that the rebuild has
// rebuilt, with the time spent, and then the entries of the finished tree as they are handed
// over.
class RebuildProgress {
public:
    // The clock starts at construction, so one object serves one rebuild; the bar is shared and
    // must outlive it.
    RebuildProgress(ProgressBar& bar, std::string label, u64 directories)
        : bar_(bar), label_(std::move(label)), directories_(directories) {}

    void Percent(u64 percent) {
        // Clamped so that neither the bar nor the directory count derived from it can pass the
        // whole.
        percent_ = std::min<u64>(percent, 100);
        Working();
    }
    // Redraws with the last percentage known, so it can be called between reports just to move the
    // time on. The directory count is an estimate from the percentage: 30 percent of 250
    // directories shows "about 75 of 250 directories".
    void Working() {
        const auto seconds =
            static_cast<u64>(std::chrono::duration<double>(Clock::now() - start_).count());
        bar_.Update(label_, static_cast<double>(percent_) / 100,
                    "about " + std::to_string(directories_ * percent_ / 100) + " of " +
                        Plural(directories_, "directory", "directories") + ", " +
                        DurationText(seconds));
    }
    void Listed(u64 entries) { bar_.Update(label_, 1, Plural(entries, "entry", "entries")); }

private:
    using Clock = std::chrono::steady_clock;
    ProgressBar& bar_;
    std::string label_;
    u64 directories_;
    u64 percent_ = 0;
    Clock::time_point start_ = Clock::now();
};

// True when the evidence holds neither a boot sector (a FAT32 backup counts as one) nor a copy of
// the FAT. One such flag is enough to make it false. The result becomes a warning on the error
// stream and a field of the listing.
bool ClusterSizeGuessed(const CFATSearchedPartitionInfo& candidate) {
    constexpr u32 kBootSectors =
        kEvidenceFat12Boot | kEvidenceFat16Boot | kEvidenceFat32Boot | kEvidenceFat32BackupBoot;
    constexpr u32 kFatCopies = kEvidenceFirstFat | kEvidenceSecondFat;
    return (candidate.evidenceFlags & (kBootSectors | kFatCopies)) == 0;
}

VolumeTarget TargetOf(const CFATSearchedPartitionInfo& candidate, std::size_t number) {
    VolumeTarget target;
    target.heading = "volume " + std::to_string(number);
    // Relative to the opened device, as the rebuild and the PartitionView expect; ListedOf makes
    // the absolute number for display.
    target.firstSector = candidate.startSector;
    target.sectorCount = candidate.totalSectors;
    return target;
}

ListedVolume ListedOf(const VolumeTarget& target, const CFATSearchedPartitionInfo& candidate,
                      std::size_t number, FileDevice& device, bool several) {
    ListedVolume listed;
    listed.heading = target.heading;
    // The device's base is added so that the listing counts from the start of the image: with a
    // base of 63, a volume at device sector 2048 is listed at 2111.
    listed.firstSector = device.GetBaseSector() + candidate.startSector;
    listed.sectorCount = candidate.totalSectors;
    listed.bytesPerSector = device.GetBytesPerSector();
    // With several volumes in one listing the prefix keeps equal paths apart, as in "/volume-2"; a
    // single volume needs none.
    listed.pathPrefix = several ? "/volume-" + std::to_string(number) : "";
    listed.rebuilt =
        ListedVolume::Rebuilt{.number = number,
                              .score = candidate.score,
                              .evidence = EvidenceText(candidate),
                              .dataStartSector = device.GetBaseSector() + candidate.dataStartSector,
                              .sectorsPerCluster = candidate.sectorsPerCluster,
                              .directoriesRecorded = DirectoriesRecorded(candidate),
                              .clusterSizeGuessed = ClusterSizeGuessed(candidate)};
    return listed;
}

}  // namespace

void AddDeepOptions(CLI::App& command, DeepSelection& deep) {
    CLI::Option* flag = command.add_flag(
        "--deep", deep.enabled,
        "Scan every sector for volumes, also those whose boot sector is lost, and rebuild "
        "their trees from what the scan finds (as 'fatsift scan' reports them)");
    CLI::Option* range =
        AddRangeOption(command, deep.range,
                       "With --deep: scan only COUNT sectors from sector FIRST of the image")
            ->needs(flag);
    // A range and a partition or offset are rival ways to choose the region, so they cannot be
    // combined. The lookup gives null for an option that the command does not have, and it finds
    // only options added before this call.
    for (const char* name : {"--partition", "--offset"}) {
        if (CLI::Option* other = command.get_option_no_throw(name)) {
            range->excludes(other);
        }
    }
    command
        .add_flag("--all-candidates", deep.allCandidates,
                  "With --deep: keep every hypothesis of the scan, weak ones too")
        ->needs(flag);
    command
        .add_option("--volume", deep.volume,
                    "With --deep: only volume N of the scan's report (numbered as 'fatsift "
                    "scan' prints them)")
        ->check(CLI::PositiveNumber)
        ->needs(flag);
    AddSavedScanLoadOption(command, deep.savedScan, flag);
}

void SuggestDeep(const std::string& path, std::ostream& err) {
    err << "fatsift: " << path
        << ": --deep scans every sector and can find volumes whose boot sector is lost\n";
}

ScanOptions DeepScanOptionsOf(const VolumeSelection& selection, const DeepSelection& deep,
                              const TerminalOptions& terminal) {
    ScanOptions options;
    options.path = selection.path;
    options.sectorSize = selection.sectorSize;
    options.sectorSizeGiven = selection.sectorSizeGiven;
    options.range = deep.range;
    options.partition = selection.partition;
    options.offsetSectors = selection.offsetSectors;
    options.allCandidates = deep.allCandidates;
    // Only the saved scan to load is set here; the other members of options.saved keep their
    // defaults.
    options.saved.load = deep.savedScan;
    options.terminal = terminal;
    options.medium = selection.medium;
    return options;
}

DeepOutcome RunDeepVolumes(const ScanOptions& options, const DeepSelection& deep, std::ostream& err,
                           const std::function<void(ScannedVolume&)>& onVolume,
                           TreeContents contents) {
    DeepOutcome outcome;
    const std::string prefix = "fatsift: " + options.path + ": ";
    int exitStatus = 0;
    // Open has already reported the problem when it returns null, so only the status is passed on.
    const std::unique_ptr<DeviceScan> scan = DeviceScan::Open(options, err, exitStatus);
    if (scan == nullptr) {
        outcome.exitStatus = exitStatus;
        return outcome;
    }
    FileDevice& device = scan->device();
    outcome.bytesPerSector = device.GetBytesPerSector();
    FatsiftDiscardDiagnostics(options.terminal.debug ? 0 : 1);
    InstallInterruptHandler();
    // The volumes are numbered as `fatsift scan` numbers them: those found by probing first.
    scan->Probe(err);
    // Run is skipped after a stopped probe, so there is no session and the report shows just what
    // the probe found.
    if (scan->result().stopped) {
        PrintScanReport(options, *scan, err);
        err << prefix << "interrupted: the probe was stopped; nothing was rebuilt\n";
        outcome.exitStatus = kExitInterrupted;
        return outcome;
    }
    if (!scan->Run(err)) {
        outcome.exitStatus = kExitUsage;
        return outcome;
    }
    // Checked after Run returned true, because a false return can also leave the session null and
    // has its own status.
    if (scan->session() == nullptr || !scan->result().created) {
        err << prefix << "cannot create the searcher\n";
        outcome.exitStatus = kExitDeviceError;
        return outcome;
    }
    PrintScanReport(options, *scan, err);
    ReportScanReadErrors(options, *scan, err);
    // Bound only after Run: result() refers to the probe's result until a session exists and to
    // the session's from then on. The reference stays usable because scan lives to the end of this
    // method.
    const auto& candidates = scan->result().candidates;
    if (scan->result().stopped) {
        err << prefix << "interrupted: the scan was stopped; nothing was rebuilt\n";
        outcome.exitStatus = kExitInterrupted;
        return outcome;
    }
    if (candidates.empty()) {
        outcome.exitStatus = kExitNoFatVolume;
        return outcome;
    }
    std::vector<std::size_t> chosen;
    if (deep.volume) {
        const auto number = static_cast<std::size_t>(*deep.volume);
        // Volume numbers start at 1, so a number equal to the size is the last volume: with 3
        // candidates, 3 is accepted and 4 is refused.
        if (number > candidates.size()) {
            err << prefix << "no volume " << number << ": the scan found "
                << Plural(candidates.size(), "volume", "volumes") << '\n';
            outcome.exitStatus = kExitUsage;
            return outcome;
        }
        chosen.push_back(number);
    } else {
        for (std::size_t number = 1; number <= candidates.size(); ++number) {
            chosen.push_back(number);
        }
    }
    // Depends on the volumes chosen, not on those found: --volume 2 out of 5 gives paths without a
    // prefix.
    const bool several = chosen.size() > 1;
    ProgressBar bar(WantsProgressBar(options.terminal));
    for (const std::size_t number : chosen) {
        CFATSearchedPartitionInfo& candidate = *candidates[number - 1];
        const VolumeTarget target = TargetOf(candidate, number);
        RebuildProgress progress(bar, "Rebuilding " + target.heading,
                                 DirectoriesRecorded(candidate));
        RebuildCollector collector;
        if (bar.active()) {
            collector.onNode = [&progress](u64 entries) { progress.Listed(entries); };
        }
        RebuildHooks hooks;
        if (bar.active()) {
            hooks.progress = [&progress](u64 percent) { progress.Percent(percent); };
        }
        u64 queries = 0;
        // The counter limits redrawing to one in 1024 queries, while the interrupt flag is still
        // looked at on every query.
        hooks.stopRequested = [&] {
            // The time shown moves on between the rebuild's reports.
            if (bar.active() && ++queries % 1024 == 0) {
                progress.Working();
            }
            return InterruptRequested();
        };
        // The device's counter runs on across volumes, so the difference gives this rebuild's own
        // failures: 3 before and 5 after means 2.
        const u64 readErrorsBefore = device.ReadErrorCount();
        const bool built =
            scan->session()->Rebuild(candidate, device, collector, &collector, hooks);
        // The bar goes before anything is written to err, so that messages do not land on its
        // line.
        bar.Clear();
        // Kept in one variable so that the listing's complete flag and the result's stopped flag
        // agree even if Ctrl-C comes between them.
        const bool stopped = InterruptRequested();
        if (!built) {
            err << prefix << target.heading << ": the rebuild gave no tree for this volume\n";
        } else {
            PartitionView view(device, candidate.startSector, candidate.totalSectors);
            ScannedVolume scanned;
            // target, device and the tree's surroundings are locals of this loop pass; the
            // pointers in scanned are good only until onVolume returns.
            scanned.target = &target;
            scanned.last = number == chosen.back();
            scanned.device = &view;
            scanned.listed = ListedOf(target, candidate, number, device, several);
            scanned.listed.complete = !stopped;
            scanned.listed.readErrors = device.ReadErrorCount() - readErrorsBefore;
            scanned.result.stopped = stopped;
            scanned.result.tree = collector.TakeTree(contents, candidate.startSector);
            if (scanned.listed.rebuilt->clusterSizeGuessed) {
                err << prefix << "warning: " << target.heading << ": " << kClusterSizeGuessWarning
                    << '\n';
            }
            if (scanned.listed.readErrors > 0) {
                err << prefix << "warning: " << target.heading << ": "
                    << Plural(scanned.listed.readErrors, "read", "reads")
                    << " of the image failed; what lies there is missing from the listing\n";
            }
            // Volumes that gave no tree are not counted.
            ++outcome.volumes.searched;
            onVolume(scanned);
        }
        // The flag is asked for again because Ctrl-C may have come while onVolume was working;
        // that volume stays marked complete, but the loop ends.
        if (stopped || InterruptRequested()) {
            outcome.volumes.interrupted = true;
            break;
        }
    }
    return outcome;
}

}  // namespace fatsift
