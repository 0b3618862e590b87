/*
 * Listens on the first free loopback port from 7100 to 9998 and lets one thread accept
 * connections, which it keeps open without answering the attach. The thread alone touches
 * connections_ until the destructor has joined it, while the atomic accepted_ may be read at any
 * time. Shutting the listener down makes accept4 fail, and that ends the thread.
 */
#include "tests/support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zul::test {

namespace {

// The Firebird wire protocol's op_accept: protocol 13, generic architecture, lazy send; each a
// big-endian 32-bit word.
void acceptTheProtocol(int fd)
{
    // The wait is limited to 5 seconds because this runs on the accepting thread, where a client
    // that sends nothing would hold up later connections and the destructor's join.
    pollfd readable { fd, POLLIN, 0 };
    char packet[4096];
    if (::poll(&readable, 1, 5000) != 1 || ::recv(fd, packet, sizeof packet, 0) <= 0)
        return;
    // Sent highest byte first: 0x8000 | 13 is 0x800D and leaves as 00 80 0D after a first 00, byte
    // 6 being words[1] >> 8.
    const std::uint32_t words[] = { 3, 0x8000 | 13, 1, 5 };
    unsigned char accept[sizeof words];
    for (std::size_t i = 0; i < sizeof words; ++i)
        accept[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    (void)::send(fd, accept, sizeof accept, MSG_NOSIGNAL);
}

} // namespace

SilentServer::SilentServer(Silence silence)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (port_ = 7100; port_ < 9999; ++port_) {
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
    }
    if (port_ >= 9999 || ::listen(listener_, 8) != 0)
        throw std::runtime_error("no loopback port for the silent server");
    thread_ = std::thread([this, silence] {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            if (silence == Silence::AfterTheHandshake)
                acceptTheProtocol(fd);
            // Stored before it is counted, so a test that sees the count rise knows that any
            // handshake step is over.
            connections_.push_back(fd);
            ++accepted_;
        }
    });
}

SilentServer::~SilentServer()
{
    ::shutdown(listener_, SHUT_RDWR);
    // Must come before the loop below, as the thread may still be adding to connections_.
    thread_.join();
    ::close(listener_);
    for (const int fd : connections_)
        ::close(fd);
}

} // namespace zul::test
