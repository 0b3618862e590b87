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

// The command line the arguments stand for, to be split by the rule above: the arguments joined
// by blanks, an argument that holds a separator and no double quote put in quotes (a shell
// already took its quotes away), one that holds a double quote taken as the caller wrote it.
std::string commandLineOf(int argc, const char* const* argv);

} // namespace zul::tester
