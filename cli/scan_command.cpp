/*
 * Runs the scan command from its option definitions to its exit status, and turns what was found
 * into text or JSON. RunScan wraps RunScanReading, which opens a DeviceScan, probes, prints what
 * the probe found, then runs the full scan and prints the rest. For printing, ReportOf puts the
 * options and the scan's data into a ScanReport, which holds references and so must not outlive
 * the scan. Sector positions in regions and candidates count from the device's base sector, and
 * the printers add that base to show sectors of the image. Text may come out in two pieces, with
 * probeShown telling the second what the first has printed; JSON comes out once, at the end.
 */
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

// Callers pass both forms whole, since they can be phrases such as "FAT volume found" whose plural
// is not at the end. A count of 0 takes the plural: "0 files".
std::string Plural(u64 count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Parts a, b and c give "a, b and c", two parts give "a and b", and no parts give an empty text.
std::string JoinWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The test for the first part has to come first: a single part is also the last one and
        // would otherwise start with " and ".
        text += i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ");
        text += parts[i];
    }
    return text;
}

// One common bit is enough, so a caller can pass several flags joined with | to ask whether at
// least one of them is set.
bool Has(u32 flags, u32 bits) {
    return (flags & bits) != 0;
}

// Takes the larger of the counter and the length of the list: 12 hits with 3 listed sectors count
// as 12, and 0 hits with 3 listed sectors as 3.
u64 DirectoryCount(const CFATSearchedPartitionInfo& candidate) {
    return std::max<u64>(candidate.directoryHits, candidate.directorySectors.size());
}

// An empty result means no boot sector evidence, and EvidenceText chooses its whole wording by
// that. A backup is looked for on FAT32 candidates alone.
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
    // Both sides of the first colon need text. A second colon ends up in the COUNT part, where the
    // number parser stops at it and the end test below fails.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    SectorRange range;
    const char* begin = text.data();
    const char* middle = begin + colon;
    const char* end = begin + text.size();
    // from_chars reads the string's own buffer without a copy and, for unsigned numbers, takes no
    // sign and no leading space. It returns where it stopped.
    const auto first = std::from_chars(begin, middle, range.first);
    const auto count = std::from_chars(middle + 1, end, range.count);
    // Comparing the stop positions refuses trailing text such as "10x:5". The last test keeps
    // first + count within 64 bits: with COUNT 1 the highest FIRST allowed is the maximum less 1,
    // so code that adds the two cannot wrap.
    if (first.ec != std::errc() || first.ptr != middle || count.ec != std::errc() ||
        count.ptr != end || range.count == 0 || range.first > ~u64{0} - range.count) {
        return std::nullopt;
    }
    return range;
}

// The text has two forms. With boot sector evidence it lists what was found; without, it names the
// sources of the geometry. The count of files found by content is built once and ends either form.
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
        // A boot sector without FATs is said in words, while missing directories are just left
        // out.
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
        // The evidence flag can be set while the directory count is 0. The text then gives no
        // number, and rootConfirmed decides whether the directory is called the root.
        sources.push_back(candidate.rootConfirmed != 0 ? "its root directory" : "a directory");
    }
    // This compares with the exact words FatWords returns, so a change of wording there has to be
    // made here too. A single FAT becomes "the first FAT" or "the second FAT".
    if (fat == "both FATs") {
        sources.push_back("a FAT pair");
    } else if (!fat.empty()) {
        sources.push_back("the " + fat);
    }
    // Without this case the sentence below would end in "geometry from" with nothing after it.
    if (sources.empty()) {
        return "no boot sector, no FAT and no directory" + matches;
    }
    return "no boot sector: geometry from " + JoinWithAnd(sources) + matches;
}

