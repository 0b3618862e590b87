#include "updater/download/CookieJar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace zul {
namespace {

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isIpAddress(const std::string& host)
{
    if (!host.empty() && host.front() == '[')
        return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// A host matches a cookie domain when it is the domain itself or a name under it;
// addresses match only themselves.
bool domainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    if (isIpAddress(host) || host.size() <= domain.size())
        return false;
    return host.compare(host.size() - domain.size(), domain.size(), domain) == 0
        && host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path: the default path of a cookie set without one.
std::string defaultPath(const std::string& requestPath)
{
    std::string path = requestPath.substr(0, requestPath.find('?'));
    if (path.empty() || path.front() != '/')
        return "/";
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void CookieJar::store(const std::string& setCookie, const std::string& host, const std::string& path,
                      std::time_t now)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto semi = setCookie.find(';', start);
        parts.push_back(setCookie.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }

    const auto eq = parts[0].find('=');
    if (eq == std::string::npos)
        return;
    Cookie cookie;
    cookie.name = trim(parts[0].substr(0, eq));
    cookie.value = trim(parts[0].substr(eq + 1));
    if (cookie.name.empty())
        return;

    const std::string requestHost = lower(host);
    cookie.domain = requestHost;
    cookie.path = defaultPath(path);
    bool haveMaxAge = false;

    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto aeq = parts[i].find('=');
        const std::string key = lower(trim(parts[i].substr(0, aeq)));
        const std::string value = aeq == std::string::npos ? std::string() : trim(parts[i].substr(aeq + 1));
        if (key == "domain" && !value.empty()) {
            std::string domain = lower(value);
            if (domain.front() == '.')
                domain.erase(0, 1);
            if (domain.empty() || !domainMatches(requestHost, domain))
                return;
            cookie.domain = domain;
            cookie.hostOnly = false;
        } else if (key == "path") {
            cookie.path = !value.empty() && value.front() == '/' ? value : defaultPath(path);
        } else if (key == "max-age" && !value.empty()) {
            const bool negative = value.front() == '-';
            const std::string digits = negative ? value.substr(1) : value;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            haveMaxAge = true;
            cookie.persistent = true;
            if (negative || digits == std::string(digits.size(), '0')) {
                cookie.expires = std::numeric_limits<std::time_t>::min();
            } else {
                const long long seconds = digits.size() > 12 ? 999999999999LL : std::stoll(digits);
                cookie.expires = now + static_cast<std::time_t>(seconds);
            }
        } else if (key == "expires" && !haveMaxAge) {
            const std::time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1) {
                cookie.persistent = true;
                cookie.expires = when;
            }
        } else if (key == "secure") {
            cookie.secure = true;
        }
    }

    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    const bool expired = cookie.persistent && cookie.expires <= now;
    if (same != cookies_.end()) {
        if (expired) {
            cookies_.erase(same);
        } else {
            cookie.created = same->created;
            *same = cookie;
        }
        return;
    }
    if (expired)
        return;
    cookie.created = counter_++;
    cookies_.push_back(cookie);
}

std::string CookieJar::header(const std::string& host, const std::string& path, bool secure,
                              std::time_t now) const
{
    const std::string requestHost = lower(host);
    std::string requestPath = path.substr(0, path.find('?'));
    if (requestPath.empty())
        requestPath = "/";

    std::vector<const Cookie*> matching;
    for (const Cookie& c : cookies_) {
        if (c.persistent && c.expires <= now)
            continue;
        if (c.secure && !secure)
            continue;
        if (c.hostOnly ? requestHost != c.domain : !domainMatches(requestHost, c.domain))
            continue;
        if (!pathMatches(requestPath, c.path))
            continue;
        matching.push_back(&c);
    }
    // Longer paths first, then the older cookie first.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->created < b->created;
    });

    std::string value;
    for (const Cookie* c : matching) {
        if (!value.empty())
            value += "; ";
        value += c->name + "=" + c->value;
    }
    return value;
}

} // namespace zul
