#include "testkit/Sockets.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <stdexcept>

namespace zul::test::net {
namespace {

#if defined(_WIN32)

// Winsock is started once, for the life of the test process.
void startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup failed");
}

Socket newStreamSocket()
{
    startSockets();
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool interrupted()
{
    return WSAGetLastError() == WSAEINTR;
}

using Length = int;

#else

Socket newStreamSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool interrupted()
{
    return errno == EINTR;
}

using Length = socklen_t;

#endif

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

Socket bindLoopback(std::uint16_t port)
{
    const Socket s = newStreamSocket();
    if (s == kNoSocket)
        return kNoSocket;
    const sockaddr_in address = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    return s;
}

Socket listenOnLoopback(std::uint16_t port, int backlog, std::uint16_t& bound)
{
    const Socket s = newStreamSocket();
    if (s == kNoSocket)
        return kNoSocket;
#if !defined(_WIN32)
    // Winsock's SO_REUSEADDR would let another socket take a port in use: only POSIX's is asked for.
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    const sockaddr_in address = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    bound = localPort(s);
    return s;
}

std::uint16_t localPort(Socket socket)
{
    sockaddr_in address {};
    Length length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Socket acceptConnection(Socket listener)
{
#if defined(_WIN32)
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

bool acceptsConnections(std::uint16_t port)
{
    const Socket s = newStreamSocket();
    if (s == kNoSocket)
        return false;
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closeSocket(s);
    return ok;
}

long sendSome(Socket socket, const char* data, std::size_t size)
{
    for (;;) {
#if defined(_WIN32)
        const long n = ::send(socket, data, static_cast<int>(size), 0);
#else
        const long n = ::send(socket, data, size, MSG_NOSIGNAL);
#endif
        if (n >= 0 || !interrupted())
            return n < 0 ? -1 : n;
    }
}

long receiveSome(Socket socket, char* buffer, std::size_t size)
{
    for (;;) {
#if defined(_WIN32)
        const long n = ::recv(socket, buffer, static_cast<int>(size), 0);
#else
        const long n = ::recv(socket, buffer, size, 0);
#endif
        if (n >= 0 || !interrupted())
            return n < 0 ? -1 : n;
    }
}

int waitReadable(Socket socket, Socket wake, int timeoutMs)
{
#if defined(_WIN32)
    WSAPOLLFD fds[2] = { { static_cast<SOCKET>(socket), POLLRDNORM, 0 }, { static_cast<SOCKET>(wake), POLLRDNORM, 0 } };
    const ULONG count = wake == kNoSocket ? 1 : 2;
    for (;;) {
        const int n = ::WSAPoll(fds, count, timeoutMs);
#else
    pollfd fds[2] = { { socket, POLLIN, 0 }, { wake, POLLIN, 0 } };
    const nfds_t count = wake == kNoSocket ? 1 : 2;
    for (;;) {
        const int n = ::poll(fds, count, timeoutMs);
#endif
        if (n < 0 && interrupted())
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (count == 2 && fds[1].revents)
            return 2;
        return fds[0].revents ? 1 : 0;
    }
}

WakePair makeWakePair()
{
#if defined(_WIN32)
    // Winsock has no pipe to poll: a loopback connection to itself stands in for one.
    std::uint16_t port = 0;
    const Socket listener = listenOnLoopback(0, 1, port);
    WakePair pair;
    pair.writing = newStreamSocket();
    const sockaddr_in address = loopback(port);
    if (listener == kNoSocket || pair.writing == kNoSocket
        || ::connect(pair.writing, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no loopback pair to wake the server");
    pair.reading = acceptConnection(listener);
    closeSocket(listener);
    if (pair.reading == kNoSocket)
        throw std::runtime_error("no loopback pair to wake the server");
    return pair;
#else
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    return { fds[0], fds[1] };
#endif
}

void wake(const WakePair& pair)
{
    const char byte = 1;
#if defined(_WIN32)
    ::send(pair.writing, &byte, 1, 0);
#else
    if (::write(pair.writing, &byte, 1) < 0) {
        // the pipe cannot be full: nothing else is ever written to it
    }
#endif
}

void shutdownBoth(Socket socket)
{
#if defined(_WIN32)
    ::shutdown(socket, SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

void stopListening(Socket& listener)
{
#if defined(_WIN32)
    closeSocket(listener);
    listener = kNoSocket;
#else
    ::shutdown(listener, SHUT_RDWR);
#endif
}

void shutdownSending(Socket socket)
{
#if defined(_WIN32)
    ::shutdown(socket, SD_SEND);
#else
    ::shutdown(socket, SHUT_WR);
#endif
}

void closeSocket(Socket socket)
{
    if (socket == kNoSocket)
        return;
#if defined(_WIN32)
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

} // namespace zul::test::net
