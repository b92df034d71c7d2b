// The quick search of libfatsift.so, loaded and driven as a host drives it, over volumes that
// mkfs.fat and mtools made: the listing must be what was written, and the bytes read back
// through the reported runs must be what was written, for live files and for contiguous
// deleted ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/image_file_device.h"
#include "support/library_session.h"
#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fatsift {
namespace {

using testing::BytesMatch;
using testing::CollectedNode;
using testing::CollectedTree;
using testing::FatKind;
using testing::ImageFileDevice;
using testing::kMixedVolumeLayouts;
using testing::LayoutName;
using testing::LibrarySession;
using testing::MixedVolumeLayout;
using testing::MtoolsVolume;
using testing::ReadThroughRuns;
using testing::TempDir;
using testing::TestHost;
using testing::VolumeEntry;

// Builds FAT volumes with known contents, runs the library's quick search over them and compares
// what the host collected with the record of what was written. The parameterised fixture does one
// search in SetUp and keeps its result, counts and node tree, so its tests only inspect members.
// Fixtures derived from it override virtual switches to vary the setup and reuse its expectation
// helpers. A second fixture counts the nodes of a full search as a baseline and lets each test
// search again with a host that stops, refuses nodes or comes without callbacks.
const std::string kLibrary = FATSIFT_BINARY_DIR "/bin/libfatsift.so";
const std::string kPlugin = FATSIFT_BINARY_DIR "/bin/Orvex.so";

// The first node listed under `path` that is (or is not) deleted, or null.
const CollectedNode* FindListed(const CollectedTree& tree, const std::string& path, bool deleted) {
    // A path can be listed more than once, for instance by a live and a deleted entry, so the flag
    // picks between them. Callers assert on null before using the node.
    for (const CollectedNode* node : tree.FindAll(path)) {
        if (node->deleted == deleted) {
            return node;
        }
    }
    return nullptr;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

// Makes the mixed volume, searches it through the shared library and keeps what the host
// received.
class QuickSearchOfMixedVolume : public ::testing::TestWithParam<MixedVolumeLayout> {
protected:
    // GoogleTest calls this after construction, so the virtual switches below reach the overrides
    // of derived fixtures, which they would not from a constructor. A skip or a fatal failure here
    // returns at once and the test body is not run, so tests can rely on device_ and tree_ being
    // filled.
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        ASSERT_TRUE(session_.ok()) << session_.error();
        if (WithPlugin()) {
            if (!std::filesystem::exists(kPlugin)) {
                GTEST_SKIP() << "the analyser plug-in " << kPlugin << " is not built";
            }
            // Done before the searcher is created, so that the plug-in is in place when the search
            // starts. A failed copy throws and fails the test.
            std::filesystem::copy_file(kPlugin, session_.home() / "Orvex.so");
        }
        const MixedVolumeLayout& c = GetParam();
        ASSERT_TRUE(volume_.Format(c.kind, c.sizeKb, c.mkfsOptions));
        ASSERT_TRUE(WriteMixedVolume(volume_, WithEmptyFiles()));
        device_ = ImageFileDevice::Open(volume_.image());
        ASSERT_NE(device_, nullptr);

        std::unique_ptr<IQuickFileSystemSearchController> searcher = session_.CreateQuickSearcher();
        ASSERT_NE(searcher, nullptr);
        result_ = host_.Search(*searcher, *device_);
        rootCount_ = host_.sink.roots.size();
        notifiedButNotAccepted_ = host_.NotifiedButNotAccepted();
        searcher.reset();  // empties the library's node registry; the host keeps its copies
        tree_ = host_.TakeTree();
    }

    virtual bool WithEmptyFiles() const { return false; }
    virtual bool WithPlugin() const { return false; }

    void ExpectLiveListingAsWritten() {
        EXPECT_EQ(result_, kResultOk);
        // Multisets keep repeats: a file written once but listed twice gives {a, a} against {a}
        // and fails, where plain sets would hide it.
        std::multiset<std::string> expectedFiles;
        std::multiset<std::string> expectedFolders;
        for (const VolumeEntry* file : volume_.LiveFiles()) {
            expectedFiles.insert(file->path);
        }
        for (const VolumeEntry* folder : volume_.LiveFolders()) {
            expectedFolders.insert(folder->path);
        }
        std::multiset<std::string> listedFiles;
        std::multiset<std::string> listedFolders;
        for (const auto& node : tree_.nodes()) {
            if (!node->deleted && !node->path.empty()) {
                (node->directory ? listedFolders : listedFiles).insert(node->path);
            }
        }
        EXPECT_EQ(listedFiles, expectedFiles) << Listing();
        EXPECT_EQ(listedFolders, expectedFolders) << Listing();
        // On a sound volume every reported node hangs under a reported folder.
        EXPECT_TRUE(tree_.orphans().empty()) << tree_.orphans().size() << " orphans";
        EXPECT_TRUE(tree_.duplicateFolderIds().empty());
    }

    // Fatal assertions in this helper leave only the helper, not the calling test: when a file is
    // missing, the remaining files are not compared, but the caller goes on to its next statement.
    void ExpectLiveFilesReadBack() {
        for (const VolumeEntry* file : volume_.LiveFiles()) {
            SCOPED_TRACE(file->path);
            const CollectedNode* node = FindListed(tree_, file->path, false);
            ASSERT_NE(node, nullptr) << Listing();
            EXPECT_FALSE(node->directory);
            EXPECT_EQ(node->size, file->bytes.size());
            EXPECT_TRUE(BytesMatch(ReadThroughRuns(*device_, tree_, *node), file->bytes));
        }
    }

    void ExpectContiguousDeletedFilesRecovered() {
        const std::vector<const VolumeEntry*> deleted = volume_.RecoverableDeletedFiles();
        // Without this check a volume with no recoverable entries would pass, as the loop would
        // compare nothing.
        ASSERT_FALSE(deleted.empty());
        for (const VolumeEntry* file : deleted) {
            // A deleted entry is looked up by the path the listing should give it, not the one it
            // was written under: gone.log, for example, is listed as #one.log.
            const std::string listed = volume_.ListedPath(*file);
            SCOPED_TRACE(file->path + " listed as " + listed);
            const std::vector<const CollectedNode*> candidates = tree_.FindAll(listed);
            const bool listedDeleted =
                std::any_of(candidates.begin(), candidates.end(),
                            [](const CollectedNode* n) { return n->deleted && !n->directory; });
            ASSERT_TRUE(listedDeleted) << Listing();
            // Two deleted short names may differ only in the lost character: one must match.
            const bool recovered =
                std::any_of(candidates.begin(), candidates.end(), [&](const CollectedNode* n) {
                    return n->deleted && n->size == file->bytes.size() &&
                           BytesMatch(ReadThroughRuns(*device_, tree_, *n), file->bytes);
                });
            EXPECT_TRUE(recovered);
        }
    }

    std::string Listing() const { return Join(tree_.Listing()); }

    // Order matters: dir_ comes before volume_, whose initialiser asks it for a path. Destruction
    // runs backwards, so tree_ and host_ with their nodes go before device_ and before session_,
    // through which the library that made the nodes was loaded.
    TempDir dir_;
    LibrarySession session_{kLibrary};
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::unique_ptr<ImageFileDevice> device_;
    TestHost host_;
    u32 result_ = ~0u;
    std::size_t rootCount_ = 0;
    u32 notifiedButNotAccepted_ = 0;
    CollectedTree tree_;
};

TEST_P(QuickSearchOfMixedVolume, ListsExactlyTheLiveFilesAndFoldersWritten) {
    ExpectLiveListingAsWritten();
}

TEST_P(QuickSearchOfMixedVolume, LiveFilesReadBackThroughTheirRuns) {
    ExpectLiveFilesReadBack();
}

TEST_P(QuickSearchOfMixedVolume, FragmentedFileHasARunPerFragment) {
    const CollectedNode* node = FindListed(tree_, "/FRAG/D.BIN", false);
    ASSERT_NE(node, nullptr) << Listing();
    ASSERT_NE(node->node->properties, nullptr);
    // CreateRunList returns a raw pointer that the caller owns; the unique_ptr deletes the list
    // when the test ends, also after a failed assertion.
    const std::unique_ptr<IDataRunList> runs(node->node->properties->CreateRunList());
    ASSERT_NE(runs, nullptr);
    // D took the clusters B left between A and C, then went on after C.
    EXPECT_EQ(runs->RunCount(), 2u);
}

TEST_P(QuickSearchOfMixedVolume, ContiguousDeletedFilesComeBackByteExact) {
    ExpectContiguousDeletedFilesRecovered();
}

TEST_P(QuickSearchOfMixedVolume, DeletedFoldersAreListedAsDeletedFolders) {
    const std::vector<const VolumeEntry*> folders = volume_.RecoverableDeletedFolders();
    ASSERT_FALSE(folders.empty());
    for (const VolumeEntry* folder : folders) {
        const std::string listed = volume_.ListedPath(*folder);
        SCOPED_TRACE(folder->path + " listed as " + listed);
        const CollectedNode* node = FindListed(tree_, listed, true);
        ASSERT_NE(node, nullptr) << Listing();
        EXPECT_TRUE(node->directory);
    }
}

TEST_P(QuickSearchOfMixedVolume, HostSeesOneRootAndEveryAcceptedNodeNotifiedOnce) {
    ASSERT_EQ(rootCount_, 1u);
    const CollectedNode* root = tree_.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->node->id, 0u);
    const u32 fatType = GetParam().kind == FatKind::Fat16 ? kFat16 : kFat32;
    EXPECT_EQ(tree_.rootNode()->GetFileSystemType(), fatType);
    ASSERT_NE(tree_.rootNode()->volumeName, nullptr);
    EXPECT_STREQ(tree_.rootNode()->volumeName.get(), "FATSIFT");

