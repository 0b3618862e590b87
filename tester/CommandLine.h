#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zul::tester {

// Splits a whole command line the Windows way: characters with codes 1 to 32 separate
// arguments; a double quote opens a quoted run up to the next double quote (or the end of the
// line) inside which separators belong to the argument; the quotes themselves are dropped, so
// an argument never holds one. The program's own name is the first element.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The first argument after the program name, or "" when there is none.
std::string firstArgument(std::string_view commandLine);

} // namespace zul::tester
