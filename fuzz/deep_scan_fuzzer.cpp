// The complete search's scan over an in-memory device of 512-byte sectors: every sector
// through the classifier, then the end of the scan, the candidates and the file-set archive.
//
// The first input byte chooses the options (bit 0: refinement, bit 1: the sector-0 boot
// sector is read); the rest is the device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "complete/fat_complete_search.h"
#include "fatsift/searched_partition_info.h"
#include "fuzz_support.h"
#include "platform/diagnostic_sink.h"

namespace fatsift::fuzz {
namespace {

void CheckCandidates(const PartitionList& out, u64 deviceSectors) {
    std::set<const CSearchedPartitionInfo*> seen;
    for (const CSearchedPartitionInfo* record : out) {
        if (record == nullptr || !seen.insert(record).second) {
            Fail("a candidate handed out twice or null");
        }
        if (record->totalSectors > deviceSectors || record->startSector > deviceSectors) {
            Fail("a candidate larger than the device");
        }
    }
}

void ScanOnce(std::span<const u8> device, u8 options) {
    ByteDevice reader(device, 512);
    ByteArchive archive;
    {
        CFatCompleteSearch search;
        search.SetSectorReader(&reader);
        search.SetFileSystemTypeHint((options & 2) != 0 ? kFat32 : kNoFileSystem);
        if ((options & 1) != 0) {
            search.EnableRefinement();
        }
        search.PrepareSearch();
        const i64 sectors = static_cast<i64>(reader.GetSectorCount());
        // Two calls over consecutive ranges, as hosts scan.
        search.ScanSectors(0, sectors / 2, nullptr);
        search.ScanSectors(sectors / 2, sectors - sectors / 2, nullptr);
        PartitionList chosen;
        search.FinishScan(&chosen);
        PartitionList out;
        search.GetSearchedPartitions(&out);
        CheckCandidates(out, reader.GetSectorCount());
        PartitionList again;
        search.GetSearchedPartitions(&again);
        for (CSearchedPartitionInfo* record : again) {
            for (const CSearchedPartitionInfo* earlier : out) {
                if (record == earlier) {
                    Fail("a candidate handed out by two calls");
                }
            }
        }
        search.SaveFileSets(&archive);
        for (CSearchedPartitionInfo* record : out) {
            delete record;
        }
        for (CSearchedPartitionInfo* record : again) {
            delete record;
        }
    }
    CFatCompleteSearch reloaded;
    ByteArchive input(std::span<const u8>(archive.Written().data(), archive.Written().size()));
    reloaded.LoadFileSets(&input);
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fatsift;
    fuzz::ResetProcessState();
    SetDiagnosticSink([](std::string_view) {});
    if (size < 1) {
        return 0;
    }
    fuzz::ScanOnce(std::span<const u8>(data + 1, size - 1), data[0]);
    return 0;
}
