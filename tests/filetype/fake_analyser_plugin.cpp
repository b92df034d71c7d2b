// A stand-in analyser plug-in for the loader and probe tests. Its analysers recognise a few
// simple patterns so that each probing rule can be shown:
//   map, key FF D8 FF E0:  JFIF pictures ("JFIF" at offset 6), as JPG;
//   multimap, key "PK":    ZIP entries needing version 20, as ZIP; then any "PK\3\4", as PNG;
//   multimap, key FF D8:   any FF D8 FF, as JPG;
//   list:                  "BOOM" (throws), a null entry, "GIF8" as GIF, "GIF8" again as PNG.
// Built without FAKE_PLUGIN_WITH_KEYED_ANALYSERS it exports the list only.
#include <cstring>
#include <stdexcept>

#include "fatsift/content_analyser.h"
#include "fatsift/raw_file_info.h"

namespace {

using fatsift::CRawFileInfo;
using fatsift::IContentAnalyser;
using fatsift::u32;
using fatsift::u8;

class PatternAnalyser final : public IContentAnalyser {
public:
    PatternAnalyser(const char* pattern, std::size_t offset, u32 typeCode)
        : pattern_(pattern), offset_(offset), typeCode_(typeCode) {}

    u32 Analyse(const u8* sector, CRawFileInfo* info) override {
        if (std::memcmp(sector + offset_, pattern_, std::strlen(pattern_)) != 0) {
            return 0;
        }
        info->typeCode = typeCode_;
        return 1;
    }

private:
    const char* pattern_;
    std::size_t offset_;
    u32 typeCode_;
};

class ThrowingAnalyser final : public IContentAnalyser {
public:
    u32 Analyse(const u8* sector, CRawFileInfo*) override {
        if (std::memcmp(sector, "BOOM", 4) == 0) {
            throw std::runtime_error("analyser failed");
        }
        return 0;
    }
};

constexpr u32 kGif = 30;
constexpr u32 kJpg = 35;
constexpr u32 kPng = 51;
constexpr u32 kZip = 72;

PatternAnalyser jfif("JFIF", 6, kJpg);
PatternAnalyser zipVersion20("PK\x03\x04\x14", 0, kZip);
PatternAnalyser anyLocalHeader("PK\x03\x04", 0, kPng);
PatternAnalyser anyJpeg("\xFF\xD8\xFF", 0, kJpg);
ThrowingAnalyser thrower;
PatternAnalyser gif("GIF8", 0, kGif);
PatternAnalyser gifAsPng("GIF8", 0, kPng);

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT fatsift::ContentAnalyserList* QvGetAnalyserList() {
    static fatsift::ContentAnalyserList list{&thrower, nullptr, &gif, &gifAsPng};
    return &list;
}

#ifdef FAKE_PLUGIN_WITH_KEYED_ANALYSERS
FAKE_EXPORT fatsift::ContentAnalyserMap* QvGetAnalyserMap() {
    static fatsift::ContentAnalyserMap map{{0xE0FFD8FF, &jfif}};
    return &map;
}

FAKE_EXPORT fatsift::ContentAnalyserMultimap* QvGetAnalyserMultimap() {
    static fatsift::ContentAnalyserMultimap multimap{
        {0x4B50, &zipVersion20}, {0xD8FF, &anyJpeg}, {0x4B50, &anyLocalHeader}};
    return &multimap;
}
#endif
