/*
 * Offers FolderRegistry pairs of folders that claim the same first cluster, then checks which one
 * stays registered and what becomes of the other. Tests build nodes with Folder, which hangs them
 * in an in-memory tree, and pass them to Offer, which wraps them in a claim and calls Register
 * with the fixture's lists. A folder must be offered before a rival can compete with it, so the
 * order of offers decides what is tested. The trace sink and CNodeRegistry are shared by the whole
 * process, and TearDown resets both.
 */
#include "quick/folder_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "recycle/recycle_bin_mapper.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr u8 kLive = 0;
constexpr u8 kDeleted = kStateDeleted;
// Carries the deleted bit too, so tests of kStateDeleted alone treat a generated folder as
// deleted.
constexpr u8 kGenerated = kStateDeleted | kStateSynthetic;

// Folder nodes owned by the test until they reach CNodeRegistry.
class FolderRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this, so TearDown has to uninstall it before the fixture is destroyed.
        SetTraceSink([this](std::string_view line) { trace.emplace_back(line); });
        volumeRoot_ = std::make_unique<CFileSystemNode>();
        volumeRoot_->id = 0;
    }
    void TearDown() override {
        SetTraceSink({});
        // Nodes that Register already handed to CNodeRegistry are skipped. The rest are added, so
        // one DeleteAll covers every node that Folder made and none is entered twice.
        for (CFileNode* node : made_) {
            if (!CNodeRegistry::Instance().Contains(node)) {
                CNodeRegistry::Instance().Add(node);
            }
        }
        CNodeRegistry::Instance().DeleteAll();
    }

    // Builds a directory node and links it into the tree at once, before it is offered. The first
    // cluster doubles as the node's id, so two folders made for cluster 7 both have id 7 and can
    // be told apart only by pointer. Without a parent the node goes under the volume root.
    CFileNode* Folder(const char* name, u32 cluster, u8 status, CFileNode* parent = nullptr) {
        auto* properties = new CFATFileProperties();
        properties->SetName(name);
        properties->SetAttributes(kAttributeDirectory);
        properties->SetFirstCluster(cluster);
        properties->SetStateFlags(status);
        auto* node = new CFileNode();
        node->SetProperties(properties);
        node->id = cluster;
        made_.push_back(node);
        (parent != nullptr ? parent : volumeRoot_.get())->AddChild(node);
        return node;
    }

    // The parent in the claim is independent of the node's place in the tree, because Folder has
    // already linked the node. Offer does not queue a kept folder; a test that needs it in queue
    // or deletedFolders puts it there itself.
    FolderVerdict Offer(CFileNode* node, bool deletedEntry, const CFileNode* parent = nullptr) {
        const FolderClaim claim{node->properties->GetFirstCluster(), node->properties, node,
                                parent != nullptr ? parent : volumeRoot_.get(), deletedEntry};
        return registry.Register(claim, FolderLists{queue, pending, deletedFolders});
    }

    // Gives null when no folder is registered for the cluster, so a comparison with an expected
    // node fails instead of dereferencing the end iterator.
    CFileNode* Registered(u32 cluster) const {
        const auto found = registry.ByCluster().find(cluster);
        return found == registry.ByCluster().end() ? nullptr : found->second;
    }

    RecycleBinMapper mapper;
    // Built from mapper, which must stay declared above it because members are initialised in
    // declaration order.
    FolderRegistry registry{mapper};
    FolderQueue queue;
    RecycleEntryList pending;
    std::vector<CFileNode*> deletedFolders;
    std::vector<std::string> trace;

private:
    std::unique_ptr<CFileSystemNode> volumeRoot_;
    std::vector<CFileNode*> made_;

protected:
    CFileSystemNode* volumeRoot() const { return volumeRoot_.get(); }
};

// Describes two rival folders. The status flags go into the node's properties while the
// deletedEntry flags go into the claim, and the two may disagree: a live entry in a deleted folder
// has kDeleted with false.
struct ClaimCase {
    const char* name;
    u8 firstStatus;
    bool firstDeletedEntry;
    u8 secondStatus;
    bool secondDeletedEntry;
    bool replaced;
};

