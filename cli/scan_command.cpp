#include "cli/scan_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "cli/exit_status.h"
#include "cli/image_device.h"
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/size_text.h"
#include "cli/volume_targets.h"
#include "fatsift/fatsift.h"
#include "host/deep_scan.h"
#include "host/json_writer.h"
#include "host/module_folder.h"
#include "host/signature_indexer.h"
#include "host/streaming_device.h"

namespace fatsift {

namespace {

using Candidates = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;

// The sectors scanned, on the opened device (whose sector 0 is the --offset).
struct ScanRegion {
    u64 first = 0;
    u64 count = 0;
    std::string heading;  // "whole device", "sectors 2048-4095", "partition 2", "offset 63"
};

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

std::string Plural(u64 count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ClusterText(u64 bytes) {
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
}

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
            << ClusterText(u64{volume.sectorsPerCluster} * sectorSize_) << " clusters"
            << (volume.foundByBackup != 0 ? " (by its backup boot sector)" : "") << '\n';
    }

private:
    std::string prefix_;
    u64 baseSector_;
    u32 sectorSize_;
    std::set<u64> announced_;
};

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

// Columns padded to their widest cell; the last one is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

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
                            ClusterText(u64{c->sectorsPerCluster} * bytes),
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

struct ScanRun {
    DeepScanResult result;
    u64 readErrors = 0;
    std::string readErrorText;  // ": " and the system's text for the last one, or ""
};

// Scans `region` of `device` with a progress bar, Ctrl-C as a request to stop, each FAT32
// volume announced as its boot sector is read, and every block shown to the signature
// indexer.
ScanRun ScanRegionOf(const ScanOptions& options, FileDevice& device, const ScanRegion& region,
                     std::ostream& err) {
    const std::string prefix = "fatsift: " + options.path + ": ";
    // Files found by their content where a volume places them are evidence for the volume:
    // every block the scan reads is shown to the content analysers on the way.
    SignatureIndexer indexer;
    if (!indexer.Load(ModuleFolder()) && options.terminal.verbose) {
        err << prefix << "no evidence from file contents: " << indexer.LoadError() << '\n';
    }
    StreamingOptions streamingOptions;
    streamingOptions.firstSector = region.first;
    streamingOptions.sectorCount = region.count;
    if (indexer.Loaded()) {
        streamingOptions.onBlock = [&indexer](u64 first, const u8* data, u32 count, u32 size) {
            indexer.ExamineSectors(first, data, count, size);
        };
    }
    StreamingDevice streaming(device, std::move(streamingOptions));

    ProgressBar bar(WantsProgressBar(options.terminal));
    const ScanProgressText progressText;
    DeepScanHooks hooks;
    hooks.stopRequested = [] { return InterruptRequested(); };
    if (bar.active()) {
        hooks.progress = [&](u64 done, u64 total) {
            bar.Update("Scanning", total == 0 ? 1.0 : static_cast<double>(done) / total,
                       progressText.Detail(done, total));
        };
    }
    FoundVolumeReport found(prefix, device.GetBaseSector(), device.GetBytesPerSector());
    hooks.volumeFound = [&](const FoundVolumeInfo& volume) {
        bar.Clear();
        found.Report(volume, err);
    };
    DeepScanOptions scan;
    scan.firstSector = region.first;
    scan.sectorCount = region.count;
    scan.refinement = !options.allCandidates;
    // A region from the device's first sector may begin with a boot sector: the searcher reads
    // it first as the volume the device is.
    scan.fileSystemHint = region.first == 0 ? kFat32 : kNoFileSystem;
    scan.signatureIndex = indexer.Loaded() ? &indexer.Index() : nullptr;

    ScanRun run;
    run.result = RunDeepScan(streaming, scan, hooks);
    bar.Clear();
    run.readErrors = streaming.ScatteredReads().ReadErrorCount();
    run.readErrorText = ReadErrorText(streaming.ScatteredReads());
    return run;
}

}  // namespace

CLI::App* AddScanCommand(CLI::App& app, ScanOptions& options) {
    CLI::App* command = app.add_subcommand(
        "scan",
        "Read every sector and report the FAT volumes found, also those whose boot "
        "sector is gone");
    AddImageOperand(*command, options.path);
    AddSectorSizeOption(*command, options.sectorSize, options.sectorSizeGiven);
    CLI::Option* range =
        command
            ->add_option_function<std::string>(
                "--range",
                [&options](const std::string& text) { options.range = ParseSectorRange(text); },
                "Scan only COUNT sectors from sector FIRST of the image")
            ->type_name("FIRST:COUNT")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    return ParseSectorRange(text) ? std::string()
                                                  : "expected FIRST:COUNT in sectors, COUNT "
                                                    "at least 1";
                },
                ""));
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

int RunScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    if (const int status = ApplyTerminalOptions(options.terminal, err); status != 0) {
        return status;
    }
    const std::string prefix = "fatsift: " + options.path + ": ";
    OpenedImage opened = OpenImage(
        options.path,
        {.sectorSize = options.sectorSize, .offsetSectors = options.offsetSectors.value_or(0)},
        options.sectorSizeGiven, err);
    if (opened.device == nullptr) {
        return opened.exitStatus;
    }
    // An image file whose boot sector declares larger sectors is scanned at that size.
    if (!options.sectorSizeGiven && !options.offsetSectors) {
        if (const u32 declared = DeclaredSectorSize(*opened.device); declared != 0) {
            opened = OpenImage(options.path, {.sectorSize = declared}, false, err);
            if (opened.device == nullptr) {
                return opened.exitStatus;
            }
        }
    }
    FileDevice& device = *opened.device;
    const ChosenRegion chosen = ChooseRegion(options, device, err);
    if (!chosen.region) {
        return chosen.exitStatus;
    }
    const ScanRegion& region = *chosen.region;

    // The geometry and FAT-analysis lines are for --debug only; dropped, they are not even made.
    FatsiftDiscardDiagnostics(options.terminal.debug ? 0 : 1);
    InstallInterruptHandler();
    const ScanRun run = ScanRegionOf(options, device, region, err);
    const DeepScanResult& result = run.result;
    if (!result.created) {
        err << prefix << "cannot create the searcher\n";
        return kExitDeviceError;
    }
    const ScanReport report{.options = options,
                            .device = device,
                            .region = region,
                            .result = result,
                            .readErrors = run.readErrors};
    if (options.json) {
        PrintJson(report, out);
    } else {
        PrintText(report, out);
    }
    out.flush();
    if (report.readErrors > 0) {
        err << prefix << "warning: " << Plural(report.readErrors, "read", "reads")
            << " of the image failed" << run.readErrorText << "; those sectors were skipped\n";
    }
    if (result.stopped) {
        err << prefix << "interrupted: the report holds what was found until then\n";
        return kExitInterrupted;
    }
    return result.candidates.empty() ? kExitNoFatVolume : kExitSuccess;
}

}  // namespace fatsift
