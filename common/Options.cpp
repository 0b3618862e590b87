/*
 * Turns a command line into a Parsed list by matching each word against the program's option
 * table, and offers the lookups and error texts built on that list. The calling program runs
 * parse() first, then looks at parsed.answer, and only then lets requireValues() or serveFolder()
 * throw for a missing value. Each Argument keeps a pointer into the caller's Option array, so that
 * array must outlive the Parsed object.
 */
#include "common/Options.h"

#include "common/Platform.h"

namespace zul::cli {
namespace {

const Option* find(OptionTable table, std::string_view word)
{
    for (const Option& option : table) {
        if (option.spelt(word))
            return &option;
    }
    return nullptr;
}

// Takes null, so the result of find() can be passed on unchecked.
bool answers(const Option* option)
{
    return option && (option->kind == Option::Kind::Help || option->kind == Option::Kind::Version);
}

// The option an argument names, with the value joined to it (--pasta=DIR) when it has one.
const Option* named(OptionTable table, std::string_view word, std::optional<std::string>& joined)
{
    if (const Option* option = find(table, word))
        return option;
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos)
        return nullptr;
    // The split is at the first "=", so "--pasta=a=b" gives the value "a=b". "--pasta=" gives an
    // empty value that still counts as present, and parse() then leaves the next argument alone.
    const Option* option = find(table, word.substr(0, equals));
    if (!option || option->value != Option::Value::NextOrJoined)
        return nullptr;
    joined = std::string(word.substr(equals + 1));
    return option;
}

} // namespace

Parsed parse(const std::vector<std::string>& args, OptionTable table, Rules rules)
{
    Parsed parsed;
    const auto noteAnswer = [&](const Option* option) {
        if (!parsed.answer && answers(option))
            parsed.answer = option;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool mayBeOption = !optionsEnded;
        // Set only after mayBeOption was read: under firstArgumentOnly the first word can still be
        // an option, and each later one that is not its value becomes an operand.
        optionsEnded = optionsEnded || rules.firstArgumentOnly;
        std::optional<std::string> joined;
        const Option* option = mayBeOption ? named(table, word, joined) : nullptr;
        if (!option) {
            // A bare "--" passes as an operand, as does "-x". A flag written with a value, such as
            // "--auto=1", matches nothing in named() and is refused here.
            if (rules.refuseUnknown && mayBeOption && word.size() > 2 && word.compare(0, 2, "--") == 0)
                throw UsageError("opção desconhecida: " + word);
            parsed.arguments.push_back({ nullptr, i, word, std::nullopt });
            continue;
        }
        noteAnswer(option);
        Argument argument { option, i, word, std::move(joined) };
        // Stepping i past the value keeps it from being read again as an option or operand. For
        // "--pasta x y", the option has index 0 and value "x", and "y" is the operand at index 2.
        if (option->value != Option::Value::None && !argument.value && i + 1 < args.size()) {
            argument.value = args[++i];
            // --help and --version answer even where a value stands (zulweb_scripts --pasta --help).
            if (!rules.firstArgumentOnly)
                noteAnswer(find(table, *argument.value));
        }
        parsed.arguments.push_back(std::move(argument));
    }
    return parsed;
}

bool Parsed::has(std::string_view name) const
{
    for (const Argument& argument : arguments) {
        if (argument.option && argument.option->name == name)
            return true;
    }
    return false;
}

std::vector<std::string> Parsed::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const Argument& argument : arguments) {
        if (argument.option && argument.option->name == name && argument.value)
            found.push_back(*argument.value);
    }
    return found;
}

// The latest occurrence that has a value wins; one without a value is passed over.
std::optional<std::string> Parsed::last(std::string_view name) const
{
    std::vector<std::string> found = values(name);
    if (found.empty())
        return std::nullopt;
    return std::move(found.back());
}

std::vector<std::string> Parsed::operands() const
{
    std::vector<std::string> found;
    for (const Argument& argument : arguments) {
        if (!argument.option)
            found.push_back(argument.text);
    }
    return found;
}

namespace {

std::string missingValueProblem(const Option& option)
{
    return option.missingValue.empty() ? "falta o valor de " + std::string(option.name)
                                       : std::string(option.missingValue);
}

} // namespace

void Parsed::requireValues() const
{
    for (const Argument& argument : arguments) {
        if (argument.option && argument.option->value != Option::Value::None && !argument.value)
            throw UsageError(missingValueProblem(*argument.option));
    }
}

int answer(const Parsed& parsed, std::string_view helpText, std::string_view versionText, std::ostream& out)
{
    // Without an answer, the help text is printed.
    out << (parsed.answer && parsed.answer->kind == Option::Kind::Version ? versionText : helpText);
    return 0;
}

void serveFolder(const Parsed& parsed)
{
    for (const Argument& argument : parsed.arguments) {
        if (!argument.option || argument.option->kind != Option::Kind::Folder)
            continue;
        if (!argument.value)
            throw UsageError(missingValueProblem(*argument.option));
        // Any standard exception becomes a UsageError prefixed with the option's name, so callers
        // handle one type for every bad --pasta.
        try {
            platform::serveProgramFolder(*argument.value);
        } catch (const std::exception& error) {
            throw UsageError(std::string(argument.option->name) + ": " + error.what());
        }
    }
}

int usage(std::ostream& err, std::string_view program, std::string_view problem, std::string_view hint)
{
    err << program << ": " << problem << " (veja " << hint << ")\n";
    return kExitUsage;
}

} // namespace zul::cli
