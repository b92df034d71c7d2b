// A minimal host for timing the quick search: opens a volume image read-only, runs the quick
// search of libfatsift.so with a sink that keeps every node it is given (as a host's tree
// model does), and prints what arrived, the search's wall time and the process's memory.
//
//   fatsift_quick_search_bench IMAGE
//
// Output: one "key value" line each, for bench/compare-quick-search.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "fatsift/fatsift.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "host/file_device.h"

namespace fatsift {
namespace {

// Peak resident set size of this process so far, in KiB.
long PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class KeepingSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { roots.emplace_back(root); }
    u32 AddNode(CFileNode* node, CFileNode*, int*) override {
        if (node == nullptr) {
            return 0;
        }
        const IFileProperties* properties = node->properties;
        const bool folder = properties != nullptr && (properties->GetAttributes() & 0x10) != 0;
        const bool deleted = properties != nullptr && (properties->GetStateFlags() & 1) != 0;
        (folder ? folders : files) += 1;
        (folder ? deletedFolders : deletedFiles) += deleted ? 1 : 0;
        nodes.emplace_back(node);
        return 1;
    }

    std::vector<std::unique_ptr<CFileSystemNode>> roots;
    std::vector<std::unique_ptr<CFileNode>> nodes;
    u64 files = 0;
    u64 folders = 0;
    u64 deletedFiles = 0;
    u64 deletedFolders = 0;
};

// Never stops the search and asks for no progress records.
class RunningCallback : public ISearchCallback {};

int Run(const char* image) {
    FileDeviceOpenResult opened = FileDevice::Open(image);
    if (opened.device == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", image, opened.error.c_str());
        return 1;
    }
    IQuickFileSystemSearchController* searcher = nullptr;
    QvCreateFATQuickSearcher(&searcher);
    if (searcher == nullptr) {
        std::fprintf(stderr, "no quick searcher\n");
        return 1;
    }
    KeepingSink sink;
    RunningCallback callback;
    searcher->SetResultSink(&sink);
    const long rssBefore = PeakRssKib();
    const auto start = std::chrono::steady_clock::now();
    const u32 result = searcher->Search(opened.device.get(), &callback);
    const auto end = std::chrono::steady_clock::now();
    const long rssAfter = PeakRssKib();
    delete searcher;

    const u64 found = sink.files + sink.folders;
    std::printf("result 0x%X\n", result);
    std::printf("files %llu\n", static_cast<unsigned long long>(sink.files));
    std::printf("folders %llu\n", static_cast<unsigned long long>(sink.folders));
    std::printf("deleted_files %llu\n", static_cast<unsigned long long>(sink.deletedFiles));
    std::printf("deleted_folders %llu\n", static_cast<unsigned long long>(sink.deletedFolders));
    std::printf("search_seconds %.6f\n", std::chrono::duration<double>(end - start).count());
    std::printf("peak_rss_kib_before %ld\n", rssBefore);
    std::printf("peak_rss_kib_after %ld\n", rssAfter);
    std::printf("search_bytes_per_node %.1f\n",
                found == 0 ? 0.0 : (rssAfter - rssBefore) * 1024.0 / static_cast<double>(found));
    return result == kResultOk ? 0 : 1;
}

}  // namespace
}  // namespace fatsift

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    return fatsift::Run(argv[1]);
}
