/*
 * Opens an image, settles which sectors to scan and runs the searcher over them, keeping both for
 * later rebuilds. Open yields a DeviceScan only when device, region and saved scan, if one is
 * asked for, are all usable. Probe then collects likely volumes, and Run either replays a saved
 * scan on the device itself or streams the sectors past the content analysers into a
 * DeepScanSession. With a saved scan to write, the same SavedScan object is filled by the session
 * and written by a ScanSaver before, during and after the scan. Probe's candidates are finally put
 * ahead of the session's own.
 */
#include "cli/device_scan.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/size_text.h"
#include "cli/volume_probing.h"
#include "cli/volume_targets.h"
#include "fatsift/fatsift.h"
#include "host/module_folder.h"

namespace fatsift {

namespace {

struct ChosenRegion {
    std::optional<ScanRegion> region;  // unset when the command must end
    int exitStatus = 0;                // then: why (already reported)
};

// The first choice that is set wins: partition, then range, then offset, and otherwise the whole
// device. The region counts sectors of the opened device, not of the image file.
ChosenRegion ChooseRegion(const ScanOptions& options, FileDevice& device, std::ostream& err) {
    const std::string prefix = "fatsift: " + options.path + ": ";
    const u64 sectors = device.GetSectorCount();
    if (options.partition) {
        ChosenPartition chosen = ChoosePartition(options.path, device, *options.partition, err);
        if (!chosen.target) {
            return {.region = std::nullopt, .exitStatus = chosen.exitStatus};
        }
        return {.region = ScanRegion{chosen.target->firstSector, chosen.target->sectorCount,
                                     chosen.target->heading}};
    }
    if (options.range) {
        const SectorRange range = *options.range;
        // Must come before the subtraction below, which would wrap around for a start beyond the
        // end.
        if (range.first >= sectors) {
            err << prefix << "range starts at sector " << range.first << ", at or beyond the end ("
                << sectors << " sectors)\n";
            return {.region = std::nullopt, .exitStatus = kExitUsage};
        }
        // Compares counts rather than adding first and count, so a huge count cannot overflow.
        // With 1000 sectors, a range of 200 from sector 900 is cut to 100 and headed "sectors
        // 900-999".
        const u64 count = std::min(range.count, sectors - range.first);
        if (count < range.count) {
            err << prefix << "warning: the range is cut at the end of the image, after " << count
                << (count == 1 ? " sector\n" : " sectors\n");
        }
        return {.region = ScanRegion{range.first, count,
                                     "sectors " + std::to_string(range.first) + "-" +
                                         std::to_string(range.first + count - 1)}};
    }
    // The device was opened at the offset already, so the region begins at its sector 0; adding
    // the offset here would apply it twice.
    if (options.offsetSectors) {
        return {.region =
                    ScanRegion{0, sectors, "offset " + std::to_string(*options.offsetSectors)}};
    }
    return {.region = ScanRegion{0, sectors, "whole device"}};
}

// "1.2 GiB of 4.0 GiB, 850.3 MiB/s, 0:03 left".
class ScanProgressText {
public:
    std::string Detail(u64 done, u64 total) const {
        std::string text = SizeText(done) + " of " + SizeText(total);
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // No rate in the first half second, when it would jump about, nor with nothing done, when
        // a rate of zero would be the divisor of the time left.
        if (done == 0 || seconds < 0.5) {
            return text;
        }
        // An average since the start, not the current speed: 100 MiB in 2 seconds gives 50 MiB/s,
        // and 200 MiB more then shows as 4 seconds left.
        const double rate = static_cast<double>(done) / seconds;
        text += ", " + SizeText(static_cast<u64>(rate)) + "/s";
        if (done < total) {
            text += ", " +
                    DurationText(static_cast<u64>(static_cast<double>(total - done) / rate)) +
                    " left";
        }
        return text;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

// Announces each FAT32 volume once, as soon as the scan reads its boot sector or its backup:
// "found a FAT32 volume at sector 2048: 1.9 GiB, 32 KiB clusters".
class FoundVolumeReport {
public:
    FoundVolumeReport(std::string prefix, u64 baseSector, u32 sectorSize)
        : prefix_(std::move(prefix)), baseSector_(baseSector), sectorSize_(sectorSize) {}

    void Report(const FoundVolumeInfo& volume, std::ostream& err) {
        // A negative start is treated as the device's first sector. The base is added before the
        // lookup, so the set holds absolute sector numbers.
        const u64 start = baseSector_ + static_cast<u64>(std::max<i64>(volume.startSector, 0));
        // A boot sector and its backup lead to the same start, and insert tells whether that start
        // is new.
        if (!announced_.insert(start).second) {
            return;
        }
        err << prefix_ << "found a FAT32 volume at sector " << start << ": "
            << SizeText(volume.totalSectors * sectorSize_) << ", "
            << ClusterSizeText(u64{volume.sectorsPerCluster} * sectorSize_) << " clusters"
            << (volume.foundByBackup != 0 ? " (by its backup boot sector)" : "") << '\n';
    }

    // A volume the report already holds is not announced again.
    void Announced(u64 start) { announced_.insert(start); }

private:
    std::string prefix_;
    u64 baseSector_;
    u32 sectorSize_;
    std::set<u64> announced_;
};

}  // namespace

std::unique_ptr<DeviceScan> DeviceScan::Open(const ScanOptions& options, std::ostream& err,
                                             int& exitStatus) {
    OpenedImage opened = OpenImage(
        options.path,
        {.sectorSize = options.sectorSize, .offsetSectors = options.offsetSectors.value_or(0)},
        options.sectorSizeGiven, err);
    if (opened.device == nullptr) {
        exitStatus = opened.exitStatus;
        return nullptr;
    }
    // An image file whose boot sector declares larger sectors is scanned at that size.
    if (!options.sectorSizeGiven && !options.offsetSectors) {
        // Zero means that no other size is to be used. The image is opened afresh at the declared
        // size, and this happens before the region is chosen because sector numbers and counts
        // depend on the size.
        if (const u32 declared = DeclaredSectorSize(*opened.device); declared != 0) {
            opened = OpenImage(options.path, {.sectorSize = declared, .sectorSizeGiven = true},
                               false, err);
            if (opened.device == nullptr) {
                exitStatus = opened.exitStatus;
                return nullptr;
            }
        }
    }
    const ChosenRegion chosen = ChooseRegion(options, *opened.device, err);
    if (!chosen.region) {
        exitStatus = chosen.exitStatus;
        return nullptr;
    }
    ScanRegion region = *chosen.region;
    std::optional<SavedScan> saved;
    if (!options.saved.Input().empty()) {
        // The saved scan is matched against the device and region just chosen, so both must be
        // settled first. On failure exitStatus is already set.
        saved = OpenSavedScan(options, *opened.device, region, err, exitStatus);
        if (!saved) {
            return nullptr;
        }
    }
    // The constructor is private, so make_unique cannot be used here. The device is moved only
    // now, after the region and the saved scan were worked out with it.
    auto scan = std::unique_ptr<DeviceScan>(
        new DeviceScan(options, std::move(opened.device), std::move(region)));
    scan->saved_ = std::move(saved);
    return scan;
}

DeviceScan::DeviceScan(const ScanOptions& options, std::unique_ptr<FileDevice> device,
                       ScanRegion region)
    : options_(options), device_(std::move(device)), region_(std::move(region)) {}

// The session goes first: its searcher points at the streaming device and the index.
DeviceScan::~DeviceScan() {
    // Left to the order of declaration, saved_ would be destroyed before session_, though the
    // session was given a pointer to its record.
    session_.reset();
    streaming_.reset();
}

void DeviceScan::Probe(std::ostream& err) {
    ProbedCandidates found =
        ProbeForCandidates(*device_, region_.first, region_.count, options_.terminal);
    // Marks the result as valid, which also lets probedOnly() tell a probe without a scan from no
    // probe at all.
    probed_.created = true;
    probed_.stopped = found.stopped;
    probed_.candidates = std::move(found.candidates);
    // Kept apart from the list, which Run later passes to PutProbedFirst.
    probedCount_ = probed_.candidates.size();
    // The probe read these boot sectors first: they are announced now, and not by the scan.
    FoundVolumeReport report("fatsift: " + options_.path + ": ", device_->GetBaseSector(),
                             device_->GetBytesPerSector());
    for (const auto& candidate : probed_.candidates) {
        // The announcement is worded for FAT32, so other types found by the probe appear only in
        // the result.
        if (candidate->fatType == kFat32) {
            FoundVolumeInfo volume;
            volume.fileSystemType = kFat32;
            volume.startSector = static_cast<i64>(candidate->startSector);
            volume.totalSectors = candidate->totalSectors;
            volume.sectorsPerCluster = candidate->sectorsPerCluster;
            // Without the evidence flag of the main boot sector, the volume is announced as found
            // by its backup.
            volume.foundByBackup = (candidate->evidenceFlags & kEvidenceFat32Boot) == 0 ? 1 : 0;
            report.Report(volume, err);
        }
    }
}

bool DeviceScan::Run(std::ostream& err) {
    const bool usable = ScanOrLoad(err);
    // Done even when ScanOrLoad returned false, as long as a session exists: result() now refers
    // to the session's candidates, and the probed ones would be missing from it.
    if (session_ != nullptr) {
        PutProbedFirst(probed_.candidates, session_->result().candidates);
    }
    return usable;
}

DeepScanOptions DeviceScan::SearchOptions() const {
    DeepScanOptions scan;
    scan.firstSector = region_.first;
    scan.sectorCount = region_.count;
    // A saved scan brings its own setting, so that the replay runs under the rules of the first
    // run whatever the options say now.
    scan.refinement = saved_ ? saved_->refinement : !options_.allCandidates;
    // A region from the device's first sector may begin with a boot sector: the searcher reads
    // it first as the volume the device is.
    scan.fileSystemHint = region_.first == 0 ? kFat32 : kNoFileSystem;
    return scan;
}

// --scan: the saved scan is shown to a searcher on the device itself, and nothing is scanned.
bool DeviceScan::ContinueFromSaved(std::ostream& err) {
    // The index is moved into the member the searcher will point at, because rebuilds read it
    // again after this method returns.
    indexer_.Index() = saved_->signatures;
    DeepScanOptions scan = SearchOptions();
    // Null tells the searcher that there is no content evidence, which differs from an index that
    // happens to be empty.
    scan.signatureIndex = saved_->contentAnalysed ? &indexer_.Index() : nullptr;
    scan.record = &saved_->record;
    session_ = std::make_unique<DeepScanSession>(*device_, scan);
    const bool usable = CheckReplayedScan(*saved_, *session_, options_.saved.Input(), err);
    // The searcher holds what it learnt now: the sectors need not stay for the rebuilds.
    saved_->record = ScanRecord();
    saved_->signatures = {};
    return usable;
}

bool DeviceScan::ScanOrLoad(std::ostream& err) {
    // A complete saved scan leaves nothing to read, so resuming it takes the same path as --scan.
    if (saved_ && (!options_.saved.load.empty() || saved_->complete)) {
        return ContinueFromSaved(err);
    }
    const std::string prefix = "fatsift: " + options_.path + ": ";
    // Files found by their content where a volume places them are evidence for the volume:
    // every block the scan reads is shown to the content analysers on the way.
    if (!indexer_.Load(ModuleFolder()) && options_.terminal.verbose) {
        err << prefix << "no evidence from file contents: " << indexer_.LoadError() << '\n';
    }
    const bool resuming = saved_.has_value();
    // Going on without the analysers would leave the content evidence covering only the first part
    // of the region. No session is made in this case.
    if (resuming && saved_->contentAnalysed && !indexer_.Loaded()) {
        err << prefix << "cannot resume the saved scan: it was made with the content analysers, "
            << "which cannot be loaded now (" << indexer_.LoadError() << ")\n";
        return false;
    }
    // A resumed scan reads on from where the saved one stopped, with the analysers only when
    // the saved one had them.
    const bool analysed = resuming ? saved_->contentAnalysed : indexer_.Loaded();
    if (resuming) {
        indexer_.Index() = saved_->signatures;
    }
    const u64 alreadyScanned = resuming ? saved_->SectorsScanned() : 0;
    StreamingOptions streamingOptions;
    // Only the streaming starts late; the searcher still gets the whole region from SearchOptions.
    // For a region of 10000 sectors at 2048 with 4000 scanned, streaming starts at 6048 and covers
    // 6000.
    streamingOptions.firstSector = region_.first + alreadyScanned;
    streamingOptions.sectorCount = region_.count - alreadyScanned;
    if (analysed) {
        streamingOptions.onBlock = [this](u64 first, const u8* data, u32 count, u32 size) {
            indexer_.ExamineSectors(first, data, count, size);
        };
    }
    streaming_ = std::make_unique<StreamingDevice>(*device_, std::move(streamingOptions));

    ProgressBar bar(WantsProgressBar(options_.terminal));
    const ScanProgressText progressText;
    DeepScanHooks hooks;
    hooks.stopRequested = [] { return InterruptRequested(); };
    if (bar.active()) {
        hooks.progress = [&](u64 done, u64 total) {
            // An empty total counts as finished, which avoids dividing by zero.
            bar.Update("Scanning", total == 0 ? 1.0 : static_cast<double>(done) / total,
                       progressText.Detail(done, total));
        };
    }
    FoundVolumeReport found(prefix, device_->GetBaseSector(), device_->GetBytesPerSector());
    for (const auto& probed : probed_.candidates) {
        // Probe has announced the FAT32 ones already. The base is added because Announced takes
        // absolute sectors, whereas Report adds it itself.
        found.Announced(device_->GetBaseSector() + probed->startSector);
    }
    hooks.volumeFound = [&](const FoundVolumeInfo& volume) {
        // The message would otherwise be written onto the bar's line; the next progress call draws
        // the bar again.
        bar.Clear();
        found.Report(volume, err);
    };
    DeepScanOptions scan = SearchOptions();
    scan.signatureIndex = analysed ? &indexer_.Index() : nullptr;
    std::optional<ScanSaver> saver;
    const std::string& output = options_.saved.Output();
    if (!output.empty()) {
        // Only a new save fills in the description of device, region and settings. A resumed one
        // keeps what it was loaded with, and its record grows from there.
        if (!saved_) {
            saved_.emplace();
            saved_->device = IdentifyDevice(*device_);
            saved_->regionFirst = region_.first;
            saved_->regionCount = region_.count;
            saved_->heading = region_.heading;
            saved_->refinement = scan.refinement;
            saved_->fileSystemHint = scan.fileSystemHint;
            saved_->contentAnalysed = analysed;
            saved_->record =
                ScanRecord(static_cast<i64>(region_.first), device_->GetBytesPerSector());
        }
        saver.emplace(output, options_.saved.checkpointSeconds);
        // Written before the scan begins: a file that cannot be written is known at once, and
        // a crash at any time leaves one to resume.
        if (!resuming && !saver->Write(*saved_, indexer_, nullptr, err)) {
            saveFailed_ = true;
            return false;
        }
        scan.record = &saved_->record;
        // Ctrl-C makes a checkpoint due at once, so stopping does not lose the work since the last
        // interval.
        hooks.checkpointDue = [&] { return saver->Due() || InterruptRequested(); };
        // The record passed in is not needed: scan.record points into saved_, which is written
        // whole. A failed checkpoint does not end the scan; the last write below decides
        // saveFailed_.
        hooks.checkpoint = [&](const ScanRecord&) {
            saver->Write(*saved_, indexer_, nullptr, err);
        };
    }
    // The scan runs inside this constructor, with hooks that refer to locals of this method. What
    // follows works on the finished result.
    session_ = std::make_unique<DeepScanSession>(*streaming_, scan, hooks);
    bar.Clear();
    if (!saver) {
        return true;
    }
    if (!CheckReplayedScan(*saved_, *session_, output, err)) {
        return false;
    }
    // The last write also gets the session. Its failure is kept in saveFailed_ while true is
    // returned, because the scan's result is still usable.
    saveFailed_ = !saver->Write(*saved_, indexer_, session_.get(), err);
    return true;
}

// Zero when a saved scan was replayed without streaming, since streaming_ is then null; reads the
// searcher made on the device itself are not counted here.
u64 DeviceScan::readErrors() const {
    return streaming_ != nullptr ? streaming_->ScatteredReads().ReadErrorCount() : 0;
}

std::string DeviceScan::readErrorText() const {
    return streaming_ != nullptr ? ReadErrorText(streaming_->ScatteredReads()) : std::string();
}

}  // namespace fatsift
