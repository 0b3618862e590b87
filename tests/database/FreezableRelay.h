#pragma once

// A relay between the client and the machine's Firebird server, for the tests of the answer limit.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testkit/FirebirdTestEnv.h"
#include "testkit/Sockets.h"

namespace zul::test {

// A relay on a loopback port in front of the machine's Firebird server. It passes the bytes of
// each connection both ways until freeze(); from then on the connections it carries stay open and
// silent, as a server that lost an attachment without closing its socket leaves the client: the
// fault the answer limit mends, which the real server shows only now and then. Connections made
// after the freeze are relayed as before, or with `newOnesToo` accepted and never answered (a
// server that cannot be reached at all).
class FreezableRelay {
public:
    FreezableRelay()
    {
        std::uint16_t port = 0;
        listener_ = net::listenOnLoopback(0, 8, port);
        if (listener_ == net::kNoSocket)
            throw std::runtime_error("no loopback port for the relay");
        port_ = port;
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~FreezableRelay()
    {
        stopping_ = true;
        net::stopListening(listener_);
        acceptor_.join();
        cut();
        for (std::thread& pump : pumps_)
            pump.join();
        for (const net::Socket fd : fds_)
            net::closeSocket(fd);
        net::closeSocket(listener_);
    }
    FreezableRelay(const FreezableRelay&) = delete;
    FreezableRelay& operator=(const FreezableRelay&) = delete;

    std::string locator(const TestDatabase& db) const { return "127.0.0.1/" + std::to_string(port_) + ":" + db.path(); }

    // Every connection closes: a call still waiting returns with a network error.
    void cut()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const net::Socket fd : fds_)
            net::shutdownBoth(fd);
    }

    void freeze(bool newOnesToo)
    {
        frozenBefore_ = connections_.load();
        freezeNew_ = newOnesToo;
    }

private:
    void acceptAll()
    {
        for (;;) {
            const net::Socket client = net::acceptConnection(listener_);
            if (client == net::kNoSocket || stopping_)
                return;
            const int number = connections_++;
            const std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(client);
            if (freezeNew_)
                continue; // accepted, never answered
            const net::Socket server = connectToServer();
            fds_.push_back(server);
            pumps_.emplace_back([this, client, server, number] { pump(client, server, number); });
        }
    }

    static net::Socket connectToServer()
    {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(zul::test::fbHost().c_str(), zul::test::fbPort().c_str(), &hints, &found) != 0)
            return net::kNoSocket;
#if defined(_WIN32)
        // Not inherited by a process the test starts, as testkit's own sockets.
        const net::Socket fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        const bool connected
            = fd != net::kNoSocket && ::connect(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
#else
        const net::Socket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
#endif
        ::freeaddrinfo(found);
        if (!connected) {
            net::closeSocket(fd);
            return net::kNoSocket;
        }
        return fd;
    }

    void pump(net::Socket client, net::Socket server, int number)
    {
        char buffer[16384];
        while (!stopping_) {
            if (number < frozenBefore_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // open and silent
                continue;
            }
            // 1: the client has bytes (or closed), 2: the server.
            const int ready = net::waitReadable(client, server, 50);
            if (ready <= 0 || number < frozenBefore_)
                continue; // nothing to pass, or frozen while it waited
            const net::Socket from = ready == 1 ? client : server;
            const net::Socket to = ready == 1 ? server : client;
            const long got = net::receiveSome(from, buffer, sizeof buffer);
            if (got <= 0 || net::sendSome(to, buffer, static_cast<std::size_t>(got)) != got) {
                net::shutdownBoth(client);
                net::shutdownBoth(server);
                return;
            }
        }
    }

    net::Socket listener_ = net::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    std::atomic<int> frozenBefore_ { 0 };
    std::atomic<bool> freezeNew_ { false };
    std::mutex mutex_;
    std::vector<net::Socket> fds_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

} // namespace zul::test
