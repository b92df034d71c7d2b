/*
 * Computes several digests of a file in one pass, feeding the same bytes to one OpenSSL context
 * per algorithm. For each file the order is Begin, Add with rising offsets, then Finish. position_
 * records how far the digests have come, so gaps can be filled with zeros, and failed_ turns the
 * remaining steps into no-ops once something goes wrong.
 */
#include "host/file_hasher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace fatsift {

namespace {

// Parsing keeps its choices by index into this array, so its order is the order of the parsed
// list.
constexpr std::array<HashAlgorithm, 3> kAllAlgorithms = {HashAlgorithm::kMd5, HashAlgorithm::kSha1,
                                                         HashAlgorithm::kSha256};
// Zeros are digested from one block of this size.
constexpr std::size_t kZeroBlockBytes = 64 * 1024;

const EVP_MD* DigestOf(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::kMd5:
            return EVP_md5();
        case HashAlgorithm::kSha1:
            return EVP_sha1();
        case HashAlgorithm::kSha256:
            return EVP_sha256();
    }
    return nullptr;
}

// Folds only A to Z, whatever the locale. The four-iterator std::equal also compares lengths, so
// "md" does not match "md5".
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The high half of a byte comes first: 0x3F becomes "3f".
std::string Hex(const unsigned char* bytes, unsigned size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace

std::string_view HashAlgorithmName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::kMd5:
            return "md5";
        case HashAlgorithm::kSha1:
            return "sha1";
        case HashAlgorithm::kSha256:
            return "sha256";
    }
    return "";
}

std::optional<std::vector<HashAlgorithm>> ParseHashAlgorithms(std::string_view text,
                                                              std::string& error) {
    // One flag per known algorithm removes repeats and the order given: "sha256,md5,md5" sets
    // flags 2 and 0 and yields md5, sha256.
    std::array<bool, kAllAlgorithms.size()> chosen{};
    std::size_t start = 0;
    // With <= an empty text or a trailing comma still gets a pass, whose empty name is then
    // refused. For "md5," the second pass starts at 4, the text's size.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view name = text.substr(start, comma - start);
        const auto known = std::find_if(
            kAllAlgorithms.begin(), kAllAlgorithms.end(), [name](HashAlgorithm algorithm) {
                return EqualIgnoringCase(name, HashAlgorithmName(algorithm));
            });
        if (known == kAllAlgorithms.end()) {
            error = name.empty() ? "an empty algorithm name in \"" + std::string(text) + "\""
                                 : "unknown hash algorithm \"" + std::string(name) +
                                       "\" (md5, sha1 and sha256 are known)";
            return std::nullopt;
        }
        chosen[static_cast<std::size_t>(known - kAllAlgorithms.begin())] = true;
        // After the last name `comma` is the text's size, so this steps past it and ends the loop.
        start = comma + 1;
    }
    std::vector<HashAlgorithm> algorithms;
    for (std::size_t i = 0; i < kAllAlgorithms.size(); ++i) {
        if (chosen[i]) {
            algorithms.push_back(kAllAlgorithms[i]);
        }
    }
    return algorithms;
}

// Owns the contexts, and its destructor frees them however far the constructor came.
struct FileHasher::Contexts {
    std::vector<EVP_MD_CTX*> contexts;
    ~Contexts() {
        for (EVP_MD_CTX* context : contexts) {
            EVP_MD_CTX_free(context);
        }
    }
};

FileHasher::FileHasher(std::vector<HashAlgorithm> algorithms)
    : algorithms_(std::move(algorithms)), contexts_(std::make_unique<Contexts>()) {
    for (const HashAlgorithm algorithm : algorithms_) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (context == nullptr) {
            error_ = "out of memory for a digest";
            return;
        }
        // Stored before the first init, so that a context whose algorithm is refused is still
        // freed.
        contexts_->contexts.push_back(context);
        // Tried once here, so that a refused algorithm is reported before any file.
        if (EVP_DigestInit_ex(context, DigestOf(algorithm), nullptr) != 1) {
            error_ = "the crypto library refuses " + std::string(HashAlgorithmName(algorithm));
            return;
        }
    }
    ok_ = true;
}

// Defined here because destroying contexts_ needs the complete Contexts type.
FileHasher::~FileHasher() = default;

void FileHasher::Begin() {
    position_ = 0;
    // On a hasher that is not ok the file starts out failed, so Add does nothing and Finish gives
    // no digests.
    failed_ = !ok_;
    for (std::size_t i = 0; i < contexts_->contexts.size() && !failed_; ++i) {
        failed_ = EVP_DigestInit_ex(contexts_->contexts[i], DigestOf(algorithms_[i]), nullptr) != 1;
    }
}

void FileHasher::Add(u64 offset, std::span<const u8> bytes) {
    if (failed_) {
        return;
    }
    // Digested bytes cannot be taken back, so an overlap spoils the file: after 100 bytes at 0, a
    // piece at 80 fails it.
    if (offset < position_) {
        failed_ = true;
        return;
    }
    // Fills the gap: after 100 bytes at 0, a piece at 4096 is preceded by 3996 zeros.
    AddZeros(offset - position_);
    Update(bytes);
}

FileDigests FileHasher::Finish(u64 length) {
    if (!failed_ && length < position_) {
        failed_ = true;
    }
    if (!failed_) {
        // Pads up to the file's length; a failure in here sets failed_, which the loop below tests
        // before it finalises anything.
        AddZeros(length - position_);
    }
    std::vector<std::string> digests;
    for (EVP_MD_CTX* context : contexts_->contexts) {
        if (failed_) {
            break;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        if (EVP_DigestFinal_ex(context, digest, &size) != 1) {
            failed_ = true;
            break;
        }
        digests.push_back(Hex(digest, size));
    }
    // Drops digests already made when a later one failed, so a caller gets one per algorithm or
    // none.
    if (failed_) {
        digests.clear();
    }
    // Nothing more goes into this file.
    failed_ = true;
    return {std::move(digests), length};
}

void FileHasher::Update(std::span<const u8> bytes) {
    for (EVP_MD_CTX* context : contexts_->contexts) {
        if (EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) {
            failed_ = true;
            return;
        }
    }
    // Moves on only after every context has taken the bytes; after a failure the contexts may
    // disagree, and failed_ stays set until Begin.
    position_ += bytes.size();
}

// Feeds zeros in blocks, so a long gap needs no buffer of its size: 150000 go in as 65536, 65536
// and 18928. A failed update ends the loop early.
void FileHasher::AddZeros(u64 count) {
    static const std::array<u8, kZeroBlockBytes> kZeros{};
    while (count > 0 && !failed_) {
        const u64 piece = std::min<u64>(count, kZeros.size());
        Update(std::span(kZeros.data(), static_cast<std::size_t>(piece)));
        count -= piece;
    }
}

}  // namespace fatsift
