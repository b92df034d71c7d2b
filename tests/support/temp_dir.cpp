/*
 * Gives tests a private directory and a way to run external programs and collect their output. A
 * command is first resolved to a path, then started in a forked child whose output goes into two
 * pipes; the parent drains both to their end before it waits for the exit status. Failures to
 * start are returned in the result, while failing to create a directory throws.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fatsift::testing {

namespace {

std::filesystem::path MakeTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fatsift-test-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so the string holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories can carry execute permission too, hence the regular-file test.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindTool(const std::string& tool) {
    // A name with a slash is taken as a path and is not searched for.
    if (tool.find('/') != std::string::npos) {
        return IsExecutableFile(tool) ? tool : std::string();
    }
    const char* pathEnv = std::getenv("PATH");
    std::string dirs = pathEnv != nullptr ? pathEnv : "";
    // Appended last, so a tool found through PATH wins over these directories.
    dirs += ":/usr/sbin:/sbin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        // Empty PATH components are skipped, so the current directory is not searched through
        // them.
        if (!dir.empty() && IsExecutableFile(dir + "/" + tool)) {
            return dir + "/" + tool;
        }
    }
    return {};
}

// Reads both pipes until both are closed, so that neither side can block the child.
void DrainPipes(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char chunk[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // Hang-up and error events also lead here: read then returns 0 or fails, which closes
            // the pipe.
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

TempDir::TempDir() : path_(MakeTempDirectory()) {}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool ToolAvailable(const std::string& tool) {
    return !FindTool(tool).empty();
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    const std::string program = argv.empty() ? std::string() : FindTool(argv.front());
    if (program.empty()) {
        result.err = "command not found";
        return result;
    }
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes in
    // the child do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // These pointers refer to the strings in argv, and execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv(program.c_str(), args.data());
        // Reached only if execv fails; _exit leaves without running the parent's exit handlers or
        // flushing its copied stream buffers.
        _exit(127);
    }
    // The parent must drop its write ends, or the drain would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Draining comes before waiting, because a child blocked on a full pipe would never exit.
    DrainPipes(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ReadFileBytes(const std::string& path) {
    // Opening at the end makes tellg give the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cuts the string to what was really read if the read came up short.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace fatsift::testing
