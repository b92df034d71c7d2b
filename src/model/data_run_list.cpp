/*
 * Holds a file's extents as an ordered list of start and length pairs, with one walk position and
 * an archive form. The base class does the storing, walking and saving, while subclasses decide
 * how a new run joins the list and what follows the runs in the archive. A walk must begin with
 * FirstRun, since NextRun moves a cursor kept in the list.
 */
#include "fatsift/data_run_list.h"

#include "util/archive_stream.h"

namespace fatsift {

IDataRunList::~IDataRunList() = default;

u32 IDataRunList::IsResident() const {
    return 0;
}

u32 IDataRunList::GetResidentValue() const {
    return 0;
}

void IDataRunList::Save(INodeArchive* archive) const {
    if (archive != nullptr) {
        SaveRuns(*archive);
    }
}

bool IDataRunList::Load(INodeArchive* archive) {
    return archive != nullptr && LoadRuns(*archive);
}

bool IDataRunList::QueryFlag() const {
    return false;
}

void IDataRunList::AddRun(const DataRun&) {}

DataRun* IDataRunList::FirstRun() {
    cursor_ = 0;
    return runs_.empty() ? nullptr : &runs_.front();
}

// The cursor stops at the size, so calls after the last run keep returning null. Two interleaved
// walks over one list would disturb each other.
DataRun* IDataRunList::NextRun() {
    if (cursor_ < runs_.size()) {
        ++cursor_;
    }
    return cursor_ < runs_.size() ? &runs_[cursor_] : nullptr;
}

void IDataRunList::SaveRuns(INodeArchive& archive) const {
    ArchiveWriter writer(archive);
    writer.U32(static_cast<u32>(runs_.size()));
    for (const DataRun& run : runs_) {
        writer.I64(run.start);
        writer.U64(run.length);
    }
}

bool IDataRunList::LoadRuns(INodeArchive& archive) {
    ArchiveReader reader(archive);
    const u32 count = reader.U32();
    // A count larger than the archive's content ends at the first failed read; runs read before it
    // stay in the list.
    for (u32 i = 0; i < count && reader.ok(); ++i) {
        DataRun run;
        run.start = reader.I64();
        run.length = reader.U64();
        if (reader.ok()) {
            runs_.push_back(run);
        }
    }
    return reader.ok();
}

void CFATDataRunList::AddRun(const DataRun& run) {
    DataRun* last = LastRun();
    // Compared as whole numbers: a non-negative start plus a length never reaches a negative
    // (sparse) start, whatever the u64 sum wraps to.
    if (last != nullptr && last->start >= 0 && run.start >= 0 &&
        static_cast<u64>(last->start) + last->length == static_cast<u64>(run.start)) {
        // A last run of 8 at start 100 followed by one of 4 at 108 becomes a single run of 12 at
        // 100.
        last->length += run.length;
        return;
    }
    AppendRun(run);
}

void CNoneResidentNTFSDataRunList::AddRun(const DataRun& run) {
    AppendRun(run);
}

void CResidentNTFSDataRunList::Save(INodeArchive* archive) const {
    if (archive == nullptr) {
        return;
    }
    SaveRuns(*archive);
    ArchiveWriter(*archive).U32(residentValue_);
}

bool CResidentNTFSDataRunList::Load(INodeArchive* archive) {
    if (archive == nullptr || !LoadRuns(*archive)) {
        return false;
    }
    ArchiveReader reader(*archive);
    const u32 value = reader.U32();
    if (!reader.ok()) {
        return false;
    }
    residentValue_ = value;
    return true;
}

}  // namespace fatsift
