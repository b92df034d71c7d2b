// Volumes made by mkfs.fat and mtools, their boot sectors then zeroed: the rebuilt tree must
// hold every live file under its path with its size and contents, and every deleted file whose
// clusters followed one another with its contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/file_properties.h"
#include "rebuild/generated_folders.h"
#include "rebuilt_tree.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;
using testing::ScannedDevice;
using testing::TreeSink;

// `options` goes to the formatting tool as it stands; "-s" sets the sectors per cluster.
struct LostBootCase {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> options;
};

// Makes the test framework print the case by its name instead of by its raw bytes.
void PrintTo(const LostBootCase& c, std::ostream* out) {
    *out << c.name;
}

// Folders several levels deep, files of one byte to several clusters, an empty file, files
// fragmented around a deleted one, and deleted files left as the deletion left them.
::testing::AssertionResult Populate(MtoolsVolume& volume) {
    // Parents stand before their subfolders, since each folder is made inside one that must
    // already exist.
    for (const char* folder : {"/DCIM", "/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music",
                               "/Docs/Old/Deeper Folder With A Long Name"}) {
        // The failed result itself is returned, so its message reaches the ASSERT_TRUE of the
        // caller.
        if (auto result = volume.MakeFolder(folder); !result) {
            return result;
        }
    }
    // The counter runs on across the folders, so names do not repeat: FILE0 to FILE23. The empty
    // folder name stands for the root, giving "/FILE16.JPG" to "/FILE19.JPG". Sizes are 1, 5001,
    // 10001 and 15001 bytes, or 1, 10, 20 and 30 clusters of 512 bytes.
    u32 n = 0;
    for (const char* folder : {"/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music", "",
                               "/Docs/Old/Deeper Folder With A Long Name"}) {
        for (int i = 0; i < 4; ++i) {
            const std::string path = std::string(folder) + "/FILE" + std::to_string(n++) + ".JPG";
            if (auto result = volume.WriteFile(path, 1 + 5000 * i); !result) {
                return result;
            }
        }
    }
    // An empty file has no clusters in FAT, so only its directory entry can bring it back.
    for (const char* path : {"/Docs/empty.txt", "/empty root.dat"}) {
        if (auto result = volume.WriteFile(path, 0); !result) {
            return result;
        }
    }
    // A gap left by a deleted file is filled by the next one, which then goes on past it.
    if (auto result = volume.WriteFile("/Music/GAP.BIN", 9000); !result) {
        return result;
    }
    // Keeps the clusters behind the gap occupied. With 512-byte clusters the gap is 18 clusters
    // long and the 30000-byte file below needs 59, so it has to split.
    if (auto result = volume.WriteFile("/Music/AFTER.BIN", 3000); !result) {
        return result;
    }
    if (auto result = volume.DeleteFile("/Music/GAP.BIN"); !result) {
        return result;
    }
    // Has to come between the deletion and the next write: an allocation going on from the
    // remembered position would pass the gap by and leave the file in one piece.
    if (auto result = volume.ForgetNextFreeCluster(); !result) {
        return result;
    }
    if (auto result = volume.WriteFile("/Music/Fragmented track.bin", 30000); !result) {
        return result;
    }
    // At 7000 bytes each file takes 14 clusters of 512 bytes or 4 of 2048, so comparing its
    // contents tests more than the first cluster.
    for (const char* path : {"/Docs/GONE.TXT", "/DCIM/100CANON/Deleted picture.jpg"}) {
        if (auto result = volume.WriteFile(path, 7000); !result) {
            return result;
        }
        if (auto result = volume.DeleteFile(path); !result) {
            return result;
        }
    }
    return ::testing::AssertionSuccess();
}

class LostBootSectorTest : public ::testing::TestWithParam<LostBootCase> {};

