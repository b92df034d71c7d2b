/*
 * Checks the record kept for a partition found by a search, in its base form and its FAT form. One
 * helper fills a record with distinct values and another builds the bytes expected for it, so
 * saving and loading are each tested against a fixed layout and not just against each other.
 * Further tests cut the archive short, store unusable sector sizes and pass null. A recording
 * controller stands in as the owner to show that the FAT record forwards its questions together
 * with a pointer to itself.
 */
#include "fatsift/searched_partition_info.h"

#include <gtest/gtest.h>

#include "support/memory_archive.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "support/slot_index.h"

namespace fatsift {
namespace {

// Appends `value` as `width` (at most 8) little-endian bytes.
void Put(std::vector<u8>& out, u64 value, int width) {
    // The lowest byte goes first: 4096 with width 4 becomes 00 10 00 00.
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<u8>(value >> (8 * i)));
}

void PutZeros(std::vector<u8>& out, std::size_t count) {
    out.insert(out.end(), count, 0);
}

// A complete searcher that records the calls forwarded to it.
class RecordingController : public ICompleteFileSystemSearchController {
public:
    // The test sets belongs and runs as the answers to give; the remaining fields hold the
    // arguments of the latest call and the number of calls so far.
    bool belongs = false;
    int runs = 0;
    CFileNode* seenNode = nullptr;
    CFATSearchedPartitionInfo* seenPartition = nullptr;
    int calls = 0;

    bool BelongsToPartition(CFileNode* node, CFATSearchedPartitionInfo* partition) override {
        Record(node, partition);
        return belongs;
    }
    int BuildContiguousRuns(CFileNode* node, CFATSearchedPartitionInfo* partition) override {
        Record(node, partition);
        return runs;
    }

    // The functions from here on do nothing and exist because a class with unimplemented pure
    // virtual functions could not be created.
    void SetResultSink(IResultSink*) override {}
    void GetSearchedPartitions(PartitionList*) override {}
    u32 SetSectorReader(ISectorReader*) override { return 0; }
    void SetHostValue128(u32) override {}
    void PrepareSearch() override {}
    int ScanSectors(i64, i64, SectorBitmap*) override { return 0; }
    void SetSignatureIndex(SignatureIndex*) override {}
    void BuildTree(PartitionList*) override {}
    void SaveFileSets(INodeArchive*) override {}
    void LoadFileSets(INodeArchive*) override {}
    u32 Query22() override { return 0; }
    u32 Query24() override { return 0; }

private:
    // Both forwarded functions report here, so calls counts them together and the seen pointers
    // come from whichever ran last.
    void Record(CFileNode* node, CFATSearchedPartitionInfo* partition) {
        seenNode = node;
        seenPartition = partition;
        ++calls;
    }
};

// A record whose persisted fields all differ, byte by byte, from each other.
CFATSearchedPartitionInfo DistinctRecord() {
    // The sector size is the one field without a byte pattern. Load replaces an unusable size by
    // 512, so a pattern value might not survive the round trip, while 4096 does.
    CFATSearchedPartitionInfo r(4096);
    r.fatType = 0x11121314;
    r.sectorsPerCluster = 0x21222324;
    r.dataStartSector = 0x3132333435363738;
    r.startSector = 0x4142434445464748;
    r.signatureMatches = 0x5152535455565758;
    r.directoryHits = 0x6162636465666768;
    r.auxValue = 0x71727374;
    r.totalSectors = 0x8182838485868788;
    r.score = 0x9192939495969798;
    r.auxValue64 = 0xA1A2A3A4A5A6A7A8;
    r.zeroSectorFlag = 0xB1B2B3B4;
    r.reservedSectors = 0xC1C2;
    r.sectorsPerFat = 0xD1D2D3D4;
    r.clusterCount = 0xE1E2E3E4;
    r.rootCluster = 0xF1F2F3F4;
    r.evidenceFlags = 0x0A0B0C0D;
    return r;
}

// DistinctRecord() as the archive must hold it.
std::vector<u8> DistinctRecordBytes() {
    // The first twelve fields, up to and including the sector size 4096, form the 76-byte base
    // record. The FAT record adds 2 + 4 * 4 = 18 bytes, 94 in all. The order here is the stored
    // format and does not follow the order of the assignments above.
    std::vector<u8> b;
    Put(b, 0x11121314, 4);
    Put(b, 0x21222324, 4);
    Put(b, 0x3132333435363738, 8);
    Put(b, 0x4142434445464748, 8);
    Put(b, 0x5152535455565758, 8);
    Put(b, 0x6162636465666768, 8);
    Put(b, 0x71727374, 4);
    Put(b, 0x8182838485868788, 8);
    Put(b, 0x9192939495969798, 8);
    Put(b, 0xA1A2A3A4A5A6A7A8, 8);
    Put(b, 0xB1B2B3B4, 4);
    Put(b, 4096, 4);
    Put(b, 0xC1C2, 2);
    Put(b, 0xD1D2D3D4, 4);
    Put(b, 0xE1E2E3E4, 4);
    Put(b, 0xF1F2F3F4, 4);
    Put(b, 0x0A0B0C0D, 4);
    return b;
}

// Members are compared directly and not by saving both records, so a field missing from Save or
// Load would still be noticed.
void ExpectSamePersistedFields(const CFATSearchedPartitionInfo& a,
                               const CFATSearchedPartitionInfo& b) {
    EXPECT_EQ(a.fatType, b.fatType);
    EXPECT_EQ(a.sectorsPerCluster, b.sectorsPerCluster);
    EXPECT_EQ(a.dataStartSector, b.dataStartSector);
    EXPECT_EQ(a.startSector, b.startSector);
    EXPECT_EQ(a.signatureMatches, b.signatureMatches);
    EXPECT_EQ(a.directoryHits, b.directoryHits);
    EXPECT_EQ(a.auxValue, b.auxValue);
    EXPECT_EQ(a.totalSectors, b.totalSectors);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.auxValue64, b.auxValue64);
    EXPECT_EQ(a.zeroSectorFlag, b.zeroSectorFlag);
    EXPECT_EQ(a.bytesPerSector, b.bytesPerSector);
    EXPECT_EQ(a.reservedSectors, b.reservedSectors);
    EXPECT_EQ(a.sectorsPerFat, b.sectorsPerFat);
    EXPECT_EQ(a.clusterCount, b.clusterCount);
    EXPECT_EQ(a.rootCluster, b.rootCluster);
    EXPECT_EQ(a.evidenceFlags, b.evidenceFlags);
}

