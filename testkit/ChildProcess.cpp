#include "testkit/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zul::test {

// Throws only when fork fails. Later failures show as the child's exit code: 126 when the folder
// can't be entered or the parent is gone, 127 when execve fails.
ChildProcess::ChildProcess(const Options& options)
{
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Split at the first "=", so "A=b=c" keeps "b=c" as the value of A.
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<std::string> argText { options.program.string() };
    argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());

    // Everything the child needs is made before fork(): after it only async-signal-safe calls.
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of argText and envText, which must not change before
    // execve.
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = options.workingDirectory.string();
    const std::string out = options.output.string();
    const std::string err = options.errors.string();
    const bool endWithParent = options.endWithParent;
    const int inheritedFd = options.inheritedFd;
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (endWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) // the parent died before the request took hold
                ::_exit(126);
        }
        // A signal mask survives fork and execve. Without this reset a SIGTERM blocked in the test
        // would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Opened before chdir, so a relative path counts from the test's own folder. The copies
        // made by dup2 lose the close-on-exec flag and stay open in the program.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const int errorFd = err.empty() ? -1 : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errorFd >= 0)
            ::dup2(errorFd, 2);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        // Clears close-on-exec in the child only; the parent's descriptor keeps its flag.
        if (inheritedFd >= 0)
            ::fcntl(inheritedFd, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !ended_) {
        // Asked first, so that a server (Xvfb) can take its lock files away.
        ::kill(pid_, SIGTERM);
        if (!waitForExit(std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
}

void ChildProcess::signal(int number) const
{
    ::kill(pid_, number);
}

// The condition is tried before the clock is read, so a limit of 0 still checks once, as running()
// needs. A reaped process can't be waited for again, hence the early return.
bool ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (ended_)
        return true;
    return waitUntil(
        [this] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            ended_ = true;
            exitedNormally_ = WIFEXITED(status);
            // After exit(3) the code is 3 and the signal 0; after SIGTERM they are -1 and 15.
            exitCode_ = exitedNormally_ ? WEXITSTATUS(status) : -1;
            termSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        },
        limit);
}

bool ChildProcess::hasLoaded(const std::string& name) const
{
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // Matches anywhere in the line, folder names included.
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
}

std::filesystem::path hostProgram(const std::string& program)
{
    return program;
}

std::string hostPath(const std::filesystem::path& path)
{
    return path.string();
}

bool runHostProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& log, std::chrono::seconds limit)
{
    const std::filesystem::path output = log.string() + ".out";
    ChildProcess process({ program, arguments, {}, {}, output });
    const bool ended = process.waitForExit(limit);
    std::ofstream(log, std::ios::app | std::ios::binary) << std::ifstream(output, std::ios::binary).rdbuf();
    return ended && process.exited() && process.exitCode() == 0;
}

} // namespace zul::test
