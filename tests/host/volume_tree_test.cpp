/*
 * Feeds hand-built nodes to VolumeTree and checks where each one ends up, in which order and with
 * which properties. Nodes name their parent by id, and the tree links them into folders; those
 * whose parents don't lead to the root are gathered under "/(unplaced)". Most tests compare the
 * result of ListingOrder, which walks the finished tree through an EntryFilter. The last test goes
 * one step further back and passes nodes through NodeCollector, which gives up what it holds as a
 * tree.
 */
#include "host/volume_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/node_collector.h"
#include "support/hand_built_nodes.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::MakeNode;
using testing::MakeNodes;
using testing::MakeRoot;

// Paths in listing order (depth first, children as sorted), the root excluded.
std::vector<std::string> ListingOrder(const VolumeTree& tree, EntryFilter filter) {
    std::vector<std::string> paths;
    // The last element of the stack is visited next, so children go on in reverse to come off in
    // their sorted order.
    std::vector<const TreeEntry*> stack(tree.root().children.rbegin(), tree.root().children.rend());
    while (!stack.empty()) {
        const TreeEntry* entry = stack.back();
        stack.pop_back();
        // Skipping an entry also skips everything below it, as its children are never pushed. A
        // filter must therefore accept each folder that leads to a wanted entry, or that entry is
        // lost from the listing.
        if (!IsListed(*entry, filter)) {
            continue;
        }
        // The trailing slash lets the expected lists tell folders from files.
        paths.push_back(entry->directory ? entry->Path() + "/" : entry->Path());
        stack.insert(stack.end(), entry->children.rbegin(), entry->children.rend());
    }
    return paths;
}

TEST(VolumeTreeTest, FoldersFirstThenNamesIgnoringCaseThenLiveBeforeDeleted) {
    VolumeTree tree(MakeRoot("CARD", 100, 4),
                    MakeNodes({
                        {.name = "zeta.txt", .id = 10, .parentId = 0},
                        {.name = "Beta", .id = 3, .parentId = 0, .folder = true},
                        {.name = "alpha.txt", .id = 11, .parentId = 0},
                        {.name = "NOTES.TXT", .id = 12, .parentId = 3},
                        {.name = "#OTES.TXT", .id = 13, .parentId = 3, .deleted = true},
                        {.name = "same", .id = 14, .parentId = 3, .deleted = true},
                        {.name = "same", .id = 15, .parentId = 3},
                        {.name = "apple", .id = 4, .parentId = 0, .folder = true},
                        {.name = "Alpha.txt", .id = 16, .parentId = 0},
                    }));

    // Folders come before files at each level. "Alpha.txt" and "alpha.txt" are equal with case
    // ignored, so their bytes decide: 'A' (0x41) is below 'a' (0x61).
    EXPECT_THAT(ListingOrder(tree, EntryFilter::kAll),
                ElementsAre("/apple/", "/Beta/", "/Beta/#OTES.TXT", "/Beta/NOTES.TXT", "/Beta/same",
                            "/Beta/same", "/Alpha.txt", "/alpha.txt", "/zeta.txt"));
    // The children are "#OTES.TXT", "NOTES.TXT", "same", "same", hence the indexes 2 and 3. The
    // deleted "same" was reported first, so report order alone would put it ahead of the live one.
    const std::vector<TreeEntry*>& same = tree.Find("/Beta")->children;
    EXPECT_FALSE(same[2]->deleted);  // the live "same" first
    EXPECT_TRUE(same[3]->deleted);
    EXPECT_EQ(tree.label(), "CARD");
    EXPECT_EQ(tree.dataStartSector(), 100u);
    EXPECT_EQ(tree.sectorsPerCluster(), 4u);
    EXPECT_EQ(tree.fileSystemType(), kFat32);
    EXPECT_EQ(tree.UnplacedCount(), 0u);
}

