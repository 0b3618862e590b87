#pragma once

#include <stdexcept>
#include <string>

namespace zul {

// A failure carrying the message that the handlers log, show or store.
// Messages are UTF-8 inside the program.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

// A failure whose message names its cause in words an admin can act on (a limit and its setting,
// a full disk, a download cut short), where the step that failed logs only a fixed line of its own
// ("Download falhou, verifique"): callers log the message after that line.
class CauseError : public Error {
public:
    using Error::Error;
};

// A failure because input went past one of the limits of [Limites] in Files/Update.ini; its
// message names the limit and the setting.
class LimitError : public CauseError {
public:
    using CauseError::CauseError;
};

} // namespace zul
