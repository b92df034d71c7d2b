/*
 * Checks how a FAT boot sector is recognised, explained when refused, read field by field and
 * turned into a volume geometry. Most tests take a good sector from FatImageBuilder, patch single
 * bytes and compare the answer. The recognising functions and their explaining partners are run on
 * the same input, because a refusal must come with a reason and a success with none. The
 * CheckBootAndFat tests add a MemoryDevice, whose read log and failing sectors show which FAT
 * copies were read and how each one counted.
 */
#include "fatsift/boot_sector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/memory_device.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::FatLayout;
using testing::MemoryDevice;

using Patch = std::function<void(std::vector<u8>&)>;

// Copies the sector into a vector of its own, so a test can patch it without touching the builder,
// which ends with this call.
std::vector<u8> BootSectorOf(FatImageBuilder builder) {
    const auto sector = builder.BootSector();
    return {sector.begin(), sector.end()};
}

std::vector<u8> Fat16Boot() {
    return BootSectorOf(FatImageBuilder::Fat16());
}
std::vector<u8> Fat32Boot() {
    return BootSectorOf(FatImageBuilder::Fat32());
}

// Writes the characters without a closing NUL and without a bounds check, so offset plus length
// must stay within s. The type labels are 8 bytes long, padded with spaces, at offset 54 for FAT16
// and 82 for FAT32.
void PutText(std::vector<u8>& s, std::size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), s.begin() + static_cast<std::ptrdiff_t>(offset));
}

// RecogniseBootSector takes a BootSectorInfo and leaves the type it found there. The info object
// ends here, so only the returned type reaches the caller.
u32 Recognise(std::vector<u8>& sector, u32 deviceSectorSize) {
    BootSectorInfo boot(sector.data(), deviceSectorSize);
    return RecogniseBootSector(boot);
}

// One sector to judge. base builds a fresh sector for each case, so one patch cannot leak into the
// next; being a plain function pointer, it also accepts a lambda without captures.
struct RecognitionCase {
    std::string name;
    std::vector<u8> (*base)();
    Patch patch;
    u32 expected;
};

// The instantiation below runs these under the prefix "Cases/", which keeps them apart from the
// plain TEST cases that use the same suite name.
class BootSectorRecognition : public ::testing::TestWithParam<RecognitionCase> {};

// Whether ExplainBootSector gives a reason for the sector.
bool Explained(std::vector<u8>& sector, u32 deviceSectorSize) {
    return ExplainBootSector(BootSectorInfo(sector.data(), deviceSectorSize)).Refused();
}

TEST_P(BootSectorRecognition, GivesExpectedType) {
    std::vector<u8> sector = GetParam().base();
    GetParam().patch(sector);
    EXPECT_EQ(Recognise(sector, 512), GetParam().expected);
    // Keeps the two functions in step: a reason must be given exactly when no type is recognised.
    EXPECT_EQ(Explained(sector, 512), GetParam().expected == kNoFileSystem);
}

// A patch that changes nothing. An empty std::function could not take its place, since calling one
// throws.
const Patch kUnchanged = [](std::vector<u8>&) {};

// Offsets patched here: 11 bytes per sector, 16 number of FATs, 17 root entries, 22 and 36 sectors
// per FAT for FAT16 and FAT32, 510 signature. Root entries take 32 bytes each: 224 give 7168
// bytes, exactly 14 sectors, while 232 give 7424, which is 14.5 sectors. 16 entries fill one whole
// sector and are still refused, because the count is below the minimum of 224.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootSectorRecognition,
    ::testing::Values(
        RecognitionCase{"Fat16", Fat16Boot, kUnchanged, kFat16},
        RecognitionCase{"Fat32", Fat32Boot, kUnchanged, kFat32},
        RecognitionCase{"Fat16LowerCaseLabel", Fat16Boot,
                        [](auto& s) { PutText(s, 54, "fat16   "); }, kFat16},
        RecognitionCase{"Fat32MixedCaseLabel", Fat32Boot,
                        [](auto& s) { PutText(s, 82, "Fat32   "); }, kFat32},
        RecognitionCase{"Fat16LabelWithoutPadding", Fat16Boot,
                        [](auto& s) { PutText(s, 54, "FAT16XXX"); }, kNoFileSystem},
        RecognitionCase{"Fat12Label", Fat16Boot, [](auto& s) { PutText(s, 54, "FAT12   "); },
                        kNoFileSystem},
        RecognitionCase{"Fat16BytesPerSectorMismatch", Fat16Boot,
                        [](auto& s) { StoreLe16(&s[11], 1024); }, kNoFileSystem},
        RecognitionCase{"Fat32BytesPerSectorMismatch", Fat32Boot,
                        [](auto& s) { StoreLe16(&s[11], 4096); }, kNoFileSystem},
        RecognitionCase{"Fat16With16RootEntries", Fat16Boot, [](auto& s) { StoreLe16(&s[17], 16); },
                        kNoFileSystem},
        RecognitionCase{"Fat16With224RootEntries", Fat16Boot,
                        [](auto& s) { StoreLe16(&s[17], 224); }, kFat16},
        RecognitionCase{"Fat16RootEntriesNotWholeSectors", Fat16Boot,
                        [](auto& s) { StoreLe16(&s[17], 232); }, kNoFileSystem},
        RecognitionCase{"Fat16SectorsPerFatZero", Fat16Boot, [](auto& s) { StoreLe16(&s[22], 0); },
                        kNoFileSystem},
        RecognitionCase{"Fat32SectorsPerFatZero", Fat32Boot, [](auto& s) { StoreLe32(&s[36], 0); },
                        kNoFileSystem},
        RecognitionCase{"OneFat", Fat32Boot, [](auto& s) { s[16] = 1; }, kFat32},
        RecognitionCase{"NoFats", Fat16Boot, [](auto& s) { s[16] = 0; }, kNoFileSystem},
        RecognitionCase{"ThreeFats", Fat32Boot, [](auto& s) { s[16] = 3; }, kNoFileSystem},
        RecognitionCase{"Fat16NoSignature", Fat16Boot, [](auto& s) { s[511] = 0; }, kNoFileSystem},
        RecognitionCase{"Fat32SwappedSignature", Fat32Boot,
                        [](auto& s) {
                            // The valid order is 0x55 at 510 and 0xAA at 511, so both right bytes
                            // in the wrong places must fail.
                            s[510] = 0xAA;
                            s[511] = 0x55;
                        },
                        kNoFileSystem},
        // A FAT16 label whose geometry fails falls through to the FAT32 layout.
        RecognitionCase{"BrokenFat16LayoutWithFat32Label", Fat16Boot,
                        [](auto& s) {
                            // The zero breaks the FAT16 layout while its label stays at offset 54.
                            // The next two writes supply the FAT size and label that the FAT32
                            // layout needs.
                            StoreLe16(&s[22], 0);
                            StoreLe32(&s[36], 100);
                            PutText(s, 82, "FAT32   ");
                        },
                        kFat32},
        RecognitionCase{"Zeroed", [] { return std::vector<u8>(512); }, kUnchanged, kNoFileSystem}),
    [](const auto& info) { return info.param.name; });

