#include "updater/script/StatementClass.h"

#include <optional>
#include <utility>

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

// The tables below are sized by the compiler: a row is added or removed on its own line.
template <std::size_t N> bool matchesAny(const std::string& word, const Option (&options)[N])
{
    for (const Option& option : options) {
        if (matches(word, option))
            return true;
    }
    return false;
}

// Every row names its word (and a shortening is no longer than the word).
template <std::size_t N> constexpr bool wellFormed(const Option (&options)[N])
{
    for (const Option& option : options) {
        if (option.name == nullptr || option.name[0] == '\0')
            return false;
        std::size_t length = 0;
        while (option.name[length] != '\0')
            ++length;
        if (option.shortest > length)
            return false;
    }
    return true;
}

// isql's settings that change only how it prints or how it reacts: nothing to do here.
constexpr Option kDisplaySettings[] = {
    { "STATS", 4 },
    { "COUNT", 0 },
    { "LIST", 0 },
    { "PLAN", 0 },
    { "PLANONLY", 0 },
    { "EXPLAIN", 0 },
    { "BLOBDISPLAY", 4 },
    { "ECHO", 0 },
    { "WIDTH", 0 },
    { "TIME", 0 },
    { "SQLDA_DISPLAY", 0 },
    { "WARNINGS", 7 },
    { "WNG", 0 },
    { "HEADING", 0 },
    { "BAIL", 0 },
    { "MAXROWS", 0 },
    { "ROWCOUNT", 0 },
};
static_assert(wellFormed(kDisplaySettings));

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

namespace {

// The first words of a statement: key(i) the key word a word starts with (SQL), word(i) the
// whole word upper-cased (isql's commands).
struct Words {
    std::vector<std::string> written;

    std::string key(std::size_t i) const { return i < written.size() ? keyword(written[i]) : std::string(); }
    std::string word(std::size_t i) const { return i < written.size() ? upperAscii(written[i]) : std::string(); }
    std::string writtenOr(std::size_t i, const char* absent) const
    {
        return i < written.size() ? written[i] : std::string(absent);
    }
};

StatementInfo statementOf(StatementKind kind, std::string argument = {})
{
    StatementInfo info;
    info.kind = kind;
    info.argument = std::move(argument);
    return info;
}

// isql's client commands, by whole words; these never reach the server.
constexpr Option kNoEffectCommands[] = {
    { "SHOW", 0 },
    { "HELP", 0 },
    { "?", 0 },
    { "OUTPUT", 3 },
    { "BLOBVIEW", 0 },
    { "BLOBDUMP", 0 },
};
static_assert(wellFormed(kNoEffectCommands));
constexpr Option kUnsupportedCommands[] = {
    { "CONNECT", 0 },
    { "RECONNECT", 0 },
    { "SHELL", 0 },
    { "EDIT", 0 },
    { "ADD", 0 },
    { "COPY", 0 },
    { "BATCH", 0 },
    { "INPUT", 2 },
};
static_assert(wellFormed(kUnsupportedCommands));
// The key words that begin a DDL statement (besides SET's).
constexpr Option kDdlWords[] = {
    { "CREATE", 0 },
    { "ALTER", 0 },
    { "RECREATE", 0 },
    { "DROP", 0 },
    { "DECLARE", 0 },
    { "GRANT", 0 },
    { "REVOKE", 0 },
    { "COMMENT", 0 },
};
static_assert(wellFormed(kDdlWords));

// SHOW only prints, but isql -bail stops at a SHOW TABLE or SHOW VIEW (TABLES, VIEWS) of an object
// that does not exist: the name it shows, as isql reads it (upper-cased, or as written between
// double quotes).
StatementInfo showCommand(const Words& words)
{
    StatementInfo info = statementOf(StatementKind::NoEffect);
    const std::string what = words.word(1);
    if (words.written.size() < 3 || !(matches(what, { "TABLES", 5 }) || matches(what, { "VIEWS", 4 })))
        return info;
    info.shows = what[0] == 'T' ? "TABLE" : "VIEW";
    const std::string& name = words.written[2];
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            info.argument += name[i];
            if (name[i] == '"' && name[i + 1] == '"')
                ++i;
        }
    } else {
        info.argument = upperAscii(name);
    }
    return info;
}