    EXPECT_EQ(host_.sink.nodesWithParent, 0u);
    EXPECT_EQ(host_.sink.rootsWithExtraArguments, 0u);
    EXPECT_EQ(host_.sink.nullNodes, 0u);
    // Three checks together prove one notification per node: as many notifications as nodes in the
    // tree, none for a node the host had not accepted, and no pointer twice. With 5 nodes,
    // notifying one twice and another never still makes 5 notifications, but leaves 4 distinct
    // pointers.
    EXPECT_EQ(host_.notifier.notifiedNodes.size(), tree_.nodes().size());
    EXPECT_EQ(notifiedButNotAccepted_, 0u);
    const std::set<const CFileNode*> distinct(host_.notifier.notifiedNodes.begin(),
                                              host_.notifier.notifiedNodes.end());
    EXPECT_EQ(distinct.size(), host_.notifier.notifiedNodes.size());
    EXPECT_EQ(host_.notifier.nonZeroReserved, 0u);
    EXPECT_EQ(host_.notifier.offsets, std::vector<u64>{0});
}

TEST_P(QuickSearchOfMixedVolume, ProgressRisesFromZeroToAtMostAHundred) {
    const testing::ScriptedCallback& callback = host_.callback;
    EXPECT_EQ(callback.unaskedProgress, 0u);
    EXPECT_EQ(callback.stopAskedWhileNotRunning, 0u);
    // front() and back() below are undefined on an empty vector, so a search without reports ends
    // the test here.
    ASSERT_FALSE(callback.progress.empty());
    for (const testing::ProgressRecord& record : callback.progress) {
        EXPECT_EQ(record.kind, kProgressKindSearch);
        EXPECT_EQ(record.total, 100u);
        EXPECT_TRUE(record.restZero);
    }
    const std::vector<u64> values = callback.ProgressValues();
    EXPECT_EQ(values.front(), 0u);
    // Equal neighbours are accepted: 0, 40, 40, 90 passes and 0, 40, 30 fails. The last value may
    // stay under 100, as no final report of 100 is demanded.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LE(values.back(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, QuickSearchOfMixedVolume,
                         ::testing::ValuesIn(kMixedVolumeLayouts), LayoutName);

