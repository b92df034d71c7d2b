/*
 * Creates a hash list under a name not yet taken, writes its header, then appends a line per file.
 * Create opens the descriptor, wraps it in a stdio stream and hands that to a HashListWriter,
 * which owns it from then on. Add does not report a failed write; it records the failure, and
 * Close returns it. Close therefore has to come last, and once, since it leaves no stream to write
 * to.
 */
#include "host/hash_list_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/safe_name.h"

namespace fatsift {

namespace {

// Numbered names tried before the list's name counts as unavailable.
constexpr unsigned kMaxNumber = 10'000;
constexpr mode_t kListMode = 0644;

// Single-line text for a comment of the header.
std::string OneLine(std::string_view text) {
    // A line break inside the text would end the "## " comment line and leave the rest as a line
    // of its own.
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

std::string Header(std::span<const HashAlgorithm> algorithms, std::string_view invokedFrom,
                   std::string_view commandLine) {
    std::string header = "%%%% HASHDEEP-1.0\n%%%% size,";
    for (const HashAlgorithm algorithm : algorithms) {
        header.append(HashAlgorithmName(algorithm)).append(",");
    }
    header += "filename\n## Invoked from: " + OneLine(invokedFrom) + "\n";
    header += geteuid() == 0 ? "## # " : "## $ ";
    header += OneLine(commandLine) + "\n## \n";
    return header;
}

// O_EXCL makes the test for an existing file and the creation a single step, so a file that
// appears in between is not overwritten.
int CreateExclusive(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kListMode);
}

}  // namespace

HashListCreateResult HashListWriter::Create(const std::string& path, bool numberIfTaken,
                                            std::vector<HashAlgorithm> algorithms,
                                            std::string_view invokedFrom,
                                            std::string_view commandLine) {
    HashListCreateResult result;
    const std::filesystem::path given(path);
    const std::string name = given.filename().string();
    int fd = CreateExclusive(path);
    result.path = path;
    // Only EEXIST leads to another number; any other error, such as a missing folder, ends the
    // search at once and is reported below.
    for (unsigned number = 1; fd < 0 && errno == EEXIST && numberIfTaken && number <= kMaxNumber;
         ++number) {
        result.path = (given.parent_path() / NumberedName(name, number)).string();
        fd = CreateExclusive(result.path);
    }
    if (fd < 0) {
        result.error = errno == EEXIST && !numberIfTaken
                           ? "exists already (the hash list never replaces a file)"
                           : std::string(std::strerror(errno));
        return result;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        result.error = std::strerror(errno);
        // A failed fdopen does not take over the descriptor, so it is closed here, after the error
        // text is taken, as close may change errno.
        close(fd);
        return result;
    }
    // The algorithms are copied, not moved, because the header below still needs them.
    result.writer = std::make_unique<HashListWriter>(file, algorithms);
    const std::string header = Header(algorithms, invokedFrom, commandLine);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
        std::fflush(file) != 0) {
        result.error = std::strerror(errno);
        // Destroying the writer closes the stream; the file already created stays on disk.
        result.writer.reset();
    }
    return result;
}

HashListWriter::HashListWriter(std::FILE* file, std::vector<HashAlgorithm> algorithms)
    : file_(file), algorithms_(std::move(algorithms)) {}

HashListWriter::~HashListWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool HashListWriter::Add(u64 size, std::span<const std::string> digests, std::string_view path) {
    if (digests.size() != algorithms_.size() ||
        path.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    std::string line = std::to_string(size);
    for (const std::string& digest : digests) {
        line.append(",").append(digest);
    }
    line.append(",").append(path).append("\n");
    // Written out at once: a list cut short by a second Ctrl-C still holds the files before.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        // Keeps the errno of the first failure, since later ones may only follow from it.
        if (!writeFailed_) {
            writeErrno_ = errno;
        }
        writeFailed_ = true;
    }
    return true;
}

bool HashListWriter::Close(std::string& error) {
    const bool closed = std::fclose(file_) == 0;
    // Saved at once, before another call can change it. fclose gives up the stream even when it
    // fails, so file_ is cleared either way and the destructor does not close it again.
    const int closeErrno = errno;
    file_ = nullptr;
    if (writeFailed_ || !closed) {
        error = std::strerror(writeFailed_ ? writeErrno_ : closeErrno);
        return false;
    }
    return true;
}

}  // namespace fatsift
