// A saved scan read back from hostile bytes, and what it holds shown to a searcher on a device
// of the size it names (zeros; the kept sectors bring their own bytes). What decodes must
// encode to bytes that decode and encode to the very same bytes; the searcher must take or
// refuse the record without faults and hand out volumes that fit the device.
//
// Input: the file without its last 8 bytes (the checksum is computed here, so that mutations
// reach the parts behind it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/deep_scan.h"
#include "host/saved_scan.h"
#include "platform/diagnostic_sink.h"

namespace fatsift::fuzz {
namespace {

// Devices the harness makes for a decoded scan: small, as the seeds' are.
constexpr u64 kLargestDeviceBytes = u64{8} << 20;

std::vector<u8> WithChecksum(std::span<const u8> body) {
    std::vector<u8> bytes(body.begin(), body.end());
    const u64 checksum = SavedScanChecksum(body);
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<u8>(checksum >> (8 * i)));
    }
    return bytes;
}

void CheckRoundTrip(const SavedScan& scan) {
    const std::vector<u8> encoded = EncodeSavedScan(scan);
    SavedScan again;
    std::string error;
    if (!DecodeSavedScan(encoded, again, error)) {
        Fail("a saved scan that decoded does not decode once encoded again");
    }
    if (EncodeSavedScan(again) != encoded) {
        Fail("a saved scan decoded and encoded again changed");
    }
}

void Replay(SavedScan& scan) {
    const u64 sectors = scan.device.sectorCount;
    const u32 sectorSize = scan.device.bytesPerSector;
    if (sectors == 0 || sectors > kLargestDeviceBytes / sectorSize) {
        return;
    }
    const std::vector<u8> bytes(sectors * sectorSize, 0);
    ByteDevice device(bytes, sectorSize);
    DeepScanOptions options;
    options.firstSector = scan.regionFirst;
    options.sectorCount = scan.regionCount;
    options.refinement = scan.refinement;
    options.fileSystemHint = scan.fileSystemHint;
    options.signatureIndex = &scan.signatures;
    options.record = &scan.record;
    const DeepScanResult result = RunDeepScan(device, options);
    for (const auto& candidate : result.candidates) {
        if (candidate->startSector > sectors || candidate->totalSectors > sectors) {
            Fail("a volume larger than the device");
        }
    }
    if (!result.replayFailed && result.sectorsScanned > scan.regionCount) {
        Fail("more sectors scanned than the region holds");
    }
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fatsift;
    fuzz::ResetProcessState();
    SetDiagnosticSink([](std::string_view) {});
    const std::vector<u8> bytes = fuzz::WithChecksum(std::span<const u8>(data, size));
    SavedScan scan;
    std::string error;
    if (!DecodeSavedScan(bytes, scan, error)) {
        return 0;
    }
    fuzz::CheckRoundTrip(scan);
    fuzz::Replay(scan);
    return 0;
}
