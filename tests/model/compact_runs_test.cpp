/*
 * Checks the run encoder and decoder against fixed byte strings and against each other. Runs pass
 * through a list object into mapping-pair bytes, and bytes come back as a list whose runs are
 * compared with the expected ones. Hand-written tables pin the format, and seeded random data
 * covers shapes the tables leave out. A malformed string is expected to yield the complete pairs
 * before the damage, not an error.
 */
#include "model/compact_runs.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace fatsift {
namespace {

using Bytes = std::vector<u8>;
using Runs = std::vector<DataRun>;

constexpr i64 kMinI64 = std::numeric_limits<i64>::min();
constexpr i64 kMaxI64 = std::numeric_limits<i64>::max();

// Uses the non-resident class because its AddRun appends without merging, so touching runs reach
// the encoder as given.
Bytes Encode(const Runs& runs, EncodedRunsSummary* summary = nullptr) {
    CNoneResidentNTFSDataRunList list;
    for (const DataRun& run : runs) {
        list.AddRun(run);
    }
    return EncodeRuns(list, summary);
}

// The list is dereferenced unchecked, so the decoder has to return one even for empty input. The
// runs are returned by value and so outlive the temporary list.
Runs DecodeNonResident(const Bytes& bytes) {
    return DecodeNonResidentRuns(std::span<const u8>(bytes)).get()->Runs();
}

TEST(CompactRuns, SignedWidth) {
    struct Case {
        i64 value;
        int width;
    } cases[] = {{0, 1},       {127, 1},    {128, 2},    {-128, 1},      {-129, 2},
                 {32767, 2},   {32768, 3},  {-32769, 3}, {1LL << 55, 8}, {(1LL << 55) - 1, 7},
                 {kMaxI64, 8}, {kMinI64, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(SignedWidth(c.value), c.width) << c.value;
    }
    // In one byte 255 would read back as -1, so a zero byte is added. The width stops at 8 even
    // for the largest u64.
    EXPECT_EQ(SignedWidth(u64{255}), 2);
    EXPECT_EQ(SignedWidth(~u64{0}), 8);
}

struct EncodeCase {
    const char* name;
    Runs runs;
    Bytes bytes;
};

// The header's low nibble is the byte count of the length, the high nibble that of the start,
// which is stored as a signed difference from the last non-sparse start. From 100 to 2 is -98,
// hence 0x9E; a sparse run has high nibble 0 and no start bytes.
const EncodeCase kEncodeCases[] = {
    {"two runs", {{2, 3}, {100, 1}}, {0x11, 0x03, 0x02, 0x11, 0x01, 0x62, 0x00}},
    {"backwards start", {{100, 1}, {2, 1}}, {0x11, 0x01, 0x64, 0x11, 0x01, 0x9E, 0x00}},
    {"sparse keeps the previous start",
     {{5, 1}, {kSparseStart, 4}, {7, 2}},
     {0x11, 0x01, 0x05, 0x01, 0x04, 0x11, 0x02, 0x02, 0x00}},
    {"length 128 needs two bytes", {{0, 128}}, {0x12, 0x80, 0x00, 0x00, 0x00}},
    {"start 128 needs two bytes", {{128, 1}}, {0x21, 0x01, 0x80, 0x00, 0x00}},
    {"zero start", {{0, 1}}, {0x11, 0x01, 0x00, 0x00}},
    {"first start sparse", {{kSparseStart, 2}, {3, 1}}, {0x01, 0x02, 0x11, 0x01, 0x03, 0x00}},
};

TEST(CompactRuns, EncodesToMappingPairsAndDecodesBack) {
    for (const EncodeCase& c : kEncodeCases) {
        EXPECT_EQ(Encode(c.runs), c.bytes) << c.name;
        EXPECT_EQ(DecodeNonResident(c.bytes), c.runs) << c.name;
    }
}

TEST(CompactRuns, EncoderSummary) {
    EncodedRunsSummary summary;
    Encode({{2, 3}, {100, 1}}, &summary);
    EXPECT_EQ(summary.firstStart, 2);
    EXPECT_EQ(summary.totalLength, 4u);
    // The summary is reused, so the earlier 4 must be overwritten; one sparse run makes the total
    // 0 instead of 8.
    Encode({{2, 3}, {kSparseStart, 5}}, &summary);
    EXPECT_EQ(summary.totalLength, 0u);
}

// From kMaxI64 to kMinI64 the difference wraps to 1 modulo 2^64, and the decoder's addition wraps
// the same way. A zero length still takes one byte; with width 0 the sparse header would become
// the terminator.
TEST(CompactRuns, ExtremeValuesRoundTrip) {
    // Distances that do not fit in an i64 and lengths above the i64 range.
    const Runs runs = {{kMaxI64, 1},   {kMinI64, ~u64{0}}, {kMaxI64, 1ULL << 63},
                       {-2, 1},        {kSparseStart, 0},  {0, 0},
                       {1LL << 40, 7}, {-(1LL << 40), 9}};
    EXPECT_EQ(DecodeNonResident(Encode(runs)), runs);
}

TEST(CompactRuns, EmptyAndMalformedInput) {
    CFATDataRunList empty;
    // An empty list gives no bytes, not even a terminator.
    EXPECT_TRUE(EncodeRuns(empty).empty());

    struct Case {
        const char* name;
        Bytes bytes;
        Runs runs;
    } cases[] = {
        {"nothing", {}, {}},
        {"leading terminator", {0x00, 0x11, 0x01, 0x02}, {}},
        {"no terminator", {0x11, 0x03, 0x02}, {{2, 3}}},
        {"pair cut by the end", {0x11, 0x03, 0x02, 0x22, 0x01}, {{2, 3}}},
        {"length field above 8 bytes",
         {0x11, 0x03, 0x02, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0},
         {{2, 3}}},
        {"offset field above 8 bytes", {0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {}},
        {"header hops past the end", {0x11, 0x01, 0x01, 0xFF, 0x00}, {{1, 1}}},
        {"eight offset bytes taken as they are",
         {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         {{-2, 1}}},
        {"stops at an inner terminator", {0x11, 0x01, 0x05, 0x00, 0x11, 0x01, 0x05}, {{5, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeNonResident(c.bytes), c.runs) << c.name;
    }
}

TEST(CompactRuns, ResidentFormKeepsOnlyTheFirstRun) {
    const Bytes bytes = {0x11, 0x03, 0x02, 0x11, 0x01, 0x62, 0x00};
    std::unique_ptr<IDataRunList> list = DecodeResidentRuns(bytes, 12);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetListKind(), 1u);
    EXPECT_EQ(list->GetResidentValue(), 12u);
    EXPECT_EQ(list->Runs(), (Runs{{2, 3}}));

    std::unique_ptr<IDataRunList> sparse = DecodeResidentRuns(Bytes{0x01, 0x04, 0x00}, 1);
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->Runs(), (Runs{{kSparseStart, 4}}));

    // With no first run there is no resident list at all, whereas the non-resident decoder returns
    // an empty one.
    EXPECT_EQ(DecodeResidentRuns(Bytes{0x00}, 5), nullptr);
    EXPECT_EQ(DecodeResidentRuns(Bytes{}, 5), nullptr);

    // A nonzero residentValue selects the resident form; zero selects the full list.
    CompactRuns compact{3, bytes};
    EXPECT_EQ(DecodeRuns(compact)->GetListKind(), 1u);
    compact.residentValue = 0;
    EXPECT_EQ(DecodeRuns(compact)->GetListKind(), 2u);
    EXPECT_EQ(DecodeRuns(compact)->Runs(), (Runs{{2, 3}, {100, 1}}));
}

// Random strings, each in a buffer of exactly its length so the address sanitizer sees any
// read past the end; random run lists must come back exactly.
TEST(CompactRuns, RandomInputStaysInBoundsAndRunsRoundTrip) {
    std::mt19937_64 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t size = random() % 48;
        auto buffer = std::make_unique<u8[]>(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Mostly small nibbles, so that many strings hold several well-formed pairs.
            buffer[i] = static_cast<u8>(round % 2 == 0 ? random() : (random() % 0x90));
        }
        const std::span<const u8> bytes(buffer.get(), size);
        const Runs decoded = DecodeNonResidentRuns(bytes)->Runs();
        // A pair takes at least two bytes, the header and one field byte, which bounds the number
        // of runs.
        EXPECT_LE(decoded.size(), size / 2) << round;
        DecodeResidentRuns(bytes, 1);
        // What decodes must re-encode to something that decodes the same.
        EXPECT_EQ(DecodeNonResident(Encode(decoded)), decoded) << round;
    }
    for (int round = 0; round < 2000; ++round) {
        Runs runs(random() % 6);
        for (DataRun& run : runs) {
            const int bits = static_cast<int>(random() % 64);
            run.start = random() % 5 == 0 ? kSparseStart : static_cast<i64>(random() >> bits);
            // Negating through u64 is defined for kMinI64 too, where signed negation would
            // overflow.
            if (random() % 3 == 0) {
                run.start = static_cast<i64>(0 - static_cast<u64>(run.start));
            }
            run.length = random() >> (random() % 64);
        }
        EXPECT_EQ(DecodeNonResident(Encode(runs)), runs) << round;
    }
}

}  // namespace
}  // namespace fatsift
