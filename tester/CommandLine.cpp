/*
 * Splits a command line into arguments and joins arguments back into such a line, both under one
 * rule of separators and quotes. The split is a single left-to-right scan; firstArgument picks
 * from its result, and commandLineOf adds quotes where the scan would otherwise lose an argument's
 * borders.
 */
#include "tester/CommandLine.h"

#include <algorithm>

namespace zul::tester {
namespace {

bool isSeparator(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine)
{
    // A NUL ends the line, as it ends the text the system hands over.
    const std::size_t nul = commandLine.find('\0');
    if (nul != std::string_view::npos)
        commandLine = commandLine.substr(0, nul);

    std::vector<std::string> arguments;
    std::size_t pos = 0;
    for (;;) {
        while (pos < commandLine.size() && isSeparator(commandLine[pos]))
            ++pos;
        if (pos >= commandLine.size())
            break;
        // The scan stands on a non-separator here, so an argument is stored even when it is made
        // of quotes alone: a "b c"d "" gives a, then b cd, then an empty one.
        std::string argument;
        bool quoted = false;
        for (; pos < commandLine.size(); ++pos) {
            const char c = commandLine[pos];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && isSeparator(c))
                break;
            else
                argument.push_back(c);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string firstArgument(std::string_view commandLine)
{
    const std::vector<std::string> arguments = splitCommandLine(commandLine);
    return arguments.size() > 1 ? arguments[1] : std::string();
}

std::string commandLineOf(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (i > 0)
            line += ' ';
        const bool hasSeparator = std::any_of(argument.begin(), argument.end(), isSeparator);
        // Without its quotes an empty argument would vanish in the gap between blanks, and the
        // later ones would move up one place.
        if ((hasSeparator || argument.empty()) && argument.find('"') == std::string_view::npos)
            line.append("\"").append(argument).append("\"");
        else
            line.append(argument);
    }
    return line;
}

} // namespace zul::tester
