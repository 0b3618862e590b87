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

// A failure because input went past one of the limits of [Limites] in Files/Update.ini; its
// message names the limit and the setting, so callers that log only a fixed line log it too.
class LimitError : public Error {
public:
    using Error::Error;
};

} // namespace zul
