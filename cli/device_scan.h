// The scan of every sector of an image (or of a range or partition of it) that `fatsift scan`
// reports, kept with its searcher for the rebuilds of `list --deep` and `recover --deep`.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/scan_command.h"
#include "host/deep_scan.h"
#include "host/file_device.h"
#include "host/saved_scan.h"
#include "host/signature_indexer.h"
#include "host/streaming_device.h"

namespace fatsift {

// The sectors scanned, on the opened device (whose sector 0 is the --offset).
struct ScanRegion {
    u64 first = 0;
    u64 count = 0;
    std::string heading;  // "whole device", "sectors 2048-4095", "partition 2", "offset 63"
};

class DeviceScan {
public:
    // Opens the image as `options` say (at the sector size its boot sector declares when
    // none is given) and chooses the region; problems are reported to `err`, and then the
    // result is null with `exitStatus` set: 3 when the image cannot be read, 2 for a region
    // outside it or a saved scan (--resume, --scan) that does not fit, 1 when it has no such
    // partition.
    static std::unique_ptr<DeviceScan> Open(const ScanOptions& options, std::ostream& err,
                                            int& exitStatus);
    ~DeviceScan();

    // Probes the places in the region where volumes usually start (see volume_probing.h),
    // with a progress bar and Ctrl-C as a request to stop, each FAT32 volume found announced
    // on `err` as the scan announces those it finds; result() then holds the volumes found,
    // and is stopped when Ctrl-C came. Before Run, once only.
    void Probe(std::ostream& err);
    // The volumes found by Probe: they lead result().candidates, Run's too.
    std::size_t probedCount() const { return probedCount_; }
    // Probe ran and Run did not.
    bool probedOnly() const { return session_ == nullptr && probed_.created; }

    // Scans the region with a progress bar, Ctrl-C as a request to stop, each FAT32 volume
    // announced on `err` as its boot sector is read, and every block shown to the content
    // analysers on the way. The volumes that Probe found come first, each once. Once only. With a saved scan to read, what it holds is shown to
    // the searcher first (and with --scan nothing is read but what the searcher asks for);
    // with one to write, it is written before the scan, at intervals and at the end. False
    // when a saved scan cannot be used or its file cannot be written to begin with (reported
    // on `err`; saveFailed() tells which).
    bool Run(std::ostream& err);

    FileDevice& device() { return *device_; }
    const ScanRegion& region() const { return region_; }
    // Set by Run; null when the library could not create a searcher.
    DeepScanSession* session() { return session_.get(); }
    // Run's result, or before it the probe's.
    const DeepScanResult& result() const {
        return session_ != nullptr ? session_->result() : probed_;
    }
    u64 readErrors() const;
    // Whether --save or --resume could not write the saved scan (reported by Run).
    bool saveFailed() const { return saveFailed_; }
    // ": " and the system's text for the last failed read, or "".
    std::string readErrorText() const;

private:
    DeviceScan(const ScanOptions& options, std::unique_ptr<FileDevice> device, ScanRegion region);
    DeepScanOptions SearchOptions() const;
    // Run without putting the probed volumes first.
    bool ScanOrLoad(std::ostream& err);
    bool ContinueFromSaved(std::ostream& err);

    ScanOptions options_;
    std::unique_ptr<FileDevice> device_;
    ScanRegion region_;
    // The searcher reads the index of the analysers' findings again during the rebuilds.
    SignatureIndexer indexer_;
    std::unique_ptr<StreamingDevice> streaming_;
    std::unique_ptr<DeepScanSession> session_;
    DeepScanResult probed_;
    std::size_t probedCount_ = 0;
    // The saved scan read (--resume, --scan) or being written (--save).
    std::optional<SavedScan> saved_;
    bool saveFailed_ = false;
};

}  // namespace fatsift
