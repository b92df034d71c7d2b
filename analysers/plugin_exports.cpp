// The plug-in's entry points, looked up by name by the library and the hosts that load it.
#include "analyser_collections.h"

#define ANALYSER_EXPORT extern "C" __attribute__((visibility("default")))

ANALYSER_EXPORT fatsift::ContentAnalyserList* QvGetAnalyserList() {
    return &fatsift::analysers::Collections().list;
}

ANALYSER_EXPORT fatsift::ContentAnalyserMap* QvGetAnalyserMap() {
    return &fatsift::analysers::Collections().map;
}

ANALYSER_EXPORT fatsift::ContentAnalyserMultimap* QvGetAnalyserMultimap() {
    return &fatsift::analysers::Collections().multimap;
}

ANALYSER_EXPORT fatsift::ContentAnalyserLeadList* QvGetAnalyserLeads() {
    return &fatsift::analysers::Collections().leads;
}
