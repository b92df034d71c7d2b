// A saved scan's load against the scan that saved it, on one image, as the fatsift command
// runs them: `scan --save FILE IMAGE` (the scan of every sector, the file written at its end)
// and the scan shown again from FILE as `list --deep --scan FILE IMAGE` begins (the file read
// and checked, the searcher given what it holds, its volumes handed out and compared with
// the file's). The rebuilds that follow both are the same and are not timed.
//
//   fatsift_saved_scan_bench IMAGE [FILE] [ROUNDS [load|cold]]
//
// FILE defaults to IMAGE.scan in /tmp. Prints the median of ROUNDS (default 5) of each and
// the load's share of the scan: with the image in the page cache (as a second scan of the same
// image finds it), and with "cold" with the image and the file dropped from the cache before
// each run (as a scan of a device finds it). "load" times loads only (for a profiler).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/device_scan.h"
#include "cli/scan_command.h"
#include "fatsift/fatsift.h"

namespace {

using fatsift::DeviceScan;
using fatsift::ScanOptions;

// Drops the file's pages from the page cache, so that the next run reads it from the disk as a
// scan of a device that nothing read before does.
void Evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of Open and Run of one scan as `options` ask; negative when it failed.
double TimeScan(const ScanOptions& options) {
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const std::unique_ptr<DeviceScan> scan = DeviceScan::Open(options, err, status);
    if (scan == nullptr || !scan->Run(err) || scan->result().candidates.empty()) {
        std::cerr << err.str();
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::cerr << "usage: " << argv[0] << " IMAGE [FILE] [ROUNDS [load|cold]]\n";
        return 2;
    }
    const std::string image = argv[1];
    const std::string file =
        argc > 2 ? argv[2] : "/tmp/" + std::filesystem::path(image).filename().string() + ".scan";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // As the command runs without --debug.
    FatsiftDiscardDiagnostics(1);

    ScanOptions scan;
    scan.path = image;
    scan.terminal.noProgress = true;
    scan.saved.save = file;
    scan.saved.checkpointSeconds = 1e9;  // one file, at the end
    ScanOptions load = scan;
    load.saved = {};
    load.saved.load = file;

    std::vector<double> scans;
    std::vector<double> loads;
    // With "load" after ROUNDS, only the loads of a file saved before (for a profiler).
    const std::string mode = argc > 4 ? argv[4] : "";
    if (mode == "load") {
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(TimeScan(load));
        }
        std::printf("load (--scan): %.3f s (median of %d)\n", Median(loads), rounds);
        return 0;
    }
    const bool cold = mode == "cold";
    for (int round = 0; round < rounds; ++round) {
        if (cold) {
            Evict(image);
        }
        const double scanned = TimeScan(scan);
        if (cold) {
            Evict(image);
            Evict(file);
        }
        const double loaded = TimeScan(load);
        if (scanned < 0 || loaded < 0) {
            return 1;
        }
        scans.push_back(scanned);
        loads.push_back(loaded);
    }
    const double scanSeconds = Median(scans);
    const double loadSeconds = Median(loads);
    std::printf("image %s\nsaved scan %s: %ju bytes\n", image.c_str(), file.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
    std::printf("page cache: %s\n", cold ? "image and file dropped before each run" : "warm");
    std::printf("scan --save: %.3f s (median of %d)\n", scanSeconds, rounds);
    std::printf("load (--scan): %.3f s (median of %d)\n", loadSeconds, rounds);
    std::printf("load / scan: %.1f %%\n", 100.0 * loadSeconds / scanSeconds);
    return 0;
}
