#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "testkit/Sockets.h"

namespace zul::test {

// Accepts connections on a loopback port of four digits (the tester reads four) and never says
// a word: a database server that holds an attach for ever.
class SilentServer {
public:
    enum class Silence {
        FromTheStart, // not a byte, not even the answer to the client's first packet
        AfterTheHandshake, // accepts the client's protocol (op_accept), then never answers the attach
    };

    explicit SilentServer(Silence silence = Silence::FromTheStart);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    net::Socket listener_ = net::kNoSocket;
    int port_ = 0;
    std::atomic<int> accepted_ { 0 };
    std::vector<net::Socket> connections_;
    std::thread thread_;
};

} // namespace zul::test
