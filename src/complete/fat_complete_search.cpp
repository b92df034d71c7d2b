#include "complete/fat_complete_search.h"

#include "fatsift/result_sink.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "util/archive_stream.h"

namespace fatsift {

CFatCompleteSearch::CFatCompleteSearch() = default;

CFatCompleteSearch::~CFatCompleteSearch() {
    // The nodes nobody else owns die with the searcher.
    CNodeRegistry::Instance().DeleteAll();
}

void CFatCompleteSearch::SetResultSink(IResultSink* sink) {
    resultSink = sink;
}

void CFatCompleteSearch::GetSearchedPartitions(PartitionList*) {}

u32 CFatCompleteSearch::SetSectorReader(ISectorReader* value) {
    reader = value;
    if (reader != nullptr) {
        bytesPerSector = reader->GetBytesPerSector();
    }
    return bytesPerSector;
}

void CFatCompleteSearch::SetHostValue128(u32 value) {
    hostValue128 = value;
}

void CFatCompleteSearch::PrepareSearch() {}

void CFatCompleteSearch::EnableRefinement() {
    refinement = true;
}

int CFatCompleteSearch::ScanSectors(i64, i64, SectorBitmap* skip) {
    if (reader == nullptr) {
        return 0;
    }
    skipBitmap = skip;
    return 1;
}

void CFatCompleteSearch::SetSignatureIndex(SignatureIndex* index) {
    signatureIndex = index;
}

void CFatCompleteSearch::BuildTree(PartitionList*) {}

bool CFatCompleteSearch::BelongsToPartition(CFileNode*, CFATSearchedPartitionInfo*) {
    // No directory-sector record places the node anywhere, so nothing excludes it.
    return true;
}

int CFatCompleteSearch::BuildContiguousRuns(CFileNode*, CFATSearchedPartitionInfo*) {
    return 0;
}

void CFatCompleteSearch::SaveFileSets(INodeArchive* archive) {
    if (archive != nullptr) {
        ArchiveWriter(*archive).U32(0);
    }
}

void CFatCompleteSearch::LoadFileSets(INodeArchive* archive) {
    if (archive != nullptr) {
        ArchiveReader(*archive).U32();
    }
}

u32 CFatCompleteSearch::Query22() {
    return 1;
}

void CFatCompleteSearch::SetStopCallback(ISearchCallback* callback) {
    stopCallback = callback;
}

u32 CFatCompleteSearch::Query24() {
    return 0;
}

void CFatCompleteSearch::FinishScan(PartitionList*) {}

bool CFatCompleteSearch::IsSupportedFileSystemType(u32 type) {
    return type < 3;
}

void CFatCompleteSearch::FetchResultRoot() {
    resultRoot = resultSink != nullptr ? resultSink->GetRoot() : nullptr;
}

}  // namespace fatsift
