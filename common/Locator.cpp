#include "common/Locator.h"

#include "common/CodePage.h"
#include "common/Text.h"

#include <climits>

namespace zul {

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
    const std::size_t portEnd = utf8Advance(argument, portStart, 4);
    parts.portText = std::string(argument.substr(portStart, portEnd - portStart));
    return parts;
}

int wholeNumberOrZero(std::string_view text)
{
    return static_cast<int>(parseWholeNumber(text, INT_MIN, INT_MAX).value_or(0));
}

std::string connectionString(const LocatorParts& parts)
{
    const std::string_view server = trimControls(parts.server);
    const std::string_view portText = trimControls(parts.portText);
    const std::string_view path = trimControls(parts.path);

    std::string result(server);
    if (!portText.empty())
        result += "/" + std::to_string(wholeNumberOrZero(portText));
    result += ":";
    result += path;
    return result;
}

} // namespace zul
