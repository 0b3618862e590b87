#pragma once

// Runs a benchmark phase in a child process of its own, so that the peak resident size the
// kernel reports for the child is the phase's own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zul::bench {

struct Measure {
    double seconds = 0; // wall time of the phase, taken in the child
    double cpuSeconds = 0; // user + system time of the child: steadier than wall time on a shared machine
    long peakKiB = 0; // the child's peak resident size
};

// The child ends with the phase's result as its exit status and reports its time through a pipe;
// wait4 gives its CPU time and peak size. A phase that fails ends the benchmark.
inline Measure runInChild(const std::function<int()>& phase)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const int status = phase();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%.6f", seconds);
        if (::write(fds[1], line, static_cast<std::size_t>(n)) != n)
            ::_exit(1);
        ::_exit(status);
    }
    ::close(fds[1]);
    char line[64] = {};
    const ssize_t got = ::read(fds[0], line, sizeof line - 1);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "phase failed (status %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::exit(1);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return { std::strtod(line, nullptr), cpu, usage.ru_maxrss };
}

// Three runs of the phase: the fastest times and the largest peak.
inline Measure best(const std::function<int()>& phase)
{
    Measure result = runInChild(phase);
    for (int i = 0; i < 2; ++i) {
        const Measure m = runInChild(phase);
        result.seconds = std::min(result.seconds, m.seconds);
        result.cpuSeconds = std::min(result.cpuSeconds, m.cpuSeconds);
        result.peakKiB = std::max(result.peakKiB, m.peakKiB);
    }
    return result;
}

} // namespace zul::bench
