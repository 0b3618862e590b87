#pragma once

// What a script statement is, told by its first words (compared without regard to case), and
// so where the runner sends it. The words are those a script tried with isql uses: isql's own
// client commands (SET TERM, SET AUTODDL, SET ECHO, SHOW, EXIT ...) are handled here and never
// reach the server; everything else is SQL for the server.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

enum class StatementKind {
    Transactional, // INSERT, UPDATE, DELETE, SELECT, EXECUTE, WITH, TRUNCATE, MERGE, savepoints and
                   // anything unknown: run in DBTransacao
    Ddl, // CREATE, ALTER, RECREATE, DROP, DECLARE, GRANT, REVOKE, COMMENT, SET GENERATOR,
         // SET STATISTICS INDEX
    Commit, // COMMIT [WORK] [RETAIN [SNAPSHOT] | RETAINING]
    Rollback, // ROLLBACK [WORK] [RETAIN [SNAPSHOT] | RETAINING]
    SetTerm, // SET TERM x (no x: back to ";")
    SetAutoDdl, // SET AUTODDL ON / OFF (or any other word) / nothing (switches it over)
    SetDialect, // SET SQL DIALECT n
    NoEffect, // SET NAMES, SET STATISTICS ON/OFF, SET TRANSACTION, isql's display settings, SHOW, HELP
    EndScript, // EXIT (the rest of the text is left out) and QUIT (the same, after a rollback)
    Unsupported, // CONNECT, CREATE DATABASE, INPUT, SHELL ...: refused with a message of ours
};

struct StatementInfo {
    StatementKind kind = StatementKind::Transactional;
    bool retaining = false; // COMMIT / ROLLBACK RETAINING
    bool rollback = false; // QUIT: the script's work is rolled back first
    bool keepMarkers = false; // savepoints and EXECUTE BLOCK: ":name" is not a parameter here
    bool returnsNoRow = false; // INSERT, UPDATE, DELETE or MERGE without RETURNING
    std::string argument; // SET TERM's terminator, SET AUTODDL's word, SET SQL DIALECT's number,
                          // the statement's name for Unsupported, or the name SHOW TABLE / VIEW shows
    // NoEffect: SHOW TABLE or SHOW VIEW of the object `argument` names ("TABLE", "VIEW"; empty for
    // any other statement). isql -bail stops at one that names no such object.
    std::string shows;
};

StatementInfo classifyStatement(std::string_view statement);

// The runner's refusals, shared with whatever checks a script before it runs so both agree.
// Why a SET TERM terminator is refused (it holds a character that would cut comments or quoted
// text), or nothing when it is accepted.
std::optional<std::string> terminatorFault(const std::string& terminator);
// Why a SET SQL DIALECT number is refused (only 1, 2 and 3 exist), or nothing when it is accepted.
std::optional<std::string> dialectFault(const std::string& argument);
// The refusal of an Unsupported statement, named by StatementInfo::argument.
std::string unsupportedMessage(const std::string& name);

// The words of a statement separated by blanks and line ends (at most `limit`), as written.
std::vector<std::string> firstWords(std::string_view statement, std::size_t limit);

} // namespace zul
