/*
 * Tests the hashing of files handed over in pieces, each added with its offset between Begin and
 * Finish, and the parsing of algorithm lists. DigestOf hashes a content as one piece and serves as
 * the reference for content given in several. Finish takes the file's full length, so the tests
 * also cover bytes that were never added and pieces that do not fit.
 */
#include "host/file_hasher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fatsift {
namespace {

using Algorithms = std::vector<HashAlgorithm>;

// Views the text without copying it, so the text has to outlive the span.
std::span<const u8> Bytes(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

FileDigests DigestOf(const Algorithms& algorithms, std::string_view content) {
    FileHasher hasher(algorithms);
    EXPECT_TRUE(hasher.ok()) << hasher.error();
    hasher.Begin();
    hasher.Add(0, Bytes(content));
    return hasher.Finish(content.size());
}

TEST(FileHasherTest, GivesTheStandardDigestsInAlgorithmOrder) {
    const Algorithms all = {HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256};
    struct Case {
        std::string content;
        std::vector<std::string> digests;
    };
    const Case cases[] = {
        {"",
         {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"abc",
         {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
    };
    for (const Case& c : cases) {
        const FileDigests digests = DigestOf(all, c.content);
        EXPECT_EQ(digests.hex, c.digests) << '"' << c.content << '"';
        EXPECT_EQ(digests.length, c.content.size());
    }
}

TEST(FileHasherTest, GapsBetweenPiecesAndUpToTheLengthAreZeros) {
    const Algorithms md5 = {HashAlgorithm::kMd5};
    // More zeros than one block of them, so that the zeros come in several pieces.
    const std::size_t gap = 200'000;
    // The tail starts at 200,004 and ends at 200,008, while the length is 200,017: the last nine
    // zeros are never added and must come from Finish.
    std::string content = "head" + std::string(gap, '\0') + "tail" + std::string(9, '\0');
    FileHasher hasher(md5);
    hasher.Begin();
    hasher.Add(0, Bytes("head"));
    hasher.Add(4 + gap, Bytes("tail"));
    const FileDigests pieces = hasher.Finish(content.size());
    EXPECT_EQ(pieces.hex, DigestOf(md5, content).hex);
    EXPECT_EQ(pieces.length, content.size());

    // The hasher starts afresh with each file.
    hasher.Begin();
    hasher.Add(0, Bytes("abc"));
    EXPECT_EQ(hasher.Finish(3).hex, DigestOf(md5, "abc").hex);
}

TEST(FileHasherTest, PiecesOutOfOrderOrPastTheLengthGiveNoDigests) {
    FileHasher hasher({HashAlgorithm::kSha256});
    hasher.Begin();
    hasher.Add(0, Bytes("abcdef"));
    // This piece starts at 3 though 6 bytes are already in. Finishing with 9 leaves room for all
    // the bytes given, so a length that is too small cannot be the cause.
    hasher.Add(3, Bytes("xyz"));  // overlaps what was added
    EXPECT_TRUE(hasher.Finish(9).hex.empty());

    hasher.Begin();
    hasher.Add(0, Bytes("abcdef"));
    EXPECT_TRUE(hasher.Finish(4).hex.empty());

    // Without Begin, or after Finish, nothing is digested.
    hasher.Add(0, Bytes("abc"));
    EXPECT_TRUE(hasher.Finish(3).hex.empty());
}

TEST(FileHasherTest, ParsesAlgorithmListsIntoTheirFixedOrder) {
    struct Case {
        const char* text;
        std::optional<Algorithms> algorithms;
    };
    // Letter case is ignored, repeats collapse and the result follows the fixed order. One empty
    // or unknown item, or a stray space, refuses the whole list, and the error text is set exactly
    // then.
    const Case cases[] = {
        {"md5", Algorithms{HashAlgorithm::kMd5}},
        {"SHA256,md5", Algorithms{HashAlgorithm::kMd5, HashAlgorithm::kSha256}},
        {"sha1,Sha1,sha256,md5",
         Algorithms{HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256}},
        {"", std::nullopt},
        {"md5,", std::nullopt},
        {"md5,,sha1", std::nullopt},
        {"md6", std::nullopt},
        {"md5 ", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ParseHashAlgorithms(c.text, error), c.algorithms) << '"' << c.text << '"';
        EXPECT_EQ(error.empty(), c.algorithms.has_value()) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace fatsift
