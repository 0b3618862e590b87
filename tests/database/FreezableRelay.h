#pragma once

// A relay between the client and the machine's Firebird server, for the tests of the answer limit.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testkit/FirebirdTestEnv.h"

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
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port for the relay");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~FreezableRelay()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        cut();
        for (std::thread& pump : pumps_)
            pump.join();
        for (const int fd : fds_)
            ::close(fd);
        ::close(listener_);
    }
    FreezableRelay(const FreezableRelay&) = delete;
    FreezableRelay& operator=(const FreezableRelay&) = delete;

    std::string locator(const TestDatabase& db) const { return "127.0.0.1/" + std::to_string(port_) + ":" + db.path(); }

    // Every connection closes: a call still waiting returns with a network error.
    void cut()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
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
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || stopping_)
                return;
            const int number = connections_++;
            const std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(client);
            if (freezeNew_)
                continue; // accepted, never answered
            const int server = connectToServer();
            fds_.push_back(server);
            pumps_.emplace_back([this, client, server, number] { pump(client, server, number); });
        }
    }

    static int connectToServer()
    {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(zul::test::fbHost().c_str(), zul::test::fbPort().c_str(), &hints, &found) != 0)
            return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            ::freeaddrinfo(found);
            return -1;
        }
        ::freeaddrinfo(found);
        return fd;
    }

    void pump(int client, int server, int number)
    {
        pollfd both[] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
        char buffer[16384];
        while (!stopping_) {
            if (number < frozenBefore_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // open and silent
                continue;
            }
            if (::poll(both, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR)) || number < frozenBefore_)
                    continue; // nothing to pass, or frozen while it waited
                const ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0 || ::send(both[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
                    ::shutdown(client, SHUT_RDWR);
                    ::shutdown(server, SHUT_RDWR);
                    return;
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    std::atomic<int> frozenBefore_ { 0 };
    std::atomic<bool> freezeNew_ { false };
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

} // namespace zul::test
