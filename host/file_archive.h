// A host archive stream over a file, so that a host can store a tree of nodes and read it
// back in a later session.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "fatsift/node_archive.h"

namespace fatsift {

// One direction per object: an archive opened for writing only writes, one opened for
// reading only reads. Writes are buffered; Close reports whether everything reached the file.
class FileArchive : public INodeArchive {
public:
    struct OpenResult {
        std::unique_ptr<FileArchive> archive;  // null on failure
        std::string error;                     // why, for the user, when archive is null
    };

    // Creates the file, or empties an existing one, with mode 0644 (less the umask).
    static OpenResult OpenForWriting(const std::string& path);
    // Opens an existing file.
    static OpenResult OpenForReading(const std::string& path);

    ~FileArchive() override;
    FileArchive(const FileArchive&) = delete;
    FileArchive& operator=(const FileArchive&) = delete;

    // Up to `length` bytes; fewer at the end of the file or after a read error. 0 on an
    // archive opened for writing.
    u32 Read(void* buffer, u32 length) override;
    // The number of bytes written; fewer after a write error. 0 on an archive opened for
    // reading.
    u32 Write(const void* buffer, u32 length) override;

    // Flushes and closes the file. True when every write (and the close) succeeded; the
    // error text then stays empty. Later reads and writes do nothing.
    bool Close();
    // The first failure, with the system's reason; empty while all went well.
    const std::string& Error() const { return error_; }

private:
    FileArchive(std::FILE* file, bool writing, std::string path);
    void Fail(const char* what);

    std::FILE* file_;
    bool writing_;
    std::string path_;
    std::string error_;
};

}  // namespace fatsift
