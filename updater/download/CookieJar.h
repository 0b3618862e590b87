#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// The cookies that replies have set, kept in memory for the life of the HTTP client and
// sent back on later requests that they match (host, path, expiry).
class CookieJar {
public:
    // Takes the value of one Set-Cookie header received from `host` for `path`.
    // A malformed cookie, or one whose Domain does not cover the host, is ignored.
    void store(const std::string& setCookie, const std::string& host, const std::string& path,
        std::time_t now = std::time(nullptr));

    // The value of the Cookie header for a request ("a=1; b=2"), empty when nothing matches.
    std::string header(const std::string& host, const std::string& path, bool secure = false,
        std::time_t now = std::time(nullptr)) const;

    std::size_t size() const { return cookies_.size(); }
    void clear() { cookies_.clear(); }

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain; // lower case, no leading dot
        std::string path;
        bool hostOnly = true;
        bool secure = false;
        bool persistent = false;
        std::time_t expires = 0;
        std::uint64_t created = 0;
    };

    // Where the Set-Cookie value came from: the host in lower case, the request's path, the time.
    struct Request {
        std::string host;
        const std::string& path;
        std::time_t now;
    };

    static bool readAttribute(std::string_view part, const Request& request, Cookie& cookie, bool& haveMaxAge);
    void keep(Cookie cookie, std::time_t now);

    std::vector<Cookie> cookies_;
    std::uint64_t counter_ = 0;
};

} // namespace zul
