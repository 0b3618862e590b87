/*
 * Answers HTTP requests on a loopback port with replies that tests set beforehand, and keeps what
 * was received. One thread accepts connections and starts a worker for each; the worker alternates
 * between reading a request and sending its reply until one side ends the connection. Replies,
 * recorded requests and the list of open sockets are shared between these threads and the test's
 * own, under one mutex. Blocking reads first wait on both their socket and a shared wake socket,
 * which is how stopping reaches idle threads.
 */
#include "testkit/HttpTestServer.h"

#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zul::test {
namespace {

// A send may take only part of the data, so this advances by what was taken until nothing is left.
// False means the connection failed, possibly after some bytes had gone out.
bool sendAll(net::Socket fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const long n = net::sendSome(fd, data, size);
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(net::Socket fd, const std::string& bytes)
{
    return sendAll(fd, bytes.data(), bytes.size());
}

// The declared length of a request body, 0 when none.
std::size_t requestBodyLength(const std::string& head)
{
    const std::string l = lowerAscii(head);
    const auto at = l.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of the searched text, its leading line break included. strtoull skips the
    // blank after the colon and stops at the line's end.
    return static_cast<std::size_t>(std::strtoull(l.c_str() + at + 17, nullptr, 10));
}

// The N of a "Range: bytes=N-" line, nothing when the request has none.
std::optional<std::size_t> rangeStart(const std::string& head)
{
    const std::string l = lowerAscii(head);
    const std::string name = "\r\nrange: bytes=";
    const auto at = l.find(name);
    if (at == std::string::npos)
        return std::nullopt;
    // Parsing stops at the dash, so "bytes=500-" gives 500 and an end such as the 199 in
    // "bytes=100-199" is ignored.
    return static_cast<std::size_t>(std::strtoull(l.c_str() + at + name.size(), nullptr, 10));
}

// The reply to a GET that asks for the bytes from `start`, as `reply.ranges` says.
HttpReply partOf(const HttpReply& reply, std::size_t start)
{
    // With a body of 1000 bytes and a start of 400, Honoured sends 400-999, OtherOffset 200-999
    // and Short 400-699, each with "/1000" as the full size.
    const std::size_t size = reply.body.size();
    std::size_t first = std::min(start, size);
    std::size_t end = size; // one past the last byte sent
    if (reply.ranges == RangeAnswer::OtherOffset)
        first /= 2;
    else if (reply.ranges == RangeAnswer::Short)
        end = first + (size - first) / 2;
    HttpReply part = reply;
    // Set here rather than in statusLine because a GET prefers getStatusLine, so this also
    // overrides one the test had set.
    part.getStatusLine = "HTTP/1.1 206 Partial Content";
    part.body = reply.body.substr(first, end - first);
    part.headers.push_back(
        "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
    return part;
}

} // namespace

HttpTestServer::HttpTestServer()
{
    defaultReply_.statusLine = "HTTP/1.1 404 Not Found";
    defaultReply_.body = "not found";

    // The wake pair and the listening socket must exist before the thread starts, as its loop
    // waits on both at once. Port 0 lets the system choose a free port, which lands in port_.
    wake_ = net::makeWakePair();
    listenFd_ = net::listenOnLoopback(0, 16, port_);
    if (listenFd_ == net::kNoSocket)
        throw std::runtime_error("bind/listen failed");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    stop();
}

std::string HttpTestServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::serve(const std::string& path, const std::string& body)
{
    HttpReply reply;
    reply.body = body;
    setReply(path, reply);
}

void HttpTestServer::setReply(const std::string& path, const HttpReply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = reply;
}

void HttpTestServer::setDefaultReply(const HttpReply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaultReply_ = reply;
}

std::vector<RecordedRequest> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpTestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void HttpTestServer::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop.
    if (stopping_.exchange(true))
        return;
    net::wake(wake_);
    net::shutdownBoth(listenFd_);
    // The acceptor is joined first because it alone adds to openFds_ and workers_; after that both
    // hold their final connections and workers_ can be walked without the lock.
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const net::Socket fd : openFds_)
            net::shutdownBoth(fd);
    }
    // The mutex is released by now, since each worker takes it to remove its socket before ending.
    // The wake sockets are closed only after these joins because workers still poll them.
    for (std::thread& t : workers_)
        t.join();
    net::closeSocket(listenFd_);
    net::closeSocket(wake_.reading);
    net::closeSocket(wake_.writing);
}

bool HttpTestServer::waitReadable(net::Socket fd)
{
    while (true) {
        // The wake byte is never read, so one wake keeps the socket readable for all waiting
        // threads, present and later.
        const int ready = net::waitReadable(fd, wake_.reading, -1);
        if (ready < 0 || ready == 2 || stopping_)
            return false;
        if (ready == 1)
            return true;
    }
}

