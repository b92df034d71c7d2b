/*
 * Recreates files found on a disk below one open output folder. Open makes and probes that folder
 * and hands its descriptor to a writer; Write then opens the folder chain, creates the file,
 * copies its runs and settles length, times and status. Run data flow from ReadRunPieces into a
 * CopySink, which writes them and keeps the file's totals in a CopyState. Two name maps outlive
 * the single calls, so that later files find the folders and numbers chosen earlier.
 */
#include "host/recovery_writer.h"

#include "host/run_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/run_reader.h"
#include "host/safe_name.h"

namespace fatsift {

namespace {

// Numbered names tried before a name counts as unavailable.
constexpr unsigned kMaxNumber = 1'000'000;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string SystemError() {
    return std::strerror(errno);
}

int OpenFolderNoFollow(int parent, const std::string& name) {
    // A symbolic link under this name fails with ELOOP or ENOTDIR and a plain file with ENOTDIR;
    // OpenChild takes both errors to mean that the name is taken.
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether files can be created in the open folder `fd`: an unnamed file is made there and
// dropped, which asks the file system itself (permissions, a read-only mount, an immutable
// folder). Where that cannot tell (unnamed files unsupported, or any other error), the
// permission check decides, so a recovery is never refused for a doubt.
bool CanCreateFilesIn(int fd) {
    const int probe = openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode);
    if (probe >= 0) {
        close(probe);
        return true;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        return false;
    }
    // Creating an entry needs both write and search permission. AT_EACCESS checks the effective
    // user, the one that later opens are judged by.
    return faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

// The progress of copying one file. `outcome` refers to the value Write returns, so the counts
// land there directly.
struct RecoveryWriter::CopyState {
    int fd = -1;
    u64 size = 0;
    u64 offset = 0;        // where the next byte of the runs goes in the file
    u64 recoveredEnd = 0;  // the end of the last byte recovered
    bool writeFailed = false;
    RecoveryOutcome& outcome;
    FileHasher* hasher = nullptr;

    // `offset` must not pass `size`, or the subtraction wraps to a huge count.
    u64 Remaining() const { return size - offset; }
    void Recovered(u64 at, u64 bytes) {
        outcome.bytesRecovered += bytes;
        recoveredEnd = std::max(recoveredEnd, at + bytes);
    }
    // Bytes of the file whose sectors could not be read: zeros in the file.
    void Lost(u64 at, u64 bytes) {
        // Each call counts as one sector, however many bytes of it belong to the file.
        ++outcome.unreadableSectors;
        outcome.bytesMissing += bytes;
        // The end moves although nothing was recovered, so that the final ftruncate keeps a lost
        // tail as zeros.
        recoveredEnd = std::max(recoveredEnd, at + bytes);
        std::vector<ByteRange>& lost = outcome.lostRanges;
        // Losses that touch become one range: 512 bytes at 512 and then 512 at 1024 give [512,
        // 1536).
        if (!lost.empty() && lost.back().end == at) {
            lost.back().end += bytes;
        } else {
            lost.push_back({at, at + bytes});
        }
    }
};

RecoveryWriterOpenResult RecoveryWriter::Open(const std::string& outputFolder) {
    RecoveryWriterOpenResult result;
    std::error_code error;
    std::filesystem::create_directories(outputFolder, error);
    if (error) {
        result.error = "cannot create the output folder: " + error.message();
        return result;
    }
    const int fd = open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open the output folder: " + SystemError();
        return result;
    }
    if (!CanCreateFilesIn(fd)) {
        // The message is built before close, which could change errno.
        result.error = "cannot write into the output folder: " + SystemError();
        close(fd);
        return result;
    }
    result.writer = std::make_unique<RecoveryWriter>(fd);
    return result;
}

// Takes ownership of the descriptor; the destructor closes it.
RecoveryWriter::RecoveryWriter(int outputFolderFd) : root_(outputFolderFd) {}

RecoveryWriter::~RecoveryWriter() {
    close(root_);
}

FolderOutcome RecoveryWriter::CreateFolders(const std::vector<std::string>& folders) {
    FolderOutcome outcome;
    const int fd = OpenFolder(folders, outcome.path, outcome.problem);
    outcome.created = fd >= 0;
    if (fd >= 0) {
        close(fd);
    }
    return outcome;
}

int RecoveryWriter::OpenFolder(const std::vector<std::string>& folders, std::string& path,
                               std::string& problem) {
    // A duplicate lets the loop close each level alike while `root_` stays open; with no folders
    // the caller still gets a descriptor of its own to close.
    int current = dup(root_);
    if (current < 0) {
        problem = SystemError();
        return -1;
    }
    path.clear();
    for (const std::string& name : folders) {
        // `path` goes in as the parent's path and comes out as the child's. Both parameters are
        // the same string, so OpenChild must not use the parent's path once it has assigned the
        // new one.
        const int child = OpenChild(current, path, name, path, problem);
        close(current);
        if (child < 0) {
            return -1;
        }
        current = child;
    }
    return current;
}

int RecoveryWriter::OpenChild(int parent, const std::string& parentPath,
                              const std::string& diskName, std::string& path,
                              std::string& problem) {
    const std::string safe = SafeName(diskName);
    const std::string key = parentPath + "/" + safe;
    // If the remembered folder has since gone or been replaced, opening it fails and the search
    // below picks a name afresh.
    if (const auto known = folderNames_.find(key); known != folderNames_.end()) {
        const int fd = OpenFolderNoFollow(parent, known->second);
        if (fd >= 0) {
            path = Join(parentPath, known->second);
            return fd;
        }
    }
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        const std::string candidate = number == 0 ? safe : NumberedName(safe, number);
        // EEXIST is no failure here: the open that follows tells whether the existing entry is a
        // real folder that can be used.
        if (mkdirat(parent, candidate.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            problem = "cannot create folder " + Join(parentPath, candidate) + ": " + SystemError();
            return -1;
        }
        const int fd = OpenFolderNoFollow(parent, candidate);
        if (fd >= 0) {
            folderNames_[key] = candidate;
            path = Join(parentPath, candidate);
            return fd;
        }
        // A link or something that is no folder holds the name: take the next one.
        if (errno != ELOOP && errno != ENOTDIR) {
            problem = "cannot open folder " + Join(parentPath, candidate) + ": " + SystemError();
            return -1;
        }
    }
    problem = "no free name for folder " + Join(parentPath, safe);
    return -1;
}

int RecoveryWriter::CreateFile(int folder, const std::string& folderPath,
                               const std::string& diskName, std::string& path, bool& renamed,
                               std::string& problem) {
    const std::string safe = SafeName(diskName);
    const std::string key = Join(folderPath, safe);
    const auto next = nextNumber_.find(key);
    // Start at the number after the last one used, so that many files of one name do not probe all
    // earlier numbers again. If "a.txt" exists, the first such file becomes number 1 and stores 2,
    // where the next one starts.
    for (unsigned number = next != nextNumber_.end() ? next->second : 0; number <= kMaxNumber;
         ++number) {
        const std::string candidate = number == 0 ? safe : NumberedName(safe, number);
        // O_EXCL makes the check and the creation one step, and it also fails with EEXIST on a
        // link, even a dangling one.
        const int fd = openat(folder, candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            // A name that was free at once gets no entry, so the map holds only names that have
            // collided.
            if (number > 0 || next != nextNumber_.end()) {
                nextNumber_[key] = number + 1;
            }
            renamed = number > 0;
            path = Join(folderPath, candidate);
            return fd;
        }
        if (errno != EEXIST) {
            problem = "cannot create " + Join(folderPath, candidate) + ": " + SystemError();
            return -1;
        }
    }
    problem = "no free name for " + key;
    return -1;
}

RecoveryOutcome RecoveryWriter::Write(const RecoveryItem& item, ISectorReader& device,
                                      const ClusterLayout& layout, FileHasher* hasher) {
    RecoveryOutcome outcome;
    std::string folderPath;
    const int folder = OpenFolder(item.folders, folderPath, outcome.problem);
    if (folder < 0) {
        return outcome;
    }
    const int fd =
        CreateFile(folder, folderPath, item.name, outcome.path, outcome.renamed, outcome.problem);
    // The open file no longer depends on the folder's descriptor.
    close(folder);
    if (fd < 0) {
        return outcome;
    }

    CopyState state{.fd = fd, .size = item.size, .outcome = outcome, .hasher = hasher};
    if (hasher != nullptr) {
        hasher->Begin();
    }
    for (const DataRun& run : item.runs) {
        if (state.Remaining() == 0 || state.writeFailed) {
            break;
        }
        CopyRun(run, device, layout, state);
    }
    // For a size of 10000 and runs that cover 8192 bytes, 1808 are counted as missing.
    if (!state.writeFailed && state.Remaining() > 0) {
        outcome.runsTooShort = true;
        outcome.bytesMissing += state.Remaining();
    }
    // A trailing run of zeros is written by extending the file.
    if (!state.writeFailed && ftruncate(fd, static_cast<off_t>(state.recoveredEnd)) != 0) {
        state.writeFailed = true;
        outcome.problem = "cannot write " + outcome.path + ": " + SystemError();
    }
    // Times are set after the last write and the ftruncate, since either would update the
    // modification time again.
    if (!state.writeFailed && (item.modified || item.accessed)) {
        const timespec omit{.tv_sec = 0, .tv_nsec = UTIME_OMIT};
        // futimens expects the access time first; UTIME_OMIT leaves a time that was not given as
        // it is.
        const timespec times[2] = {item.accessed.value_or(omit), item.modified.value_or(omit)};
        futimens(fd, times);
    }
    // Some file systems report a failed write only on close, so its result must be known before
    // the digests and the status are settled. The text of an earlier failure is kept.
    if (close(fd) != 0 && !state.writeFailed) {
        state.writeFailed = true;
        outcome.problem = "cannot write " + outcome.path + ": " + SystemError();
    }
    if (hasher != nullptr && !state.writeFailed) {
        // `recoveredEnd` is the length ftruncate gave the file, so the digests cover the file as
        // it stands, which can be shorter than the item's size.
        outcome.digests = hasher->Finish(state.recoveredEnd);
    }
    // A failed write outranks missing bytes.
    outcome.status = state.writeFailed          ? RecoveryOutcome::Status::kFailed
                     : outcome.bytesMissing > 0 ? RecoveryOutcome::Status::kPartial
                                                : RecoveryOutcome::Status::kComplete;
    return outcome;
}

// What the run reader finds, into the file.
struct RecoveryWriter::CopySink {
    RecoveryWriter& writer;
    CopyState& state;

