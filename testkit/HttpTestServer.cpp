#include "testkit/HttpTestServer.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zul::test {
namespace {

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& bytes)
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
    return static_cast<std::size_t>(std::strtoull(l.c_str() + at + name.size(), nullptr, 10));
}

// The reply to a GET that asks for the bytes from `start`, as `reply.ranges` says.
HttpReply partOf(const HttpReply& reply, std::size_t start)
{
    const std::size_t size = reply.body.size();
    std::size_t first = std::min(start, size);
    std::size_t end = size; // one past the last byte sent
    if (reply.ranges == RangeAnswer::OtherOffset)
        first /= 2;
    else if (reply.ranges == RangeAnswer::Short)
        end = first + (size - first) / 2;
    HttpReply part = reply;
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

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket failed");
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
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
    if (stopping_.exchange(true))
        return;
    const char byte = 1;
    if (::write(wakeWrite_, &byte, 1) < 0) {
        // the pipe cannot be full: nothing else is ever written to it
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_)
        t.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

bool HttpTestServer::waitReadable(int fd)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeRead_, POLLIN, 0 } };
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) || stopping_)
            return false;
        if (fds[0].revents)
            return true;
    }
}

void HttpTestServer::acceptLoop()
{
    while (waitReadable(listenFd_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int number = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { handle(fd, number); });
    }
}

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

void HttpTestServer::handle(int fd, int number)
{
    converse(fd, number);
    // Orderly end: let the client read everything, then release the socket.
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (waitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
}

void HttpTestServer::converse(int fd, int number)
{
    std::string pending;
    char buffer[16384];
    bool open = true;
    while (open) {
        // One request: up to the empty line, then a body if it declares one.
        auto end = pending.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (!waitReadable(fd))
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(n));
            end = pending.find("\r\n\r\n");
        }
        std::size_t total = end + 4 + requestBodyLength(pending.substr(0, end + 2));
        while (pending.size() < total) {
            if (!waitReadable(fd))
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }

        HttpReply reply = replyFor(request.target);
        const bool head = request.method == "HEAD";
        if (const auto start = rangeStart(request.raw); start && !head && reply.ranges != RangeAnswer::Ignored)
            reply = partOf(reply, *start);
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
                for (std::size_t at = 0; at < reply.body.size(); at += reply.chunkSize) {
                    const std::string piece = reply.body.substr(at, reply.chunkSize);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    coded += size + piece + "\r\n";
                }
                body = coded + "0\r\n\r\n";
            }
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
            while (waitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
            return;
        }
        open = !(reply.close || delimitedByClose);
    }
}

} // namespace zul::test
