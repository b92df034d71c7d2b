// Sector images of file headers for the analyser tests, written field by field, and the way
// the library asks the plug-in's collections about a sector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "analyser_collections.h"
#include "fatsift/raw_file_info.h"
#include "fatsift/types.h"

namespace fatsift::testing {

// One sector of zeros with fields written into it.
class Header {
public:
    Header() : bytes_(kAnalysedSectorSize, 0) {}

    Header& At(std::size_t offset, std::string_view text) {
        std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        return *this;
    }
    Header& Byte(std::size_t offset, u8 value) {
        bytes_.at(offset) = value;
        return *this;
    }
    Header& Le16(std::size_t offset, u16 value) { return Little(offset, value, 2); }
    Header& Le32(std::size_t offset, u32 value) { return Little(offset, value, 4); }
    Header& Le64(std::size_t offset, u64 value) { return Little(offset, value, 8); }
    Header& Be16(std::size_t offset, u16 value) { return Big(offset, value, 2); }
    Header& Be32(std::size_t offset, u32 value) { return Big(offset, value, 4); }
    // Everything from `offset` on set to `value`.
    Header& FillFrom(std::size_t offset, u8 value) {
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), bytes_.end(), value);
        return *this;
    }

    const std::vector<u8>& bytes() const { return bytes_; }

private:
    Header& Little(std::size_t offset, u64 value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.at(offset + i) = static_cast<u8>(value >> (8 * i));
        }
        return *this;
    }
    Header& Big(std::size_t offset, u64 value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.at(offset + i) = static_cast<u8>(value >> (8 * (width - 1 - i)));
        }
        return *this;
    }

    std::vector<u8> bytes_;
};

// The first kAnalysedSectorSize bytes of `content` in a buffer of exactly that size (zeros
// after a shorter content), so that a read past it shows under the address sanitizer.
inline std::vector<u8> SectorOf(const std::vector<u8>& content) {
    std::vector<u8> sector(kAnalysedSectorSize, 0);
    std::copy_n(content.begin(), std::min<std::size_t>(content.size(), sector.size()),
                sector.begin());
    return sector;
}

// The type code the collections give `sector`, asked in the library's order: the analyser
// keyed by the first four bytes, those keyed by the first two, then the list; 0 when none
// recognises it.
inline u32 Identify(const analysers::AnalyserCollections& collections,
                    const std::vector<u8>& content) {
    const std::vector<u8> sector = SectorOf(content);
    const auto ask = [&](IContentAnalyser* analyser) {
        CRawFileInfo info;
        return analyser->Analyse(sector.data(), &info) != 0 ? info.typeCode : 0;
    };
    const u32 magic32 = static_cast<u32>(sector[0]) | static_cast<u32>(sector[1]) << 8 |
                        static_cast<u32>(sector[2]) << 16 | static_cast<u32>(sector[3]) << 24;
    const u16 magic16 = static_cast<u16>(magic32);
    if (const auto keyed = collections.map.find(magic32); keyed != collections.map.end()) {
        if (const u32 code = ask(keyed->second)) {
            return code;
        }
    }
    const auto [first, last] = collections.multimap.equal_range(magic16);
    for (auto it = first; it != last; ++it) {
        if (const u32 code = ask(it->second)) {
            return code;
        }
    }
    for (IContentAnalyser* analyser : collections.list) {
        if (const u32 code = ask(analyser)) {
            return code;
        }
    }
    return 0;
}

// Every analyser of the collections, each once.
inline std::vector<IContentAnalyser*> AllAnalysers(
    const analysers::AnalyserCollections& collections) {
    std::vector<IContentAnalyser*> all(collections.list.begin(), collections.list.end());
    for (const auto& [key, analyser] : collections.map) {
        all.push_back(analyser);
    }
    for (const auto& [key, analyser] : collections.multimap) {
        all.push_back(analyser);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

}  // namespace fatsift::testing
