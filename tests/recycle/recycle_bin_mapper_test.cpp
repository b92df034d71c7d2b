/*
 * Plays the directory walk around RecycleBinMapper on a small in-memory volume. Nodes are offered
 * one by one; the mapper keeps the bin's info and data files, and the caller links what it
 * declines. Finish then pairs the halves by their common stem, takes the original path from the
 * info record and places the item there, making folders that are gone. Without a sink it links
 * nodes into the tree; with one it hands them over unlinked, placed by parentId alone. Offers must
 * therefore come before Finish, which empties the mapper.
 */
#include "recycle/recycle_bin_mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recycle/recycle_bin_node_2ui.h"
#include "recycle_bin_fixture.h"

namespace fatsift::testing {
namespace {

// Generated folder ids are the counter plus the component index times this value. The first folder
// made, at component 1, gets 1 + 2^32 = 4294967297, far from the small cluster numbers that serve
// as ids for the other nodes.
constexpr u64 kComponent = u64{1} << 32;

// Records what the mapping hands over, as it was at that moment.
class RecordingSink : public IRecycleBinNode2UI {
public:
    // Name and parent id are copied so that a later change to the node cannot alter what the test
    // compares. The node itself is not owned.
    struct Handed {
        CFileNode* node;
        std::string name;
        u64 parentId;
    };

    void HandOverNode(CFileNode* node) override {
        handed.push_back({node, node->DisplayName(), node->parentId});
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Handed& h : handed) {
            names.push_back(h.name);
        }
        return names;
    }

    std::vector<Handed> handed;
};

// A volume with "$RECYCLE.BIN" (cluster 3) holding the user folder "S-1-5-21-1" (cluster 4),
// and a caller that links what the mapper does not take, as the directory walks do.
class Mapper : public RecycleVolume {
protected:
    // The base class has already built device_ and root_, which Reset needs. The mapper declines
    // both folders, so Offer links them as root_, bin_, sid_ from the top down. The map is keyed
    // by node id, which is the cluster number here.
    Mapper() {
        mapper_.Reset(&device_, root_, kDataStart, kSectorsPerCluster);
        bin_ = Folder("$RECYCLE.BIN", nullptr, 3);
        Offer(root_, bin_);
        sid_ = Folder("S-1-5-21-1", nullptr, 4);
        Offer(bin_, sid_);
        dirNodes_ = {{0, root_}, {3, bin_}, {4, sid_}};
    }

    // A node the mapper takes stays out of the child list until Finish; linking it here as well
    // would place it twice. The parent id is set first because an unpaired node may be handed over
    // with it unchanged.
    void Offer(CFileNode* parent, CFileNode* node) {
        node->parentId = parent->id;
        if (!mapper_.Offer(parent->id, node)) {
            parent->AddChild(node);
        }
    }

    // An info file at `cluster` recording `path`, offered from the user folder.
    CFileNode* OfferInfo(const std::string& name, u32 cluster, std::u16string_view path,
                         u32 version = 2) {
        // InfoFile gets no parent, so Offer alone decides about linking. The record is on the
        // device before the mapper sees the node.
        CFileNode* info = InfoFile(name, cluster, InfoRecord(version, 5000, path));
        Offer(sid_, info);
        return info;
    }

    CFileNode* OfferData(const std::string& name, u16 attributes = 0x20, u32 cluster = 40) {
        // A plain file has the 5000 bytes that the info record states, a folder has 0. No content
        // is written for it, as the tests only follow the node.
        CFileNode* data = Node(name, attributes, attributes == 0x20 ? 5000 : 0, nullptr, cluster);
        Offer(sid_, data);
        return data;
    }

    // The shared stem is what makes the two files a pair. The data node's id is the info cluster
    // plus 20, so 20 gives 40 and the halves never share an id.
    CFileNode* OfferPair(const std::string& stem, std::u16string_view path, u32 infoCluster) {
        OfferInfo("$I" + stem, infoCluster, path);
        return OfferData("$R" + stem, 0x20, infoCluster + 20);
    }