TEST(SearchedPartitionInfo, ConstructorReplacesUnusableSectorSizes) {
    struct Case {
        u32 given;
        u32 expected;
    };
    // The sizes kept here are multiples of 512, including 1536, which is not a power of two. The
    // sizes 1000 and 4097 are large enough but not multiples, so they become 512, as do 0 and the
    // values below 512.
    const Case cases[] = {
        {0, 512},   {100, 512},   {511, 512},   {1000, 512},  {4097, 512},
        {512, 512}, {1024, 1024}, {1536, 1536}, {4096, 4096},
    };
    for (const Case& c : cases) {
        // Both constructors are tried because the derived one has to hand the size on to the base,
        // where the check must apply equally.
        EXPECT_EQ(CSearchedPartitionInfo(c.given).bytesPerSector, c.expected) << c.given;
        EXPECT_EQ(CFATSearchedPartitionInfo(c.given).bytesPerSector, c.expected) << c.given;
    }
}

TEST(SearchedPartitionInfo, DefaultRecordSavesAs94Bytes) {
    const CFATSearchedPartitionInfo record(2048);
    testing::MemoryArchive archive;
    record.Save(&archive);

    std::vector<u8> expected;
    Put(expected, 13, 4);  // fatType: none
    Put(expected, 1, 4);   // sectorsPerCluster
    // Covers the four 8-byte fields from dataStartSector to directoryHits, then auxValue with 4
    // bytes and totalSectors with 8.
    PutZeros(expected, 4 * 8 + 4 + 8);
    Put(expected, 1, 8);  // score
    // Covers auxValue64 and zeroSectorFlag.
    PutZeros(expected, 8 + 4);
    Put(expected, 2048, 4);  // bytesPerSector
    PutZeros(expected, 18);  // FAT record
    // Checks the expected bytes against the two size constants first: 76 + 18 = 94. A slip in the
    // zero counts above then stops the test before the comparison.
    ASSERT_EQ(expected.size(), kSearchedPartitionRecordSize + kFatSearchedPartitionRecordSize);
    EXPECT_EQ(archive.bytes, expected);

    // Defaults that are not persisted.
    EXPECT_EQ(record.lowestMatchSector, -1);
    EXPECT_EQ(record.defaultMark, 1u);
    EXPECT_EQ(record.owner, nullptr);
    EXPECT_EQ(record.baseFileSet, nullptr);
    EXPECT_TRUE(record.directorySectors.empty());
}

