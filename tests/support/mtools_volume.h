// FAT16 and FAT32 images made by the real tools (mkfs.fat and mtools), with a record of
// everything written and deleted, so that tests can compare a search's listing and the bytes
// it recovers with what is really on the volume.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"

namespace fatsift::testing {

// The same seed and size always give the same bytes.
std::vector<u8> PseudoRandomBytes(u64 seed, std::size_t size);
// Pseudo-random bytes seeded by `name`, e.g. a file's path.
std::vector<u8> PseudoRandomBytes(std::string_view name, std::size_t size);

// Whether a name is stored as a short 8.3 entry alone (no long-name slots) by mtools: at most
// 8 + 3 characters of the short-name set, one dot at most, and each part in one case.
bool StoredAsShortNameOnly(std::string_view name);
// The name a search lists for a deleted entry: a short-only name loses its first character
// to '#'; a long name is kept whole.
std::string DeletedEntryName(std::string_view name);

enum class FatKind { Fat16, Fat32 };

// One file or folder the fixture wrote.
struct VolumeEntry {
    std::string path;  // as written: "/DIR/name.ext"
    bool folder = false;
    std::vector<u8> bytes;
    bool deleted = false;
    // Written while no deletion had freed clusters, so its clusters follow one another.
    bool contiguous = true;
    // For a deleted entry: nothing was written to the volume after the deletion, so the entry
    // and its clusters are as the deletion left them.
    bool intact = true;

    // Deleted with nothing written after, and contiguous: a quick search must bring it back.
    bool Recoverable() const { return deleted && intact && contiguous; }
};

// An image made with `mkfs.fat -C` and changed with mmd, mcopy, mdel, mdeltree and mlabel
// (`-i IMAGE ::/path`, MTOOLS_SKIP_CHECK=1, a UTF-8 locale). Every step answers an assertion
// result naming the failing tool and its message, for ASSERT_TRUE.
class MtoolsVolume {
public:
    // Whether mkfs.fat and the mtools commands used here are installed.
    static bool ToolsAvailable();

    // `image` is the path of the image to create (it must not exist yet); source files for
    // mcopy are written next to it.
    explicit MtoolsVolume(std::string image);

    // mkfs.fat -C -F 16|32 IMAGE SIZE_KB plus `options` (e.g. {"-s", "8"}).
    ::testing::AssertionResult Format(FatKind kind, u32 sizeKb,
                                      const std::vector<std::string>& options = {});
    ::testing::AssertionResult MakeFolder(const std::string& path);
    ::testing::AssertionResult WriteFile(const std::string& path, std::vector<u8> bytes);
    // WriteFile with PseudoRandomBytes(path, size).
    ::testing::AssertionResult WriteFile(const std::string& path, std::size_t size);
    // mdel of a file written before.
    ::testing::AssertionResult DeleteFile(const std::string& path);
    // mdeltree of a folder made before: it and everything under it are deleted.
    ::testing::AssertionResult DeleteTree(const std::string& path);
    ::testing::AssertionResult SetLabel(const std::string& label);

    // FAT32: marks the FSInfo sector's next-free hint unknown, so that mtools allocates the
    // next file from the first free cluster (filling gaps that deletions left) instead of
    // after the last cluster it allocated. FAT16 volumes are always allocated that way.
    ::testing::AssertionResult ForgetNextFreeCluster();
    // Clears the high cluster word (bytes 20-21) of the one deleted short entry whose name
    // field, after its first byte, is shortField[1..10] (e.g. "PHOTO   JPG"), as FAT32
    // systems do on deletion. Fails unless exactly one such entry exists and its high word
    // is not 0 yet.
    ::testing::AssertionResult ClearHighClusterWord(std::string_view shortField);

    // The path a search lists for `entry`: each deleted component as DeletedEntryName.
    std::string ListedPath(const VolumeEntry& entry) const;

    const std::string& image() const { return image_; }
    FatKind kind() const { return kind_; }
    const std::vector<VolumeEntry>& entries() const { return entries_; }
    // The entry written at `path`, or null.
    const VolumeEntry* Entry(const std::string& path) const;
    std::vector<const VolumeEntry*> LiveFiles() const;
    std::vector<const VolumeEntry*> LiveFolders() const;
    std::vector<const VolumeEntry*> RecoverableDeletedFiles() const;
    std::vector<const VolumeEntry*> RecoverableDeletedFolders() const;

private:
    ::testing::AssertionResult Run(std::vector<std::string> argv);
    VolumeEntry* FindEntry(const std::string& path);
    // Called before every command that writes: earlier deletions are no longer intact.
    void NoteWrite();

    std::string image_;
    FatKind kind_ = FatKind::Fat32;
    std::vector<VolumeEntry> entries_;
    bool clustersFreed_ = false;
    u32 sourceCount_ = 0;
};

// The mixed volume the integration tests share, on a freshly formatted `volume`: nested
// folders; short upper- and lower-case names, long names (one needing several slots, one
// non-ASCII, one with several dots); files of 1 byte to several clusters; an empty folder;
// /FRAG/D.BIN, a live file fragmented around the live /FRAG/A.BIN and /FRAG/C.BIN; deleted
// files with short and long names; and the deleted trees "/Old Projects" (with a subfolder)
// and /TRASH. Empty files are written only with `withEmptyFiles` (/Documents/empty.dat live
// and /Documents/gone.log deleted).
::testing::AssertionResult WriteMixedVolume(MtoolsVolume& volume, bool withEmptyFiles);

}  // namespace fatsift::testing
