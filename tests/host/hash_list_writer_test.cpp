/*
 * Tests the writer of hash lists: the exact text of the header and lines it produces, and its
 * refusal to overwrite a file. Lists are created in a temporary directory and read back as bytes.
 * The second argument of Create chooses, when the name is taken, between failing and picking a
 * numbered name.
 */
#include "host/hash_list_writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

const std::vector<HashAlgorithm> kMd5Sha256 = {HashAlgorithm::kMd5, HashAlgorithm::kSha256};

TEST(HashListWriterTest, WritesTheHeaderAndOneLinePerFile) {
    TempDir dir;
    const std::string path = dir.File("list.txt");
    HashListCreateResult created =
        HashListWriter::Create(path, false, kMd5Sha256, "/home/user", "fatsift recover\nx y");
    ASSERT_NE(created.writer, nullptr) << created.error;
    EXPECT_EQ(created.path, path);
    const std::vector<std::string> digests = {"aa", "bb"};
    // The comma in the name needs no escape, as the file name is the last column.
    EXPECT_TRUE(created.writer->Add(12, digests, "/out/a, b.txt"));
    // What the format cannot carry is refused, and nothing of it written.
    EXPECT_FALSE(created.writer->Add(1, digests, "/out/line\nbreak"));
    // Two algorithms were chosen, so a line with one digest is refused.
    EXPECT_FALSE(created.writer->Add(1, std::vector<std::string>{"aa"}, "/out/c"));
    std::string error;
    EXPECT_TRUE(created.writer->Close(error)) << error;
    // The prompt mark depends on the user running the test, # for root and $ for others.
    const std::string prompt = geteuid() == 0 ? "## # " : "## $ ";
    EXPECT_EQ(ReadFileBytes(path),
              "%%%% HASHDEEP-1.0\n"
              "%%%% size,md5,sha256,filename\n"
              "## Invoked from: /home/user\n" +
                  prompt +
                  "fatsift recover x y\n"
                  "## \n"
                  "12,aa,bb,/out/a, b.txt\n");
}

TEST(HashListWriterTest, NeverReplacesAFile) {
    TempDir dir;
    const std::string path = dir.File("out.hashes.txt");
    std::ofstream(path) << "an earlier list";

    const HashListCreateResult refused = HashListWriter::Create(path, false, kMd5Sha256, "", "");
    EXPECT_EQ(refused.writer, nullptr);
    EXPECT_FALSE(refused.error.empty());

    // The number goes before the last extension, and the second list skips (1) because the first
    // one already holds it.
    const HashListCreateResult first = HashListWriter::Create(path, true, kMd5Sha256, "", "");
    ASSERT_NE(first.writer, nullptr) << first.error;
    EXPECT_EQ(first.path, dir.File("out.hashes (1).txt"));
    const HashListCreateResult second = HashListWriter::Create(path, true, kMd5Sha256, "", "");
    ASSERT_NE(second.writer, nullptr) << second.error;
    EXPECT_EQ(second.path, dir.File("out.hashes (2).txt"));
    EXPECT_EQ(ReadFileBytes(path), "an earlier list");
}

}  // namespace
}  // namespace fatsift