// The same volumes with the content-analyser plug-in in the module directory, as it is
// installed beside the command: probing deleted files' clusters by content must not cost a
// live file or a contiguous deleted one.
class QuickSearchOfMixedVolumeWithPlugin : public QuickSearchOfMixedVolume {
protected:
    bool WithPlugin() const override { return true; }
};

// A derived fixture does not run the base fixture's TEST_P bodies, so the shared helpers are
// called here one after another.
TEST_P(QuickSearchOfMixedVolumeWithPlugin, ListsAndRecoversAsWithout) {
    ExpectLiveListingAsWritten();
    ExpectLiveFilesReadBack();
    ExpectContiguousDeletedFilesRecovered();
}

INSTANTIATE_TEST_SUITE_P(Volumes, QuickSearchOfMixedVolumeWithPlugin,
                         ::testing::ValuesIn(kMixedVolumeLayouts), LayoutName);

// The same volume with an empty file, live and deleted, in a subfolder.
class QuickSearchOfEmptyFiles : public QuickSearchOfMixedVolume {
protected:
    bool WithEmptyFiles() const override { return true; }
};

TEST_P(QuickSearchOfEmptyFiles, AreListedWithSizeZero) {
    const CollectedNode* live = FindListed(tree_, "/Documents/empty.dat", false);
    ASSERT_NE(live, nullptr) << Listing();
    EXPECT_FALSE(live->directory);
    EXPECT_EQ(live->size, 0u);
    // A size of zero must give no bytes at all when read through whatever runs the node offers.
    EXPECT_TRUE(BytesMatch(ReadThroughRuns(*device_, tree_, *live), {}));

    const VolumeEntry* gone = volume_.Entry("/Documents/gone.log");
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(gone->Recoverable());
    const CollectedNode* deleted = FindListed(tree_, volume_.ListedPath(*gone), true);
    ASSERT_NE(deleted, nullptr) << Listing();
    EXPECT_EQ(deleted->name, "#one.log");
    EXPECT_EQ(deleted->size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, QuickSearchOfEmptyFiles, ::testing::ValuesIn(kMixedVolumeLayouts),
                         LayoutName);

// Searches of one mixed FAT16 volume with a scripted host.
class QuickSearchWithScriptedHost : public ::testing::Test {
protected:
    // Ends with one unrestricted search whose node count is the yardstick for the tests: a stopped
    // search must stay below it, and a refusing host must be offered just as many.
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        ASSERT_TRUE(session_.ok()) << session_.error();
        ASSERT_TRUE(volume_.Format(FatKind::Fat16, 20000));
        ASSERT_TRUE(WriteMixedVolume(volume_, false));
        device_ = ImageFileDevice::Open(volume_.image());
        ASSERT_NE(device_, nullptr);
        TestHost full;
        ASSERT_EQ(Search(full), kResultOk);
        fullCount_ = full.sink.nodes.size();
        ASSERT_GT(fullCount_, 0u);
    }

    // Each call makes its own searcher and destroys it on return. The tests read the host's nodes
    // afterwards, so those must outlive the searcher that delivered them.
    u32 Search(TestHost& host) {
        std::unique_ptr<IQuickFileSystemSearchController> searcher = session_.CreateQuickSearcher();
        return host.Search(*searcher, *device_);
    }

    TempDir dir_;
    LibrarySession session_{kLibrary};
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::unique_ptr<ImageFileDevice> device_;
    std::size_t fullCount_ = 0;
};

