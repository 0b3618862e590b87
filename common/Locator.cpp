#include "common/Locator.h"

#include <cerrno>
#include <cstdlib>

namespace zul {
namespace {

// Byte offset just after `count` characters starting at byte `from` (or the end of the text).
// A stray byte that does not start a valid sequence counts as one character.
std::size_t advanceCharacters(std::string_view text, std::size_t from, std::size_t count)
{
    std::size_t pos = from;
    while (count > 0 && pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else if (lead >= 0xE0)
            length = lead <= 0xEF ? 3 : 1;
        else if (lead >= 0xC2)
            length = 2;
        for (std::size_t i = 1; i < length; ++i) {
            if (pos + i >= text.size() || (static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        pos += length;
        --count;
    }
    return pos;
}

} // namespace

LocatorParts cutLocator(std::string_view argument)
{
    LocatorParts parts;
    const std::size_t colon = argument.find(':');
    const std::size_t slash = argument.find('/');

    if (colon == std::string_view::npos) {
        parts.path = std::string(argument);
    } else {
        parts.path = std::string(argument.substr(colon + 1));
        // The server is what precedes the ":", cut before the first "/". A "/" at the very start
        // or none at all leaves no server; a "/" beyond the ":" leaves the server whole.
        std::string_view server = argument.substr(0, colon);
        if (slash == std::string_view::npos || slash == 0)
            server = {};
        else if (slash < server.size())
            server = server.substr(0, slash);
        parts.server = std::string(server);
    }

    // Four characters after the "/", or the first four of the argument without any "/".
    const std::size_t portStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t portEnd = advanceCharacters(argument, portStart, 4);
    parts.portText = std::string(argument.substr(portStart, portEnd - portStart));
    return parts;
}

std::string trimControls(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return std::string(text.substr(first, last - first));
}

int wholeNumberOrZero(std::string_view text)
{
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    if (pos == text.size())
        return 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
    }
    const std::string digits(text);
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (errno == ERANGE || value < -2147483647L - 1 || value > 2147483647L)
        return 0;
    return static_cast<int>(value);
}

std::string connectionString(const LocatorParts& parts)
{
    const std::string server = trimControls(parts.server);
    const std::string portText = trimControls(parts.portText);
    const std::string path = trimControls(parts.path);

    std::string result = server;
    if (!portText.empty())
        result += "/" + std::to_string(wholeNumberOrZero(portText));
    result += ":" + path;
    return result;
}

} // namespace zul
