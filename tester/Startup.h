#pragma once

#include <optional>
#include <string>

namespace zul::tester {

// What fbcheck takes from its command line before the test, the same with a window and without.
struct Startup {
    // Set when the program ends now with it: --help, --version, a wrong --pasta.
    std::optional<int> exitStatus;
    // The first argument after the options, read by the command-line rule (quotes dropped).
    std::string argument;
    // The locale in force at start, which decides how the path is upper-cased for the login rules.
    std::string localeName;
};

// The options (kOptions, which count only as the first argument), the folder --pasta serves, the
// locator and the locale; a symbolic link planted under the result file's name is removed, so
// that the file is written in its place and never through the link.
Startup startUp(int argc, const char* const* argv);

} // namespace zul::tester
