#include "quick/fat_quick_search.h"

#include "fatsift/result_codes.h"

namespace fatsift {

CFATQuickSearch::CFATQuickSearch() = default;

CFATQuickSearch::~CFATQuickSearch() = default;

void CFATQuickSearch::SetResultSink(IResultSink* sink) {
    resultSink = sink;
}

void CFATQuickSearch::GetSearchedPartitions(PartitionList* out) {
    if (out != nullptr) {
        out->push_back(&partition);
    }
}

u32 CFATQuickSearch::Search(ISectorReader* searchDevice, ISearchCallback* searchCallback) {
    if (searchDevice == nullptr) {
        return kResultNoDevice;
    }
    device = searchDevice;
    callback = searchCallback;
    return kResultOk;
}

void CFATQuickSearch::SetVolumeInfo(const FoundVolumeInfo* info) {
    if (info != nullptr) {
        displayName = info->description;
    }
}

}  // namespace fatsift
