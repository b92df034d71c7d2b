// `recover --hash`: the digests of the files written, and the list of them that hashdeep
// audits the output folder with.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "host/file_hasher.h"
#include "host/hash_list_writer.h"
#include "host/recovery_writer.h"

namespace fatsift {

// The list's name beside the output folder: "recovered" gives "recovered.hashes.txt" in the
// folder that holds it, so that the output folder holds only recovered files. `realFolder`
// is the output folder's real path (no link, no "." or ".."); empty for the root folder.
std::string DefaultHashListPath(const std::string& realFolder);

class RecoveryHashes {
public:
    // `algorithms` is what --hash gives ("md5,sha256"); an empty one asks for no digests.
    // False, with `problem` set, for a list that names no known algorithm or one the crypto
    // library refuses.
    bool Choose(const std::string& algorithms, std::string& problem);
    // The hasher for RecoveryWriter::Write; null when no digests are asked for.
    FileHasher* hasher() const { return hasher_.get(); }

    // Creates the list (nothing when no digests are asked for): at `listPath`, which must
    // not exist, or at DefaultHashListPath (numbered "(n)" when taken). Its paths are
    // absolute, under the real path of `outputFolder`, which exists by now. False, with
    // `problem` set, when it cannot be created. A list given inside the output folder is
    // made, with a warning on `err`: an audit of the folder counts it as a new file.
    bool CreateList(const std::string& outputFolder, const std::string& listPath,
                    const std::string& commandLine, std::string& problem, std::ostream& err);

    // Adds the line of a file written (complete or partial); failed files have none.
    void Note(const RecoveryOutcome& outcome);

    // Closes and removes the list, when nothing was recovered after all (no volume found).
    void Abandon();

    // Closes the list and says on `out` where it is and how many files it holds; a list
    // that could not be written whole is reported on `err`, and gives false.
    bool Finish(std::ostream& out, std::ostream& err);

private:
    std::unique_ptr<FileHasher> hasher_;
    std::unique_ptr<HashListWriter> list_;
    std::string listPath_;
    std::string realFolder_;
    u64 listed_ = 0;
    u64 unlisted_ = 0;  // written, but without digests (or with a path the list cannot hold)
};

}  // namespace fatsift