    // Descends by display name; once a name is missing, the result stays null through the
    // remaining names.
    static CFileNode* PathUnder(const CFileNode* from, std::initializer_list<const char*> names) {
        const CFileNode* at = from;
        for (const char* name : names) {
            at = at == nullptr ? nullptr : ChildNamed(at, name);
        }
        return const_cast<CFileNode*>(at);
    }

    RecycleBinMapper mapper_;
    CFileNode* bin_ = nullptr;
    CFileNode* sid_ = nullptr;
    RecycleBinMapper::DirectoryMap dirNodes_;
};

TEST_F(Mapper, OfferKeepsOnlyBinEntriesAndRemembersTheBin) {
    // The constructor offered the bin. The mapper remembered it but still declined it, which is
    // why it is linked under root_.
    EXPECT_EQ(mapper_.RecycleRoot(), bin_);
    EXPECT_EQ(ChildNames(root_), (std::vector<std::string>{"$RECYCLE.BIN"}));

    struct Case {
        const char* name;
        u64 size;
        bool taken;
    };
    const Case cases[] = {
        {"$I1A2B3C.txt", 100, true},  {"$R1A2B3C.txt", 5000, true},
        {"#R1A2B3C.txt", 5000, true}, {"$I1A2B3C.txt", 2000, false},  // too large for an info file
        {"desktop.ini", 100, false},  {"$RmMetadata", 0, false}};
    for (const Case& c : cases) {
        // The mapper is asked directly, so declined nodes are not linked and just the answer
        // counts. Of the six names, two are kept as data files and one as an info file.
        EXPECT_EQ(mapper_.Offer(4, Node(c.name, 0x20, c.size)), c.taken) << c.name;
    }
    EXPECT_EQ(mapper_.DataNodes().size(), 2u);
    EXPECT_EQ(mapper_.InfoNodes().size(), 1u);
    EXPECT_FALSE(mapper_.Offer(4, nullptr));

    // A second bin, matched in any case, replaces the remembered one and is declined like the
    // first, leaving the linking to the caller.
    CFileNode* other = Folder("$recycle.bin", nullptr, 9);
    EXPECT_FALSE(mapper_.Offer(0, other));
    EXPECT_EQ(mapper_.RecycleRoot(), other);
}

TEST_F(Mapper, ItemGoesUnderGeneratedDeletedFoldersWhenItsPathIsGone) {
    // Shares no name with the recorded path, so "Users", "Bob" and "Notes" all have to be made.
    Folder("Windows", root_, 7);
    CFileNode* data = OfferPair("1A2B3C.txt", u"C:\\Users\\Bob\\Notes\\a.txt", 20);
    mapper_.Finish(dirNodes_, nullptr);

    CFileNode* users = ChildNamed(root_, "Users");
    CFileNode* bob = PathUnder(root_, {"Users", "Bob"});
    CFileNode* notes = PathUnder(root_, {"Users", "Bob", "Notes"});
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(data->parent, notes);
    EXPECT_EQ(ChildNames(notes), (std::vector<std::string>{"a.txt"}));
    // Ids carry the component index in their upper half and the counter in the lower.
    EXPECT_EQ(users->id, 1 + 1 * kComponent);
    EXPECT_EQ(bob->id, 2 + 2 * kComponent);
    EXPECT_EQ(notes->id, 3 + 3 * kComponent);
    EXPECT_EQ(users->parentId, 0u);
    EXPECT_EQ(bob->parentId, users->id);
    EXPECT_EQ(data->parentId, notes->id);
    for (const CFileNode* folder : {users, bob, notes}) {
        EXPECT_EQ(folder->properties->GetAttributes(), kAttributeDirectory);
        EXPECT_EQ(folder->properties->GetStateFlags(), kStateDeleted);
        EXPECT_EQ(folder->properties->GetSize(), 0u);
    }
    // The counter belongs to the class, not to one mapper. The fixture's constructor resets it;
    // without that, the ids above would depend on the tests that ran before.
    EXPECT_EQ(RecycleBinMapper::PathFolderCounter(), 3u);

    // The info file is spent and nothing is linked into the bin's user folder.
    EXPECT_EQ(sid_->firstChild, nullptr);
    // The registered node is the spent info file. The registry owns it from here on, so the
    // fixture's destructor skips it and leaves its release to DeleteAll.
    EXPECT_EQ(CNodeRegistry::Instance().Size(), 1u);
    EXPECT_TRUE(mapper_.DataNodes().empty());
    EXPECT_TRUE(mapper_.InfoNodes().empty());
    EXPECT_EQ(mapper_.RecycleRoot(), nullptr);
}

TEST_F(Mapper, ItemGoesBackIntoItsFolderWhenTheWholePathIsStillThere) {
    // "Users" was deleted and shows "#" for its first character.
    CFileNode* users = Node("#sers", kAttributeDirectory | 0x20, 0, root_, 10);
    // These folders are not entered in dirNodes_, so Finish can reach them only through the child
    // lists below root_.
    CFileNode* bob = Folder("Bob", users, 11);
    CFileNode* notes = Folder("Notes", bob, 12);
    Node("Notes", 0x20, 10, bob, 13);  // a file of the same name is no folder of the path

    CFileNode* data = OfferPair("1A2B3C.txt", u"C:\\Users\\Bob\\Notes\\a.txt", 20);
    mapper_.Finish(dirNodes_, nullptr);

    EXPECT_EQ(data->parent, notes);
    EXPECT_EQ(data->parentId, 12u);
    // "#sers" was matched with its first character ignored, and the recorded path then supplied
    // the lost 'U'.
    EXPECT_STREQ(users->properties->GetName(), "Users");
    EXPECT_EQ(RecycleBinMapper::PathFolderCounter(), 0u);
    // A new child goes to the front of the list, so the bin, linked first, comes last.
    EXPECT_EQ(ChildNames(root_), (std::vector<std::string>{"Users", "$RECYCLE.BIN"}));
}

TEST_F(Mapper, OnlyDeletedFoldersMayDifferInTheirFirstCharacter) {
    CFileNode* users = Folder("Users", root_, 10);
    // Differs from "Bob" in the first character only, but has no '#' there. It is another folder
    // and must neither be renamed nor receive the item.
    CFileNode* rob = Folder("Rob", users, 11);
    CFileNode* data = OfferPair("1A2B3C.txt", u"C:\\Users\\Bob\\a.txt", 20);
    mapper_.Finish(dirNodes_, nullptr);

    EXPECT_STREQ(rob->properties->GetName(), "Rob");
    EXPECT_EQ(rob->firstChild, nullptr);
    ASSERT_NE(data->parent, nullptr);
    EXPECT_STREQ(data->parent->DisplayName(), "Bob");
    EXPECT_EQ(data->parent->properties->GetStateFlags(), kStateDeleted);
}

TEST_F(Mapper, ItemWithoutInfoFileGoesBackWhereItWasListed) {
    enum class Home { UserFolder, Bin, Root };
    struct Case {
        const char* label;
        bool userFolderKnown;
        bool binKnown;
        Home expected;
    };
    // The fallback runs from the folder that listed the item to the bin and then to the root. The
    // listing id is 4 in each case; what varies is whether the map knows it and whether the mapper
    // was offered a bin.
    const Case cases[] = {
        {"ListingFolderKnown", true, true, Home::UserFolder},
        {"ListingFolderUnknown", false, true, Home::Bin},
        {"NoBin", false, false, Home::Root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mapper_.Reset(&device_, root_, kDataStart, kSectorsPerCluster);
        CFileNode* bin = Folder("$RECYCLE.BIN", nullptr, 3);
        if (c.binKnown) {
            // In the last case root_ still lists the bins of the earlier rounds, but a bin that
            // was not offered to the mapper does not count.
            Offer(root_, bin);
        }
        CFileNode* sid = Folder("S-1-5-21-1", bin, 4);
        CFileNode* data = Node("$R1A2B3C.txt", 0x20, 5000, nullptr, 40);
        ASSERT_TRUE(mapper_.Offer(4, data));
        RecycleBinMapper::DirectoryMap dirs{{0, root_}};
        if (c.userFolderKnown) {
            dirs[4] = sid;
        }
        mapper_.Finish(dirs, nullptr);

        const CFileNode* expected = c.expected == Home::UserFolder ? sid
                                    : c.expected == Home::Bin      ? bin
                                                                   : root_;
        EXPECT_EQ(data->parent, expected);
        EXPECT_EQ(data->parentId, expected->id);
        if (c.expected == Home::Root) {
            // This works because a new child is put at the head of the list, which makes `data`
            // the first one.
            root_->firstChild = data->nextSibling;  // unlink for the next case
            data->parent = nullptr;
            data->nextSibling = nullptr;
        }
    }
}

TEST_F(Mapper, ItemsShareTheFoldersOfTheirPathsButNotSameNamedFoldersElsewhere) {
    // The info clusters can be adjacent because each version 2 record is short: 28 + 2 * 13 = 54
    // bytes, well inside one 512-byte cluster. Padded version 1 records would overwrite each
    // other.
    CFileNode* one = OfferPair("AAAAA1.txt", u"C:\\A\\X\\1.txt", 20);
    CFileNode* two = OfferPair("AAAAA2.txt", u"C:\\A\\X\\2.txt", 21);
    CFileNode* three = OfferPair("AAAAA3.txt", u"C:\\A\\Y\\3.txt", 22);
    CFileNode* four = OfferPair("AAAAA4.txt", u"C:\\B\\X\\4.txt", 23);
    mapper_.Finish(dirNodes_, nullptr);

    std::vector<std::string> top = ChildNames(root_);
    // The order in which the folders are made is not under test, so the names are sorted before
    // comparing.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"$RECYCLE.BIN", "A", "B"}));
    ASSERT_NE(ChildNamed(root_, "A"), nullptr);
    std::vector<std::string> underA = ChildNames(ChildNamed(root_, "A"));
    std::sort(underA.begin(), underA.end());
    EXPECT_EQ(underA, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(one->parent, PathUnder(root_, {"A", "X"}));
    EXPECT_EQ(two->parent, one->parent);
    EXPECT_EQ(three->parent, PathUnder(root_, {"A", "Y"}));
    EXPECT_EQ(four->parent, PathUnder(root_, {"B", "X"}));
    // Both parents are called "X"; a folder is shared by its whole path, not by its name.
    EXPECT_NE(four->parent, one->parent);
}

TEST_F(Mapper, FolderItemKeepsItsChildrenAndTakesItsName) {
    // The children hang on the bin entry itself, so moving that one node has to carry them along.
    CFileNode* folder = OfferData("$R1A2B3C", kAttributeDirectory, 50);
    Node("report.doc", 0x20, 100, folder, 51);
    Node("chart.png", 0x20, 100, folder, 52);
    // A version 1 record is padded to 544 bytes and fills clusters 20 and 21. It states 5000 bytes
    // while the folder's size is 0, and the two must pair all the same.
    OfferInfo("$I1A2B3C", 20, u"C:\\Projects\\Old", 1);
    mapper_.Finish(dirNodes_, nullptr);

    EXPECT_STREQ(folder->DisplayName(), "Old");
    EXPECT_EQ(folder->parent, ChildNamed(root_, "Projects"));
    EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"chart.png", "report.doc"}));
}