TEST(BootSectorRecognition, SectorsPerClusterMustBeAPowerOfTwoUpTo128) {
    struct Case {
        u8 sectorsPerCluster;
        bool passes;
    };
    // 0 needs a check of its own, because the usual bit test x & (x - 1) gives 0 for it as well.
    // 48 and 96 have two bits set, and 129 and 255 lie just above 128 and at the top of the byte.
    const Case cases[] = {{0, false},  {1, true},   {2, true},   {3, false},   {4, true},
                          {8, true},   {16, true},  {32, true},  {48, false},  {64, true},
                          {65, false}, {96, false}, {128, true}, {129, false}, {255, false}};
    for (const Case& c : cases) {
        for (auto base : {Fat16Boot, Fat32Boot}) {
            std::vector<u8> sector = base();
            // Taken before byte 13 is patched, so it holds the type that this base should keep
            // when the value is accepted.
            const u32 fatType = Recognise(sector, 512);
            // Byte 13 has the same meaning in both layouts, so each value is tried on a FAT16 and
            // a FAT32 sector.
            sector[13] = c.sectorsPerCluster;
            EXPECT_EQ(Recognise(sector, 512), c.passes ? fatType : kNoFileSystem)
                << "sectors per cluster " << int{c.sectorsPerCluster} << ", type " << fatType;
            EXPECT_EQ(Explained(sector, 512), !c.passes)
                << "sectors per cluster " << int{c.sectorsPerCluster} << ", type " << fatType;
        }
    }
}

TEST(BootSectorRecognition, UsesTheDeviceSectorSize) {
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.bytesPerSector = 4096;
    // 256 sectors of 4096 bytes keep the volume at 1 MiB.
    layout.totalSectors = 256;
    std::vector<u8> large = BootSectorOf(FatImageBuilder::Fat32(layout));
    EXPECT_EQ(Recognise(large, 4096), kFat32);
    // The same bytes are refused once the device reports 512, because the field at offset 11 must
    // equal the device's sector size.
    EXPECT_EQ(Recognise(large, 512), kNoFileSystem);

    // 512 root entries fill four 4096-byte sectors exactly.
    FatLayout fat16 = FatImageBuilder::Fat16Layout();
    fat16.bytesPerSector = 4096;
    fat16.totalSectors = 512;
    std::vector<u8> large16 = BootSectorOf(FatImageBuilder::Fat16(fat16));
    EXPECT_EQ(Recognise(large16, 4096), kFat16);
}

TEST(BootSectorRecognition, SectorShorterThanTheFieldsIsNeverRecognised) {
    // The device claims 256-byte sectors and the sector agrees, but the signature lies beyond.
    std::vector<u8> sector = Fat32Boot();
    // The vector still holds 512 bytes with a good signature at 510. Only the claimed size of 256
    // puts the signature out of reach, so the refusal must come from that size.
    StoreLe16(&sector[11], 256);
    EXPECT_EQ(Recognise(sector, 256), kNoFileSystem);

    // An info object without a sector must answer no type and zero fields instead of reading
    // through a null pointer.
    BootSectorInfo none;
    EXPECT_EQ(RecogniseBootSector(none), kNoFileSystem);
    EXPECT_EQ(none.SectorsPerCluster(), 0);
}