// The volume object's own record of what was written is the expectation; the tree comes from the
// damaged image alone. The two are joined by the geometry, read while the boot sector is still
// intact.
TEST_P(LostBootSectorTest, EveryFileComesBackUnderItsPath) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    const LostBootCase& c = GetParam();
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    ASSERT_TRUE(volume.Format(c.kind, c.sizeKb, c.options));
    ASSERT_TRUE(Populate(volume));
    // The damage is done to this copy in memory; the image file stays as the tools left it.
    std::string image = testing::ReadFileBytes(volume.image());
    std::vector<u8> bytes(image.begin(), image.end());
    BootSectorInfo boot(bytes.data(), 512);
    ASSERT_NE(RecogniseBootSector(boot), kNoFileSystem);
    // Has to be computed before the sectors are zeroed. It picks the candidate and later turns
    // clusters into sectors when contents are read.
    const VolumeGeometry geometry = ComputeGeometry(boot, 0);
    // Sector 6 is the usual place of the FAT32 backup boot sector; left in place, it would give
    // the geometry away.
    for (const u64 sector : {u64{0}, u64{6}}) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
    }

    // Declared before the scan and therefore destroyed after it, as the scan reads from it during
    // the rebuild too. `bytes` is moved from and must not be used below.
    MemoryDevice device(std::move(bytes));
    ScannedDevice scan(device);
    // A scan may offer several candidates; only one with the true data start and cluster size can
    // map clusters to the right sectors.
    CFATSearchedPartitionInfo* candidate =
        scan.WithGeometry(geometry.firstDataSector, geometry.sectorsPerCluster);
    ASSERT_NE(candidate, nullptr) << scan.Describe();
    TreeSink sink;
    scan.Rebuild(candidate, sink);
    ASSERT_TRUE(sink.WellFormed());
    // Made once, because each call walks the whole tree and many messages below use it.
    const std::string listing = sink.Listing();

    // Size and state come from the node's properties, while the contents are read through its
    // runs, so a right entry with a wrong cluster chain still fails.
    for (const testing::VolumeEntry* file : volume.LiveFiles()) {
        const CFileNode* node = sink.Find(file->path);
        ASSERT_NE(node, nullptr) << file->path << "\n" << listing;
        EXPECT_EQ(node->properties->GetSize(), file->bytes.size()) << file->path;
        EXPECT_EQ(node->properties->GetStateFlags() & kStateDeleted, 0) << file->path;
        EXPECT_TRUE(
            testing::BytesMatch(testing::ReadThroughRuns(device, *node, geometry.firstDataSector,
                                                         geometry.sectorsPerCluster),
                                file->bytes))
            << file->path;
    }
    for (const testing::VolumeEntry* folder : volume.LiveFolders()) {
        const CFileNode* node = sink.Find(folder->path);
        ASSERT_NE(node, nullptr) << folder->path << "\n" << listing;
        EXPECT_TRUE(node->IsDirectory()) << folder->path;
    }
    // FAT deletion overwrites the first byte of the short name, so the path to look for can differ
    // from the one the file was written under; ListedPath supplies it.
    for (const testing::VolumeEntry* file : volume.RecoverableDeletedFiles()) {
        const std::string path = volume.ListedPath(*file);
        const CFileNode* node = sink.Find(path);
        ASSERT_NE(node, nullptr) << path << "\n" << listing;
        EXPECT_NE(node->properties->GetStateFlags() & kStateDeleted, 0) << path;
        EXPECT_TRUE(
            testing::BytesMatch(testing::ReadThroughRuns(device, *node, geometry.firstDataSector,
                                                         geometry.sectorsPerCluster),
                                file->bytes))
            << path;
    }
    // The folder for lost files is expected even though the live files were all found under their
    // own paths.
    EXPECT_NE(sink.Find(std::string("/") + kLostFolderName), nullptr) << listing;
}