// What a scripted host says while the walk goes on.
enum class Answer { kStop, kNotRunning };
enum class When { kFromTheStart, kBelowTheRoot };

// One row of the table: what the host answers, from when on, and the result the search must
// return. A stop ends with kResultOk at either moment, while not running gives kResultNotRunning.
struct StopCase {
    const char* name;
    Answer answer;
    When when;
    u32 result;
};

TEST_F(QuickSearchWithScriptedHost, StopsWhenTheHostSaysSoAndKeepsWhatItReported) {
    const StopCase cases[] = {
        {"stop from the start", Answer::kStop, When::kFromTheStart, kResultOk},
        {"not running from the start", Answer::kNotRunning, When::kFromTheStart, kResultNotRunning},
        {"stop below the root", Answer::kStop, When::kBelowTheRoot, kResultOk},
        {"not running below the root", Answer::kNotRunning, When::kBelowTheRoot, kResultNotRunning},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        // Breadth first: a node of a subfolder arrives once the root folder is parsed.
        std::function<bool()> condition = [&host] {
            return std::any_of(host.sink.nodes.begin(), host.sink.nodes.end(),
                               [](const auto& node) { return node->parentId != 0; });
        };
        if (c.when == When::kFromTheStart) {
            condition = [] { return true; };
        }
        (c.answer == Answer::kStop ? host.callback.stopWhen : host.callback.notRunningWhen) =
            condition;
        EXPECT_EQ(Search(host), c.result);
        EXPECT_EQ(host.callback.stopAskedWhileNotRunning, 0u);
        const CollectedTree tree = host.TakeTree();
        if (c.when == When::kFromTheStart) {
            // With the answer given at the first question, not even the root is delivered. The
            // checks after the continue need a root, so this case ends here.
            EXPECT_EQ(tree.root(), nullptr);
            EXPECT_TRUE(tree.nodes().empty());
            continue;
        }
        ASSERT_NE(tree.root(), nullptr);
        // Fewer nodes than in the full search shows that the answer cut the walk short rather than
        // coming too late to matter.
        EXPECT_LT(tree.nodes().size(), fullCount_);
        // Folders are reported before what they hold, and the deleted folders of the root
        // are still reported after the stop: nothing reported lacks its parent.
        EXPECT_TRUE(tree.orphans().empty()) << tree.orphans().size() << " orphans";
        for (const char* path : {"/Documents", "/Old Projects", "/#RASH"}) {
            const CollectedNode* folder = tree.Find(path);
            EXPECT_TRUE(folder != nullptr && folder->directory) << path;
        }
    }
}

