// The entry points that keep a scan and show it to a new searcher: the log of every sector's
// effect, and the replay's refusals of what no scan could have logged.
#include "fatsift/scan_replay.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "fatsift/fatsift.h"
#include "filetype/typed_file.h"
#include "support/image_builder.h"
#include "support/memory_archive.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

struct Logged {
    i64 sector;
    u32 effect;
    std::vector<u8> bytes;
};

class RecordingLog : public IScanSectorLog {
public:
    void OnSector(i64 sector, u32 effect, const u8* bytes, u32 length) override {
        // Copies the bytes, so the record does not depend on the pointer staying valid after the
        // call. A null pointer becomes an empty vector whatever the length says.
        sectors.push_back(
            {sector, effect,
             bytes != nullptr ? std::vector<u8>(bytes, bytes + length) : std::vector<u8>()});
    }
    std::vector<Logged> sectors;
};

std::unique_ptr<ICompleteFileSystemSearchController> CompleteSearcher() {
    ICompleteFileSystemSearchController* searcher = nullptr;
    QvCreateFATSearcher(&searcher);
    return std::unique_ptr<ICompleteFileSystemSearchController>(searcher);
}

TEST(ScanReplayTest, TheLogHearsOfEverySectorInOrderWithTheBytesOfTheKeptOnes) {
    testing::FatImageBuilder image = testing::FatImageBuilder::Fat32();
    testing::MemoryDevice device = image.Device();
    const auto searcher = CompleteSearcher();
    RecordingLog log;
    ASSERT_EQ(FatsiftSetScanSectorLog(searcher.get(), &log), 1);
    searcher->SetSectorReader(&device);
    searcher->PrepareSearch();
    const i64 sectors = static_cast<i64>(device.GetSectorCount());
    // Two calls instead of one show that the log carries on across calls: entry n must be sector
    // n, with no gap or repeat where the halves meet.
    searcher->ScanSectors(0, sectors / 2, nullptr);
    // The length is what remains, not sectors / 2 again, so an odd count loses nothing: 101
    // sectors would be scanned as 50 and 51.
    searcher->ScanSectors(sectors / 2, sectors - sectors / 2, nullptr);
    // Has to hold before the loop, which uses the sector number as an index into the log.
    ASSERT_EQ(log.sectors.size(), device.GetSectorCount());
    u64 kept = 0;
    for (i64 sector = 0; sector < sectors; ++sector) {
        const Logged& logged = log.sectors[static_cast<std::size_t>(sector)];
        ASSERT_EQ(logged.sector, sector);
        ASSERT_LT(logged.effect, kScanSectorEffectCount);
        if (logged.effect == kScanSectorKept) {
            ++kept;
            const auto bytes = device.Sector(static_cast<u64>(sector));
            EXPECT_EQ(logged.bytes, std::vector<u8>(bytes.begin(), bytes.end())) << sector;
        } else {
            EXPECT_TRUE(logged.bytes.empty()) << sector;
        }
    }
    // The boot sector and the FAT's first sector matter; most of the device does not.
    EXPECT_EQ(log.sectors[0].effect, kScanSectorKept);
    EXPECT_GT(kept, 1u);
    // The upper bound fails if the scan logs everything as kept, which the byte comparison above
    // would let through.
    EXPECT_LT(kept, device.GetSectorCount() / 4);
}

