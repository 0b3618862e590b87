#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zul::pack {

// A fault found in a script before it is published: the line (1 for the first) and what is wrong.
struct Problem {
    int line = 0;
    std::string message;
};

// Reads a script (UTF-8) the way the updater's runner will: cut by the updater's own splitter,
// each statement classified by its own classifier, starting from the terminator ";" as every run
// does. Reports what the runner would refuse or cut wrongly before any statement reaches a
// database: an unclosed comment or quote, a procedure, trigger or EXECUTE BLOCK body whose
// BEGIN/CASE are not all closed by END inside the statement (a missing END, or an inner "END;"
// that ends the statement early), statements the runner refuses, parameter markers it cannot
// take, a script without any statement, and a terminator left changed at the end (the next
// script of the same run would be cut with it).
std::vector<Problem> checkScript(std::string_view text);

} // namespace zul::pack
