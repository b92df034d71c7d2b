// `fatsift scan IMAGE`: reads every sector of a device (or of a range or partition of it) and
// reports the FAT volumes found there, also those whose boot sector is gone.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/bad_sector_tracking.h"
#include "cli/saved_scan.h"
#include "cli/terminal_options.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/types.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace fatsift {

class DeviceScan;

struct SectorRange {
    u64 first = 0;
    u64 count = 0;
};

struct ScanOptions {
    std::string path;
    u32 sectorSize = 512;
    bool sectorSizeGiven = false;
    std::optional<SectorRange> range;
    std::optional<int> partition;
    std::optional<u64> offsetSectors;
    bool json = false;
    bool allCandidates = false;
    bool probeOnly = false;
    SavedScanOptions saved;
    TerminalOptions terminal;
    BadSectorOptions medium;
};

// Adds the `scan` subcommand to `app`, filling `options` when it is parsed.
CLI::App* AddScanCommand(CLI::App& app, ScanOptions& options);

// "FIRST:COUNT" in decimal sectors, COUNT at least 1; nothing for any other text.
std::optional<SectorRange> ParseSectorRange(const std::string& text);

// What a candidate's evidence is, in words: "boot sector and backup, both FATs, 12
// directories", or for one without a boot sector where its geometry comes from: "no boot
// sector: geometry from 212 directories and a FAT pair".
std::string EvidenceText(const CFATSearchedPartitionInfo& candidate);

// Adds --range FIRST:COUNT to `command`, filling `range`.
CLI::Option* AddRangeOption(CLI::App& command, std::optional<SectorRange>& range,
                            const std::string& description);

// The volumes `scan` found, numbered: those found by probing first, then the others best
// first; as text or (options.json) JSON. `probeShown`: PrintProbeReport printed the heading
// and the volumes found by probing already, and the text goes on from there.
void PrintScanReport(const ScanOptions& options, DeviceScan& scan, std::ostream& out,
                     bool probeShown = false);
// The heading of the text report and the volumes found by probing, when there are any; what
// the full scan finds comes later. Nothing for JSON, which is written once, at the end.
// Whether anything was printed.
bool PrintProbeReport(const ScanOptions& options, DeviceScan& scan, std::ostream& out);
// One warning line on `err` when reads of the image failed during the scan.
void ReportScanReadErrors(const ScanOptions& options, const DeviceScan& scan, std::ostream& err);

// Probes the places where volumes usually start and prints the volumes found there to `out`
// at once, then (unless options.probeOnly) scans and prints the other volumes found; progress, the
// FAT32 volumes as their boot sectors are read, warnings and errors go to `err`. Returns the exit
// status: 0 when a volume was found, 1 when none, 2 for a region outside the image, 3 when the
// image cannot be read, 130 when Ctrl-C stopped the scan (what was found until then is printed).
int RunScan(const ScanOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fatsift
