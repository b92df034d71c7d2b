/*
 * Prints the partitions of a disk, and what the FAT check found on each, as a text table or as
 * JSON. RunPartitionsReading opens the image, creates a searcher and has LocateFatVolumes build
 * one DeviceLayout, which the printers, the warnings and the exit status all draw on. The listing
 * goes to `out` and messages go to `err`, so JSON can be piped without warnings mixed in. The
 * count of FAT volumes decides the final status, after the listing is printed.
 */
#include "cli/partitions_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/size_text.h"
#include "cli/text_table.h"
#include "fatsift/fatsift.h"
#include "host/fat_volume_locator.h"
#include "host/file_device.h"
#include "host/partition_table.h"
#include "host/searchers.h"

namespace fatsift {

namespace {

using Json = nlohmann::ordered_json;

// Gives the fixed words of the JSON "outcome" field; the text table takes its wording from
// FatText. The switch has no default, so a compiler can warn when an enumerator is not handled,
// and the last return covers values outside the enum.
std::string OutcomeName(FatCheckOutcome outcome) {
    switch (outcome) {
        case FatCheckOutcome::kFound:
            return "found";
        case FatCheckOutcome::kNoBootSector:
            return "no_boot_sector";
        case FatCheckOutcome::kFat12:
            return "fat12";
        case FatCheckOutcome::kFatsNotFound:
            return "fats_not_found";
        case FatCheckOutcome::kUnreadable:
            return "unreadable";
        case FatCheckOutcome::kOutsideDevice:
            return "outside_device";
        case FatCheckOutcome::kNotChecked:
            return "not_checked";
    }
    return "";
}

// Used for the text heading only; the JSON gives the scheme as the layout holds it. A scheme other
// than these two is shown unchanged.
std::string SchemeName(const std::string& scheme) {
    if (scheme == "dos") {
        return "MBR";
    }
    if (scheme == "gpt") {
        return "GPT";
    }
    return scheme;
}

// What the FAT column says about a partition.
std::string FatText(const LocatedPartition& located) {
    const FatVolumeCheck& fat = located.fat;
    switch (fat.outcome) {
        case FatCheckOutcome::kFound: {
            std::string text = FileSystemTypeText(fat.fatType);
            // The two notes are independent, so one volume can carry both.
            if (fat.startCorrected) {
                text += ", starts at " + std::to_string(fat.volumeStart) +
                        " (the table names its backup boot sector)";
            }
            if (fat.backupBootSector) {
                text += " (by its backup boot sector)";
            }
            return text;
        }
        case FatCheckOutcome::kNoBootSector:
            return "none";
        case FatCheckOutcome::kFat12:
            return "FAT12 (not searched)";
        case FatCheckOutcome::kFatsNotFound:
            return std::string(FileSystemTypeText(fat.fatType)) + " boot sector, FATs not found";
        case FatCheckOutcome::kUnreadable:
            return "unreadable";
        case FatCheckOutcome::kOutsideDevice:
            return "beyond the end of the device";
        // A dash means that no check was made, while "none" means that a check found no boot
        // sector.
        case FatCheckOutcome::kNotChecked:
            return "-";
    }
    return "";
}

// Builds the type column. A "dos" entry shows its code and, if known, the name; other tables show
// the name and fall back to the code. The entry's own name follows in quotes: outside "dos", type
// name Linux and entry name root give Linux "root". With nothing to show the result is a dash, so
// the cell is not blank.
std::string TypeText(const PartitionEntry& entry) {
    const std::string code = PartitionTypeCode(entry);
    const std::string name = PartitionTypeName(entry);
    std::string text;
    if (entry.table == "dos") {
        text = name.empty() ? code : code + " " + name;
    } else {
        text = name.empty() ? code : name;
    }
    if (!entry.name.empty()) {
        text += (text.empty() ? "\"" : " \"") + entry.name + "\"";
    }
    return text.empty() ? "-" : text;
}

// For example, path disk.img with 204800 sectors of 512 bytes and scheme "dos" gives "disk.img:
// 204800 sectors of 512 bytes; MBR partition table". When the whole device is one volume, the
// heading says why instead of naming a scheme.
std::string Heading(const PartitionsOptions& options, FileDevice& device,
                    const DeviceLayout& layout) {
    std::string heading = options.path + ": " + std::to_string(device.GetSectorCount()) +
                          " sectors of " + std::to_string(device.GetBytesPerSector()) + " bytes; ";
    if (!layout.wholeDevice) {
        return heading + SchemeName(layout.scheme) + " partition table";
    }
    return heading +
           (layout.bootSectorAtZero ? "sector 0 is a FAT boot sector" : "no partition table") +
           ", the device is one volume";
}

void PrintText(const PartitionsOptions& options, FileDevice& device, const DeviceLayout& layout,
               std::ostream& out) {
    out << Heading(options, device, layout) << '\n';
    // The first row holds the column titles; the rows added below must keep the same seven cells
    // in the same order.
    std::vector<std::vector<std::string>> rows = {
        {"#", "kind", "start", "sectors", "size", "type", "FAT volume"}};
    for (const LocatedPartition& located : layout.partitions) {
        const PartitionEntry& entry = located.partition;
        // This entry stands for the device itself and not for a table slot, so its number and type
        // are shown as dashes.
        const bool whole = entry.kind == PartitionKind::kWholeDevice;
        rows.push_back({whole ? "-" : std::to_string(entry.number), PartitionKindName(entry.kind),
                        std::to_string(entry.startSector), std::to_string(entry.sectorCount),
                        SizeText(entry.sectorCount * device.GetBytesPerSector()),
                        whole ? "-" : TypeText(entry), FatText(located)});
    }
    PrintTable(rows, out);
    const std::size_t found = layout.FatVolumeCount();
    out << found << (found == 1 ? " FAT volume found\n" : " FAT volumes found\n");
}

// Turns empty text into JSON null, so that a reader can tell a missing value without comparing
// strings.
Json Nullable(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// Writes the same six keys whatever the outcome, so a reader should look at "outcome" before
// relying on the rest. "type" is null when no file system type is set. "start" and "sectors"
// describe the volume and may differ from the partition's own values, which PrintJson writes one
// level up.
Json FatJson(const LocatedPartition& located) {
    const FatVolumeCheck& fat = located.fat;
    return {
        {"outcome", OutcomeName(fat.outcome)},
        {"type", fat.fatType != kNoFileSystem ? Json(FileSystemTypeText(fat.fatType)) : Json()},
        {"start", fat.volumeStart},
        {"sectors", located.volumeSectors},
        {"start_corrected", fat.startCorrected},
        {"backup_boot_sector", fat.backupBootSector},
    };
}

// Writes a single object with the partitions in layout order. The ordered JSON type keeps the keys
// in the order given here, so moving a line changes the output.
void PrintJson(const PartitionsOptions& options, FileDevice& device, const DeviceLayout& layout,
               std::ostream& out) {
    Json partitions = Json::array();
    for (const LocatedPartition& located : layout.partitions) {
        const PartitionEntry& entry = located.partition;
        // The whole device has its own identifier with an underscore; the other kinds use the same
        // names as the text table. "number" is written even for the whole device, where the table
        // shows a dash.
        Json json = {
            {"number", entry.number},
            {"kind", entry.kind == PartitionKind::kWholeDevice ? "whole_device"
                                                               : PartitionKindName(entry.kind)},
            {"table", Nullable(entry.table)},
            {"start", entry.startSector},
            {"sectors", entry.sectorCount},
            {"type", Nullable(PartitionTypeCode(entry))},
            {"type_name", Nullable(PartitionTypeName(entry))},
            {"name", Nullable(entry.name)},
            {"beyond_device", located.beyondDevice},
            {"fat", FatJson(located)},
        };
        partitions.push_back(std::move(json));
    }
    const Json json = {
        {"path", options.path},
        {"sector_size", device.GetBytesPerSector()},
        {"device_sectors", device.GetSectorCount()},
        {"table", Nullable(layout.scheme)},
        {"whole_device", layout.wholeDevice},
        {"partitions", partitions},
        {"fat_volumes", layout.FatVolumeCount()},
    };
    // Names from the table that are not valid UTF-8 are shown with replacement characters.
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Adds warnings after the listing without changing the exit status.
void Warn(const PartitionsOptions& options, FileDevice& device, const DeviceLayout& layout,
          std::ostream& err) {
    const std::string prefix = "fatsift: " + options.path + ": warning: ";
    if (!layout.tableError.empty()) {
        err << prefix << layout.tableError << "; the device is taken as one volume\n";
    }
    for (const LocatedPartition& located : layout.partitions) {
        // An entry with outcome kOutsideDevice is already described as beyond the end in the
        // listing, so the warning is kept for the others. A partition starting at sector 2048 with
        // 4096 sectors would end at 6144, past the end of a device of 5000 sectors.
        if (located.beyondDevice && located.fat.outcome != FatCheckOutcome::kOutsideDevice) {
            err << prefix << "partition " << located.partition.number
                << " runs past the end of the device (" << device.GetSectorCount()
                << " sectors); the image may be truncated\n";
        }
    }
}

}  // namespace

// The options are bound to fields of `options` by reference, so the struct must outlive the
// parsing of `app`. Nothing is read or checked against the image here.
CLI::App* AddPartitionsCommand(CLI::App& app, PartitionsOptions& options) {
    CLI::App* command = app.add_subcommand(
        "partitions", "List the partitions of a disk and the FAT16/FAT32 volumes on them");
    AddImageOperand(*command, options.path);
    AddSectorSizeOption(*command, options.sectorSize, options.sectorSizeGiven);
    AddBadSectorOptions(*command, options.medium);
    command->add_flag("--json", options.json, "Print the listing as JSON");
    command->footer(
        "Lists MBR (primary, extended and logical) and GPT partitions with their start and size "
        "in sectors,\ntheir type, and the FAT16 or FAT32 volume found there. A device whose "
        "sector 0 is a FAT\nboot sector is one volume.\n"
        "Examples:\n"
        "  fatsift partitions disk.img\n"
        "  fatsift partitions --json /dev/sdb\n"
        "  fatsift partitions --sector-size 4096 disk4k.img");
    return command;
}

namespace {

// The early returns all come before printing, so on those errors nothing has been written to
// `out`.
int RunPartitionsReading(const PartitionsOptions& options, std::ostream& out, std::ostream& err) {
    const std::string prefix = "fatsift: " + options.path + ": ";
    const OpenedImage opened =
        OpenImage(options.path, {.sectorSize = options.sectorSize}, options.sectorSizeGiven, err);
    // OpenImage was handed `err` and supplies the status, so no further message is added here.
    if (opened.device == nullptr) {
        return opened.exitStatus;
    }
    FileDevice& device = *opened.device;
    const QuickSearcher verifier = CreateQuickSearcher();
    if (verifier == nullptr) {
        err << prefix << "cannot create the searcher\n";
        return kExitDeviceError;
    }
    const DeviceLayout layout = LocateFatVolumes(options.path, device, *verifier, MediumOf(device));
    // front() relies on a whole-device layout holding an entry for the device. Unreadable is an
    // error only in this case, as there is nothing else to list; with a partition table it is just
    // the state of one row, and the listing goes on.
    if (layout.wholeDevice &&
        layout.partitions.front().fat.outcome == FatCheckOutcome::kUnreadable) {
        err << prefix << "cannot read sector 0" << ReadErrorText(device) << '\n';
        return kExitDeviceError;
    }
    if (options.json) {
        PrintJson(options, device, layout, out);
    } else {
        PrintText(options, device, layout, out);
    }
    Warn(options, device, layout, err);
    // The partitions have been listed by now, so a disk without FAT volumes still shows its
    // layout, followed by this message and its own status.
    if (layout.FatVolumeCount() == 0) {
        err << prefix << "no FAT16 or FAT32 volume found\n";
        return kExitNoFatVolume;
    }
    return kExitSuccess;
}

}  // namespace

// The work is passed as a callback so that RunWithBadSectorMap can surround it using the medium
// options. The exit status is the one that wrapper returns.
int RunPartitions(const PartitionsOptions& options, std::ostream& out, std::ostream& err) {
    return RunWithBadSectorMap(options.medium, options.path, err,
                               [&] { return RunPartitionsReading(options, out, err); });
}

}  // namespace fatsift
