// The complete search's partition candidates: what each kind of evidence makes of them, how
// they are scored and thinned out, and the FAT tables they share.
#include "complete/candidate_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_registry.h"
#include "deepscan/content_marks.h"
#include "deepscan/fat_table_analysis.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/signature_index.h"
#include "filetype/typed_file.h"
#include "platform/trace.h"
#include "support/hand_built_nodes.h"
#include "support/image_builder.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::FatLayout;
using testing::MemoryDevice;

// A FAT32 volume at sector 0 just large enough for FAT32: 66000 clusters of one sector from
// sector 1072, FATs of 520 sectors at 32 and 552, a file in the root directory.
constexpr u32 kFatSize = 520;
constexpr u64 kFirstFat = 32;
constexpr u64 kSecondFat = kFirstFat + kFatSize;
constexpr u64 kDataStart = kSecondFat + kFatSize;
constexpr u32 kVolumeSectors = 67072;

// Cluster 3 holds the file's 10 bytes and is marked as the end of its chain. The table tests lean
// on that: reading entry 3 as kFatEndOfChain shows that a FAT was loaded from the right sectors.
FatImageBuilder SmallestFat32() {
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.sectorsPerFat = kFatSize;
    layout.totalSectors = kVolumeSectors;
    FatImageBuilder builder(layout);
    builder.WriteDirEntry(builder.ClusterSector(2), 0, "README.TXT", 0x20, 3, 10);
    builder.SetFatEntry(3, kFatEndOfChain);
    return builder;
}

// Only the device is described here, while the search range keeps its defaults. A test that needs
// a range of its own sets it on the result.
ScanBounds DeviceOf(u64 sectors) {
    ScanBounds bounds;
    bounds.deviceEnd = sectors;
    bounds.deviceSectors = sectors;
    return bounds;
}

// The volume begins 100 sectors before its data area and is 100'000 sectors long, so data start
// 1000 gives sectors 900 to 100'899. The start is clamped to 0 for small values because the
// subtraction is unsigned. No FAT position is filled in, so tests that load a table have to set
// one.
std::unique_ptr<CFATSearchedPartitionInfo> Candidate(u32 fatType, u64 dataStart, u32 spc, u32 flags,
                                                     u64 directoryHits = 0) {
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>();
    candidate->fatType = fatType;
    candidate->dataStartSector = dataStart;
    candidate->startSector = dataStart > 100 ? dataStart - 100 : 0;
    candidate->sectorsPerCluster = spc;
    candidate->totalSectors = 100'000;
    candidate->clusterCount = 100'000 / spc;
    candidate->evidenceFlags = flags;
    candidate->directoryHits = directoryHits;
    return candidate;
}

// With all four flags a FAT32 candidate reaches the full score of 100, so tests use it for a
// candidate that thinning out must not remove.
constexpr u32 kFullFat32 =
    kEvidenceFat32Boot | kEvidenceFat32BackupBoot | kEvidenceFirstFat | kEvidenceSecondFat;

class CandidateSetTest : public ::testing::Test {
protected:
    // The area registry, the FAT analysis and the trace sink are shared by the whole process, so
    // they are reset here to keep one test's state out of the next. Candidates in out_ left the
    // set when they were handed out and have to be deleted by hand.
    ~CandidateSetTest() override {
        set_.Clear();
        CAreaRegistry::Instance().Clear();
        CFatTableAnalysis::Instance().Clear();
        SetTraceSink({});
        for (CSearchedPartitionInfo* p : out_) {
            delete p;
        }
    }

    // Tests that work on sector numbers alone pass no reader. The registry gets the same reader as
    // the set, with 512-byte sectors, so the two agree on the device they describe.
    void UseBounds(const ScanBounds& bounds, ISectorReader* reader = nullptr) {
        CandidateContext context;
        context.reader = reader;
        context.bounds = bounds;
        context.signatureIndex = &index_;
        context.owner = owner_;
        set_.SetContext(context);
        CAreaRegistry::Instance().SetReader(reader, 512);
    }
    void UseDevice(MemoryDevice& device) { UseBounds(DeviceOf(device.GetSectorCount()), &device); }

    // The pointers are borrowed and follow the order of the set's own container. They may be used
    // only until the set is cleared or hands its candidates out.
    std::vector<const CFATSearchedPartitionInfo*> All() const {
        std::vector<const CFATSearchedPartitionInfo*> all;
        for (const auto& [dataStart, candidate] : set_.Candidates()) {
            all.push_back(candidate.get());
        }
        return all;
    }
    // A bad index throws through at() instead of reading past the list, which fails the test at
    // that point.
    const CFATSearchedPartitionInfo* Out(std::size_t i) const {
        return dynamic_cast<const CFATSearchedPartitionInfo*>(out_.at(i));
    }

    CandidateSet set_;
    SignatureIndex index_;
    TypedFileList typedFiles_;
    PartitionList out_;
    // Compared, never called.
    ICompleteFileSystemSearchController* owner_ =
        reinterpret_cast<ICompleteFileSystemSearchController*>(&index_);
};

class CandidateBootSectors : public CandidateSetTest {
protected:
    // The device is made from the builder, so builder_ has to stay declared before device_:
    // members are initialised in declaration order, whatever the initialiser list says.
    CandidateBootSectors() : builder_(SmallestFat32()), device_(builder_.Device()) {
        UseDevice(device_);
        primary_ = BootSectorInfo(device_.Sector(0).data(), 512);
        backup_ = BootSectorInfo(device_.Sector(kBackupBootSector).data(), 512);
        // Recognition has to come before registration, since RegisterBootSector turns down a boot
        // sector that has not been through it.
        RecogniseBootSector(primary_);
        RecogniseBootSector(backup_);
    }

