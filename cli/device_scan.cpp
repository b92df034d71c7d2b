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
        if (range.first >= sectors) {
            err << prefix << "range starts at sector " << range.first << ", at or beyond the end ("
                << sectors << " sectors)\n";
            return {.region = std::nullopt, .exitStatus = kExitUsage};
        }
        const u64 count = std::min(range.count, sectors - range.first);
        if (count < range.count) {
            err << prefix << "warning: the range is cut at the end of the image, after " << count
                << (count == 1 ? " sector\n" : " sectors\n");
        }
        return {.region = ScanRegion{range.first, count,
                                     "sectors " + std::to_string(range.first) + "-" +
                                         std::to_string(range.first + count - 1)}};
    }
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
        if (done == 0 || seconds < 0.5) {
            return text;
        }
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
        const u64 start = baseSector_ + static_cast<u64>(std::max<i64>(volume.startSector, 0));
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
    return std::unique_ptr<DeviceScan>(
        new DeviceScan(options, std::move(opened.device), *chosen.region));
}

DeviceScan::DeviceScan(const ScanOptions& options, std::unique_ptr<FileDevice> device,
                       ScanRegion region)
    : options_(options), device_(std::move(device)), region_(std::move(region)) {}

// The session goes first: its searcher points at the streaming device and the index.
DeviceScan::~DeviceScan() {
    session_.reset();
    streaming_.reset();
}

void DeviceScan::Probe(std::ostream& err) {
    ProbedCandidates found =
        ProbeForCandidates(*device_, region_.first, region_.count, options_.terminal);
    probed_.created = true;
    probed_.stopped = found.stopped;
    probed_.candidates = std::move(found.candidates);
    probedCount_ = probed_.candidates.size();
    // The probe read these boot sectors first: they are announced now, and not by the scan.
    FoundVolumeReport report("fatsift: " + options_.path + ": ", device_->GetBaseSector(),
                             device_->GetBytesPerSector());
    for (const auto& candidate : probed_.candidates) {
        if (candidate->fatType == kFat32) {
            FoundVolumeInfo volume;
            volume.fileSystemType = kFat32;
            volume.startSector = static_cast<i64>(candidate->startSector);
            volume.totalSectors = candidate->totalSectors;
            volume.sectorsPerCluster = candidate->sectorsPerCluster;
            volume.foundByBackup = (candidate->evidenceFlags & kEvidenceFat32Boot) == 0 ? 1 : 0;
            report.Report(volume, err);
        }
    }
}

void DeviceScan::Run(std::ostream& err) {
    const std::string prefix = "fatsift: " + options_.path + ": ";
    // Files found by their content where a volume places them are evidence for the volume:
    // every block the scan reads is shown to the content analysers on the way.
    if (!indexer_.Load(ModuleFolder()) && options_.terminal.verbose) {
        err << prefix << "no evidence from file contents: " << indexer_.LoadError() << '\n';
    }
    StreamingOptions streamingOptions;
    streamingOptions.firstSector = region_.first;
    streamingOptions.sectorCount = region_.count;
    if (indexer_.Loaded()) {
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
            bar.Update("Scanning", total == 0 ? 1.0 : static_cast<double>(done) / total,
                       progressText.Detail(done, total));
        };
    }
    FoundVolumeReport found(prefix, device_->GetBaseSector(), device_->GetBytesPerSector());
    for (const auto& probed : probed_.candidates) {
        found.Announced(device_->GetBaseSector() + probed->startSector);
    }
    hooks.volumeFound = [&](const FoundVolumeInfo& volume) {
        bar.Clear();
        found.Report(volume, err);
    };
    DeepScanOptions scan;
    scan.firstSector = region_.first;
    scan.sectorCount = region_.count;
    scan.refinement = !options_.allCandidates;
    // A region from the device's first sector may begin with a boot sector: the searcher reads
    // it first as the volume the device is.
    scan.fileSystemHint = region_.first == 0 ? kFat32 : kNoFileSystem;
    scan.signatureIndex = indexer_.Loaded() ? &indexer_.Index() : nullptr;
    session_ = std::make_unique<DeepScanSession>(*streaming_, scan, hooks);
    bar.Clear();
    PutProbedFirst(probed_.candidates, session_->result().candidates);
}

u64 DeviceScan::readErrors() const {
    return streaming_ != nullptr ? streaming_->ScatteredReads().ReadErrorCount() : 0;
}

std::string DeviceScan::readErrorText() const {
    return streaming_ != nullptr ? ReadErrorText(streaming_->ScatteredReads()) : std::string();
}

}  // namespace fatsift