void HttpTestServer::acceptLoop()
{
    while (waitReadable(listenFd_)) {
        const net::Socket fd = net::acceptConnection(listenFd_);
        if (fd == net::kNoSocket)
            continue;
        const int number = ++connections_;
        // Held until the worker is stored, so a short connection cannot try to remove its socket
        // from openFds_ before it is listed.
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { handle(fd, number); });
    }
}

// Returns a copy, so a worker can go on using it while the test replaces the reply.
HttpReply HttpTestServer::replyFor(const std::string& target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = replies_.find(target);
    if (found == replies_.end() && target.rfind("http://", 0) == 0) {
        const auto slash = target.find('/', 7);
        found = replies_.find(slash == std::string::npos ? std::string("/") : target.substr(slash));
    }
    return found == replies_.end() ? defaultReply_ : found->second;
}

void HttpTestServer::handle(net::Socket fd, int number)
{
    converse(fd, number);
    // Orderly end: let the client read everything, then release the socket.
    net::shutdownSending(fd);
    char buffer[4096];
    // Closing with unread input can make TCP reset the connection and lose reply bytes still in
    // transit, so input is discarded until the client closes.
    while (waitReadable(fd) && net::receiveSome(fd, buffer, sizeof buffer) > 0) { }
    // Removal and close share the lock, so stop() cannot shut down a descriptor number that was
    // already closed and reused.
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    net::closeSocket(fd);
}

void HttpTestServer::converse(net::Socket fd, int number)
{
    // Holds bytes received but not yet consumed. Those beyond the current request stay for the
    // next round, so pipelined requests are answered in order.
    std::string pending;
    char buffer[16384];
    bool open = true;
    while (open) {
        // One request: up to the empty line, then a body if it declares one.
        auto end = pending.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (!waitReadable(fd))
                return;
            const long n = net::receiveSome(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(n));
            end = pending.find("\r\n\r\n");
        }
        // The 4 covers the empty line; the head is passed with its last header's line break.
        std::size_t total = end + 4 + requestBodyLength(pending.substr(0, end + 2));
        while (pending.size() < total) {
            if (!waitReadable(fd))
                return;
            const long n = net::receiveSome(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        RecordedRequest request;
        request.connection = number;
        request.raw = pending.substr(0, total);
        pending.erase(0, total);
        const auto lineEnd = request.raw.find("\r\n");
        const std::string line = request.raw.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        request.method = line.substr(0, sp1);
        if (sp1 != std::string::npos)
            request.target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
        {
            // Recorded before the reply is sent, so a client that has its answer can already find
            // the request in requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }

        HttpReply reply = replyFor(request.target);
        const bool head = request.method == "HEAD";
        if (const auto start = rangeStart(request.raw); start && !head && reply.ranges != RangeAnswer::Ignored)
            reply = partOf(reply, *start);
        // With neither a length nor chunks, only closing the connection tells the client where the
        // body ends.
        const bool delimitedByClose = !reply.contentLength && !reply.chunked && !head;
        std::string out = (!head && reply.getStatusLine ? *reply.getStatusLine : reply.statusLine) + "\r\n";
        if (reply.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (reply.contentLength)
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const std::string& h : reply.headers)
            out += h + "\r\n";
        if (head) {
            for (const std::string& h : reply.headHeaders)
                out += h + "\r\n";
        }
        if (reply.close || delimitedByClose)
            out += "Connection: close\r\n";
        out += "\r\n";

        if (!head) {
            std::string body = reply.body;
            if (reply.chunked) {
                std::string coded;
                // A body of 2500 bytes with chunkSize 1000 becomes chunks headed 3e8, 3e8 and 1f4,
                // then the closing 0. chunkSize must be above zero, as the loop advances by it.
                for (std::size_t at = 0; at < reply.body.size(); at += reply.chunkSize) {
                    const std::string piece = reply.body.substr(at, reply.chunkSize);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    coded += size + piece + "\r\n";
                }
                body = coded + "0\r\n\r\n";
            }
            // The cut counts bytes as sent, chunk headers included, while Content-Length above
            // still announces the whole body.
            if (reply.closeAfter) {
                out += body.substr(0, *reply.closeAfter);
                sendAll(fd, out);
                return;
            }
            out += body;
        }
        if (!sendAll(fd, out))
            return;
        if (reply.holdOpen && !head) {
            // Say nothing more; wait for the client to leave or the server to stop.
            while (waitReadable(fd) && net::receiveSome(fd, buffer, sizeof buffer) > 0) { }
            return;
        }
        open = !(reply.close || delimitedByClose);
    }
}

} // namespace zul::test