// The sizes fit the FAT kinds. 70 MiB is 143360 sectors, which leaves more than the 65525 clusters
// FAT32 needs even at two sectors each; 32 MiB is 65536 sectors, at most 16384 clusters of four,
// within the FAT16 range.
INSTANTIATE_TEST_SUITE_P(
    Volumes, LostBootSectorTest,
    ::testing::Values(LostBootCase{"Fat32", FatKind::Fat32, 70 * 1024, {"-s", "1"}},
                      LostBootCase{
                          "Fat32TwoSectorClusters", FatKind::Fat32, 70 * 1024, {"-s", "2"}},
                      LostBootCase{"Fat16", FatKind::Fat16, 32 * 1024, {"-s", "4"}}),
    [](const ::testing::TestParamInfo<LostBootCase>& info) {
        // Test names may hold only letters, digits and underscores and must differ from each
        // other, which a new case has to respect.
        return std::string(info.param.name);
    });

// The first cluster of the folder entry with the 11-byte short name `field` in the directory
// sector at `sector`, or 0.
u32 FolderCluster(const std::vector<u8>& bytes, u64 sector, std::string_view field) {
    // Steps through the 16 entries of 32 bytes in this one sector; a folder listed in a later
    // sector of the directory yields 0.
    for (u64 offset = sector * 512; offset < (sector + 1) * 512; offset += 32) {
        const u8* entry = bytes.data() + offset;
        // Short names are stored without the dot and padded with spaces, so `field` must be
        // exactly 11 bytes long. Bit 0x10 of the attribute byte marks a directory.
        if (std::string_view(reinterpret_cast<const char*>(entry), 11) == field &&
            (entry[11] & 0x10) != 0) {
            // FAT32 splits the first cluster: the low word is at offset 26, the high word at 20,
            // both little-endian. Bytes 03 00 at 26 and 01 00 at 20 give 0x10003, cluster 65539.
            return static_cast<u32>(entry[26] | entry[27] << 8 | entry[20] << 16 | entry[21] << 24);
        }
    }
    return 0;
}

// The node at `prefix` + "DIR<n>" + `rest` for some n, or null.
const CFileNode* UnderGeneratedFolder(const TreeSink& sink, const std::string& prefix,
                                      const std::string& rest) {
    // The length test comes before the tail comparison, so the subtraction there cannot wrap, and
    // it leaves at least one character for the number.
    for (const auto& [path, node] : sink.Paths()) {
        if (path.rfind(prefix + "DIR", 0) != 0 || path.size() <= prefix.size() + 3 + rest.size() ||
            path.compare(path.size() - rest.size(), rest.size(), rest) != 0) {
            continue;
        }
        // For prefix "/DOCS/" and rest "/A.TXT", the path "/DOCS/DIR5/A.TXT" leaves "5" and fits.
        // "/DOCS/DIRECTORY/A.TXT" leaves "ECTORY" and is passed over, as is a deeper path, whose
        // middle part contains a slash.
        const std::string number =
            path.substr(prefix.size() + 3, path.size() - rest.size() - prefix.size() - 3);
        if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit)) {
            return node;
        }
    }
    return nullptr;
}

// One choice of directories to wipe, with the place where the folder that loses its entry should
// turn up.
struct LostParentCase {
    const char* name;
    // Whose directory clusters are zeroed; the folder that then has no entry.
    bool zeroRoot;
    // Wipes the directory of /DOCS, and with it the entries of OLD, C.TXT and AFTER.TXT.
    bool zeroDocs;
    // The folder whose own entry is wiped. Only live files below it are checked.
    const char* orphan;
    // Where the orphan's contents are expected: prefix + "DIR<n>" + the path below it.
    const char* prefix;
};

void PrintTo(const LostParentCase& c, std::ostream* out) {
    *out << c.name;
}

class LostParentTest : public ::testing::TestWithParam<LostParentCase> {};

