// A saved scan's load against the scan that saved it, on one image, as the fatsift command
// runs them: `scan --save FILE IMAGE` (the scan of every sector, the file written at its end)
// and the scan shown again from FILE as `list --deep --scan FILE IMAGE` begins (the file read
// and checked, the searcher given what it holds, its volumes handed out and compared with
// the file's). The rebuilds that follow both are the same and are not timed.
//
//   fatsift_saved_scan_bench IMAGE [FILE] [ROUNDS]
//
// FILE defaults to IMAGE.scan in /tmp. Prints the median of ROUNDS (default 5) of each and
// the load's share of the scan.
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

namespace {

using fatsift::DeviceScan;
using fatsift::ScanOptions;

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
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " IMAGE [FILE] [ROUNDS]\n";
        return 2;
    }
    const std::string image = argv[1];
    const std::string file =
        argc > 2 ? argv[2] : "/tmp/" + std::filesystem::path(image).filename().string() + ".scan";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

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
    for (int round = 0; round < rounds; ++round) {
        const double scanned = TimeScan(scan);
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
    std::printf("scan --save: %.3f s (median of %d)\n", scanSeconds, rounds);
    std::printf("load (--scan): %.3f s (median of %d)\n", loadSeconds, rounds);
    std::printf("load / scan: %.1f %%\n", 100.0 * loadSeconds / scanSeconds);
    return 0;
}
