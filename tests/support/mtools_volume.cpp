/*
 * Runs mkfs.fat and mtools on an image file and records in entries_ what the image should hold, so
 * that tests can compare results with it. Format comes first, since it creates the image and sets
 * the kind; the write and delete methods then change the image through Run and update the record
 * once the tool succeeds. MakeFolder, WriteFile and SetLabel call NoteWrite, which clears the
 * intact mark of deleted entries, and deletions set clustersFreed_, after which new entries are no
 * longer recorded as contiguous. WriteMixedVolume puts these steps in the order its fixture needs.
 */
#include "support/mtools_volume.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <utility>

#include "support/temp_dir.h"
#include "util/byte_order.h"

namespace fatsift::testing {

namespace {

constexpr std::string_view kShortNameSymbols = "!#$%&'()-@^_`{}~";

u64 SplitMix64(u64& state) {
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool IsShortNameCharacter(char c) {
    // The cctype functions need a non-negative value, and the bytes of UTF-8 letters may be
    // negative as char.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || kShortNameSymbols.find(c) != std::string_view::npos;
}

// One part of an 8.3 name: short-name characters, letters all of one case.
bool IsSingleCasePart(std::string_view part, std::size_t maxLength) {
    if (part.size() > maxLength || !std::all_of(part.begin(), part.end(), IsShortNameCharacter)) {
        return false;
    }
    const bool upper = std::any_of(part.begin(), part.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c));
    });
    const bool lower = std::any_of(part.begin(), part.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c));
    });
    // Digits and symbols have no case: "IMG_0001" passes, "Readme" does not.
    return !(upper && lower);
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            // Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
            if (!part.empty()) {
                parts.push_back(std::move(part));
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

// The slash test keeps "/TRASH2/x" from counting as under "/TRASH"; a folder is not under itself.
bool IsUnder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Reads up to `size` bytes at `offset` of the image into `bytes` (fewer at its end).
bool ReadImageBytes(const std::string& image, u64 offset, std::size_t size,
                    std::vector<u8>& bytes) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    bytes.resize(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // gcount tells how much arrived even after a short read; if the image could not be opened it
    // is 0 and the function returns false.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return !bytes.empty();
}

::testing::AssertionResult PatchImage(const std::string& image, u64 offset,
                                      const std::vector<u8>& bytes) {
    // Opening for input as well keeps the existing content; output alone would truncate the image.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        return ::testing::AssertionFailure() << "cannot patch " << image;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

std::vector<u8> PseudoRandomBytes(u64 seed, std::size_t size) {
    std::vector<u8> bytes(size);
    u64 state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        const u64 value = SplitMix64(state);
        // Each value yields eight bytes, lowest first, and the last may be cut: size 10 takes 8
        // bytes from the first value and 2 from the second. A shorter result is a prefix of a
        // longer one with the same seed.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<u8>(value >> (8 * k));
        }
    }
    return bytes;
}

// Derives the seed from the name, so the content can be rebuilt from the path alone, and files
// under different paths get different bytes in practice.
std::vector<u8> PseudoRandomBytes(std::string_view name, std::size_t size) {
    u64 hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return PseudoRandomBytes(hash, size);
}

bool StoredAsShortNameOnly(std::string_view name) {
    if (name.empty() || name.front() == '.' || std::count(name.begin(), name.end(), '.') > 1) {
        return false;
    }
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // Base and extension are judged apart, so "notes.TXT" passes; "old draft.txt" fails for its
    // space and needs a long name.
    return !base.empty() && IsSingleCasePart(base, 8) && IsSingleCasePart(extension, 3);
}

// Deletion overwrites the first byte of a short entry, so "DELETED.TXT" is listed as
// "#ELETED.TXT". A name with long-name entries keeps its first letter there and comes back whole.
std::string DeletedEntryName(std::string_view name) {
    if (!StoredAsShortNameOnly(name)) {
        return std::string(name);
    }
    return "#" + std::string(name.substr(1));
}

bool MtoolsVolume::ToolsAvailable() {
    // env is on the list because Run starts mtools through it.
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "mlabel", "env"}) {
        if (!ToolAvailable(tool)) {
            return false;
        }
    }
    return true;
}

MtoolsVolume::MtoolsVolume(std::string image) : image_(std::move(image)) {}