TEST(VolumeTreeTest, NamesOrderByTheirFirstDifferenceWithLettersFolded) {
    // Reported in reverse of the expected order; each pair shares a long prefix first.
    const std::vector<std::string> expected = {
        "a_",  // '_' folds below 'b', though 'B' is below '_' as a byte
        "Ab",  // equal to the next when folded: bytes decide
        "aB",
        "Report",                // a short name before the longer names it begins
        "report-2023-Q1-FINAL",  // equal to the next when folded: bytes decide
        "report-2023-q1-final",
        "REPORT-2023-q1-final-v2",  // longer after a prefix equal when folded
        "Report-2023-Q2",           // differs at a digit after case differences
        "report-2023-q3",
        "\xc3\xa9t\xc3\xa9",  // non-ASCII bytes after every ASCII letter
    };
    std::vector<std::unique_ptr<CFileNode>> nodes;
    u64 id = 100;
    // Adding the names backwards means that a sort which left equal or wrongly compared names
    // where they were would fail here.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        nodes.push_back(MakeNode({.name = *it, .id = id++, .parentId = 0}));
    }
    VolumeTree tree(MakeRoot("CARD", 100, 4), std::move(nodes));
    std::vector<std::string> names;
    for (const TreeEntry* child : tree.root().children) {
        names.emplace_back(child->name);
    }
    EXPECT_THAT(names, ElementsAreArray(expected));
}

TEST(VolumeTreeTest, FiltersFollowDeletedFoldersAndTheFoldersLeadingToThem) {
    VolumeTree tree(MakeRoot("", 100, 1),
                    MakeNodes({
                        {.name = "Live", .id = 3, .parentId = 0, .folder = true},
                        {.name = "keep.txt", .id = 20, .parentId = 3},
                        {.name = "Deep", .id = 4, .parentId = 3, .folder = true},
                        {.name = "#ONE.TXT", .id = 21, .parentId = 4, .deleted = true},
                        {.name = "Old", .id = 5, .parentId = 0, .folder = true, .deleted = true},
                        // Not marked itself, but inside a deleted folder: gone as well.
                        {.name = "inside.txt", .id = 22, .parentId = 5},
                        {.name = "Plain", .id = 6, .parentId = 0, .folder = true},
                    }));

    // "/Live/" and "/Live/Deep/" are live but listed, since the way to "#ONE.TXT" goes through
    // them. "/Plain/" holds nothing deleted and drops out.
    EXPECT_THAT(
        ListingOrder(tree, EntryFilter::kDeleted),
        ElementsAre("/Live/", "/Live/Deep/", "/Live/Deep/#ONE.TXT", "/Old/", "/Old/inside.txt"));
    // "/Live/Deep/" stays although its one child is deleted: a live folder is listed for its own
    // sake. "/Old/" goes together with its unmarked file.
    EXPECT_THAT(ListingOrder(tree, EntryFilter::kLive),
                ElementsAre("/Live/", "/Live/Deep/", "/Live/keep.txt", "/Plain/"));

    // The two flags are kept apart: deleted repeats the node's own mark, while inDeleted comes
    // from a folder above it.
    const TreeEntry* inside = tree.Find("/Old/inside.txt");
    ASSERT_NE(inside, nullptr);
    EXPECT_FALSE(inside->deleted);
    EXPECT_TRUE(inside->inDeleted);
    // The root has to pass the filter as well when something below it is deleted.
    EXPECT_TRUE(IsListed(tree.root(), EntryFilter::kDeleted));
}

