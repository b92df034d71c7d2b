// A minimal host of libfatsift: opens a disk image, runs the quick search on the FAT16 or
// FAT32 volume at its start, prints every file and folder found (deleted ones marked), and
// with a second argument writes the contents of that file to standard output.
//
//   minimal_host IMAGE [PATH]
//
// Build it against an installed fatsift:
//   c++ -std=c++20 minimal_host.cpp $(pkg-config --cflags --libs fatsift) -o minimal_host
// or with CMake: find_package(fatsift REQUIRED) and target_link_libraries(... fatsift::fatsift).
#include <fatsift/fatsift.h>
#include <fatsift/file_node.h>
#include <fatsift/file_properties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace fatsift;

// The sector device: the library reads the volume only through it.
class ImageDevice : public ISectorReader {
public:
    explicit ImageDevice(int fd) : fd_(fd) {
        struct stat status {};
        fstat(fd_, &status);
        sectors_ = static_cast<u64>(status.st_size) / kSectorSize;
    }
    ~ImageDevice() override { close(fd_); }

    u32 ReadSectors(u8* buffer, u64 first, u32 count, u8) override {
        if (first >= sectors_ || count > sectors_ - first) {
            return 0;
        }
        const size_t bytes = size_t{count} * kSectorSize;
        return pread(fd_, buffer, bytes, static_cast<off_t>(first * kSectorSize)) ==
               static_cast<ssize_t>(bytes);
    }
    u64 GetSectorCount() override { return sectors_; }
    u32 GetBytesPerSector() override { return kSectorSize; }

private:
    static constexpr u32 kSectorSize = 512;
    int fd_;
    u64 sectors_ = 0;
};

// The result sink: every node the search reports is a copy that the host owns once accepted.
class Collector : public IResultSink {
public:
    void AddRoot(CFileSystemNode* node, u64, u64, u64) override { root.reset(node); }
    u32 AddNode(CFileNode* node, CFileNode*, int*) override {
        nodes.emplace_back(node);
        return 1;  // taken
    }

    std::unique_ptr<CFileSystemNode> root;
    std::vector<std::unique_ptr<CFileNode>> nodes;
};

// Progress and stopping: a real host would draw a bar and answer a Cancel button here.
class Callback : public ISearchCallback {
public:
    bool WantsProgress() override { return true; }
    void ReportProgress(const SearchProgress* progress) override {
        std::fprintf(stderr, "\rsearching: %3llu%%",
                     static_cast<unsigned long long>(progress->done));
    }
    bool IsStopRequested() override { return false; }
};

// A node's path: folders are found by id (a folder's id is its first cluster, the root's 0);
// each node names its folder by parentId.
std::string PathOf(const CFileNode& node, const std::map<u64, const CFileNode*>& folders) {
    std::string path = std::string("/") + node.DisplayName();
    const CFileNode* current = &node;
    for (int depth = 0; depth < 128 && current->parentId != 0; ++depth) {
        const auto folder = folders.find(current->parentId);
        if (folder == folders.end() || folder->second == current) {
            return "/?" + path;  // its folder was not found
        }
        current = folder->second;
        path = std::string("/") + current->DisplayName() + path;
    }
    return path;
}

// Writes a file's contents by reading its data runs: run start 0 is cluster 2, at the root's
// first data sector; the last cluster is cut to the file's size.
bool WriteContents(const CFileNode& node, const CFileSystemNode& root, ISectorReader& device) {
    u64 left = node.properties->GetSize();
    const std::unique_ptr<IDataRunList> runs(node.properties->CreateRunList());
    std::vector<u8> sector(device.GetBytesPerSector());
    for (DataRun* run = runs ? runs->FirstRun() : nullptr; run != nullptr && left > 0;
         run = runs->NextRun()) {
        const u64 first =
            root.dataStartSector + static_cast<u64>(run->start) * root.sectorsPerCluster;
        for (u64 s = 0; s < run->length * root.sectorsPerCluster && left > 0; ++s) {
            if (device.ReadSectors(sector.data(), first + s, 1, 0) == 0) {
                return false;
            }
            const size_t bytes = left < sector.size() ? static_cast<size_t>(left) : sector.size();
            std::fwrite(sector.data(), 1, bytes, stdout);
            left -= bytes;
        }
    }
    return left == 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s IMAGE [PATH]\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 3;
    }
    ImageDevice device(fd);

    IQuickFileSystemSearchController* searcher = nullptr;
    QvCreateFATQuickSearcher(&searcher);
    Collector collector;
    Callback callback;
    searcher->SetResultSink(&collector);
    const u32 result = searcher->Search(&device, &callback);
    std::fprintf(stderr, "\n");
    delete searcher;  // the copies the collector took stay valid
    if (result != kResultOk || collector.root == nullptr) {
        std::fprintf(stderr, "%s: no FAT16 or FAT32 volume (result 0x%x)\n", argv[1], result);
        return 1;
    }

    std::map<u64, const CFileNode*> folders;
    for (const auto& node : collector.nodes) {
        if (node->IsDirectory()) {
            folders.emplace(node->id, node.get());
        }
    }
    for (const auto& node : collector.nodes) {
        const std::string path = PathOf(*node, folders);
        const bool deleted = (node->properties->GetStateFlags() & kStateDeleted) != 0;
        if (argc == 3) {
            if (path == argv[2] && !node->IsDirectory()) {
                return WriteContents(*node, *collector.root, device) ? 0 : 4;
            }
            continue;
        }
        std::printf("%s%s %llu%s\n", path.c_str(), node->IsDirectory() ? "/" : "",
                    static_cast<unsigned long long>(node->properties->GetSize()),
                    deleted ? " (deleted)" : "");
    }
    if (argc == 3) {
        std::fprintf(stderr, "%s: no such file\n", argv[2]);
        return 1;
    }
    return 0;
}