TEST_F(Mapper, DeletedFolderMovedToTheBinGetsItsFirstCharacterBack) {
    CFileNode* projects = Folder("Projects", root_, 10);
    // With the first character ignored both "#ld" folders fit "Old". Only the one whose parent is
    // the recorded "Projects" may be renamed.
    CFileNode* hashed = Node("#ld", kAttributeDirectory, 0, projects, 11);
    CFileNode* otherParent = Node("#ld", kAttributeDirectory, 0, root_, 12);
    dirNodes_[10] = projects;
    dirNodes_[11] = hashed;
    CFileNode* folder = OfferData("$R1A2B3C", kAttributeDirectory, 50);
    OfferInfo("$I1A2B3C", 20, u"C:\\Projects\\Old");
    mapper_.Finish(dirNodes_, nullptr);

    EXPECT_STREQ(hashed->DisplayName(), "Old");
    EXPECT_STREQ(hashed->properties->GetName(), "Old");
    EXPECT_STREQ(otherParent->DisplayName(), "#ld");
    EXPECT_EQ(folder->parent, projects);
}

TEST_F(Mapper, HashFolderIsLeftAloneForFileNamesAndOtherParents) {
    struct Case {
        const char* label;
        std::u16string path;
    };
    // Each case breaks one condition. In the first the parent fits but the item's name has an
    // extension; in the second the name fits but the recorded parent is "Archive".
    const Case cases[] = {{"ItemHasExtension", u"C:\\Projects\\Old.txt"},
                          {"ParentDiffers", u"C:\\Archive\\Old"}};
    for (const Case& c : cases) {
        mapper_.Reset(&device_, root_, kDataStart, kSectorsPerCluster);
        CFileNode* projects = Folder("Projects", root_, 10);
        CFileNode* hashed = Node("#ld", kAttributeDirectory, 0, projects, 11);
        OfferPair("1A2B3C", c.path, 20);
        // The map is built per round because `projects` and `hashed` are new nodes each time under
        // the same ids 10 and 11.
        mapper_.Finish({{0, root_}, {4, sid_}, {10, projects}, {11, hashed}}, nullptr);
        EXPECT_STREQ(hashed->DisplayName(), "#ld") << c.label;
    }
}

