#include "updater/download/CookieJar.h"

#include "common/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace zul {
namespace {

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

// The parts of a Set-Cookie value between its ";": name=value first, then the attributes.
std::vector<std::string> splitParts(const std::string& setCookie)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto semi = setCookie.find(';', start);
        parts.push_back(setCookie.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos)
            return parts;
        start = semi + 1;
    }
}

// Max-Age: seconds from now, zero or less for a cookie already expired; nullopt when the value
// is no number.
std::optional<std::time_t> maxAgeExpiry(std::string_view value, std::time_t now)
{
    const bool negative = value.front() == '-';
    const std::string_view digits = value.substr(negative ? 1 : 0);
    if (!isDigits(digits))
        return std::nullopt;
    if (negative || digits.find_first_not_of('0') == std::string_view::npos)
        return std::numeric_limits<std::time_t>::min();
    // A life longer than twelve digits of seconds (some 31,000 years) is cut to that.
    constexpr long long kLongest = 999999999999LL;
    const long long seconds = parseWholeNumber(digits, 1, kLongest, Sign::None).value_or(kLongest);
    return now + static_cast<std::time_t>(seconds);
}

} // namespace

// One attribute of a Set-Cookie value ("Domain=..."), by its name without regard to case; an
// unknown one is ignored. False when the cookie must be ignored: its Domain does not cover the
// host.
bool CookieJar::readAttribute(std::string_view part, const Request& request, Cookie& cookie, bool& haveMaxAge)
{
    const auto eq = part.find('=');
    const std::string key = lowerAscii(trim(part.substr(0, eq), kSpaceTab));
    const std::string value(eq == std::string::npos ? std::string_view() : trim(part.substr(eq + 1), kSpaceTab));
    if (key == "domain" && !value.empty()) {
        std::string domain = lowerAscii(value);
        if (domain.front() == '.')
            domain.erase(0, 1);
        if (domain.empty() || !domainMatches(request.host, domain))
            return false;
        cookie.domain = domain;
        cookie.hostOnly = false;
    } else if (key == "path") {
        cookie.path = !value.empty() && value.front() == '/' ? value : defaultPath(request.path);
    } else if (key == "max-age" && !value.empty()) {
        if (const auto expires = maxAgeExpiry(value, request.now)) {
            haveMaxAge = true;
            cookie.persistent = true;
            cookie.expires = *expires;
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
    return true;
}

// A cookie replaces the one of the same name, domain and path (keeping its age); an expired
// one removes it.
void CookieJar::keep(Cookie cookie, std::time_t now)
{
    auto same = std::find_if(cookies_.begin(), cookies_.end(),
        [&](const Cookie& c) { return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path; });
    const bool expired = cookie.persistent && cookie.expires <= now;
    if (same != cookies_.end()) {
        if (expired) {
            cookies_.erase(same);
        } else {
            cookie.created = same->created;
            *same = std::move(cookie);
        }
        return;
    }
    if (expired)
        return;
    cookie.created = counter_++;
    cookies_.push_back(std::move(cookie));
}

void CookieJar::store(const std::string& setCookie, const std::string& host, const std::string& path, std::time_t now)
{
    const std::vector<std::string> parts = splitParts(setCookie);
    const auto eq = parts[0].find('=');
    if (eq == std::string::npos)
        return;
    Cookie cookie;
    cookie.name = trim(std::string_view(parts[0]).substr(0, eq), kSpaceTab);
    cookie.value = trim(std::string_view(parts[0]).substr(eq + 1), kSpaceTab);
    if (cookie.name.empty())
        return;

    const Request request { lowerAscii(host), path, now };
    cookie.domain = request.host;
    cookie.path = defaultPath(path);
    bool haveMaxAge = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!readAttribute(parts[i], request, cookie, haveMaxAge))
            return;
    }
    keep(std::move(cookie), now);
}

std::string CookieJar::header(const std::string& host, const std::string& path, bool secure, std::time_t now) const
{
    const std::string requestHost = lowerAscii(host);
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
