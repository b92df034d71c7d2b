// Validation of a large FAT32 copy with the full check (range, stride and chain checks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fat/fat_table.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

constexpr u32 kEntries = 2'000'000;
constexpr u32 kSectorSize = 512;
constexpr u32 kSectorsPerFat = kEntries * 4 / kSectorSize;  // 15625
constexpr u32 kEndOfChain = 0x0FFFFFFF;

class BufferDevice final : public ISectorReader {
public:
    explicit BufferDevice(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}
    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8) override {
        const u64 begin = firstSector * kSectorSize;
        const u64 size = u64{count} * kSectorSize;
        if (begin > bytes_.size() || bytes_.size() - begin < size)
            return 0;
        std::memcpy(buffer, bytes_.data() + begin, size);
        return 1;
    }
    u64 GetSectorCount() override { return bytes_.size() / kSectorSize; }
    u32 GetBytesPerSector() override { return kSectorSize; }

private:
    std::vector<u8> bytes_;
};

// An aged volume: a few files written at once, each in chunks of up to a few dozen clusters,
// so that their chains interleave; files of a few to a few hundred clusters; now and then a
// gap of free clusters where something was deleted. Chunks and gaps are at least two clusters
// long: a chain that skips exactly one cluster counts as a stride, and a table with more than
// five of them fails the check before its chains are walked.
std::vector<u32> AgedVolumeTable() {
    std::vector<u32> entries(kEntries, 0);
    entries[0] = 0x0FFFFFF8;
    entries[1] = kEndOfChain;
    std::mt19937 random(20240601);
    std::uniform_int_distribution<u32> fileLength(3, 400);
    std::uniform_int_distribution<u32> chunkLength(2, 40);
    std::uniform_int_distribution<u32> gapLength(2, 24);
    std::uniform_int_distribution<u32> pick(0, 3);
    std::uniform_int_distribution<u32> percent(0, 99);

    struct OpenFile {
        u32 last = 0;  // last cluster written, 0 before the first
        u32 left = 0;  // clusters still to write
    };
    std::vector<OpenFile> open(4);
    u32 next = 2;
    while (next < kEntries) {
        OpenFile& file = open[pick(random)];
        if (file.left == 0)
            file = {0, fileLength(random)};
        u32 chunk = std::min(chunkLength(random), file.left);
        if (file.left - chunk == 1)
            chunk = file.left;
        chunk = std::min(chunk, kEntries - next);
        for (u32 i = 0; i < chunk; ++i, ++next) {
            if (file.last != 0)
                entries[file.last] = next;
            file.last = next;
        }
        file.left -= chunk;
        if (file.left == 0 || next == kEntries)
            entries[file.last] = kEndOfChain;
        if (percent(random) < 5)
            next += gapLength(random);
    }
    for (OpenFile& file : open) {
        if (file.last != 0 && file.last < kEntries)
            entries[file.last] = kEndOfChain;
    }
    return entries;
}

// One chain over every cluster, each linking to the one before it.
std::vector<u32> BackwardChainTable() {
    std::vector<u32> entries(kEntries, 0);
    entries[0] = 0x0FFFFFF8;
    entries[1] = kEndOfChain;
    entries[2] = kEndOfChain;
    for (u32 c = 3; c < kEntries; ++c)
        entries[c] = c - 1;
    return entries;
}

std::vector<u8> ToBytes(const std::vector<u32>& entries) {
    std::vector<u8> bytes(entries.size() * 4);
    for (std::size_t i = 0; i < entries.size(); ++i)
        StoreLe32(bytes.data() + i * 4, entries[i]);
    return bytes;
}

void ValidateFullCheck(benchmark::State& state, std::vector<u32> (*makeTable)()) {
    BufferDevice device(ToBytes(makeTable()));
    const auto table = CreateRealFATTable(&device, kFat32, 0, kSectorsPerFat, true);
    if (!table) {
        state.SkipWithError("the table does not pass the full check");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(table->Validate());
    state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK_CAPTURE(ValidateFullCheck, aged_volume, AgedVolumeTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ValidateFullCheck, backward_chain, BackwardChainTable)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fatsift