TEST(ScanReplayTest, RefusesWhatNoScanCouldHaveLogged) {
    // 100 sectors of 512 bytes, so the valid sectors are 0 to 99. The cases lean on that: 12 + 88
    // = 100 still fits, 90 + 11 = 101 does not.
    testing::MemoryDevice device(std::vector<u8>(100 * 512, 0));
    const auto searcher = CompleteSearcher();
    const std::vector<u8> twoSectors(1024, 0);
    // No device yet.
    EXPECT_EQ(FatsiftReplayScanSectors(searcher.get(), 0, 1, kScanSectorPlain, nullptr, 0), 0);
    searcher->SetSectorReader(&device);
    searcher->PrepareSearch();
    struct Case {
        const char* name;
        i64 first;
        i64 count;
        u32 effect;
        const u8* bytes;
        u32 length;
        int answer;
    };
    // The three accepted cases cover the device without a gap: 0-9, 10-11 and 12-99. Each refused
    // case breaks one rule: the range must be non-empty and lie on the device, the effect must be
    // below kScanSectorEffectCount, kept sectors need exactly count * 512 bytes (2 * 512 = 1024),
    // and plain sectors take none.
    const Case cases[] = {
        {"plain sectors", 0, 10, kScanSectorPlain, nullptr, 0, 1},
        {"two kept sectors", 10, 2, kScanSectorKept, twoSectors.data(), 1024, 1},
        {"empty heads to the end", 12, 88, kScanSectorEmpty, nullptr, 0, 1},
        {"a negative sector", -1, 1, kScanSectorPlain, nullptr, 0, 0},
        {"no sector", 5, 0, kScanSectorPlain, nullptr, 0, 0},
        {"beyond the device", 90, 11, kScanSectorEmpty, nullptr, 0, 0},
        {"an unknown effect", 0, 1, kScanSectorEffectCount, nullptr, 0, 0},
        {"kept without bytes", 0, 1, kScanSectorKept, nullptr, 0, 0},
        {"kept, bytes of another count", 0, 1, kScanSectorKept, twoSectors.data(), 1024, 0},
        {"kept, part of a sector", 0, 1, kScanSectorKept, twoSectors.data(), 511, 0},
        {"plain with bytes", 0, 1, kScanSectorPlain, twoSectors.data(), 512, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FatsiftReplayScanSectors(searcher.get(), c.first, c.count, c.effect, c.bytes, c.length),
            c.answer)
            << c.name;
    }

    RecordingLog log;
    EXPECT_EQ(FatsiftSetScanSectorLog(nullptr, &log), 0);
    EXPECT_EQ(FatsiftReplayScanSectors(nullptr, 0, 1, kScanSectorPlain, nullptr, 0), 0);
    EXPECT_EQ(FatsiftSaveContentMarks(searcher.get(), nullptr), 0);
}

TEST(ScanReplayTest, RunsAreRefusedWholeWhenOneDoesNotFit) {
    testing::MemoryDevice device(std::vector<u8>(100 * 512, 0));
    const auto searcher = CompleteSearcher();
    const std::vector<u8> threeSectors(3 * 512, 0);
    // The four runs cover 0-9, 10-11, 12 and 13-99, which is all 100 sectors. They keep 2 + 1 = 3
    // of them, hence the three sectors of bytes above.
    const ScanSectorRun plain{.first = 0, .count = 10, .effect = kScanSectorPlain};
    const ScanSectorRun twoKept{.first = 10, .count = 2, .effect = kScanSectorKept};
    const ScanSectorRun oneKept{.first = 12, .count = 1, .effect = kScanSectorKept};
    const ScanSectorRun emptyToEnd{.first = 13, .count = 87, .effect = kScanSectorEmpty};
    EXPECT_EQ(FatsiftReplayScanRuns(searcher.get(), &plain, 1, nullptr, 0), 0);  // no device
    searcher->SetSectorReader(&device);
    searcher->PrepareSearch();
    struct Case {
        const char* name;
        std::vector<ScanSectorRun> runs;
        // Bytes passed for all kept runs together; it must equal the sum over those runs. With
        // plain and twoKept that is 1024, so 1536 leaves bytes over; adding oneKept makes it 1536,
        // so 1024 is too few.
        u64 keptLength;
        int answer;
    };
    // In two cases a bad run follows a good one, so a call that judged only its first run would
    // answer 1. In the overflow case 2^60 sectors of 512 bytes are 2^69 bytes, which wraps to 0 in
    // 64 bits and would then match the given length of 0; the count has to be checked before it is
    // multiplied.
    const Case cases[] = {
        {"the whole device", {plain, twoKept, oneKept, emptyToEnd}, 3 * 512, 1},
        {"no runs", {}, 0, 1},
        {"bytes left over", {plain, twoKept}, 3 * 512, 0},
        {"bytes missing", {plain, twoKept, oneKept}, 2 * 512, 0},
        {"a last run beyond the device",
         {plain, {.first = 90, .count = 11, .effect = kScanSectorEmpty}},
         0,
         0},
        {"an unknown effect after good runs",
         {plain, {.first = 10, .count = 1, .effect = kScanSectorEffectCount}},
         0,
         0},
        {"a run of no sectors", {{.first = 0, .count = 0, .effect = kScanSectorPlain}}, 0, 0},
        {"a count that overflows the bytes",
         {{.first = 0, .count = u64{1} << 60, .effect = kScanSectorKept}},
         0,
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            FatsiftReplayScanRuns(searcher.get(), c.runs.data(), c.runs.size(),
                                  c.keptLength != 0 ? threeSectors.data() : nullptr, c.keptLength),
            c.answer)
            << c.name;
    }
    EXPECT_EQ(FatsiftReplayScanRuns(nullptr, &plain, 1, nullptr, 0), 0);
    // A null array is refused when the count says there is a run. The "no runs" case above is
    // different: its count is 0, and data() of an empty vector may itself be null.
    EXPECT_EQ(FatsiftReplayScanRuns(searcher.get(), nullptr, 1, nullptr, 0), 0);
}

