/*
 * Follows a directory entry from its name to its effect on a partition candidate. The extension
 * gives a type code, and an entry that gets one joins a TypedFileList with its start cluster and
 * the sector it was recorded at. CountSignatureMatches then computes where each file's content
 * would start under the candidate's geometry and looks up exactly that sector in the signature
 * index. A record of the same type there counts as a match and updates the lowest matching sector
 * and the end of the matched area. The order of the list matters, because the walk stops at the
 * first file recorded at or past the candidate's end.
 */
#include "filetype/typed_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "fatsift/searched_partition_info.h"
#include "fatsift/signature_index.h"
#include "filetype/file_type_catalogue.h"

namespace fatsift {
namespace {

// The length goes through a u8, so names given here must stay below 256 characters. The default
// cluster and sector are ordinary valid values that a successful lookup has to hand back
// unchanged.
std::optional<TypedFile> Lookup(const char* name, i64 cluster = 7, i64 sector = 3000) {
    const u8 length = name != nullptr ? static_cast<u8>(std::strlen(name)) : 0;
    return LookupTypedFile(name, length, cluster, sector);
}

TEST(LookupTypedFile, TypesNamesByTheirExtension) {
    struct Case {
        const char* name;
        std::optional<u32> code;
    };
    // "A." ends in a dot just as "PHOTO." does, but gets no type: two characters are too few, as
    // with "AB". "PHOTO." gets 168, the unnamed type, which is a different result from no type at
    // all.
    const Case cases[] = {
        {"PHOTO.JPG", 35},      {"photo.jpg", 35},
        {"A.B.MOV", 42},                                          // the last '.' counts
        {"PHOTO.", 168},                                          // empty extension
        {"SHOT.RAW", 86},       {"ARCHIVE.ACCDB", std::nullopt},  // five-character extension
        {"JPG", std::nullopt},                                    // no '.'
        {".JPG", std::nullopt},                                   // '.' in first place
        {"A.B", std::nullopt},                                    // not a catalogue name
        {"AB", std::nullopt},                                     // too short
        {"A.", std::nullopt},   {"X.TXT", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TypedFile> file = Lookup(c.name);
        // Stops the test on a mismatch, so that inside the if below c.code is known to hold a
        // value and can be dereferenced.
        ASSERT_EQ(file.has_value(), c.code.has_value()) << c.name;
        if (file) {
            EXPECT_EQ(file->typeCode, *c.code) << c.name;
            EXPECT_EQ(file->cluster, 7);
            EXPECT_EQ(file->sector, 3000);
        }
    }
}

TEST(LookupTypedFile, RefusesBadArguments) {
    // The length is 9 and not 0, so the refusal has to come from the null pointer itself.
    EXPECT_FALSE(LookupTypedFile(nullptr, 9, 7, 3000));
    EXPECT_FALSE(Lookup("PHOTO.JPG", -1, 3000));
    EXPECT_FALSE(Lookup("PHOTO.JPG", 7, -1));
    // Zero is the lowest value accepted for both the cluster and the sector; only negative ones
    // are refused.
    EXPECT_TRUE(Lookup("PHOTO.JPG", 0, 0));
}

TEST(LookupTypedFile, ReadsOnlyTheGivenLength) {
    const char name[] = {'C', 'L', 'I', 'P', '.', 'M', 'O', 'V', 'X', 'Y'};  // no NUL
    // Eight bytes are exactly "CLIP.MOV". Reading on to a terminator would run into "XY" and past
    // the end of the array.
    const std::optional<TypedFile> file = LookupTypedFile(name, 8, 1, 2);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->typeCode, 42u);
    EXPECT_FALSE(LookupTypedFile(name, 10, 1, 2));  // "MOVXY" is too long
}

TEST(AddTypedFile, RecordsTypedEntriesAndNotesVideo) {
    TypedFileList list;
    // TXT is not in the catalogue, so the entry leaves neither a file nor the flag behind.
    AddTypedFile(list, "README.TXT", 10, 5, 100);
    EXPECT_FALSE(list.hasMp4OrMov);
    EXPECT_TRUE(list.files.empty());

    AddTypedFile(list, "CLIP.MOV", 8, 10, 101);
    EXPECT_TRUE(list.hasMp4OrMov);
    ASSERT_EQ(list.files.size(), 1u);
    EXPECT_EQ(list.files[0].typeCode, 42u);
    EXPECT_EQ(list.files[0].cluster, 10);
    EXPECT_EQ(list.files[0].sector, 101);

    AddTypedFile(list, "NOTES.TXT", 9, 11, 102);  // the flag stays set
    AddTypedFile(list, nullptr, 0, 12, 103);
    EXPECT_TRUE(list.hasMp4OrMov);
    EXPECT_EQ(list.files.size(), 1u);
}

TEST(AddTypedFile, VideoExtensionsInAnyCase) {
    struct Case {
        const char* name;
        bool video;
    };
    // The flag depends on the part after the last dot: "MP4.TXT" has MP4 in the wrong place, and
    // "MOV" has no dot at all.
    const Case cases[] = {
        {"clip.mp4", true}, {"CLIP.Mov", true}, {"MOV", false},
        {"A.MP4X", false},  {"MP4.TXT", false}, {"A.B.MOV", true},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh list, because the flag stays set once a video has been seen.
        TypedFileList list;
        AddTypedFile(list, c.name, static_cast<u8>(std::strlen(c.name)), 0, 0);
        EXPECT_EQ(list.hasMp4OrMov, c.video) << c.name;
    }
}

// Data start 1000, 8 sectors per cluster, 10000 sectors.
void SetGeometry(CFATSearchedPartitionInfo& candidate) {
    // Clusters in these tests count from 0 at the data start, without the usual offset of 2:
    // cluster 10 lies at 1000 + 10 * 8 = 1080. The candidate ends at 1000 + 10000 = 11000, and
    // that sector is already outside.
    candidate.dataStartSector = 1000;
    candidate.sectorsPerCluster = 8;
    candidate.totalSectors = 10000;
}

// Holds one list, one index and one candidate with 512-byte sectors, which a test fills before it
// calls Count. The candidate keeps its results between calls, so a test that counts twice has to
// allow for what the first pass left.
class SignatureMatches : public ::testing::Test {
protected:
    SignatureMatches() { SetGeometry(candidate); }

