/*
 * Saves a small tree of file nodes through a FileArchive, loads it back and checks that it is the
 * same; further tests cover short reads, use in the wrong direction and failures to open or write.
 * SaveTree and LoadTree mirror each other field by field, so a change to one needs the same change
 * in the other. Volume builds the sample tree, and Describe turns a tree into text for comparison.
 * Nodes link to each other by raw pointers, while a separate vector owns them and has to outlive
 * the tree's use.
 */
#include "host/file_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

// --- A host's tree format on top of the library's records ---
// Pre-order: u8 kind (1 volume root, 0 node), the node's record, u8 properties present,
// the properties record, u32 child count, then the children in list order.

void PutU8(INodeArchive& out, u8 value) {
    out.Write(&value, 1);
}

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutU32(INodeArchive& out, u32 value) {
    const u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8),
                         static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)};
    out.Write(bytes, 4);
}

bool GetU8(INodeArchive& in, u8* value) {
    return in.Read(value, 1) == 1;
}

// The top byte is cast to u32 before its shift, because a byte promotes to int and 0x80 shifted by
// 24 does not fit in one. A short read leaves *value as it was.
bool GetU32(INodeArchive& in, u32* value) {
    u8 bytes[4];
    if (in.Read(bytes, 4) != 4) {
        return false;
    }
    *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
    return true;
}

void SaveTree(const CFileNode& node, INodeArchive& out) {
    PutU8(out, node.IsFileSystemNode() != 0 ? 1 : 0);
    node.Save(&out);
    PutU8(out, node.properties != nullptr ? 1 : 0);
    if (node.properties != nullptr) {
        node.properties->Save(&out);
    }
    // The children are gathered first because their count has to precede them in the file.
    std::vector<const CFileNode*> children;
    for (const CFileNode* c = node.firstChild; c != nullptr; c = c->nextSibling) {
        children.push_back(c);
    }
    PutU32(out, static_cast<u32>(children.size()));
    for (const CFileNode* c : children) {
        SaveTree(*c, out);
    }
}

// Every node of the loaded tree goes into `owned`.
CFileNode* LoadTree(INodeArchive& in, std::vector<std::unique_ptr<CFileNode>>& owned) {
    u8 kind = 0;
    u8 hasProperties = 0;
    u32 children = 0;
    if (!GetU8(in, &kind)) {
        return nullptr;
    }
    // The kind byte picks the class before Load runs, since the object reads its own record. The
    // raw pointer stays good when the recursion makes the vector grow, as the nodes themselves
    // live on the heap. On failure the nodes made so far stay in owned and are freed with it.
    owned.push_back(kind == 1 ? std::make_unique<CFileSystemNode>()
                              : std::make_unique<CFileNode>());
    CFileNode* node = owned.back().get();
    if (node->Load(&in) != 1 || !GetU8(in, &hasProperties)) {
        return nullptr;
    }
    if (hasProperties != 0) {
        node->SetProperties(new CFATFileProperties);
        if (node->properties->Load(&in) != 1) {
            return nullptr;
        }
    }
    if (!GetU32(in, &children)) {
        return nullptr;
    }
    std::vector<CFileNode*> loaded;
    for (u32 i = 0; i < children; ++i) {
        CFileNode* child = LoadTree(in, owned);
        if (child == nullptr) {
            return nullptr;
        }
        loaded.push_back(child);
    }
    // AddChild puts each child first, so add them last to first.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        // With A, B, C read, adding C, B, A restores the list A, B, C.
        node->AddChild(*it);
    }
    return node;
}