// Compares the code and the exact text of each refusal, so rewording a message means changing this
// table too. Each sector has one broken field, apart from the zeroed one and the last, which shows
// the order in which the layouts are tried.
TEST(ExplainBootSector, SaysWhichFieldIsWrong) {
    struct Case {
        std::string name;
        std::vector<u8> (*base)();
        Patch patch;
        RefusalCode code;
        std::string reason;
    };
    const Case cases[] = {
        {"Zeroed", [] { return std::vector<u8>(512); }, kUnchanged, RefusalCode::kNoFatLabel,
         "no FAT16 or FAT32 label"},
        {"Fat12", Fat16Boot, [](auto& s) { PutText(s, 54, "FAT12   "); }, RefusalCode::kFat12Label,
         "a FAT12 boot sector, which is not searched"},
        {"ThreeFats", Fat32Boot, [](auto& s) { s[16] = 3; }, RefusalCode::kNumberOfFats,
         "number of FATs 3 is not 1 or 2"},
        {"ThreeSectorsPerCluster", Fat16Boot, [](auto& s) { s[13] = 3; },
         RefusalCode::kSectorsPerCluster, "sectors per cluster 3 is not a power of two"},
        {"BytesPerSector", Fat32Boot, [](auto& s) { StoreLe16(&s[11], 4096); },
         RefusalCode::kBytesPerSector, "bytes per sector 4096 is not the device's 512"},
        {"FewRootEntries", Fat16Boot, [](auto& s) { StoreLe16(&s[17], 16); },
         RefusalCode::kTooFewRootEntries, "root entry count 16 is below 224"},
        {"RootEntriesNotWholeSectors", Fat16Boot, [](auto& s) { StoreLe16(&s[17], 232); },
         RefusalCode::kRootEntriesNotWholeSectors,
         "root entry count 232 does not fill whole sectors"},
        {"Fat16SectorsPerFatZero", Fat16Boot, [](auto& s) { StoreLe16(&s[22], 0); },
         RefusalCode::kNoSectorsPerFat, "FAT16 sectors per FAT is 0"},
        {"Fat32SectorsPerFatZero", Fat32Boot, [](auto& s) { StoreLe32(&s[36], 0); },
         RefusalCode::kNoSectorsPerFat, "FAT32 sectors per FAT is 0"},
        {"NoSignature", Fat32Boot, [](auto& s) { s[510] = 0; }, RefusalCode::kNoBootSignature,
         "no 0x55 0xAA signature at byte 510"},
        // Both labels, both layouts broken: the FAT16 layout, tested first, is named.
        {"BothLayoutsBroken", Fat16Boot,
         [](auto& s) {
             // Both layouts share byte 13, so this single value, which has two bits set, breaks
             // them both.
             s[13] = 6;
             PutText(s, 82, "FAT32   ");
         },
         RefusalCode::kSectorsPerCluster, "sectors per cluster 6 is not a power of two"},
    };
    for (const Case& c : cases) {
        // Built anew for every case, because the patch changes it in place.
        std::vector<u8> sector = c.base();
        c.patch(sector);
        const Refusal refusal = ExplainBootSector(BootSectorInfo(sector.data(), 512));
        EXPECT_EQ(refusal.code, c.code) << c.name;
        EXPECT_EQ(refusal.reason, c.reason) << c.name;
    }

    std::vector<u8> fat32 = Fat32Boot();
    // The field agrees with the device size passed below, so the refusal is about the length and
    // not about a mismatch.
    StoreLe16(&fat32[11], 256);
    EXPECT_EQ(ExplainBootSector(BootSectorInfo(fat32.data(), 256)).reason,
              "a 256-byte sector is too short");
    EXPECT_EQ(ExplainBootSector(BootSectorInfo()).reason, "no sector");
    // A recognised sector is not refused.
    std::vector<u8> fat16 = Fat16Boot();
    // A good sector gives a Refusal whose Refused() is false and whose reason is empty, which is
    // how callers can tell success from failure.
    const Refusal none = ExplainBootSector(BootSectorInfo(fat16.data(), 512));
    EXPECT_FALSE(none.Refused());
    EXPECT_EQ(none.reason, "");
}

// A boot sector whose every field has a distinct value, read under each type.
std::vector<u8> DistinctFields() {
    // No label and no signature are written, so this sector would not be recognised and the tests
    // must hand the type to the constructor. The paired fields differ, such as 0x0123 against
    // 0x00012345 for sectors per FAT, so reading the wrong one shows up in the result.
    std::vector<u8> s(512);
    StoreLe16(&s[11], 512);
    s[13] = 8;
    StoreLe16(&s[14], 38);
    s[16] = 2;
    StoreLe16(&s[17], 224);
    StoreLe16(&s[19], 0x4321);
    StoreLe16(&s[22], 0x0123);
    StoreLe32(&s[28], 63);
    StoreLe32(&s[32], 0x00ABCDEF);
    StoreLe32(&s[36], 0x00012345);
    StoreLe32(&s[44], 7);
    return s;
}

