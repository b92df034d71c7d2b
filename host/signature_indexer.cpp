/*
 * Finds the starts of files by showing each sector to the content analysers that its first two
 * bytes select. Load takes the analyser collections from a plug-in and passes them to
 * UseAnalysers, which has BuildDispatch turn them into a table of group numbers, each group being
 * a consecutive stretch of probes_. ExamineSectors looks up a sector's group, and ExamineSector
 * tries the group's probes in order and enters the first success in index_.
 */
#include "host/signature_indexer.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "fatsift/raw_file_info.h"

namespace fatsift {
namespace {

constexpr std::size_t kFirstTwoValues = 65536;
constexpr u32 kWholeValue = 0xFFFFFFFF;
// The last offset at which a four-byte anchor still ends within kAnalysedSectorSize bytes.
constexpr u32 kLastAnchorOffset = kAnalysedSectorSize - 4;

// Little-endian, so the bytes 50 4B give 0x4B50, the low half of what Le32At reads at offset 0.
// BuildDispatch relies on this when it cuts four-byte keys down to two.
u16 FirstTwo(const u8* bytes) {
    return static_cast<u16>(bytes[0] | bytes[1] << 8);
}

u32 Le32At(const u8* bytes, u32 offset) {
    const u8* p = bytes + offset;
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

std::string InFolder(const std::string& folder, const std::string& fileName) {
    if (folder.empty() || folder.back() == '/') {
        return folder + fileName;
    }
    return folder + '/' + fileName;
}

// A list analyser as the dispatch sees it: probed where one of its leads holds, or, without
// leads it can check, at every sector.
struct ListAnalyser {
    IContentAnalyser* analyser = nullptr;
    std::vector<const ContentAnalyserLead*> leads;
    bool everywhere = true;
};

std::vector<ListAnalyser> ListAnalysers(const ContentAnalyserList* list,
                                        const ContentAnalyserLeadList* leads) {
    std::map<IContentAnalyser*, std::vector<const ContentAnalyserLead*>> leadsOf;
    std::set<IContentAnalyser*> unchecked;  // a lead whose anchor lies beyond what is read
    if (leads != nullptr) {
        for (const ContentAnalyserLead& lead : *leads) {
            // With a mask of 0 there is no anchor to compare, so the offset does not matter.
            if (lead.anchorMask != 0 && lead.anchorOffset > kLastAnchorOffset) {
                unchecked.insert(lead.analyser);
            } else {
                leadsOf[lead.analyser].push_back(&lead);
            }
        }
    }
    std::vector<ListAnalyser> result;
    if (list == nullptr) {
        return result;
    }
    for (IContentAnalyser* analyser : *list) {
        if (analyser == nullptr) {
            continue;
        }
        ListAnalyser entry;
        entry.analyser = analyser;
        // One lead that cannot be checked sends the analyser back to every sector, even if its
        // other leads can be; otherwise files that only this lead announces would be missed.
        if (const auto found = leadsOf.find(analyser);
            found != leadsOf.end() && !unchecked.contains(analyser)) {
            entry.leads = found->second;
            entry.everywhere = false;
        }
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace

SignatureIndexer::SignatureIndexer() = default;
SignatureIndexer::~SignatureIndexer() = default;

bool SignatureIndexer::Load(const std::string& moduleDir, const std::string& fileName) {
    // A failed load leaves the indexer examining nothing, even when an earlier one had succeeded.
    loaded_ = false;
    const std::string path = InFolder(moduleDir, fileName);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and the result kept.
        const char* reason = dlerror();
        loadError_ = "cannot load the analyser plug-in " + path + ": " +
                     (reason != nullptr ? reason : "unknown error");
        return false;
    }
    const auto entry = [&](const char* name) { return dlsym(module, name); };
    const auto listEntry = reinterpret_cast<AnalyserListEntry>(entry(kAnalyserListExport));
    const auto mapEntry = reinterpret_cast<AnalyserMapEntry>(entry(kAnalyserMapExport));
    const auto multimapEntry =
        reinterpret_cast<AnalyserMultimapEntry>(entry(kAnalyserMultimapExport));
    const auto leadsEntry = reinterpret_cast<AnalyserLeadsEntry>(entry(kAnalyserLeadsExport));
    // The leads are optional: without them each list analyser is probed at every sector.
    if (listEntry == nullptr || mapEntry == nullptr || multimapEntry == nullptr) {
        loadError_ = "the analyser plug-in " + path + " lacks one of its entry points";
        dlclose(module);
        return false;
    }
    // From here on the module stays open, because the analysers it hands out run code inside it.
    try {
        UseAnalysers(listEntry(), mapEntry(), multimapEntry(),
                     leadsEntry != nullptr ? leadsEntry() : nullptr);
    } catch (...) {
        loaded_ = false;
        loadError_ = "the analyser plug-in " + path + " failed to hand out its analysers";
        return false;
    }
    return true;
}

void SignatureIndexer::UseAnalysers(const ContentAnalyserList* list, const ContentAnalyserMap* map,
                                    const ContentAnalyserMultimap* multimap,
                                    const ContentAnalyserLeadList* leads) {
    BuildDispatch(list, map, multimap, leads);
    // Set last, so that an exception from BuildDispatch during Load leaves loaded_ false.
    loaded_ = true;
    loadError_.clear();
}

// Each first-two-bytes value that some analyser is keyed or led by gets a group of its own,
// in the order the library probes: the analyser keyed by the first four bytes, those keyed by
// the first two, then the list. Every other value shares the group of the list analysers
// without leads, or none.
void SignatureIndexer::BuildDispatch(const ContentAnalyserList* list, const ContentAnalyserMap* map,
                                     const ContentAnalyserMultimap* multimap,
                                     const ContentAnalyserLeadList* leads) {
    const std::vector<ListAnalyser> listAnalysers = ListAnalysers(list, leads);
    std::set<u16> keyedValues;
    if (map != nullptr) {
        for (const auto& [key, analyser] : *map) {
            // The cast keeps the first two bytes of the four: key 0x04034B50 goes under 0x4B50.
            keyedValues.insert(static_cast<u16>(key));
        }
    }
    if (multimap != nullptr) {
        for (const auto& [key, analyser] : *multimap) {
            keyedValues.insert(key);
        }
    }
    probesEverySector_ = false;
    for (const ListAnalyser& entry : listAnalysers) {
        probesEverySector_ = probesEverySector_ || entry.everywhere;
        for (const ContentAnalyserLead* lead : entry.leads) {
            keyedValues.insert(lead->firstTwo);
        }
    }

    probes_.clear();
    groups_.assign(1, Group{});
    // Appends the probes for one value to probes_ and returns the group's number; without a value
    // only the analysers without leads are added. A group is just a first index and a count, so
    // one must be finished before the next begins.
    const auto groupFor = [&](std::optional<u16> value) -> u32 {
        const auto add = [&](IContentAnalyser* analyser, u32 offset, u32 mask, u32 expected) {
            if (analyser != nullptr) {
                probes_.push_back({analyser, offset, mask, expected});
            }
        };
        Group group;
        group.first = static_cast<u32>(probes_.size());
        if (value && map != nullptr) {
            for (const auto& [key, analyser] : *map) {
                if (static_cast<u16>(key) == *value) {
                    // Keys can share their first two bytes, so the probe compares all four:
                    // 0x04034B50 and 0x02014B50 both land in the group of 0x4B50, but a sector can
                    // match only one of them.
                    add(analyser, 0, kWholeValue, key);
                }
            }
        }
        if (value && multimap != nullptr) {
            const auto [first, last] = multimap->equal_range(*value);
            for (auto it = first; it != last; ++it) {
                add(it->second, 0, 0, 0);
            }
        }
        for (const ListAnalyser& entry : listAnalysers) {
            // Repeated in each keyed group, because a sector is given a single group and would
            // otherwise miss these analysers.
            if (entry.everywhere) {
                add(entry.analyser, 0, 0, 0);
                continue;
            }
            for (const ContentAnalyserLead* lead : entry.leads) {
                if (value && lead->firstTwo == *value) {
                    // Masked beforehand because ExamineSector compares it with masked bytes:
                    // anchor 0x12345678 under mask 0xFFFF is stored as 0x5678. A bit left outside
                    // the mask would keep the probe from ever matching.
                    add(entry.analyser, lead->anchorOffset, lead->anchorMask,
                        lead->anchor & lead->anchorMask);
                }
            }
        }
        group.count = static_cast<u32>(probes_.size()) - group.first;
        // Nothing to probe: group 0 lets ExamineSectors pass over the sector without a call.
        if (group.count == 0) {
            return 0;
        }
        groups_.push_back(group);
        return static_cast<u32>(groups_.size() - 1);
    };
    // The shared group fills the whole table first and the keyed values then replace their
    // entries; the other way round they would be wiped out.
    dispatch_.assign(kFirstTwoValues, groupFor(std::nullopt));
    for (const u16 value : keyedValues) {
        dispatch_[value] = groupFor(value);
    }
}

void SignatureIndexer::ExamineSectors(u64 firstSector, const u8* data, u32 sectorCount,
                                      u32 sectorSize) {
    if (!loaded_ || data == nullptr || sectorSize == 0) {
        return;
    }
    for (u32 i = 0; i < sectorCount; ++i) {
        // Widened before multiplying: 1048576 sectors of 4096 bytes make 2^32, which 32 bits
        // cannot hold.
        const u8* bytes = data + static_cast<u64>(i) * sectorSize;
        if (sectorSize < kAnalysedSectorSize) {
            // Analysers may read kAnalysedSectorSize bytes: a shorter sector is padded.
            shortSector_.fill(0);
            std::copy_n(bytes, sectorSize, shortSector_.begin());
            bytes = shortSector_.data();
        }
        if (const u32 group = dispatch_[FirstTwo(bytes)]; group != 0) {
            ExamineSector(firstSector + i, bytes, groups_[group]);
        }
    }
}

// The first analyser that recognises the sector decides; one that raises an exception
// recognises nothing.
void SignatureIndexer::ExamineSector(u64 sector, const u8* bytes, const Group& group) {
    for (u32 i = group.first; i < group.first + group.count; ++i) {
        const Probe& probe = probes_[i];
        // A mask of 0 asks the analyser unconditionally. Le32At stays within the sector because
        // ListAnalysers lets no masked lead past kLastAnchorOffset, and keyed probes use offset 0.
        if (probe.mask != 0 && (Le32At(bytes, probe.offset) & probe.mask) != probe.value) {
            continue;
        }
        ++analyserCalls_;
        try {
            // Fresh for each probe, so that nothing a rejecting analyser wrote reaches the next
            // one's result.
            CRawFileInfo info;
            if (probe.analyser->Analyse(bytes, &info) != 0) {
                index_.signatures[sector] = {.contentSize = info.value1, .typeCode = info.typeCode};
                index_.types[sector] = info.typeCode;
                return;
            }
        } catch (...) {
        }
    }
}

}  // namespace fatsift
