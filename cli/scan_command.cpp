#include "cli/scan_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "cli/device_scan.h"
#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/interrupt.h"
#include "cli/size_text.h"
#include "cli/text_table.h"
#include "fatsift/fatsift.h"
#include "host/deep_scan.h"
#include "host/json_writer.h"

namespace fatsift {

namespace {

using Candidates = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;

std::string Plural(u64 count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string JoinWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ");
        text += parts[i];
    }
    return text;
}

bool Has(u32 flags, u32 bits) {
    return (flags & bits) != 0;
}

u64 DirectoryCount(const CFATSearchedPartitionInfo& candidate) {
    return std::max<u64>(candidate.directoryHits, candidate.directorySectors.size());
}

std::string BootWords(const CFATSearchedPartitionInfo& candidate) {
    const u32 flags = candidate.evidenceFlags;
    if (candidate.fatType == kFat32) {
        const bool primary = Has(flags, kEvidenceFat32Boot);
        const bool backup = Has(flags, kEvidenceFat32BackupBoot);
        if (primary) {
            return backup ? "boot sector and backup" : "boot sector";
        }
        return backup ? "backup boot sector" : "";
    }
    return Has(flags, kEvidenceFat12Boot | kEvidenceFat16Boot) ? "boot sector" : "";
}

// "both FATs", "first FAT", "second FAT" or "".
std::string FatWords(u32 flags) {
    const bool first = Has(flags, kEvidenceFirstFat);
    const bool second = Has(flags, kEvidenceSecondFat);
    if (first && second) {
        return "both FATs";
    }
    return first ? "first FAT" : (second ? "second FAT" : "");
}

}  // namespace

std::optional<SectorRange> ParseSectorRange(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    SectorRange range;
    const char* begin = text.data();
    const char* middle = begin + colon;
    const char* end = begin + text.size();
    const auto first = std::from_chars(begin, middle, range.first);
    const auto count = std::from_chars(middle + 1, end, range.count);
    if (first.ec != std::errc() || first.ptr != middle || count.ec != std::errc() ||
        count.ptr != end || range.count == 0 || range.first > ~u64{0} - range.count) {
        return std::nullopt;
    }
    return range;
}

std::string EvidenceText(const CFATSearchedPartitionInfo& candidate) {
    const u32 flags = candidate.evidenceFlags;
    const u64 directories = DirectoryCount(candidate);
    const std::string fat = FatWords(flags);
    const std::string matches =
        candidate.signatureMatches == 0
            ? ""
            : ", " + Plural(candidate.signatureMatches, "file", "files") + " found by content";
    const std::string boot = BootWords(candidate);
    if (!boot.empty()) {
        std::string text = boot + ", " + (fat.empty() ? "FATs not found" : fat);
        if (directories > 0) {
            text += ", " + Plural(directories, "directory", "directories");
        }
        return text + matches;
    }
    std::vector<std::string> sources;
    if (directories > 0) {
        sources.push_back(Plural(directories, "directory", "directories"));
    } else if (Has(flags, kEvidenceDirectories)) {
        sources.push_back(candidate.rootConfirmed != 0 ? "its root directory" : "a directory");
    }
    if (fat == "both FATs") {
        sources.push_back("a FAT pair");
    } else if (!fat.empty()) {
        sources.push_back("the " + fat);
    }
    if (sources.empty()) {
        return "no boot sector, no FAT and no directory" + matches;
    }
    return "no boot sector: geometry from " + JoinWithAnd(sources) + matches;
}

namespace {

struct ScanReport {
    const ScanOptions& options;
    FileDevice& device;
    const ScanRegion& region;
    const DeepScanResult& result;
    u64 readErrors = 0;

