// Saved scans: a scan kept in a file and shown to a new searcher again gives the volumes and
// the rebuilt trees of the scan that saved it; a scan stopped half way and resumed from its
// file gives what an uninterrupted one gives; the file names its device and is refused for
// another, and a file cut short or damaged is refused cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fatsift/fatsift.h"
#include "host/deep_scan.h"
#include "host/memory_archive.h"
#include "host/rebuild_collector.h"
#include "host/saved_scan.h"
#include "support/image_builder.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;

// With 512-byte sectors a chunk is 1024 sectors.
constexpr u64 kChunkBytes = 512 * 1024;

struct DamagedImage {
    std::string name;
    std::vector<u8> bytes;
    u32 sectorSize = 512;
};

void ZeroSectors(std::vector<u8>& bytes, std::initializer_list<u64> sectors) {
    for (const u64 sector : sectors) {
        // The offset assumes 512-byte sectors, whatever the image's sectorSize says, and each
        // sector must lie inside the bytes, as nothing checks it.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, u8{0});
    }
}

// Volumes that mkfs.fat and mtools made, with nested folders and a deleted file: with the
// boot sector zeroed, on FAT32 its backup too or not, and one left whole. Empty when the
// tools are not installed.
std::vector<DamagedImage> DamagedImages(const testing::TempDir& dir) {
    struct Layout {
        const char* name;
        testing::FatKind kind;
        u32 sizeKb;
        const char* sectorsPerCluster;
        // Sector 0 is the boot sector and sector 6 the usual place of its FAT32 backup. An empty
        // list leaves the volume whole.
        std::initializer_list<u64> zeroed;
    };
    const Layout layouts[] = {
        {"fat16, no boot sector", testing::FatKind::Fat16, 8000, "1", {0}},
        {"fat16 whole", testing::FatKind::Fat16, 8000, "2", {}},
        {"fat32, no boot sector nor backup", testing::FatKind::Fat32, 40000, "1", {0, 6}},
        {"fat32, no boot sector", testing::FatKind::Fat32, 40000, "1", {0}},
    };
    std::vector<DamagedImage> images;
    if (!testing::MtoolsVolume::ToolsAvailable()) {
        return images;
    }
    int number = 0;
    for (const Layout& layout : layouts) {
        testing::MtoolsVolume volume(dir.File("card" + std::to_string(++number) + ".img"));
        // The steps run from left to right and stop at the first that fails, so folders exist
        // before their files. top.txt is written before gone.txt is deleted, so it cannot take the
        // clusters that the deletion frees.
        if (!volume.Format(layout.kind, layout.sizeKb, {"-s", layout.sectorsPerCluster}) ||
            !volume.MakeFolder("/DOCS") || !volume.MakeFolder("/DOCS/SUB") ||
            !volume.WriteFile("/DOCS/SUB/deep.bin", 30000) ||
            !volume.WriteFile("/DOCS/notes.txt", 700) || !volume.WriteFile("/gone.txt", 3000) ||
            !volume.WriteFile("/top.txt", 10) || !volume.DeleteFile("/gone.txt")) {
            // The test is marked as failed, but the remaining layouts are still built.
            ADD_FAILURE() << layout.name << ": the tools failed";
            continue;
        }
        const std::string bytes = testing::ReadFileBytes(volume.image());
        DamagedImage image{layout.name, std::vector<u8>(bytes.begin(), bytes.end())};
        // The damage is done to the copy in memory after the tools have finished, since they need
        // the boot sector to work on the volume.
        ZeroSectors(image.bytes, layout.zeroed);
        images.push_back(std::move(image));
    }
    return images;
}

// The record serves both ways: an empty one is filled by the scan, one that already holds sectors
// is shown to the searcher first, and the scan goes on from its end. A null record keeps nothing.
// The caller owns it and must keep it alive while the session may use it.
DeepScanOptions ScanOptionsWith(ScanRecord* record, bool refinement = true) {
    return {.refinement = refinement,
            .fileSystemHint = kFat32,
            .chunkBytes = kChunkBytes,
            .record = record};
}

