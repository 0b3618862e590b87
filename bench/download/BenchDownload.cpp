// Wall time and peak memory of BaixarArquivo fetching a large file from a loopback server,
// measured next to `curl -s -o` fetching the same file in the same run. Each measurement runs
// in a child process so that its peak resident size (ru_maxrss) is its own.
//
//   bench_download [size-in-MB (256)] [rounds (5)]
//
// The file and the downloads live in a temporary folder (ZUL_BENCH_DIR or the system's).
#include "updater/download/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// What one child run gave. `ok` starts false and becomes true only for a child that ended normally
// with status 0.
struct Measure {
    double seconds = 0;
    long maxRssKb = 0;
    bool ok = false;
};

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a client that has hung up
// into an error return instead of a SIGPIPE that would end the server; the error is not reported
// to the caller.
void sendAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// A minimal keep-alive server: HEAD gives the length, GET sends the file with sendfile.
[[noreturn]] void serve(int listenFd, const std::string& file)
{
    const int fileFd = ::open(file.c_str(), O_RDONLY);
    struct stat st { };
    fstat(fileFd, &st);
    // Built once, as every reply describes the same file. Content-Length tells the client where
    // the body ends, since the connection stays open after it.
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size)
        + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    while (true) {
        // One connection is served at a time: the next client waits in the listen queue until recv
        // reports that the current one has closed.
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string pending;
        char buffer[8192];
        while (true) {
            // Looks in what has already arrived before calling recv, so a request received
            // together with the previous one is answered without waiting for more bytes.
            auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const bool head = pending.compare(0, 5, "HEAD ") == 0;
            // Drops the request and its blank line (4 bytes); anything after them belongs to the
            // next request and stays.
            pending.erase(0, end + 4);
            sendAll(fd, header);
            if (!head) {
                off_t offset = 0;
                while (offset < st.st_size) {
                    // sendfile advances `offset` itself and may send less than asked, so each pass
                    // requests only the remainder.
                    if (sendfile(fd, fileFd, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0)
                        break;
                }
            }
        }
        ::close(fd);
    }
}

// The clock runs from before the fork until wait4 has collected the child, so process start and
// exit count too. The child leaves through _exit, which skips the exit handlers and stdio buffers
// inherited from the parent.
Measure measureChild(const std::function<int()>& child)
{
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(child());
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; with an even
// count the upper middle value is taken, e.g. the third smallest of four.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const long sizeMb = argc > 1 ? std::atol(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* base = std::getenv("ZUL_BENCH_DIR");
    std::string pattern
        = (std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / "zul-bench-XXXXXX")
              .string();
    // mkdtemp replaces the X's in place, so from here on `pattern` holds the folder's real name.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string source = (dir / "source.bin").string();
    {
        std::FILE* f = std::fopen(source.c_str(), "wb");
        std::vector<unsigned char> block(1 << 20);
        unsigned x = 12345;
        for (long i = 0; i < sizeMb; ++i) {
            for (auto& b : block) {
                // `x` carries on from block to block, so the 1 MiB blocks are not copies of one
                // another.
                x = x * 1103515245u + 12345u;
                b = static_cast<unsigned char>(x >> 24);
            }
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }

    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one, which getsockname reads back for the
    // URL. Listening before the fork lets early connections queue until the server child accepts
    // them.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 8) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/web/ZUL/FB_ZUL.ZIP";
    const pid_t server = fork();
    if (server == 0)
        serve(listenFd, source);
    ::close(listenFd);

    const std::string ours = (dir / "ours.bin").string();
    const std::string theirs = (dir / "curl.bin").string();
    std::vector<double> oursTimes, curlTimes;
    long oursRss = 0, curlRss = 0;
    bool allOk = true;
    for (int round = 0; round < rounds; ++round) {
        // Without this, a file left from an earlier round could satisfy the size check below.
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        const Measure a = measureChild([&] {
            try {
                zul::HttpClient client;
                client.BaixarArquivo(url, ours);
                return 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "BaixarArquivo: %s\n", e.what());
                return 1;
            }
        });
        const Measure b = measureChild([&] {
            execlp("curl", "curl", "-s", "-o", theirs.c_str(), url.c_str(), static_cast<char*>(nullptr));
            // Reached only when curl could not be started; the nonzero status marks the run as
            // failed.
            return 127;
        });
        // The sizes are read only if both children succeeded, because file_size throws on a
        // missing file. One failed round keeps `allOk` false to the end.
        allOk = allOk && a.ok && b.ok && std::filesystem::file_size(ours) == std::filesystem::file_size(source);
        oursTimes.push_back(a.seconds);
        curlTimes.push_back(b.seconds);
        oursRss = std::max(oursRss, a.maxRssKb);
        curlRss = std::max(curlRss, b.maxRssKb);
        std::printf("round %d: BaixarArquivo %.3f s (peak RSS %ld KB), curl %.3f s (peak RSS %ld KB)\n", round + 1,
            a.seconds, a.maxRssKb, b.seconds, b.maxRssKb);
    }
    // The server loops forever, so a signal has to end it; it is reaped before its file is
    // deleted.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);

    const double o = median(oursTimes);
    const double c = median(curlTimes);
    // A ratio of 1.10 means 10% slower than curl, e.g. 0.55 s against 0.50 s. Times are medians,
    // while peaks are the largest of all rounds.
    std::printf("%ld MB, median of %d: BaixarArquivo %.3f s, curl %.3f s, ratio %.2f (target <= 1.10); "
                "peak RSS %.1f MB (target < 64 MB), curl %.1f MB%s\n",
        sizeMb, rounds, o, c, o / c, oursRss / 1024.0, curlRss / 1024.0, allOk ? "" : "; SOME RUNS FAILED");
    // The targets are only printed: missing one does not change the exit status, a failed run
    // does.
    return allOk ? 0 : 1;
}
