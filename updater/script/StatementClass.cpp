#include "updater/script/StatementClass.h"

#include <array>

#include "common/Text.h"
#include "updater/script/SqlText.h"

namespace zul {

namespace {

// The key word a written word stands for: its leading name characters, upper-cased, so that
// "select*" still reads as SELECT.
std::string keyword(std::string_view word)
{
    std::size_t n = 0;
    while (n < word.size() && isSqlNameChar(word[n]))
        ++n;
    return upperAscii(word.substr(0, n));
}

// A word of isql's command table: the whole word, or, where isql allows it, a shortening of at
// least `shortest` letters ("SET TERM" for SET TERMINATOR, "SET AUTO" for SET AUTODDL).
struct Option {
    const char* name;
    std::size_t shortest; // 0: only the whole word
};

bool matches(const std::string& word, const Option& option)
{
    const std::string_view name(option.name);
    if (option.shortest == 0)
        return word == name;
    return word.size() >= option.shortest && word.size() <= name.size() && name.substr(0, word.size()) == word;
}

template <std::size_t N>
bool matchesAny(const std::string& word, const std::array<Option, N>& options)
{
    for (const Option& option : options) {
        if (matches(word, option))
            return true;
    }
    return false;
}

// isql's settings that change only how it prints or how it reacts: nothing to do here.
const std::array<Option, 17> kDisplaySettings = {{
    {"STATS", 4},
    {"COUNT", 0},
    {"LIST", 0},
    {"PLAN", 0},
    {"PLANONLY", 0},
    {"EXPLAIN", 0},
    {"BLOBDISPLAY", 4},
    {"ECHO", 0},
    {"WIDTH", 0},
    {"TIME", 0},
    {"SQLDA_DISPLAY", 0},
    {"WARNINGS", 7},
    {"WNG", 0},
    {"HEADING", 0},
    {"BAIL", 0},
    {"MAXROWS", 0},
    {"ROWCOUNT", 0},
}};

// Whether the word appears anywhere in the text as a whole word (quoted text included: a false
// "yes" only costs the quick path).
bool hasWord(std::string_view text, std::string_view word)
{
    const std::string upperText = upperAscii(text);
    for (std::size_t at = upperText.find(word); at != std::string::npos; at = upperText.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isSqlNameChar(upperText[at - 1]);
        const std::size_t end = at + word.size();
        if (startsWord && (end >= upperText.size() || !isSqlNameChar(upperText[end])))
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> terminatorFault(const std::string& terminator)
{
    // The characters isql refuses in a terminator: they would cut comments and quoted text.
    if (terminator.find_first_of("\r\n-*/'\"") != std::string::npos)
        return "SET TERM: terminador inválido: " + terminator;
    return std::nullopt;
}

std::optional<std::string> dialectFault(const std::string& argument)
{
    if (argument != "1" && argument != "2" && argument != "3")
        return "SET SQL DIALECT: dialeto inválido: " + argument;
    return std::nullopt;
}

std::string unsupportedMessage(const std::string& name)
{
    return "Comando não suportado em scripts de atualização: " + name;
}

std::vector<std::string> firstWords(std::string_view statement, std::size_t limit)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (words.size() < limit) {
        while (pos < statement.size() && isSqlSpace(statement[pos]))
            ++pos;
        if (pos >= statement.size())
            break;
        std::size_t end = pos;
        while (end < statement.size() && !isSqlSpace(statement[end]))
            ++end;
        words.emplace_back(statement.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

StatementInfo classifyStatement(std::string_view statement)
{
    const std::vector<std::string> words = firstWords(statement, 5);
    // key(i): the key word a word starts with (SQL); word(i): the whole word (isql's commands).
    const auto key = [&words](std::size_t i) { return i < words.size() ? keyword(words[i]) : std::string(); };
    const auto word = [&words](std::size_t i) { return i < words.size() ? upperAscii(words[i]) : std::string(); };

    StatementInfo info;
    const auto as = [&info](StatementKind kind, std::string argument = {}) {
        info.kind = kind;
        info.argument = std::move(argument);
        return info;
    };
    const std::string first = key(0);

    // isql's client commands, by whole words.
    const std::string command = word(0);
    if (command == "EXIT" || command == "QUIT") {
        info.rollback = command == "QUIT";
        return as(StatementKind::EndScript);
    }
    if (command == "SHOW" || command == "HELP" || command == "?" || matches(command, {"OUTPUT", 3}) ||
        command == "BLOBVIEW" || command == "BLOBDUMP")
        return as(StatementKind::NoEffect);
    if (command == "CONNECT" || command == "RECONNECT" || command == "SHELL" || command == "EDIT" ||
        command == "ADD" || command == "COPY" || command == "BATCH" || matches(command, {"INPUT", 2}))
        return as(StatementKind::Unsupported, command);
    if ((first == "CREATE" || first == "DROP") && (key(1) == "DATABASE" || key(1) == "SCHEMA"))
        return as(StatementKind::Unsupported, first + " " + key(1));

    if (command == "SET") {
        const std::string option = word(1);
        if (option.empty() || matchesAny(option, kDisplaySettings) || option == "NAMES" ||
            matches(option, {"TRANSACTION", 5}) || matches(option, {"KEEP_TRAN_PARAMS", 9}))
            return as(StatementKind::NoEffect);
        if (matches(option, {"TERMINATOR", 4}))
            return as(StatementKind::SetTerm, words.size() > 2 ? words[2] : std::string(";"));
        if (matches(option, {"AUTODDL", 4}))
            return as(StatementKind::SetAutoDdl, word(2));
        if (option == "SQL" && word(2) == "DIALECT")
            return as(StatementKind::SetDialect, words.size() > 3 ? words[3] : std::string());
        if (option == "BULK_INSERT")
            return as(StatementKind::Unsupported, "SET BULK_INSERT");
        if (option == "GENERATOR")
            return as(StatementKind::Ddl);
        if (option == "STATISTICS") {
            if (key(2) == "INDEX")
                return as(StatementKind::Ddl);
            return as(StatementKind::NoEffect); // SET STATISTICS ON / OFF
        }
        return info; // SET ROLE and the like: the server's to judge
    }

    if (first == "EXECUTE") {
        info.keepMarkers = key(1) == "BLOCK";
        return info;
    }
    if (first == "CREATE" || first == "ALTER" || first == "RECREATE" || first == "DROP" || first == "DECLARE" ||
        first == "GRANT" || first == "REVOKE" || first == "COMMENT")
        return as(StatementKind::Ddl);
    if (first == "SAVEPOINT" || first == "RELEASE") {
        info.keepMarkers = true;
        return info;
    }
    if (first == "COMMIT" || first == "ROLLBACK") {
        std::size_t i = 1;
        if (key(i) == "WORK")
            ++i;
        if (first == "ROLLBACK" && key(i) == "TO") { // ROLLBACK [WORK] TO [SAVEPOINT] name
            info.keepMarkers = true;
            return info;
        }
        if (key(i) == "RETAINING" || key(i) == "RETAIN") {
            info.retaining = true;
            if (key(i++) == "RETAIN" && key(i) == "SNAPSHOT")
                ++i;
        }
        if (i < words.size()) {
            info.retaining = false;
            return info; // another form: the server's to judge
        }
        return as(first == "COMMIT" ? StatementKind::Commit : StatementKind::Rollback);
    }
    // INSERT, UPDATE, DELETE, SELECT, WITH, TRUNCATE, MERGE and whatever is not named above.
    if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE")
        info.returnsNoRow = !hasWord(statement, "RETURNING");
    return info;
}

} // namespace zul
