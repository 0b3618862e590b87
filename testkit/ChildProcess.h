#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zul::test {

// A built program started as a process of its own (a server, or a program tests send real signals to):
// its environment is the test's with some variables set or removed, its standard output and
// error go to files.
class ChildProcess {
public:
    struct Options {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::filesystem::path workingDirectory;
        std::map<std::string, std::optional<std::string>> environment; // nullopt: removed
        std::filesystem::path output; // stdout, and stderr unless `errors` is given
        std::filesystem::path errors = {}; // stderr apart from stdout
        // Sent SIGTERM by the kernel should the test process die first (a server the test needs
        // must not outlive the run that started it).
        bool endWithParent = false;
        int inheritedFd = -1; // a descriptor the program keeps open (e.g. a pipe to report on)
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess(); // ends a process still running (SIGTERM, then SIGKILL) and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;

    // Waits until the process has ended; false when it is still running after `limit`.
    bool waitForExit(std::chrono::milliseconds limit);
    bool running() { return !waitForExit(std::chrono::milliseconds(0)); }
    bool exited() const { return ended_ && exitedNormally_; }
    int exitCode() const { return exitCode_; }
    int termSignal() const { return termSignal_; }

    // True once the process has loaded a library whose file name holds `name` (by its memory map).
    bool hasLoaded(const std::string& name) const;

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool exitedNormally_ = false;
    int exitCode_ = -1;
    int termSignal_ = 0;
};

// Polls `condition` every 50 ms; false when it is still false after `limit`.
template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        struct timespec pause {
            0, 50 * 1000 * 1000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

} // namespace zul::test
