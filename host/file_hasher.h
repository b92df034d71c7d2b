// Message digests of recovered and listed files: MD5, SHA-1 and SHA-256, computed by the
// system's crypto library (OpenSSL's EVP interface).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

enum class HashAlgorithm { kMd5, kSha1, kSha256 };

// The digests of one file's content, as lower-case hexadecimal in the hasher's algorithm
// order, and the length of the content they cover. `hex` is empty when there are none.
struct FileDigests {
    std::vector<std::string> hex;
    u64 length = 0;
};

// "md5", "sha1", "sha256".
std::string_view HashAlgorithmName(HashAlgorithm algorithm);

// The algorithms of a comma-separated list ("md5,sha256"; letter case ignored, repeats
// allowed), in the order md5, sha1, sha256 whatever the order given; nothing, with `error`
// set, for an empty list or a name that is none of them.
std::optional<std::vector<HashAlgorithm>> ParseHashAlgorithms(std::string_view text,
                                                              std::string& error);

// Digests one file's content at a time. The content comes in pieces in file order; what lies
// between the end of one piece and the start of the next, or before the length Finish is
// given, is zeros (unread or sparse parts of a recovered file read as zeros there too).
class FileHasher {
public:
    // Fails (ok() false) when the crypto library refuses an algorithm, as a FIPS-only
    // configuration refuses MD5.
    explicit FileHasher(std::vector<HashAlgorithm> algorithms);
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    bool ok() const { return ok_; }
    // Why the hasher is not ok.
    const std::string& error() const { return error_; }
    const std::vector<HashAlgorithm>& algorithms() const { return algorithms_; }

    // Starts a new file.
    void Begin();
    // The file's bytes at `offset`, which is not before the end of the piece before.
    void Add(u64 offset, std::span<const u8> bytes);
    // Ends the file at `length` and gives its digests. None when they cannot be trusted: a
    // piece came before the end of the one before or after `length`, or the crypto library
    // failed.
    FileDigests Finish(u64 length);

private:
    struct Contexts;

    void Update(std::span<const u8> bytes);
    void AddZeros(u64 count);

    std::vector<HashAlgorithm> algorithms_;
    std::unique_ptr<Contexts> contexts_;
    bool ok_ = false;
    std::string error_;
    u64 position_ = 0;    // the end of what the digests hold of the current file
    bool failed_ = true;  // the current file's digests cannot be trusted (or none was begun)
};

}  // namespace fatsift
