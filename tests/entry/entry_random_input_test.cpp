// The entry tests and the decoder fed random bytes: they must neither crash nor read past
// the span they are given (every span ends where its heap block ends, so the address
// sanitizer sees an over-read).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entry/entry_decoder.h"
#include "entry/entry_plausibility.h"
#include "entry/file_name.h"
#include "entry/long_name.h"
#include "entry/short_name.h"
#include "entry_fixtures.h"
#include "fat/directory_entry.h"
#include "platform/code_page.h"

namespace fatsift {
namespace {

using testing::ExactBuffer;

class RandomEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetCodePage("CP437"));
        ResetGeneratedNameCounter();
    }
    void TearDown() override { ResetGeneratedNameCounter(); }

    // Random bytes shaped like directory data: many long-name slots, some zeroed entries,
    // a few deleted marks.
    std::vector<u8> DirectoryLikeBytes(std::size_t size) {
        std::vector<u8> bytes(size);
        for (u8& b : bytes) {
            b = static_cast<u8>(random_());
        }
        for (std::size_t entry = 0; entry * 32 < size; ++entry) {
            const std::size_t at = entry * 32;
            const std::size_t end = std::min(size, at + 32);
            switch (random_() % 6) {
                case 0:
                case 1:
                    if (at + 11 < size) {
                        bytes[at + 11] = kAttrLongName;
                    }
                    if (at + 27 < size && random_() % 2 == 0) {
                        bytes[at + 26] = bytes[at + 27] = 0;
                    }
                    break;
                case 2:
                    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end), u8{0});
                    break;
                case 3:
                    bytes[at] = kEntryDeletedMark;
                    break;
                default:
                    break;
            }
        }
        return bytes;
    }

    std::mt19937 random_{20240611};
};

void ExpectSoundProperties(const CFATFileProperties* p, std::span<const u8> span) {
    if (p == nullptr) {
        return;
    }
    const std::string name = p->GetName() == nullptr ? "" : p->GetName();
    EXPECT_EQ(name.size(), p->GetNameLength());
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // Three UTF-8 bytes at most for each unit, and room for an added ".ext".
    EXPECT_LE(name.size(), 3 * kLongNameUnitLimit + 4);
    const bool directory = (p->GetAttributes() & kAttrDirectory) != 0;
    if (!directory && !IsValidFileName(name)) {
        EXPECT_NE(name.find("~1"), std::string::npos) << name;
    }
    EXPECT_EQ(p->ReferenceCount(), 1u);
    EXPECT_GE(span.size(), kDirEntrySize);
}

TEST_F(RandomEntries, SingleEntriesOfEveryLength) {
    for (int round = 0; round < 4000; ++round) {
        const auto bytes = DirectoryLikeBytes(32);
        const std::size_t length = round % 40 < 33 ? round % 40 : 32;
        const ExactBuffer exact(std::span<const u8>(bytes).first(length));
        const auto span = exact.span();
        const EntryCursor cursor{span, span, static_cast<u8>(round & 1),
                                 static_cast<i64>(random_()) - (1 << 30)};
        IsPlausibleEntry(cursor, true);
        IsPlausibleEntry(cursor, false);
        IsPlausibleEntry({span, {}, 0, 0}, false);
        IsPlausibleAttribute(bytes[11]);
        EntryCluster(cursor);
        const std::string name = FormatShortName(span);
        EXPECT_LE(name.size(), kShortNameTextLimit);
        FormatShortName(span, true);
        CFATFileProperties* p = DecodeEntry(span);
        ExpectSoundProperties(p, span);
        if (p != nullptr) {
            p->ReleaseReference();
        }
    }
}

TEST_F(RandomEntries, DirectoryBuffersOfRandomLength) {
    for (int round = 0; round < 1500; ++round) {
        const std::size_t size = random_() % 1100;
        const auto bytes = DirectoryLikeBytes(size);
        const ExactBuffer whole(bytes);
        IsPlausibleDirectorySector(whole.span());
        IsPlausibleDirectorySector(whole.span(), size + 64);  // more claimed than held
        IsPlausibleDirectorySector(whole.span(), size / 2);
        // Every run the walks may hand over: from each entry to the end of each later one,
        // and the cut-off tail of the buffer.
        for (std::size_t from = 0; from < size; from += 32 * (1 + random_() % 3)) {
            for (std::size_t to = from + 32; to <= size + 31; to += 32) {
                const std::size_t end = std::min(to, size);
                const ExactBuffer run(std::span<const u8>(bytes).subspan(from, end - from));
                CFATFileProperties* p = DecodeEntry(run.span());
                ExpectSoundProperties(p, run.span());
                if (p != nullptr) {
                    p->ReleaseReference();
                }
            }
        }
    }
}

}  // namespace
}  // namespace fatsift