class TwoClaims : public FolderRegistryTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(TwoClaims, KeepOrReplaceTheFirstFolder) {
    const ClaimCase& c = GetParam();
    CFileNode* first = Folder("FIRST", 7, c.firstStatus);
    ASSERT_EQ(Offer(first, c.firstDeletedEntry), FolderVerdict::kKeep);
    // Puts the first folder in the lists as work still to be done, so that a replacement has
    // something to remove from them.
    queue.push_back(first);
    if ((c.firstStatus & kStateDeleted) != 0) {
        deletedFolders.push_back(first);
    }
    // The child is linked below the first folder but never offered. It can reach the second one
    // only if Register moves the children of the folder it replaces.
    CFileNode* child = Folder("CHILD", 9, kLive, first);
    CFileNode* second = Folder("SECOND", 7, c.secondStatus);

    const FolderVerdict verdict = Offer(second, c.secondDeletedEntry);
    if (c.replaced) {
        EXPECT_EQ(verdict, FolderVerdict::kKeep);
        EXPECT_EQ(Registered(7), second);
        EXPECT_EQ(child->parent, second);
        // Both rivals have id 7, so this checks that the id is right after the move, while the
        // pointer check above tells which folder adopted the child.
        EXPECT_EQ(child->parentId, 7u);
        EXPECT_EQ(first->parent, nullptr);
        EXPECT_EQ(volumeRoot()->firstChild, second);  // the first one left the root
        EXPECT_THAT(queue, IsEmpty());
        EXPECT_THAT(deletedFolders, IsEmpty());
        // The loser is handed to CNodeRegistry instead of being deleted on the spot. Here that is
        // the replaced folder; in the other branch it is the newcomer.
        EXPECT_TRUE(CNodeRegistry::Instance().Contains(first));
    } else {
        EXPECT_EQ(verdict, FolderVerdict::kDrop);
        EXPECT_EQ(Registered(7), first);
        EXPECT_EQ(child->parent, first);
        EXPECT_TRUE(CNodeRegistry::Instance().Contains(second));
        EXPECT_FALSE(CNodeRegistry::Instance().Contains(first));
    }
    // Two live folders on one cluster also stay silent here; the trace needs the recycle bin case
    // tested further down.
    EXPECT_THAT(trace, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, TwoClaims,
    ::testing::Values(ClaimCase{"LiveThenLive", kLive, false, kLive, false, false},
                      ClaimCase{"LiveThenDeleted", kLive, false, kDeleted, true, false},
                      ClaimCase{"DeletedThenLive", kDeleted, true, kLive, false, true},
                      ClaimCase{"DeletedThenDeleted", kDeleted, true, kDeleted, true, true},
                      ClaimCase{"DeletedThenGenerated", kDeleted, true, kGenerated, true, false},
                      ClaimCase{"GeneratedThenDeleted", kGenerated, true, kDeleted, true, true},
                      // A live entry inside a deleted folder still counts as live.
                      ClaimCase{"LiveEntryOfADeletedFolderThenLive", kDeleted, false, kLive, false,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderRegistryTest, FolderWithoutPropertiesStaysBesideTheNewOne) {
    CFileNode* first = Folder("FIRST", 7, kDeleted);
    ASSERT_EQ(Offer(first, true), FolderVerdict::kKeep);
    // Strips the properties after registration, so the registry still maps cluster 7 to a node
    // whose status and name can no longer be compared.
    first->SetProperties(nullptr);
    CFileNode* second = Folder("SECOND", 7, kLive);

    EXPECT_EQ(Offer(second, false), FolderVerdict::kKeep);
    // The newcomer is kept but not registered: the map entry still leads to the first folder,
    // which is not discarded either.
    EXPECT_EQ(Registered(7), first);
    EXPECT_FALSE(CNodeRegistry::Instance().Contains(first));
}

// Two live folders normally leave the first in place. The exception needs the registered one to
// lie in the bin and the names to correspond: "#OCS" and "DOCS" differ in the first character
// alone, while "OTHER" does not match and is dropped.
TEST_F(FolderRegistryTest, LiveFolderInTheRecycleBinGivesWayToALiveOneWithATrace) {
    CFileNode* bin = Folder("$RECYCLE.BIN", 3, kLive);
    ASSERT_EQ(Offer(bin, false), FolderVerdict::kKeep);
    CFileNode* recycled = Folder("#OCS", 7, kLive, bin);
    ASSERT_EQ(Offer(recycled, false, bin), FolderVerdict::kKeep);
    CFileNode* other = Folder("OTHER", 7, kLive);
    EXPECT_EQ(Offer(other, false), FolderVerdict::kDrop);  // names do not correspond

    CFileNode* docs = Folder("DOCS", 7, kLive);
    EXPECT_EQ(Offer(docs, false), FolderVerdict::kKeep);
    EXPECT_EQ(Registered(7), docs);
    // Compares the whole trace, so the earlier refusal of OTHER must have added no line.
    EXPECT_THAT(trace, ElementsAre("Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted "
                                   "directory got the same first cluster number!"));
}

TEST_F(FolderRegistryTest, LiveFolderInTheRecycleBinIsNotReplacedByADeletedOne) {
    CFileNode* bin = Folder("$RECYCLE.BIN", 3, kLive);
    ASSERT_EQ(Offer(bin, false), FolderVerdict::kKeep);
    CFileNode* recycled = Folder("DOCS", 7, kLive, bin);
    ASSERT_EQ(Offer(recycled, false, bin), FolderVerdict::kKeep);
    // The name corresponds to DOCS just as in the test above, so the deleted state is what makes
    // this newcomer lose.
    CFileNode* deleted = Folder("#OCS", 7, kDeleted);

    EXPECT_EQ(Offer(deleted, true), FolderVerdict::kDrop);
    EXPECT_EQ(Registered(7), recycled);
}

TEST_F(FolderRegistryTest, RecycleItemGivesItsNameToADeletedFolderAndIsDropped) {
    CFileNode* deleted = Folder("#R1A2B3C", 7, kDeleted);
    ASSERT_EQ(Offer(deleted, true), FolderVerdict::kKeep);
    // The properties say deleted but the claim below says the entry is live. The names differ in
    // the first character alone, "#" against "$", and the registered folder takes over the full
    // name although the item itself is dropped.
    CFileNode* item = Folder("$R1A2B3C", 7, kDeleted);

    EXPECT_EQ(Offer(item, false), FolderVerdict::kDrop);
    EXPECT_EQ(Registered(7), deleted);
    EXPECT_STREQ(deleted->DisplayName(), "$R1A2B3C");
}

TEST_F(FolderRegistryTest, FolderNeverReplacesTheFolderItIsFoundIn) {
    CFileNode* outer = Folder("#UTER", 7, kDeleted);
    ASSERT_EQ(Offer(outer, true), FolderVerdict::kKeep);
    CFileNode* inner = Folder("INNER", 8, kLive, outer);
    ASSERT_EQ(Offer(inner, false, outer), FolderVerdict::kKeep);
    // An entry inside INNER that claims its grandparent's cluster.
    CFileNode* loop = Folder("LOOP", 7, kLive, nullptr);

    // A live folder would normally replace the deleted outer one. Here the claim's parent is
    // INNER, whose parent is outer, so handing outer's children to LOOP would put INNER below its
    // own child. LOOP hangs under the root in the tree, so the refusal has to come from following
    // the claim's parent upwards.
    EXPECT_EQ(Offer(loop, false, inner), FolderVerdict::kDrop);
    EXPECT_EQ(Registered(7), outer);
    EXPECT_EQ(inner->parent, outer);
}

TEST_F(FolderRegistryTest, ReplacedRecycleRootHandsItsRoleOn) {
    CFileNode* bin = Folder("$RECYCLE.BIN", 3, kDeleted);
    // The mapper is told directly which node is the recycle root. After the replacement it must
    // point to the new node, or it would keep a folder that has left the tree. The new folder's
    // different name shows that the role passes by node.
    mapper.SetRecycleRoot(bin);
    ASSERT_EQ(Offer(bin, true), FolderVerdict::kKeep);
    CFileNode* live = Folder("BIN", 3, kLive);

    EXPECT_EQ(Offer(live, false), FolderVerdict::kKeep);
    EXPECT_EQ(mapper.RecycleRoot(), live);
}

}  // namespace
}  // namespace fatsift
