// The plug-in's analysers and the three collections it hands to the library: analysers keyed
// by a sector's first four bytes, by its first two bytes, and those probed in order.
#pragma once

#include "fatsift/content_analyser.h"
#include "fatsift/types.h"

namespace fatsift::analysers {

// Answers the catalogue code of the format it recognises at the start of a sector, or 0.
using Recogniser = u32 (*)(const u8* sector);
// Answers the size in bytes that a recognised header states for its whole content, or 0.
using ContentSizeReader = u64 (*)(const u8* sector);

// An analyser around one recogniser: a recognised sector sets the record's type code and, for
// formats whose header states it, the content size in `value1`.
class RecogniserAnalyser final : public IContentAnalyser {
public:
    explicit RecogniserAnalyser(Recogniser recognise, ContentSizeReader sizeOf = nullptr)
        : recognise_(recognise), sizeOf_(sizeOf) {}
    ~RecogniserAnalyser() override = default;

    // 1 and the type code (and size) set when the recogniser knows the sector; 0 and `info`
    // untouched otherwise, and for a null sector or record.
    u32 Analyse(const u8* sector, CRawFileInfo* info) override;

private:
    Recogniser recognise_;
    ContentSizeReader sizeOf_;
};

struct AnalyserCollections {
    ContentAnalyserList list;
    ContentAnalyserMap map;
    ContentAnalyserMultimap multimap;
    // Where each analyser of the list can recognise content.
    ContentAnalyserLeadList leads;
};

// The collections, built on first use and kept, with their analysers, for the life of the
// process.
AnalyserCollections& Collections();

// The little-endian keys of the first four and first two bytes of a header.
constexpr u32 Key4(const char (&bytes)[5]) {
    return static_cast<u32>(static_cast<u8>(bytes[0])) |
           static_cast<u32>(static_cast<u8>(bytes[1])) << 8 |
           static_cast<u32>(static_cast<u8>(bytes[2])) << 16 |
           static_cast<u32>(static_cast<u8>(bytes[3])) << 24;
}

constexpr u16 Key2(const char (&bytes)[3]) {
    return static_cast<u16>(static_cast<u8>(bytes[0]) | static_cast<u8>(bytes[1]) << 8);
}

}  // namespace fatsift::analysers
