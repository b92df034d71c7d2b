// Names given back from recycle-bin records: a deleted entry's lost first character, and the
// generated or deleted folders on the item's recorded path.
#include "rebuild/name_repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "deepscan/content_marks.h"
#include "support/crafted_volumes.h"
#include "support/hand_built_nodes.h"

namespace fatsift {
namespace {

using testing::MakeNode;
using testing::MakeRoot;
using testing::NodeShape;

constexpr u8 kGenerated = kStateDeleted | kStateSynthetic;
constexpr u64 kReportSize = 5000;

// A tree built by hand: the volume root and every node made through Add, owned here.
class Tree {
public:
    Tree() : root_(MakeRoot("VOL", 100, 1)) {}

    CFileNode* root() { return root_.get(); }

    CFileNode* Add(CFileNode* parent, NodeShape shape) {
        nodes_.push_back(MakeNode(shape));
        parent->AddChild(nodes_.back().get());
        return nodes_.back().get();
    }

    static std::string NameOf(const CFileNode* node) { return node->properties->GetName(); }

private:
    std::unique_ptr<CFileSystemNode> root_;
    std::vector<std::unique_ptr<CFileNode>> nodes_;
};

NodeShape Folder(std::string name, u8 state = 0, u64 cluster = 40) {
    return {.name = std::move(name), .id = cluster, .folder = true, .extraState = state};
}

NodeShape DeletedFile(std::string name, u64 size = kReportSize) {
    return {.name = std::move(name), .id = 300, .deleted = true, .size = size};
}

RecycledItemName Record(std::string path) {
    const std::size_t slash = path.rfind('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {std::move(path), std::move(name)};
}

// Marks filled as the scan fills them: one sector per recycle-bin record.
class Catalogue {
public:
    Catalogue() { marks_.EnsureBitmaps(64); }

    Catalogue& Add(std::u16string_view path, u64 size) {
        std::vector<u8> sector = testing::InfoRecordV2(path, size);
        sector.resize(512, 0);
        marks_.MarkScannedSector(next_++, sector);
        return *this;
    }
    const ContentMarks* marks() const { return &marks_; }

private:
    ContentMarks marks_;
    u64 next_ = 1;
};

// What the folder above Q3 is called after C:\Work\Q3\REPORT.DOC named the file below Q3.
struct AncestorCase {
    const char* label;
    std::string name;
    u8 state;
    u64 firstCluster;
    std::string expected;
};

void PrintTo(const AncestorCase& c, std::ostream* out) {
    *out << c.label;
}

class AncestorRepair : public ::testing::TestWithParam<AncestorCase> {};

TEST_P(AncestorRepair, NamesOnlyFoldersThatStandForTheRecordedOne) {
    const AncestorCase& c = GetParam();
    Tree tree;
    CFileNode* above = tree.Add(tree.root(), Folder(c.name, c.state, c.firstCluster));
    CFileNode* q3 = tree.Add(above, Folder("Q3"));
    CFileNode* file = tree.Add(q3, DeletedFile("#EPORT.DOC"));

    EXPECT_TRUE(RepairFromRecord(file, Record("C:\\Work\\Q3\\REPORT.DOC")));

    EXPECT_EQ(Tree::NameOf(file), "REPORT.DOC");
    EXPECT_EQ(Tree::NameOf(q3), "Q3");
    EXPECT_EQ(Tree::NameOf(above), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AncestorRepair,
    ::testing::Values(AncestorCase{"GeneratedFolder", "DIR4", kGenerated, 77, "Work"},
                      AncestorCase{"GeneratedUnderAnotherName", "Found1", kGenerated, 78, "Work"},
                      // A person's folders that merely begin like generated ones.
                      AncestorCase{"RealFolderDIRECTORY", "DIRECTORY", 0, 79, "DIRECTORY"},
                      AncestorCase{"DeletedFolderDirk", "Dirk", kStateDeleted, 80, "Dirk"},
                      // The lost-files folder stands for no directory of the path.
                      AncestorCase{"LostFilesFolder", "File Path Lost", kGenerated, 0xFFFFFFFF,
                                   "File Path Lost"},
                      AncestorCase{"DeletedLostFirstCharacter", "#ORK", kStateDeleted, 81, "Work"},
                      AncestorCase{"DeletedOtherTail", "#OOK", kStateDeleted, 82, "#OOK"},
                      // Agreeing after the first character is not enough for a name read whole.
                      AncestorCase{"LiveFolderBork", "Bork", 0, 83, "Bork"},
                      AncestorCase{"AlreadyRight", "WORK", 0, 84, "WORK"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RepairFromRecord, WithoutAConfirmedLevelOnlyTheFileIsNamed) {
    Tree tree;
    CFileNode* generated = tree.Add(tree.root(), Folder("DIR4", kGenerated, 77));
    CFileNode* file = tree.Add(generated, DeletedFile("#EPORT.DOC"));

    EXPECT_TRUE(RepairFromRecord(file, Record("C:\\Work\\Q3\\REPORT.DOC")));
    EXPECT_EQ(Tree::NameOf(file), "REPORT.DOC");
    EXPECT_EQ(Tree::NameOf(generated), "DIR4");
}

TEST(RepairFromRecord, TheDriveIsNoFolderAndTheVolumeRootIsNeverNamed) {
    Tree tree;
    // C: would be compared with the folder above "Work" if the walk went one level too far.
    CFileNode* top = tree.Add(tree.root(), Folder("DIR9", kGenerated, 90));
    CFileNode* work = tree.Add(top, Folder("Work"));
    CFileNode* file = tree.Add(work, DeletedFile("#EPORT.DOC"));
    RepairFromRecord(file, Record("C:\\Work\\REPORT.DOC"));
    EXPECT_EQ(Tree::NameOf(top), "DIR9");

    CFileNode* atRoot = tree.Add(tree.root(), DeletedFile("#EPORT.DOC"));
    RepairFromRecord(atRoot, Record("C:\\Work\\REPORT.DOC"));
    EXPECT_EQ(Tree::NameOf(atRoot), "REPORT.DOC");
    EXPECT_STREQ(tree.root()->properties->GetName(), "FAT32");
}

// Whether the record's name replaces the node's, by the two names.
struct FitCase {
    const char* label;
    std::string nodeName;
    std::string recordName;
    std::string expected;
    // The record is the node's, so its path is followed.
    bool fits;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.label;
}

class RecordFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RecordFit, ReplacesOnlyALostFirstCharacter) {
    const FitCase& c = GetParam();
    Tree tree;
    CFileNode* generated = tree.Add(tree.root(), Folder("DIR4", kGenerated, 77));
    CFileNode* q3 = tree.Add(generated, Folder("Q3"));
    CFileNode* file = tree.Add(q3, DeletedFile(c.nodeName));

    RepairFromRecord(file, Record("C:\\Work\\Q3\\" + c.recordName));

    EXPECT_EQ(Tree::NameOf(file), c.expected);
    EXPECT_EQ(Tree::NameOf(generated), c.fits ? "Work" : "DIR4");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFit,
    ::testing::Values(FitCase{"CaseIgnored", "#eport.doc", "REPORT.DOC", "REPORT.DOC", true},
                      // The first character is one character of several bytes, on either side.
                      FitCase{"MultiByteFirstCharacter", "#RGER.TXT", "\xC3\x84RGER.TXT",
                              "\xC3\x84RGER.TXT", true},
                      FitCase{"MultiByteInTheNode", "\xC3\x84rger.txt", "\xC3\x84RGER.TXT",
                              "\xC3\x84rger.txt", true},
                      FitCase{"OtherTail", "#EPORT.DOC", "REPORT.DOCX", "#EPORT.DOC", false},
                      // A name read whole is another file's when its first character differs.
                      FitCase{"IntactOtherName", "BOOK1.XLS", "COOK1.XLS", "BOOK1.XLS", false},
                      FitCase{"SingleCharacterNames", "#", "A", "#", false},
                      FitCase{"SingleMultiByteCharacter", "#", "\xC3\x84", "#", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RepairFromRecord, AnIntactNameStillNamesItsGeneratedFolders) {
    Tree tree;
    CFileNode* generated = tree.Add(tree.root(), Folder("DIR4", kGenerated, 77));
    CFileNode* q3 = tree.Add(generated, Folder("Q3"));
    CFileNode* file = tree.Add(q3, DeletedFile("Quarterly report.doc"));

    EXPECT_FALSE(RepairFromRecord(file, Record("C:\\Work\\Q3\\Quarterly report.doc")));
    EXPECT_EQ(Tree::NameOf(generated), "Work");
}

TEST(NameRepair, AppliesTheRecordsOfTheNodesSizeLastOneWinning) {
    Catalogue catalogue;
    catalogue.Add(u"C:\\Work\\Q3\\REPORT.DOC", kReportSize)
        .Add(u"C:\\Home\\Q3\\XEPORT.DOC", kReportSize)
        .Add(u"C:\\Else\\Q3\\REPORT.DOC", kReportSize + 1)
        .Add(u"C:\\Work\\Q3\\OTHER.DOC", kReportSize);
    const NameRepair repair(catalogue.marks());
    ASSERT_FALSE(repair.empty());

    Tree tree;
    CFileNode* generated = tree.Add(tree.root(), Folder("DIR4", kGenerated, 77));
    CFileNode* q3 = tree.Add(generated, Folder("Q3"));
    CFileNode* file = tree.Add(q3, DeletedFile("#EPORT.DOC"));
    CFileNode* otherSize = tree.Add(q3, DeletedFile("#EPORT.DOC", kReportSize + 2));
    CFileNode* empty = tree.Add(q3, DeletedFile("#EPORT.DOC", 0));

    EXPECT_TRUE(repair.RepairNames(file));
    EXPECT_EQ(Tree::NameOf(file), "XEPORT.DOC");
    // A generated folder stays generated once named: the second record names it again.
    EXPECT_EQ(Tree::NameOf(generated), "Home");

    EXPECT_FALSE(repair.RepairNames(otherSize));
    EXPECT_EQ(Tree::NameOf(otherSize), "#EPORT.DOC");
    EXPECT_FALSE(repair.RepairNames(empty));
    EXPECT_FALSE(repair.RepairNames(nullptr));
}

TEST(NameRepair, RepairsNothingWithoutMarksOrRecords) {
    Tree tree;
    CFileNode* file = tree.Add(tree.root(), DeletedFile("#EPORT.DOC"));
    EXPECT_TRUE(NameRepair(nullptr).empty());
    EXPECT_FALSE(NameRepair(nullptr).RepairNames(file));
    Catalogue none;
    EXPECT_FALSE(NameRepair(none.marks()).RepairNames(file));
    EXPECT_EQ(Tree::NameOf(file), "#EPORT.DOC");
}

}  // namespace
}  // namespace fatsift
