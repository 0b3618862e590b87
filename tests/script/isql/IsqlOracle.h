#pragma once

// Runs an update script the way the update run does (one DBScript, DBTransacao committed at each
// record's end, rolled back when a record fails) and the same text through `isql-fb -bail -q -i`,
// each on a fresh database, and compares what they leave behind: whether the script failed and
// at which statement, the metadata (`isql-fb -x`), the rows of every user table and the values
// of the generators. The runner's side also must leave no transaction or attachment behind.
//
// A tolerant record (its description holds "#") is given to an isql of its own. When it fails,
// both sides roll its work back (isql -bail does; the run itself would commit it, or roll it back
// when the server refuses that commit, which is the run's business and not the runner's) and go on with the next
// record, which a new isql starts with the terminator, AUTODDL and dialect the failed record began with, as the runner
// does.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zul::test {

struct ScriptCase {
    std::string name;
    std::vector<std::string> records; // UTF-8 script texts, run in order like the records of one run
    std::vector<bool> tolerant; // one per record, or empty for none: whether it is tolerant
    bool isTolerant(std::size_t record) const { return record < tolerant.size() && tolerant[record]; }
};

// Where a record failed, in lines of the text given to isql (its isql runs one after the other).
struct Failure {
    std::size_t record = 0;
    std::string message; // the failure's text (isql: its whole output)
    int afterLine = -1; // the line after which the failing statement began (isql: "After line N")
    int atLine = -1; // isql only: "At line N" (the statement's line of the error)
    int lastLine = -1; // runner only: the line where the failing statement ends
};

// One side's outcome.
struct ScriptOutcome {
    bool failed = false; // a record that is not tolerant failed: the case stopped there
    Failure failure; // that record's failure
    std::vector<Failure> tolerated; // the tolerant records that failed, the case going on after each
    std::string metadata; // isql-fb -x, without the lines naming the database
    std::vector<std::string> data; // "TABLE: value|value..." for each row, and "GENERATOR G: n", sorted
    std::string leftovers; // runner only: transactions or attachments left on the server
    bool hung = false; // isql only: still waiting when its time was up (a lock it can never get)
};

struct Comparison {
    bool same = false;
    // isql waited for ever on a lock (its DDL transaction on its own script transaction, say)
    // where the runner's lock wait limit ended the script with the server's message: counted as
    // the same outcome, and told apart by this flag.
    bool isqlHung = false;
    std::string differences; // what differs, for a person to read
    std::string isqlText; // the text isql ran (Windows-1252 bytes)
    ScriptOutcome runner;
    ScriptOutcome isql;
};

Comparison compareWithIsql(const ScriptCase& scriptCase);

// A corpus file: records separated by lines that start with "-- @record"; "-- @record #" begins a
// tolerant record (the first one too, as the file's first line).
ScriptCase loadCorpusFile(const std::filesystem::path& file);

// Firebird's example database script (package firebird3.0-examples) without its CREATE DATABASE,
// cut after each COMMIT into records. Throws zul::Error when the package is not installed.
ScriptCase employeeExample();

class TestDatabase;

// What a database holds, as the comparisons above read it: its metadata (`isql-fb -x`, without
// the lines naming the database) and every row of its user tables with its generators' values.
std::string databaseMetadata(const TestDatabase& database);
std::vector<std::string> databaseData(const TestDatabase& database);

} // namespace zul::test