    void AddFile(u32 code, i64 cluster, i64 sector) {
        // Appends in call order, which the tests rely on, since the walk goes through the list
        // from front to back.
        list.files.push_back({code, cluster, sector});
    }
    void Count() { CountSignatureMatches(list, &index, candidate); }

    TypedFileList list;
    SignatureIndex index;
    CFATSearchedPartitionInfo candidate{512};
};

TEST(SignatureMatchesAt, ConfirmsContentAtTheExpectedSectorOnly) {
    struct Case {
        const char* name;
        u64 recordSector;
        u32 recordCode;
        bool confirmed;
    };
    const Case cases[] = {
        {"same sector and type", 1080, kTypeJpg, true},
        {"other type", 1080, kTypeZip, false},
        {"one sector early", 1079, kTypeJpg, false},
        {"one sector late", 1081, kTypeJpg, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFATSearchedPartitionInfo candidate(512);
        SetGeometry(candidate);
        TypedFileList list;
        // Cluster 10 puts the content at sector 1080. The 1500 is where the entry was recorded,
        // which only has to lie inside the candidate.
        list.files.push_back({kTypeJpg, 10, 1500});
        SignatureIndex index;
        index.signatures[c.recordSector] = {4096, c.recordCode};
        CountSignatureMatches(list, &index, candidate);
        EXPECT_EQ(candidate.signatureMatches, c.confirmed ? 1u : 0u);
        // Without a match the lowest sector stays at -1 and the end at 0. With one, 4096 bytes are
        // 8 sectors, so the end is 1088, the first sector after the content.
        EXPECT_EQ(candidate.lowestMatchSector, c.confirmed ? 1080 : -1);
        EXPECT_EQ(candidate.matchEndSector, c.confirmed ? 1080 + 4096 / 512 : 0);
    }
}

TEST_F(SignatureMatches, OnlyFilesRecordedInsideTheCandidateCount) {
    index.signatures[1080] = {512, kTypeJpg};
    index.signatures[1160] = {512, kTypeZip};
    AddFile(kTypeJpg, 10, 999);    // before the data start: skipped
    AddFile(kTypeJpg, 10, 11000);  // at the end: the walk stops here
    AddFile(kTypeZip, 20, 1200);   // would match, but comes after the stop
    Count();
    EXPECT_EQ(candidate.signatureMatches, 0u);

    // Removes the entry that stopped the walk. The ZIP file recorded at 1200 is now reached, and
    // its content at 1000 + 20 * 8 = 1160 matches.
    list.files.erase(list.files.begin() + 1);
    Count();
    EXPECT_EQ(candidate.signatureMatches, 1u);
    EXPECT_EQ(candidate.lowestMatchSector, 1160);
}

TEST_F(SignatureMatches, ContentOutsideTheCandidateIsSkipped) {
    // Cluster index 1250 places content at 11000, the candidate's end; the last one overflows.
    index.signatures[11000] = {512, kTypeJpg};
    // Both entries are recorded at 1500, inside the candidate, so it is the computed content
    // sector that rules them out. The record at 11000 would match if the end were taken as
    // inclusive.
    AddFile(kTypeJpg, 1250, 1500);
    AddFile(kTypeJpg, std::numeric_limits<i64>::max(), 1500);
    Count();
    EXPECT_EQ(candidate.signatureMatches, 0u);
}

TEST_F(SignatureMatches, TracksLowestSectorAndEndAcrossMatches) {
    // The ZIP file comes first in the list and sets the end to 1168. The files at 1080 and 1120
    // start before that, so their own ends, 1180 and 1320, are ignored, while 1080 still becomes
    // the lowest sector.
    index.signatures[1160] = {8 * 512, kTypeZip};    // ends at 1168
    index.signatures[1080] = {100 * 512, kTypeJpg};  // ends at 1180
    index.signatures[1120] = {200 * 512, kTypeJpg};  // starts before the end so far
    index.signatures[1400] = {1000, kTypeJpg};       // size rounds down to 1 sector
    AddFile(kTypeZip, 20, 1500);
    AddFile(kTypeJpg, 10, 1501);
    AddFile(kTypeJpg, 15, 1502);
    Count();
    EXPECT_EQ(candidate.signatureMatches, 3u);
    EXPECT_EQ(candidate.lowestMatchSector, 1080);
    EXPECT_EQ(candidate.matchEndSector, 1168);  // only a match beyond the end moves it

    AddFile(kTypeJpg, 50, 1503);
    // Clears the count so that 4 stands for the second pass alone; the end is left at 1168. The
    // new file starts at 1400, beyond it, and moves it to 1400 + 1000 / 512 = 1401.
    candidate.signatureMatches = 0;
    Count();
    EXPECT_EQ(candidate.signatureMatches, 4u);
    EXPECT_EQ(candidate.matchEndSector, 1401);
}

TEST_F(SignatureMatches, ZeroSectorSizeCountsAs512) {
    // The record size is divided by the sector size, so a zero needs a substitute: with 512, 4096
    // bytes give 8 sectors and the end is 1088.
    candidate.bytesPerSector = 0;
    index.signatures[1080] = {4096, kTypeJpg};
    AddFile(kTypeJpg, 10, 1500);
    Count();
    EXPECT_EQ(candidate.matchEndSector, 1088);
}

TEST_F(SignatureMatches, NothingWithoutAnIndex) {
    AddFile(kTypeJpg, 10, 1500);
    CountSignatureMatches(list, nullptr, candidate);
    Count();  // empty index
    EXPECT_EQ(candidate.signatureMatches, 0u);
    EXPECT_EQ(candidate.lowestMatchSector, -1);
}

}  // namespace
}  // namespace fatsift
