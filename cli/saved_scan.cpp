/*
 * Keeps a scan in a file and takes it up again later. OpenSavedScan reads such a file and accepts
 * it if it fits the device and the options, ScanSaver writes the current state when asked, and
 * CheckReplayedScan compares the volumes a replay gives with those recorded. The two ends meet in
 * the partition and file set records: Write stores them for a complete scan alone, and the check
 * builds the same bytes again from the new session.
 */
#include "cli/saved_scan.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <ostream>

#include "cli/device_scan.h"
#include "cli/exit_status.h"
#include "cli/scan_command.h"
#include "fatsift/fatsift.h"
#include "host/deep_scan.h"
#include "host/memory_archive.h"
#include "host/saved_scan.h"
#include "host/signature_indexer.h"

namespace fatsift {

namespace {

// The steady clock does not go back, so a change of the system time can neither hasten nor hold up
// the next save.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Joins the candidates' records in their order into one run of bytes. Write stores it and
// CheckReplayedScan compares it byte for byte, so a change in the order or in what Save emits
// makes older files fail that check.
std::vector<u8> PartitionRecords(const DeepScanResult& result) {
    MemoryArchive records;
    for (const auto& candidate : result.candidates) {
        candidate->Save(&records);
    }
    return std::move(records.Written());
}

// What the command line asks that the saved scan must agree with; "" when it does.
std::string OptionConflict(const ScanOptions& options, const SavedScan& saved,
                           const ScanRegion& asked) {
    // Without a region on the command line there is nothing to compare, and OpenSavedScan takes
    // over the saved one.
    const bool regionGiven = options.range || options.partition;
    if (regionGiven && (asked.first != saved.regionFirst || asked.count != saved.regionCount)) {
        return "it holds a scan of " + saved.heading + " (sectors " +
               std::to_string(saved.regionFirst) + "-" +
               std::to_string(saved.regionFirst + saved.regionCount - 1) +
               "), not of the region asked for";
    }
    if (options.allCandidates && saved.refinement) {
        return "it holds a scan without --all-candidates";
    }
    return "";
}

}  // namespace

void AddSavedScanOptions(CLI::App& scan, SavedScanOptions& options) {
    CLI::Option* save =
        scan.add_option("--save", options.save,
                        "Keep what the scan learns in FILE, for 'list --deep --scan FILE' and "
                        "'recover --deep --scan FILE'; written at intervals while the scan "
                        "runs, so that a stopped scan can go on with --resume FILE")
            ->type_name("FILE");
    scan.add_option("--resume", options.resume,
                    "Go on with the scan saved in FILE (by --save) from where it stopped, "
                    "and keep the result there")
        ->type_name("FILE")
        ->excludes(save);
}

void AddSavedScanLoadOption(CLI::App& command, std::string& path, CLI::Option* deep) {
    command
        .add_option("--scan", path,
                    "With --deep: use the scan saved in FILE ('fatsift scan --save FILE') "
                    "instead of scanning every sector again")
        ->type_name("FILE")
        ->needs(deep);
}

// On success `region` is replaced by the saved region and `exitStatus` is left alone; on refusal
// it is the other way round, so callers have to test the optional first.
std::optional<SavedScan> OpenSavedScan(const ScanOptions& options, FileDevice& device,
                                       ScanRegion& region, std::ostream& err, int& exitStatus) {
    const std::string& path = options.saved.Input();
    const std::string prefix = "fatsift: " + options.path + ": ";
    SavedScan saved;
    std::string error;
    if (!ReadSavedScan(path, saved, error)) {
        err << "fatsift: cannot use the saved scan: " << error << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    const auto refuse = [&](const std::string& why) {
        err << prefix << "cannot use the saved scan " << path << ": " << why << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    };
    if (const std::string mismatch = DeviceMismatch(saved, IdentifyDevice(device));
        !mismatch.empty()) {
        return refuse(mismatch);
    }
    if (const std::string conflict = OptionConflict(options, saved, region); !conflict.empty()) {
        return refuse(conflict);
    }
    // A scan given to be loaded has to be complete, one to be resumed does not. With regionFirst
    // 2048 and 500 sectors scanned, the message names sector 2548, where the scan would go on.
    if (!options.saved.load.empty() && !saved.complete) {
        return refuse("the scan stopped before sector " +
                      std::to_string(saved.regionFirst + saved.SectorsScanned()) +
                      "; 'fatsift scan --resume " + path + " " + options.path + "' finishes it");
    }
    region = ScanRegion{saved.regionFirst, saved.regionCount, saved.heading};
    return saved;
}

// The interval counts from construction, so the first save is not due at once.
ScanSaver::ScanSaver(std::string path, double intervalSeconds)
    : path_(std::move(path)), intervalSeconds_(intervalSeconds), lastWrite_(Now()) {}

bool ScanSaver::Due() {
    return !failed_ && Now() - lastWrite_ >= intervalSeconds_;
}

bool ScanSaver::Write(SavedScan& saved, const SignatureIndexer& indexer, DeepScanSession* session,
                      std::ostream& err) {
    if (failed_) {
        return false;
    }
    saved.signatures = indexer.Index();
    // Complete takes a session that was not stopped and a region scanned to its last sector; a
    // save without a session is marked incomplete.
    saved.complete = session != nullptr && saved.SectorsScanned() == saved.regionCount &&
                     !session->result().stopped;
    // `saved` may still hold records from an earlier call; cleared here, they cannot end up in the
    // file of an incomplete scan.
    saved.fileSetRecords.clear();
    saved.partitionRecords.clear();
    saved.partitionCount = 0;
    if (saved.complete) {
        saved.fileSetRecords = session->FileSetRecords();
        saved.partitionRecords = PartitionRecords(session->result());
        saved.partitionCount = static_cast<u32>(session->result().candidates.size());
    }
    std::string error;
    if (!WriteSavedScan(path_, saved, error)) {
        err << "fatsift: cannot save the scan: " << error << '\n';
        // One failure ends saving for good: Due turns false and later calls return at once, so the
        // message is not repeated.
        failed_ = true;
        return false;
    }
    lastWrite_ = Now();
    return true;
}

void ReportSavedScanStop(const ScanOptions& options, bool saveFailed, std::ostream& err) {
    const std::string& output = options.saved.Output();
    if (output.empty() || saveFailed) {
        return;
    }
    err << "fatsift: " << options.path << ": the scan so far is saved in " << output
        << "; 'fatsift scan --resume " << output << " " << options.path << "' goes on with it\n";
}

bool CheckReplayedScan(const SavedScan& saved, DeepScanSession& session, const std::string& path,
                       std::ostream& err) {
    const DeepScanResult& result = session.result();
    if (result.replayFailed) {
        err << "fatsift: cannot use the saved scan " << path
            << ": the searcher refused what it holds\n";
        return false;
    }
    if (!saved.complete) {
        return true;  // a scan resumed: nothing to compare with yet
    }
    // The count is compared first, which spares building the records when it already differs.
    if (result.candidates.size() != saved.partitionCount ||
        PartitionRecords(result) != saved.partitionRecords ||
        session.FileSetRecords() != saved.fileSetRecords) {
        err << "fatsift: cannot use the saved scan " << path
            << ": shown again, it does not give the volumes it recorded (was it made by "
               "another version of fatsift?)\n";
        return false;
    }
    return true;
}

}  // namespace fatsift