TEST(BootSectorAccessors, AnswerByFatType) {
    struct Case {
        u32 type;
        u8 sectorsPerCluster;
        u16 reserved;
        u8 fats;
        u32 sectorsPerFat;
        u32 totalSectors;
        u32 rootCluster;
    };
    // FAT12 and FAT16 read the 16-bit size fields and FAT32 the 32-bit ones. The root cluster is 0
    // for the first two although the bytes at offset 44 hold 7, because only FAT32 has that field.
    // Other types answer 0 for the fields that depend on the type.
    const Case cases[] = {
        {kFat12, 8, 38, 2, 0x0123, 0x4321, 0},
        {kFat16, 8, 38, 2, 0x0123, 0x4321, 0},
        {kFat32, 8, 38, 2, 0x00012345, 0x00ABCDEF, 7},
        {kNtfs, 0, 0, 0, 0, 0, 0},
        {kNoFileSystem, 0, 0, 0, 0, 0, 0},
    };
    std::vector<u8> sector = DistinctFields();
    for (const Case& c : cases) {
        const BootSectorInfo boot(sector.data(), 512, c.type);
        EXPECT_EQ(boot.SectorsPerCluster(), c.sectorsPerCluster) << "type " << c.type;
        EXPECT_EQ(boot.ReservedSectors(), c.reserved) << "type " << c.type;
        EXPECT_EQ(boot.NumberOfFats(), c.fats) << "type " << c.type;
        EXPECT_EQ(boot.SectorsPerFat(), c.sectorsPerFat) << "type " << c.type;
        EXPECT_EQ(boot.TotalSectors(), c.totalSectors) << "type " << c.type;
        EXPECT_EQ(boot.RootCluster(), c.rootCluster) << "type " << c.type;
        // Read whatever the type.
        EXPECT_EQ(boot.RootEntryCount(), 224) << "type " << c.type;
        EXPECT_EQ(boot.HiddenSectors(), 63u) << "type " << c.type;
    }
}

