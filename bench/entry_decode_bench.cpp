// DecodeEntry over a directory buffer like the ones the searches read: long-name and short
// entries, files and folders, some of them deleted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fat/directory_entry.h"
#include "entry/entry_decoder.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using Entry = std::array<u8, kDirEntrySize>;

// Base and extension are cut to 8 and 3 characters and padded with spaces, so a folder's empty
// extension leaves three spaces. Bytes that no store below touches stay zero.
Entry ShortEntry(const std::string& base, const std::string& extension, u8 attributes, u32 cluster,
                 u32 size, bool deleted) {
    Entry e{};
    std::fill(e.begin(), e.begin() + kEntryNameLength, u8{' '});
    std::memcpy(e.data(), base.data(), std::min<std::size_t>(base.size(), 8));
    std::memcpy(e.data() + 8, extension.data(), std::min<std::size_t>(extension.size(), 3));
    // The mark overwrites the first character of the name, so it must follow the copy of the base.
    if (deleted) {
        e[0] = kEntryDeletedMark;
    }
    e[kEntryAttributesOffset] = attributes;
    StoreLe16(&e[kEntryCreationTimeOffset], 0x6D2F);
    StoreLe16(&e[kEntryCreationDateOffset], 0x50B1);
    StoreLe16(&e[kEntryAccessDateOffset], 0x50B1);
    // The cluster number is split into 16-bit halves. With 2048 entries the highest is 3 + 2047 *
    // 4 = 8191, so the high half is zero throughout this benchmark.
    StoreLe16(&e[kEntryClusterHighOffset], static_cast<u16>(cluster >> 16));
    StoreLe16(&e[kEntryWriteTimeOffset], 0x7A10);
    StoreLe16(&e[kEntryWriteDateOffset], 0x50B2);
    StoreLe16(&e[kEntryClusterLowOffset], static_cast<u16>(cluster));
    StoreLe32(&e[kEntrySizeOffset], size);
    return e;
}

// The slots of `name`, the end of the name first.
std::vector<Entry> Slots(const std::u16string& name, bool deleted) {
    // Byte offsets of the 13 UTF-16 units of a slot; the gaps step over the attribute byte and the
    // other fields that hold no text.
    constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Rounds up: the 23 units of "Quarterly report 0.docx" give 35 / 13 = 2 slots. An empty name
    // gives none.
    const std::size_t count = (name.size() + 12) / 13;
    std::vector<Entry> slots;
    for (std::size_t piece = count; piece-- > 0;) {
        Entry e{};
        // The slot holding the end of the name is stored first and carries 0x40, so two slots
        // start with 0x42 and 0x01. In a deleted run the mark replaces these numbers, and only the
        // position tells the order.
        e[0] = deleted ? kEntryDeletedMark
                       : static_cast<u8>((piece + 1) | (piece + 1 == count ? 0x40 : 0));
        e[kEntryAttributesOffset] = kAttrLongName;
        for (std::size_t i = 0; i < 13; ++i) {
            const std::size_t at = piece * 13 + i;
            // One zero unit ends the name and 0xFFFF fills the rest. A name of exactly 13 units
            // fills its slot and gets no terminator.
            const u16 unit = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
            StoreLe16(&e[kOffsets[i]], unit);
        }
        slots.push_back(e);
    }
    return slots;
}

struct Directory {
    std::vector<u8> bytes;
    // Offset of each entry run and its length up to the end of its short entry.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
};

Directory MakeDirectory(std::size_t files) {
    const char* const stems[] = {
        "Quarterly report",    "holiday photo", "invoice", "setup", "Meeting notes 2021", "a",
        "Project plan (final)"};
    const char* const extensions[] = {"docx", "jpg", "pdf", "exe", "txt", "xlsx", "c"};
    // The fixed seed gives the same directory on every run, so timings stay comparable. Adding,
    // removing or reordering a draw below changes all the entries after it.
    std::mt19937 random(7);
    Directory dir;
    for (std::size_t i = 0; i < files; ++i) {
        const bool deleted = random() % 10 == 0;
        const bool folder = random() % 8 == 0;
        const bool longName = random() % 5 < 3;
        // Folders draw no extension, so the number of draws differs between entries.
        const std::string extension = folder ? "" : extensions[random() % 7];
        std::string upperExtension = extension.substr(0, 3);
        std::transform(upperExtension.begin(), upperExtension.end(), upperExtension.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        // Both formats fit eight characters and the terminator only because the number stays below
        // 1000: "FILE~999" and "F0000999". Short names therefore repeat after 1000 entries.
        char base[9];
        std::snprintf(base, sizeof base, longName ? "FILE~%u" : "F%07u",
                      static_cast<unsigned>(i % 1000));
        std::vector<Entry> run;
        if (longName) {
            std::string name = std::string(stems[random() % 7]) + " " + std::to_string(i);
            if (!folder) {
                name += "." + extension;
            }
            run = Slots(std::u16string(name.begin(), name.end()), deleted);
        }
        run.push_back(ShortEntry(base, upperExtension, folder ? kAttrDirectory : kAttrArchive,
                                 static_cast<u32>(3 + i * 4), folder ? 0 : 1000 + i, deleted));
        // Taken before the run is appended, while the size of the buffer is still the offset where
        // the run will begin.
        dir.runs.emplace_back(dir.bytes.size(), run.size() * kDirEntrySize);
        for (const Entry& e : run) {
            dir.bytes.insert(dir.bytes.end(), e.begin(), e.end());
        }
    }
    return dir;
}

void BM_DecodeEntry(benchmark::State& state) {
    const Directory dir = MakeDirectory(static_cast<std::size_t>(state.range(0)));
    const std::span<const u8> bytes(dir.bytes);
    std::size_t decoded = 0;
    for (auto _ : state) {
        for (const auto& [offset, length] : dir.runs) {
            // The span starts at the first slot and ends with the short entry. A non-null result
            // holds a reference that is released inside the loop, so the timing covers decoding
            // and release, and memory does not grow with the iterations.
            CFATFileProperties* properties = DecodeEntry(bytes.subspan(offset, length));
            benchmark::DoNotOptimize(properties);
            if (properties != nullptr) {
                properties->ReleaseReference();
                ++decoded;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dir.runs.size()));
    state.counters["directory_bytes"] = static_cast<double>(dir.bytes.size());
    // The count runs over all iterations, so it is divided by them to give the entries decoded in
    // one pass.
    state.counters["decoded_per_pass"] =
        static_cast<double>(decoded) / static_cast<double>(state.iterations());
    ResetGeneratedNameCounter();
}
BENCHMARK(BM_DecodeEntry)->Arg(2048);

}  // namespace
}  // namespace fatsift