namespace {

// What the printers need of one scan. The order of the candidates matters: those at indexes 0 to
// probed - 1 came from the probe, the rest from the full scan, and both the tables and the JSON
// split the list there.
struct ScanReport {
    const ScanOptions& options;
    FileDevice& device;
    const ScanRegion& region;
    const DeepScanResult& result;
    u64 readErrors = 0;
    // The leading candidates that the probe found, and whether the full scan was left out.
    std::size_t probed = 0;
    bool probedOnly = false;

    // With a base sector of 2048, device sector 63 is shown as 2111.
    u64 ImageSector(u64 deviceSector) const { return device.GetBaseSector() + deviceSector; }
    // A candidate's own sector size goes before the device's when it is known, that is, not 0.
    // Volume and cluster sizes are computed with it, whereas the heading's sizes use the device's
    // sector size.
    u32 SectorBytes(const CFATSearchedPartitionInfo& c) const {
        return c.bytesPerSector != 0 ? c.bytesPerSector : device.GetBytesPerSector();
    }
};

// `withStop` is set when the heading is printed after the scan has ended; a heading printed with
// the probe's volumes leaves the stop to PrintAfterProbed.
void PrintHeading(const ScanReport& report, bool withStop, std::ostream& out) {
    const u64 sectorSize = report.device.GetBytesPerSector();
    const u64 first = report.ImageSector(report.region.first);
    const u64 scanned = report.result.sectorsScanned;
    // The last sector is included: first 2048 with 100 sectors gives "2048-2147". The region must
    // hold at least one sector for this to make sense.
    out << report.options.path << ": " << report.region.heading << ", sectors " << first << "-"
        << first + report.region.count - 1 << " of " << sectorSize << " bytes ("
        << SizeText(report.region.count * sectorSize) << ")";
    if (withStop && report.result.stopped) {
        // first + scanned is the sector right after the scanned part, so it is where the unread
        // part begins.
        out << "; scan stopped after " << SizeText(scanned * sectorSize) << ", before sector "
            << first + scanned;
    }
    out << '\n';
}

// The table of candidates [first, end), numbered from first + 1.
void PrintRows(const ScanReport& report, std::size_t first, std::size_t end, std::ostream& out) {
    // The headings are row 0 of the same table, so each row added below must have its cells in
    // this order and number.
    std::vector<std::vector<std::string>> rows = {{"#", "type", "first sector", "sectors", "size",
                                                   "data start", "cluster", "score", "evidence"}};
    const Candidates& candidates = report.result.candidates;
    for (std::size_t number = first; number < end; ++number) {
        const CFATSearchedPartitionInfo& c = *candidates[number];
        const u64 bytes = report.SectorBytes(c);
        // Numbers come from the position in the whole list, not in this table: with 2 volumes
        // probed, the full scan's table starts at 3. The JSON report gives the same numbers.
        rows.push_back({std::to_string(number + 1), FileSystemTypeText(c.fatType),
                        std::to_string(report.ImageSector(c.startSector)),
                        std::to_string(c.totalSectors), SizeText(c.totalSectors * bytes),
                        std::to_string(report.ImageSector(c.dataStartSector)),
                        ClusterSizeText(u64{c.sectorsPerCluster} * bytes), std::to_string(c.score),
                        EvidenceText(c)});
    }
    PrintTable(rows, out);
}

void PrintProbed(const ScanReport& report, std::ostream& out) {
    PrintHeading(report, false, out);
    // With --probe-only the heading is printed even when nothing was found, and then no table
    // follows it.
    if (report.probed > 0) {
        out << "found by probing:\n";
        PrintRows(report, 0, report.probed, out);
    }
}

// After the volumes found by probing: those only the full scan found, and the count.
void PrintAfterProbed(const ScanReport& report, std::ostream& out) {
    const std::size_t total = report.result.candidates.size();
    const u64 sectorSize = report.device.GetBytesPerSector();
    // No table here: the volumes were listed by PrintProbed, so a closing line with the count is
    // enough. It tells a probe that was cut short from one that ended without a full scan.
    if (report.probedOnly) {
        out << (total == 0 ? "no FAT volume found"
                           : Plural(total, "FAT volume found", "FAT volumes found"))
            << " by probing"
            << (report.result.stopped ? " before it was stopped" : "; the full scan was not run")
            << '\n';
        return;
    }
    // Candidates beyond the probed ones are those the full scan added; an equal count means it
    // added none.
    if (total > report.probed) {
        out << "found by the full scan:\n";
        PrintRows(report, report.probed, total, out);
    } else {
        out << "the full scan found no other FAT volume\n";
    }
    // The heading went out without a word on the stop, so it is told here instead.
    if (report.result.stopped) {
        const u64 scanned = report.result.sectorsScanned;
        out << "scan stopped after " << SizeText(scanned * sectorSize) << ", before sector "
            << report.ImageSector(report.region.first) + scanned << '\n';
    }
    // For 3 candidates with 2 of them probed this reads "3 FAT volumes found, 2 by probing".
    out << Plural(total, "FAT volume found", "FAT volumes found") << ", " << report.probed
        << " by probing" << (report.result.stopped ? ", in the part scanned\n" : "\n");
}

void PrintText(const ScanReport& report, bool probeShown, std::ostream& out) {
    const Candidates& candidates = report.result.candidates;
    // The report in two parts is used when the probe found something or was all that ran.
    // Otherwise there is one heading and one table.
    if (report.probed > 0 || report.probedOnly) {
        // When PrintProbeReport printed nothing, the first part is still due; when it did print, a
        // second copy would repeat the heading and the table.
        if (!probeShown) {
            PrintProbed(report, out);
        }
        PrintAfterProbed(report, out);
        return;
    }
    // Nothing has been printed yet in this case and the scan is over, so the heading itself can
    // tell of a stop.
    PrintHeading(report, true, out);
    if (!candidates.empty()) {
        PrintRows(report, 0, candidates.size(), out);
    }
    out << (candidates.empty() ? "no FAT volume found"
                               : Plural(candidates.size(), "FAT volume found", "FAT volumes found"))
        << (report.result.stopped ? " in the part scanned\n" : "\n");
}

// Writes one element of the "volumes" array, which the caller must have opened. Each key has to be
// followed directly by its value, and each object begun here is ended here.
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
    // Sizes are exact byte counts here, where the text report rounds them.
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
    json.Key("found_by_probing");
    // `number` starts at 1, so with 2 volumes probed, numbers 1 and 2 are marked true and 3 is
    // not.
    json.Bool(number <= report.probed);
    json.Key("evidence");
    // The flags are given raw and also as separate booleans, so that a reader of the JSON need not
    // know the bits.
    json.BeginObject();
    json.Key("flags");
    json.Unsigned(flags);
    json.Key("boot_sector");
    // One of the three boot flags is enough, whatever the candidate's type; the FAT32 backup has
    // its own key below.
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
        // The inner block ends the writer's life before the closing newline goes to the same
        // stream.
        JsonWriter json(out);
        json.BeginObject();
        json.Key("image");
        json.String(report.options.path);
        json.Key("sector_size");
        json.Unsigned(report.device.GetBytesPerSector());
        json.Key("offset");
        // The base sector is given for information: the sector positions in this report already
        // include it and must not have it added again.
        json.Unsigned(report.device.GetBaseSector());
        json.Key("first_sector");
        json.Unsigned(report.ImageSector(report.region.first));
        json.Key("sectors");
        json.Unsigned(report.region.count);
        json.Key("sectors_scanned");
        json.Unsigned(report.result.sectorsScanned);
        json.Key("complete");
        // A probe that ran to its end still counts as incomplete, because the sectors were not all
        // read. "full_scan" tells that case from a stopped full scan.
        json.Bool(!report.result.stopped && !report.probedOnly);
        json.Key("full_scan");
        json.Bool(!report.probedOnly);
        json.Key("all_candidates");
        json.Bool(report.options.allCandidates);
        json.Key("read_errors");
        json.Unsigned(report.readErrors);
        json.Key("volumes");
        json.BeginArray();
        std::size_t number = 0;
        for (const auto& candidate : report.result.candidates) {
            // The increment comes before the call, so the first volume gets number 1.
            WriteCandidateJson(json, report, ++number, *candidate);
        }
        json.EndArray();
        json.EndObject();
    }
    out << '\n';
}

}  // namespace

