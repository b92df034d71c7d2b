#include "filetype/analyser_set.h"

#include <utility>

#include "platform/dynamic_library.h"

namespace fatsift {

namespace {

IContentAnalyser* AnalyserOf(IContentAnalyser* element) {
    return element;
}

template <typename Key>
IContentAnalyser* AnalyserOf(const std::pair<const Key, IContentAnalyser*>& element) {
    return element.second;
}

void Add(std::vector<IContentAnalyser*>& list, IContentAnalyser* analyser) {
    list.push_back(analyser);
}

template <typename Container, typename Element>
void Add(Container& keyed, const Element& element) {
    keyed.insert(element);
}

// The plug-in's entry points, loading the plug-in on first need (the platform layer keeps it
// loaded for the life of the process).
class PluginEntries {
public:
    explicit PluginEntries(const std::string& fileName) : fileName_(fileName) {}

    // Replaces the empty `target` with a copy of the collection that `entryName` returns;
    // a target that already holds analysers is kept. False when the collection cannot be had.
    template <typename Entry, typename Target>
    bool Fill(const char* entryName, Target& target) {
        if (!target.empty()) {
            return true;
        }
        if (module_ == nullptr) {
            module_ = LoadModuleLibrary(fileName_);
            if (module_ == nullptr) {
                return false;
            }
        }
        const auto entry = reinterpret_cast<Entry>(FindExport(module_, entryName));
        if (entry == nullptr) {
            return false;
        }
        const auto* collection = entry();
        if (collection == nullptr) {
            return false;
        }
        Target copy;
        for (const auto& element : *collection) {
            if (AnalyserOf(element) != nullptr) {
                Add(copy, element);
            }
        }
        target = std::move(copy);
        return true;
    }

private:
    const std::string& fileName_;
    void* module_ = nullptr;
};

}  // namespace

bool LoadAnalysers(AnalyserSet& set) {
    try {
        PluginEntries plugin(set.moduleFileName);
        return plugin.Fill<AnalyserListEntry>(kAnalyserListExport, set.list) &&
               plugin.Fill<AnalyserMapEntry>(kAnalyserMapExport, set.map) &&
               plugin.Fill<AnalyserMultimapEntry>(kAnalyserMultimapExport, set.multimap);
    } catch (...) {
        return false;
    }
}

}  // namespace fatsift