TEST_F(Mapper, LeftOverEntriesAreLinkedOnceEach) {
    // An unpaired data file and an unrelated info file: each must end up in exactly one list.
    CFileNode* data = OfferData("$RAAAAAA.txt");
    CFileNode* info = OfferInfo("$IBBBBBB.txt", 20, u"C:\\x\\b.txt");
    mapper_.Finish(dirNodes_, nullptr);

    // An unpaired data file returns to the folder that listed it, while an unpaired info file goes
    // to the bin itself.
    EXPECT_EQ(data->parent, sid_);
    EXPECT_EQ(ChildNames(sid_), (std::vector<std::string>{"$RAAAAAA.txt"}));
    EXPECT_EQ(info->parent, bin_);
    EXPECT_EQ(ChildNames(bin_), (std::vector<std::string>{"$IBBBBBB.txt", "S-1-5-21-1"}));
    // Nothing was paired, so no info file was spent and registered.
    EXPECT_EQ(CNodeRegistry::Instance().Size(), 0u);
}

TEST_F(Mapper, RemovedAndRegisteredNodesAreLeftWhereTheyAre) {
    CFileNode* removed = OfferData("$RAAAAAA.txt");
    CFileNode* dropped = OfferData("$RBBBBBB.txt");
    // Remove makes the mapper forget a node. The other one stays offered but belongs to the
    // registry, so linking it would leave a dangling child once the registry releases its nodes.
    mapper_.Remove(removed);
    CNodeRegistry::Instance().Add(dropped);
    mapper_.Finish(dirNodes_, nullptr);
    EXPECT_EQ(removed->parent, nullptr);
    EXPECT_EQ(dropped->parent, nullptr);
    EXPECT_EQ(sid_->firstChild, nullptr);
}

