#pragma once

#include <string>
#include <string_view>

namespace zul {

// The parts of a database locator "server/port:path" as the connection tester cuts them.
struct LocatorParts {
    std::string server;
    std::string portText;
    std::string path;
};

// Cuts the argument, untrimmed, the way the product has always done it: the first ":" ends the
// server part and starts the path, the first "/" ends the server and is followed by four
// characters of port text whatever they are. Positions count characters, not bytes (UTF-8).
//   "srv/3050:C:\D\W.FDB" -> "srv", "3050", "C:\D\W.FDB"
//   "srv/305:C:\D\X.FDB"  -> "srv", "305:", "C:\D\X.FDB"
//   "srv:C:\D\X.FDB"      -> "",    "srv:", "C:\D\X.FDB"
//   "srv/3050"            -> "",    "3050", "srv/3050"
LocatorParts cutLocator(std::string_view argument);

// The text read as a whole decimal number (an optional sign and digits only, within int range);
// 0 for anything else, the empty text included.
int wholeNumberOrZero(std::string_view text);

// The string the Firebird client attaches with: server, "/" and the port number when a port
// text is given, ":" and the path. Each part is trimmed first; an empty server is left out, so
// the string then starts with "/" (or ":" without a port text).
std::string connectionString(const LocatorParts& parts);

} // namespace zul
