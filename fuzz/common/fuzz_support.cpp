/*
 * Gives each fuzz input the same starting state and serves its bytes as a sector device, an
 * archive or single values. ResetProcessState goes through PrepareProcess, whose first call
 * creates the home folder, publishes it in FATSIFT_HOME and registers its removal at exit. A
 * process that is killed skips that removal, so MakeHome first sweeps up folders whose process is
 * gone.
 */
#include "fuzz_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "deepscan/fat_table_analysis.h"
#include "fatsift/content_analyser.h"
#include "filetype/file_filter.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "entry/entry_decoder.h"
#include "recycle/recycle_bin_mapper.h"

namespace fatsift::fuzz {
namespace {

constexpr std::string_view kHomePrefix = "fatsift-fuzz-";

// Module directories left by runs that were killed (a timeout, a crash) before they could
// remove their own: named after their process, which no longer exists.
void RemoveAbandonedHomes(const std::filesystem::path& temp) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(temp, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kHomePrefix)) {
            continue;
        }
        const long pid = std::strtol(name.c_str() + kHomePrefix.size(), nullptr, 10);
        // Signal 0 only asks whether the process exists. ESRCH means it is gone, while EPERM would
        // mean a live process of another user. For "fatsift-fuzz-4321-aB3dE9" strtol stops at the
        // dash and gives 4321; names without a number give 0, which kill would take as a process
        // group.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

std::string MakeHome() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    RemoveAbandonedHomes(temp);
    std::string pattern =
        (temp / (std::string(kHomePrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot create the module directory for the fuzz run");
    }
#ifdef FATSIFT_FUZZ_ANALYSER_PLUGIN
    std::error_code error;
    std::filesystem::copy_file(FATSIFT_FUZZ_ANALYSER_PLUGIN,
                               std::filesystem::path(pattern) / kAnalyserModuleFileName, error);
    if (error) {
        Fail("cannot copy the analyser plug-in into the module directory");
    }
#endif
    return pattern + '/';
}

void RemoveHome() {
    std::error_code ignored;
    std::filesystem::remove_all(PrepareProcess(), ignored);
}

}  // namespace

const std::string& PrepareProcess() {
    // Never destroyed: the folder is removed at exit, after static objects may be gone.
    static const std::string* const home = [] {
        auto* folder = new std::string(MakeHome());
        setenv("FATSIFT_HOME", folder->c_str(), 1);
        std::atexit(RemoveHome);
        return folder;
    }();
    return *home;
}

void ResetProcessState() {
    PrepareProcess();
    SetTraceSink([](std::string_view) {});
    CNodeRegistry::Instance().DeleteAll();
    CFatTableAnalysis::Instance().Clear();
    ResetGeneratedNameCounter();
    RecycleBinMapper::ResetPathFolderCounter();
    ResetFileFilterForTesting();
}

u32 ByteDevice::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8) {
    sectorsRequested_ += count;
    const u64 held = GetSectorCount();
    // The room left is found by subtraction because firstSector + count could wrap. With 10
    // sectors, a read of 3 at sector 8 fails as 3 > 2, while a read of 0 at sector 10 succeeds.
    if (buffer == nullptr || firstSector > held || count > held - firstSector) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    std::memcpy(buffer, bytes_.data() + firstSector * sectorSize_, u64{count} * sectorSize_);
    return 1;
}

u32 ByteArchive::Read(void* buffer, u32 length) {
    // Short reads are normal: with 10 bytes held and 7 consumed, a request for 8 returns 3.
    // position_ never passes the size, so the subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - position_);
    if (n > 0) {
        std::memcpy(buffer, bytes_.data() + position_, n);
    }
    position_ += n;
    return static_cast<u32>(n);
}

u32 ByteArchive::Write(const void* buffer, u32 length) {
    written_.append(static_cast<const u8*>(buffer), length);
    return length;
}

u8 InputCursor::U8() {
    return position_ < bytes_.size() ? bytes_[position_++] : 0;
}

u16 InputCursor::U16() {
    // Read in its own statement because the operands of | have no fixed evaluation order; bytes 34
    // 12 give 0x1234.
    const u16 low = U8();
    return static_cast<u16>(low | (U8() << 8));
}

u64 InputCursor::U64() {
    u64 value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= u64{U8()} << (8 * i);
    }
    return value;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    // abort skips the atexit handlers, so the home folder stays until a later run sweeps it up.
    std::abort();
}

}  // namespace fatsift::fuzz
