// The content analysers a search probes clusters with, copied from the analyser plug-in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fatsift/content_analyser.h"
#include "fatsift/types.h"

namespace fatsift {

// One search's copy of the plug-in's three collections. The analysers themselves stay owned
// by the plug-in, which is never unloaded. An empty collection counts as not loaded yet.
struct AnalyserSet {
    std::vector<IContentAnalyser*> list;
    std::map<u32, IContentAnalyser*> map;
    std::multimap<u16, IContentAnalyser*> multimap;
    // The plug-in's file name in the module directory.
    std::string moduleFileName = kAnalyserModuleFileName;
};

// Fills each empty collection of `set` from the plug-in: loads it from the module directory
// (once per process) and calls the entry points in the order list, map, multimap. Null
// analysers are left out. False when the plug-in cannot be loaded, when an entry point is
// missing or answers null, or when one raises an exception; collections filled before that
// stay filled, so a later call only asks for the rest.
bool LoadAnalysers(AnalyserSet& set);

}  // namespace fatsift
