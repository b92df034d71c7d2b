// A list of recovered files and their digests, in the format hashdeep reads as known hashes,
// so that `hashdeep -a -k LIST -r FOLDER` audits a recovered folder.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"
#include "host/file_hasher.h"

namespace fatsift {

class HashListWriter;

struct HashListCreateResult {
    std::unique_ptr<HashListWriter> writer;  // null on failure
    std::string path;                        // the file created
    std::string error;
};

// Writes
//   %%%% HASHDEEP-1.0
//   %%%% size,md5,sha256,filename       (the algorithms chosen, in md5, sha1, sha256 order)
//   ## Invoked from: FOLDER
//   ## $ COMMAND LINE                   ("## # " when run as root)
//   ##
// then one line per file: its size, its digests and its path, separated by commas. hashdeep
// matches a file of the list by its path as well as its digests, and it makes the paths it
// reads absolute: the paths given should be absolute too.
class HashListWriter {
public:
    // Creates the list at `path` and writes its header. An existing file is never replaced:
    // with `numberIfTaken` the next free "name (n).ext" beside it is used, else it fails.
    static HashListCreateResult Create(const std::string& path, bool numberIfTaken,
                                       std::vector<HashAlgorithm> algorithms,
                                       std::string_view invokedFrom, std::string_view commandLine);

    HashListWriter(std::FILE* file, std::vector<HashAlgorithm> algorithms);
    ~HashListWriter();
    HashListWriter(const HashListWriter&) = delete;
    HashListWriter& operator=(const HashListWriter&) = delete;

    // One file's line, written out at once. False (nothing written) when the digests are not
    // one per algorithm or the path holds a line break, which the format cannot carry.
    bool Add(u64 size, std::span<const std::string> digests, std::string_view path);
    // Closes the list; false, with the system's text in `error`, when anything written to it
    // failed.
    bool Close(std::string& error);

private:
    std::FILE* file_;
    std::vector<HashAlgorithm> algorithms_;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
};

}  // namespace fatsift