    FatImageBuilder builder_;
    MemoryDevice device_;
    BootSectorInfo primary_;
    BootSectorInfo backup_;
};

TEST_F(CandidateBootSectors, SightingsOfOneVolumeMakeOneCandidate) {
    struct Sighting {
        // This is where the volume starts, not where the boot sector was read. The backup lies in
        // sector 6 but is registered with start 0 as well, which is how both sightings meet in one
        // candidate.
        i64 volumeStart;
        bool backup;
    };
    struct Case {
        const char* name;
        std::vector<Sighting> sightings;
        u32 flags;
    } const cases[] = {
        {"the primary alone", {{0, false}}, kEvidenceFat32Boot},
        {"the primary and its backup six sectors later",
         {{0, false}, {0, true}},
         kEvidenceFat32Boot | kEvidenceFat32BackupBoot},
        {"the primary seen twice is no backup", {{0, false}, {0, false}}, kEvidenceFat32Boot},
        {"the backup seen twice",
         {{0, false}, {0, true}, {0, true}},
         kEvidenceFat32Boot | kEvidenceFat32BackupBoot},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty set, otherwise the flags of the case before would be
        // merged into this one's candidate.
        set_.Clear();
        for (const Sighting& s : c.sightings) {
            EXPECT_TRUE(
                set_.RegisterBootSector(s.volumeStart, s.backup ? backup_ : primary_, s.backup))
                << c.name;
        }
        ASSERT_EQ(All().size(), 1u) << c.name;
        const CFATSearchedPartitionInfo& candidate = *All()[0];
        EXPECT_EQ(candidate.evidenceFlags, c.flags) << c.name;
        EXPECT_EQ(candidate.dataStartSector, kDataStart) << c.name;
        EXPECT_EQ(candidate.startSector, 0u) << c.name;
        EXPECT_EQ(candidate.totalSectors, kVolumeSectors) << c.name;
    }
}

// The scan comes across sector 0 again after the volume was already added from it. That second
// sighting is the same primary, so it must neither add a second candidate nor set the backup flag,
// which would raise the score without new evidence.
TEST_F(CandidateBootSectors, TheVolumeFoundBeforeTheScanIsNotBackedUpByItself) {
    auto made = std::make_unique<CFATSearchedPartitionInfo>(512);
    made->fatType = kFat32;
    made->dataStartSector = kDataStart;
    made->sectorsPerCluster = 1;
    made->reservedSectors = 32;
    made->sectorsPerFat = kFatSize;
    made->evidenceFlags = kEvidenceFat32Boot;
    set_.AddBootCandidate(std::move(made));
    EXPECT_TRUE(set_.RegisterBootSector(0, primary_, false));
    ASSERT_EQ(All().size(), 1u);
    EXPECT_EQ(All()[0]->evidenceFlags, u32{kEvidenceFat32Boot});
}

TEST_F(CandidateBootSectors, RefusesVolumesThatCannotBe) {
    EXPECT_FALSE(set_.RegisterBootSector(-6, backup_, true));  // a "backup" at sector 0
    // This sector is parsed but never given to RecogniseBootSector, so it must be refused even
    // though its start sector is a possible one.
    BootSectorInfo unrecognised(device_.Sector(1).data(), 512);
    EXPECT_FALSE(set_.RegisterBootSector(1, unrecognised, false));
    EXPECT_TRUE(set_.Empty());
}

TEST_F(CandidateBootSectors, ACandidateFromDirectoriesTakesTheBootSectorsLayout) {
    // The "." cluster 5 of one sector at 1075: cluster 2 starts at 1072 for spc 1.
    set_.DotSectorStep(kDataStart + 3, 5, nullptr, {});
    // One dot sector yields a guess for several cluster sizes, each with its own data start. Only
    // size 1 leads to 1072: 1075 - (5 - 2) x 1.
    const CFATSearchedPartitionInfo* guessed = set_.FindCandidate(kDataStart, 1);
    ASSERT_NE(guessed, nullptr);
    // The guessed start has to differ from 0 here, or the later check for 0 would pass without the
    // boot sector having replaced anything.
    ASSERT_NE(guessed->startSector, 0u);

    EXPECT_TRUE(set_.RegisterBootSector(0, primary_, false));
    const CFATSearchedPartitionInfo* merged = set_.FindCandidate(kDataStart, 1);
    // The boot sector's values are written into the existing candidate, so a pointer obtained
    // before the merge still refers to it afterwards.
    ASSERT_EQ(merged, guessed);
    EXPECT_EQ(merged->evidenceFlags, u32{kEvidenceDirectories | kEvidenceFat32BackupBoot});
    EXPECT_EQ(merged->startSector, 0u);
    EXPECT_EQ(merged->reservedSectors, kFirstFat);
    EXPECT_EQ(merged->sectorsPerFat, kFatSize);
    EXPECT_EQ(merged->totalSectors, kVolumeSectors);
    EXPECT_EQ(merged->clusterCount, kVolumeSectors - kDataStart);
    // The table is located from the merged fields: start 0 plus 32 reserved sectors. A leftover
    // guessed start would lead to other sectors, and entry 3 would not read as the end of a chain.
    const std::shared_ptr<IFATTable> fat = set_.GetFatTable(*merged, false);
    ASSERT_NE(fat, nullptr);
    EXPECT_TRUE(fat->IsValid());
    EXPECT_EQ(fat->GetNext(3), kFatEndOfChain);

    // Its FATs found by the scan now count for it.
    set_.OnFatStart(kFirstFat, kFat32);
    // With 520 sectors per FAT the second copy is expected at 32 + 520 = 552, which is this start,
    // so both FAT flags end up set.
    set_.OnFatStart(kSecondFat, kFat32);
    EXPECT_EQ(merged->evidenceFlags & kEvidenceBothFats, u32{kEvidenceBothFats});
}