// The size field a type reads first may be 0; FAT16 and FAT32 then take the other one (a small
// FAT32 volume made by mkfs keeps its size in the 16-bit field only), FAT12 never does.
TEST(BootSectorAccessors, TotalSectorsFallBackToTheOtherField) {
    struct Case {
        u32 type;
        u16 small;
        u32 large;
        u32 expected;
    };
    // When both fields are set, FAT16 keeps the 16-bit value and FAT32 the 32-bit one, so the
    // order of preference is tested as well as the fallback. With both at 0 the answer is 0.
    const Case cases[] = {
        {kFat16, 0, 0x00ABCDEF, 0x00ABCDEF},
        {kFat16, 0x4321, 0x00ABCDEF, 0x4321},
        {kFat12, 0, 0x00ABCDEF, 0},
        {kFat32, 2048, 0, 2048},
        {kFat32, 2048, 0x00ABCDEF, 0x00ABCDEF},
        {kFat32, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<u8> sector = DistinctFields();
        // Overwrites the two sizes that DistinctFields stored; the other fields keep their values.
        StoreLe16(&sector[19], c.small);
        StoreLe32(&sector[32], c.large);
        EXPECT_EQ(BootSectorInfo(sector.data(), 512, c.type).TotalSectors(), c.expected)
            << "type " << c.type << ", 16-bit " << c.small << ", 32-bit " << c.large;
    }
}

// The opening bytes of a FAT and the type they should suggest. firstBytes may be shorter than the
// sector, and the rest then reads as zeros.
struct SignatureCase {
    std::string name;
    std::vector<u8> firstBytes;
    u32 expected;
};

class FatSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(FatSignature, Classifies) {
    // Starts zeroed, so a case that lists four bytes has 0 in 32-bit entries 1 and 2.
    std::vector<u8> sector(512);
    std::copy(GetParam().firstBytes.begin(), GetParam().firstBytes.end(), sector.begin());
    EXPECT_EQ(ClassifyFatSignature(sector), GetParam().expected);
}

// Read as little-endian 32-bit entries, F8 FF FF 0F is 0x0FFFFFF8, the media mark in FAT32 entry
// 0. In a FAT16 table the bytes F8 FF FF FF are two 16-bit entries, 0xFFF8 and 0xFFFF. The two
// patterns can overlap, so the type found here is a hint and can differ from the one in the boot
// sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatSignature,
    ::testing::Values(
        SignatureCase{"Fat32", {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, kFat32},
        SignatureCase{"Fat32WithRootEndOfChain",
                      {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0x0F},
                      kFat32},
        SignatureCase{
            "Fat32ReservedPair", {0xF0, 0xFF, 0xFF, 0x0F, 0xF0, 0xFF, 0xFF, 0x0F}, kFat32},
        SignatureCase{"Fat16", {0xF8, 0xFF, 0xFF, 0xFF}, kFat16},
        // Entry 2 all ones rules out FAT32, and e0 is not F8 FF FF FF.
        SignatureCase{"Fat32PatternWithEntry2AllOnes",
                      {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF},
                      kNoFileSystem},
        SignatureCase{"Fat16WithEntry2AllOnes",
                      {0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                      kFat16},
        // FAT16 clusters 2 and 3 in use read as the FAT32 pattern.
        SignatureCase{
            "Fat16WithFirstClustersUsed", {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kFat32},
        SignatureCase{"AllOnes", std::vector<u8>(12, 0xFF), kNoFileSystem},
        SignatureCase{"Zeroed", {}, kNoFileSystem},
        SignatureCase{"Fat12", {0xF8, 0xFF, 0xFF, 0x00}, kNoFileSystem}),
    [](const auto& info) { return info.param.name; });

TEST(FatSignature, ShortSectorHasNone) {
    // Eleven bytes are one short of three 32-bit entries. The first eight would match FAT32, yet
    // entry 2 must be readable before a type is given.
    const std::vector<u8> bytes = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                   0xFF, 0x0F, 0xF8, 0xFF, 0xFF};
    EXPECT_EQ(ClassifyFatSignature(bytes), kNoFileSystem);
}

// --- CheckBootAndFat ---

const std::vector<u8> kFat32Start = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
// The four zeros make 32-bit entry 1 zero, which keeps these bytes from matching the FAT32
// pattern.
const std::vector<u8> kFat16Start = {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
const std::vector<u8> kNoStart = {0, 0, 0, 0, 0, 0, 0, 0};

// Both outputs of CheckBootAndFat, so a table can state them together.
struct CheckResult {
    bool passed;
    u32 signatureType;
};

// Reads the boot sector at volumeStart, as a caller would, and then runs the check on it. That
// first read is in the device's log too, so a check that stops early leaves a count of 1.
CheckResult Check(MemoryDevice& device, u64 volumeStart = 0) {
    std::vector<u8> boot(device.GetBytesPerSector());
    // ASSERT_NE cannot be used here, because the ASSERT macros return without a value and this
    // function returns a result.
    EXPECT_NE(device.ReadSectors(boot.data(), volumeStart, 1, 0), 0u);
    // Taken after the boot sector was read, so the difference below counts the reads of
    // CheckBootAndFat alone.
    const std::size_t readsBefore = device.ReadCount();
    // A start value that no case expects, so a check that fails without writing the signature type
    // is noticed.
    u32 signature = 1234;
    const bool passed = CheckBootAndFat(boot.data(), volumeStart, &device, &signature);
    // Only the first sector of each copy is ever read.
    EXPECT_LE(device.ReadCount() - readsBefore, 2u);
    return {passed, signature};
}

// ExplainBootAndFat with the arguments Check gives CheckBootAndFat.
Refusal Explain(MemoryDevice& device, u64 volumeStart = 0) {
    // Reads the boot sector again instead of sharing the buffer in Check, so this adds to the
    // device's read count.
    std::vector<u8> boot(device.GetBytesPerSector());
    EXPECT_NE(device.ReadSectors(boot.data(), volumeStart, 1, 0), 0u);
    return ExplainBootAndFat(boot.data(), volumeStart, &device);
}

const std::string kNoMedia = "entry 0 (0x00000000) is not a media mark";

// Each readable copy with a known pattern has a vote. The second copy's vote wins over the first,
// the first counts when the second has none, and with no vote at all the check fails. The type
// found need not match the boot sector: a FAT32 volume whose second copy looks like FAT16 passes
// with kFat16.
TEST(CheckBootAndFat, VotesOfTheTwoCopies) {
    struct Case {
        std::string name;
        std::vector<u8> first;
        std::vector<u8> second;
        bool failFirstRead;
        bool failSecondRead;
        CheckResult expected;
        std::string reason;  // ExplainBootAndFat's; empty when the check passes
    };
    const std::vector<u8> allOnes(12, 0xFF);
    // Entry 0 is a good media mark but entry 1 is 0, so the copy is turned down at the second
    // step, with a reason of its own.
    const std::vector<u8> entry1Free = {0xF8, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0};
    const std::vector<u8> entry2AllOnes = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                           0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
    // The sector numbers in the reasons follow from the layout: 32 reserved sectors put copy 1 at
    // sector 32, and 16 sectors per FAT put copy 2 at 48. When both copies fail, the reason names
    // each in turn, joined by a semicolon.
    const Case cases[] = {
        {"BothFat32", kFat32Start, kFat32Start, false, false, {true, kFat32}, ""},
        {"SecondCopyDecides", kFat32Start, kFat16Start, false, false, {true, kFat16}, ""},
        {"FirstWhenSecondHasNone", kFat16Start, kNoStart, false, false, {true, kFat16}, ""},
        {"SecondWhenFirstHasNone", kNoStart, kFat32Start, false, false, {true, kFat32}, ""},
        {"NeitherCopy",
         kNoStart,
         kNoStart,
         false,
         false,
         {false, kNoFileSystem},
         "FAT copy 1: " + kNoMedia + "; FAT copy 2: " + kNoMedia},
        {"FailedSecondReadRemovesItsVote",
         kFat32Start,
         kFat16Start,
         false,
         true,
         {true, kFat32},
         ""},
        {"FailedFirstReadRemovesItsVote",
         kFat16Start,
         kFat32Start,
         true,
         false,
         {true, kFat32},
         ""},
        {"BothReadsFail",
         kFat32Start,
         kFat32Start,
         true,
         true,
         {false, kNoFileSystem},
         "FAT copy 1: sector 32 cannot be read; FAT copy 2: sector 48 cannot be read"},
        {"EveryEntryInUse",
         allOnes,
         allOnes,
         false,
         false,
         {false, kNoFileSystem},
         "FAT copy 1: entry 0 (0xFFFFFFFF) is not a media mark; FAT copy 2: entry 0 "
         "(0xFFFFFFFF) is not a media mark"},
        {"MediaMarksWithWrongEntries",
         entry1Free,
         entry2AllOnes,
         false,
         false,
         {false, kNoFileSystem},
         "FAT copy 1: entry 1 (0x00000000) does not go with the media mark; FAT copy 2: entry "
         "2 is 0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        // A new image for each case, so bytes and failing sectors set for one case do not reach
        // the next.
        FatImageBuilder builder = FatImageBuilder::Fat32();
        builder.WriteBytes(builder.FatSector(0), 0, c.first);
        builder.WriteBytes(builder.FatSector(1), 0, c.second);
        MemoryDevice device = builder.Device();
        if (c.failFirstRead) {
            // Only the first sector of the copy fails. The boot sector stays readable, which Check
            // needs before it can call the function under test.
            device.FailReadsAt(builder.FatSector(0));
        }
        if (c.failSecondRead) {
            device.FailReadsAt(builder.FatSector(1));
        }
        const CheckResult result = Check(device);
        EXPECT_EQ(result.passed, c.expected.passed) << c.name;
        EXPECT_EQ(result.signatureType, c.expected.signatureType) << c.name;
        // Runs on the same device, so the failing sectors must fail a second time for the reason
        // to name them.
        const Refusal refusal = Explain(device);
        EXPECT_EQ(refusal.Refused(), !c.expected.passed) << c.name;
        EXPECT_EQ(refusal.reason, c.reason) << c.name;
    }
}

TEST(CheckBootAndFat, ReadsTheCopiesRelativeToTheVolumeStart) {
    FatImageBuilder builder = FatImageBuilder::Fat16();
    // 100 zeroed sectors stand before the volume. Code that forgot to add the volume start would
    // read sectors 1 and 17, find zeros there and fail.
    std::vector<u8> image(100 * 512);
    image.insert(image.end(), builder.bytes().begin(), builder.bytes().end());
    MemoryDevice device(image);
    const CheckResult result = Check(device, 100);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.signatureType, kFat16);
    // The boot sector, then 100 + 1 reserved and 100 + 1 + 16.
    EXPECT_THAT(device.ReadStarts(), ::testing::ElementsAre(100, 101, 117));
}

TEST(CheckBootAndFat, LargeSectorsAreReadWhole) {
    // The device copies a whole 4096-byte sector; a buffer sized for 512 would overflow.
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.bytesPerSector = 4096;
    layout.totalSectors = 256;
    // Puts the two copies at sectors 8 and 10, well inside the 256 sectors of the volume.
    layout.reservedSectors = 8;
    layout.sectorsPerFat = 2;
    MemoryDevice device = FatImageBuilder::Fat32(layout).Device();
    const CheckResult result = Check(device);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.signatureType, kFat32);
}

TEST(CheckBootAndFat, RejectsWithoutReadingFats) {
    struct Case {
        std::string name;
        Patch patch;
        std::string reason;
    };
    // The first case fails recognition itself. The others are valid boot sectors with an
    // impossible FAT size: 2 × 1025 is 2050, above the 2048 sectors of the volume. The product has
    // to be taken in 64 bits, or the wrapped 0 in the last case would look like a size that fits.
    const Case cases[] = {
        {"NotABootSector", [](auto& s) { s[510] = 0; }, "no 0x55 0xAA signature at byte 510"},
        {"FatsLargerThanVolume", [](auto& s) { StoreLe32(&s[36], 1025); },
         "2 FATs of 1025 sectors exceed the volume's 2048 sectors"},
        // 2 × 0x80000000 wraps to 0 in 32 bits.
        {"FatSizeProductWraps", [](auto& s) { StoreLe32(&s[36], 0x80000000); },
         "2 FATs of 2147483648 sectors exceed the volume's 2048 sectors"},
    };
    for (const Case& c : cases) {
        FatImageBuilder builder = FatImageBuilder::Fat32();
        MemoryDevice device = builder.Device();
        // The patch works on the whole image, but its offsets are below 512 and so fall in the
        // boot sector. It must come before Check, which reads that sector from the device.
        c.patch(device.bytes());
        const CheckResult result = Check(device);
        EXPECT_FALSE(result.passed) << c.name;
        EXPECT_EQ(result.signatureType, kNoFileSystem) << c.name;
        // Has to stand before the Explain call, which reads the boot sector once more and would
        // raise the count to 2.
        EXPECT_EQ(device.ReadCount(), 1u) << c.name;  // the boot sector only
        EXPECT_EQ(Explain(device).reason, c.reason) << c.name;
    }
}

TEST(CheckBootAndFat, FatsFillingTheWholeVolumeStillPass) {
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.totalSectors = 64;
    // 32 reserved sectors and 2 × 16 for the FATs make exactly 64, the whole volume. No sector is
    // left for data, yet equality must pass, so the limit is "more than" and not "at least".
    layout.reservedSectors = 32;
    layout.sectorsPerFat = 16;
    MemoryDevice device = FatImageBuilder(layout).Device();
    EXPECT_TRUE(Check(device).passed);
}

TEST(CheckBootAndFat, WithoutDeviceNothingPasses) {
    // A good boot sector, so the null device is the only ground for refusal. It has to be noticed
    // before any FAT read is tried.
    std::vector<u8> boot = Fat32Boot();
    u32 signature = 0;
    EXPECT_FALSE(CheckBootAndFat(boot.data(), 0, nullptr, &signature));
    EXPECT_EQ(signature, kNoFileSystem);
    EXPECT_EQ(ExplainBootAndFat(boot.data(), 0, nullptr).code, RefusalCode::kNoDevice);
}

// --- Geometry ---

struct GeometryCase {
    // A layout to build, the sector where the volume starts on its disk and the geometry that
    // should come out.
    std::string name;
    FatLayout layout;
    u64 volumeStart;
    VolumeGeometry expected;
};

// Starts from the builder's FAT16 layout, so fields without a parameter, such as the sector size,
// keep its values. Several parameters are plain integers side by side, and a swapped pair would
// compile without an error.
FatLayout Layout16(u8 spc, u16 reserved, u8 fats, u16 rootEntries, u32 spf, u32 total) {
    FatLayout l = FatImageBuilder::Fat16Layout();
    l.sectorsPerCluster = spc;
    l.reservedSectors = reserved;
    l.numberOfFats = fats;
    l.rootEntryCount = rootEntries;
    l.sectorsPerFat = spf;
    l.totalSectors = total;
    return l;
}

// The FAT32 counterpart, with a root cluster in place of a root entry count, since the FAT32 root
// directory is an ordinary cluster chain.
FatLayout Layout32(u8 spc, u16 reserved, u8 fats, u32 spf, u32 total, u32 rootCluster) {
    FatLayout l = FatImageBuilder::Fat32Layout();
    l.sectorsPerCluster = spc;
    l.reservedSectors = reserved;
    l.numberOfFats = fats;
    l.sectorsPerFat = spf;
    l.totalSectors = total;
    l.rootCluster = rootCluster;
    return l;
}

// The sectors fat1, fat2, rootSector and data are absolute and include start, while total is the
// length of the volume and does not. The sector size is fixed at 512, which suits the layouts in
// the table below.
VolumeGeometry Expected(u32 type, u64 start, u32 spc, u32 reserved, u32 fats, u32 spf, u64 fat1,
                        u64 fat2, u64 rootSector, u32 rootSectors, u32 rootCluster, u64 data,
                        u64 total) {
    VolumeGeometry g;
    g.fatType = type;
    g.volumeStart = start;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = spc;
    g.reservedSectors = reserved;
    g.numberOfFats = fats;
    g.sectorsPerFat = spf;
    g.firstFatSector = fat1;
    g.secondFatSector = fat2;
    g.rootDirSector = rootSector;
    g.rootDirSectors = rootSectors;
    g.rootCluster = rootCluster;
    g.firstDataSector = data;
    g.totalSectors = total;
    return g;
}

// Like the recognition suite, these run under the "Cases/" prefix, next to the plain Geometry
// tests.
class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, ComputedFromTheBootSector) {
    const GeometryCase& c = GetParam();
    std::vector<u8> sector = BootSectorOf(FatImageBuilder(c.layout));
    BootSectorInfo boot(sector.data(), 512);
    // Must come before ComputeGeometry, which works from the type that recognition stores in boot.
    // Stopping here on a wrong type avoids a list of field mismatches that all have that one
    // cause.
    ASSERT_EQ(RecogniseBootSector(boot), c.layout.fatType);
    const VolumeGeometry g = ComputeGeometry(boot, c.volumeStart);
    const VolumeGeometry& e = c.expected;
    EXPECT_EQ(g.fatType, e.fatType);
    EXPECT_EQ(g.volumeStart, e.volumeStart);
    EXPECT_EQ(g.bytesPerSector, e.bytesPerSector);
    EXPECT_EQ(g.sectorsPerCluster, e.sectorsPerCluster);
    EXPECT_EQ(g.reservedSectors, e.reservedSectors);
    EXPECT_EQ(g.numberOfFats, e.numberOfFats);
    EXPECT_EQ(g.sectorsPerFat, e.sectorsPerFat);
    EXPECT_EQ(g.firstFatSector, e.firstFatSector);
    EXPECT_EQ(g.secondFatSector, e.secondFatSector);
    EXPECT_EQ(g.rootDirSector, e.rootDirSector);
    EXPECT_EQ(g.rootDirSectors, e.rootDirSectors);
    EXPECT_EQ(g.rootCluster, e.rootCluster);
    EXPECT_EQ(g.firstDataSector, e.firstDataSector);
    EXPECT_EQ(g.totalSectors, e.totalSectors);
}

// Fat16OneFat224Entries, traced: 4 reserved sectors put the FAT at 4, its 20 sectors end before
// 24, and the root takes 224 × 32 / 512 = 14 sectors, so data starts at 38. The second FAT sector
// is still worked out as 4 + 20 = 24 with a single FAT, and there it equals the root's start. For
// FAT32 the root has 0 fixed sectors and its sector comes from the root cluster. A volume inside a
// disk shifts each sector position by its start but leaves the total alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(
        // reserved 1, FATs at 1 and 17, root 33..64 (512 entries), data at 65.
        GeometryCase{"Fat16", Layout16(4, 1, 2, 512, 16, 4096), 0,
                     Expected(kFat16, 0, 4, 1, 2, 16, 1, 17, 33, 32, 0, 65, 4096)},
        GeometryCase{"Fat16InsideADisk", Layout16(4, 1, 2, 512, 16, 4096), 2048,
                     Expected(kFat16, 2048, 4, 1, 2, 16, 2049, 2065, 2081, 32, 0, 2113, 4096)},
        GeometryCase{"Fat16OneFat224Entries", Layout16(2, 4, 1, 224, 20, 3000), 0,
                     Expected(kFat16, 0, 2, 4, 1, 20, 4, 24, 24, 14, 0, 38, 3000)},
        // More than 65535 sectors: the total comes from offset 32.
        GeometryCase{"Fat16LargeTotal", Layout16(4, 1, 2, 512, 16, 70000), 0,
                     Expected(kFat16, 0, 4, 1, 2, 16, 1, 17, 33, 32, 0, 65, 70000)},
        GeometryCase{"Fat32", Layout32(1, 32, 2, 16, 2048, 2), 0,
                     Expected(kFat32, 0, 1, 32, 2, 16, 32, 48, 64, 0, 2, 64, 2048)},
        // Root cluster 5 with 8-sector clusters: data 64 + (5 − 2) × 8.
        GeometryCase{"Fat32RootCluster5", Layout32(8, 32, 2, 16, 4096, 5), 0,
                     Expected(kFat32, 0, 8, 32, 2, 16, 32, 48, 88, 0, 5, 64, 4096)},
        GeometryCase{"Fat32InsideADisk", Layout32(1, 32, 2, 16, 2048, 2), 63,
                     Expected(kFat32, 63, 1, 32, 2, 16, 95, 111, 127, 0, 2, 127, 2048)}),
    [](const auto& info) { return info.param.name; });

