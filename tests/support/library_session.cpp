/*
 * Points the home variable at the session's own folder, loads the library, and puts the variable
 * back on destruction.
 */
#include "support/library_session.h"

#include <cstdlib>

namespace fatsift::testing {

namespace {

constexpr const char* kHomeVariable = "FATSIFT_HOME";

}  // namespace

LibrarySession::LibrarySession(const std::string& libraryPath) {
    if (const char* previous = std::getenv(kHomeVariable)) {
        // Copied, because setenv may invalidate the pointer from getenv.
        previousHome_ = previous;
    }
    // Must precede Load, so that code run while loading already sees the new folder.
    setenv(kHomeVariable, home_.path().c_str(), 1);
    library_ = FatsiftLibrary::Load(libraryPath, &error_);
}

LibrarySession::~LibrarySession() {
    if (previousHome_) {
        setenv(kHomeVariable, previousHome_->c_str(), 1);
    } else {
        unsetenv(kHomeVariable);
    }
}

std::unique_ptr<IQuickFileSystemSearchController> LibrarySession::CreateQuickSearcher() const {
    return library_ != nullptr ? library_->CreateQuickSearcher() : nullptr;
}

}  // namespace fatsift::testing
