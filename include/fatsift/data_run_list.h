// Data-run lists: where a file's contents lie on its volume, as an ordered list of runs of
// clusters. The FAT searches build CFATDataRunList objects; the host receives
// CNoneResidentNTFSDataRunList objects decoded from the properties' compact form.
#pragma once

#include <cstddef>
#include <vector>

#include "fatsift/export.h"
#include "fatsift/node_archive.h"
#include "fatsift/types.h"

namespace fatsift {

// One run; also its persisted form (start, then length, 8 bytes each, little-endian).
struct DataRun {
    // Start cluster. Lists built by the FAT searches count from the data area (cluster - 2),
    // so the run's first sector is dataStartSector + start * sectorsPerCluster of the owning
    // file-system node. kSparseStart marks a run without storage.
    i64 start = 0;
    // Number of clusters.
    u64 length = 0;

    bool operator==(const DataRun&) const = default;
};
static_assert(sizeof(DataRun) == 16, "a run is persisted and shared as 16 bytes");

inline constexpr i64 kSparseStart = -1;

// An ordered sequence of runs with an enumeration cursor. The list owns its runs.
//
// Slots are called by position: keep the declaration order (the destructor is slot 0).
class FATSIFT_API IDataRunList {
public:
    IDataRunList() = default;
    IDataRunList(const IDataRunList&) = delete;
    IDataRunList& operator=(const IDataRunList&) = delete;

    virtual ~IDataRunList();
    // 1 for a resident list, else 0.
    virtual u32 IsResident() const;
    // The resident value of a resident list, else 0.
    virtual u32 GetResidentValue() const;
    // Writes the run record: the run count (u32), then every run. Nothing for a null archive.
    virtual void Save(INodeArchive* archive) const;
    // Reads a run record and appends its runs as they are (no merging) to the runs already
    // held. Runs are read one by one and reading stops at the first short read, so a hostile
    // count never sizes an allocation. True when the whole record was read.
    virtual bool Load(INodeArchive* archive);
    // 0 FAT, 1 resident NTFS, 2 non-resident NTFS.
    virtual u32 GetListKind() const = 0;
    virtual bool QueryFlag() const;
    // Copies `run` into the list; the caller keeps its own record. The base does nothing.
    virtual void AddRun(const DataRun& run);

    // Moves the cursor to the first run and returns it, or null for an empty list. A run
    // pointer stays valid until the list next changes.
    DataRun* FirstRun();
    // Moves the cursor on and returns the run there, or null past the last run.
    DataRun* NextRun();

    // Removes every run and moves the cursor to the start; the storage is kept for reuse.
    void Clear() {
        runs_.clear();
        cursor_ = 0;
    }

    std::size_t RunCount() const { return runs_.size(); }
    bool IsEmpty() const { return runs_.empty(); }
    // A copy of the runs in order.
    std::vector<DataRun> Runs() const { return {runs_.begin(), runs_.end()}; }

protected:
    void AppendRun(const DataRun& run) { runs_.push_back(run); }
    DataRun* LastRun() { return runs_.empty() ? nullptr : &runs_.back(); }
    void SaveRuns(INodeArchive& archive) const;
    bool LoadRuns(INodeArchive& archive);

private:
    // Contiguous: most lists hold one run, and a list of n runs costs a handful of
    // allocations, not one per run.
    std::vector<DataRun> runs_;
    std::size_t cursor_ = 0;
};

// Runs of a FAT file: a run that continues the last one is merged into it.
class FATSIFT_API CFATDataRunList : public IDataRunList {
public:
    u32 GetListKind() const override { return 0; }
    // Grows the last run when it is not sparse and ends where `run` starts; else appends.
    void AddRun(const DataRun& run) override;
};

// Non-resident NTFS-style runs: every added run is appended as it is.
class FATSIFT_API CNoneResidentNTFSDataRunList : public IDataRunList {
public:
    u32 GetListKind() const override { return 2; }
    void AddRun(const DataRun& run) override;
};

// Resident NTFS-style list. It carries a resident value that this library never interprets.
// AddRun does nothing; runs arrive through Load or the compact-form decoder.
class FATSIFT_API CResidentNTFSDataRunList : public IDataRunList {
public:
    u32 IsResident() const override { return 1; }
    u32 GetResidentValue() const override { return residentValue_; }
    // The run record, then the resident value (u32).
    void Save(INodeArchive* archive) const override;
    bool Load(INodeArchive* archive) override;
    u32 GetListKind() const override { return 1; }

    void SetResidentValue(u32 value) { residentValue_ = value; }
    // Appends a run; the decoder's way in, since AddRun does nothing here.
    void PutRun(const DataRun& run) { AppendRun(run); }

private:
    u32 residentValue_ = 0;
};

}  // namespace fatsift