// A wiped directory takes the names of its entries with it, but the directories below are still on
// the volume. The orphan is therefore expected under a generated name, with the names inside it
// unchanged.
TEST_P(LostParentTest, SubfoldersKeepTheirNamesAndContents) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    const LostParentCase& c = GetParam();
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    // With one sector per cluster, zeroing a single sector wipes a whole directory cluster. The
    // entries of the root and of /DOCS must stay few enough for one sector, or some would survive.
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 70 * 1024, {"-s", "1"}));
    for (const char* folder : {"/DOCS", "/DOCS/OLD", "/DOCS/OLD/Deep Folder"}) {
        ASSERT_TRUE(volume.MakeFolder(folder));
    }
    // GAP.BIN takes 6 clusters and is followed by AFTER.TXT, so the 9000-byte file written later,
    // 18 clusters long, cannot fit into the gap.
    for (const char* file :
         {"/DOCS/OLD/A.TXT", "/DOCS/OLD/Long name of a file.bin", "/DOCS/OLD/Deep Folder/B.JPG",
          "/DOCS/C.TXT", "/DOCS/OLD/GAP.BIN", "/DOCS/AFTER.TXT"}) {
        ASSERT_TRUE(volume.WriteFile(file, 3000));
    }
    // A file fragmented around another: only the table knows its clusters.
    ASSERT_TRUE(volume.DeleteFile("/DOCS/OLD/GAP.BIN"));
    ASSERT_TRUE(volume.ForgetNextFreeCluster());
    ASSERT_TRUE(volume.WriteFile("/DOCS/OLD/Fragmented.bin", 9000));
    std::string image = testing::ReadFileBytes(volume.image());
    std::vector<u8> bytes(image.begin(), image.end());
    BootSectorInfo boot(bytes.data(), 512);
    ASSERT_EQ(RecogniseBootSector(boot), kFat32);
    const VolumeGeometry geometry = ComputeGeometry(boot, 0);
    const u64 root = geometry.FirstSectorOfCluster(geometry.rootCluster);
    // Looked up while the root directory still exists, since its sector may be zeroed below.
    const u32 docs = FolderCluster(bytes, root, "DOCS       ");
    // Clusters count from 2, where the root usually lies, so a folder is at 3 or above. A failed
    // lookup gives 0 and stops here, before it is turned into a sector to wipe.
    ASSERT_GE(docs, 3u);
    std::vector<u64> zeroed{0, 6};
    if (c.zeroRoot) {
        zeroed.push_back(root);
    }
    if (c.zeroDocs) {
        zeroed.push_back(geometry.FirstSectorOfCluster(docs));
    }
    for (const u64 sector : zeroed) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
    }

    MemoryDevice device(std::move(bytes));
    ScannedDevice scan(device);
    CFATSearchedPartitionInfo* candidate =
        scan.WithGeometry(geometry.firstDataSector, geometry.sectorsPerCluster);
    ASSERT_NE(candidate, nullptr) << scan.Describe();
    TreeSink sink;
    scan.Rebuild(candidate, sink);
    ASSERT_TRUE(sink.WellFormed());
    // The closing slash keeps a folder whose name merely begins the same from matching. One
    // character less is cut off below, so "/DOCS/OLD/A.TXT" leaves "/A.TXT" with its slash, as
    // UnderGeneratedFolder needs it.
    const std::string orphan = std::string(c.orphan) + "/";
    for (const testing::VolumeEntry* file : volume.LiveFiles()) {
        if (file->path.rfind(orphan, 0) != 0) {
            continue;
        }
        const std::string rest = file->path.substr(orphan.size() - 1);
        // The number in the generated name is not fixed by the test, so any DIR<n> at that place
        // is accepted.
        const CFileNode* node = UnderGeneratedFolder(sink, c.prefix, rest);
        ASSERT_NE(node, nullptr) << c.prefix << "DIR<n>" << rest << "\n" << sink.Listing();
        EXPECT_EQ(node->properties->GetSize(), file->bytes.size()) << rest;
        EXPECT_TRUE(
            testing::BytesMatch(testing::ReadThroughRuns(device, *node, geometry.firstDataSector,
                                                         geometry.sectorsPerCluster),
                                file->bytes))
            << rest;
    }
}