// EXIT, QUIT, isql's commands that do nothing here or are refused, and CREATE or DROP of a
// database; nothing for any other statement.
std::optional<StatementInfo> isqlCommand(const Words& words)
{
    const std::string command = words.word(0);
    if (command == "EXIT" || command == "QUIT") {
        StatementInfo info = statementOf(StatementKind::EndScript);
        info.rollback = command == "QUIT";
        return info;
    }
    if (command == "SHOW")
        return showCommand(words);
    if (matchesAny(command, kNoEffectCommands))
        return statementOf(StatementKind::NoEffect);
    if (matchesAny(command, kUnsupportedCommands))
        return statementOf(StatementKind::Unsupported, command);
    const std::string first = words.key(0);
    if ((first == "CREATE" || first == "DROP") && (words.key(1) == "DATABASE" || words.key(1) == "SCHEMA"))
        return statementOf(StatementKind::Unsupported, first + " " + words.key(1));
    return std::nullopt;
}

// SET and its option: isql's settings, and the few that are SQL.
StatementInfo setCommand(const Words& words)
{
    const std::string option = words.word(1);
    // SET BAIL ON is how the runner always goes; OFF (or a bare SET BAIL, which turns it over)
    // would ask it to go on past a failing statement and commit the rest, which it never does.
    if (matches(option, { "BAIL", 0 }) && words.word(2) != "ON")
        return statementOf(StatementKind::Unsupported, std::string(trimEnd("SET BAIL " + words.word(2))));
    if (option.empty() || matchesAny(option, kDisplaySettings) || option == "NAMES"
        || matches(option, { "TRANSACTION", 5 }) || matches(option, { "KEEP_TRAN_PARAMS", 9 }))
        return statementOf(StatementKind::NoEffect);
    if (matches(option, { "TERMINATOR", 4 }))
        return statementOf(StatementKind::SetTerm, words.writtenOr(2, ";"));
    if (matches(option, { "AUTODDL", 4 }))
        return statementOf(StatementKind::SetAutoDdl, words.word(2));
    if (option == "SQL" && words.word(2) == "DIALECT")
        return statementOf(StatementKind::SetDialect, words.writtenOr(3, ""));
    if (option == "BULK_INSERT")
        return statementOf(StatementKind::Unsupported, "SET BULK_INSERT");
    if (option == "GENERATOR")
        return statementOf(StatementKind::Ddl);
    if (option == "STATISTICS") // SET STATISTICS INDEX, or SET STATISTICS ON / OFF
        return statementOf(words.key(2) == "INDEX" ? StatementKind::Ddl : StatementKind::NoEffect);
    return {}; // SET ROLE and the like: the server's to judge
}

// COMMIT or ROLLBACK [WORK] [RETAIN [SNAPSHOT] | RETAINING]; ROLLBACK [WORK] TO [SAVEPOINT] name
// and any other form go to the server.
StatementInfo transactionEnd(const Words& words, const std::string& first)
{
    StatementInfo info;
    std::size_t i = 1;
    if (words.key(i) == "WORK")
        ++i;
    if (first == "ROLLBACK" && words.key(i) == "TO") {
        info.keepMarkers = true;
        return info;
    }
    if (words.key(i) == "RETAINING" || words.key(i) == "RETAIN") {
        info.retaining = true;
        if (words.key(i++) == "RETAIN" && words.key(i) == "SNAPSHOT")
            ++i;
    }
    if (i < words.written.size()) {
        info.retaining = false;
        return info; // another form: the server's to judge
    }
    info.kind = first == "COMMIT" ? StatementKind::Commit : StatementKind::Rollback;
    return info;
}

} // namespace

StatementInfo classifyStatement(std::string_view statement)
{
    const Words words { firstWords(statement, 5) };
    if (auto command = isqlCommand(words))
        return std::move(*command);
    if (words.word(0) == "SET")
        return setCommand(words);

    StatementInfo info;
    const std::string first = words.key(0);
    if (first == "EXECUTE") {
        info.keepMarkers = words.key(1) == "BLOCK";
        return info;
    }
    if (matchesAny(first, kDdlWords))
        return statementOf(StatementKind::Ddl);
    if (first == "SAVEPOINT" || first == "RELEASE") {
        info.keepMarkers = true;
        return info;
    }
    if (first == "COMMIT" || first == "ROLLBACK")
        return transactionEnd(words, first);
    // INSERT, UPDATE, DELETE, SELECT, WITH, TRUNCATE, MERGE and whatever is not named above.
    if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE")
        info.returnsNoRow = !hasWord(statement, "RETURNING");
    return info;
}

} // namespace zul
