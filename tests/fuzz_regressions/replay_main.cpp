// Feeds files to a fuzz target's entry function, as libFuzzer does when it is handed files:
// every file named, and every file under every folder named (but no file whose name starts
// with '.'). A path that does not exist is skipped, so a target without kept inputs passes.
// Like a fuzz run, an input that takes more than 10 seconds (FATSIFT_REPLAY_TIMEOUT seconds
// when set) fails; one that hangs is stopped at three times that.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

unsigned TimeoutSeconds() {
    const char* text = std::getenv("FATSIFT_REPLAY_TIMEOUT");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 ? static_cast<unsigned>(seconds) : 10;
}

void StopHungInput(int) {
    const char message[] = "input hangs: stopped\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
}

bool Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    // libFuzzer never passes a null pointer; an empty input gets a valid one too.
    const uint8_t empty = 0;
    const auto* data = bytes.empty() ? &empty : reinterpret_cast<const uint8_t*>(bytes.data());
    const unsigned timeout = TimeoutSeconds();
    alarm(3 * timeout);
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data, bytes.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    alarm(0);
    if (took.count() > timeout) {
        std::fprintf(stderr, "%s took %.1f s, more than %u s\n", file.c_str(), took.count(),
                     timeout);
        return false;
    }
    return true;
}

std::vector<fs::path> FilesUnder(const fs::path& path) {
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files.push_back(path);
    } else if (fs::is_directory(path, error)) {
        fs::recursive_directory_iterator it(path, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && name.front() != '.') {
                files.push_back(it->path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGALRM, StopHungInput);
    std::size_t replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : FilesUnder(argv[i])) {
            ok = Replay(file) && ok;
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return ok ? 0 : 1;
}