// Saves the candidates one after another into one archive, so comparing the bytes of two results
// compares their number, order and contents at once.
std::vector<u8> CandidateRecords(const DeepScanResult& result) {
    MemoryArchive records;
    for (const auto& candidate : result.candidates) {
        candidate->Save(&records);
    }
    return std::move(records.Written());
}

// Every entry of every rebuilt tree: path, state, cluster, size and runs.
std::vector<std::string> RebuiltTrees(DeepScanSession& session, MemoryDevice& device) {
    std::vector<std::string> lines;
    for (const auto& candidate : session.result().candidates) {
        RebuildCollector collector;
        if (!session.Rebuild(*candidate, device, collector, &collector)) {
            // A failed rebuild leaves a line of its own, so a session that fails where the other
            // succeeds gives a different list instead of a shorter one that is harder to place.
            lines.push_back("no tree");
            continue;
        }
        const VolumeTree tree = collector.TakeTree({}, candidate->startSector);
        lines.push_back("volume at " + std::to_string(candidate->startSector));
        for (const TreeEntry& entry : tree.entries()) {
            std::string line = entry.Path() + " " + std::to_string(entry.stateFlags) + " " +
                               std::to_string(entry.firstCluster) + " " +
                               std::to_string(entry.size);
            for (const DataRun& run : entry.runs) {
                // A run of three clusters starting at 5 is added as 5+3.
                line += " " + std::to_string(run.start) + "+" + std::to_string(run.length);
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Takes the whole device as the region and copies the record, so the saved scan does not change
// when the running scan goes on. The signatures, file sets and partitions stay empty unless the
// caller fills them.
SavedScan SavedOf(MemoryDevice& device, const ScanRecord& record, bool complete) {
    SavedScan saved;
    saved.device = IdentifyDevice(device);
    saved.regionCount = device.GetSectorCount();
    saved.heading = "whole device";
    saved.complete = complete;
    saved.record = record;
    return saved;
}

// Through the bytes of a file and back.
SavedScan RoundTrip(const SavedScan& saved) {
    SavedScan read;
    std::string error;
    // A failed decode is reported here, but the helper still returns, with whatever the decoder
    // left in read.
    EXPECT_TRUE(DecodeSavedScan(EncodeSavedScan(saved), read, error)) << error;
    return read;
}

// What two sessions must agree on. It holds plain copies, so it outlives the session it came from.
struct ScanOutcome {
    std::vector<u8> candidates;
    std::vector<u8> fileSets;
    std::vector<std::string> trees;
};

ScanOutcome OutcomeOf(DeepScanSession& session, MemoryDevice& device) {
    EXPECT_TRUE(session.result().created);
    EXPECT_FALSE(session.result().replayFailed);
    // Braced values are evaluated from left to right, so the candidates and file sets are recorded
    // before any tree is rebuilt.
    return {CandidateRecords(session.result()), session.FileSetRecords(),
            RebuiltTrees(session, device)};
}

void ExpectSameOutcome(const ScanOutcome& replayed, const ScanOutcome& scanned) {
    EXPECT_EQ(replayed.candidates, scanned.candidates);
    EXPECT_EQ(replayed.fileSets, scanned.fileSets);
    EXPECT_EQ(replayed.trees, scanned.trees);
}

class SavedScanTest : public ::testing::Test {
protected:
    void SetUp() override { FatsiftDiscardDiagnostics(1); }
    // The switch is not tied to a fixture object, so it is turned back here to keep it from
    // reaching tests that run later in the same process.
    void TearDown() override { FatsiftDiscardDiagnostics(0); }
    testing::TempDir dir_;
};

TEST_F(SavedScanTest, AScanShownAgainGivesTheSameVolumesAndTrees) {
    const std::vector<DamagedImage> images = DamagedImages(dir_);
    if (images.empty()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    // Every hypothesis too, weak ones included: more volumes to compare.
    for (const bool refinement : {true, false})
        for (const DamagedImage& image : images) {
            SCOPED_TRACE(image.name + (refinement ? "" : ", all candidates"));
            MemoryDevice device(image.bytes, image.sectorSize);
            ScanRecord record(0, image.sectorSize);
            // Declared outside the block below so that it survives the first session, which must
            // be gone before the replay begins.
            ScanOutcome expected;
            {
                // One searcher at a time: the searchers of a process share their registries.
                DeepScanSession scanned(device, ScanOptionsWith(&record, refinement));
                // Without a candidate, two empty outcomes would compare equal and the test would
                // prove nothing.
                EXPECT_FALSE(scanned.result().candidates.empty());
                expected = OutcomeOf(scanned, device);
            }
            // The scan keeps a small part of the device's sectors.
            EXPECT_LT(record.KeptSectorCount(), device.GetSectorCount());

            // The pass that clears the typed files needs some to clear; otherwise both passes
            // would be the same.
            EXPECT_FALSE(record.TypedFiles().empty());

            // Without its typed files (as a file of version 1 holds the record) the searcher
            // finds them again in the kept sectors.
            for (const bool typedFilesKept : {true, false}) {
                SCOPED_TRACE(typedFilesKept ? "typed files kept" : "typed files found again");
                // Each pass decodes its own copy, since clearing the typed files or replaying the
                // record may change it.
                SavedScan saved = RoundTrip(SavedOf(device, record, true));
                if (!typedFilesKept) {
                    saved.record.TypedFiles().clear();
                }
                // The device's counter also holds the reads of the first scan and of earlier
                // passes, so the difference is what counts for this replay.
                const std::size_t readsBefore = device.ReadCount();
                DeepScanSession replayed(device, ScanOptionsWith(&saved.record, refinement));
                EXPECT_LT(device.ReadCount() - readsBefore, device.GetSectorCount());
                // Sectors shown from the record count as scanned, although the replay makes fewer
                // reads than the device has sectors.
                EXPECT_EQ(replayed.result().sectorsScanned, device.GetSectorCount());
                ExpectSameOutcome(OutcomeOf(replayed, device), expected);
            }
        }
}

TEST_F(SavedScanTest, AScanStoppedHalfWayAndResumedGivesWhatAnUninterruptedOneGives) {
    const std::vector<DamagedImage> images = DamagedImages(dir_);
    if (images.empty()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    for (const DamagedImage& image : images) {
        SCOPED_TRACE(image.name);
        MemoryDevice device(image.bytes, image.sectorSize);
        const u64 chunkSectors = kChunkBytes / image.sectorSize;
        // Rounds up so that a last, partial chunk counts: 16000 sectors at 1024 a chunk are 15
        // full chunks and a part, hence 16.
        const u64 chunks = (device.GetSectorCount() + chunkSectors - 1) / chunkSectors;
        // With four chunks or more, a quarter is at least one and lies below the half, so the
        // checkpoint can come before the stop.
        ASSERT_GE(chunks, 4u);
        ScanOutcome expected;
        {
            // The expected outcome comes from a scan without a record, so the comparison also
            // shows that keeping one does not alter the result.
            DeepScanSession uninterrupted(device, ScanOptionsWith(nullptr));
            expected = OutcomeOf(uninterrupted, device);
        }
        // Stopped half way, and from a checkpoint written a quarter of the way in: both files
        // go on to the same end.
        std::vector<SavedScan> checkpoints;
        // Outlives the stopped session, because the second file is made from it after that session
        // has ended.
        ScanRecord record(0, image.sectorSize);
        u64 asked = 0;
        {
            DeepScanSession stopped(
                device, ScanOptionsWith(&record),
                {.stopRequested = [&] { return ++asked > chunks / 2; },
                 .checkpointDue = [&] { return checkpoints.empty() && asked >= chunks / 4; },
                 .checkpoint =
                     [&](const ScanRecord& now) {
                         // The record is still growing at this point. Going through the bytes of a
                         // file gives the checkpoint a copy that the rest of the scan cannot
                         // touch.
                         checkpoints.push_back(RoundTrip(SavedOf(device, now, false)));
                     }});
            ASSERT_TRUE(stopped.result().stopped);
        }
        ASSERT_EQ(checkpoints.size(), 1u);
        checkpoints.push_back(RoundTrip(SavedOf(device, record, false)));
        // The two files must differ in progress, or resuming from both would test the same thing
        // twice.
        EXPECT_LT(checkpoints[0].SectorsScanned(), checkpoints[1].SectorsScanned());
        // The file written before the scan begins holds no sector.
        checkpoints.push_back(RoundTrip(SavedOf(device, ScanRecord(0, image.sectorSize), false)));
        // The reference is not const because the resumed scan extends the saved record itself; its
        // end must reach the last sector of the device.
        for (SavedScan& saved : checkpoints) {
            SCOPED_TRACE(saved.SectorsScanned());
            DeepScanSession resumed(device, ScanOptionsWith(&saved.record));
            EXPECT_FALSE(resumed.result().stopped);
            EXPECT_EQ(saved.record.EndSector(), static_cast<i64>(device.GetSectorCount()));
            ExpectSameOutcome(OutcomeOf(resumed, device), expected);
        }
    }
}

TEST_F(SavedScanTest, ARecordThatDoesNotFitTheRegionIsNotShown) {
    FatImageBuilder image = FatImageBuilder::Fat32();
    MemoryDevice device = image.Device();
    ScanRecord record(0, 512);
    DeepScanSession scanned(device, ScanOptionsWith(&record));
    // The region now begins after the record's first sector, or ends before its end.
    for (const auto& [first, count] : {std::pair<u64, u64>{1, 0}, {0, 100}}) {
        // Each round starts from an unused copy of the full record, so the first refusal cannot
        // influence the second.
        ScanRecord copy = record;
        DeepScanOptions options = ScanOptionsWith(&copy);
        // The record starts at sector 0 and covers all 2048 sectors, so a region from sector 1
        // misses its beginning and one of 100 sectors misses its end.
        options.firstSector = first;
        options.sectorCount = count;
        DeepScanSession replayed(device, options);
        // A record that does not fit is reported as a failed replay with no candidates, not as a
        // partial result.
        EXPECT_TRUE(replayed.result().replayFailed);
        EXPECT_TRUE(replayed.result().candidates.empty());
    }
}

TEST(SavedScanFileTest, TheDeviceIsNamedBySizeAndSampledSectors) {
    FatImageBuilder image = FatImageBuilder::Fat32();
    MemoryDevice device = image.Device();
    SavedScan saved;
    saved.device = IdentifyDevice(device);
    // An empty string means that the devices match; otherwise the text says what differs.
    EXPECT_EQ(DeviceMismatch(saved, IdentifyDevice(device)), "");

    // One sector of zeros is added after an exact copy, so the first 2048 sectors agree and the
    // size tells the two apart.
    MemoryDevice longer(std::vector<u8>(device.bytes().size() + 512, 0));
    std::copy(device.bytes().begin(), device.bytes().end(), longer.bytes().begin());
    EXPECT_NE(DeviceMismatch(saved, IdentifyDevice(longer))
                  .find("2048 sectors of 512 bytes, not "
                        "2049 sectors of 512 bytes"),
              std::string::npos);

    MemoryDevice other = image.Device();
    // One flipped bit is enough, as long as it is in a sampled sector; sector 0 is one of them.
    other.Sector(0)[100] ^= 1;
    EXPECT_NE(DeviceMismatch(saved, IdentifyDevice(other)).find("sectors it samples differ"),
              std::string::npos);

    MemoryDevice offset = image.Device();
    // The bytes are the same, but the device now starts at sector 63 of something larger, which is
    // a mismatch in itself.
    offset.SetBaseSector(63);
    EXPECT_NE(DeviceMismatch(saved, IdentifyDevice(offset)).find("from sector 63"),
              std::string::npos);
}

class SavedScanBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FatImageBuilder image = FatImageBuilder::Fat32();
        device_ = image.Device();
        ScanRecord record(0, 512);
        // The session stays alive to the end of SetUp, because the file sets and candidates are
        // taken from it below.
        DeepScanSession scan(device_, ScanOptionsWith(&record));
        saved_ = SavedOf(device_, record, true);
        // Sector 100 lies within the 2048 sectors of the device, so the entry passes the range
        // checks that other tests break on purpose.
        saved_.signatures.signatures[100] = {.contentSize = 4096, .typeCode = 7};
        saved_.signatures.types[100] = 7;
        saved_.fileSetRecords = scan.FileSetRecords();
        saved_.partitionRecords = CandidateRecords(scan.result());
        // The count must describe the same candidates as the records above it.
        saved_.partitionCount = static_cast<u32>(scan.result().candidates.size());
        // Encoded last, when saved_ is complete; the tests compare against these bytes or damage
        // copies of them.
        bytes_ = EncodeSavedScan(saved_);
    }

    std::string DecodeError(const std::vector<u8>& bytes) {
        SavedScan read;
        std::string error;
        EXPECT_FALSE(DecodeSavedScan(bytes, read, error));
        // A refused file must leave no half-filled scan behind: the result still counts no
        // sectors, even if the damage lies near the end.
        EXPECT_EQ(read.SectorsScanned(), 0u);
        return error;
    }

    MemoryDevice device_;
    SavedScan saved_;
    std::vector<u8> bytes_;
};

TEST_F(SavedScanBytesTest, EverythingComesBack) {
    SavedScan read;
    std::string error;
    ASSERT_TRUE(DecodeSavedScan(bytes_, read, error)) << error;
    EXPECT_EQ(read.device, saved_.device);
    EXPECT_EQ(read.heading, "whole device");
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.SectorsScanned(), 2048u);
    EXPECT_EQ(read.record.Segments().size(), saved_.record.Segments().size());
    EXPECT_EQ(read.record.ContentMarks(), saved_.record.ContentMarks());
    EXPECT_EQ(read.record.TypedFiles(), saved_.record.TypedFiles());
    EXPECT_EQ(read.signatures.signatures.at(100).contentSize, 4096u);
    EXPECT_EQ(read.signatures.types.at(100), 7u);
    EXPECT_EQ(read.fileSetRecords, saved_.fileSetRecords);
    EXPECT_EQ(read.partitionRecords, saved_.partitionRecords);
    // Encoding what was read must give the same bytes, which also covers encoded fields that have
    // no check of their own above.
    EXPECT_EQ(EncodeSavedScan(read), bytes_);
}

TEST_F(SavedScanBytesTest, AFileCutShortOrDamagedIsRefused) {
    // The lengths cut inside the leading magic, shortly after it, in the middle, and one byte
    // before the end, where just the last byte of the checksum is lost.
    for (const std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{12},
                                     std::size_t{40}, bytes_.size() / 2, bytes_.size() - 1}) {
        SCOPED_TRACE(length);
        const std::string error =
            DecodeError(std::vector<u8>(bytes_.begin(), bytes_.begin() + length));
        EXPECT_FALSE(error.empty());
    }
    // Any byte changed: the checksum (or, for the leading bytes, the magic and the version).
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{9}, std::size_t{20}, bytes_.size() / 2, bytes_.size() - 1}) {
        SCOPED_TRACE(at);
        std::vector<u8> damaged = bytes_;
        // Flips a single bit, so the length stays right and the change itself has to be noticed.
        damaged[at] ^= 0x10;
        EXPECT_FALSE(DecodeError(damaged).empty());
    }
    std::vector<u8> later = bytes_;
    // Byte 8 is the low byte of the version. The checksum no longer fits either, yet the error
    // names the version, so the version is judged before the checksum.
    later[8] = 3;
    EXPECT_EQ(DecodeError(later),
              "it is a saved scan of version 3; this fatsift reads versions 1 to 2");
}

