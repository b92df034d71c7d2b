// Content analysers: objects of the analyser plug-in that recognise the start of a file in a
// sector, and the three collections through which the plug-in hands them out.
//
// The collections cross the plug-in boundary as standard-library containers, so the plug-in
// and the library that loads it must be built with the same compiler and standard library.
#pragma once

#include <list>
#include <map>

#include "fatsift/export.h"
#include "fatsift/types.h"

namespace fatsift {

class CRawFileInfo;

// Slots are called by position: keep the declaration order. Analysers belong to the plug-in;
// callers never delete them.
class FATSIFT_API IContentAnalyser {
protected:
    // Slots 0 and 1.
    virtual ~IContentAnalyser() = default;

public:
    // Slot 2: non-zero when `sector` begins content that this analyser recognises;
    // `info->typeCode` is then the file-type catalogue code of that content. `sector` holds
    // at least kAnalysedSectorSize bytes, and the analyser reads no further. Content it does
    // not recognise gives 0 and leaves `info` untouched.
    virtual u32 Analyse(const u8* sector, CRawFileInfo* info) = 0;
};

// What an analyser may read of the sector it is handed.
inline constexpr u32 kAnalysedSectorSize = 512;

// Analysers probed one after the other.
using ContentAnalyserList = std::list<IContentAnalyser*>;
// Analysers keyed by the sector's first four bytes, read little-endian.
using ContentAnalyserMap = std::map<u32, IContentAnalyser*>;
// Analysers keyed by the sector's first two bytes, read little-endian.
using ContentAnalyserMultimap = std::multimap<u16, IContentAnalyser*>;

// The plug-in's file name in the module directory and its three entry points. Each entry
// point takes no arguments and returns a collection that the plug-in owns and keeps alive.
inline constexpr const char* kAnalyserModuleFileName = "Orvex.so";
inline constexpr const char* kAnalyserListExport = "QvGetAnalyserList";
inline constexpr const char* kAnalyserMapExport = "QvGetAnalyserMap";
inline constexpr const char* kAnalyserMultimapExport = "QvGetAnalyserMultimap";

// A place where an analyser of the list can recognise content, for hosts that show the plug-in
// every sector and want to probe a list analyser only where it could answer. The sector's
// first two bytes, read little-endian, are `firstTwo`, and the four bytes at `anchorOffset`,
// read little-endian and masked with `anchorMask`, are `anchor` (a mask of 0 checks nothing
// there). An analyser with leads recognises nothing elsewhere; a list analyser without any
// lead must be probed at every sector.
struct ContentAnalyserLead {
    IContentAnalyser* analyser = nullptr;
    u16 firstTwo = 0;
    u32 anchorOffset = 0;  // at most kAnalysedSectorSize - 4
    u32 anchorMask = 0;
    u32 anchor = 0;
};
using ContentAnalyserLeadList = std::list<ContentAnalyserLead>;

// An optional fourth entry point: the leads of the list's analysers. Plug-ins without it
// leave every list analyser to be probed at every sector.
inline constexpr const char* kAnalyserLeadsExport = "QvGetAnalyserLeads";

using AnalyserListEntry = ContentAnalyserList* (*)();
using AnalyserMapEntry = ContentAnalyserMap* (*)();
using AnalyserMultimapEntry = ContentAnalyserMultimap* (*)();
using AnalyserLeadsEntry = ContentAnalyserLeadList* (*)();

}  // namespace fatsift