    // Nothing is written for a hole: it counts as recovered, and the file reads as zeros there.
    void Hole(u64 at, u64 bytes) { state.Recovered(at, bytes); }
    // `recoveredEnd` stays put, so a tail outside the device is left off the file, while a gap
    // before later data reads as zeros.
    void Outside(u64, u64 bytes) {
        state.outcome.outsideDevice = true;
        state.outcome.bytesMissing += bytes;
    }
    bool Read(u64 at, const u8* data, u64 bytes) {
        if (writer.WriteAt(state, data, bytes, at)) {
            state.Recovered(at, bytes);
        }
        return !state.writeFailed;
    }
    void Lost(u64 at, u64 bytes) { state.Lost(at, bytes); }
};

void RecoveryWriter::CopyRun(const DataRun& run, ISectorReader& device, const ClusterLayout& layout,
                             CopyState& state) {
    CopySink sink{*this, state};
    // `buffer_` belongs to the writer and is reused from run to run and file to file.
    state.offset +=
        ReadRunPieces(device, layout, run, state.offset, state.Remaining(), buffer_, sink);
}

bool RecoveryWriter::WriteAt(CopyState& state, const u8* bytes, u64 size, u64 offset) {
    u64 done = 0;
    while (done < size) {
        // pwrite may take only part of the data: if 1000 of 4096 bytes go out, the next round
        // continues at `offset + 1000`.
        const ssize_t n =
            pwrite(state.fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as a failure too, as the loop could otherwise spin forever;
        // errno has a meaning only for a negative result.
        if (n <= 0) {
            state.writeFailed = true;
            state.outcome.problem = "cannot write " + state.outcome.path + ": " +
                                    (n < 0 ? SystemError() : std::string("nothing written"));
            return false;
        }
        done += static_cast<u64>(n);
    }
    // The hasher gets the piece once, after all of it is in the file, however many writes that
    // took.
    if (state.hasher != nullptr) {
        state.hasher->Add(offset, std::span(bytes, static_cast<std::size_t>(size)));
    }
    return true;
}

}  // namespace fatsift