TEST(SearchedPartitionInfo, SavesFieldsInRecordOrder) {
    testing::MemoryArchive archive;
    DistinctRecord().Save(&archive);
    EXPECT_EQ(archive.bytes, DistinctRecordBytes());

    // The base class writes the base record alone.
    const CFATSearchedPartitionInfo fat = DistinctRecord();
    testing::MemoryArchive baseArchive;
    // Naming the class switches off virtual dispatch; a plain call would run the FAT version and
    // append its 18 bytes.
    fat.CSearchedPartitionInfo::Save(&baseArchive);
    const std::vector<u8> all = DistinctRecordBytes();
    EXPECT_EQ(baseArchive.bytes,
              std::vector<u8>(all.begin(), all.begin() + kSearchedPartitionRecordSize));
}

TEST(SearchedPartitionInfo, LoadRestoresPersistedFieldsOnly) {
    CFATSearchedPartitionInfo saved = DistinctRecord();
    // These members get values other than their defaults, so the checks below can tell that they
    // stayed out of the archive.
    saved.lowestMatchSector = 77;
    saved.rootConfirmed = 1;
    saved.directorySectors = {5, 6};
    RecordingController controller;
    saved.owner = &controller;
    testing::MemoryArchive archive;
    saved.Save(&archive);

    CFATSearchedPartitionInfo loaded;
    ASSERT_TRUE(loaded.Load(&archive));
    // Load has to stop exactly at the end of the record, with no byte left over.
    EXPECT_EQ(archive.readPos, archive.bytes.size());
    ExpectSamePersistedFields(loaded, saved);
    EXPECT_EQ(loaded.owner, nullptr);
    EXPECT_EQ(loaded.lowestMatchSector, -1);
    EXPECT_EQ(loaded.rootConfirmed, 0);
    EXPECT_TRUE(loaded.directorySectors.empty());
}

TEST(SearchedPartitionInfo, TruncatedArchiveLeavesRecordUnchanged) {
    const std::vector<u8> full = DistinctRecordBytes();
    // Length 76 is the critical one: the base part is complete, but the FAT part is missing. Load
    // must then leave the base fields unchanged too, so they may not be assigned before the whole
    // record has been read.
    const std::size_t lengths[] = {
        0, 1, 4, kSearchedPartitionRecordSize - 1, kSearchedPartitionRecordSize, full.size() - 1};
    for (std::size_t length : lengths) {
        testing::MemoryArchive archive;
        archive.bytes.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        // Sector size, type and score differ from those in the archive, so even a partial
        // assignment is visible.
        CFATSearchedPartitionInfo record(1024);
        record.fatType = kFat16;
        record.score = 42;
        const CFATSearchedPartitionInfo before = record;

        EXPECT_FALSE(record.Load(&archive)) << length;
        ExpectSamePersistedFields(record, before);
    }

    // The base record alone is complete at 76 bytes.
    testing::MemoryArchive archive;
    archive.bytes.assign(full.begin(), full.begin() + kSearchedPartitionRecordSize);
    // The same 76 bytes that are too short for a FAT record are a whole record for the base class.
    CSearchedPartitionInfo base;
    EXPECT_TRUE(base.Load(&archive));
    EXPECT_EQ(base.score, 0x9192939495969798u);
}

