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

LocatorParts cutLocator(std::string_view argument);

} // namespace zul
