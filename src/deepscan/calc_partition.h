// One computed area of the complete search, as the scan and the tree rebuild hold it.
#pragma once

#include "deepscan/area_spec.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;

// Slots are positional: keep the declaration order (the destructor is slot 6).
class ICalcPartition {
public:
    virtual void SetDataStart(i64 dataStart) = 0;                  // 0
    virtual void SetSectorsPerCluster(u32 sectorsPerCluster) = 0;  // 1
    // Copies the geometry into `out`; returns the sector count.
    virtual i64 GetSpec(AreaSpec* out) const = 0;     // 2
    virtual i64 GetDataStart() const = 0;             // 3
    virtual u32 GetSectorsPerCluster() const = 0;     // 4
    virtual void Noop5() {}                           // 5
    virtual ~ICalcPartition();                        // 6
    virtual i64 GetSectorCount() const { return 0; }  // 7
    virtual u32 Query8() const { return 0; }          // 8
    virtual void Noop9() {}                           // 9
    virtual bool Query10() const { return false; }    // 10
    // Gives `node` the data runs of its cluster chain on this area.
    virtual bool BuildDataRuns(CFileNode* /*node*/) { return false; }  // 11
};

}  // namespace fatsift
