// Saved scans on the command line: `scan --save FILE` keeps what the scan learns in FILE (at
// intervals while it runs, so that a stop or a crash leaves a file to go on from), `scan
// --resume FILE` goes on with a scan that was stopped, and `list --deep --scan FILE` and
// `recover --deep --scan FILE` rebuild the volumes of a finished one without scanning again.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "fatsift/types.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace fatsift {

class DeepScanSession;
class FileDevice;
class SignatureIndexer;
struct DeepScanResult;
struct SavedScan;
struct ScanOptions;
struct ScanRegion;

struct SavedScanOptions {
    std::string save;    // scan --save FILE
    std::string resume;  // scan --resume FILE
    std::string load;    // list/recover --deep --scan FILE
    // The least time between two files written while the scan runs; 0 writes one after each
    // block of the scan.
    double checkpointSeconds = 10;

    // The file read before the scan, or "".
    const std::string& Input() const { return resume.empty() ? load : resume; }
    // The file written while and after the scan, or "".
    const std::string& Output() const { return resume.empty() ? save : resume; }
};

// Adds --save FILE and --resume FILE to `scan`.
void AddSavedScanOptions(CLI::App& scan, SavedScanOptions& options);
// Adds --scan FILE, which needs `deep`, to `list` or `recover`.
void AddSavedScanLoadOption(CLI::App& command, std::string& path, CLI::Option* deep);

// Reads the file that --resume or --scan names and checks that it belongs to `device` and
// to what the command line asks; the region becomes the saved scan's. Problems are reported
// to `err`, and then the result is unset with `exitStatus` 2 (3 when the file cannot be read).
std::optional<SavedScan> OpenSavedScan(const ScanOptions& options, FileDevice& device,
                                       ScanRegion& region, std::ostream& err, int& exitStatus);

// Writes the saved scan while the scan runs and once it ends.
class ScanSaver {
public:
    ScanSaver(std::string path, double intervalSeconds);
    bool Due();
    // Writes `saved` with the indexer's findings; a complete scan also with the session's
    // records. Reports a failure on `err` (once) and returns false then.
    bool Write(SavedScan& saved, const SignatureIndexer& indexer, DeepScanSession* session,
               std::ostream& err);

private:
    std::string path_;
    double intervalSeconds_;
    double lastWrite_ = 0;
    bool failed_ = false;
};

// After Ctrl-C stopped a scan that --save or --resume keeps: how to go on with it.
void ReportSavedScanStop(const ScanOptions& options, bool saveFailed, std::ostream& err);

// Whether the volumes of the scan shown again are those the file holds; reports on `err`
// when they are not.
bool CheckReplayedScan(const SavedScan& saved, DeepScanSession& session, const std::string& path,
                       std::ostream& err);

}  // namespace fatsift
