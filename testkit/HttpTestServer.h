#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/Sockets.h"

namespace zul::test {

// How a GET carrying "Range: bytes=N-" is answered.
enum class RangeAnswer {
    Ignored, // as any other GET: the whole body (a server without ranges)
    Honoured, // "206 Partial Content" with the bytes from N to the end, and its Content-Range
    OtherOffset, // a 206 with the bytes from N / 2 instead, its Content-Range saying so
    Short, // a 206 with the bytes from N to half way through the rest, its Content-Range saying so
};

// How the server answers one path.
struct HttpReply {
    std::string statusLine = "HTTP/1.1 200 OK";
    std::string body;
    bool contentLength = true; // "Content-Length: <body size>"
    bool chunked = false; // "Transfer-Encoding: chunked", chunks of chunkSize bytes
    std::size_t chunkSize = 1000;
    std::optional<std::size_t> closeAfter; // GET: close (orderly) after this many body bytes
    std::vector<std::string> headers; // extra lines, e.g. "Set-Cookie: a=1; Path=/"
    std::vector<std::string> headHeaders; // extra lines on HEAD replies only
    std::optional<std::string> getStatusLine; // the GET's status line when it differs from the HEAD's
    bool close = false; // "Connection: close" and close after the reply
    bool holdOpen = false; // after a GET reply, say nothing more until the client leaves
    RangeAnswer ranges = RangeAnswer::Ignored; // a GET that asks for a range; If-Range is not looked at
};

// One request as it arrived.
struct RecordedRequest {
    int connection = 0; // 1 for the first connection accepted, and so on
    std::string method;
    std::string target; // as on the request line (an absolute URL when used as a proxy)
    std::string raw; // every byte up to and including the empty line (and a body, if any)
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: serves bodies by path (HEAD and GET,
// keep-alive), answers with per-path overrides, records every request's bytes and counts the
// connections. Requests with an absolute URL as target (the client talking to a proxy) are
// answered by the path part when the full URL has no reply of its own, so the same server can
// stand in for a proxy. Unknown paths get the default reply (404 unless set).
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;

    void serve(const std::string& path, const std::string& body);
    void setReply(const std::string& path, const HttpReply& reply);
    void setDefaultReply(const HttpReply& reply);

    std::vector<RecordedRequest> requests() const;
    int connectionCount() const { return connections_.load(); }
    void clearRequests();

    // Closes every connection and joins the threads; the destructor calls it.
    void stop();

private:
    void acceptLoop();
    void handle(net::Socket fd, int number);
    void converse(net::Socket fd, int number);
    bool waitReadable(net::Socket fd);
    HttpReply replyFor(const std::string& target) const;

    net::Socket listenFd_ = net::kNoSocket;
    net::WakePair wake_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> replies_;
    HttpReply defaultReply_;
    std::vector<RecordedRequest> requests_;
    std::vector<net::Socket> openFds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace zul::test