TEST_F(Mapper, NameOfAnswersTheRecordedNameOfAKeptDataFile) {
    CFileNode* data = OfferPair("1A2B3C.txt", u"C:\\Users\\Bob\\a.txt", 20);
    CFileNode* lone = OfferData("$RZZZZZZ.txt");
    // NameOf works before Finish: it finds the info file by the stem, reads the record and already
    // renames the data node, but keeps the info file listed.
    EXPECT_EQ(mapper_.NameOf(data), "a.txt");
    EXPECT_STREQ(data->properties->GetName(), "a.txt");
    EXPECT_EQ(mapper_.NameOf(lone), "");
    EXPECT_EQ(mapper_.NameOf(nullptr), "");
    EXPECT_EQ(mapper_.InfoNodes().size(), 1u);  // asking pairs nothing for good
}

TEST_F(Mapper, QuickSearchHandsOverItemsAndFoldersWithoutLinkingThem) {
    CFileNode* data = OfferPair("1A2B3C.txt", u"C:\\Users\\Bob\\Notes\\a.txt", 20);
    CFileNode* lone = OfferInfo("$IBBBBBB.txt", 21, u"C:\\x\\b.txt");
    RecordingSink sink;
    mapper_.Finish(dirNodes_, &sink);

    // Items come first, then the generated folders from the outermost inwards. The spent
    // "$I1A2B3C.txt" is not reported.
    ASSERT_EQ(sink.Names(),
              (std::vector<std::string>{"a.txt", "$IBBBBBB.txt", "Users", "Bob", "Notes"}));
    const u64 users = 1 + 1 * kComponent;
    const u64 bob = 2 + 2 * kComponent;
    const u64 notes = 3 + 3 * kComponent;
    // The item is handed over before its folder, so its parent id must already be the one "Notes"
    // will carry.
    EXPECT_EQ(sink.handed[0].parentId, notes);
    EXPECT_EQ(sink.handed[1].parentId, 4u);  // as the walk left it
    EXPECT_EQ(sink.handed[2].parentId, 0u);
    EXPECT_EQ(sink.handed[3].parentId, users);
    EXPECT_EQ(sink.handed[4].parentId, bob);
    for (const RecordingSink::Handed& h : sink.handed) {
        EXPECT_EQ(h.node->parent, nullptr) << h.name;
        // The registry holds what was handed over, so these nodes are released with it and not by
        // the fixture.
        EXPECT_TRUE(CNodeRegistry::Instance().Contains(h.node)) << h.name;
    }
    EXPECT_EQ(data->parent, nullptr);
    EXPECT_EQ(lone->parent, nullptr);
    EXPECT_EQ(ChildNames(root_), (std::vector<std::string>{"$RECYCLE.BIN"}));
}