TEST(Geometry, ClusterAddressingAndCount) {
    std::vector<u8> sector = BootSectorOf(FatImageBuilder::Fat16());
    BootSectorInfo boot(sector.data(), 512);
    // Called for its effect on boot: without the stored type, ComputeGeometry would return zeros.
    RecogniseBootSector(boot);
    const VolumeGeometry g = ComputeGeometry(boot, 0);
    // Cluster numbers start at 2, so cluster 2 lies at the first data sector.
    EXPECT_EQ(g.FirstSectorOfCluster(2), 65u);
    // Cluster 10 is eight clusters further on, and 8 × 4 sectors gives 97.
    EXPECT_EQ(g.FirstSectorOfCluster(10), 65u + 8 * 4);
    // 4031 data sectors make 1007 clusters; the 3 sectors left over are not counted.
    EXPECT_EQ(g.ClusterCount(), (4096u - 65) / 4);
    EXPECT_EQ(g.ClusterBytes(), 2048u);
    // The product is taken in 32 bits: (0x40000002 − 2) × 4 wraps to 0.
    EXPECT_EQ(g.FirstSectorOfCluster(0x40000002), 65u);
    // Bound checks take that offset in 64 bits, where it stays beyond any volume.
    EXPECT_EQ(ClusterOffsetInSectors(0x40000002, 4), u64{1} << 32);
}

