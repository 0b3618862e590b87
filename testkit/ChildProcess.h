#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include <sys/types.h>

#if defined(_WIN32)
// The POSIX signals the tests send that Windows' <csignal> lacks, with their POSIX numbers.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#endif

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
        // must not outlive the run that started it). On Windows the process is ended with the
        // test's (a job that ends with its last handle).
        bool endWithParent = false;
        int inheritedFd = -1; // a descriptor the program keeps open (e.g. a pipe to report on); POSIX only
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess(); // ends a process still running (SIGTERM, then SIGKILL) and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // On Windows the process runs in a process group of its own: SIGINT is Ctrl-C and SIGTERM
    // Ctrl-Break sent to that group (both need the console the test runs in; under Wine, one
    // on a terminal), SIGKILL is TerminateProcess, which termSignal() then reports as SIGKILL.
    // Any other number throws std::invalid_argument there.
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
#if defined(_WIN32)
    // Under Wine a Linux program runs outside Windows' processes (CreateProcess gives no handle
    // to wait on): it is started through the machine's sh, which writes its process number and,
    // when it ends, its status to files in this folder.
    std::filesystem::path unixState_;
    void* state_ = nullptr; // the TempDir of those files
    bool unixStatus(int& status) const;
    void* process_ = nullptr; // the process's handle
    void* job_ = nullptr; // with endWithParent, the job that ends it with the test
    mutable bool killed_ = false; // ended by signal(SIGKILL)
#endif
    pid_t pid_ = -1;
    bool ended_ = false;
    bool exitedNormally_ = false;
    int exitCode_ = -1;
    int termSignal_ = 0;
};

// The machine's own programs for a test: on POSIX a path is the same for both. Under Wine a
// Windows test starts the Linux programs there (nginx, tinyproxy, openssl) by their Windows path
// and hands them paths they can open.
// The program at the POSIX path `program` ("/usr/sbin/nginx"): "Z:\usr\sbin\nginx" under Wine.
std::filesystem::path hostProgram(const std::string& program);
// The path such a program sees for the test's `path` (under Wine, its Unix path).
std::string hostPath(const std::filesystem::path& path);
// Runs a machine's program to its end with its output added to `log`; false when it fails.
bool runHostProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& log, std::chrono::seconds limit = std::chrono::seconds(60));

// Polls `condition` every 50 ms; false when it is still false after `limit`.
template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace zul::test
