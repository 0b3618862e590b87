// The bounds of one download against servers that misbehave on purpose: a body that never
// ends, a server that accepts and says nothing, one that trickles, one that never accepts.
#include "common/Error.h"
#include "testkit/HttpTestServer.h"
#include "testkit/Sockets.h"
#include "testkit/TempDir.h"
#include "updater/download/HttpClient.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace zul {
namespace {

namespace net = test::net;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Seconds = std::chrono::duration<double>;

// A listening socket on 127.0.0.1 whose connections are handed, one thread each, to a handler
// that writes raw bytes. The handler is told to give up through `stopping`.
class RawServer {
public:
    using Handler = std::function<void(net::Socket fd, const std::atomic<bool>& stopping)>;

    explicit RawServer(Handler handler, int backlog = 8)
        : handler_(std::move(handler))
    {
        fd_ = net::listenOnLoopback(0, backlog, port_);
        if (fd_ == net::kNoSocket)
            throw std::runtime_error("listen failed");
    }

    ~RawServer()
    {
        stopping_ = true;
        net::stopListening(fd_);
        if (acceptor_.joinable())
            acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        net::closeSocket(fd_);
    }

    // Starts accepting; a server never started leaves every connection in the kernel's queue.
    void start()
    {
        acceptor_ = std::thread([this] {
            for (;;) {
                const net::Socket client = net::acceptConnection(fd_);
                if (client == net::kNoSocket)
                    return;
                workers_.emplace_back([this, client] {
                    handler_(client, stopping_);
                    net::closeSocket(client);
                });
            }
        });
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::uint16_t port() const { return port_; }

private:
    Handler handler_;
    net::Socket fd_ = net::kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Reads one request up to its empty line; false when the client went away.
bool readRequest(net::Socket fd, std::string& method)
{
    std::string text;
    char c;
    while (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) {
        if (net::receiveSome(fd, &c, 1) != 1)
            return false;
        text += c;
    }
    method = text.substr(0, text.find(' '));
    return true;
}

bool sendText(net::Socket fd, const std::string& text)
{
    return net::sendSome(fd, text.data(), text.size()) == static_cast<long>(text.size());
}

void sleepUnlessStopping(const std::atomic<bool>& stopping, std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// HEAD declares `declared` bytes; GET sends `body` in pieces of `piece` bytes with `pause`
// between them, then `pauseAtHalf` once in the middle.
RawServer::Handler trickle(std::size_t declared, std::string body, std::size_t piece, std::chrono::milliseconds pause,
    std::chrono::milliseconds pauseAtHalf = {})
{
    return [=](net::Socket fd, const std::atomic<bool>& stopping) {
        std::string method;
        while (readRequest(fd, method)) {
            const std::string length = "Content-Length: " + std::to_string(declared) + "\r\n";
            if (method == "HEAD") {
                sendText(fd, "HTTP/1.1 200 OK\r\n" + length + "\r\n");
                continue;
            }
            sendText(fd, "HTTP/1.1 200 OK\r\n" + length + "\r\n");
            for (std::size_t at = 0; at < body.size() && !stopping; at += piece) {
                if (!sendText(fd, body.substr(at, piece)))
                    return;
                sleepUnlessStopping(stopping, pause);
                if (at < body.size() / 2 && at + piece >= body.size() / 2)
                    sleepUnlessStopping(stopping, pauseAtHalf);
            }
            return;
        }
    };
}

std::vector<std::string> filesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The queue of a server that never accepts, filled: a further connection's handshake is never
// completed, as when a firewall drops the packets.
class FullQueue {
public:
    explicit FullQueue(std::uint16_t port)
    {
        for (int i = 0; i < 4; ++i) {
            // A connect that does not wait for its handshake, from a socket of testkit's.
            const net::Socket fd = net::bindLoopback(0);
#if defined(_WIN32)
            u_long nonBlocking = 1;
            ::ioctlsocket(fd, FIONBIO, &nonBlocking);
#else
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fds_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullQueue()
    {
        for (const net::Socket fd : fds_)
            net::closeSocket(fd);
    }
    FullQueue(const FullQueue&) = delete;
    FullQueue& operator=(const FullQueue&) = delete;

private:
    std::vector<net::Socket> fds_;
};

struct Attempt {
    std::string error; // empty when the download succeeded
    double seconds = 0;
};

Attempt download(const DownloadLimits& limits, const std::string& url, const std::string& destination)
{
    HttpClient client;
    client.setLimits(limits);
    const auto start = std::chrono::steady_clock::now();
    Attempt attempt;
    try {
        client.BaixarArquivo(url, destination);
    } catch (const Error& e) {
        attempt.error = e.what();
    }
    attempt.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    return attempt;
}

class DownloadLimitsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string dest = (dir / "FB_ZUL.ZIP").string();
};

// A file beyond DownloadMB is refused, whether the server says so in advance or sends a body
// without length that never ends; the earlier file stays and no partial copy is left.
TEST_F(DownloadLimitsTest, BodyBeyondTheSizeLimitIsRefusedAndLeavesNothing)
{
    const std::string earlier = "earlier catalog archive";
    DownloadLimits limits;
    limits.maxBytes = 64 * 1024;

    test::HttpTestServer declared;
    declared.serve("/big", std::string(limits.maxBytes + 1, 'b'));
    RawServer endless([](net::Socket fd, const std::atomic<bool>& stopping) {
        std::string method;
        while (readRequest(fd, method)) {
            if (method == "HEAD") {
                sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n");
                continue;
            }
            sendText(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const std::string block(8192, 'e');
            while (!stopping && sendText(fd, block)) { }
            return;
        }
    });
    endless.start();

    const std::pair<const char*, std::string> cases[] = {
        { "declared by HEAD", declared.url("/big") },
        { "endless body without length", endless.url("/web/ZUL/FB_ZUL.ZIP") },
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        writeFile(dest, earlier);
        const Attempt attempt = download(limits, url, dest);
        EXPECT_NE(attempt.error.find("65536 bytes"), std::string::npos) << attempt.error;
        EXPECT_NE(attempt.error.find("DownloadMB"), std::string::npos) << attempt.error;
        EXPECT_EQ(readFile(dest), earlier);
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string> { "FB_ZUL.ZIP" });
    }
    // GET is never sent for a file declared too large.
    for (const auto& request : declared.requests())
        EXPECT_EQ(request.method, "HEAD");
}

// Fewer than SemDadosBytes in SemDadosSegundos ends the request (a silent server, one that stops
// in the middle, one that trickles a byte now and then); a slow link that keeps sending is never cut.
TEST_F(DownloadLimitsTest, StalledServerIsLeftButASlowOneIsNot)
{
    DownloadLimits limits;
    limits.stallSeconds = 1;
    limits.stallBytes = 100;
    const std::string body(1200, 's');

    struct Case {
        const char* name;
        RawServer::Handler handler;
        bool succeeds;
    };
    const Case cases[] = {
        { "accepts and stays silent",
            [](net::Socket fd, const std::atomic<bool>& stopping) {
                std::string method;
                readRequest(fd, method);
                sleepUnlessStopping(stopping, std::chrono::seconds(30));
            },
            false },
        { "trickles for three times the stall period", trickle(body.size(), body, 100, std::chrono::milliseconds(250)),
            true },
        { "trickles a byte every 100 ms", trickle(body.size(), body, 1, std::chrono::milliseconds(100)), false },
        { "trickles, then stops in the middle",
            trickle(body.size(), body, 100, std::chrono::milliseconds(20), std::chrono::seconds(30)), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dest);
        RawServer server(c.handler);
        server.start();
        const Attempt attempt = download(limits, server.url("/web/ZUL/FB_ZUL.ZIP"), dest);
        if (c.succeeds) {
            EXPECT_EQ(attempt.error, "");
            EXPECT_EQ(readFile(dest), body);
            EXPECT_GT(attempt.seconds, 2.0);
        } else {
            EXPECT_NE(attempt.error.find("SemDadosSegundos"), std::string::npos) << attempt.error;
            EXPECT_LT(attempt.seconds, 10.0);
            EXPECT_TRUE(filesIn(dir.path()).empty());
        }
    }
}

// A server whose connection queue is full never completes the TCP handshake: the connect
// limit ends the wait.
TEST_F(DownloadLimitsTest, ConnectionThatIsNeverMadeEndsAtTheConnectLimit)
{
    DownloadLimits limits;
    limits.connectSeconds = 1;
    limits.stallSeconds = 30;
    RawServer full([](net::Socket, const std::atomic<bool>&) {}, 0);
    const FullQueue queue(full.port());

    const Attempt attempt = download(limits, full.url("/web/ZUL/ZUL.xml"), dest);
    EXPECT_NE(attempt.error.find("ConexaoSegundos"), std::string::npos) << attempt.error;
    EXPECT_LT(attempt.seconds, 10.0);
}

// The run's report is one request bounded as a whole: a server that accepts and never answers,
// and one that never completes the handshake (its queue full: the packets are dropped), end it
// within its limit, far below the download limits, which stay long; any reply is an answer.
TEST_F(DownloadLimitsTest, ReportEndsWithinItsOwnTotalLimit)
{
    DownloadLimits limits;
    limits.connectSeconds = 60;
    limits.stallSeconds = 300;
    RawServer silent([](net::Socket fd, const std::atomic<bool>& stopping) {
        std::string method;
        readRequest(fd, method);
        sleepUnlessStopping(stopping, std::chrono::seconds(30));
    });
    silent.start();
    RawServer full([](net::Socket, const std::atomic<bool>&) {}, 0);
    const FullQueue queue(full.port());
    test::HttpTestServer answering; // 404 for the report, as a static server answers

    struct Case {
        const char* name;
        std::string url;
        bool answered;
    };
    const Case cases[] = {
        { "accepts and never answers", silent.url("/web/ZUL/relatorio?formato=1"), false },
        { "never accepts", full.url("/web/ZUL/relatorio?formato=1"), false },
        { "answers 404", answering.url("/web/ZUL/relatorio?formato=1"), true },
    };
    constexpr auto kLimit = std::chrono::seconds(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient http;
        http.setLimits(limits);
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        int status = 0;
        try {
            status = http.sendReport(c.url, kLimit);
        } catch (const LimitError& limit) {
            error = limit.what();
        }
        const Seconds spent = std::chrono::steady_clock::now() - start;
        if (c.answered) {
            EXPECT_EQ(status, 404);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("RelatorioSegundos"), std::string::npos) << error;
            EXPECT_EQ(error.find("formato=1"), std::string::npos) << error; // the query is not repeated
        }
        // A functional bound: the limit and a generous margin.
        EXPECT_LT(spent.count(), 3.5);
    }
    ASSERT_FALSE(answering.requests().empty());
    EXPECT_EQ(answering.requests().back().target, "/web/ZUL/relatorio?formato=1");
}

TEST(LeftoverPartsTest, OnlyOurTemporaryNamesAreRemoved)
{
    TempDir dir;
    for (const char* name : { "FB_ZUL.ZIP.part-a1B2c3", "FB_ZUL.ZIP.part-zzzzzz", "FB_ZUL.ZIP",
             "FB_ZUL.ZIP.part-notes.txt", "OUTRO.ZIP.part-a1B2c3", "FB_ZUL.ZIP.part-" })
        writeFile(dir / name, "x");
    removeLeftoverParts((dir / "FB_ZUL.ZIP").string());
    EXPECT_EQ(filesIn(dir.path()),
        (std::vector<std::string> {
            "FB_ZUL.ZIP", "FB_ZUL.ZIP.part-", "FB_ZUL.ZIP.part-notes.txt", "OUTRO.ZIP.part-a1B2c3" }));
}

} // namespace
} // namespace zul
