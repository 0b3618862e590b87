#include "tests/support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace zul::test {

SilentServer::SilentServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (port_ = 7100; port_ < 9999; ++port_) {
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
    }
    if (port_ >= 9999 || ::listen(listener_, 8) != 0)
        throw std::runtime_error("no loopback port for the silent server");
    thread_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            connections_.push_back(fd);
            ++accepted_;
        }
    });
}

SilentServer::~SilentServer()
{
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int fd : connections_)
        ::close(fd);
}

} // namespace zul::test