TEST_F(CandidateBootSectors, FullEvidenceScoresHundredAndDirectoriesAloneTwenty) {
    set_.RegisterBootSector(0, primary_, false);
    set_.RegisterBootSector(0, backup_, true);
    set_.OnFatStart(kFirstFat, kFat32);
    set_.OnFatStart(kSecondFat, kFat32);
    // Cluster 2 is the first data cluster, so these guesses put their data start at 2000 itself.
    // That lies after 1072, which leaves the real volume first in the output.
    set_.DotSectorStep(2000, 2, nullptr, {});  // guesses with directories alone
    set_.HandOut(&out_, false, typedFiles_);
    // Without at least one guess behind the real volume the loop below would check nothing.
    ASSERT_GT(out_.size(), 1u);
    EXPECT_EQ(Out(0)->dataStartSector, kDataStart);
    EXPECT_EQ(Out(0)->evidenceFlags, kEvidenceCheckedFat32Volume);
    EXPECT_EQ(Out(0)->score, 100u);
    for (std::size_t i = 1; i < out_.size(); ++i) {
        EXPECT_EQ(Out(i)->score, 20u) << i;
    }
}

// The rows fit a sum of two parts. The FAT part is 40 for both copies and 35 for one; the boot
// part is 60 for complete boot evidence, 55 for one of the two FAT32 boot sectors and 20 for
// directories alone. One FAT32 boot sector with one FAT gives 35 + 55 = 90, and a FAT16 volume
// with one FAT and directories gives 35 + 20 = 55.
TEST_F(CandidateSetTest, ScoresAddAFatPartAndABootPart) {
    struct Case {
        u32 fatType;
        u32 flags;
        u64 score;
    } const cases[] = {
        {kFat32, kFullFat32, 100},
        {kFat32, kEvidenceFat32Boot | kEvidenceFirstFat, 90},
        {kFat32, kEvidenceFat32BackupBoot | kEvidenceSecondFat | kEvidenceFirstFat, 95},
        {kFat32, kEvidenceFat32Boot | kEvidenceFat32BackupBoot, 60},
        {kFat32, kEvidenceDirectories, 20},
        {kFat16, kEvidenceFat16Boot | kEvidenceFirstFat | kEvidenceSecondFat, 100},
        {kFat16, kEvidenceFat16Boot, 60},
        {kFat16, kEvidenceFirstFat | kEvidenceDirectories, 55},
    };
    UseBounds(DeviceOf(1'000'000));
    u64 dataStart = 1000;
    for (const Case& c : cases) {
        set_.AddBootCandidate(Candidate(c.fatType, dataStart, 8, c.flags));
        // Rising data starts keep the output in the order of the table, so that Out(i) belongs to
        // cases[i].
        dataStart += 1000;
    }
    // Without refinement the weak candidates are handed out too, which this table needs for its
    // rows with low scores.
    set_.HandOut(&out_, false, typedFiles_);
    ASSERT_EQ(out_.size(), std::size(cases));
    for (std::size_t i = 0; i < out_.size(); ++i) {
        EXPECT_EQ(Out(i)->score, cases[i].score) << i;
        EXPECT_EQ(Out(i)->owner, owner_) << i;
    }
}

TEST_F(CandidateSetTest, ADotClusterOfTwoGuessesEveryClusterSizeAndLaterDirectoriesVote) {
    constexpr i64 kDot = 20'000;
    // The device leaves room for 0x20000 = 131'072 clusters even at 128 sectors each. That is
    // above the 65'525 clusters from which a volume is FAT32, so the largest size is not ruled out
    // for having too few.
    UseBounds(DeviceOf(kDot + u64{0x20000} * 128));
    set_.DotSectorStep(kDot, 2, nullptr, {});
    // The sizes are the powers of two from 1 to 128. For cluster 2 the offset (2 - 2) x spc is 0
    // whatever the size, so all eight guesses share one data start and differ only in their
    // cluster size.
    ASSERT_EQ(All().size(), 8u);
    u32 spc = 1;
    for (const CFATSearchedPartitionInfo* candidate : All()) {
        EXPECT_EQ(candidate->dataStartSector, u64{kDot});
        // The sector that gave rise to a guess is not counted as a hit for it. Only later
        // directories vote.
        EXPECT_EQ(candidate->directoryHits, 0u);
        EXPECT_EQ(candidate->fatType, kFat32);
        EXPECT_EQ(set_.FindCandidate(kDot, spc), candidate) << spc;
        spc *= 2;
    }

    // Cluster 10 of 4 sectors lies 32 sectors on: only the 4-sector guess fits.
    set_.DotSectorStep(kDot + 32, 10, nullptr, {});
    // Since one guess explains the new sector, no further candidates are made from it: 20'032 -
    // (10 - 2) x 4 = 20'000. With 8 sectors a cluster the result would be 19'968, so that guess
    // gets no vote.
    ASSERT_EQ(All().size(), 8u);
    for (u32 size = 1; size <= 128; size *= 2) {
        const CFATSearchedPartitionInfo* candidate = set_.FindCandidate(kDot, size);
        EXPECT_EQ(candidate->directoryHits, size == 4 ? 1u : 0u) << size;
    }
    const CFATSearchedPartitionInfo* voted = set_.FindCandidate(kDot, 4);
    EXPECT_EQ(voted->lowestSector, u64{kDot + 32});
    // The end of the match is the hit's sector plus its cluster number times the cluster size:
    // 20'032 + 40 = 20'072.
    EXPECT_EQ(voted->matchEndSector, kDot + 32 + 10 * 4);
}

