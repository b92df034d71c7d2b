// Recovery as the fatsift command does it: the quick search over a device whose bytes are the
// input, then the folders and files of its tree written under an output folder in the run's
// module directory. Nothing may change outside that folder, nothing in it may be a link, and
// every path used must be made of plain names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "host/recovery_writer.h"
#include "host/volume_tree.h"
#include "quick_search_harness.h"

namespace fatsift::fuzz {
namespace {

namespace fs = std::filesystem;

// Volumes of a few hundred KiB reach every path of the writer; files are cut to a size that
// keeps a run quick, and only so many are written.
constexpr std::size_t kMaxVolumeBytes = 1u << 20;
constexpr u64 kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxFiles = 32;
constexpr std::size_t kMaxFolders = 32;

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A path the writer reports: relative, made of plain names.
void CheckWrittenPath(const std::string& path) {
    if (path.empty()) {
        return;
    }
    if (path.front() == '/') {
        Fail("recovery reported an absolute path");
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (!IsPlainName(std::string_view(path).substr(start, end - start))) {
            Fail("recovery used a path with a name that is not plain");
        }
        start = end + 1;
    }
}

void Recover(const VolumeTree& tree, ByteDevice& device, const std::string& out) {
    RecoveryWriterOpenResult opened = RecoveryWriter::Open(out);
    if (opened.writer == nullptr) {
        Fail("cannot open the output folder");
    }
    RecoveryWriter& writer = *opened.writer;
    const ClusterLayout layout{tree.dataStartSector(), tree.sectorsPerCluster()};
    std::size_t files = 0;
    std::size_t folders = 0;
    for (const auto& entry : tree.entries()) {
        std::vector<std::string> names = FolderNames(entry);
        if (entry.directory) {
            if (folders++ < kMaxFolders) {
                names.emplace_back(entry.name);
                CheckWrittenPath(writer.CreateFolders(names).path);
            }
            continue;
        }
        if (files++ >= kMaxFiles) {
            continue;
        }
        RecoveryItem item;
        item.folders = std::move(names);
        item.name = entry.name;
        item.size = std::min(entry.size, kMaxFileBytes);
        item.runs = entry.runs;
        const RecoveryOutcome outcome = writer.Write(item, device, layout);
        CheckWrittenPath(outcome.path);
        if (outcome.bytesRecovered > item.size) {
            Fail("recovery wrote more than the file's size");
        }
    }
}

// The paths under `home` outside `out`, links included, not followed.
std::set<std::string> PathsOutside(const std::string& home, const std::string& out) {
    std::set<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        if (path == out || path.starts_with(out + "/")) {
            if (it->is_symlink()) {
                Fail("recovery left a link in the output folder");
            }
            continue;
        }
        paths.insert(path);
    }
    return paths;
}

void CheckRecovery(const uint8_t* data, std::size_t size) {
    const std::string& home = PrepareProcess();
    const std::string out = home + "out";
    const std::span<const u8> bytes(data, size);
    ByteDevice device(bytes, 512);
    const VolumeTree tree = SearchAsTheCommandDoes(device, bytes);
    const std::set<std::string> before = PathsOutside(home, out);
    Recover(tree, device, out);
    if (PathsOutside(home, out) != before) {
        Fail("recovery changed something outside the output folder");
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fatsift::fuzz::kMaxVolumeBytes) {
        return 0;
    }
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::CheckRecovery(data, size);
    return 0;
}
