#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"

// The command-line options of the three programs, read one way: each program has a table of its
// options, and the options every program that has them shares (--help, --version, --pasta) are
// spelt and answered here only.
namespace zul::cli {

// The exit status of a wrong use (an unknown option, a missing or bad value), in every program.
inline constexpr int kExitUsage = 64;

// A wrong use of the command line; its text says what is wrong (Portuguese, without the program's
// name), as usage() prints it.
class UsageError : public Error {
public:
    using Error::Error;
};

// One row of a program's table of options.
struct Option {
    enum class Value {
        None, // a flag: --auto
        Next, // --key VALUE: the next argument is the value, whatever it is
        NextOrJoined, // --pasta VALUE or --pasta=VALUE
    };
    enum class Kind {
        Plain,
        Help, // --help: the program prints its help and ends with 0
        Version, // --version: the program prints its version and ends with 0
        Folder, // --pasta: the program folder served (platform::serveProgramFolder)
    };
    std::string_view name; // as typed: "--auto"
    Value value = Value::None;
    // What --help says of it: its entry under "Opções:" in the program's text (docs/man/<program>.txt,
    // help::documentedOption); empty where the entry of its command says it (zulpack).
    std::string_view help = {};
    Kind kind = Kind::Plain;
    std::string_view alias = {}; // another spelling of it ("-h"), or empty
    // The problem a missing value makes; empty: "falta o valor de NAME".
    std::string_view missingValue = {};

    bool spelt(std::string_view word) const { return word == name || (!alias.empty() && word == alias); }
};

// The shared options, the same wherever a program has them.
constexpr Option helpOption(std::string_view help, std::string_view alias = {})
{
    return { "--help", Option::Value::None, help, Option::Kind::Help, alias, {} };
}
constexpr Option versionOption(std::string_view help)
{
    return { "--version", Option::Value::None, help, Option::Kind::Version, {}, {} };
}
constexpr Option folderOption(std::string_view help)
{
    return { "--pasta", Option::Value::NextOrJoined, help, Option::Kind::Folder, {},
        "--pasta pede a pasta do produto" };
}

// A program's table of options (an array of Option; none for a command without options).
class OptionTable {
public:
    OptionTable() = default;
    template <std::size_t N>
    constexpr OptionTable(const Option (&options)[N]) // implicit: a table is its array
        : begin_(options)
        , end_(options + N)
    {
    }
    const Option* begin() const { return begin_; }
    const Option* end() const { return end_; }

private:
    const Option* begin_ = nullptr;
    const Option* end_ = nullptr;
};

// How a program reads its arguments besides its table.
struct Rules {
    // Only the first argument may be an option; it and every argument after it that the option
    // does not take are operands (fbcheck: the locator may look like anything).
    bool firstArgumentOnly = false;
    // An argument that starts with "--", is longer than that and names no option is a usage error
    // (zulpack); otherwise it is an operand like any other (zulweb_scripts, whose leftovers Qt reads).
    bool refuseUnknown = false;
};

// One argument as read: an option of the table (with its value), or an operand.
struct Argument {
    const Option* option = nullptr; // null for an operand
    std::size_t index = 0; // its place among the arguments read (an option's own, not its value's)
    std::string text; // the argument as typed (an option's with its joined value)
    std::optional<std::string> value; // an option's value; none when the arguments ended before it
};

// The arguments of one command line, read against a table, in their order.
class Parsed {
public:
    std::vector<Argument> arguments;
    // The first --help or --version, wherever it stands (also where a value was expected, unless
    // only the first argument counts): it answers before anything else is looked at.
    const Option* answer = nullptr;

    bool has(std::string_view name) const;
    // The values of every occurrence of the option, in order (a missing one left out).
    std::vector<std::string> values(std::string_view name) const;
    std::optional<std::string> last(std::string_view name) const;
    std::vector<std::string> operands() const;
    // Throws the UsageError of an option whose value is missing.
    void requireValues() const;
};

// Reads the arguments (without the program's name) against the table, in one pass. Throws
// UsageError for an unknown option under Rules::refuseUnknown; a missing value is left for
// requireValues() or serveFolder(), so that --help still answers.
Parsed parse(const std::vector<std::string>& args, OptionTable table, Rules rules = {});

// Answers parsed.answer: the help or the version text on `out`, status 0.
int answer(const Parsed& parsed, std::string_view helpText, std::string_view versionText, std::ostream& out);

// Serves the folder of each --pasta in turn; throws UsageError for a --pasta without its folder or
// with one that cannot be served ("--pasta: " and why).
void serveFolder(const Parsed& parsed);

// "PROGRAM: PROBLEM (veja HINT)" on `err`; returns kExitUsage.
int usage(std::ostream& err, std::string_view program, std::string_view problem, std::string_view hint = "--help");

} // namespace zul::cli