class Volume {
public:
    // Add puts each later child in front, so the root's list reads photo.jpg, Documents, and the
    // list of Documents reads #OTES.TXT, letter.doc. The statistics are computed last, once the
    // whole tree is linked.
    Volume() {
        root = Add<CFileSystemNode>(nullptr, "FAT32", 0x10, 0, 0);
        root->id = 0;
        root->SetClusterGeometry(8192, 8);
        root->SetFileSystemType(kFat32);
        root->SetVolumeName("BACKUP");
        CFileNode* docs = Add(root, "Documents", 0x10, 0, 5);
        // The first run of each file starts two below its id, 7 for 9, 10 for 12 and 18 for 20, as
        // FAT numbers its data clusters from 2.
        Add(docs, "letter.doc", 0x20, 12000, 9, {{7, 3}, {40, 2}});
        CFileNode* lost = Add(docs, "#OTES.TXT", 0x20, 600, 12, {{10, 1}});
        lost->properties->SetStateFlags(kStateDeleted);
        lost->SetFlag(0x80, true);
        Add(root, "photo.jpg", 0x21, 70000, 20, {{18, 17}});
        root->RecomputeSelectionStatistics();
    }

    // A null parent makes a root. The id doubles as the first cluster and is added to the write
    // time, so the ids 0, 5, 9, 12 and 20 give five different times.
    template <typename Node = CFileNode>
    Node* Add(CFileNode* parent, const char* name, u16 attributes, u64 size, u64 id,
              std::vector<DataRun> runs = {}) {
        auto node = std::make_unique<Node>();
        auto* p = new CFATFileProperties;
        p->SetName(name);
        p->SetAttributes(attributes);
        p->SetSize(size);
        p->SetFirstCluster(static_cast<u32>(id));
        p->SetLastWriteTime(0x01D9000000000000 + id);
        if (!runs.empty()) {
            auto* list = new CFATDataRunList;
            for (const DataRun& run : runs) {
                list->AddRun(run);
            }
            p->AttachRunList(list);
        }
        node->SetProperties(p);
        node->id = id;
        Node* raw = node.get();
        nodes.push_back(std::move(node));
        if (parent != nullptr) {
            parent->AddChild(raw);
        }
        return raw;
    }

    std::vector<std::unique_ptr<CFileNode>> nodes;
    CFileSystemNode* root = nullptr;
};

std::string Describe(const CFileNode& node, int depth = 0) {
    std::string text(static_cast<std::size_t>(depth) * 2, ' ');
    text += node.DisplayName();
    text += " id=" + std::to_string(node.id) + " parent=" + std::to_string(node.parentId);
    if (node.properties != nullptr) {
        text += " size=" + std::to_string(node.properties->GetSize());
        std::unique_ptr<IDataRunList> runs(node.properties->CreateRunList());
        // An empty vector stands in for a null run list. The conditional yields a vector by value,
        // which the loop keeps alive until it ends.
        for (const DataRun& run : runs != nullptr ? runs->Runs() : std::vector<DataRun>{}) {
            text += " (" + std::to_string(run.start) + "," + std::to_string(run.length) + ")";
        }
    }
    text += "\n";
    for (const CFileNode* c = node.firstChild; c != nullptr; c = c->nextSibling) {
        text += Describe(*c, depth + 1);
    }
    return text;
}

