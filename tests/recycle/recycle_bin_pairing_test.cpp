#include "recycle/recycle_bin_pairing.h"

#include <gtest/gtest.h>

#include "recycle_bin_fixture.h"

namespace fatsift::testing {
namespace {

class Pairing : public RecycleVolume {};

TEST_F(Pairing, InfoAndDataFilesFindEachOtherInAnyCase) {
    CFileNode* info = Node("$I1A2B3C.txt", 0x20, 100);
    CFileNode* data = Node("$r1a2b3c.TXT", 0x20, 5000);
    CFileNode* other = Node("$IZZZZZZ.txt", 0x20, 100);

    // The non-matching entry stands first, so returning the front of the list instead of comparing
    // names would fail here.
    RecycleEntryList list{other, info};
    EXPECT_EQ(PairRecycleFiles(list, data), info);
    EXPECT_EQ(list, (RecycleEntryList{other}));

    RecycleEntryList reverse{data};
    EXPECT_EQ(PairRecycleFiles(reverse, info), data);
    EXPECT_TRUE(reverse.empty());
}

TEST_F(Pairing, FirstMatchingEntryWins) {
    CFileNode* first = Node("$I1A2B3C.txt", 0x20, 100);
    CFileNode* second = Node("$I1A2B3C.TXT", 0x20, 100);
    RecycleEntryList list{first, second};
    EXPECT_EQ(PairRecycleFiles(list, Node("$R1A2B3C.txt")), first);
    EXPECT_EQ(list, (RecycleEntryList{second}));
}

TEST_F(Pairing, UnmatchedEntriesWaitOnlyWhenTheyLookLikeBinEntries) {
    struct Case {
        const char* name;
        bool joins;
    };
    // None of these names pairs with $I1A2B3C, so the list size alone shows whether the node was
    // kept: 2 when it joined, 1 when it was dropped.
    const Case cases[] = {{"$R9Z9Z9Z.txt", true}, {"#R9Z9Z9Z.txt", true}, {"NOTES.TXT", false}};
    for (const Case& c : cases) {
        CFileNode* waiting = Node("$I1A2B3C.txt", 0x20, 100);
        RecycleEntryList list{waiting};
        CFileNode* node = Node(c.name);
        EXPECT_EQ(PairRecycleFiles(list, node), nullptr) << c.name;
        EXPECT_EQ(list.size(), c.joins ? 2u : 1u) << c.name;
    }

    // An empty list takes any node; a null node changes nothing.
    RecycleEntryList empty;
    CFileNode* plain = Node("NOTES.TXT");
    EXPECT_EQ(PairRecycleFiles(empty, plain), nullptr);
    EXPECT_EQ(empty, (RecycleEntryList{plain}));
    EXPECT_EQ(PairRecycleFiles(empty, nullptr), nullptr);
    EXPECT_EQ(empty.size(), 1u);
}

TEST_F(Pairing, EntriesWithoutUsableNamesAreNeverPartners) {
    CFileNode* unnamed = Node("x");
    unnamed->properties->SetName(nullptr);
    // Both long names have 261 characters and agree after the second one, so their length is the
    // only reason they do not pair.
    CFileNode* tooLong = Node("$I" + std::string(259, 'A'));
    CFileNode* data = Node("$R" + std::string(259, 'A'));
    RecycleEntryList list{unnamed, tooLong};
    EXPECT_EQ(TakeRecyclePartner(list, data), nullptr);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(Pairing, PartnerLookupAloneNeverAddsTheNode) {
    CFileNode* info = Node("$IAAAAAA.txt", 0x20, 100);
    CFileNode* data = Node("$RBBBBBB.txt");
    RecycleEntryList list{info};
    EXPECT_EQ(TakeRecyclePartner(list, data), nullptr);
    EXPECT_EQ(list, (RecycleEntryList{info}));
    // A node is not its own partner.
    EXPECT_EQ(TakeRecyclePartner(list, info), nullptr);
}

TEST_F(Pairing, DataFileTakesTheNameItsInfoFileRecords) {
    struct Case {
        const char* label;
        std::vector<u8> record;
        const char* expected;
    };
    // Versions 1 and 2 with a drive path yield the text after the last backslash; the other two
    // records leave the $R name in place.
    const Case cases[] = {
        {"Version1", InfoRecord(1, 5000, u"C:\\Users\\Bob\\Notes\\a.txt"), "a.txt"},
        {"Version2", InfoRecord(2, 5000, u"C:\\Users\\Bob\\Notes\\a.txt"), "a.txt"},
        {"DriveRoot", InfoRecord(2, 5000, u"C:\\b.doc"), "b.doc"},
        {"Version3", InfoRecord(3, 5000, u"C:\\Users\\a.txt"), "$R1A2B3C.txt"},
        {"NoDrive", InfoRecord(2, 5000, u"\\\\srv\\share\\a.txt"), "$R1A2B3C.txt"},
    };
    for (const Case& c : cases) {
        CFileNode* info = InfoFile("$I1A2B3C.txt", 20, c.record, root_);
        CFileNode* data = Node("$R1A2B3C.txt", 0x20, 5000, root_, 30);
        EXPECT_EQ(ApplyInfoName(&device_, data, info), std::string(c.expected) != "$R1A2B3C.txt")
            << c.label;
        EXPECT_STREQ(data->properties->GetName(), c.expected) << c.label;
    }
}

TEST_F(Pairing, InfoNameStaysWhenTheInfoFileCannotBeRead) {
    const std::vector<u8> record = InfoRecord(2, 5000, u"C:\\Users\\a.txt");
    CFileNode* data = Node("$R1A2B3C.txt", 0x20, 5000, root_, 30);

    CFileNode* unlinked = InfoFile("$I1A2B3C.txt", 20, record);  // no volume geometry
    CFileNode* empty = InfoFile("$I1A2B3C.txt", 21, record, root_);
    // The record is already on the device, so the zero size is the only thing that makes this file
    // empty.
    static_cast<CFATFileProperties*>(empty->properties)->SetSize(0);
    CFileNode* noRuns = Node("$I1A2B3C.txt", 0x20, record.size(), root_, 22);
    CFileNode* unreadable = InfoFile("$I1A2B3C.txt", 23, record, root_);
    // Cluster 23 starts 21 sectors into the data area, because cluster numbers begin at 2.
    device_.FailReadsAt(kDataStart + 23 - 2);

    for (const CFileNode* info : {unlinked, empty, noRuns, unreadable}) {
        EXPECT_FALSE(ApplyInfoName(&device_, data, info));
        EXPECT_STREQ(data->properties->GetName(), "$R1A2B3C.txt");
    }
    EXPECT_FALSE(ApplyInfoName(nullptr, data, unreadable));
}

TEST_F(Pairing, NameFromAPathThatFillsTheWindowEndsThere) {
    // The info file runs past 1024 bytes; the name is cut at the end of the window.
    const std::vector<u8> record = InfoRecord(2, 5000, u"C:\\dir\\" + std::u16string(600, u'n'));
    CFileNode* info = InfoFile("$I1A2B3C", 20, record, root_);
    CFileNode* data = Node("$R1A2B3C", kAttributeDirectory, 0, root_, 30);
    ASSERT_TRUE(ApplyInfoName(&device_, data, info));
    // The window of 1024 bytes holds 512 UTF-16 units. Of these, 14 come before the path and 7 are
    // "C:\dir\", which leaves 491 of the 600 letters.
    EXPECT_EQ(std::string(data->properties->GetName()), std::string(512 - 14 - 7, 'n'));
}

}  // namespace
}  // namespace fatsift::testing