// A typed-file record as FatsiftSaveTypedFiles writes it: a flag, a count, then each file's
// type code, cluster and sector.
std::vector<u8> TypedFileRecord(std::initializer_list<TypedFile> files, u64 count) {
    // The count is written as given, not taken from the files, so a case can announce more files
    // than it holds. A record has 1 + 8 bytes and then 4 + 8 + 8 for each file, so two files make
    // 49 bytes.
    std::vector<u8> bytes;
    // Appends the low byte first, whatever the byte order of the machine: le(35, 4) gives 35, 0,
    // 0, 0.
    const auto le = [&bytes](u64 value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
        }
    };
    le(1, 1);
    le(count, 8);
    for (const TypedFile& file : files) {
        le(file.typeCode, 4);
        // The cast keeps the bit pattern of a negative number: cluster -1 is written as eight 0xFF
        // bytes, and the loader has to see it as negative again.
        le(static_cast<u64>(file.cluster), 8);
        le(static_cast<u64>(file.sector), 8);
    }
    return bytes;
}

TEST(ScanReplayTest, TypedFilesComeBackOnlyWhenTheyFitTheDevice) {
    testing::MemoryDevice device(std::vector<u8>(100 * 512, 0));
    const auto searcher = CompleteSearcher();
    searcher->SetSectorReader(&device);
    searcher->PrepareSearch();
    // Sector 40 comes before 41, so {jpg, zip} is in the order a record must have and {zip, jpg}
    // is not.
    const TypedFile jpg{.typeCode = 35, .cluster = 7, .sector = 40};
    const TypedFile zip{.typeCode = 72, .cluster = 9, .sector = 41};
    struct Case {
        const char* name;
        std::vector<u8> record;
        int answer;
    };
    // Sector 100 is the first one past this device. The huge count comes with no files behind it,
    // and the last record ends one byte into its eight-byte count, so the loader must cope with
    // input that stops early.
    const Case cases[] = {
        {"two in sector order", TypedFileRecord({jpg, zip}, 2), 1},
        {"none", TypedFileRecord({}, 0), 1},
        {"out of sector order", TypedFileRecord({zip, jpg}, 2), 0},
        {"a sector beyond the device", TypedFileRecord({{35, 7, 100}}, 1), 0},
        {"a negative cluster", TypedFileRecord({{35, -1, 40}}, 1), 0},
        {"type code 0", TypedFileRecord({{0, 7, 40}}, 1), 0},
        {"a type code beyond the catalogue", TypedFileRecord({{169, 7, 40}}, 1), 0},
        {"fewer files than counted", TypedFileRecord({jpg}, 2), 0},
        {"a count beyond what the device holds", TypedFileRecord({}, u64{1} << 40), 0},
        {"cut short", {1, 2}, 0},
    };
    for (const Case& c : cases) {
        testing::MemoryArchive archive(c.record);
        EXPECT_EQ(FatsiftLoadTypedFiles(searcher.get(), &archive), c.answer) << c.name;
    }
    // What was loaded is what is saved.
    testing::MemoryArchive in(TypedFileRecord({jpg, zip}, 2));
    // The last cases of the table were refused, so a good record is loaded again. Saving must then
    // give back the same 49 bytes, flag and count included.
    ASSERT_EQ(FatsiftLoadTypedFiles(searcher.get(), &in), 1);
    testing::MemoryArchive out;
    EXPECT_EQ(FatsiftSaveTypedFiles(searcher.get(), &out), 1);
    EXPECT_EQ(out.bytes, in.bytes);
    EXPECT_EQ(FatsiftSaveTypedFiles(nullptr, &out), 0);
    EXPECT_EQ(FatsiftLoadTypedFiles(searcher.get(), nullptr), 0);
}

}  // namespace
}  // namespace fatsift