// The callback keeps a reference to `range`, which therefore has to live until the command line
// has been parsed.
CLI::Option* AddRangeOption(CLI::App& command, std::optional<SectorRange>& range,
                            const std::string& description) {
    return command
        .add_option_function<std::string>(
            "--range", [&range](const std::string& text) { range = ParseSectorRange(text); },
            description)
        ->type_name("FIRST:COUNT")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // For CLI11 an empty string from a validator means the value is accepted. The
                // callback parses the text again, by the same function, so the check and the
                // stored value cannot disagree.
                return ParseSectorRange(text) ? std::string()
                                              : "expected FIRST:COUNT in sectors, COUNT "
                                                "at least 1";
            },
            ""));
}

// Options are bound to the fields of `options` by reference, so the struct must stay in place
// until parsing is done.
CLI::App* AddScanCommand(CLI::App& app, ScanOptions& options) {
    CLI::App* command = app.add_subcommand(
        "scan",
        "Probe where volumes usually start, then read every sector, and report the FAT "
        "volumes found, also those whose boot sector is gone");
    AddImageOperand(*command, options.path);
    AddSectorSizeOption(*command, options.sectorSize, options.sectorSizeGiven);
    AddBadSectorOptions(*command, options.medium);
    CLI::Option* range = AddRangeOption(*command, options.range,
                                        "Scan only COUNT sectors from sector FIRST of the image");
    // --range, --partition and --offset exclude one another in pairs, so at most one of them
    // chooses the region. Partition numbers start at 1, while an offset of 0 is allowed.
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
    command->add_flag("--probe-only", options.probeOnly,
                      "Look only where volumes usually start, and leave out the full scan");
    AddTerminalOptions(*command, options.terminal);
    command->footer(
        "First probes the places where volumes usually start (every MiB, and the cylinder\n"
        "boundaries of the usual disk geometries) for a FAT16 or FAT32 boot sector, or a FAT32\n"
        "backup six sectors on, whose FATs are where it says, and prints the volumes found\n"
        "there at once, as found by probing. Then reads every sector of the image (or of the\n"
        "range or partition chosen) and finds FAT16 and FAT32 volumes by their boot sectors\n"
        "and backups, their FATs and their directories, so that a volume whose boot sector was\n"
        "overwritten, or one under a newer format, is found with its geometry; the volumes\n"
        "found by probing are not listed again. Each volume found has a score out of 100;\n"
        "after those found by probing, the best comes first. A FAT32 boot sector is reported\n"
        "on standard error as soon as it is read. Ctrl-C stops the scan and prints what was\n"
        "found until then. Nothing is written.\n"
        "Examples:\n"
        "  fatsift scan sdcard.img\n"
        "  fatsift scan --probe-only disk.img\n"
        "  fatsift scan --json disk.img > volumes.json\n"
        "  fatsift scan --range 2048:1048576 /dev/sdb\n"
        "  fatsift scan --partition 2 --all-candidates disk.img");
    return command;
}

