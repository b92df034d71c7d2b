/*
 * Exercises the file tree nodes and the volume nodes built on them: linking, naming, geometry
 * lookup, cloning, selection counters and archive records. Trees are assembled by a helper that
 * owns the nodes, because the nodes themselves only point at each other. Selection tests let
 * toggles adjust counters on the root and compare these with a full recount. Record tests save
 * into an in-memory archive, compare the bytes with a fixed layout, and load whole, cut and
 * oversized records. A volume's record starts with the 34-byte record of a plain node and ends
 * with the records of its sub-file-systems.
 */
#include "fatsift/file_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_archive.h"
#include "support/slot_index.h"

namespace fatsift {
namespace {

using testing::MemoryArchive;
using testing::SlotIndex;
using Bytes = std::vector<u8>;

// The caller hands the result to SetProperties, after which the node holds the single reference;
// the object goes away with the last node that shares it.
CFATFileProperties* NewProperties(const char* name, u16 attributes, u64 size = 0) {
    auto* p = new CFATFileProperties;
    p->SetName(name);
    p->SetAttributes(attributes);
    p->SetSize(size);
    return p;
}

// Owns the nodes of a test tree (nodes never destroy their children).
class Tree {
public:
    // A null name leaves the node without properties, a state several tests need, and a null
    // parent makes it the root of a tree of its own. Node can be a derived class, since deleting
    // through CFileNode uses the virtual destructor.
    template <typename Node = CFileNode>
    Node* Add(CFileNode* parent, const char* name, u16 attributes, u64 size = 0) {
        auto node = std::make_unique<Node>();
        if (name != nullptr) {
            node->SetProperties(NewProperties(name, attributes, size));
        }
        // Taken before the move, which leaves node empty. The object itself stays where it is, so
        // the links made by AddChild remain valid when the vector grows.
        Node* raw = node.get();
        nodes_.push_back(std::move(node));
        if (parent != nullptr) {
            parent->AddChild(raw);
        }
        return raw;
    }

private:
    std::vector<std::unique_ptr<CFileNode>> nodes_;
};

// Follows the sibling links from the head, so the names come out in link order, not in the order
// the children were added.
std::vector<std::string> ChildNames(const CFileNode& node) {
    std::vector<std::string> names;
    for (const CFileNode* c = node.firstChild; c != nullptr; c = c->nextSibling) {
        names.emplace_back(c->DisplayName());
    }
    return names;
}

// Fails the test if saving does not report 1, but still returns the bytes written so far, so the
// caller's comparison shows how far it got.
Bytes Saved(const CFileNode& node) {
    MemoryArchive archive;
    EXPECT_EQ(node.Save(&archive), 1u);
    return archive.bytes;
}

TEST(FileNode, SlotsKeepTheirPositions) {
    // Slot 6 is the destructor and takes two entries: slot k > 6 sits at entry k + 1.
    using N = CFileNode;
    using F = CFileSystemNode;
    // Clone and Load are looked up through the derived class as well and must land on the base's
    // entries 0 and 5: they override those slots and do not open new ones. The volume-only methods
    // follow after the destructor.
    struct Case {
        const char* name;
        std::size_t actual;
        std::size_t expected;
    } cases[] = {
        {"Clone", SlotIndex(&N::Clone), 0},
        {"IsFileSystemNode", SlotIndex(&N::IsFileSystemNode), 1},
        {"GetClusterGeometry", SlotIndex(&N::GetClusterGeometry), 2},
        {"GetFileSystemType", SlotIndex(&N::GetFileSystemType), 3},
        {"Save", SlotIndex(&N::Save), 4},
        {"Load", SlotIndex(&N::Load), 5},
        {"fs Clone", SlotIndex(&F::Clone), 0},
        {"fs Load", SlotIndex(&F::Load), 5},
        {"SetClusterGeometry", SlotIndex(&F::SetClusterGeometry), 7 + 1},
        {"SetFileSystemType", SlotIndex(&F::SetFileSystemType), 8 + 1},
        {"GetHostBlock", SlotIndex(&F::GetHostBlock), 9 + 1},
        {"SetHostBlock", SlotIndex(&F::SetHostBlock), 10 + 1},
        {"ToggleCheckState", SlotIndex(&F::ToggleCheckState), 11 + 1},
        {"ForwardToProperties", SlotIndex(&F::ForwardToProperties), 12 + 1},
        {"GetSelectionStatistics", SlotIndex(&F::GetSelectionStatistics), 13 + 1},
        {"RecomputeSelectionStatistics", SlotIndex(&F::RecomputeSelectionStatistics), 14 + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(FileNode, Defaults) {
    CFileNode node;
    EXPECT_EQ(node.parentId, ~u64{0});
    EXPECT_EQ(node.id, ~u64{0});
    // 0xFFFF stands for no sub-file-system. Zero could not serve as the default, because it is a
    // valid index into the list.
    EXPECT_EQ(node.subFileSystemIndex, 0xFFFF);
    EXPECT_EQ(node.hostIndex, 0xFFFF);
    EXPECT_EQ(node.checkState, CheckState::Unchecked);
    EXPECT_EQ(node.flags, 0);
    // Bit 1 of flags3 is set from the start, so tests that need the field clear have to zero it
    // themselves.
    EXPECT_EQ(node.flags3, 0x02);
    EXPECT_STREQ(node.DisplayName(), "");

    CFileSystemNode fs;
    // 13 is also what GetFileSystemType reports for a node outside any volume. It has no name in
    // the type table, so a clone of such a volume gets no properties.
    EXPECT_EQ(fs.fileSystemType, 13u);
    EXPECT_EQ(fs.volumeName, nullptr);
    EXPECT_EQ(fs.hostByte2, '*');
    // Two of the six words start out nonzero. The load test relies on this: word 4 is not in the
    // record, so it must still be 35 afterwards.
    const u32 words[6] = {0, 0, 0, 56, 35, 0};
    EXPECT_EQ(std::memcmp(fs.hostWords, words, sizeof words), 0);
    EXPECT_EQ(fs.IsFileSystemNode(), 1u);
    EXPECT_EQ(node.IsFileSystemNode(), 0u);
}

// Each new child goes in front of the earlier ones: adding A, B, C gives C, B, A. Linking also
// sets the child's parent pointer, its parentId and savedNext.
TEST(FileNode, AddChildInsertsAtTheHead) {
    Tree tree;
    CFileNode* parent = tree.Add(nullptr, "P", 0x10);
    // Has to be set before children are added, because AddChild copies the parent's id into the
    // child at that moment.
    parent->id = 42;
    CFileNode* a = tree.Add(parent, "A", 0);
    // The parent had no child yet, so there is no former first child to remember.
    EXPECT_EQ(a->savedNext, nullptr);
    CFileNode* b = tree.Add(parent, "B", 0);
    CFileNode* c = tree.Add(parent, "C", 0);
    EXPECT_EQ(ChildNames(*parent), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(b->savedNext, a);  // the parent's former first child
    EXPECT_EQ(c->parent, parent);
    EXPECT_EQ(c->parentId, 42u);

    // A child that still has a sibling link remembers that one.
    CFileNode other;
    CFileNode* d = tree.Add(nullptr, "D", 0);
    // A leftover link takes precedence for savedNext. nextSibling is still overwritten with the
    // old head c, since the node would otherwise cut the parent's other children off the list.
    d->nextSibling = &other;
    parent->AddChild(d);
    EXPECT_EQ(d->savedNext, &other);
    EXPECT_EQ(d->nextSibling, c);

    // A null child is ignored and the head stays as it was.
    parent->AddChild(nullptr);
    EXPECT_EQ(parent->firstChild, d);
}

// Any one of three things makes a directory: attribute bit 0x10, the force flag, or being a volume
// node. The last holds even without properties, while a plain node without properties counts as a
// file.
TEST(FileNode, IsDirectory) {
    Tree tree;
    CFileNode* plain = tree.Add(nullptr, "f", 0x20);
    CFileNode* folder = tree.Add(nullptr, "d", 0x10);
    CFileNode* bare = tree.Add(nullptr, nullptr, 0);
    CFileNode* forced = tree.Add(nullptr, "f", 0);
    forced->SetFlag(kNodeFlagForceDirectory, true);
    CFileSystemNode* root = tree.Add<CFileSystemNode>(nullptr, nullptr, 0);
    EXPECT_FALSE(plain->IsDirectory());
    EXPECT_TRUE(folder->IsDirectory());
    EXPECT_FALSE(bare->IsDirectory());
    EXPECT_TRUE(forced->IsDirectory());
    EXPECT_TRUE(root->IsDirectory());
}

TEST(FileNode, DisplayNamePrefersTheOverride) {
    Tree tree;
    CFileNode* node = tree.Add(nullptr, "#ELETED.TXT", 0);
    EXPECT_STREQ(node->DisplayName(), "#ELETED.TXT");
    node->SetNameOverride("DELETED.TXT");
    EXPECT_STREQ(node->DisplayName(), "DELETED.TXT");
    // Null removes the override, which brings the name from the properties back; the properties
    // were never changed by it.
    node->SetNameOverride(nullptr);
    EXPECT_STREQ(node->DisplayName(), "#ELETED.TXT");
}

// The file sits two levels below the volume, so the lookup has to climb past the folder. At the
// volume, the index of the starting node decides whether the volume's own values or those of a
// sub-file-system are used.
TEST(FileNode, GeometryComesFromTheOwningFileSystemNode) {
    Tree tree;
    auto* root = tree.Add<CFileSystemNode>(nullptr, "FAT32", 0x10);
    root->SetClusterGeometry(2048, 8);
    root->SetFileSystemType(kFat32);
    root->subFileSystems.push_back(std::make_unique<CFileSystemNode>());
    root->subFileSystems[0]->SetClusterGeometry(99, 4);
    root->subFileSystems[0]->SetFileSystemType(kFat16);
    // A null entry keeps its place in the list, so index 1 is in range but has nothing to offer.
    root->subFileSystems.push_back(nullptr);
    CFileNode* folder = tree.Add(root, "dir", 0x10);
    CFileNode* file = tree.Add(folder, "f", 0);

    // Only index 0 leads to a usable entry, giving 99 and 4. Index 1 hits the null entry and index
    // 2 equals the list size, so both fall back to the volume's 2048 and 8 and to its type.
    struct Case {
        const char* name;
        u16 index;
        u64 dataStart;
        u32 perCluster;
        u32 type;
    } cases[] = {
        {"own file system", 0xFFFF, 2048, 8, kFat32},
        {"sub-file-system entry", 0, 99, 4, kFat16},
        {"empty entry", 1, 2048, 8, kFat32},
        {"beyond the list", 2, 2048, 8, kFat32},
    };
    for (const Case& c : cases) {
        file->subFileSystemIndex = c.index;
        // Starts at 1, which no case expects, so an output left unwritten shows up.
        u64 dataStart = 1;
        u32 perCluster = 1;
        EXPECT_EQ(file->GetClusterGeometry(&dataStart, &perCluster), 1u) << c.name;
        EXPECT_EQ(dataStart, c.dataStart) << c.name;
        EXPECT_EQ(perCluster, c.perCluster) << c.name;
        EXPECT_EQ(file->GetFileSystemType(), c.type) << c.name;
    }

    CFileNode* outside = tree.Add(nullptr, "lone", 0);
    u64 dataStart = 1;
    u32 perCluster = 1;
    // Without a volume above it the call returns 0 but still writes both outputs as zero, so
    // callers do not see their old contents.
    EXPECT_EQ(outside->GetClusterGeometry(&dataStart, &perCluster), 0u);
    EXPECT_EQ(dataStart, 0u);
    EXPECT_EQ(perCluster, 0u);
    EXPECT_EQ(outside->GetFileSystemType(), 13u);
    // Either way the outputs are optional: null pointers are skipped.
    EXPECT_EQ(outside->GetClusterGeometry(nullptr, nullptr), 0u);
}

// Sets every field of a plain node to a value of its own.
void FillNode(CFileNode& n) {
    // Different values per field make a swapped or skipped copy visible. Values equal to a default
    // would hide a field that was not copied.
    n.propertiesTag = 0x7001;
    n.id = 0x7002;
    n.parentId = 0x7003;
    n.hostValue = 0x7004;
    n.subFileSystemIndex = 5;
    n.hostIndex = 6;
    n.hostCode = 7;
    n.checkState = CheckState::Checked;
    n.hostKind = 2;
    n.flags = 0xFF;
    n.flags2 = 0x05;  // bits 0 and 2
    n.hostData1 = 0x7008;
    n.hostData2 = 0x7009;
    n.deviceBaseSector = 0x700A;
    n.hostData3 = 0x700B;
    n.flags3 = 0x03;
    n.SetNameOverride("override");
}

// A plain clone is a detached node: it shares the properties and takes a fixed set of fields,
// while tree links, check state and name override start afresh. A field added to the node needs a
// decision here on whether it is copied.
TEST(FileNode, CloneTakesExactlyTheListedFields) {
    Tree tree;
    CFileNode* parent = tree.Add(nullptr, "P", 0x10);
    CFileNode* node = tree.Add(parent, "file.txt", 0x20, 10);
    // Parent and child give the source non-null links, so the null links expected in the copy mean
    // something.
    tree.Add(node, "child", 0);
    FillNode(*node);
    std::unique_ptr<CFileNode> copy(node->Clone());

    EXPECT_EQ(copy->properties, node->properties);
    // Both nodes point at one properties object and each holds a reference, so a change made
    // through one is seen through the other.
    EXPECT_EQ(node->properties->ReferenceCount(), 2u);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->firstChild, nullptr);
    EXPECT_EQ(copy->nextSibling, nullptr);
    EXPECT_EQ(copy->savedNext, nullptr);
    EXPECT_EQ(copy->propertiesTag, 0x7001u);
    EXPECT_EQ(copy->id, 0x7002u);
    EXPECT_EQ(copy->parentId, 0x7003u);
    EXPECT_EQ(copy->hostValue, 0x7004u);
    EXPECT_EQ(copy->subFileSystemIndex, 5);
    EXPECT_EQ(copy->hostIndex, 6);
    EXPECT_EQ(copy->hostCode, 0);
    EXPECT_EQ(copy->checkState, CheckState::Unchecked);
    EXPECT_EQ(copy->hostKind, 0);
    // 0xFF without bits 4 and 5, which are not carried over.
    EXPECT_EQ(copy->flags, 0xCF);
    // From 0x05, bit 2 is kept and bit 0 dropped, while bit 1 comes out set although the source
    // has it clear.
    EXPECT_EQ(copy->flags2, 0x06);
    EXPECT_EQ(copy->hostData1, 0x7008u);
    EXPECT_EQ(copy->hostData2, 0x7009u);
    EXPECT_EQ(copy->deviceBaseSector, 0u);
    EXPECT_EQ(copy->hostData3, 0x700Bu);
    EXPECT_EQ(copy->flags3, 0x03);
    EXPECT_EQ(copy->nameOverride, nullptr);

    // Destroying the copy gives back only its own reference; the name must still be readable
    // through the original.
    copy.reset();
    EXPECT_EQ(node->properties->ReferenceCount(), 1u);
    EXPECT_STREQ(node->properties->GetName(), "file.txt");
}

// Unlike a plain clone, a volume clone does not share properties. It makes new ones named after
// the file system type, which is why "original" turns into "FAT16" and the size 5 into 0.
TEST(FileSystemNode, CloneMakesFreshPropertiesAndCopiesTheVolume) {
    CFileSystemNode root;
    auto* props = NewProperties("original", 0x10);
    props->SetSize(5);
    root.SetProperties(props);
    FillNode(root);
    root.fileSystemType = kFat16;
    root.SetClusterGeometry(63, 16);
    root.SetVolumeName("DATA");
    root.statistics.fileCount = 3;
    // The last byte of the 264-byte block, so a copy that stops short is caught.
    root.hostBlock[263] = 0xAB;
    for (u32 i = 0; i < 6; ++i) {
        root.hostWords[i] = 100 + i;
    }
    root.hostData4 = 4;
    root.hostData5 = 5;
    root.hostByte0 = 1;
    root.hostByte1 = 2;
    root.hostByte2 = 3;

    std::unique_ptr<CFileSystemNode> copy(root.Clone());
    ASSERT_NE(copy->properties, nullptr);
    EXPECT_NE(copy->properties, root.properties);
    EXPECT_STREQ(copy->properties->GetName(), "FAT16");
    EXPECT_EQ(copy->properties->GetAttributes(), 0x10);
    EXPECT_EQ(copy->properties->GetSize(), 0u);
    EXPECT_EQ(root.properties->ReferenceCount(), 1u);
    EXPECT_EQ(copy->propertiesTag, 0x7001u);
    EXPECT_EQ(copy->id, 0x7002u);
    EXPECT_EQ(copy->parentId, 0x7003u);
    EXPECT_EQ(copy->statistics.fileCount, 3u);
    EXPECT_EQ(copy->hostBlock[263], 0xAB);
    EXPECT_EQ(copy->dataStartSector, 63u);
    EXPECT_EQ(copy->sectorsPerCluster, 16u);
    EXPECT_EQ(copy->fileSystemType, kFat16);
    EXPECT_STREQ(copy->volumeName.get(), "DATA");
    // The text is equal but the buffers differ, as each volume frees its own name.
    EXPECT_NE(copy->volumeName.get(), root.volumeName.get());
    EXPECT_EQ(copy->volumeNameLength, 4u);
    EXPECT_EQ(copy->hostWords[5], 105u);
    EXPECT_EQ(copy->hostData4, 4u);
    EXPECT_EQ(copy->hostData5, 5u);
    // hostByte0 was 1 in the source and is left at 0, while its two neighbours are copied.
    EXPECT_EQ(copy->hostByte0, 0);
    EXPECT_EQ(copy->hostByte1, 2);
    EXPECT_EQ(copy->hostByte2, 3);
    EXPECT_EQ(copy->flags, 0x80);  // only bit 7
    // A plain pointer back to the node the copy was made from; it does not keep that node alive.
    EXPECT_EQ(copy->source, &root);
    // Node fields that a volume copy does not take.
    EXPECT_EQ(copy->hostValue, 0u);
    EXPECT_EQ(copy->subFileSystemIndex, 0xFFFF);
    EXPECT_EQ(copy->flags3, 0x02);
    EXPECT_EQ(copy->nameOverride, nullptr);
}

// Types 0 to 10 have a name, and that name goes into the clone's new properties. Type 11 and the
// default 13 have none, so those clones get no properties even though the source has some.
TEST(FileSystemNode, ClonePropertiesFollowTheTypeTable) {
    struct Case {
        u32 type;
        const char* name;  // null: the copy has no properties
    } cases[] = {{0, "FAT12"}, {1, "FAT16"},  {2, "FAT32"}, {3, "NTFS"},    {4, "EXT2"},
                 {5, "EXT3"},  {6, "RAW"},    {7, "EXFAT"}, {8, "HFSPLUS"}, {9, "EXT4"},
                 {10, "ReFS"}, {11, nullptr}, {13, nullptr}};
    for (const Case& c : cases) {
        CFileSystemNode root;
        root.SetProperties(NewProperties("x", 0));
        root.SetFileSystemType(c.type);
        std::unique_ptr<CFileSystemNode> copy(root.Clone());
        if (c.name == nullptr) {
            EXPECT_EQ(copy->properties, nullptr) << c.type;
        } else {
            ASSERT_NE(copy->properties, nullptr) << c.type;
            EXPECT_STREQ(copy->properties->GetName(), c.name);
        }
    }
    // A type with a name is not enough either: if the source has no properties, neither does the
    // clone.
    CFileSystemNode bare;
    bare.SetFileSystemType(kFat32);
    EXPECT_EQ(std::unique_ptr<CFileSystemNode>(bare.Clone())->properties, nullptr);
}

// Cloning goes down through nested sub-file-systems and makes a new node for each, so the two
// volumes own separate trees. The null entry is copied as null, which keeps the indexes held in
// subFileSystemIndex pointing at the same places.
TEST(FileSystemNode, CloneHoldsItsOwnSubFileSystemCopies) {
    auto root = std::make_unique<CFileSystemNode>();
    root->subFileSystems.push_back(std::make_unique<CFileSystemNode>());
    root->subFileSystems[0]->SetVolumeName("inner");
    root->subFileSystems[0]->subFileSystems.push_back(std::make_unique<CFileSystemNode>());
    root->subFileSystems.push_back(nullptr);
    CFileSystemNode* inner = root->subFileSystems[0].get();

    std::unique_ptr<CFileSystemNode> copy(root->Clone());
    ASSERT_EQ(copy->subFileSystems.size(), 2u);
    ASSERT_NE(copy->subFileSystems[0], nullptr);
    EXPECT_NE(copy->subFileSystems[0].get(), inner);
    // Each copied entry points back to its own original, not to the volume at the top.
    EXPECT_EQ(copy->subFileSystems[0]->source, inner);
    EXPECT_STREQ(copy->subFileSystems[0]->volumeName.get(), "inner");
    EXPECT_EQ(copy->subFileSystems[0]->subFileSystems.size(), 1u);
    EXPECT_EQ(copy->subFileSystems[1], nullptr);
    // Either may go first; the sanitizer build catches any shared ownership.
    root.reset();
    // The name is read after the original is gone. source is left alone here, because the node it
    // points to no longer exists.
    EXPECT_STREQ(copy->subFileSystems[0]->volumeName.get(), "inner");
}

// The limit counts bytes without the terminator. The cut never splits a UTF-8 character: with 399
// letters and a 2-byte character, byte 400 would be only its first half, so the kept length is
// 399.
TEST(FileSystemNode, SetVolumeNameKeepsAtMost400Bytes) {
    struct Case {
        const char* name;
        std::string text;
        u32 length;
    } cases[] = {
        {"short", "DATA", 4},
        {"500 bytes", std::string(500, 'v'), 400},
        {"exactly 400", std::string(400, 'v'), 400},
        // A 2-byte character straddling byte 400 is left out whole.
        {"character at the cut", std::string(399, 'v') + "\xC3\xA9" + "zz", 399},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        CFileSystemNode fs;
        // Starting from an existing name shows that a new one replaces it, also when the new one
        // is empty.
        fs.SetVolumeName("old");
        fs.SetVolumeName(c.text.c_str());
        EXPECT_EQ(fs.volumeNameLength, c.length) << c.name;
        // An empty string still gives a buffer of length 0; only null removes the name altogether.
        ASSERT_NE(fs.volumeName, nullptr) << c.name;
        // Building a string from the bare pointer also needs the buffer to be terminated right
        // after the kept bytes.
        EXPECT_EQ(std::string(fs.volumeName.get()), c.text.substr(0, c.length)) << c.name;
    }
    CFileSystemNode fs;
    fs.SetVolumeName("old");
    fs.SetVolumeName(nullptr);
    EXPECT_EQ(fs.volumeName, nullptr);
    EXPECT_EQ(fs.volumeNameLength, 0u);
}

TEST(FileSystemNode, HostBlockStatisticsAndForwarding) {
    CFileSystemNode fs;
    u8 block[264];
    for (int i = 0; i < 264; ++i) {
        // The cast wraps after 255, so the last eight bytes repeat 0 to 7.
        block[i] = static_cast<u8>(i);
    }
    EXPECT_EQ(fs.SetHostBlock(block), 1u);
    u8 out[264] = {};
    EXPECT_EQ(fs.GetHostBlock(out), 1u);
    EXPECT_EQ(std::memcmp(out, block, sizeof block), 0);
    EXPECT_EQ(fs.GetHostBlock(nullptr), 0u);
    EXPECT_EQ(fs.SetHostBlock(nullptr), 0u);

    fs.statistics.checkedBytes = 0x1122334455667788;
    u8 stats[40] = {};
    EXPECT_EQ(fs.GetSelectionStatistics(stats), 1u);
    // checkedBytes sits at offset 16, behind two 4-byte counts and the 8-byte total. The bytes are
    // expected in little-endian order, so 0x88 comes first and 0x11 last, at 23. The buffer must
    // hold the full 40 bytes.
    EXPECT_EQ(stats[16], 0x88);
    EXPECT_EQ(stats[23], 0x11);

    Tree tree;
    CFileNode* withProperties = tree.Add(nullptr, "f", 0);
    CFileNode* without = tree.Add(nullptr, nullptr, 0);
    // The result tells whether there were properties to forward to: 1 with them, 0 for a node
    // without them or for null.
    EXPECT_EQ(fs.ForwardToProperties(withProperties, 3, 4), 1u);
    EXPECT_EQ(fs.ForwardToProperties(without, 3, 4), 0u);
    EXPECT_EQ(fs.ForwardToProperties(nullptr, 3, 4), 0u);
}

// --- Selection ---

// root (fs)
//   docs/            a.txt (100), b.bin (200, compressed), deep/ c.sys (300, 0x40)
//   e.txt (50)
//   empty/
class SelectionTree : public ::testing::Test {
public:
    // Also called again inside a test to start over: it builds a new tree and repoints the
    // members, while the earlier nodes stay owned by tree until the fixture ends. The recount
    // comes last, since toggling adjusts the counters and needs a correct starting point.
    void SetUp() override {
        root = tree.Add<CFileSystemNode>(nullptr, "FAT32", 0x10);
        docs = tree.Add(root, "docs", 0x10);
        a = tree.Add(docs, "a.txt", 0x20, 100);
        b = tree.Add(docs, "b.bin", 0x820, 200);
        deep = tree.Add(docs, "deep", 0x10);
        c = tree.Add(deep, "c.sys", 0x40, 300);
        e = tree.Add(root, "e.txt", 0x20, 50);
        empty = tree.Add(root, "empty", 0x10);
        root->RecomputeSelectionStatistics();
    }

    // Recounts on the root and then puts the running counters back. Without that, the recount
    // would repair any drift and the following steps would no longer test the adjustments alone.
    SelectionStatistics Fresh() {
        const SelectionStatistics kept = root->statistics;
        root->RecomputeSelectionStatistics();
        const SelectionStatistics fresh = root->statistics;
        root->statistics = kept;
        return fresh;
    }

    Tree tree;
    CFileSystemNode* root = nullptr;
    CFileNode *docs = nullptr, *a = nullptr, *b = nullptr, *deep = nullptr, *c = nullptr,
              *e = nullptr, *empty = nullptr;
};

// The recount reads the state of files and skips directories: a and b give 2 checked files and 100
// + 200 = 300 bytes, and docs adds nothing although it is Partial. States are set by hand here, so
// nothing but the recount can have changed the counters.
TEST_F(SelectionTree, RecomputeCountsFilesAndLeavesStatesAlone) {
    a->checkState = CheckState::Checked;
    b->checkState = CheckState::Checked;
    docs->checkState = CheckState::Partial;
    root->RecomputeSelectionStatistics();
    const SelectionStatistics& s = root->statistics;
    EXPECT_EQ(s.fileCount, 4u);
    EXPECT_EQ(s.checkedFileCount, 2u);
    EXPECT_EQ(s.totalBytes, 650u);
    EXPECT_EQ(s.checkedBytes, 300u);
    EXPECT_EQ(s.compressedFileCount, 1u);
    EXPECT_EQ(s.checkedCompressedFileCount, 1u);
    EXPECT_EQ(s.attribute40FileCount, 1u);
    EXPECT_EQ(s.checkedAttribute40FileCount, 0u);
    EXPECT_EQ(docs->checkState, CheckState::Partial);
    EXPECT_EQ(c->checkState, CheckState::Unchecked);
}

TEST_F(SelectionTree, ToggleChecksAndUnchecksSubtrees) {
    // With 0 as second argument the state goes down the whole subtree and then up through the
    // parents. The root ends up Partial because e and empty stay unchecked.
    root->ToggleCheckState(docs, 0);
    for (CFileNode* n : {docs, a, b, deep, c}) {
        EXPECT_EQ(n->checkState, CheckState::Checked) << n->DisplayName();
    }
    EXPECT_EQ(root->checkState, CheckState::Partial);
    EXPECT_EQ(e->checkState, CheckState::Unchecked);

    root->ToggleCheckState(a, 0);  // one of docs' children unchecked
    EXPECT_EQ(a->checkState, CheckState::Unchecked);
    // b and deep are still checked, so docs is neither fully checked nor unchecked.
    EXPECT_EQ(docs->checkState, CheckState::Partial);

    root->ToggleCheckState(docs, 0);  // partly checked: checks all
    EXPECT_EQ(a->checkState, CheckState::Checked);
    root->ToggleCheckState(docs, 0);  // fully checked: unchecks all
    for (CFileNode* n : {docs, a, b, deep, c}) {
        EXPECT_EQ(n->checkState, CheckState::Unchecked) << n->DisplayName();
    }
    EXPECT_EQ(root->checkState, CheckState::Unchecked);

    root->ToggleCheckState(c, 0);  // the only child of deep
    // A parent takes its state from its children: with its only child checked, deep becomes
    // Checked. docs has a and b unchecked beside it and becomes Partial.
    EXPECT_EQ(deep->checkState, CheckState::Checked);
    EXPECT_EQ(docs->checkState, CheckState::Partial);
    root->ToggleCheckState(c, 0);
    EXPECT_EQ(deep->checkState, CheckState::Unchecked);
    EXPECT_EQ(docs->checkState, CheckState::Unchecked);

    // A nonzero second argument changes just the given node: the root stays Unchecked although one
    // of its children is now checked.
    EXPECT_EQ(root->ToggleCheckState(e, 1), 1u);  // only itself
    EXPECT_EQ(e->checkState, CheckState::Checked);
    EXPECT_EQ(root->checkState, CheckState::Unchecked);
    EXPECT_EQ(root->ToggleCheckState(nullptr, 0), 0u);
}

// After a toggle the adjusted counters must equal what a full recount gives. The hard cases are
// folders with mixed contents: when b is already checked, toggling docs must add only a and c, or
// b would count twice.
TEST_F(SelectionTree, ToggleKeepsCheckedCountersEqualToARecount) {
    const struct Sequence {
        const char* name;
        // Member pointers rather than node pointers, because SetUp replaces the nodes between
        // sequences; each one is resolved against the current tree when used.
        std::vector<CFileNode * SelectionTree::*> toggles;
    } sequences[] = {
        {"one file", {&SelectionTree::a}},
        {"folder then file in it", {&SelectionTree::docs, &SelectionTree::b}},
        {"file then its folder", {&SelectionTree::b, &SelectionTree::docs}},
        {"whole volume twice",
         {&SelectionTree::empty, &SelectionTree::e, &SelectionTree::c, &SelectionTree::docs,
          &SelectionTree::a, &SelectionTree::docs}},
        {"deep and back",
         {&SelectionTree::c, &SelectionTree::deep, &SelectionTree::deep, &SelectionTree::c,
          &SelectionTree::docs}},
        {"empty folder", {&SelectionTree::empty, &SelectionTree::e}},
    };
    for (const Sequence& sequence : sequences) {
        SetUp();
        for (std::size_t i = 0; i < sequence.toggles.size(); ++i) {
            root->ToggleCheckState(this->*sequence.toggles[i], 0);
            EXPECT_EQ(root->statistics, Fresh()) << sequence.name << " after step " << i;
        }
    }
    // Toggling the volume itself: the root's own counters are adjusted directly.
    SetUp();
    // Checks all four files: 100 + 200 + 300 + 50 = 650 bytes.
    root->ToggleCheckState(root, 0);
    EXPECT_EQ(root->statistics.checkedFileCount, 4u);
    EXPECT_EQ(root->statistics.checkedBytes, 650u);
    EXPECT_EQ(root->statistics, Fresh());
    root->ToggleCheckState(a, 0);
    EXPECT_EQ(root->statistics, Fresh());
    // Unchecking a left the root Partial, so this toggle checks what is missing and brings the
    // count from 3 back to 4. The next one finds everything checked and clears it.
    root->ToggleCheckState(root, 0);
    EXPECT_EQ(root->statistics.checkedFileCount, 4u);
    root->ToggleCheckState(root, 0);
    EXPECT_EQ(root->statistics.checkedFileCount, 0u);
    EXPECT_EQ(root->statistics, Fresh());
}

// --- Records ---

TEST(FileNodeRecord, FieldByField) {
    CFileNode node;
    node.id = 0x0102030405060708;
    node.parentId = 0x1112131415161718;
    node.flags3 = 0x03;
    node.flags = 0x83;  // bits 0, 1 and 7
    node.hostValue = 0xA1A2A3A4;
    node.hostIndex = 0xB1B2;
    node.subFileSystemIndex = 0xC1C2;
    node.hostCode = 0xD1D2;
    node.hostKind = 2;
    node.flags2 = 0x06;
    const Bytes expected = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // id
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // parentId
        1,    1,    1,                                   // flags3 bit 0, flags bits 1 and 0
        0xA4, 0xA3, 0xA2, 0xA1,                          // hostValue
        1,                                               // flags bit 7
        0xB2, 0xB1, 0xC2, 0xC1, 0xD2, 0xD1,              // hostIndex, sub index, hostCode
        4,                                               // hostKind 2 stored as 4
        1,    1,    1,                                   // bit 7 again, flags2 bits 1 and 2
    };
    EXPECT_EQ(Saved(node), expected);

    CFileNode loaded;
    MemoryArchive archive(expected);
    ASSERT_EQ(loaded.Load(&archive), 1u);
    // The conversion is one way: 2 is written as 4, and 4 is read back as 4. That is why hostKind
    // is set to 4 below before the two records are compared.
    EXPECT_EQ(loaded.hostKind, 4);
    EXPECT_EQ(loaded.flags, 0x83);
    EXPECT_EQ(loaded.flags2, 0x06);
    EXPECT_EQ(loaded.flags3, 0x03);
    node.hostKind = 4;
    EXPECT_EQ(Saved(loaded), Saved(node));
}

// Loading replaces single bits, not whole flag bytes: 0xFF & ~0x83 = 0x7C. Bits and fields that
// the record does not hold keep the target's values, so loading into a used node does not reset
// it.
TEST(FileNodeRecord, OnlyRecordedBitsAndFieldsChangeOnLoad) {
    CFileNode source;  // everything clear
    // The default 0x02 is cleared, to show that bit 1 of the target does not come from the record.
    source.flags3 = 0;
    CFileNode target;
    target.flags = 0xFF;
    target.flags2 = 0x07;
    target.flags3 = 0x03;
    target.checkState = CheckState::Partial;
    target.hostData1 = 9;
    MemoryArchive archive(Saved(source));
    ASSERT_EQ(target.Load(&archive), 1u);
    EXPECT_EQ(target.flags, 0x7C);   // bits 0, 1 and 7 cleared
    EXPECT_EQ(target.flags2, 0x01);  // bits 1 and 2 cleared
    EXPECT_EQ(target.flags3, 0x02);
    EXPECT_EQ(target.checkState, CheckState::Partial);
    EXPECT_EQ(target.hostData1, 9u);
}

// The caller owns the result, either through a unique_ptr or by placing it in a subFileSystems
// list. A null name gives a volume without one.
CFileSystemNode* MakeVolume(const char* name, u64 id) {
    auto* fs = new CFileSystemNode;
    fs->id = id;
    fs->parentId = id + 1;
    fs->hostKind = 3;
    // All eight counters differ, so the checked ones, which the record stores as 0, can be told
    // from those that are kept.
    fs->statistics = {1, 2, 3, 4, 5, 6, 7, 8};
    // The start sector needs more than 32 bits, so a truncated field would show.
    fs->SetClusterGeometry(0x0A0B0C0D0E0F, 0x40);
    fs->SetFileSystemType(kFat32);
    fs->SetVolumeName(name);
    for (u32 i = 0; i < 6; ++i) {
        fs->hostWords[i] = 0x100 + i;
    }
    fs->hostData4 = 0x44;
    fs->hostData5 = 0x55;
    fs->hostByte1 = 0x61;
    fs->hostByte2 = 0x62;
    return fs;
}

TEST(FileSystemNodeRecord, FieldByField) {
    std::unique_ptr<CFileSystemNode> fs(MakeVolume("AB", 7));
    const Bytes bytes = Saved(*fs);
    // The 34 bytes of the plain node, 102 bytes of fixed volume fields, 2 for the name and 4 for
    // the sub-file-system count. The sizes in the cut and hostile tests below build on the same
    // sum.
    ASSERT_EQ(bytes.size(), 34u + 8 + 40 + 8 + 4 + 4 + 4 + 16 + 8 + 8 + 1 + 1 + 2 + 4);
    // Drops the plain node part, whose layout the node test already fixes.
    const Bytes tail(bytes.begin() + 34, bytes.end());
    const Bytes expected = {
        7,    0,    0,    0,    0,    0,    0, 0,  // id again
        1,    0,    0,    0,    0,    0,    0, 0,  // file count, checked 0
        3,    0,    0,    0,    0,    0,    0, 0,  // total bytes
        0,    0,    0,    0,    0,    0,    0, 0,  // checked bytes 0
        5,    0,    0,    0,    0,    0,    0, 0,  // compressed, checked 0
        7,    0,    0,    0,    0,    0,    0, 0,  // 0x40 count, checked 0
        0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0,  // dataStartSector
        0x40, 0,    0,    0,    2,    0,    0, 0,  // sectorsPerCluster, type
        2,    0,    0,    0,                       // name length
        0x00, 0x01, 0,    0,    0x02, 0x01, 0, 0,  // host words 1st, 3rd
        0x01, 0x01, 0,    0,    0x03, 0x01, 0, 0,  // host words 2nd, 4th
        0x44, 0,    0,    0,    0,    0,    0, 0,  // hostData4
        0x55, 0,    0,    0,    0,    0,    0, 0,  // hostData5
        0x61, 0x62, 'A',  'B',                     // host bytes, name
        0,    0,    0,    0,                       // no sub-file-system nodes
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(bytes[0], 7);
    // Kind 3 is stored unchanged, unlike 2. Offset 30 follows from 8 + 8 + 3 + 4 + 1 + 6.
    EXPECT_EQ(bytes[30], 3);  // hostKind
}

TEST(FileSystemNodeRecord, SaveThenLoadRoundTripsWithSubFileSystems) {
    std::unique_ptr<CFileSystemNode> fs(MakeVolume("VOLUME", 1));
    fs->subFileSystems.emplace_back(MakeVolume("SUB1", 10));
    fs->subFileSystems.emplace_back(MakeVolume(nullptr, 20));
    // A second level shows that the record of a sub-file-system carries its own list, placed right
    // behind its own fields.
    fs->subFileSystems[1]->subFileSystems.emplace_back(MakeVolume("NESTED", 30));
    MemoryArchive archive(Saved(*fs));

    CFileSystemNode loaded;
    ASSERT_EQ(loaded.Load(&archive), 1u);
    EXPECT_TRUE(archive.AtEnd());
    // Saving again must give the same bytes. The checked counters do not get in the way, since
    // they are written as 0 both times.
    EXPECT_EQ(Saved(loaded), archive.bytes);
    EXPECT_STREQ(loaded.volumeName.get(), "VOLUME");
    EXPECT_EQ(loaded.statistics.checkedFileCount, 0u);  // stored as 0
    EXPECT_EQ(loaded.statistics.fileCount, 1u);
    // The record holds the words in the order 0, 2, 1, 3; both sides have to use it, or words 1
    // and 2 would change places.
    EXPECT_EQ(loaded.hostWords[1], 0x101u);
    EXPECT_EQ(loaded.hostWords[2], 0x102u);
    EXPECT_EQ(loaded.hostWords[4], 35u);  // not recorded
    ASSERT_EQ(loaded.subFileSystems.size(), 2u);
    EXPECT_EQ(loaded.subFileSystems[1]->volumeName, nullptr);
    EXPECT_EQ(loaded.subFileSystems[1]->volumeNameLength, 0u);
    ASSERT_EQ(loaded.subFileSystems[1]->subFileSystems.size(), 1u);
    EXPECT_STREQ(loaded.subFileSystems[1]->subFileSystems[0]->volumeName.get(), "NESTED");
    // A null archive is refused with 0 in both directions.
    EXPECT_EQ(loaded.Load(nullptr), 0u);
    EXPECT_EQ(loaded.Save(nullptr), 0u);
}

TEST(FileSystemNodeRecord, NoVolumeNameWritesZeroLength) {
    CFileSystemNode fs;
    const Bytes bytes = Saved(fs);
    EXPECT_EQ(bytes.size(), 34u + 102 + 4);
    CFileSystemNode loaded;
    // A name left from before has to go: length 0 in the record means no name, not keep the old
    // one.
    loaded.SetVolumeName("was here");
    MemoryArchive archive(bytes);
    ASSERT_EQ(loaded.Load(&archive), 1u);
    EXPECT_EQ(loaded.volumeName, nullptr);
    EXPECT_EQ(loaded.volumeNameLength, 0u);
}

TEST(FileSystemNodeRecord, CutRecordsLeaveValidNodes) {
    std::unique_ptr<CFileSystemNode> fs(MakeVolume("VOLUME", 1));
    fs->subFileSystems.emplace_back(MakeVolume("SUB1", 10));
    fs->subFileSystems.emplace_back(MakeVolume("SUB2", 20));
    const Bytes full = Saved(*fs);
    // A sub-file-system takes 34 + 102 + 4 name bytes + 4 count bytes = 144. The outer part is
    // what remains, 34 + 102 + 6 + 4 = 146 of 434 bytes.
    const std::size_t ownPart = full.size() - 2 * (34 + 102 + 4 + 4);
    // Stops before the full size, so each load here is missing at least one byte and must return
    // 0.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        MemoryArchive archive(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        CFileSystemNode loaded;
        loaded.id = 99;
        EXPECT_EQ(loaded.Load(&archive), 0u) << cut;
        // The outer fields are applied together once the name is complete. Up to 141 bytes the
        // volume is untouched; from 142 on only the count or the sub-file-systems are missing, and
        // the outer values stay although the load fails.
        if (cut < ownPart - 4) {
            EXPECT_EQ(loaded.id, 99u) << cut;  // nothing applied
            EXPECT_EQ(loaded.volumeName, nullptr) << cut;
        } else {
            EXPECT_STREQ(loaded.volumeName.get(), "VOLUME") << cut;
        }
        // Only whole sub-file-system nodes are kept.
        const std::size_t whole = cut < ownPart ? 0 : (cut - ownPart) / (34 + 102 + 4 + 4);
        // At 289 bytes the first sub-file-system lacks its last byte and is dropped; at 290 it is
        // whole and stays.
        EXPECT_EQ(loaded.subFileSystems.size(), whole) << cut;
    }

    CFileNode node;
    node.id = 5;
    // One byte short of a plain node record. Nothing may be applied, not even the id, which
    // arrived in full.
    MemoryArchive shortNode(Bytes(full.begin(), full.begin() + 33));
    EXPECT_EQ(node.Load(&shortNode), 0u);
    EXPECT_EQ(node.id, 5u);
}

TEST(FileSystemNodeRecord, HostileLengthsAndCountsCostOnlyWhatArrives) {
    CFileSystemNode fs;
    Bytes bytes = Saved(fs);
    // Name length 0xFFFFFFFF with a few bytes behind it.
    Bytes hostileName = bytes;
    // The name length follows the plain node, the second id, the counters, the start sector, the
    // cluster size and the type: offset 98.
    const std::size_t lengthAt = 34 + 8 + 40 + 8 + 4 + 4;
    for (std::size_t i = 0; i < 4; ++i) {
        hostileName.at(lengthAt + i) = 0xFF;
    }
    MemoryArchive nameArchive(hostileName);
    CFileSystemNode loaded;
    EXPECT_EQ(loaded.Load(&nameArchive), 0u);
    // The name is read in pieces of limited size, so a length of 4 GiB does not lead to one huge
    // read or buffer before the data is known to exist.
    EXPECT_LE(nameArchive.largestRead, 4096u);

    // A sub-node count of 0xFFFFFFFF with no sub-node behind it.
    for (std::size_t i = bytes.size() - 4; i < bytes.size(); ++i) {
        bytes.at(i) = 0xFF;
    }
    MemoryArchive countArchive(bytes);
    CFileSystemNode counted;
    EXPECT_EQ(counted.Load(&countArchive), 0u);
    EXPECT_TRUE(counted.subFileSystems.empty());

    // A well-formed chain of 200 nested sub-file-system nodes: far deeper than any real
    // volume, so it is refused rather than recursed into.
    Bytes nested;
    for (int level = 0; level < 200; ++level) {
        Bytes record = Saved(fs);
        record.resize(record.size() - 4);
        // Replaces the zero count just cut off: 1 on each level but the last, so the record
        // appended next is read as the child of this one.
        record.insert(record.end(), {level + 1 < 200 ? u8{1} : u8{0}, 0, 0, 0});
        nested.insert(nested.end(), record.begin(), record.end());
    }
    MemoryArchive deepArchive(nested);
    CFileSystemNode deep;
    EXPECT_EQ(deep.Load(&deepArchive), 0u);
    std::size_t depth = 0;
    for (const CFileSystemNode* n = &deep; !n->subFileSystems.empty();
         n = n->subFileSystems[0].get()) {
        ++depth;
    }
    // Levels read before the refusal may stay attached, but the chain must end within 16, which
    // bounds the recursion of loading and of destroying the nodes.
    EXPECT_LE(depth, 16u);
}

}  // namespace
}  // namespace fatsift