::testing::AssertionResult MtoolsVolume::Run(std::vector<std::string> argv) {
    const std::vector<std::string> shown = argv;
    const std::string tool = argv.front();
    if (tool != "mkfs.fat") {
        // mtools: no geometry check against a real drive, long names on, names in UTF-8.
        argv.insert(argv.begin(),
                    {"env", "MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0", "LC_ALL=C.UTF-8"});
        // Four elements now stand before the tool name, so index 5 is right behind it: env, three
        // settings, mcopy, -i, image, then the caller's arguments.
        argv.insert(argv.begin() + 5, {"-i", image_});
    }
    const CommandResult result = RunCommand(argv);
    if (result.exitCode != 0) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << tool << " failed (status " << result.exitCode << "):";
        for (const std::string& arg : shown) {
            failure << " '" << arg << "'";
        }
        return failure << "\n" << result.out << result.err;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MtoolsVolume::Format(FatKind kind, u32 sizeKb,
                                                const std::vector<std::string>& options) {
    kind_ = kind;
    // -C makes mkfs.fat create the image file, and then the size in KiB has to follow the file
    // name.
    std::vector<std::string> argv = {"mkfs.fat", "-C", "-F", kind == FatKind::Fat16 ? "16" : "32"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image_);
    argv.push_back(std::to_string(sizeKb));
    return Run(std::move(argv));
}

::testing::AssertionResult MtoolsVolume::MakeFolder(const std::string& path) {
    // Done before the tool runs, so that a failed mmd, which may have changed the image, also
    // clears the intact marks.
    NoteWrite();
    if (::testing::AssertionResult made = Run({"mmd", "::" + path}); !made) {
        return made;
    }
    VolumeEntry entry;
    entry.path = path;
    entry.folder = true;
    // On a fresh volume clusters are taken one after another; once something has been freed, a new
    // entry may fill gaps, so contiguity is no longer promised.
    entry.contiguous = !clustersFreed_;
    entries_.push_back(std::move(entry));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MtoolsVolume::WriteFile(const std::string& path, std::vector<u8> bytes) {
    NoteWrite();
    const std::string source = image_ + ".source" + std::to_string(sourceCount_++);
    {
        // The inner block closes the stream, and so flushes it, before mcopy reads the file.
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return ::testing::AssertionFailure() << "cannot write " << source;
        }
    }
    ::testing::AssertionResult copied = Run({"mcopy", source, "::" + path});
    // Removed before the result is tested, so a failed copy leaves no source file behind.
    std::remove(source.c_str());
    if (!copied) {
        return copied;
    }
    VolumeEntry entry;
    entry.path = path;
    entry.bytes = std::move(bytes);
    entry.contiguous = !clustersFreed_;
    entries_.push_back(std::move(entry));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MtoolsVolume::WriteFile(const std::string& path, std::size_t size) {
    return WriteFile(path, PseudoRandomBytes(path, size));
}

::testing::AssertionResult MtoolsVolume::DeleteFile(const std::string& path) {
    VolumeEntry* entry = FindEntry(path);
    if (entry == nullptr || entry->folder || entry->deleted) {
        return ::testing::AssertionFailure() << path << " is not a live file of the fixture";
    }
    if (::testing::AssertionResult deleted = Run({"mdel", "::" + path}); !deleted) {
        return deleted;
    }
    // No NoteWrite here: deleting marks directory entries and frees FAT entries but leaves the
    // data clusters alone, so what was deleted earlier stays intact.
    entry->deleted = true;
    entry->intact = true;
    clustersFreed_ = true;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MtoolsVolume::DeleteTree(const std::string& path) {
    VolumeEntry* folder = FindEntry(path);
    if (folder == nullptr || !folder->folder || folder->deleted) {
        return ::testing::AssertionFailure() << path << " is not a live folder of the fixture";
    }
    if (::testing::AssertionResult deleted = Run({"mdeltree", "::" + path}); !deleted) {
        return deleted;
    }
    for (VolumeEntry& entry : entries_) {
        // Entries deleted before the tree keep their own intact state, which a write may have
        // cleared already.
        if ((&entry == folder || IsUnder(entry.path, path)) && !entry.deleted) {
            entry.deleted = true;
            entry.intact = true;
        }
    }
    clustersFreed_ = true;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MtoolsVolume::SetLabel(const std::string& label) {
    NoteWrite();  // the label is an entry of the root folder and may take a deleted slot
    return Run({"mlabel", "::" + label});
}

::testing::AssertionResult MtoolsVolume::ForgetNextFreeCluster() {
    if (kind_ != FatKind::Fat32) {
        return ::testing::AssertionSuccess();
    }
    std::vector<u8> boot;
    if (!ReadImageBytes(image_, 0, 512, boot) || boot.size() < 512) {
        return ::testing::AssertionFailure() << "cannot read the boot sector of " << image_;
    }
    const u64 sectorSize = LoadLe16At(boot, 11);
    const u64 fsInfoSector = LoadLe16At(boot, 48);
    if (sectorSize == 0 || fsInfoSector == 0) {
        return ::testing::AssertionFailure() << image_ << " has no FSInfo sector";
    }
    // With FSInfo at sector 1 and 512-byte sectors this is byte 1004. All ones means unknown, so
    // the next writer gets no hint of where to start.
    return PatchImage(image_, fsInfoSector * sectorSize + 492, {0xFF, 0xFF, 0xFF, 0xFF});
}

::testing::AssertionResult MtoolsVolume::ClearHighClusterWord(std::string_view shortField) {
    if (shortField.size() != 11) {
        return ::testing::AssertionFailure() << "a short name field has 11 bytes";
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20;  // a multiple of the entry size
    std::vector<u64> matches;
    u16 highWord = 0;
    std::vector<u8> chunk;
    // Scans the raw image instead of following folders; this works because directory entries lie
    // at multiples of 32 bytes.
    for (u64 base = 0; ReadImageBytes(image_, base, kChunk, chunk); base += kChunk) {
        for (std::size_t offset = 0; offset + 32 <= chunk.size(); offset += 32) {
            const u8* entry = chunk.data() + offset;
            // The first byte of a deleted entry is lost to 0xE5, so the other ten are compared;
            // attribute 0x0F marks long-name entries.
            if (entry[0] == 0xE5 && entry[11] != 0x0F &&
                std::equal(shortField.begin() + 1, shortField.end(), entry + 1)) {
                matches.push_back(base + offset);
                highWord = LoadLe16At(chunk, offset + 20);
            }
        }
        if (chunk.size() < kChunk) {
            break;
        }
    }
    // The raw scan could also hit a look-alike in file data, so anything but a single match is
    // refused; highWord then belongs to that match.
    if (matches.size() != 1) {
        return ::testing::AssertionFailure()
               << matches.size() << " deleted entries named '" << shortField << "'";
    }
    // Clearing a 0 would change nothing, so a test relying on the change would prove nothing.
    if (highWord == 0) {
        return ::testing::AssertionFailure() << "the high cluster word is 0 already";
    }
    return PatchImage(image_, matches[0] + 20, {0, 0});
}

std::string MtoolsVolume::ListedPath(const VolumeEntry& entry) const {
    std::string listed;
    std::string written;
    for (const std::string& part : SplitPath(entry.path)) {
        written += "/" + part;
        // Each component is looked up by its own full path: with both deleted, "/TRASH/JUNK.DAT"
        // is listed as "/#RASH/#UNK.DAT", while "/Old Projects" keeps its name because of the
        // space.
        const VolumeEntry* component = Entry(written);
        listed +=
            "/" + (component != nullptr && component->deleted ? DeletedEntryName(part) : part);
    }
    return listed.empty() ? "/" : listed;
}

const VolumeEntry* MtoolsVolume::Entry(const std::string& path) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const VolumeEntry& e) { return e.path == path; });
    return found == entries_.end() ? nullptr : &*found;
}

VolumeEntry* MtoolsVolume::FindEntry(const std::string& path) {
    return const_cast<VolumeEntry*>(std::as_const(*this).Entry(path));
}

void MtoolsVolume::NoteWrite() {
    for (VolumeEntry& entry : entries_) {
        // Any write may reuse a freed cluster or directory slot, and the record does not track
        // which, so each deleted entry is given up.
        if (entry.deleted) {
            entry.intact = false;
        }
    }
}

std::vector<const VolumeEntry*> MtoolsVolume::LiveFiles() const {
    std::vector<const VolumeEntry*> found;
    for (const VolumeEntry& entry : entries_) {
        if (!entry.folder && !entry.deleted) {
            found.push_back(&entry);
        }
    }
    return found;
}

std::vector<const VolumeEntry*> MtoolsVolume::LiveFolders() const {
    std::vector<const VolumeEntry*> found;
    for (const VolumeEntry& entry : entries_) {
        if (entry.folder && !entry.deleted) {
            found.push_back(&entry);
        }
    }
    return found;
}

std::vector<const VolumeEntry*> MtoolsVolume::RecoverableDeletedFiles() const {
    std::vector<const VolumeEntry*> found;
    for (const VolumeEntry& entry : entries_) {
        if (!entry.folder && entry.Recoverable()) {
            found.push_back(&entry);
        }
    }
    return found;
}

std::vector<const VolumeEntry*> MtoolsVolume::RecoverableDeletedFolders() const {
    std::vector<const VolumeEntry*> found;
    for (const VolumeEntry& entry : entries_) {
        if (entry.folder && entry.Recoverable()) {
            found.push_back(&entry);
        }
    }
    return found;
}

::testing::AssertionResult WriteMixedVolume(MtoolsVolume& volume, bool withEmptyFiles) {
    // Parents come before children, since mmd creates one level at a time.
    const std::vector<std::string> folders = {
        "/Documents",    "/Documents/Reports",   "/Photos", "/Empty Folder", "/FRAG",
        "/Old Projects", "/Old Projects/Drafts", "/TRASH",
    };
    // The sizes fall on both sides of sector limits: 4096 is exactly eight 512-byte sectors, 513
    // is one byte more than one.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"/README.TXT", 700},
        {"/notes.txt", 1},
        {"/Documents/Quarterly report 2023.txt", 5000},
        {"/Documents/Reports/annual.summary.for.board.txt", 70001},
        {"/Photos/Café menu.txt", 513},
        {"/Photos/IMG_0001.JPG", 4096},
        {"/a-very-long-file-name-that-needs-several-long-name-slots-to-hold-it.bin", 2000},
        // Deleted below.
        {"/DELETED.TXT", 3000},
        {"/Documents/old draft.txt", 1500},
        {"/Documents/Reports/TEMP.BIN", 9000},
        {"/Old Projects/budget 2021.xls", 1200},
        {"/Old Projects/PLAN.TXT", 800},
        {"/Old Projects/Drafts/first draft.txt", 2500},
        {"/Old Projects/Drafts/SKETCH.BMP", 600},
        {"/TRASH/JUNK.DAT", 1024},
    };
    ::testing::AssertionResult ok = volume.SetLabel("FATSIFT");
    for (const std::string& folder : folders) {
        // Once a step fails, ok keeps that failure and the later steps are skipped.
        ok = ok ? volume.MakeFolder(folder) : ok;
    }
    for (const auto& [path, size] : files) {
        ok = ok ? volume.WriteFile(path, size) : ok;
    }
    if (withEmptyFiles) {
        ok = ok ? volume.WriteFile("/Documents/empty.dat", 0) : ok;
        ok = ok ? volume.WriteFile("/Documents/gone.log", 0) : ok;
    }
    // D fills the gap that B leaves between A and C, and goes on after C.
    ok = ok ? volume.WriteFile("/FRAG/A.BIN", 3000) : ok;
    // With one-sector clusters B frees 6 clusters and D needs 40, so D fills the gap and continues
    // elsewhere.
    ok = ok ? volume.WriteFile("/FRAG/B.BIN", 3000) : ok;
    ok = ok ? volume.WriteFile("/FRAG/C.BIN", 3000) : ok;
    ok = ok ? volume.DeleteFile("/FRAG/B.BIN") : ok;
    // Without this the FAT32 hint could start the search behind C and leave the gap unused.
    ok = ok ? volume.ForgetNextFreeCluster() : ok;
    ok = ok ? volume.WriteFile("/FRAG/D.BIN", 20000) : ok;
    // Deletions last, so that nothing overwrites them.
    for (const char* path :
         {"/DELETED.TXT", "/Documents/old draft.txt", "/Documents/Reports/TEMP.BIN"}) {
        ok = ok ? volume.DeleteFile(path) : ok;
    }
    if (withEmptyFiles) {
        ok = ok ? volume.DeleteFile("/Documents/gone.log") : ok;
    }
    ok = ok ? volume.DeleteTree("/Old Projects") : ok;
    ok = ok ? volume.DeleteTree("/TRASH") : ok;
    return ok;
}

}  // namespace fatsift::testing
