// Records read back from a host archive whose bytes are the input: properties, nodes,
// file-system nodes, partition records and run lists. What a loader took must save to a
// record that loads and saves to the very same bytes.
//
// Input: one byte choosing the record kind, then the archive bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/searched_partition_info.h"
#include "fuzz_support.h"

namespace fatsift::fuzz {
namespace {

// Records are small: a node tree's largest part is its names, each at most 64 KiB.
constexpr std::size_t kMaxArchiveBytes = 1u << 20;

enum class RecordKind : u8 {
    kProperties,
    kNode,
    kFileSystemNode,
    kPartition,
    kFatPartition,
    kFatRuns,
    kNonResidentRuns,
    kResidentRuns,
    kCount
};

// What a host does with a loaded object besides saving it.
void Use(CFATFileProperties& properties) {
    std::unique_ptr<IDataRunList> runs(properties.CreateRunList());
    (void)properties.GetName();
}
void Use(CFileNode& node) {
    (void)node.DisplayName();
    std::unique_ptr<CFileNode> copy(node.Clone());
}
void Use(CFileSystemNode& node) {
    (void)node.DisplayName();
    std::unique_ptr<CFileSystemNode> copy(node.Clone());
    node.RecomputeSelectionStatistics();
}
void Use(CSearchedPartitionInfo& partition) {
    (void)partition.GetRecordKind();
}
void Use(IDataRunList& list) {
    for (DataRun* run = list.FirstRun(); run != nullptr; run = list.NextRun()) {
        (void)run->length;
    }
}

// Loads `bytes` into a fresh T, uses it and returns what it saves.
template <typename T>
std::basic_string<u8> LoadAndSave(std::span<const u8> bytes) {
    ByteArchive in(bytes);
    auto object = std::make_unique<T>();
    object->Load(&in);
    if (in.Consumed() > bytes.size()) {
        Fail("a loader consumed more than the archive held");
    }
    Use(*object);
    ByteArchive out;
    object->Save(&out);
    return out.Written();
}

template <typename T>
void CheckRecord(std::span<const u8> bytes) {
    const std::basic_string<u8> saved = LoadAndSave<T>(bytes);
    const std::basic_string<u8> again = LoadAndSave<T>(saved);
    if (again != saved) {
        Fail("a saved record loads to an object that saves differently");
    }
}

void CheckArchive(InputCursor& input) {
    const auto kind = static_cast<RecordKind>(input.U8() % static_cast<u8>(RecordKind::kCount));
    std::span<const u8> bytes = input.Rest();
    if (bytes.size() > kMaxArchiveBytes) {
        bytes = bytes.first(kMaxArchiveBytes);
    }
    switch (kind) {
        case RecordKind::kProperties:
            CheckRecord<CFATFileProperties>(bytes);
            break;
        case RecordKind::kNode:
            CheckRecord<CFileNode>(bytes);
            break;
        case RecordKind::kFileSystemNode:
            CheckRecord<CFileSystemNode>(bytes);
            break;
        case RecordKind::kPartition:
            CheckRecord<CSearchedPartitionInfo>(bytes);
            break;
        case RecordKind::kFatPartition:
            CheckRecord<CFATSearchedPartitionInfo>(bytes);
            break;
        case RecordKind::kFatRuns:
            CheckRecord<CFATDataRunList>(bytes);
            break;
        case RecordKind::kNonResidentRuns:
            CheckRecord<CNoneResidentNTFSDataRunList>(bytes);
            break;
        default:
            CheckRecord<CResidentNTFSDataRunList>(bytes);
            break;
    }
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::InputCursor input({data, size});
    fatsift::fuzz::CheckArchive(input);
    return 0;
}
