// Writes recovered files under an output folder, safely: names from the disk are untrusted.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/sector_reader.h"
#include "host/bad_sector_map.h"
#include "host/file_hasher.h"

namespace fatsift {

// Where the clusters of a volume lie on the device the data are read from.
struct ClusterLayout {
    u64 firstDataSector = 0;  // the device's sector of cluster 2 (run start 0)
    u32 sectorsPerCluster = 1;
};

// One file to write, as found on the disk.
struct RecoveryItem {
    std::vector<std::string> folders;  // folder names from the volume's root down
    std::string name;
    u64 size = 0;
    // Runs of clusters counted from the data area (start 0 is cluster 2), in file order. A
    // run with kSparseStart stands for zeros.
    std::vector<DataRun> runs;
    std::optional<timespec> modified;
    std::optional<timespec> accessed;
};

struct RecoveryOutcome {
    enum class Status {
        kComplete,  // every byte of the file was read and written
        kPartial,   // written, but some data could not be read (see below)
        kFailed,    // the folder or file could not be created or written; see `problem`
    };
    Status status = Status::kFailed;
    // The path written, relative to the output folder, with the names actually used; empty
    // when no file was created.
    std::string path;
    // Its name was taken in its folder, so it was written under a numbered one, "name (n).ext".
    bool renamed = false;
    u64 bytesRecovered = 0;
    u64 bytesMissing = 0;       // of the file's size
    u64 unreadableSectors = 0;  // sectors whose reads failed
    // The bytes of the file those sectors held, written as zeros: in file order, joined
    // where they touch.
    std::vector<ByteRange> lostRanges;
    bool outsideDevice = false;  // a run reaches beyond the device (or before cluster 2)
    bool runsTooShort = false;   // the runs end before the file's size
    std::string problem;         // for kFailed: what went wrong, with the system's text
    // With a hasher: the digests of the file as written (see Write); none for kFailed.
    FileDigests digests;
};

struct FolderOutcome {
    bool created = false;  // false: see `problem`
    std::string path;      // relative to the output folder
    std::string problem;
};

class RecoveryWriter;

struct RecoveryWriterOpenResult {
    std::unique_ptr<RecoveryWriter> writer;  // null on failure
    std::string error;
};

// Creates folders and files under one output folder and nothing outside it:
// - every name passes through SafeName (host/safe_name.h);
// - no symbolic link below the output folder is followed: folders are opened with
//   O_DIRECTORY | O_NOFOLLOW relative to their parent, files created with O_CREAT | O_EXCL;
// - nothing that exists is overwritten: when the name is taken (by a file, a link or anything
//   that is no folder, or for a file by anything at all) the next free "name (n).ext" is used;
//   an existing folder of that name is used as it is;
// - a folder name from the disk keeps the name chosen for it, so the files of one folder land
//   in one folder.
// The device is only read. Not safe for concurrent use.
class RecoveryWriter {
public:
    // Opens `outputFolder`, creating it (and any missing parents) when needed, and fails when
    // no file can be created in it. The user's own path is taken as it is, links included.
    static RecoveryWriterOpenResult Open(const std::string& outputFolder);

    explicit RecoveryWriter(int outputFolderFd);
    ~RecoveryWriter();
    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    // Creates the folders of `folders` (names from the disk) that are missing.
    FolderOutcome CreateFolders(const std::vector<std::string>& folders);

    // Writes `item` under its folders, reading its data through its runs from `device`.
    // Only the first `size` bytes of the runs are written (the last cluster is cut). Sectors
    // that cannot be read are written as zeros (the file keeps its size over them); data
    // outside the device are left as zeros where later data follow, and then the file ends
    // after the last byte written. The outcome says what is missing. The modification and access
    // times are set when given. With `hasher`, what is written is digested as it is written
    // (the data are read once), zeros where the file has holes.
    RecoveryOutcome Write(const RecoveryItem& item, ISectorReader& device,
                          const ClusterLayout& layout, FileHasher* hasher = nullptr);

private:
    struct CopyState;

    // Opens (creating when needed) the folder for the disk path `folders`: a descriptor the
    // caller closes, or -1 with `problem` set when it cannot be made.
    int OpenFolder(const std::vector<std::string>& folders, std::string& path,
                   std::string& problem);
    int OpenChild(int parent, const std::string& parentPath, const std::string& diskName,
                  std::string& path, std::string& problem);
    int CreateFile(int folder, const std::string& folderPath, const std::string& diskName,
                   std::string& path, bool& renamed, std::string& problem);
    void CopyRun(const DataRun& run, ISectorReader& device, const ClusterLayout& layout,
                 CopyState& state);
    struct CopySink;
    bool WriteAt(CopyState& state, const u8* bytes, u64 size, u64 offset);

    int root_;
    // The name used for each folder: key is the parent's path, '/', and the safe name.
    std::map<std::string, std::string> folderNames_;
    // The next number to try for a taken name, by the path of the unnumbered name.
    std::map<std::string, unsigned> nextNumber_;
    std::vector<u8> buffer_;
};

}  // namespace fatsift
