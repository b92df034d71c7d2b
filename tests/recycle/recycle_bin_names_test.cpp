/*
 * Pins down which names count as the two halves of a deleted item and which nodes lie inside a
 * recycle folder. IsRecycleInfo and IsRecycleData judge a single node by its name, and the former
 * also by its size. IsRecycleFolder instead follows parent pointers upwards and needs a bin-named
 * directory at the top of the volume. The fixture supplies the nodes and releases them, so tests
 * that set parent pointers by hand undo them before they end.
 */
#include "recycle/recycle_bin_names.h"

#include <gtest/gtest.h>

#include "recycle_bin_fixture.h"

namespace fatsift::testing {
namespace {

// `info` and `data` are the expected answers for one name. Both may be false, but no case expects
// both to be true.
struct NameCase {
    const char* label;
    const char* name;
    u64 size;
    bool info;
    bool data;
};

// The leading "::" is needed: inside fatsift::testing a plain "testing" would name this namespace
// and not GoogleTest's.
class RecycleNames : public RecycleVolume, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RecycleNames, TellsInfoAndDataFilesApart) {
    const NameCase& c = GetParam();
    const CFileNode* node = Node(c.name, 0x20, c.size);
    EXPECT_EQ(IsRecycleInfo(node), c.info);
    EXPECT_EQ(IsRecycleData(node), c.data);
}

// The part before the last dot must be 8 bytes: '$' or '#', the kind letter and six more without
// an underscore. "$I1A2B3" has 7, "$I1A2B3CD" has 9, and "$I1A2B3C.tar.gz" is measured as
// "$I1A2B3C.tar" with 12. An info file must also be smaller than 1024 bytes. The labels become
// test names, so they have to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Names, RecycleNames,
    ::testing::Values(NameCase{"InfoSmall", "$I1A2B3C.txt", 800, true, false},
                      NameCase{"InfoJustBelowLimit", "$I1A2B3C.txt", 1023, true, false},
                      NameCase{"InfoAtLimit", "$I1A2B3C.txt", 1024, false, false},
                      NameCase{"InfoWithUnderscore", "$I1A2_3C.txt", 800, false, false},
                      NameCase{"InfoDeletedMark", "#I1A2B3C.txt", 800, true, false},
                      NameCase{"InfoWithoutExtension", "$I1A2B3C", 100, true, false},
                      NameCase{"InfoLowerCaseKind", "$i1A2B3C.txt", 100, false, false},
                      NameCase{"StemTooLong", "$I1A2B3CD.txt", 100, false, false},
                      NameCase{"StemTooShort", "$I1A2B3.txt", 100, false, false},
                      NameCase{"StemBeforeLastDotOnly", "$I1A2B3C.tar.gz", 100, false, false},
                      NameCase{"WrongFirstByte", "XI1A2B3C.txt", 100, false, false},
                      NameCase{"DataLarge", "$R1A2B3C.txt", 5'000'000, false, true},
                      NameCase{"DataDeletedMark", "#R1A2B3C.doc", 10, false, true},
                      NameCase{"DataFolder", "$R1A2B3C", 0, false, true},
                      NameCase{"DataWithUnderscore", "$R1A_B3C.txt", 10, false, false},
                      NameCase{"BookkeepingShort", "$Rm", 0, false, false},
                      NameCase{"BookkeepingMetadata", "$RmMetadata", 0, false, false},
                      // Eight bytes like a data file, but a piece of the bin's own names.
                      NameCase{"BookkeepingPiece", "$RmMetad", 0, false, false},
                      NameCase{"BookkeepingReparse", "$Reparse", 0, false, false},
                      NameCase{"OneByte", "$", 0, false, false},
                      NameCase{"Empty", "", 0, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecycleVolume, NodesWithoutNamesAreNeitherHalf) {
    // Lives on the stack, so it must not be listed in the fixture, which deletes its nodes. It was
    // given no properties, while `unnamed` has properties without a name.
    CFileNode bare;
    CFileNode* unnamed = Node("", 0x20, 10);
    unnamed->properties->SetName(nullptr);
    // The casts give the list elements one type; a mix of pointers and nullptr would not be
    // deduced.
    for (const CFileNode* node :
         {static_cast<const CFileNode*>(&bare), static_cast<const CFileNode*>(unnamed),
          static_cast<const CFileNode*>(nullptr)}) {
        EXPECT_FALSE(IsRecycleInfo(node));
        EXPECT_FALSE(IsRecycleData(node));
        EXPECT_FALSE(IsRecycleFolder(node));
    }
}

TEST_F(RecycleVolume, RecycleFolderCountsOnlyAtTheTopOfTheVolume) {
    struct Case {
        const char* name;
        u16 attributes;
        bool expected;
    };
    // Attribute 0x16 has the directory bit 0x10 set among others, so the bit is tested and not the
    // whole value. With 0x20 the bit is missing and the right name is not enough.
    const Case cases[] = {
        {"$RECYCLE.BIN", kAttributeDirectory, true},
        {"$recycle.bin", 0x16, true},
        {"$Recycle.Bin", kAttributeDirectory, true},
        {"RECYCLER", kAttributeDirectory, true},
        {"Recycled", kAttributeDirectory, true},
        {"$RECYCLE.BI0", kAttributeDirectory, true},
        {"$RECYCLE.BIN", 0x20, false},
        {"Recycle", kAttributeDirectory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileNode* bin = Node(c.name, c.attributes, 0, root_, 5);
        CFileNode* sid = Folder("S-1-5-21-1", bin, 6);
        CFileNode* item = Node("$R1A2B3C.txt", 0x20, 10, sid, 7);
        EXPECT_EQ(IsRecycleFolder(bin), c.expected);
        // The answer is inherited: a folder below the bin, and even a file in it, gives the same
        // result as the bin.
        EXPECT_EQ(IsRecycleFolder(sid), c.expected);
        EXPECT_EQ(IsRecycleFolder(item), c.expected);
    }
}

TEST_F(RecycleVolume, RecycleFolderBelowAnotherFolderDoesNotCount) {
    CFileNode* users = Folder("Users", root_, 3);
    CFileNode* nested = Folder("$RECYCLE.BIN", users, 4);
    CFileNode* item = Node("$R1A2B3C.txt", 0x20, 10, nested, 5);
    // "Users" lies between this bin and the root, so the name alone does not make it a recycle
    // folder.
    EXPECT_FALSE(IsRecycleFolder(nested));
    EXPECT_FALSE(IsRecycleFolder(item));

    // An unlinked folder counts; one under a plain (non file-system) node does not.
    EXPECT_TRUE(IsRecycleFolder(Folder("RECYCLER", nullptr, 9)));
    CFileNode plainTop;
    CFileNode* underPlain = Folder("RECYCLER", nullptr, 10);
    underPlain->parent = &plainTop;
    EXPECT_FALSE(IsRecycleFolder(underPlain));
    // `plainTop` ends with the test body, before the fixture releases its nodes; the pointer would
    // dangle by then.
    underPlain->parent = nullptr;
}

TEST_F(RecycleVolume, RecycleFolderTestEndsOnParentCycles) {
    CFileNode* a = Folder("A", nullptr, 3);
    CFileNode* b = Folder("B", nullptr, 4);
    // Neither name is a bin's and neither node has a top, so a climb that only waits for a null
    // parent would not end.
    a->parent = b;
    b->parent = a;
    EXPECT_FALSE(IsRecycleFolder(a));
    // The cycle is cut so that the fixture releases two unlinked nodes.
    a->parent = nullptr;
    b->parent = nullptr;
}

TEST(RecycleBinName, MatchesInAnyCase) {
    EXPECT_TRUE(IsRecycleBinName("$RECYCLE.BIN"));
    EXPECT_TRUE(IsRecycleBinName("$Recycle.Bin"));
    // The whole name must match, not just its beginning. "RECYCLER" is declined here although
    // IsRecycleFolder accepts a folder of that name.
    EXPECT_FALSE(IsRecycleBinName("$RECYCLE.BIN2"));
    EXPECT_FALSE(IsRecycleBinName("RECYCLER"));
}

}  // namespace
}  // namespace fatsift::testing