// With the root gone, /DOCS/OLD/A.TXT is expected at /DIR<n>/OLD/A.TXT; with only the parent's
// directory gone, at /DOCS/DIR<n>/A.TXT. With both gone nothing names /DOCS any more, and the
// orphan is expected below the lost-files folder.
INSTANTIATE_TEST_SUITE_P(Volumes, LostParentTest,
                         ::testing::Values(LostParentCase{"RootGone", true, false, "/DOCS", "/"},
                                           LostParentCase{"ParentGone", false, true, "/DOCS/OLD",
                                                          "/DOCS/"},
                                           LostParentCase{"RootAndParentGone", true, true,
                                                          "/DOCS/OLD", "/File Path Lost/"}),
                         [](const ::testing::TestParamInfo<LostParentCase>& info) {
                             return std::string(info.param.name);
                         });

// A deleted FAT32 file beyond the first 65536 clusters whose entry lost the high word of its
// first cluster, as deletion on FAT32 leaves it: the rebuild finds its clusters again.
TEST(LostHighWord, DeletedFileComesBackFromItsClusters) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 70 * 1024, {"-s", "1"}));
    ASSERT_TRUE(volume.MakeFolder("/NOTES"));
    // 34 MiB fill 69632 clusters of 512 bytes, so the next file starts beyond cluster 65535 and
    // its first cluster needs the high word. Written in the other order, the test would prove
    // nothing.
    ASSERT_TRUE(volume.WriteFile("/FILLER.BIN", std::size_t{34} << 20));
    std::string text;
    // 80 repeats of 75 characters make 6000 bytes, which is 12 clusters.
    while (text.size() < 6000) {
        text += "Minutes of the meeting held on a winter evening, with notes on every item. ";
    }
    ASSERT_TRUE(volume.WriteFile("/NOTES/MINUTES.TXT", std::vector<u8>(text.begin(), text.end())));
    ASSERT_TRUE(volume.DeleteFile("/NOTES/MINUTES.TXT"));
    // A first cluster of 70000 (0x11170), for example, would now read as 4464 (0x1170), which lies
    // inside the live filler file. Following the entry literally would thus give the wrong
    // contents.
    ASSERT_TRUE(volume.ClearHighClusterWord("MINUTES TXT"));
    std::string image = testing::ReadFileBytes(volume.image());
    std::vector<u8> bytes(image.begin(), image.end());
    BootSectorInfo boot(bytes.data(), 512);
    ASSERT_EQ(RecogniseBootSector(boot), kFat32);
    const VolumeGeometry geometry = ComputeGeometry(boot, 0);
    for (const u64 sector : {u64{0}, u64{6}}) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
    }

    MemoryDevice device(std::move(bytes));
    ScannedDevice scan(device);
    CFATSearchedPartitionInfo* candidate =
        scan.WithGeometry(geometry.firstDataSector, geometry.sectorsPerCluster);
    ASSERT_NE(candidate, nullptr) << scan.Describe();
    TreeSink sink;
    scan.Rebuild(candidate, sink);
    ASSERT_TRUE(sink.WellFormed());
    const testing::VolumeEntry* file = volume.Entry("/NOTES/MINUTES.TXT");
    ASSERT_NE(file, nullptr);
    bool matched = false;
    // Kept in a variable because the iterators below point into it.
    const auto paths = sink.Paths();
    // Several nodes may share the listed path; one of them with the right contents is enough.
    const auto [first, last] = paths.equal_range(volume.ListedPath(*file));
    for (auto it = first; it != last; ++it) {
        matched =
            matched || static_cast<bool>(testing::BytesMatch(
                           testing::ReadThroughRuns(device, *it->second, geometry.firstDataSector,
                                                    geometry.sectorsPerCluster),
                           file->bytes));
    }
    EXPECT_TRUE(matched) << volume.ListedPath(*file) << "\n" << sink.Listing();
}

}  // namespace
}  // namespace fatsift