    u64 ImageSector(u64 deviceSector) const { return device.GetBaseSector() + deviceSector; }
    u32 SectorBytes(const CFATSearchedPartitionInfo& c) const {
        return c.bytesPerSector != 0 ? c.bytesPerSector : device.GetBytesPerSector();
    }
};

void PrintText(const ScanReport& report, std::ostream& out) {
    const u64 sectorSize = report.device.GetBytesPerSector();
    const u64 first = report.ImageSector(report.region.first);
    const u64 scanned = report.result.sectorsScanned;
    out << report.options.path << ": " << report.region.heading << ", sectors " << first << "-"
        << first + report.region.count - 1 << " of " << sectorSize << " bytes ("
        << SizeText(report.region.count * sectorSize) << ")";
    if (report.result.stopped) {
        out << "; scan stopped after " << SizeText(scanned * sectorSize) << ", before sector "
            << first + scanned;
    }
    out << '\n';
    const Candidates& candidates = report.result.candidates;
    if (!candidates.empty()) {
        std::vector<std::vector<std::string>> rows = {{"#", "type", "first sector", "sectors",
                                                       "size", "data start", "cluster", "score",
                                                       "evidence"}};
        std::size_t number = 0;
        for (const auto& c : candidates) {
            const u64 bytes = report.SectorBytes(*c);
            rows.push_back({std::to_string(++number), FileSystemTypeText(c->fatType),
                            std::to_string(report.ImageSector(c->startSector)),
                            std::to_string(c->totalSectors), SizeText(c->totalSectors * bytes),
                            std::to_string(report.ImageSector(c->dataStartSector)),
                            ClusterSizeText(u64{c->sectorsPerCluster} * bytes),
                            std::to_string(c->score), EvidenceText(*c)});
        }
        PrintTable(rows, out);
    }
    out << (candidates.empty() ? "no FAT volume found"
                               : Plural(candidates.size(), "FAT volume found", "FAT volumes found"))
        << (report.result.stopped ? " in the part scanned\n" : "\n");
}

void WriteCandidateJson(JsonWriter& json, const ScanReport& report, std::size_t number,
                        const CFATSearchedPartitionInfo& c) {
    const u32 flags = c.evidenceFlags;
    const u64 bytes = report.SectorBytes(c);
    json.BeginObject();
    json.Key("number");
    json.Unsigned(number);
    json.Key("type");
    json.String(FileSystemTypeText(c.fatType));
    json.Key("first_sector");
    json.Unsigned(report.ImageSector(c.startSector));
    json.Key("sectors");
    json.Unsigned(c.totalSectors);
    json.Key("bytes");
    json.Unsigned(c.totalSectors * bytes);
    json.Key("data_start");
    json.Unsigned(report.ImageSector(c.dataStartSector));
    json.Key("sectors_per_cluster");
    json.Unsigned(c.sectorsPerCluster);
    json.Key("cluster_bytes");
    json.Unsigned(u64{c.sectorsPerCluster} * bytes);
    json.Key("cluster_count");
    json.Unsigned(c.clusterCount);
    json.Key("reserved_sectors");
    json.Unsigned(c.reservedSectors);
    json.Key("sectors_per_fat");
    json.Unsigned(c.sectorsPerFat);
    json.Key("score");
    json.Unsigned(c.score);
    json.Key("evidence");
    json.BeginObject();
    json.Key("flags");
    json.Unsigned(flags);
    json.Key("boot_sector");
    json.Bool(Has(flags, kEvidenceFat12Boot | kEvidenceFat16Boot | kEvidenceFat32Boot));
    json.Key("backup_boot_sector");
    json.Bool(Has(flags, kEvidenceFat32BackupBoot));
    json.Key("first_fat");
    json.Bool(Has(flags, kEvidenceFirstFat));
    json.Key("second_fat");
    json.Bool(Has(flags, kEvidenceSecondFat));
    json.Key("directories");
    json.Unsigned(DirectoryCount(c));
    json.Key("files_found_by_content");
    json.Unsigned(c.signatureMatches);
    json.Key("text");
    json.String(EvidenceText(c));
    json.EndObject();
    json.EndObject();
}

void PrintJson(const ScanReport& report, std::ostream& out) {
    {
        JsonWriter json(out);
        json.BeginObject();
        json.Key("image");
        json.String(report.options.path);
        json.Key("sector_size");
        json.Unsigned(report.device.GetBytesPerSector());
        json.Key("offset");
        json.Unsigned(report.device.GetBaseSector());
        json.Key("first_sector");
        json.Unsigned(report.ImageSector(report.region.first));
        json.Key("sectors");
        json.Unsigned(report.region.count);
        json.Key("sectors_scanned");
        json.Unsigned(report.result.sectorsScanned);
        json.Key("complete");
        json.Bool(!report.result.stopped);
        json.Key("all_candidates");
        json.Bool(report.options.allCandidates);
        json.Key("read_errors");
        json.Unsigned(report.readErrors);
        json.Key("volumes");
        json.BeginArray();
        std::size_t number = 0;
        for (const auto& candidate : report.result.candidates) {
            WriteCandidateJson(json, report, ++number, *candidate);
        }
        json.EndArray();
        json.EndObject();
    }
    out << '\n';
}

}  // namespace

