// The plug-in's analysers stay inside the sector they are handed and allocate nothing, whatever
// follows the magic bytes they are keyed by.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "analyser_collections.h"
#include "fatsift/raw_file_info.h"
#include "header_builder.h"

namespace {

std::atomic<bool> gCountAllocations{false};
std::atomic<int> gAllocations{0};

}  // namespace

// Counts the allocations made while gCountAllocations is set.
void* operator new(std::size_t size) {
    if (gCountAllocations) {
        ++gAllocations;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// The replacement new above takes its memory from malloc, so free is the matching release;
// GCC cannot see that through the replacement and warns at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace fatsift {
namespace {

using namespace analysers;

// A deterministic byte source, so that a failing round can be replayed.
class Bytes {
public:
    u8 Next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<u8>(state_ >> 56);
    }

private:
    u64 state_ = 0x5EED;
};

// Sectors beginning with each key of the collections (and with nothing in particular for the
// list), followed by random bytes, by all ones, by all zeros, or by small values that make
// lengths and offsets short.
std::vector<std::vector<u8>> Sectors() {
    std::vector<std::vector<u8>> keys;
    for (const auto& [key, analyser] : Collections().map) {
        keys.push_back({static_cast<u8>(key), static_cast<u8>(key >> 8), static_cast<u8>(key >> 16),
                        static_cast<u8>(key >> 24)});
    }
    for (const auto& [key, analyser] : Collections().multimap) {
        keys.push_back({static_cast<u8>(key), static_cast<u8>(key >> 8)});
    }
    keys.push_back({0, 0, 0, 0x20, 'f', 't', 'y', 'p'});
    keys.push_back({});

    Bytes random;
    std::vector<std::vector<u8>> sectors;
    for (const std::vector<u8>& key : keys) {
        for (int round = 0; round < 200; ++round) {
            std::vector<u8> sector(kAnalysedSectorSize);
            for (u8& byte : sector) {
                switch (round) {
                    case 0:
                        byte = 0xFF;
                        break;
                    case 1:
                        byte = 0;
                        break;
                    default:
                        byte = round % 2 == 0 ? random.Next() : random.Next() % 4;
                }
            }
            std::copy(key.begin(), key.end(), sector.begin());
            sectors.push_back(std::move(sector));
        }
    }
    return sectors;
}

TEST(AnalyserRobustness, ReadsOnlyTheSectorAndAllocatesNothing) {
    const std::vector<IContentAnalyser*> analysers = testing::AllAnalysers(Collections());
    const std::vector<std::vector<u8>> sectors = Sectors();
    CRawFileInfo info;
    int recognised = 0;
    gAllocations = 0;
    gCountAllocations = true;
    for (const std::vector<u8>& sector : sectors) {
        for (IContentAnalyser* analyser : analysers) {
            info.typeCode = 0;
            if (analyser->Analyse(sector.data(), &info) != 0) {
                ++recognised;
                // A catalogue code, never the unnamed last slot.
                EXPECT_GT(info.typeCode, 0u);
                EXPECT_LT(info.typeCode, 168u);
            } else {
                EXPECT_EQ(info.typeCode, 0u);
            }
        }
    }
    gCountAllocations = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_GT(recognised, 0);  // the rounds reach past the first checks
}

}  // namespace
}  // namespace fatsift