TEST(FileArchive, TreeOfNodesSurvivesAFile) {
    TempDir dir;
    const std::string path = dir.File("session.tree");
    Volume volume;
    {
        FileArchive::OpenResult opened = FileArchive::OpenForWriting(path);
        ASSERT_NE(opened.archive, nullptr) << opened.error;
        SaveTree(*volume.root, *opened.archive);
        ASSERT_TRUE(opened.archive->Close()) << opened.archive->Error();
    }

    FileArchive::OpenResult opened = FileArchive::OpenForReading(path);
    ASSERT_NE(opened.archive, nullptr) << opened.error;
    std::vector<std::unique_ptr<CFileNode>> owned;
    CFileNode* loaded = LoadTree(*opened.archive, owned);
    ASSERT_NE(loaded, nullptr);
    u8 extra = 0;
    EXPECT_EQ(opened.archive->Read(&extra, 1), 0u);  // nothing left over

    EXPECT_EQ(Describe(*loaded), Describe(*volume.root));
    auto* root = dynamic_cast<CFileSystemNode*>(loaded);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->volumeName.get(), "BACKUP");
    EXPECT_EQ(root->dataStartSector, 8192u);
    // LoadTree does not recompute the statistics. The three files are letter.doc, #OTES.TXT and
    // photo.jpg; Documents is a directory and does not count.
    EXPECT_EQ(root->statistics.fileCount, 3u);
    const CFileNode* notes = root->firstChild->nextSibling->firstChild;
    ASSERT_NE(notes, nullptr);
    EXPECT_STREQ(notes->DisplayName(), "#OTES.TXT");
    EXPECT_EQ(notes->properties->GetStateFlags(), kStateDeleted);
    EXPECT_TRUE(notes->HasFlag(0x80));
    u64 dataStart = 0;
    u32 perCluster = 0;
    // The geometry was set on the root alone, yet a file two levels down must still report it.
    EXPECT_EQ(notes->GetClusterGeometry(&dataStart, &perCluster), 1u);
    EXPECT_EQ(perCluster, 8u);

    // Saved again, the loaded tree gives the same bytes.
    const std::string again = dir.File("again.tree");
    FileArchive::OpenResult second = FileArchive::OpenForWriting(again);
    ASSERT_NE(second.archive, nullptr);
    SaveTree(*loaded, *second.archive);
    ASSERT_TRUE(second.archive->Close());
    // Comparing bytes also catches a saved field that Describe does not print.
    EXPECT_EQ(testing::ReadFileBytes(again), testing::ReadFileBytes(path));
}

TEST(FileArchive, ReadsComeUpShortAtTheEnd) {
    TempDir dir;
    const std::string path = dir.File("bytes");
    {
        FileArchive::OpenResult opened = FileArchive::OpenForWriting(path);
        ASSERT_NE(opened.archive, nullptr);
        EXPECT_EQ(opened.archive->Write("abcde", 5), 5u);
        u8 byte = 0;
        EXPECT_EQ(opened.archive->Read(&byte, 1), 0u);  // a writing archive does not read
    }                                                   // closed by the destructor
    FileArchive::OpenResult opened = FileArchive::OpenForReading(path);
    ASSERT_NE(opened.archive, nullptr);
    // The zero fill ends the string after the five bytes read. The first request gets 3 of them,
    // the next asks for 5 and gets the remaining 2.
    char buffer[8] = {};
    EXPECT_EQ(opened.archive->Read(buffer, 3), 3u);
    EXPECT_EQ(opened.archive->Read(buffer + 3, 5), 2u);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(opened.archive->Read(buffer, 1), 0u);
    EXPECT_EQ(opened.archive->Write("x", 1), 0u);  // a reading archive does not write
    EXPECT_TRUE(opened.archive->Close());
    EXPECT_EQ(opened.archive->Read(buffer, 1), 0u);
}

TEST(FileArchive, FailuresAreReported) {
    TempDir dir;
    FileArchive::OpenResult missing = FileArchive::OpenForReading(dir.File("absent"));
    EXPECT_EQ(missing.archive, nullptr);
    EXPECT_NE(missing.error.find("absent"), std::string::npos);

    FileArchive::OpenResult nowhere = FileArchive::OpenForWriting(dir.File("no/such/dir/file"));
    EXPECT_EQ(nowhere.archive, nullptr);
    EXPECT_FALSE(nowhere.error.empty());

    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to fill";
    }
    FileArchive::OpenResult full = FileArchive::OpenForWriting("/dev/full");
    ASSERT_NE(full.archive, nullptr);
    const std::vector<u8> block(64 * 1024, 0x5A);
    // The result of Write is not checked, because the error may come out only when buffered bytes
    // are flushed; Close has to report it at the latest. On Linux, writes to /dev/full fail for
    // lack of space.
    full.archive->Write(block.data(), static_cast<u32>(block.size()));
    EXPECT_FALSE(full.archive->Close());
    EXPECT_FALSE(full.archive->Error().empty());
}

}  // namespace
}  // namespace fatsift