TEST_F(CandidateSetTest, DotClustersThatCannotLieInTheDeviceMakeNoGuess) {
    constexpr i64 kDot = 20'000;
    struct Case {
        const char* name;
        u32 cluster;
        std::size_t candidates;
    } const cases[] = {
        {"cluster 0", 0, 0},
        {"cluster 1", 1, 0},
        {"the highest cluster value", 0xFFFFFFFF, 0},
        // (c - 2) x spc is 2^32 for every spc from 2 on: 0 in 32 bits, the dot sector itself.
        {"a cluster whose offset wraps to the dot sector", 0x80000002, 0},
        // 998 clusters of 32 sectors and more lie before the device's first sector.
        {"cluster 1000: only up to 16 sectors per cluster", 1000, 5},
    };
    UseBounds(DeviceOf(kDot + u64{0x20000} * 128));
    for (const Case& c : cases) {
        set_.Clear();
        set_.DotSectorStep(kDot, c.cluster, nullptr, {});
        EXPECT_EQ(All().size(), c.candidates) << c.name;
        for (const CFATSearchedPartitionInfo* candidate : All()) {
            // A data start after the dot sector would mean that the subtraction wrapped around.
            // The next check keeps the estimated size from running past the end of the device.
            EXPECT_LE(candidate->dataStartSector, u64{kDot}) << c.name;
            EXPECT_LE(candidate->startSector + candidate->totalSectors, kDot + u64{0x20000} * 128)
                << c.name;
        }
    }
}

TEST_F(CandidateSetTest, FatStartsPairIntoAVolume) {
    constexpr u64 kDevice = 0x800000;
    constexpr i64 kF = 0x1000;  // spc = (0x800000 x 4) / (512 x 0x1000) = 16
    enum Kind { kFsInfo, kFat16Start, kFat32Start };
    struct Event {
        Kind kind;
        i64 sector;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        i64 firstFat;  // -1: no candidate
        i64 start;
        // FAT starts still waiting for a partner after the events. A pair that made a volume
        // leaves nothing here, while a rejected pair leaves its newer start, which may yet pair
        // with the next one.
        std::set<i64> pairLeft;
    } const cases[] = {
        {"two FAT32 starts", {{kFat32Start, 1000}, {kFat32Start, 1000 + kF}}, 1000, 1000, {}},
        {"an FSInfo sector before them starts the volume",
         {{kFsInfo, 991}, {kFat32Start, 1000}, {kFat32Start, 1000 + kF}},
         1000,
         990,
         {}},
        {"FAT16 starts are not paired",
         {{kFat16Start, 500}, {kFat32Start, 1000}, {kFat16Start, 1500}, {kFat32Start, 1000 + kF}},
         1000,
         1000,
         {}},
        // 16 sectors apart would need 4096 sectors per cluster.
        {"a rejected pair keeps the newer start",
         {{kFat32Start, 984}, {kFat32Start, 1000}, {kFat32Start, 1000 + kF}},
         1000,
         1000,
         {}},
        {"a rejected pair alone", {{kFat32Start, 984}, {kFat32Start, 1000}}, -1, 0, {1000}},
    };
    UseBounds(DeviceOf(kDevice));
    for (const Case& c : cases) {
        set_.Clear();
        // The order of events matters: a start is paired with the one before it, and an FSInfo
        // sector has to be known by the time the pair is complete.
        for (const Event& e : c.events) {
            if (e.kind == kFsInfo) {
                set_.AddFsInfoSector(e.sector);
            } else {
                set_.OnFatStart(e.sector, e.kind == kFat16Start ? kFat16 : kFat32);
            }
        }
        EXPECT_EQ(set_.FatStartPair(), c.pairLeft) << c.name;
        if (c.firstFat < 0) {
            EXPECT_TRUE(set_.Empty()) << c.name;
            continue;
        }
        ASSERT_EQ(All().size(), 1u) << c.name;
        const CFATSearchedPartitionInfo& candidate = *All()[0];
        EXPECT_EQ(candidate.sectorsPerCluster, 16u) << c.name;
        EXPECT_EQ(candidate.dataStartSector, u64(c.firstFat + 2 * kF)) << c.name;
        // FSInfo is sector 1 of its volume, so 991 puts the start at 990 and leaves 10 reserved
        // sectors before the FAT at 1000. Without it the volume is taken to start at the first
        // FAT, with no reserved sectors.
        EXPECT_EQ(candidate.startSector, u64(c.start)) << c.name;
        EXPECT_EQ(candidate.reservedSectors, c.firstFat - c.start) << c.name;
        EXPECT_EQ(candidate.totalSectors, kDevice - c.start) << c.name;
        // An FSInfo sector is used up by the volume it helped to place, so it cannot set the start
        // of a later one.
        EXPECT_TRUE(set_.FsInfoSectors().empty()) << c.name;
    }
}