namespace {

// The counts are copied while the result is referenced, so a report made before the full scan must
// not be used after it; the two print functions each make their own. The initializers have to
// follow the order of the struct's fields.
ScanReport ReportOf(const ScanOptions& options, DeviceScan& scan) {
    return {.options = options,
            .device = scan.device(),
            .region = scan.region(),
            .result = scan.result(),
            .readErrors = scan.readErrors(),
            .probed = scan.probedCount(),
            .probedOnly = scan.probedOnly()};
}

}  // namespace

void PrintScanReport(const ScanOptions& options, DeviceScan& scan, std::ostream& out,
                     bool probeShown) {
    const ScanReport report = ReportOf(options, scan);
    if (options.json) {
        PrintJson(report, out);
    } else {
        PrintText(report, probeShown, out);
    }
    // Flushed so that the report is out before RunScanReading writes its warnings to the error
    // stream.
    out.flush();
}

bool PrintProbeReport(const ScanOptions& options, DeviceScan& scan, std::ostream& out) {
    const ScanReport report = ReportOf(options, scan);
    // JSON has to be one document, so nothing is written early. With no volume probed and a full
    // scan to come, the heading is held back for PrintText, which can then include a stop.
    // --probe-only prints its heading in any case.
    if (options.json || (report.probed == 0 && !options.probeOnly)) {
        return false;
    }
    PrintProbed(report, out);
    // The full scan reads the whole region and can take long; without the flush the probed volumes
    // could sit in the buffer until it ends.
    out.flush();
    return true;
}

