/*
 * Checks the byte layout ArchiveWriter puts into a memory archive and how ArchiveReader takes it
 * back. The failure tests place raw bytes in the archive directly, so a read can ask for more than
 * is there, and then look at the returned value and at ok().
 */
#include "util/archive_stream.h"

#include <gtest/gtest.h>

#include "support/memory_archive.h"

#include <algorithm>
#include <vector>

namespace fatsift {
namespace {

TEST(ArchiveStream, WritesLittleEndianAndReadsBack) {
    testing::MemoryArchive archive;
    ArchiveWriter writer(archive);
    writer.U8(0xAB);
    writer.U16(0x1234);
    writer.U32(0x89ABCDEF);
    writer.U64(0x0102030405060708ULL);
    writer.Flag(true);
    // The lowest byte comes first, so 0x1234 is stored as 34 12, and the flag takes one whole
    // byte.
    EXPECT_EQ(archive.bytes, (std::vector<u8>{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x08, 0x07,
                                              0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01}));

    ArchiveReader reader(archive);
    EXPECT_EQ(reader.U8(), 0xAB);
    EXPECT_EQ(reader.U16(), 0x1234);
    EXPECT_EQ(reader.U32(), 0x89ABCDEFu);
    EXPECT_EQ(reader.U64(), 0x0102030405060708ULL);
    EXPECT_TRUE(reader.Flag());
    EXPECT_TRUE(reader.ok());
}

TEST(ArchiveStream, ShortReadSticksAndYieldsZeros) {
    testing::MemoryArchive archive;
    archive.bytes = {0x01, 0x02, 0x03};
    ArchiveReader reader(archive);
    // Four bytes are wanted and three exist: the result is 0, not a value built from the partial
    // data.
    EXPECT_EQ(reader.U32(), 0u);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.U8(), 0u);
    EXPECT_FALSE(reader.ok());
}

TEST(ArchiveStream, HostileBlobLengthAllocatesOnlyWhatArrives) {
    testing::MemoryArchive archive;
    archive.bytes.assign(10, 0x5A);
    ArchiveReader reader(archive);
    // A length of 2^40 read from a damaged archive must not be allocated up front.
    const std::vector<u8> blob = reader.Blob(1ULL << 40);
    EXPECT_TRUE(blob.empty());
    EXPECT_FALSE(reader.ok());
}

TEST(ArchiveStream, BlobReadsAcrossChunks) {
    testing::MemoryArchive archive;
    // The cast wraps the pattern at 256.
    for (int i = 0; i < 200000; ++i)
        archive.bytes.push_back(static_cast<u8>(i));
    ArchiveReader reader(archive);
    const std::vector<u8> blob = reader.Blob(archive.bytes.size());
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(blob, archive.bytes);
}

}  // namespace
}  // namespace fatsift