TEST_F(CandidateSetTest, ASearchRangePastTheDeviceEndsWithIt) {
    ScanBounds bounds = DeviceOf(0x800000);
    // The range is twice as long as the device. Were the volume's end taken from the range alone,
    // it would claim sectors that do not exist.
    bounds.rangeLength = 0x1000000;
    UseBounds(bounds);
    set_.OnFatStart(1000, kFat32);
    set_.OnFatStart(1000 + 0x1000, kFat32);
    ASSERT_EQ(All().size(), 1u);
    EXPECT_EQ(All()[0]->startSector + All()[0]->totalSectors, 0x800000u);
}

TEST_F(CandidateSetTest, EachCandidateIsHandedOutOnce) {
    UseBounds(DeviceOf(1'000'000));
    for (const bool refinement : {false, true}) {
        // The later volume is added first, so the order checked below comes from the set and not
        // from the order of adding.
        set_.AddBootCandidate(Candidate(kFat32, 5000, 8, kFullFat32, 3));
        set_.AddBootCandidate(Candidate(kFat32, 1000, 8, kFullFat32, 3));
        set_.HandOut(&out_, refinement, typedFiles_);
        ASSERT_EQ(out_.size(), 2u) << refinement;
        EXPECT_EQ(Out(0)->dataStartSector, 1000u) << refinement;
        EXPECT_EQ(Out(1)->dataStartSector, 5000u) << refinement;
        EXPECT_TRUE(set_.Empty()) << refinement;
        // The first call passed ownership to the list. A second call must add nothing, or the same
        // candidate would be deleted twice.
        set_.HandOut(&out_, refinement, typedFiles_);
        EXPECT_EQ(out_.size(), 2u) << refinement;
        for (CSearchedPartitionInfo* p : out_) {
            delete p;
        }
        // The list has to be emptied after the deletes, because the fixture's destructor deletes
        // whatever is still in it.
        out_.clear();
    }
}

