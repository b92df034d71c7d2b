// `fatsift list` and `fatsift recover` on an image whose directory entries were patched to hold
// hostile names: nothing is written outside OUTDIR, no link in OUTDIR is followed, no file is
// overwritten, and no control character reaches the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fatsift/file_properties.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Builds one FAT16 image in memory and runs the fatsift command over it. WriteLongNamed encodes a
// name as long-name slots tied by a checksum to their short entry, and HostileImage uses it to lay
// out folders and files, giving each file 16 bytes of a letter of its own. The recover test can
// therefore tell from contents alone which file came back, whatever name it got, and the listing
// test scans the printed output for control bytes.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// Rotates the sum right by one bit and adds the next of the 11 name bytes, modulo 256. For a name
// starting with DOT the sum goes 0x44, then 0x22 + 0x4F = 0x71, then 0x80 + 0x38 + 0x54 = 0x10C,
// kept as 0x0C.
u8 ShortNameChecksum(const std::array<u8, 32>& entry) {
    u8 sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<u8>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + entry[i]);
    }
    return sum;
}

// Writes the long-name slots for `name` (ASCII, control characters included) and then the
// short entry, from entry `index` of `sector` on; returns the index after them.
u32 WriteLongNamed(FatImageBuilder& image, u64 sector, u32 index, const std::string& name,
                   const std::string& shortName, u8 attr, u32 cluster, u32 size) {
    const std::array<u8, 32> shortEntry = testing::ShortEntryBytes(shortName, attr, cluster, size);
    // The name gets a zero unit, then 0xFFFF up to a multiple of 13. "../../outside.txt" has 17
    // characters: 18 units with the zero, padded to 26, so 2 slots and a returned index 3 further
    // on. Bytes above 0x7F would be sign-extended where char is signed, hence ASCII only.
    std::vector<u16> units(name.begin(), name.end());
    units.push_back(0);
    while (units.size() % 13 != 0) {
        units.push_back(0xFFFF);
    }
    const u32 slots = static_cast<u32>(units.size() / 13);
    // Slots are stored last part first: for two slots, number 0x42 with units 13 to 25 precedes
    // number 0x01 with units 0 to 12. The short entry has to follow directly.
    for (u32 slot = slots; slot >= 1; --slot) {
        std::array<u8, 32> entry{};
        entry[0] = static_cast<u8>(slot | (slot == slots ? 0x40 : 0));
        entry[11] = 0x0F;
        // Readers match this checksum against the short entry to tell whether the slots belong to
        // it; with a wrong one the hostile long name would be ignored in favour of the short name.
        entry[13] = ShortNameChecksum(shortEntry);
        for (int k = 0; k < 13; ++k) {
            const u16 unit = units[(slot - 1) * 13 + k];
            entry[kSlotUnitOffsets[k]] = static_cast<u8>(unit & 0xFF);
            entry[kSlotUnitOffsets[k] + 1] = static_cast<u8>(unit >> 8);
        }
        image.WriteRawEntry(sector, index++, entry);
    }
    image.WriteRawEntry(sector, index++, shortEntry);
    return index;
}

// Writes 16 bytes, the size the file entries below state, so a recovered file holds one repeated
// letter and nothing else.
void Fill(FatImageBuilder& image, u32 cluster, char byte) {
    image.WriteBytes(image.ClusterSector(cluster), 0, std::vector<u8>(16, static_cast<u8>(byte)));
}

