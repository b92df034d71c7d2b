// The host's signature indexer on blocks of the size the scan reads: empty sectors, random
// data, and random data with a file start every few hundred sectors. The plug-in is loaded
// from the build's module directory.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/signature_indexer.h"

namespace fatsift {
namespace {

constexpr u32 kSectorSize = 512;
constexpr u32 kBlockSectors = 2048;  // 1 MiB

enum class Content { kEmpty, kRandom, kRandomWithFiles };

std::vector<u8> BlockOf(Content content) {
    std::vector<u8> block(std::size_t{kBlockSectors} * kSectorSize, 0);
    if (content == Content::kEmpty) {
        return block;
    }
    std::mt19937_64 random(1);
    for (u8& byte : block) {
        byte = static_cast<u8>(random());
    }
    if (content == Content::kRandomWithFiles) {
        constexpr char kPdf[] = "%PDF-1.7\n";
        for (u32 sector = 0; sector < kBlockSectors; sector += 300) {
            std::copy(kPdf, kPdf + sizeof kPdf - 1, block.begin() + sector * kSectorSize);
        }
    }
    return block;
}

void ExamineBlock(benchmark::State& state, Content content) {
    SignatureIndexer indexer;
    if (!indexer.Load(FATSIFT_MODULE_DIR)) {
        state.SkipWithError(indexer.LoadError().c_str());
        return;
    }
    const std::vector<u8> block = BlockOf(content);
    u64 first = 0;
    for (auto _ : state) {
        indexer.ExamineSectors(first, block.data(), kBlockSectors, kSectorSize);
        first += kBlockSectors;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(block.size()));
    state.counters["entries"] = static_cast<double>(indexer.Index().signatures.size());
}

void BM_ExamineEmptySectors(benchmark::State& state) {
    ExamineBlock(state, Content::kEmpty);
}
void BM_ExamineRandomSectors(benchmark::State& state) {
    ExamineBlock(state, Content::kRandom);
}
void BM_ExamineRandomSectorsWithFileStarts(benchmark::State& state) {
    ExamineBlock(state, Content::kRandomWithFiles);
}

BENCHMARK(BM_ExamineEmptySectors);
BENCHMARK(BM_ExamineRandomSectors);
BENCHMARK(BM_ExamineRandomSectorsWithFileStarts);

}  // namespace
}  // namespace fatsift

BENCHMARK_MAIN();
