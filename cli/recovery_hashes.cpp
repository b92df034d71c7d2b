/*
 * Sets up the digests a recovery takes and keeps the list of them. The calls run in the order
 * Choose, CreateList, Note for each outcome, then Finish or Abandon. Without algorithms `hasher_`
 * stays null and so does `list_`; the later calls test for that and do nothing, so callers need no
 * test of their own.
 */
#include "cli/recovery_hashes.h"

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/tree_output.h"

namespace fatsift {

namespace {

std::string CurrentFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace

// "/mnt/recovered" gives "/mnt/recovered.hashes.txt". A path ending in '/' has no filename and
// would be taken for the root, so CreateList passes a canonical path.
std::string DefaultHashListPath(const std::string& realFolder) {
    const std::filesystem::path folder(realFolder);
    if (!folder.has_filename()) {
        return {};
    }
    return (folder.parent_path() / (folder.filename().string() + ".hashes.txt")).string();
}

bool RecoveryHashes::Choose(const std::string& algorithms, std::string& problem) {
    if (algorithms.empty()) {
        return true;
    }
    std::optional<std::vector<HashAlgorithm>> chosen = ParseHashAlgorithms(algorithms, problem);
    if (!chosen) {
        return false;
    }
    hasher_ = std::make_unique<FileHasher>(std::move(*chosen));
    if (!hasher_->ok()) {
        // The message is copied before the reset destroys the hasher. The null left behind means
        // "no digests" to the other methods.
        problem = hasher_->error();
        hasher_.reset();
        return false;
    }
    return true;
}

bool RecoveryHashes::CreateList(const std::string& outputFolder, const std::string& listPath,
                                const std::string& commandLine, std::string& problem,
                                std::ostream& err) {
    if (hasher_ == nullptr) {
        return true;
    }
    std::error_code error;
    realFolder_ = std::filesystem::canonical(outputFolder, error).string();
    if (error) {
        problem = "cannot resolve the output folder: " + error.message();
        return false;
    }
    const bool given = !listPath.empty();
    const std::string path = given ? listPath : DefaultHashListPath(realFolder_);
    if (path.empty()) {
        problem = "the hash list cannot lie beside the root folder: name it with --hash-list";
        return false;
    }
    HashListCreateResult created =
        HashListWriter::Create(path, !given, hasher_->algorithms(), CurrentFolder(), commandLine);
    if (created.writer == nullptr) {
        problem = "hash list " + EscapeText(created.path) + ": " + created.error;
        return false;
    }
    list_ = std::move(created.writer);
    listPath_ = std::move(created.path);
    const std::string listFolder =
        std::filesystem::weakly_canonical(listPath_, error).parent_path().string();
    // The '/' added to both sides keeps "/mnt/out2" from passing as inside "/mnt/out". Links are
    // resolved in both paths, so the texts can be compared.
    if (!error && (listFolder + "/").starts_with(realFolder_ + "/")) {
        err << "fatsift: warning: the hash list lies in the output folder, where an audit "
               "(hashdeep -a) counts it as a new file\n";
    }
    return true;
}

void RecoveryHashes::Abandon() {
    if (list_ == nullptr) {
        return;
    }
    std::string ignored;
    // The list is closed before its file is removed; a closing error is dropped, as the file goes
    // anyway.
    list_->Close(ignored);
    list_.reset();
    std::error_code error;
    std::filesystem::remove(listPath_, error);
}

void RecoveryHashes::Note(const RecoveryOutcome& outcome) {
    if (list_ == nullptr || outcome.status == RecoveryOutcome::Status::kFailed) {
        return;
    }
    const FileDigests& digests = outcome.digests;
    // Each written file raises exactly one counter: unlisted_ when it has no digests or Add
    // refuses it. One such file is enough for Finish to give false.
    const bool added = !digests.hex.empty() &&
                       list_->Add(digests.length, digests.hex, realFolder_ + "/" + outcome.path);
    ++(added ? listed_ : unlisted_);
}

bool RecoveryHashes::Finish(std::ostream& out, std::ostream& err) {
    if (list_ == nullptr) {
        return true;
    }
    std::string problem;
    const bool written = list_->Close(problem);
    list_.reset();
    out << "hashes of " << listed_ << (listed_ == 1 ? " file" : " files") << " in "
        << EscapeText(listPath_);
    if (unlisted_ > 0) {
        out << " (" << unlisted_ << " written without a digest)";
    }
    out << '\n';
    if (!written) {
        err << "fatsift: hash list " << EscapeText(listPath_) << ": " << problem << '\n';
    }
    return written && unlisted_ == 0;
}

}  // namespace fatsift