// A file of version 1 is this one without the typed-files blob: still read, with no typed
// files (the searcher shown it finds them again).
TEST_F(SavedScanBytesTest, AFileOfVersionOneIsStillRead) {
    // Where the typed-files blob begins: the first byte that differs between two files whose
    // typed files alone differ (the blob's length).
    SavedScan without = saved_;
    without.record.TypedFiles().clear();
    // One byte of typed files makes the blob's length 1 instead of 0. The lengths are stored low
    // byte first, so the files part at the first byte of that length.
    SavedScan oneByte = saved_;
    oneByte.record.TypedFiles() = {0};
    const std::vector<u8> a = EncodeSavedScan(without);
    const std::vector<u8> b = EncodeSavedScan(oneByte);
    const auto at =
        static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
    // Makes sure that the eight bytes of the length lie inside the file before they are skipped
    // below.
    ASSERT_LT(at + 8, a.size());
    std::vector<u8> first(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at));
    // Leaves out the eight bytes of the empty blob's length and the eight bytes of checksum at the
    // end, which no longer fits the shortened content.
    first.insert(first.end(), a.begin() + static_cast<std::ptrdiff_t>(at + 8), a.end() - 8);
    first[8] = 1;
    // Taken after the version byte is set, because the checksum covers it too.
    const u64 checksum = SavedScanChecksum(first);
    for (int i = 0; i < 8; ++i) {
        // Appends the checksum low byte first, with shifts of 0, 8 and so on up to 56.
        first.push_back(static_cast<u8>(checksum >> (8 * i)));
    }

    SavedScan read;
    std::string error;
    ASSERT_TRUE(DecodeSavedScan(first, read, error)) << error;
    EXPECT_TRUE(read.record.TypedFiles().empty());
    EXPECT_EQ(read.record.ContentMarks(), saved_.record.ContentMarks());
    EXPECT_EQ(read.SectorsScanned(), 2048u);
    EXPECT_EQ(read.partitionRecords, saved_.partitionRecords);
    // Written again, it is a file of this version.
    EXPECT_EQ(EncodeSavedScan(read), a);
}