void ReportScanReadErrors(const ScanOptions& options, const DeviceScan& scan, std::ostream& err) {
    if (const u64 errors = scan.readErrors(); errors > 0) {
        err << "fatsift: " << options.path << ": warning: " << Plural(errors, "read", "reads")
            << " of the image failed" << scan.readErrorText() << "; those sectors were skipped\n";
    }
}

namespace {

// The steps depend on their order: the probe's volumes are printed before the full scan starts,
// and a stop is judged before the other results when the exit status is chosen.
int RunScanReading(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    if (const int status = ApplyTerminalOptions(options.terminal, err); status != 0) {
        return status;
    }
    const std::string prefix = "fatsift: " + options.path + ": ";
    int exitStatus = 0;
    // A null scan means that opening failed, and the status to return is then the one left in
    // `exitStatus`.
    const std::unique_ptr<DeviceScan> scan = DeviceScan::Open(options, err, exitStatus);
    if (scan == nullptr) {
        return exitStatus;
    }
    // The geometry and FAT-analysis lines are for --debug only; dropped, they are not even made.
    FatsiftDiscardDiagnostics(options.terminal.debug ? 0 : 1);
    // Installed before the probe, so that Ctrl-C is handled during the probe as well as during the
    // full scan.
    InstallInterruptHandler();
    scan->Probe(err);
    const bool probeShown = PrintProbeReport(options, *scan, out);
    // A stop during the probe ends the command here even without --probe-only: the full scan is
    // not started, and the report closes with what the probe has.
    if (options.probeOnly || scan->result().stopped) {
        PrintScanReport(options, *scan, out, probeShown);
        if (scan->result().stopped) {
            err << prefix << "interrupted: the report holds what the probe found until then\n";
            return kExitInterrupted;
        }
        return scan->result().candidates.empty() ? kExitNoFatVolume : kExitSuccess;
    }
    if (!scan->Run(err)) {
        // A failed run prints no report. Its status is that of a device error if saving failed,
        // and of a usage error otherwise.
        return scan->saveFailed() ? kExitDeviceError : kExitUsage;
    }
    const DeepScanResult& result = scan->result();
    if (!result.created) {
        err << prefix << "cannot create the searcher\n";
        return kExitDeviceError;
    }
    // Printed before a failed save is looked at, so the volumes found are shown even if the saved
    // file could not be written.
    PrintScanReport(options, *scan, out, probeShown);
    ReportScanReadErrors(options, *scan, err);
    // An interrupt takes precedence over a failed save in the exit status. The failure is still
    // passed on, so that the advice on resuming can take it into account.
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

}  // namespace

// The lambda captures the options and streams by reference, so it has to be called before this
// function returns. Its exit status goes through RunWithBadSectorMap, whose result is the
// command's.
int RunScan(const ScanOptions& options, std::ostream& out, std::ostream& err) {
    return RunWithBadSectorMap(options.medium, options.path, err,
                               [&] { return RunScanReading(options, out, err); });
}

}  // namespace fatsift
