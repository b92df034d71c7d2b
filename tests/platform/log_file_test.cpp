/*
 * Checks appending to a log file, which is created when absent and keeps what it already held. The
 * tests read the files back byte for byte, and for refused paths they also check that no other
 * file was changed or created.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

TEST(LogFile, CreatesThenAppends) {
    TempDir dir;
    const std::string path = dir.File("DelFat.log");
    ASSERT_TRUE(AppendToLogFile(path, "first\r\n"));
    // The length is given because a view built from the literal alone would stop at the NUL: 4 + 1
    // + 3 + 2 = 10 bytes.
    ASSERT_TRUE(AppendToLogFile(path, std::string_view("with\0nul\r\n", 10)));
    ASSERT_TRUE(AppendToLogFile(path, ""));
    EXPECT_EQ(testing::ReadFileBytes(path), std::string("first\r\nwith\0nul\r\n", 17));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable, whatever the umask
}

TEST(LogFile, KeepsWhatTheFileHeld) {
    TempDir dir;
    const std::string path = testing::WriteFile(dir.File("DelFat.log"), "old\r\n");
    ASSERT_TRUE(AppendToLogFile(path, "new\r\n"));
    EXPECT_EQ(testing::ReadFileBytes(path), "old\r\nnew\r\n");
}

TEST(LogFile, NeverFollowsASymbolicLink) {
    TempDir dir;
    const std::string target = testing::WriteFile(dir.File("precious.txt"), "keep");
    const std::string link = dir.File("CalcFat32Log.log");
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(AppendToLogFile(link, "injected\r\n"));
    EXPECT_EQ(testing::ReadFileBytes(target), "keep");

    const std::string dangling = dir.File("Fat32FatTabelLog.log");
    // Opening a dangling link with plain create semantics would make its target, so the absence of
    // that file is checked as well as the result.
    std::filesystem::create_symlink(dir.File("created-through-link"), dangling);
    EXPECT_FALSE(AppendToLogFile(dangling, "injected\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("created-through-link")));
}

TEST(LogFile, ReportsAFolderThatCannotBeWritten) {
    TempDir dir;
    // The missing parent folder is not created on the way.
    EXPECT_FALSE(AppendToLogFile(dir.File("missing/DelFat.log"), "x"));
    EXPECT_FALSE(AppendToLogFile(dir.path(), "x"));  // a folder
}

}  // namespace
}  // namespace fatsift
