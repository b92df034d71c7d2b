/*
 * Reports what the boot sector of one volume says, as text or JSON. RunInfo runs RunInfoReading
 * under the bad sector map; that function opens the image, narrows it to a partition when one is
 * named, and probes the result. A probe that finds no usable volume ends in an error line and an
 * exit status, otherwise it goes to PrintJson or PrintText. Both printers read the same
 * VolumeProbe, so a value added to one is missing from the other until it is added there too.
 * Warnings go to the error stream, which keeps the JSON parsable.
 */
#include "cli/info_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/volume_probe.h"
#include "cli/volume_targets.h"
#include "host/file_device.h"
#include "host/partition_view.h"

namespace fatsift {

namespace {

using Json = nlohmann::ordered_json;

std::string TypeName(u32 fatType) {
    return FileSystemTypeText(fatType);
}

// The signature is looked at only when the FAT copy could be read; otherwise the report says so in
// its place.
std::string SignatureName(const FatCopyProbe& fat) {
    return fat.readable ? TypeName(fat.signature) : "unreadable";
}

// The ordered JSON type keeps insertion order, so the order of these statements is the order of
// the output. That is why root_cluster, which only FAT32 has, is added between the two groups.
Json GeometryJson(const VolumeGeometry& g) {
    Json json = {
        {"first_fat_sector", g.firstFatSector}, {"sectors_per_fat", g.sectorsPerFat},
        {"number_of_fats", g.numberOfFats},     {"root_dir_sector", g.rootDirSector},
        {"root_dir_sectors", g.rootDirSectors},
    };
    if (g.fatType == kFat32) {
        json["root_cluster"] = g.rootCluster;
    }
    json["first_data_sector"] = g.firstDataSector;
    json["sectors_per_cluster"] = g.sectorsPerCluster;
    json["cluster_bytes"] = g.ClusterBytes();
    json["total_sectors"] = g.totalSectors;
    json["cluster_count"] = g.ClusterCount();
    return json;
}

void PrintJson(const InfoOptions& options, ISectorReader& device, const VolumeProbe& probe,
               std::ostream& out) {
    Json fats = Json::array();
    for (const FatCopyProbe& fat : probe.fats) {
        fats.push_back(
            {{"copy", fat.copy}, {"sector", fat.sector}, {"signature", SignatureName(fat)}});
    }
    // `options` here is the caller's adjusted copy: for a chosen partition, offset is that
    // partition's first sector. `device` is then the view of the partition, so device_sectors
    // comes from the view and not from the whole image.
    Json json = {
        {"path", options.path},
        {"sector_size", device.GetBytesPerSector()},
        {"offset", options.offsetSectors},
        {"device_sectors", device.GetSectorCount()},
        {"boot_sector", probe.bootSector},
        {"backup_used", probe.usedBackup},
        {"type", TypeName(probe.fatType)},
        {"geometry", GeometryJson(probe.geometry)},
        {"fat_copies", fats},
        {"fat_check",
         {{"passed", probe.checkPassed}, {"signature", TypeName(probe.checkSignature)}}},
    };
    // The reason key exists only for a failed check, so readers of the JSON must test "passed"
    // first.
    if (!probe.checkPassed) {
        json["fat_check"]["reason"] = probe.checkRefusal;
    }
    // A path that is not valid UTF-8 is shown with replacement characters, not refused.
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void Line(std::ostream& out, const std::string& key, const std::string& value) {
    constexpr std::size_t kKeyWidth = 20;
    // Values start after 20 characters: the key "offset" takes 6 and the colon 1, which leaves 13
    // spaces. A key of 19 characters or more gets a single space, and testing the length first
    // keeps the unsigned subtraction from wrapping around.
    out << key << ':'
        << std::string(key.size() + 1 < kKeyWidth ? kKeyWidth - key.size() - 1 : 1, ' ') << value
        << '\n';
}

template <typename Number>
std::string N(Number value) {
    return std::to_string(value);
}

// Reads up to 4 bytes, as many as the result holds. A field that runs past the end reads as 0,
// which callers cannot tell from a stored 0.
u32 LittleEndianAt(const std::vector<u8>& bytes, std::size_t at, std::size_t size) {
    if (at + size > bytes.size()) {
        return 0;
    }
    u32 value = 0;
    // Goes from the last byte to the first, since the last is the most significant: bytes 34 12
    // give 0x12, then 0x1234.
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

constexpr std::size_t kTotalSectors16Offset = 19;
constexpr std::size_t kTotalSectors32Offset = 32;

// A FAT32 boot sector keeps the volume's size in its 32-bit field; one of a small volume may
// have it in the 16-bit field only, as FAT16 does.
bool TotalInSmallField(const VolumeProbe& probe) {
    // Boot bytes too short to hold the fields read as 0 in both, and the last test then makes the
    // answer false.
    return probe.fatType == kFat32 &&
           LittleEndianAt(probe.bootBytes, kTotalSectors32Offset, 4) == 0 &&
           LittleEndianAt(probe.bootBytes, kTotalSectors16Offset, 2) != 0;
}

void PrintText(const InfoOptions& options, ISectorReader& device, const VolumeProbe& probe,
               std::ostream& out) {
    const VolumeGeometry& g = probe.geometry;
    Line(out, "image", options.path);
    Line(out, "sector size", N(device.GetBytesPerSector()) + " bytes");
    // The partition number is added only when the user chose one; the offset before it is then
    // where that partition starts.
    Line(out, "offset",
         N(options.offsetSectors) + " sectors" +
             (options.partition ? " (partition " + N(*options.partition) + ")" : ""));
    Line(out, "device sectors", N(device.GetSectorCount()));
    Line(out, "boot sector",
         "sector " + N(probe.bootSector) +
             (probe.usedBackup ? " (backup, sector 0 is no boot sector)" : ""));
    Line(out, "type", TypeName(probe.fatType));
    Line(out, "first FAT", "sector " + N(g.firstFatSector));
    Line(out, "FAT size", N(g.sectorsPerFat) + " sectors");
    Line(out, "number of FATs", N(g.numberOfFats));
    Line(out, "root dir sector", N(g.rootDirSector));
    Line(out, "root dir sectors", N(g.rootDirSectors));
    if (g.fatType == kFat32) {
        Line(out, "root cluster", N(g.rootCluster));
    }
    Line(out, "first data sector", N(g.firstDataSector));
    Line(out, "cluster size",
         N(g.sectorsPerCluster) + " sectors, " + N(g.ClusterBytes()) + " bytes");
    Line(out, "total sectors",
         N(g.totalSectors) +
             (TotalInSmallField(probe) ? " (in the 16-bit field; the 32-bit one is 0)" : ""));
    Line(out, "clusters", N(g.ClusterCount()));
    for (const FatCopyProbe& fat : probe.fats) {
        Line(out, "FAT " + N(fat.copy) + " signature",
             SignatureName(fat) + " (sector " + N(fat.sector) + ")");
    }
    Line(out, "FAT check",
         probe.checkPassed ? "passed (" + TypeName(probe.checkSignature) + ")"
                           : "failed (" + probe.checkRefusal + ")");
}

// `start` is the volume's first sector on the image, so that sectors are named as the user
// counts them.
std::string NotFatReason(const VolumeProbe& probe, u32 sectorSize, u64 start) {
    std::string reason = RefusalText(probe, start);
    // A nonzero declared size means that the boot sector names another sector size, so the message
    // gives the option to try. A declared 4096 on a device read with 512 suggests --sector-size
    // 4096.
    if (probe.declaredSectorSize != 0) {
        reason += " (sector " + N(start) + " declares " + N(probe.declaredSectorSize) +
                  "-byte sectors, the device has " + N(sectorSize) + "; try --sector-size " +
                  N(probe.declaredSectorSize) + ")";
    }
    return reason;
}

}  // namespace

// The parser keeps references into `options`, so the caller's object must live until parsing is
// done.
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options) {
    CLI::App* info =
        app.add_subcommand("info", "Show what the boot sector of a FAT16 or FAT32 volume says");
    AddImageOperand(*info, options.path);
    AddSectorSizeOption(*info, options.sectorSize, options.sectorSizeGiven);
    AddBadSectorOptions(*info, options.medium);
    // Kept so that --offset can exclude it: a partition supplies its own start, and the two
    // together would name two places.
    CLI::Option* partition =
        info->add_option("--partition", options.partition,
                         "Show partition N (its number in 'fatsift partitions')")
            ->check(CLI::PositiveNumber);
    info->add_option("--offset", options.offsetSectors,
                     "Sector of the image at which the volume starts (default 0)")
        ->check(CLI::NonNegativeNumber)
        ->excludes(partition);
    info->add_flag("--json", options.json, "Print the report as JSON");
    info->footer(
        "Examples:\n"
        "  fatsift info disk.img\n"
        "  fatsift info --partition 1 disk.img\n"
        "  fatsift info --offset 2048 --json disk.img\n"
        "  fatsift info --sector-size 4096 disk4k.img");
    return info;
}

namespace {

int RunInfoReading(const InfoOptions& options, std::ostream& out, std::ostream& err) {
    const std::string prefix = "fatsift: " + options.path + ": ";
    // With --offset the device is opened at that sector, so sector 0 of the device is the volume's
    // first.
    const OpenedImage opened = OpenImage(
        options.path, {.sectorSize = options.sectorSize, .offsetSectors = options.offsetSectors},
        options.sectorSizeGiven, err);
    if (opened.device == nullptr) {
        return opened.exitStatus;
    }
    FileDevice& device = *opened.device;
    // A copy, because the offset shown changes to the partition's start while `options` stays
    // const.
    InfoOptions shown = options;
    // Declared at function level because `volume` below may refer to it until the report is
    // printed.
    std::optional<PartitionView> partition;
    if (options.partition) {
        const ChosenPartition chosen =
            ChoosePartition(options.path, device, *options.partition, err);
        if (!chosen.target) {
            return chosen.exitStatus;
        }
        partition.emplace(device, chosen.target->firstSector, chosen.target->sectorCount);
        shown.offsetSectors = chosen.target->firstSector;
    }
    // The cast gives both arms the same base type, so the result is a reference to the view or the
    // device and not a copy.
    ISectorReader& volume = partition ? static_cast<ISectorReader&>(*partition) : device;
    VolumeProbe probe = ProbeVolume(volume);
    switch (probe.outcome) {
        case ProbeOutcome::kUnreadable:
            // The error text comes from the device even when a partition is probed, since the
            // device does the reading beneath the view.
            err << prefix << "cannot read sector " << shown.offsetSectors << ReadErrorText(device)
                << '\n';
            return kExitDeviceError;
        case ProbeOutcome::kFat12:
            err << prefix << "FAT12 is not supported by this search\n";
            return kExitNoFatVolume;
        case ProbeOutcome::kNotFat:
            err << prefix << NotFatReason(probe, device.GetBytesPerSector(), shown.offsetSectors)
                << '\n';
            return kExitNoFatVolume;
        case ProbeOutcome::kFound:
            break;
    }
    if (options.json) {
        PrintJson(shown, volume, probe, out);
    } else {
        PrintText(shown, volume, probe, out);
    }
    // Only a warning: the report is already printed and the status stays success, since the boot
    // sector itself was readable. A volume that exactly fills the device passes.
    if (probe.geometry.totalSectors > volume.GetSectorCount()) {
        err << prefix << "warning: the volume's " << probe.geometry.totalSectors
            << " sectors run past the end of the device (" << volume.GetSectorCount()
            << " sectors); the image may be truncated\n";
    }
    return kExitSuccess;
}

}  // namespace

int RunInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
    return RunWithBadSectorMap(options.medium, options.path, err,
                               [&] { return RunInfoReading(options, out, err); });
}

}  // namespace fatsift