TEST(Geometry, ClusterCountOfAVolumeTooSmallForItsMetadataIsZero) {
    VolumeGeometry g;
    // The data would start 200 - 100 = 100 sectors into a volume of only 90. Subtracting without a
    // check would wrap around to a huge unsigned count, so the answer must be 0.
    g.volumeStart = 100;
    g.firstDataSector = 200;
    g.totalSectors = 90;
    // Not 0, so the zero count comes from the sizes and not from an empty cluster size.
    g.sectorsPerCluster = 1;
    EXPECT_EQ(g.ClusterCount(), 0u);
}

TEST(Geometry, CallerSuppliedFat12UsesTheFat16Layout) {
    std::vector<u8> sector = BootSectorOf(FatImageBuilder::Fat16());
    // The type comes from the caller because recognition refuses a FAT12 label. The root and data
    // sectors below equal those of the plain FAT16 case in the table.
    const VolumeGeometry fat12 = ComputeGeometry(BootSectorInfo(sector.data(), 512, kFat12), 0);
    EXPECT_EQ(fat12.fatType, kFat12);
    EXPECT_EQ(fat12.rootDirSector, 33u);
    EXPECT_EQ(fat12.firstDataSector, 65u);
}

TEST(Geometry, NotABootSectorGivesZeros) {
    std::vector<u8> sector = BootSectorOf(FatImageBuilder::Fat32());
    // The sector is a good FAT32 one, but RecogniseBootSector was not called and no type was
    // passed, so the info object holds no type. Even the volume start of 2048 is then dropped,
    // leaving a geometry of zeros that cannot be taken for a real volume.
    const VolumeGeometry g = ComputeGeometry(BootSectorInfo(sector.data(), 512), 2048);
    EXPECT_EQ(g.fatType, kNoFileSystem);
    EXPECT_EQ(g.volumeStart, 0u);
    EXPECT_EQ(g.firstFatSector, 0u);
    EXPECT_EQ(g.firstDataSector, 0u);
    EXPECT_EQ(g.totalSectors, 0u);
    EXPECT_EQ(g.ClusterCount(), 0u);
}

}  // namespace
}  // namespace fatsift
