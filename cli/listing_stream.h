// Standard output kept for the listing alone.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

namespace fatsift {

// Moves what else the process writes to standard output (the library's diagnostic lines)
// out of the way: the original standard output becomes a stream of its own, and file
// descriptor 1 is pointed at standard error (`showDiagnostics`) or at /dev/null. When
// descriptors cannot be moved, the stream is std::cout and nothing changes. Everything is
// flushed and put back at destruction. One at a time per process.
class ListingStream {
public:
    explicit ListingStream(bool showDiagnostics);
    ~ListingStream();
    ListingStream(const ListingStream&) = delete;
    ListingStream& operator=(const ListingStream&) = delete;

    std::ostream& out() { return out_ != nullptr ? *out_ : fallback_; }
    // Whether the stream writes without error so far (e.g. a closed pipe makes it false).
    bool good() { return out().good(); }

private:
    class FdBuffer;

    int listingFd_ = -1;  // a duplicate of the original standard output
    int savedFd_ = -1;    // another one, to put back at the end
    std::unique_ptr<FdBuffer> buffer_;
    std::unique_ptr<std::ostream> out_;
    std::ostream& fallback_;
};

}  // namespace fatsift
