#pragma once

#include <stdexcept>
#include <string_view>

// What a program's --help says, as tables the program is checked against: its exit statuses, and
// the help of its options (common/Options.h). docs/man/progdoc.py makes, from docs/man/<program>.txt, the
// entries of the help's "Opções:" (kOptionHelp) and "Códigos de saída:" (kExitStatusHelp)
// sections: { term, text }, the term as written at the left ("--pasta PASTA", "129, 130, 143"),
// the text its lines joined by one blank.
namespace zul {

// One exit status of a program, a row of the program's table kExitStatuses (in its Usage.h). The
// tests check the help's "Códigos de saída:", the guide's table of statuses and, for
// zulweb_scripts, the systemd unit's SuccessExitStatus= against the table.
struct ExitStatus {
    // What a service unit running the program should call it.
    enum class Unit { Success, Failure };

    int code;
    std::string_view name; // the constant the code returns it by ("kExitBusy")
    std::string_view meaning; // its entry under "Códigos de saída:", as --help says it
    Unit unit;
};

namespace help {

// Whether a help entry's term ("5", "129, 130, 143") lists the code.
constexpr bool listsCode(std::string_view term, int code)
{
    while (!term.empty()) {
        const std::size_t comma = term.find(',');
        std::string_view number = term.substr(0, comma);
        while (!number.empty() && number.front() == ' ')
            number.remove_prefix(1);
        int value = 0;
        bool digits = !number.empty();
        for (const char c : number) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (digits && value == code)
            return true;
        term = comma == std::string_view::npos ? std::string_view() : term.substr(comma + 1);
    }
    return false;
}

// The text of the entry whose term lists the code. Only ever evaluated while compiling: a status
// without its entry under "Códigos de saída:" does not build.
template <typename Entry, std::size_t N>
constexpr std::string_view documentedStatus(const Entry (&entries)[N], int code)
{
    for (const Entry& entry : entries) {
        if (listsCode(entry.term, code))
            return entry.text;
    }
    throw std::logic_error("an exit status without its entry under \"Códigos de saída:\"");
}

// The text of the entry of the option ("--pasta" for "--pasta PASTA"). Only ever evaluated while
// compiling: an option without its entry under "Opções:" does not build.
template <typename Entry, std::size_t N>
constexpr std::string_view documentedOption(const Entry (&entries)[N], std::string_view name)
{
    for (const Entry& entry : entries) {
        const std::string_view term = entry.term;
        if (term.substr(0, term.find(' ')) == name)
            return entry.text;
    }
    throw std::logic_error("an option without its entry under \"Opções:\"");
}

} // namespace help
} // namespace zul