TEST(VolumeTreeTest, EntriesWithoutTheirFolderGoUnderTheUnplacedFolderWithTheirSubtrees) {
    VolumeTree tree(MakeRoot("", 100, 1),
                    MakeNodes({
                        {.name = "Home", .id = 3, .parentId = 0, .folder = true},
                        // Parent 99 was never reported: this folder keeps its subtree.
                        {.name = "Lost", .id = 7, .parentId = 99, .folder = true},
                        {.name = "in lost.txt", .id = 30, .parentId = 7},
                        // A loop of two folders that never reaches the root.
                        {.name = "LoopA", .id = 8, .parentId = 9, .folder = true},
                        {.name = "LoopB", .id = 9, .parentId = 8, .folder = true},
                        {.name = "in loop.txt", .id = 31, .parentId = 9},
                        // A folder that names itself as its parent.
                        {.name = "Self", .id = 10, .parentId = 10, .folder = true},
                    }));

    // Counts Lost, "in lost.txt", LoopA, LoopB, "in loop.txt" and Self. The "(unplaced)" folder
    // itself is not counted, and Home hangs from the root.
    EXPECT_EQ(tree.UnplacedCount(), 6u);
    // The loop is opened at LoopA, which moves under "(unplaced)" while LoopB stays its child.
    // Without such a cut a walk up or down the loop would never end.
    EXPECT_THAT(
        ListingOrder(tree, EntryFilter::kAll),
        ElementsAre("/Home/", "/(unplaced)/", "/(unplaced)/LoopA/", "/(unplaced)/LoopA/LoopB/",
                    "/(unplaced)/LoopA/LoopB/in loop.txt", "/(unplaced)/Lost/",
                    "/(unplaced)/Lost/in lost.txt", "/(unplaced)/Self/"));
    const TreeEntry* unplaced = tree.Find("/(unplaced)");
    ASSERT_NE(unplaced, nullptr);
    EXPECT_TRUE(unplaced->unplaced);
    // The tree makes this folder itself, so no reported node stands behind it; code that walks the
    // entries must allow for a null node.
    EXPECT_EQ(unplaced->node, nullptr);
    // FolderNames runs from the top folder down and leaves out both the root and the entry itself.
    EXPECT_THAT(FolderNames(*tree.Find("/(unplaced)/LoopA/LoopB/in loop.txt")),
                ElementsAre("(unplaced)", "LoopA", "LoopB"));
}

TEST(VolumeTreeTest, FolderIdsClaimedTwiceGoToTheRootOrTheFirstReported) {
    VolumeTree tree(MakeRoot("", 100, 1),
                    MakeNodes({
                        {.name = "First", .id = 5, .parentId = 0, .folder = true},
                        {.name = "Second", .id = 5, .parentId = 0, .folder = true, .deleted = true},
                        // A deleted folder whose cluster field reads 0 claims the root's id.
                        {.name = "Zero", .id = 0, .parentId = 0, .folder = true, .deleted = true},
                        {.name = "child.txt", .id = 40, .parentId = 5},
                        {.name = "top.txt", .id = 41, .parentId = 0},
                    }));

    // Id 5 resolves to First, so "child.txt" goes there and Second stays empty. Id 0 stays with
    // the root, so "top.txt" is not pulled into Zero. Both losing folders are still listed under
    // their own parent.
    EXPECT_THAT(ListingOrder(tree, EntryFilter::kAll),
                ElementsAre("/First/", "/First/child.txt", "/Second/", "/Zero/", "/top.txt"));
}

TEST(VolumeTreeTest, TooDeepChainsAreCutSoThatPathsStayBounded) {
    std::vector<std::unique_ptr<CFileNode>> nodes;
    constexpr u64 kDepth = 300;
    for (u64 level = 1; level <= kDepth; ++level) {
        // Each folder is the parent of the next: level 1 has id 3 under the root, level 2 has id 4
        // under 3, and level 300 has id 302 under 301. Ids start at 3 to keep clear of the root's
        // id 0.
        nodes.push_back(MakeNode({.name = "d",
                                  .id = level + 2,
                                  .parentId = level == 1 ? 0 : level + 1,
                                  .folder = true}));
    }
    VolumeTree tree(MakeRoot("", 100, 1), std::move(nodes));

    std::size_t longest = 0;
    for (const TreeEntry& entry : tree.entries()) {
        longest = std::max(longest, entry.Path().size());
        EXPECT_LE(entry.depth, kMaxTreeDepth);
    }
    // Every folder is still listed once, and no path outgrows the bound.
    EXPECT_EQ(ListingOrder(tree, EntryFilter::kAll).size(), kDepth + 1);
    // Each level adds the two bytes of "/d". The 16 spare bytes leave room for "/(unplaced)",
    // which takes 11.
    EXPECT_LE(longest, 2 * kMaxTreeDepth + 16);
    // The folders beyond the depth limit count as unplaced, not just the one where the chain was
    // cut.
    EXPECT_EQ(tree.UnplacedCount(), kDepth - kMaxTreeDepth);
}