std::string HostileImage(const TempDir& dir) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    const u64 root = image.RootDirSector();
    u32 index = 0;
    index = WriteLongNamed(image, root, index, "..", "DOTDOT", kAttributeDirectory, 3, 0);
    image.Chain({3});
    const u64 dotdot = image.ClusterSector(3);
    image.WriteDirEntry(dotdot, 0, ".", kAttributeDirectory, 3, 0);
    // Cluster 0 is how FAT writes a parent that is the root folder, which has no cluster number of
    // its own on FAT16.
    image.WriteDirEntry(dotdot, 1, "..", kAttributeDirectory, 0, 0);
    WriteLongNamed(image, dotdot, 2, "escape.txt", "ESCAPE.TXT", kAttributeArchive, 10, 16);
    image.Chain({10});
    Fill(image, 10, 'e');
    index = WriteLongNamed(image, root, index, "../../outside.txt", "OUTSIDE.TXT",
                           kAttributeArchive, 11, 16);
    image.Chain({11});
    Fill(image, 11, 'o');
    index = WriteLongNamed(image, root, index, "a/b.txt", "AB.TXT", kAttributeArchive, 12, 16);
    image.Chain({12});
    Fill(image, 12, 's');
    index = WriteLongNamed(image, root, index, "bell\x07\x1b[31mred.txt", "BELL.TXT",
                           kAttributeArchive, 13, 16);
    image.Chain({13});
    Fill(image, 13, 'b');
    image.WriteDirEntry(root, index++, "README.TXT", kAttributeArchive, 14, 16);
    image.Chain({14});
    Fill(image, 14, 'r');
    image.WriteDirEntry(root, index++, "DOCS", kAttributeDirectory, 4, 0);
    image.Chain({4});
    const u64 docs = image.ClusterSector(4);
    image.WriteDirEntry(docs, 0, ".", kAttributeDirectory, 4, 0);
    image.WriteDirEntry(docs, 1, "..", kAttributeDirectory, 0, 0);
    image.WriteDirEntry(docs, 2, "NOTE.TXT", kAttributeArchive, 15, 16);
    image.Chain({15});
    Fill(image, 15, 'n');

    const std::string path = dir.File("hostile.img");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()),
               static_cast<std::streamsize>(image.bytes().size()));
    return path;
}

// Every entry below `folder`, links not followed, as paths relative to it.
std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        paths.insert(it->path().lexically_relative(folder).string());
    }
    return paths;
}

TEST(HostileNames, RecoverStaysInsideOutdirFollowsNoLinkAndOverwritesNothing) {
    TempDir dir;
    const std::string image = HostileImage(dir);
    const std::string imageBytes = ReadFileBytes(image);
    const fs::path work = dir.path() / "work";
    const fs::path out = work / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    // The image's DOCS folder now meets a link that leads out of OUTDIR, and its README.TXT meets
    // a file of the user's; recovery has to number its own names instead.
    fs::create_directory_symlink(elsewhere, out / "DOCS");
    std::ofstream(out / "README.TXT") << "mine";

    const CommandResult result = RunCommand({kFatsift, "recover", image, out.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(fs::exists(out / "bell__[31mred.txt"));

    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a link in OUTDIR was followed";
    EXPECT_EQ(Tree(work).count("out"), 1u);
    for (const std::string& path : Tree(work)) {
        EXPECT_EQ(path.rfind("out", 0), 0u) << "written outside OUTDIR: " << path;
    }
    EXPECT_TRUE(fs::is_symlink(out / "DOCS"));
    EXPECT_EQ(ReadFileBytes((out / "README.TXT").string()), "mine");
    EXPECT_EQ(ReadFileBytes((out / "README (1).TXT").string()), std::string(16, 'r'));
    EXPECT_EQ(ReadFileBytes((out / "DOCS (1)" / "NOTE.TXT").string()), std::string(16, 'n'));
    for (const std::string& path : Tree(out)) {
        for (const char c : path) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << path;
        }
    }
    // The folder whose long name is ".." goes by its short name, with its file.
    EXPECT_EQ(ReadFileBytes((out / "DOTDOT" / "escape.txt").string()), std::string(16, 'e'));
    // Every file listed was written somewhere below OUTDIR, under a safe name.
    std::multiset<std::string> contents;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::end(it); ++it) {
        // is_regular_file follows links, so links are excluded explicitly.
        if (it->is_regular_file() && !it->is_symlink()) {
            contents.insert(ReadFileBytes(it->path().string()));
        }
    }
    // A file that climbed out of OUTDIR would be missing from this count, and one written twice
    // would count 2.
    for (const char byte : {'e', 'o', 's', 'b', 'r', 'n'}) {
        EXPECT_EQ(contents.count(std::string(16, byte)), 1u) << byte;
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images on failure.
    EXPECT_TRUE(ReadFileBytes(image) == imageBytes) << "the image changed";
}

TEST(HostileNames, ListingsCarryNoControlCharacters) {
    TempDir dir;
    const std::string image = HostileImage(dir);
    for (const std::string format : {"tree", "bodyfile", "json"}) {
        const CommandResult result = RunCommand({kFatsift, "list", "--format", format, image});
        ASSERT_EQ(result.exitCode, 0) << format << ": " << result.err;
        for (const char c : result.out) {
            // Converted to unsigned first: where char is signed, a byte of 0x80 or more would be
            // negative and pass for a control character.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7f) << format;
        }
        if (format == "bodyfile") {
            // One name per line, its fields intact.
            EXPECT_THAT(result.out, HasSubstr("/bell\\x07\\x1b[31mred.txt|"));
        }
    }
}

}  // namespace
}  // namespace fatsift