TEST(SearchedPartitionInfo, LoadReplacesUnusableStoredSectorSize) {
    for (u32 stored : {0u, 700u}) {
        std::vector<u8> bytes = DistinctRecordBytes();
        for (int i = 0; i < 4; ++i) {
            // The sector size is the last field of the base record, at offsets 72 to 75. For 700
            // the bytes are BC 02 00 00.
            bytes[kSearchedPartitionRecordSize - 4 + i] = static_cast<u8>(stored >> (8 * i));
        }
        testing::MemoryArchive archive;
        archive.bytes = bytes;
        // Starting from 4096 shows that the 512 below was set by Load and is not an old value left
        // in place. The load itself succeeds: a bad sector size is replaced, not treated as a
        // broken record.
        CFATSearchedPartitionInfo record(4096);
        ASSERT_TRUE(record.Load(&archive));
        EXPECT_EQ(record.bytesPerSector, 512u) << stored;
    }
}

TEST(SearchedPartitionInfo, NullArchiveIsIgnored) {
    CFATSearchedPartitionInfo record = DistinctRecord();
    // Saving to null does nothing, and loading from null reports failure and keeps the fields.
    record.Save(nullptr);
    EXPECT_FALSE(record.Load(nullptr));
    EXPECT_EQ(record.score, 0x9192939495969798u);
}

TEST(SearchedPartitionInfo, ForwardsToOwnerWithItself) {
    auto* node = reinterpret_cast<CFileNode*>(0x1000);  // only passed on, never used
    CFATSearchedPartitionInfo record;
    // With no owner set there is nobody to ask, and both questions are answered with 0.
    EXPECT_EQ(record.BelongsToPartition(node), 0u);
    EXPECT_EQ(record.BuildContiguousRuns(node), 0u);

    RecordingController controller;
    record.owner = &controller;
    // Calling through the base type proves that the FAT class overrides these functions; a
    // function that merely hid the base version would not be reached.
    CSearchedPartitionInfo& asBase = record;

    controller.belongs = true;
    EXPECT_EQ(asBase.BelongsToPartition(node), 1u);
    EXPECT_EQ(controller.seenNode, node);
    EXPECT_EQ(controller.seenPartition, &record);
    // The second answer shows that the result follows the owner and is not fixed at 1.
    controller.belongs = false;
    EXPECT_EQ(asBase.BelongsToPartition(node), 0u);

    controller.runs = 7;
    // Cleared so that the next check proves that BuildContiguousRuns passed the record on, and
    // does not see the pointer left by the earlier call.
    controller.seenPartition = nullptr;
    EXPECT_EQ(asBase.BuildContiguousRuns(node), 7u);
    EXPECT_EQ(controller.seenPartition, &record);
    // Two BelongsToPartition calls and one BuildContiguousRuns call were forwarded; the two made
    // before the owner was set do not count.
    EXPECT_EQ(controller.calls, 3);

    CSearchedPartitionInfo base;
    EXPECT_EQ(base.BelongsToPartition(node), 0u);
    EXPECT_EQ(base.BuildContiguousRuns(node), 0u);
}

TEST(SearchedPartitionInfo, RecordKindsAndSlotOrder) {
    const std::unique_ptr<CSearchedPartitionInfo> base = std::make_unique<CSearchedPartitionInfo>();
    const std::unique_ptr<CSearchedPartitionInfo> fat =
        std::make_unique<CFATSearchedPartitionInfo>();
    EXPECT_EQ(base->GetRecordKind(), 8u);
    EXPECT_EQ(fat->GetRecordKind(), 1u);

    // The destructor takes table entries 0 and 1; slot n then sits at entry n + 1.
    using testing::SlotIndex;
    using B = CSearchedPartitionInfo;
    using F = CFATSearchedPartitionInfo;
    EXPECT_EQ(SlotIndex(&B::GetRecordKind), 2u);
    EXPECT_EQ(SlotIndex(&B::BelongsToPartition), 3u);
    EXPECT_EQ(SlotIndex(&B::BuildContiguousRuns), 4u);
    EXPECT_EQ(SlotIndex(&B::Save), 5u);
    EXPECT_EQ(SlotIndex(&B::Load), 6u);
    // The same entry as in the base class shows that the FAT version of Load is an override. A
    // changed signature would give it an entry of its own, and calls through the base would miss
    // it.
    EXPECT_EQ(SlotIndex(&F::Load), 6u);
}

}  // namespace
}  // namespace fatsift
