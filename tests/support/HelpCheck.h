#pragma once

// A program's --help, its guide's table of exit statuses and a service unit, checked against the
// program's tables of options and exit statuses (common/Options.h, common/ProgramHelp.h): each
// check returns what disagrees, one line each, and nothing when they agree.

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "common/Options.h"
#include "common/ProgramHelp.h"

namespace zul::test {

struct HelpSectionEntry {
    std::string term;
    std::string text;
};

// The entries of a section of a --help text ("Opções:"), read as docs/man/progdoc.py reads them: an
// entry "  TERM  TEXT" at two blanks, the lines indented further continue its text (joined by one
// blank), up to a blank line or a line at the left margin.
inline std::vector<HelpSectionEntry> helpSection(const std::string& help, const std::string& heading)
{
    std::vector<HelpSectionEntry> entries;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line) && line != heading) { }
    while (std::getline(lines, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent == 0)
            break;
        const std::string body = line.substr(indent);
        if (indent == 2) {
            const std::size_t gap = body.find("  ");
            const std::size_t text = gap == std::string::npos ? std::string::npos : body.find_first_not_of(' ', gap);
            entries.push_back({ body.substr(0, gap), text == std::string::npos ? "" : body.substr(text) });
        } else if (!entries.empty()) {
            entries.back().text += (entries.back().text.empty() ? "" : " ") + body;
        }
    }
    return entries;
}

// The codes a term lists: "129, 130, 143" -> 129 130 143; a part that is no number is -1.
inline std::vector<int> codesOf(const std::string& term)
{
    std::vector<int> codes;
    std::istringstream parts(term);
    for (std::string part; std::getline(parts, part, ',');) {
        const std::size_t first = part.find_first_not_of(' ');
        const std::string number = first == std::string::npos ? "" : part.substr(first);
        const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        codes.push_back(digits && number.size() < 6 ? std::stoi(number) : -1);
    }
    return codes;
}

inline std::string codeList(const std::vector<int>& codes)
{
    std::string text;
    for (const int code : codes)
        text += (text.empty() ? "" : " ") + std::to_string(code);
    return text;
}

template <std::size_t N> std::vector<int> codesOf(const ExitStatus (&table)[N])
{
    std::vector<int> codes;
    for (const ExitStatus& status : table)
        codes.push_back(status.code);
    return codes;
}

// The help's "Códigos de saída:" against the table: the same codes in the same order, each with
// the table's meaning.
template <std::size_t N>
std::vector<std::string> exitStatusDisagreements(const ExitStatus (&table)[N], const std::string& help)
{
    std::vector<std::string> problems;
    std::vector<int> helpCodes;
    for (const HelpSectionEntry& entry : helpSection(help, "Códigos de saída:")) {
        for (const int code : codesOf(entry.term)) {
            helpCodes.push_back(code);
            for (const ExitStatus& status : table) {
                if (status.code == code && status.meaning != entry.text)
                    problems.push_back(std::to_string(code) + " (" + std::string(status.name) + "): the help says \""
                        + entry.text + "\", the table \"" + std::string(status.meaning) + "\"");
            }
        }
    }
    if (helpCodes != codesOf(table))
        problems.push_back("the help lists " + codeList(helpCodes) + ", the table " + codeList(codesOf(table)));
    return problems;
}

// The help's "Opções:" against the table: an entry for each option, with the table's help, and
// an option for each entry.
template <std::size_t N>
std::vector<std::string> optionDisagreements(const cli::Option (&table)[N], const std::string& help)
{
    std::vector<std::string> problems;
    const std::vector<HelpSectionEntry> entries = helpSection(help, "Opções:");
    for (const cli::Option& option : table) {
        const HelpSectionEntry* found = nullptr;
        for (const HelpSectionEntry& entry : entries) {
            if (entry.term.substr(0, entry.term.find(' ')) == option.name)
                found = &entry;
        }
        if (!found)
            problems.push_back(std::string(option.name) + ": no entry under Opções:");
        else if (found->text != option.help)
            problems.push_back(std::string(option.name) + ": the help says \"" + found->text + "\", the table \""
                + std::string(option.help) + "\"");
    }
    for (const HelpSectionEntry& entry : entries) {
        bool known = false;
        for (const cli::Option& option : table)
            known = known || entry.term.substr(0, entry.term.find(' ')) == option.name;
        if (!known)
            problems.push_back(entry.term + ": an entry under Opções: with no option in the table");
    }
    return problems;
}

// The first column of the Markdown table whose header is the line `anchor`, or the first after
// it, each cell's codes in turn.
inline std::vector<int> guideTableCodes(const std::string& markdown, const std::string& anchor)
{
    std::vector<int> codes;
    std::istringstream lines(markdown);
    std::string line;
    while (std::getline(lines, line) && line != anchor) { }
    // The anchor is the table's header, or a line above it.
    while (line.rfind('|', 0) != 0 && std::getline(lines, line)) { }
    std::getline(lines, line); // the header's rule, |---|---|
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        const std::vector<int> cell = codesOf(line.substr(2, line.find(" |", 1) - 2));
        codes.insert(codes.end(), cell.begin(), cell.end());
    }
    return codes;
}

// The values of a key in a unit file ("SuccessExitStatus="), one per line that sets it.
inline std::vector<std::string> unitValues(const std::string& unit, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

} // namespace zul::test
