#pragma once

#include <cstddef>
#include <cstdint>

// The few socket calls the loopback servers of the tests make, on POSIX and on Winsock.
namespace zul::test::net {

#if defined(_WIN32)
using Socket = std::uintptr_t; // Winsock's SOCKET
inline constexpr Socket kNoSocket = ~static_cast<Socket>(0);
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// A TCP socket listening on 127.0.0.1:`port` (0: any free port), or kNoSocket when the port
// cannot be had. `bound` receives the port it listens on.
Socket listenOnLoopback(std::uint16_t port, int backlog, std::uint16_t& bound);
// A socket bound to 127.0.0.1:`port` without listening (kNoSocket when the port is taken).
Socket bindLoopback(std::uint16_t port);
// The next connection, kNoSocket when the listener was shut down or failed.
Socket acceptConnection(Socket listener);
// Whether something accepts connections on 127.0.0.1:`port` now.
bool acceptsConnections(std::uint16_t port);
// The local port of a bound socket.
std::uint16_t localPort(Socket socket);

// Bytes sent or received, -1 on failure (never a SIGPIPE). Interrupted calls are repeated.
long sendSome(Socket socket, const char* data, std::size_t size);
long receiveSome(Socket socket, char* buffer, std::size_t size);

// Waits until `socket` is readable (or closed by its peer) or, when given, `wake` is;
// returns 1 for `socket`, 2 for `wake`, 0 when `timeoutMs` passed, -1 on failure. -1 waits forever.
int waitReadable(Socket socket, Socket wake, int timeoutMs);

// A pair of connected sockets, for a thread to wake another waiting in waitReadable().
struct WakePair {
    Socket reading = kNoSocket;
    Socket writing = kNoSocket;
};
WakePair makeWakePair();
// Makes `pair.reading` readable for good (one byte that nobody reads).
void wake(const WakePair& pair);

void shutdownBoth(Socket socket);
// Makes a call blocked in acceptConnection() on `listener` return: on POSIX a shutdown, on
// Windows (where a listening socket cannot be shut down) the socket is closed and becomes kNoSocket.
void stopListening(Socket& listener);
void shutdownSending(Socket socket);
void closeSocket(Socket socket);

} // namespace zul::test::net