// Files whose checksum holds but whose parts do not fit together, as a hostile file's would.
TEST_F(SavedScanBytesTest, PartsThatDoNotFitTogetherAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*spoil)(SavedScan&);
    };
    // Each case breaks one relation. The record covers 2048 sectors, more than a region of 1000; a
    // region from sector 2000 would end at 4048; and key 2048 is the first past the device, whose
    // sectors are 0 to 2047.
    const Case cases[] = {
        {"sectors beyond the region", [](SavedScan& s) { s.regionCount = 1000; }},
        {"a region beyond the device", [](SavedScan& s) { s.regionFirst = 2000; }},
        {"complete but short",
         [](SavedScan& s) {
             s.regionCount = 2048;
             // The flag complete is still true from SetUp, while this record holds no sector of
             // the region.
             s.record = ScanRecord(0, 512);
         }},
        {"a signature beyond the device", [](SavedScan& s) { s.signatures.signatures[5000] = {}; }},
        {"a type beyond the device", [](SavedScan& s) { s.signatures.types[2048] = 1; }},
        {"an odd sector size", [](SavedScan& s) { s.device.bytesPerSector = 520; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedScan spoilt = saved_;
        c.spoil(spoilt);
        // Encoding writes a fresh checksum over the spoilt values, so the refusal has to come from
        // comparing the parts with each other.
        EXPECT_FALSE(DecodeError(EncodeSavedScan(spoilt)).empty());
    }
}

TEST_F(SavedScanBytesTest, TheFileIsReplacedWholeByARename) {
    testing::TempDir dir;
    const std::string path = dir.File("card.scan");
    std::string error;
    ASSERT_TRUE(WriteSavedScan(path, saved_, error)) << error;
    SavedScan changed = saved_;
    changed.complete = false;
    changed.partitionCount = 0;
    // Cleared together with the count, so that the two still agree and the file can be read back.
    changed.partitionRecords.clear();
    ASSERT_TRUE(WriteSavedScan(path, changed, error)) << error;
    // The temporary file takes the final name by the rename, so nothing may be left under its own.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    SavedScan read;
    ASSERT_TRUE(ReadSavedScan(path, read, error)) << error;
    EXPECT_FALSE(read.complete);

    // A file that cannot be written leaves the one there as it was.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_FALSE(WriteSavedScan(path, saved_, error));
    EXPECT_NE(error.find(".tmp"), std::string::npos);
    ASSERT_TRUE(ReadSavedScan(path, read, error)) << error;
    // The rejected write had complete set to true, so false shows that the earlier file is still
    // there.
    EXPECT_FALSE(read.complete);

    EXPECT_FALSE(ReadSavedScan(dir.File("missing.scan"), read, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace fatsift