TEST_F(Mapper, QuickSearchPlacesItemsByParentIdOnly) {
    // The quick search's map holds the copies it reported; their child lists are the host's.
    CFileNode* hostCopy = sid_->Clone();
    // The clone does not come from Node(), so it has to be listed here to be released.
    made_.push_back(hostCopy);
    CFileNode* listed = OfferData("$RAAAAAA.txt");
    CFileNode* elsewhere = Node("$RBBBBBB.txt", 0x20, 5000, nullptr, 41);
    // No folder with id 77 is in the map passed to Finish, which forces the fallback to the bin's
    // id.
    ASSERT_TRUE(mapper_.Offer(77, elsewhere));
    CFileNode* live = Folder("Notes", root_, 12);
    CFileNode* back = OfferPair("1A2B3C.txt", u"C:\\Notes\\a.txt", 20);
    RecordingSink sink;
    mapper_.Finish({{4, hostCopy}}, &sink);

    EXPECT_EQ(listed->parentId, 4u);
    EXPECT_EQ(hostCopy->firstChild, nullptr);
    EXPECT_EQ(elsewhere->parentId, bin_->id);  // the bin's, for want of a better place
    // "Notes" is missing from the map too, but it is found below root_ and its id 12 is used.
    EXPECT_EQ(back->parentId, live->id);
    EXPECT_EQ(live->firstChild, nullptr);
    // Just the three items: the path's only folder exists, so none was generated.
    EXPECT_EQ(sink.handed.size(), 3u);
}

TEST_F(Mapper, QuickSearchSkipsNodesTheRegistryAlreadyHolds) {
    CFileNode* dropped = OfferData("$RAAAAAA.txt");
    CNodeRegistry::Instance().Add(dropped);
    RecordingSink sink;
    mapper_.Finish(dirNodes_, &sink);
    // A node registered before Finish counts as dropped, so it is not reported either.
    EXPECT_TRUE(sink.handed.empty());
}

}  // namespace
}  // namespace fatsift::testing
