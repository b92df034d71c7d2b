/*
 * Turns the user's choice of volume into an open device plus the list of volumes on it to search.
 * LocateTargets calls LocateAt, which opens the image, takes --offset as given or reads the layout
 * through ReadLayout, and probes when no partition was named and the layout yields no FAT volume.
 * Messages are buffered until the outcome decides which are printed, and a failed attempt may be
 * repeated at the sector size that sector 0 declares. ChoosePartition shares ReadLayout and
 * TargetOf, but works on a device the caller has opened.
 */
#include "cli/volume_targets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/volume_probe.h"
#include "cli/volume_probing.h"
#include "fatsift/boot_sector.h"
#include "fatsift/fatsift.h"
#include "host/boot_sector_probe.h"
#include "host/fat_volume_locator.h"
#include "host/partition_table.h"
#include "host/partition_view.h"
#include "host/searchers.h"

namespace fatsift {

namespace {

// The range comes from the FAT check, not from the partition entry. A whole device leaves
// partitionNumber unset, and VolumeFolderName relies on that to name the folder by sector instead.
VolumeTarget TargetOf(const LocatedPartition& located) {
    VolumeTarget target;
    const PartitionEntry& entry = located.partition;
    if (entry.kind == PartitionKind::kWholeDevice) {
        target.heading = "whole device";
    } else {
        target.heading = "partition " + std::to_string(entry.number);
        target.partitionNumber = entry.number;
        target.partitionKind = PartitionKindName(entry.kind);
    }
    target.firstSector = located.fat.volumeStart;
    target.sectorCount = located.volumeSectors;
    return target;
}

// The partition numbers of the layout, for messages.
std::string NumbersOf(const DeviceLayout& layout) {
    std::string numbers;
    for (const LocatedPartition& located : layout.partitions) {
        if (located.HasFatVolume()) {
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(located.partition.number);
        }
    }
    return numbers.empty() ? "none" : numbers;
}

// The partitions of the device, or nothing (reported) when it cannot be read. A partition table
// that cannot be probed is reported as a warning and the device taken as one volume.
std::optional<DeviceLayout> ReadLayout(const std::string& path, FileDevice& device,
                                       std::ostream& err) {
    const std::string prefix = "fatsift: " + path + ": ";
    const QuickSearcher verifier = CreateQuickSearcher();
    if (verifier == nullptr) {
        err << prefix << "cannot create the searcher\n";
        return std::nullopt;
    }
    DeviceLayout layout = LocateFatVolumes(path, device, *verifier, MediumOf(device));
    // A whole-device layout must hold at least one entry for front(). This test precedes the
    // warning below, so a device whose sector 0 cannot be read gets the error alone.
    if (layout.wholeDevice &&
        layout.partitions.front().fat.outcome == FatCheckOutcome::kUnreadable) {
        err << prefix << "cannot read sector 0" << ReadErrorText(device) << '\n';
        return std::nullopt;
    }
    if (!layout.tableError.empty()) {
        err << prefix << "warning: " << layout.tableError
            << "; the device is taken as one volume\n";
    }
    return layout;
}

}  // namespace

// The options are bound to the fields of `selection` by reference, so it must outlive the parsing
// of `command`.
void AddVolumeSelectionOptions(CLI::App& command, VolumeSelection& selection) {
    AddImageOperand(command, selection.path);
    AddSectorSizeOption(command, selection.sectorSize, selection.sectorSizeGiven);
    AddBadSectorOptions(command, selection.medium);
    // Kept so that --offset can exclude it: giving both is a parse error, so LocateAt may test the
    // offset first without silently dropping a partition choice.
    CLI::Option* partition =
        command
            .add_option("--partition", selection.partition,
                        "Search only partition N (its number in 'fatsift partitions')")
            ->check(CLI::PositiveNumber);
    command
        .add_option("--offset", selection.offsetSectors,
                    "Search only the volume starting at this sector of the image")
        ->check(CLI::NonNegativeNumber)
        ->excludes(partition);
}

namespace {

// "partition 2 (Linux, sectors 206848-411647)".
std::string PartitionDescription(const PartitionEntry& entry) {
    const std::string type = PartitionTypeName(entry);
    // The last sector is inclusive: start 206848 with 204800 sectors ends at 206848 + 204800 - 1 =
    // 411647. An entry of zero sectors shows its start twice instead of a range that runs
    // backwards.
    const u64 last = entry.startSector + (entry.sectorCount > 0 ? entry.sectorCount - 1 : 0);
    return "partition " + std::to_string(entry.number) + " (" +
           (type.empty() ? "type " + PartitionTypeCode(entry) : type) + ", sectors " +
           std::to_string(entry.startSector) + "-" + std::to_string(last) + ")";
}

// Why a partition (or the whole device) that the layout took for no FAT volume is skipped.
std::string SkipReason(FileDevice& device, const LocatedPartition& located) {
    // Tested before the probe, which needs sectors to read through the view; a partition starting
    // past the end has none on the device.
    if (located.fat.outcome == FatCheckOutcome::kOutsideDevice) {
        return "it starts beyond the end of the device (" +
               std::to_string(device.GetSectorCount()) + " sectors)";
    }
    PartitionView view(device, located.partition.startSector, located.volumeSectors);
    const std::string why = RefusalText(ProbeVolume(view), located.partition.startSector);
    // When the probe gives no refusal text, the failed check of the layout serves as the reason,
    // so the message is never left without one.
    return why.empty() ? "the FAT32 check of its boot sector and backup fails" : why;
}

void ReportSkipped(FileDevice& device, const LocatedPartition& located, const std::string& prefix,
                   std::ostream& err) {
    if (located.fat.outcome == FatCheckOutcome::kNotChecked) {
        return;  // an extended partition holds the logical ones, which are listed on their own
    }
    const PartitionEntry& entry = located.partition;
    const std::string name =
        entry.kind == PartitionKind::kWholeDevice ? "whole device" : PartitionDescription(entry);
    err << prefix << name << ": no FAT16/FAT32 volume; " << SkipReason(device, located) << '\n';
}

}  // namespace

u32 DeclaredSectorSize(FileDevice& device) {
    constexpr u32 kCandidates[] = {4096, 2048, 1024};
    std::vector<u8> sector;
    if (device.IsBlockDevice() || !ReadOneSector(device, 0, sector)) {
        return 0;
    }
    const u32 declared =
        BootSectorInfo(sector.data(), static_cast<u32>(sector.size())).BytesPerSector();
    for (const u32 candidate : kCandidates) {
        // A size equal to the one in use is refused, because a retry with it would repeat the same
        // attempt. An image opened at 512 whose sector 0 declares 4096 yields 4096; opened at 4096
        // it yields 0.
        if (declared == candidate && declared != device.GetBytesPerSector()) {
            return declared;
        }
    }
    return 0;
}

namespace {

// Makes one attempt at one sector size. `declaredSectorSize` is written only at the end, when
// neither the layout nor any probing gave a target; the other returns leave the caller's 0, which
// rules out a retry. On success the device moves into the result; on failure it is destroyed with
// `opened`.
LocatedTargets LocateAt(const VolumeSelection& selection, u32 sectorSize, std::ostream& err,
                        u32& declaredSectorSize) {
    LocatedTargets located;
    const std::string prefix = "fatsift: " + selection.path + ": ";
    // A retry at the size the boot sector declares overrides what an evidence file records.
    const bool declaredRetry = sectorSize != selection.sectorSize;
    OpenedImage opened = OpenImage(selection.path,
                                   {.sectorSize = sectorSize,
                                    .sectorSizeGiven = declaredRetry,
                                    .offsetSectors = selection.offsetSectors.value_or(0),
                                    .readAhead = ReadAheadOptions{}},
                                   selection.sectorSizeGiven, err);
    if (opened.device == nullptr) {
        located.exitStatus = opened.exitStatus;
        return located;
    }
    FileDevice& device = *opened.device;

    // The image was opened with this offset, so the device's sector 0 is already the volume's
    // start and firstSector stays 0. An offset of 0 enters here too, since the test asks whether
    // the option was given, not for its value.
    if (selection.offsetSectors) {
        VolumeTarget target;
        target.heading = "offset " + std::to_string(*selection.offsetSectors);
        target.sectorCount = device.GetSectorCount();
        located.targets.push_back(target);
        located.device = std::move(opened.device);
        return located;
    }

    const std::optional<DeviceLayout> read = ReadLayout(selection.path, device, err);
    if (!read) {
        located.exitStatus = kExitDeviceError;
        return located;
    }
    const DeviceLayout& layout = *read;
    // Why partitions were skipped is told once it is known whether probing found volumes:
    // then the device without a table needs no word on its sector 0.
    std::ostringstream skipped;
    for (const LocatedPartition& partition : layout.partitions) {
        // With --partition, a whole-device layout matches nothing, whatever number its entry
        // carries. The targets then stay empty and the message further down says there is no
        // partition table.
        if (selection.partition &&
            (layout.wholeDevice || partition.partition.number != *selection.partition)) {
            continue;
        }
        // A named partition without a FAT volume ends the search at once, with no declared size
        // set, so LocateTargets does not retry.
        if (selection.partition && !partition.HasFatVolume()) {
            err << prefix << "partition " << *selection.partition
                << " holds no FAT16 or FAT32 volume (see 'fatsift partitions')\n";
            located.exitStatus = kExitNoFatVolume;
            return located;
        }
        if (partition.HasFatVolume()) {
            located.targets.push_back(TargetOf(partition));
        } else {
            ReportSkipped(device, partition, prefix, skipped);
        }
    }
    // Probing is a fallback for an open choice only: with --partition, a volume found elsewhere
    // would not be the one asked for.
    if (located.targets.empty() && !selection.partition) {
        located.targets = ProbedTargets(device);
        if (!located.targets.empty()) {
            err << (layout.wholeDevice ? "" : skipped.str()) << prefix
                << (layout.wholeDevice ? "no partition table or FAT boot sector at sector 0"
                                       : "the partition table names no FAT volume")
                << "; found by probing where volumes usually start: "
                << (located.targets.size() == 1 ? "a FAT volume " : "FAT volumes ")
                << StartsText(located.targets) << '\n';
            located.device = std::move(opened.device);
            return located;
        }
    }
    // With --partition this buffer is empty, since the loop passes over other partitions and
    // returns on a named one without a FAT volume.
    err << skipped.str();
    if (located.targets.empty()) {
        if (selection.partition) {
            err << prefix << "there is no partition " << *selection.partition
                << (layout.wholeDevice
                        ? " (the device has no partition table)"
                        : " with a FAT volume (FAT volumes on: " + NumbersOf(layout) + ")")
                << '\n';
        } else {
            err << prefix
                << "no FAT16 or FAT32 volume found, nor by probing where volumes usually start "
                   "(see 'fatsift partitions')\n";
        }
        // Must run while the device is still open, as it reads sector 0 again.
        declaredSectorSize = DeclaredSectorSize(device);
        located.exitStatus = kExitNoFatVolume;
        return located;
    }
    located.device = std::move(opened.device);
    return located;
}

}  // namespace

LocatedTargets LocateTargets(const VolumeSelection& selection, std::ostream& err) {
    u32 declared = 0;
    if (selection.sectorSizeGiven) {
        return LocateAt(selection, selection.sectorSize, err, declared);
    }
    // An image whose boot sector declares larger sectors is tried again at that size; what
    // the first attempt had to say is told only when the second finds nothing either.
    std::ostringstream firstMessages;
    LocatedTargets located = LocateAt(selection, selection.sectorSize, firstMessages, declared);
    // The first device is already gone here, so the image is not held open twice. A failure that
    // left `declared` at 0, such as an image that could not be opened, is final.
    if (located.device == nullptr && declared != 0) {
        std::ostringstream retryMessages;
        // The second attempt may report a declared size as well; ignoring it limits the search to
        // two attempts.
        u32 unused = 0;
        LocatedTargets retried = LocateAt(selection, declared, retryMessages, unused);
        if (retried.device != nullptr) {
            err << retryMessages.str();
            return retried;
        }
    }
    err << firstMessages.str();
    return located;
}

ChosenPartition ChoosePartition(const std::string& path, FileDevice& device, int number,
                                std::ostream& err) {
    ChosenPartition chosen;
    const std::optional<DeviceLayout> layout = ReadLayout(path, device, err);
    if (!layout) {
        chosen.exitStatus = kExitDeviceError;
        return chosen;
    }
    const std::string prefix = "fatsift: " + path + ": ";
    const auto found =
        std::find_if(layout->partitions.begin(), layout->partitions.end(),
                     [number](const LocatedPartition& p) { return p.partition.number == number; });
    // A whole-device entry must not count as a match even if its number equals `number`. The end
    // test has to come before `found` is dereferenced below.
    if (layout->wholeDevice || found == layout->partitions.end()) {
        err << prefix << "there is no partition " << number
            << (layout->wholeDevice ? " (the device has no partition table)"
                                    : " (see 'fatsift partitions')")
            << '\n';
        chosen.exitStatus = kExitNoFatVolume;
        return chosen;
    }
    if (found->fat.outcome == FatCheckOutcome::kOutsideDevice) {
        err << prefix << "partition " << number << " starts at sector "
            << found->partition.startSector << ", beyond the end of the device ("
            << device.GetSectorCount() << " sectors)\n";
        chosen.exitStatus = kExitNoFatVolume;
        return chosen;
    }
    chosen.target = TargetOf(*found);
    return chosen;
}

// Partition 2 gives "partition-2"; a target without a number that starts at sector 2048 gives
// "volume-2048".
std::string VolumeFolderName(const VolumeTarget& target) {
    if (target.partitionNumber) {
        return "partition-" + std::to_string(*target.partitionNumber);
    }
    return "volume-" + std::to_string(target.firstSector);
}

}  // namespace fatsift