TEST_F(QuickSearchWithScriptedHost, RefusedNodesAreOfferedOnceAndNeverNotified) {
    TestHost host;
    host.sink.accept = [](const CFileNode&) { return false; };
    EXPECT_EQ(Search(host), kResultOk);
    // The sink refuses each node, yet as many are offered as a full search delivers, so refusing a
    // folder does not prune what lies below it. The root still arrives, as the refusal does not
    // apply to it.
    EXPECT_EQ(host.sink.refusedCount, fullCount_);
    EXPECT_TRUE(host.sink.nodes.empty());
    EXPECT_TRUE(host.notifier.notifiedNodes.empty());
    EXPECT_EQ(host.sink.roots.size(), 1u);
}

TEST_F(QuickSearchWithScriptedHost, WithoutCallbackOrNotifierTheWholeTreeArrives) {
    TestHost host;
    std::unique_ptr<IQuickFileSystemSearchController> searcher = session_.CreateQuickSearcher();
    // Callback and notifier are both withheld, so the host has no way to stop the walk; the search
    // must do without them and still deliver the baseline count.
    EXPECT_EQ(host.Search(*searcher, *device_, /*withCallback=*/false, /*withNotifier=*/false),
              kResultOk);
    EXPECT_EQ(host.sink.nodes.size(), fullCount_);
    EXPECT_TRUE(host.callback.progress.empty());
    EXPECT_TRUE(host.notifier.notifiedNodes.empty());
}

}  // namespace
}  // namespace fatsift