TEST_F(CandidateSetTest, WeakCandidatesStayOnlyWithContentThatConfirmsThem) {
    // The guess at 1000 is confirmed because 1000 + 10 x 8 = 1080 holds a signature of the file's
    // type, 35. For the guess at 300'000 the same file would lie at 300'080, where no signature is
    // recorded, so it is dropped.
    UseBounds(DeviceOf(1'000'000));
    // A typed file at cluster index 10 of the guess (1000, 8) whose content the host found.
    index_.signatures[1000 + 10 * 8] = SignatureRecord{4096, 35};
    typedFiles_.files.push_back(TypedFile{35, 10, 1005});
    set_.AddBootCandidate(Candidate(kFat32, 200'000, 8, kFullFat32, 3));
    set_.AddBootCandidate(Candidate(kFat32, 1000, 8, kEvidenceDirectories));
    set_.AddBootCandidate(Candidate(kFat32, 300'000, 8, kEvidenceDirectories));
    set_.AddBootCandidate(Candidate(kFat32, 400'000, 4, kEvidenceFat32Boot));  // FATs not found
    set_.HandOut(&out_, true, typedFiles_);
    ASSERT_EQ(out_.size(), 2u);
    // The well-proven volume comes first although its data starts later than that of the confirmed
    // guess.
    EXPECT_EQ(Out(0)->dataStartSector, 200'000u);
    EXPECT_EQ(Out(1)->dataStartSector, 1000u);
    EXPECT_EQ(Out(1)->signatureMatches, 1u);
    EXPECT_EQ(Out(1)->lowestMatchSector, 1080);
    // Matching content earns the candidate its place but adds nothing to its score, which stays at
    // the 20 for directories.
    EXPECT_EQ(Out(1)->score, 20u);
}

TEST_F(CandidateSetTest, ClusterSizesOfDirectoryRunsOverruleOnlyGuesses) {
    // Runs of directory sectors of 4 and of 2 sectors.
    CAreaRegistry& registry = CAreaRegistry::Instance();
    std::vector<FileSet> sets;
    for (const i64 sector : {100, 101, 104, 200, 300}) {
        sets.push_back(FileSet{sector, kNoDotCluster, kNoDotCluster, nullptr});
    }
    // Pointers to the elements are taken only now that the vector is complete, because growing it
    // could move them.
    registry.Bind(&sets[0]);
    registry.Bind(&sets[1]);
    registry.NoteEmptySector();
    registry.NoteEmptySector();
    registry.Bind(&sets[2]);
    registry.EndRun(110);
    registry.Bind(&sets[3]);
    registry.NoteEmptySector();
    registry.EndRun(202);
    registry.Bind(&sets[4]);
    // Sectors 100 and 101 with two empty ones make a run of 4, and sector 200 with one empty one
    // makes a run of 2. Sector 104 and the run at 300, which is still open, add no other size.
    ASSERT_EQ(registry.ClusterSizes(), (std::set<u32>{2, 4}));

    UseBounds(DeviceOf(1'000'000));
    // Eight sectors a cluster is not among the sizes seen, so this guess is dropped despite its
    // three hits. The candidate at 3000 has the same size but keeps it, as its boot sectors and
    // FATs outweigh the runs.
    set_.AddBootCandidate(Candidate(kFat32, 1000, 8, kEvidenceDirectories, 3));
    set_.AddBootCandidate(Candidate(kFat32, 2000, 4, kEvidenceDirectories, 3));
    set_.AddBootCandidate(Candidate(kFat32, 3000, 8, kFullFat32));
    set_.HandOut(&out_, true, typedFiles_);
    ASSERT_EQ(out_.size(), 2u);
    EXPECT_EQ(Out(0)->dataStartSector, 2000u);
    EXPECT_EQ(Out(1)->dataStartSector, 3000u);
    EXPECT_TRUE(set_.Empty());
}

// Neither guess has a hit or a content match, so refinement would leave the user with nothing. The
// one with the lowest data start is handed out instead, and the other does not stay behind in the
// set.
TEST_F(CandidateSetTest, WhenNothingEarnsAPlaceTheFirstGuessIsStillShown) {
    UseBounds(DeviceOf(1'000'000));
    set_.AddBootCandidate(Candidate(kFat32, 9000, 8, kEvidenceDirectories));
    set_.AddBootCandidate(Candidate(kFat32, 3000, 8, kEvidenceDirectories));
    set_.HandOut(&out_, true, typedFiles_);
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(Out(0)->dataStartSector, 3000u);
    EXPECT_TRUE(set_.Empty());
}

// Candidates that share a base directory describe the same volume, so one survives. Directory hits
// decide first: 5 hits beat 2 even against 9 signature matches. Matches count only when the hits
// are equal, and after that the lower data start wins.
TEST_F(CandidateSetTest, OneCandidatePerBaseDirectory) {
    struct Case {
        const char* name;
        u64 hitsA, matchesA, hitsB, matchesB;
        u64 kept;  // data start of the survivor
    } const cases[] = {
        {"more directory hits", 2, 9, 5, 0, 2000},
        {"equal hits, more signature matches", 4, 1, 4, 3, 2000},
        {"a full tie keeps the earlier", 4, 1, 4, 1, 1000},
    };
    UseBounds(DeviceOf(1'000'000));
    FileSet base{777, 5, 0, nullptr};
    FileSet other{888, 5, 0, nullptr};
    for (const Case& c : cases) {
        auto a = Candidate(kFat16, 1000, 4, kEvidenceDirectories, c.hitsA);
        auto b = Candidate(kFat16, 2000, 4, kEvidenceDirectories, c.hitsB);
        auto alone = Candidate(kFat16, 3000, 4, kEvidenceDirectories, 1);
        a->signatureMatches = c.matchesA;
        b->signatureMatches = c.matchesB;
        a->baseFileSet = b->baseFileSet = &base;
        // A different base directory puts this candidate outside the contest, so it has to survive
        // each case with its single hit.
        alone->baseFileSet = &other;
        set_.AddBootCandidate(std::move(a));
        set_.AddBootCandidate(std::move(b));
        set_.AddBootCandidate(std::move(alone));
        set_.HandOut(&out_, true, typedFiles_);
        ASSERT_EQ(out_.size(), 2u) << c.name;
        EXPECT_EQ(Out(0)->dataStartSector, c.kept) << c.name;
        EXPECT_EQ(Out(1)->dataStartSector, 3000u) << c.name;
        for (CSearchedPartitionInfo* p : out_) {
            delete p;
        }
        out_.clear();
    }
}

TEST_F(CandidateSetTest, AVolumeFoundByItsDirectoriesEndsWhereTheNextOnesBegin) {
    UseBounds(DeviceOf(1'000'000));
    auto first = Candidate(kFat32, 1000, 8, kEvidenceDirectories, 4);
    first->startSector = 0;
    first->totalSectors = 100'000;
    first->clusterCount = 12'500;  // 8 sectors a cluster
    first->directorySectors = {1200};
    auto second = Candidate(kFat32, 60'000, 8, kEvidenceDirectories, 2);
    // The second volume's earliest known sector is the lower of these two values, here the content
    // match at 60'100 and not the directory at 60'400.
    second->lowestSector = 60'400;
    second->lowestMatchSector = 60'100;
    second->directorySectors = {60'400};
    set_.AddBootCandidate(std::move(first));
    set_.AddBootCandidate(std::move(second));
    set_.HandOut(&out_, true, typedFiles_);
    ASSERT_EQ(out_.size(), 2u);
    // The first volume is cut one sector short of that: 60'100 - 1 = 60'099 sectors from start 0.
    // The cluster count has to follow, 60'099 / 8 = 7512, or it would still describe the old size.
    // Nothing follows the second volume, so its length stays.
    EXPECT_EQ(Out(0)->totalSectors, 60'099u);
    EXPECT_EQ(Out(0)->clusterCount, 60'099u / 8);
    EXPECT_EQ(Out(1)->totalSectors, 100'000u);
}

TEST_F(CandidateSetTest, DataAreasAreLookedUpByInterval) {
    UseBounds(DeviceOf(0x20000000));
    auto huge = Candidate(kFat32, 10'000, 8, kEvidenceDirectories);
    // One sector over the limit keeps this candidate out of the lookup. Sectors 149'900 and
    // 299'999 lie after its data start and must still count as outside.
    huge->totalSectors = kContentMarkSectorLimit + 1;
    set_.AddBootCandidate(std::move(huge));
    set_.AddBootCandidate(Candidate(kFat32, 1000, 8, kEvidenceDirectories));  // 901 .. 100'900
    set_.AddBootCandidate(Candidate(kFat32, 50'000, 8, kEvidenceDirectories));
    set_.AddBootCandidate(Candidate(kFat32, 300'000, 8, kEvidenceDirectories));
    // An area holds the sectors after the data start and before the volume's end. For data start
    // 300'000 the volume ends at 299'900 + 100'000, so 399'899 is inside and 399'900 is not.
    // Sector 120'000 is covered only by the area from 50'000. A negative sector must not turn into
    // a huge unsigned one.
    struct Case {
        i64 sector;
        bool inside;
    } const cases[] = {
        {1000, false},   {1001, true},     {100'899, true},  {120'000, true},
        {149'899, true}, {149'900, false}, {299'999, false}, {300'001, true},
        {399'899, true}, {399'900, false}, {-5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_.InsideSomeDataArea(c.sector), c.inside) << c.sector;
    }
}

// A root directory of one full cluster of 4 sectors at 4096, a subdirectory in cluster 3 after
// it, on a device of 804096 sectors: 200000 clusters whose FATs fit before the data area.
class RootDirectoryEstimate : public CandidateSetTest {
protected:
    static constexpr i64 kRoot = 4096;
    static constexpr u32 kDeviceSectors = 804'096;

    // The image holds just the sectors up to shortly after the root, while the reported count
    // claims the full size. The estimate works from the reported count, so no 400 MB buffer is
    // needed.
    RootDirectoryEstimate() : device_(std::vector<u8>((kRoot + 200) * 512, 0)) {
        device_.ReportSectorCount(kDeviceSectors);
        // All 64 entries of the 4 sectors are in use, so the root shows no free entry at its end.
        // The subdirectory's dot entries at 4096 + (3 - 2) x 4 = 4100 then give away the cluster
        // size.
        for (u32 i = 0; i < 4 * 16; ++i) {
            const std::string name = "FILE" + std::to_string(i) + ".TXT";
            const auto entry = testing::ShortEntryBytes(name, 0x20, 10 + i, 100 + i);
            std::copy(entry.begin(), entry.end(),
                      device_.Sector(kRoot + i / 16).begin() + (i % 16) * 32);
        }
        WriteDots(kRoot + 4);
        UseDevice(device_);
        folder_ = testing::MakeNode({.name = "DIR", .id = 3, .folder = true});
        file_ = testing::MakeNode({.name = "A.TXT", .id = 12, .size = 10});
    }

    void WriteDots(i64 sector) {
        for (const auto& entry : {testing::ShortEntryBytes(".", 0x10, 3, 0),
                                  testing::ShortEntryBytes("..", 0x10, 0, 0)}) {
            // The second name byte is a dot only in "..", which belongs in the second slot. Its
            // cluster 0 stands for the root directory.
            const std::size_t slot = entry[1] == '.' ? 32 : 0;
            std::copy(entry.begin(), entry.end(), device_.Sector(sector).begin() + slot);
        }
    }

    MemoryDevice device_;
    std::unique_ptr<CFileNode> folder_;
    std::unique_ptr<CFileNode> file_;
};

TEST_F(RootDirectoryEstimate, ARootFollowedByASubdirectoryGivesTheDataArea) {
    set_.OnRootDirectoryCandidate(kRoot, {file_.get(), folder_.get()});
    EXPECT_EQ(set_.RootCandidateSectors(), std::set<i64>{kRoot});
    ASSERT_EQ(All().size(), 1u);
    const CFATSearchedPartitionInfo& candidate = *All()[0];
    EXPECT_EQ(candidate.dataStartSector, u64{kRoot});
    EXPECT_EQ(candidate.sectorsPerCluster, 4u);
    EXPECT_EQ(candidate.fatType, kFat32);
    EXPECT_EQ(candidate.sectorsPerFat, 1563u);
    // 200'000 clusters and the two reserved entries take 200'002 x 4 bytes, which fill 1563
    // sectors when rounded up. Two such FATs and one reserved sector before the data area put the
    // start at 4096 - 3126 - 1 = 969.
    EXPECT_EQ(candidate.startSector, u64{kRoot - 2 * 1563 - 1});
    EXPECT_EQ(candidate.totalSectors, kDeviceSectors - candidate.startSector);
    EXPECT_EQ(candidate.clusterCount, 200'000u);
    EXPECT_EQ(candidate.rootConfirmed, 1u);
    EXPECT_EQ(candidate.directoryHits, 0u);

    set_.OnRootDirectoryCandidate(kRoot, {folder_.get()});
    ASSERT_EQ(All().size(), 1u);
    // Seeing the same root again finds the existing candidate and counts as a directory hit
    // instead of making a second one.
    EXPECT_EQ(All()[0]->directoryHits, 1u);
}

TEST_F(RootDirectoryEstimate, NothingWithoutASubdirectoryWhereTheClusterSizeLeadsTo) {
    // The first node is a folder whose cluster lies far beyond the device, and the second is no
    // folder at all. Neither can show where cluster 3 would be, so no cluster size follows from
    // them.
    auto far = testing::MakeNode({.name = "FAR", .id = 0x40000000, .folder = true});
    for (CFileNode* folder : {far.get(), file_.get()}) {
        set_.OnRootDirectoryCandidate(kRoot, {folder});
    }
    // Cluster 3 no longer opens a directory.
    device_.Sector(kRoot + 4)[0] = 'X';
    set_.OnRootDirectoryCandidate(kRoot, {folder_.get()});
    EXPECT_TRUE(set_.Empty());
}

class CandidateFatTables : public CandidateSetTest {
protected:
    CandidateFatTables() : builder_(SmallestFat32()), device_(builder_.Device()) {
        UseDevice(device_);
    }

    // These candidates are never added to the set. GetFatTable needs only their layout fields,
    // which here lead to the FATs that the image really has.
    std::unique_ptr<CFATSearchedPartitionInfo> Volume(u32 flags) const {
        auto candidate = Candidate(kFat32, kDataStart, 1, flags);
        candidate->startSector = 0;
        candidate->reservedSectors = kFirstFat;
        candidate->sectorsPerFat = kFatSize;
        candidate->totalSectors = kVolumeSectors;
        candidate->clusterCount = kVolumeSectors - kDataStart;
        return candidate;
    }

    FatImageBuilder builder_;
    MemoryDevice device_;
};

TEST_F(CandidateFatTables, OneTablePerPositionWhileAnyoneHoldsIt) {
    const auto one = Volume(kEvidenceFat32Boot);
    const auto other = Volume(kEvidenceDirectories);
    std::shared_ptr<IFATTable> first = set_.GetFatTable(*one, false);
    std::shared_ptr<IFATTable> second = set_.GetFatTable(*other, false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsValid());
    EXPECT_EQ(first, second);
    // One table counts for both FAT copies: 2 x 520 x 512 = 532'480 bytes. Two holders do not
    // double the figure, as they share the table.
    EXPECT_EQ(set_.HeldFatBytes(), 2u * kFatSize * 512);
    EXPECT_NE(set_.GetFatTable(*one, true), first);  // the full check is a table of its own
    first.reset();
    second.reset();
    // The count falls to 0 with the last holder, so the set itself does not keep such a table
    // alive.
    EXPECT_EQ(set_.HeldFatBytes(), 0u);
}

TEST_F(CandidateFatTables, WithoutAValidTableOfItsOwn) {
    auto noSize = Volume(kEvidenceFat32Boot);
    noSize->sectorsPerFat = 0;
    const std::shared_ptr<IFATTable> none = set_.GetFatTable(*noSize, false);
    // A table that cannot be located is returned as an object that says it is invalid. A null
    // pointer has another meaning: the table would not fit in the memory allowed.
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->IsValid());

    // A guess from directories whose FAT position is off takes a FAT start the scan found.
    auto guessed = Volume(kEvidenceDirectories);
    // The guess puts the FAT at 39 + 1 = 40, eight sectors past the real one at 32.
    guessed->startSector = 39;
    guessed->reservedSectors = 1;
    EXPECT_FALSE(set_.GetFatTable(*guessed, false)->IsValid());
    set_.OnFatStart(kFirstFat, kFat32);
    const std::shared_ptr<IFATTable> found = set_.GetFatTable(*guessed, false);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->IsValid());
    EXPECT_EQ(found->GetNext(3), kFatEndOfChain);
}

TEST_F(CandidateFatTables, PastTheMemoryBoundACandidateGoesOnWithoutItsTable) {
    std::vector<std::string> lines;
    SetTraceSink([&lines](std::string_view line) { lines.emplace_back(line); });
    // One table takes two units of 520 x 512 bytes and the limit allows three, so a second table
    // cannot be loaded while the first is held. That is why the result below stays in a variable.
    set_.SetFatMemoryLimit(3u * kFatSize * 512);
    const auto volume = Volume(kEvidenceFat32Boot);
    const std::shared_ptr<IFATTable> held = set_.GetFatTable(*volume, false);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(set_.GetFatTable(*volume, true), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not loaded"), std::string::npos) << lines[0];
}

TEST_F(CandidateFatTables, ABootSectorsTableIsReleasedWithItsLastCandidate) {
    BootSectorInfo boot(device_.Sector(0).data(), 512);
    RecogniseBootSector(boot);
    for (const bool foundItsFats : {false, true}) {
        // This strong candidate is there so that the weak one can really be dropped. On its own,
        // the weak one would be handed out as the last resort.
        set_.AddBootCandidate(Candidate(kFat32, 200'000, 8, kFullFat32, 3));
        ASSERT_TRUE(set_.RegisterBootSector(0, boot, false));
        EXPECT_EQ(set_.HeldFatBytes(), 2u * kFatSize * 512) << foundItsFats;
        const Fat32CalcPartition* area = CAreaRegistry::Instance().FindArea(kDataStart, 1);
        ASSERT_NE(area, nullptr);
        EXPECT_NE(area->FatTable(), nullptr);
        if (foundItsFats) {
            set_.OnFatStart(kFirstFat, kFat32);
        }
        set_.HandOut(&out_, true, typedFiles_);
        // A weak candidate is deleted with its table; one handed out keeps it for the rebuild.
        EXPECT_EQ(out_.size(), foundItsFats ? 2u : 1u);
        EXPECT_EQ(set_.HeldFatBytes(), foundItsFats ? 2u * kFatSize * 512 : 0u) << foundItsFats;
        EXPECT_EQ(area->FatTable() != nullptr, foundItsFats);
        // Clearing the set releases the table although the candidate handed out still exists, so
        // its memory is tied to the set and not to that candidate. The area itself remains and can
        // still be asked.
        set_.Clear();
        EXPECT_EQ(set_.HeldFatBytes(), 0u);
        EXPECT_EQ(area->FatTable(), nullptr);
        for (CSearchedPartitionInfo* p : out_) {
            delete p;
        }
        out_.clear();
    }
}

}  // namespace
}  // namespace fatsift
