// libfatsift.so loaded as a host loads it, with a module directory of the test's own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fatsift/search_controller.h"
#include "support/fatsift_library.h"
#include "support/temp_dir.h"

namespace fatsift::testing {

// Loads the library at `libraryPath` and, for the session's lifetime, points FATSIFT_HOME at
// a fresh empty folder, so that no settings file, debug marker or analyser plug-in of the
// build's bin/ folder changes what a search does. The previous value is restored at the end.
// One session at a time: the variable is process-wide.
class LibrarySession {
public:
    explicit LibrarySession(const std::string& libraryPath);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    bool ok() const { return library_ != nullptr; }
    const std::string& error() const { return error_; }
    // The module directory the library sees: put Config.dat or Orvex.so here.
    const std::filesystem::path& home() const { return home_.path(); }
    const FatsiftLibrary& library() const { return *library_; }

    // Null when the library did not load.
    std::unique_ptr<IQuickFileSystemSearchController> CreateQuickSearcher() const;

private:
    TempDir home_;
    std::optional<std::string> previousHome_;
    const FatsiftLibrary* library_ = nullptr;
    std::string error_;
};

}  // namespace fatsift::testing
