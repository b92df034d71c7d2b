/*
 * Checks the life of a file-backed memory mapping. CreateSparseMapping makes a new file of the
 * given size and fills a MappedFile with its descriptor, view, size and path; ReleaseMapping
 * unmaps it, deletes the file and empties the struct. Creation accepts only a path where nothing
 * exists yet and leaves no file behind on failure, while release deletes only the file that was
 * mapped.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

constexpr u64 kSixteenMiB = 16ull << 20;

TEST(MappedFile, CreatesSparseZeroedSharedMapping) {
    TempDir dir;
    const std::string path = dir.File("bitmap.bin");
    MappedFile mapping;
    ASSERT_TRUE(CreateSparseMapping(path, kSixteenMiB, &mapping));
    EXPECT_GE(mapping.fd, 0);
    ASSERT_NE(mapping.view, nullptr);
    EXPECT_EQ(mapping.size, kSixteenMiB);
    EXPECT_EQ(mapping.path, path);

    EXPECT_EQ(mapping.view[0], 0);
    // Touching a mapped page beyond the end of its file raises SIGBUS, so reading the last byte
    // also shows that the file has its full length.
    EXPECT_EQ(mapping.view[kSixteenMiB - 1], 0);
    mapping.view[4096] = 0x5A;

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<u64>(st.st_size), kSixteenMiB);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 512-byte blocks: a fully allocated file would hold 32768 of them.
    EXPECT_LT(st.st_blocks, 1024);

    // The mapping is shared: what was written through the view is in the file.
    u8 byte = 0;
    // Reads through the descriptor at an explicit offset, with no sync first; a private mapping
    // would still show 0 here.
    ASSERT_EQ(pread(mapping.fd, &byte, 1, 4096), 1);
    EXPECT_EQ(byte, 0x5A);

    ReleaseMapping(&mapping);
}

TEST(MappedFile, ReleaseUnmapsDeletesAndEmpties) {
    TempDir dir;
    const std::string path = dir.File("bitmap.bin");
    MappedFile mapping;
    ASSERT_TRUE(CreateSparseMapping(path, 4096, &mapping));
    ReleaseMapping(&mapping);
    EXPECT_FALSE(std::filesystem::exists(path));
    // These are the values of an empty mapping, and they let the second release below do nothing.
    EXPECT_EQ(mapping.fd, -1);
    EXPECT_EQ(mapping.view, nullptr);
    EXPECT_EQ(mapping.size, 0u);
    EXPECT_TRUE(mapping.path.empty());

    ReleaseMapping(&mapping);  // already empty
    ReleaseMapping(nullptr);
}

TEST(MappedFile, ReleaseLeavesAFileThatReplacedTheMappedOne) {
    TempDir dir;
    const std::string path = dir.File("bitmap.bin");
    MappedFile mapping;
    ASSERT_TRUE(CreateSparseMapping(path, 4096, &mapping));
    // The open mapping keeps the removed file alive, so the file written next is a different one
    // under the same path. Release must tell them apart rather than delete by name.
    std::filesystem::remove(path);
    testing::WriteFile(dir.File("bitmap.bin"), "someone else's");
    ReleaseMapping(&mapping);
    EXPECT_EQ(testing::ReadFileBytes(path), "someone else's");
}

TEST(MappedFile, NeverTakesOverAnExistingFile) {
    TempDir dir;
    const std::string path = testing::WriteFile(dir.File("bitmap.bin"), "keep me");
    MappedFile mapping;
    EXPECT_FALSE(CreateSparseMapping(path, 4096, &mapping));
    EXPECT_EQ(testing::ReadFileBytes(path), "keep me");
    EXPECT_EQ(mapping.fd, -1);
    EXPECT_EQ(mapping.view, nullptr);

    // Nor a symbolic link, dangling or not.
    const std::string link = dir.File("link.bin");
    // The target does not exist, so a creation that followed the link would make it.
    std::filesystem::create_symlink(dir.File("target.bin"), link);
    EXPECT_FALSE(CreateSparseMapping(link, 4096, &mapping));
    EXPECT_FALSE(std::filesystem::exists(dir.File("target.bin")));
}

TEST(MappedFile, FailedCreationLeavesNothingBehind) {
    TempDir dir;
    MappedFile mapping;
    struct Case {
        const char* name;
        std::string path;
        u64 size;
    };
    // ~0ull becomes -1 as a signed file offset. Whatever a failing row may create on the way must
    // be gone again by the folder check at the end.
    const Case cases[] = {
        {"zero size", dir.File("zero.bin"), 0},
        {"size beyond a file offset", dir.File("huge.bin"), ~0ull},
        {"missing folder", dir.File("no/such/folder.bin"), 4096},
        {"empty path", "", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CreateSparseMapping(c.path, c.size, &mapping));
        EXPECT_EQ(mapping.view, nullptr);
    }
    // With nowhere to store the descriptor and view, the call must fail without leaving a file.
    EXPECT_FALSE(CreateSparseMapping(dir.File("null.bin"), 4096, nullptr));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path().string()));
}

}  // namespace
}  // namespace fatsift
