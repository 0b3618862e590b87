#pragma once

#include <stdexcept>
#include <string>

namespace zul {

// A failure carrying the message that the handlers log, show or store.
// Messages are UTF-8 inside the program.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zul
