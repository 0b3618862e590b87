/*
 * Listens on the first free loopback port from 7100 to 9998 and lets one thread accept clients,
 * keeping their sockets open so that they wait instead of seeing a disconnect. Only that thread
 * touches the connection list until the destructor has joined it; the atomic counter is what a
 * test may read meanwhile.
 */
#include "tests/support/SilentServer.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zul::test {

namespace {

// The Firebird wire protocol's op_accept: protocol 13, generic architecture, lazy send; each a
// big-endian 32-bit word.
void acceptTheProtocol(net::Socket fd)
{
    char packet[4096];
    if (net::waitReadable(fd, net::kNoSocket, 5000) != 1 || net::receiveSome(fd, packet, sizeof packet) <= 0)
        return;
    const std::uint32_t words[] = { 3, 0x8000 | 13, 1, 5 };
    unsigned char accept[sizeof words];
    // Highest byte first: the second word, 0x800D, goes out as 00 00 80 0D.
    for (std::size_t i = 0; i < sizeof words; ++i)
        accept[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    (void)net::sendSome(fd, reinterpret_cast<const char*>(accept), sizeof accept);
}

} // namespace

SilentServer::SilentServer(Silence silence)
{
    for (port_ = 7100; port_ < 9999; ++port_) {
        std::uint16_t bound = 0;
        listener_ = net::listenOnLoopback(static_cast<std::uint16_t>(port_), 8, bound);
        if (listener_ != net::kNoSocket)
            break;
    }
    if (port_ >= 9999)
        throw std::runtime_error("no loopback port for the silent server");
    thread_ = std::thread([this, silence] {
        for (;;) {
            const net::Socket fd = net::acceptConnection(listener_);
            if (fd == net::kNoSocket)
                return;
            if (silence == Silence::AfterTheHandshake)
                acceptTheProtocol(fd);
            connections_.push_back(fd);
            ++accepted_;
        }
    });
}

SilentServer::~SilentServer()
{
    // Stopping the listener ends the blocked accept, so the join can return; the handle is closed
    // only afterwards, when the thread no longer uses it.
    net::stopListening(listener_);
    thread_.join();
    net::closeSocket(listener_);
    for (const net::Socket fd : connections_)
        net::closeSocket(fd);
}

} // namespace zul::test