CLI::Option* AddRangeOption(CLI::App& command, std::optional<SectorRange>& range,
                            const std::string& description) {
    return command
        .add_option_function<std::string>(
            "--range", [&range](const std::string& text) { range = ParseSectorRange(text); },
            description)
        ->type_name("FIRST:COUNT")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return ParseSectorRange(text) ? std::string()
                                              : "expected FIRST:COUNT in sectors, COUNT "
                                                "at least 1";
            },
            ""));
}

CLI::App* AddScanCommand(CLI::App& app, ScanOptions& options) {
    CLI::App* command = app.add_subcommand(
        "scan",
        "Read every sector and report the FAT volumes found, also those whose boot "
        "sector is gone");
    AddImageOperand(*command, options.path);
    AddSectorSizeOption(*command, options.sectorSize, options.sectorSizeGiven);
    CLI::Option* range = AddRangeOption(*command, options.range,
                                        "Scan only COUNT sectors from sector FIRST of the image");
    CLI::Option* partition =
        command
            ->add_option("--partition", options.partition,
                         "Scan only partition N (its number in 'fatsift partitions')")
            ->check(CLI::PositiveNumber)
            ->excludes(range);
    command
        ->add_option("--offset", options.offsetSectors,
                     "Scan from this sector of the image on; sectors are still shown as "
                     "sectors of the image")
        ->check(CLI::NonNegativeNumber)
        ->excludes(partition)
        ->excludes(range);
    command->add_flag("--json", options.json, "Print the volumes found as JSON");
    AddSavedScanOptions(*command, options.saved);
    command->add_flag("--all-candidates", options.allCandidates,
                      "Report every hypothesis, weak ones too, as the scan made them");
    AddTerminalOptions(*command, options.terminal);
    command->footer(
        "Reads every sector of the image (or of the range or partition chosen) and finds FAT16\n"
        "and FAT32 volumes by their boot sectors and backups, their FATs and their directories,\n"
        "so that a volume whose boot sector was overwritten, or one under a newer format, is\n"
        "found with its geometry. Each volume found has a score out of 100; the best comes\n"
        "first. A FAT32 boot sector is reported on standard error as soon as it is read.\n"
        "Ctrl-C stops the scan and prints what was found until then. Nothing is written.\n"
        "Examples:\n"
        "  fatsift scan sdcard.img\n"
        "  fatsift scan --json disk.img > volumes.json\n"
        "  fatsift scan --range 2048:1048576 /dev/sdb\n"
        "  fatsift scan --partition 2 --all-candidates disk.img");
    return command;
}

void PrintScanReport(const ScanOptions& options, DeviceScan& scan, std::ostream& out) {
    const ScanReport report{.options = options,
                            .device = scan.device(),
                            .region = scan.region(),
                            .result = scan.result(),
                            .readErrors = scan.readErrors()};
    if (options.json) {
        PrintJson(report, out);
    } else {
        PrintText(report, out);
    }
    out.flush();
}

void ReportScanReadErrors(const ScanOptions& options, const DeviceScan& scan, std::ostream& err) {
    if (const u64 errors = scan.readErrors(); errors > 0) {
        err << "fatsift: " << options.path << ": warning: " << Plural(errors, "read", "reads")
            << " of the image failed" << scan.readErrorText() << "; those sectors were skipped\n";
    }
}

int RunScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    if (const int status = ApplyTerminalOptions(options.terminal, err); status != 0) {
        return status;
    }
    const std::string prefix = "fatsift: " + options.path + ": ";
    int exitStatus = 0;
    const std::unique_ptr<DeviceScan> scan = DeviceScan::Open(options, err, exitStatus);
    if (scan == nullptr) {
        return exitStatus;
    }
    // The geometry and FAT-analysis lines are for --debug only; dropped, they are not even made.
    FatsiftDiscardDiagnostics(options.terminal.debug ? 0 : 1);
    InstallInterruptHandler();
    if (!scan->Run(err)) {
        return scan->saveFailed() ? kExitDeviceError : kExitUsage;
    }
    const DeepScanResult& result = scan->result();
    if (!result.created) {
        err << prefix << "cannot create the searcher\n";
        return kExitDeviceError;
    }
    PrintScanReport(options, *scan, out);
    ReportScanReadErrors(options, *scan, err);
    if (result.stopped) {
        err << prefix << "interrupted: the report holds what was found until then\n";
        ReportSavedScanStop(options, scan->saveFailed(), err);
        return kExitInterrupted;
    }
    if (scan->saveFailed()) {
        return kExitDeviceError;
    }
    return result.candidates.empty() ? kExitNoFatVolume : kExitSuccess;
}

}  // namespace fatsift