TEST(VolumeTreeTest, EntriesCarryTheNodesPropertiesAndRuns) {
    VolumeTree tree(MakeRoot("", 100, 1), MakeNodes({{.name = "a.bin",
                                                      .id = 7,
                                                      .parentId = 0,
                                                      .deleted = true,
                                                      .size = 5000,
                                                      .runs = {{5, 3}, {20, 7}},
                                                      .extraAttributes = kAttributeHidden,
                                                      .created = 11,
                                                      .modified = 22,
                                                      .accessed = 33,
                                                      .extraState = kStateSynthetic}}));
    const TreeEntry* file = tree.Find("/a.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 5000u);
    // The id doubles as the first cluster. It is a FAT cluster number, while the runs count from
    // the start of the data area, so cluster 7 matches the first run's start of 5.
    EXPECT_EQ(file->firstCluster, 7u);
    EXPECT_EQ(file->attributes, kAttributeArchive | kAttributeHidden);
    EXPECT_EQ(file->created, 11u);
    EXPECT_EQ(file->modified, 22u);
    EXPECT_EQ(file->accessed, 33u);
    EXPECT_TRUE(file->deleted);
    // Set through kStateSynthetic in the node's state.
    EXPECT_TRUE(file->generated);
    EXPECT_THAT(file->runs, ElementsAre(DataRun{5, 3}, DataRun{20, 7}));

    // With runs switched off the tree drops the cluster runs but keeps the other properties, such
    // as the size.
    const VolumeTree withoutRuns(
        MakeRoot("", 100, 1),
        MakeNodes({{.name = "a.bin", .id = 7, .parentId = 0, .size = 5000, .runs = {{5, 3}}}}),
        {.runs = false});
    const TreeEntry* bare = withoutRuns.Find("/a.bin");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->size, 5000u);
    EXPECT_TRUE(bare->runs.empty());
}

// A null root is accepted: root() still works as the top of the listing, but parent id 0 then
// matches no folder, so the file goes under "(unplaced)".
TEST(VolumeTreeTest, WithoutARootEveryNodeIsUnplaced) {
    VolumeTree tree(nullptr, MakeNodes({{.name = "x.txt", .id = 9, .parentId = 0}}));
    EXPECT_EQ(tree.rootNode(), nullptr);
    EXPECT_EQ(tree.sectorsPerCluster(), 0u);
    EXPECT_THAT(ListingOrder(tree, EntryFilter::kAll),
                ElementsAre("/(unplaced)/", "/(unplaced)/x.txt"));
}

TEST(NodeCollectorTest, TakesEveryNodeAndHandsThemOverAsATreeOnce) {
    NodeCollector collector;
    std::vector<std::size_t> counts;
    collector.onNode = [&](std::size_t count) { counts.push_back(count); };
    IResultSink& sink = collector;
    // The sink takes raw pointers, and release() gives up the caller's ownership, so the collector
    // has to own each node from here on.
    sink.AddRoot(MakeRoot("OLD", 1, 1).release(), 0, 0, 0);
    sink.AddRoot(MakeRoot("NEW", 1, 1).release(), 0, 0, 0);  // replaces the first
    int stop = 0;
    EXPECT_EQ(
        sink.AddNode(MakeNode({.name = "a", .id = 5, .parentId = 0}).release(), nullptr, &stop),
        1u);
    // A null node is refused with 0 and does not reach onNode, which is why the counts below go
    // straight from 1 to 2. Roots are not counted either.
    EXPECT_EQ(sink.AddNode(nullptr, nullptr, &stop), 0u);
    EXPECT_EQ(
        sink.AddNode(MakeNode({.name = "b", .id = 6, .parentId = 0}).release(), nullptr, &stop),
        1u);
    EXPECT_THAT(counts, ElementsAre(1u, 2u));

    const VolumeTree tree = collector.TakeTree();
    EXPECT_EQ(tree.label(), "NEW");
    EXPECT_THAT(ListingOrder(tree, EntryFilter::kAll), ElementsAreArray({"/a", "/b"}));
    // TakeTree moves the root and the nodes out, leaving the collector empty; a second call gives
    // a tree without nodes instead of repeating the first.
    EXPECT_FALSE(collector.HasRoot());
    EXPECT_EQ(collector.NodeCount(), 0u);
    EXPECT_EQ(collector.TakeTree().NodeCount(), 0u);
}

}  // namespace
}  // namespace fatsift
