// The host's signature index, built while the complete search scans: every block of sectors
// the scan reads is shown, sector by sector, to the content-analyser plug-in, and each sector
// where an analyser recognises the start of a file is entered with the file's type code and,
// where the format's header states it, the content's size.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fatsift/content_analyser.h"
#include "fatsift/signature_index.h"
#include "fatsift/types.h"

namespace fatsift {

class SignatureIndexer {
public:
    SignatureIndexer();
    ~SignatureIndexer();
    SignatureIndexer(const SignatureIndexer&) = delete;
    SignatureIndexer& operator=(const SignatureIndexer&) = delete;

    // Loads the plug-in `fileName` from the folder `moduleDir` (a missing final '/' is
    // supplied) and prepares the dispatch on the sectors' first bytes. False when the plug-in
    // cannot be loaded or lacks one of its three entry points: the indexer then examines
    // nothing, and LoadError says why. The plug-in stays loaded for the life of the process.
    bool Load(const std::string& moduleDir, const std::string& fileName = kAnalyserModuleFileName);
    // Uses collections at hand instead of a plug-in (null ones count as empty). `leads`, when
    // given, lets a list analyser be probed only where one of its leads holds.
    void UseAnalysers(const ContentAnalyserList* list, const ContentAnalyserMap* map,
                      const ContentAnalyserMultimap* multimap,
                      const ContentAnalyserLeadList* leads);
    bool Loaded() const { return loaded_; }
    const std::string& LoadError() const { return loadError_; }
    // Whether some analyser of the list has no lead, so that every sector is probed with it.
    bool ProbesEverySector() const { return probesEverySector_; }

    // Examines the `sectorCount` consecutive sectors of `sectorSize` bytes at `data` (which
    // holds sectorCount x sectorSize bytes), the first of them device sector `firstSector`,
    // numbered as the library's sector device numbers them. Each sector an analyser
    // recognises is entered into the index (a sector recognised again is entered anew). A
    // sector whose first two bytes no analyser can start with costs one table lookup. Sectors
    // shorter than kAnalysedSectorSize are shown zero-padded. Nothing happens before a
    // successful Load, or for a null `data` or a `sectorSize` of 0. Not safe for concurrent
    // use; call it from the thread that runs the scan.
    void ExamineSectors(u64 firstSector, const u8* data, u32 sectorCount, u32 sectorSize);

    // The index to hand to the complete search (SetSignatureIndex); it grows with every
    // ExamineSectors call.
    const SignatureIndex& Index() const { return index_; }
    SignatureIndex& Index() { return index_; }
    // Analyser calls made so far.
    u64 AnalyserCalls() const { return analyserCalls_; }

private:
    // One analyser to ask where the four bytes at `offset`, masked, are `value`.
    struct Probe {
        IContentAnalyser* analyser = nullptr;
        u32 offset = 0;
        u32 mask = 0;
        u32 value = 0;
    };
    struct Group {
        u32 first = 0;
        u32 count = 0;
    };

    void BuildDispatch(const ContentAnalyserList* list, const ContentAnalyserMap* map,
                       const ContentAnalyserMultimap* multimap,
                       const ContentAnalyserLeadList* leads);
    void ExamineSector(u64 sector, const u8* bytes, const Group& group);

    bool loaded_ = false;
    std::string loadError_ = "no analyser plug-in loaded";
    bool probesEverySector_ = false;
    // Group 0 is empty; dispatch_[first two bytes] names the group of probes to try there.
    std::vector<u32> dispatch_;
    std::vector<Group> groups_;
    std::vector<Probe> probes_;
    std::array<u8, kAnalysedSectorSize> shortSector_{};
    SignatureIndex index_;
    u64 analyserCalls_ = 0;
};

}  // namespace fatsift
