// One quick search of a located FAT volume, with what it found as a tree.
#pragma once

#include <functional>
#include <string>

#include "fatsift/search_callback.h"
#include "fatsift/sector_reader.h"
#include "fatsift/types.h"
#include "host/volume_tree.h"

namespace fatsift {

struct VolumeSearchHooks {
    // Asked by the search between directories; true ends it early with what was found.
    std::function<bool()> stopRequested;
    // The search's percentage done (0 to 100), when set.
    std::function<void(u64 percent)> progress;
    // The number of nodes found so far, after each one.
    std::function<void(std::size_t nodes)> nodeFound;
};

struct VolumeSearchResult {
    // The library's result code (fatsift/result_codes.h); kResultNoDevice also when no
    // searcher could be created.
    u32 resultCode = 0;
    // stopRequested answered true: the tree holds what was found until then.
    bool stopped = false;
    // Deleted folders whose entries go on past their first cluster, in clusters the quick
    // search cannot find without their chain.
    u32 deletedFoldersCutShort = 0;
    VolumeTree tree;
};

// A search callback over plain functions: the search runs until `stopRequested` answers true,
// and asks for progress only when `progress` is set.
class FunctionSearchCallback : public ISearchCallback {
public:
    explicit FunctionSearchCallback(const VolumeSearchHooks& hooks) : hooks_(hooks) {}

    void ReportProgress(const SearchProgress* progress) override;
    bool WantsProgress() override { return static_cast<bool>(hooks_.progress); }
    bool IsStopRequested() override;

    bool StopWasRequested() const { return stopRequested_; }

private:
    const VolumeSearchHooks& hooks_;
    bool stopRequested_ = false;
};

// Runs the library's quick search on `volume`, whose sector 0 is the volume's first sector
// (a partition view, or a device opened at the volume's offset), on the calling thread. Every
// reported node is kept, in a tree holding `contents`.
VolumeSearchResult SearchVolume(ISectorReader& volume, const VolumeSearchHooks& hooks = {},
                                TreeContents contents = {});

}  // namespace fatsift
