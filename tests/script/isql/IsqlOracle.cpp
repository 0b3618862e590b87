#include "tests/script/isql/IsqlOracle.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/firebird/FbClient.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"
#include "updater/script/ScriptSplitter.h"
#include "updater/script/StatementClass.h"

namespace zul::test {
namespace {

const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";
// Seconds the runner waits for a lock here, and how long isql may take before it counts as hung.
const int kLockWait = 5;
const int kIsqlSeconds = 60;

// The file's bytes; empty when it is missing.
std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one of the machine's programs (by its POSIX path; under Wine the Linux one) with the owner's
// login in its environment (never on its command line); returns its exit status, 128 + the signal
// when one ended it (137: still running after kIsqlSeconds, and killed), and puts its standard
// output and error in `output`.
int runCommand(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& outputFile, std::string& output)
{
    ChildProcess::Options options;
    options.program = hostProgram(program);
    options.arguments = arguments;
    options.environment = { { "ISC_USER", kUser }, { "ISC_PASSWORD", kPassword } };
    options.output = outputFile;
    int status = -1;
    {
        ChildProcess process(options);
        if (!process.waitForExit(std::chrono::seconds(kIsqlSeconds))) {
            process.signal(SIGKILL);
            process.waitForExit(std::chrono::seconds(10));
        }
        if (process.exited())
            status = process.exitCode();
        else if (process.termSignal() != 0)
            status = 128 + process.termSignal();
    }
    output = fileText(outputFile);
    return status;
}

// The standard output of one of the machine's programs run to its end; empty when it fails.
std::string programOutput(const std::string& program, const std::vector<std::string>& arguments)
{
    const TempDir folder;
    std::string output;
    ChildProcess::Options options;
    options.program = hostProgram(program);
    options.arguments = arguments;
    options.output = folder / "output";
    options.errors = folder / "errors";
    ChildProcess process(options);
    if (!process.waitForExit(std::chrono::seconds(kIsqlSeconds)) || !process.exited() || process.exitCode() != 0)
        return {};
    return fileText(folder / "output");
}

// Lines before an offset as isql counts them: it reads with fgets and counts each CR and LF at
// a line's end, so a CR LF line counts twice.
std::size_t linesBefore(const std::string& text, std::size_t offset)
{
    std::size_t lines = 0;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            ++lines;
    }
    return lines;
}

// The client settings a record starts with, which the runner carries over from the record before.
struct ClientSettings {
    std::string terminator = ";";
    bool autoDdl = true;
    int dialect = 3;
};

// The settings after a record that runs to its end, from its text alone.
ClientSettings settingsAfter(const std::string& record, ClientSettings settings)
{
    ScriptSplitter splitter(record, settings.terminator);
    try {
        while (const auto statement = splitter.next()) {
            const StatementInfo info = classifyStatement(*statement);
            if (info.kind == StatementKind::SetTerm) {
                settings.terminator = info.argument; // the splitter follows it itself
            } else if (info.kind == StatementKind::SetAutoDdl) {
                settings.autoDdl = info.argument.empty() ? !settings.autoDdl : info.argument == "ON";
            } else if (info.kind == StatementKind::SetDialect && !dialectFault(info.argument)) {
                settings.dialect = info.argument[0] - '0';
            } else if (info.kind == StatementKind::EndScript) {
                break;
            }
        }
    } catch (const Error&) {
        // an unclosed comment ends the text
    }
    return settings;
}

std::string quotedName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

fb::Attachment::Options ownerOptions()
{
    fb::Attachment::Options options;
    options.user = kUser;
    options.password = kPassword;
    options.charset = "WIN1252";
    return options;
}

std::vector<std::vector<std::optional<std::string>>> queryAll(fb::Transaction& transaction, const std::string& sql)
{
    std::vector<std::vector<std::optional<std::string>>> rows;
    fb::Statement statement(transaction, sql);
    statement.execute();
    while (auto row = statement.fetchRowAsText())
        rows.push_back(std::move(*row));
    return rows;
}

// Every row of every user table and the value of every user generator, as sorted text.
std::vector<std::string> dumpData(const std::string& locator)
{
    std::vector<std::string> data;
    fb::Attachment attachment(fbClient(), locator, ownerOptions());
    fb::Transaction transaction(attachment);
    transaction.start();
    const auto tables = queryAll(transaction,
        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
    for (const auto& table : tables) {
        const std::string name = *table[0];
        const auto columns = queryAll(transaction,
            "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$DIMENSIONS "
            "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F "
            "ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = "
                + fb::quotedLiteral(name) + " ORDER BY RF.RDB$FIELD_POSITION");
        std::string select;
        for (const auto& column : columns) {
            if (column[2]) // arrays are left out
                continue;
            std::string expression = quotedName(*column[0]);
            if (column[1] && *column[1] == "261")
                expression = "CAST(SUBSTRING(" + expression + " FROM 1 FOR 4000) AS VARCHAR(4000))";
            select += (select.empty() ? "" : ", ") + expression;
        }
        if (select.empty())
            select = "1";
        for (const auto& row : queryAll(transaction, "SELECT " + select + " FROM " + quotedName(name))) {
            std::string line = name + ":";
            for (const auto& value : row)
                line += "|" + (value ? *value : std::string("<null>"));
            data.push_back(std::move(line));
        }
    }
    const auto generators = queryAll(transaction,
        "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    for (const auto& generator : generators) {
        const auto value
            = queryAll(transaction, "SELECT GEN_ID(" + quotedName(*generator[0]) + ", 0) FROM RDB$DATABASE");
        data.push_back("GENERATOR " + *generator[0] + ": " + value.at(0).at(0).value_or("<null>"));
    }
    transaction.commit();
    std::sort(data.begin(), data.end());
    return data;
}

std::string extractMetadata(const TestDatabase& database)
{
    std::string output;
    const int rc
        = runCommand("/usr/bin/isql-fb", { "-x", database.locator() }, database.root() + "/extract.txt", output);
    std::istringstream lines(output);
    std::string line;
    std::string metadata = rc == 0 ? "" : "isql-fb -x failed\n";
    while (std::getline(lines, line)) {
        if (line.find(database.path()) == std::string::npos)
            metadata += line + "\n";
    }
    return metadata;
}

// Attachments and transactions of other attachments than the one asking (the runner's).
std::string leftovers(TestDatabase& database, bool attachmentExpected)
{
    const std::string others = "A.MON$SYSTEM_FLAG = 0 AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
    const std::string transactions = database.queryValue(
        "SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID "
        "WHERE "
        + others);
    const std::string attachments = database.queryValue("SELECT COUNT(*) FROM MON$ATTACHMENTS A WHERE " + others);
    std::string found;
    if (transactions != "0")
        found += transactions + " transaction(s) open; ";
    if (attachments != (attachmentExpected ? "1" : "0"))
        found += attachments + " attachment(s); ";
    return found;
}

// The text given to isql: the records one after the other, each followed by a terminator for a
// last statement written without one and the commit the run makes at each record's end. A
// tolerant record gets an isql of its own, and so do the records after it; each isql but the first
// is first given the settings in force, on lines of their own so the line numbers do not depend on
// them.
struct IsqlRun {
    std::size_t first = 0; // its records
    std::size_t end = 0;
    bool tolerant = false; // one tolerant record
    int firstLine = 1; // where its text begins in all the text given to isql
};

struct IsqlLayout {
    std::vector<IsqlRun> runs;
    std::vector<int> recordFirstLine; // 1-based line of each record's first line
    std::vector<int> commitLine; // the line of the COMMIT after each record
};

const int kSettingsLines = 4;

// Ends with a whole statement, so isql begins reading the record's first statement at its first line.
std::string settingsText(const ClientSettings& settings)
{
    const std::string& term = settings.terminator;
    return "-- a new isql-fb from here, with the settings handed on\n"
        + (term == ";" ? std::string("-- the terminator stays ;\n") : "SET TERM " + term + " ;\n") + "SET SQL DIALECT "
        + std::to_string(settings.dialect) + term + "\n" + "SET AUTODDL " + (settings.autoDdl ? "ON" : "OFF") + term
        + "\n";
}

std::string recordText(const std::string& record, const std::string& terminator)
{
    return record + "\n" + terminator + "\nCOMMIT" + terminator + "\n";
}

IsqlLayout isqlLayout(const ScriptCase& scriptCase)
{
    IsqlLayout layout;
    int line = 1;
    for (std::size_t i = 0; i < scriptCase.records.size(); ++i) {
        const bool tolerant = scriptCase.isTolerant(i);
        if (layout.runs.empty() || tolerant || layout.runs.back().tolerant) {
            if (!layout.runs.empty())
                line += kSettingsLines;
            layout.runs.push_back({ i, i, tolerant, layout.runs.empty() ? 1 : line - kSettingsLines });
        }
        layout.runs.back().end = i + 1;
        layout.recordFirstLine.push_back(line);
        const std::string text = recordText(scriptCase.records[i], ";");
        line += static_cast<int>(linesBefore(text, text.size()));
        layout.commitLine.push_back(line - 1);
    }
    return layout;
}

ScriptOutcome runRunner(const ScriptCase& scriptCase, const IsqlLayout& layout, TestDatabase& database)
{
    ScriptOutcome outcome;
    {
        ScriptConnection connection(fbClient(), kUser, kPassword, kLockWait);
        connection.connect(database.locator());
        DBScript runner(connection);
        for (std::size_t i = 0; i < scriptCase.records.size(); ++i) {
            const std::string& record = scriptCase.records[i];
            Failure failure;
            failure.record = i;
            bool failed = false;
            try {
                runner.ExecuteScript(record);
            } catch (const std::exception& error) {
                failed = true;
                failure.message = error.what();
                // isql has read the whole line holding the terminator before the statement.
                const auto throughLine = [&record](std::size_t offset) {
                    const std::size_t lineEnd = record.find('\n', offset);
                    if (lineEnd == std::string::npos) // the line end comes after the record
                        return static_cast<int>(linesBefore(record, record.size())) + 1;
                    return static_cast<int>(linesBefore(record, lineEnd + 1));
                };
                const int before = layout.recordFirstLine[i] - 1;
                const std::size_t start = runner.lastStatementStart();
                failure.afterLine = before + (start == 0 ? 0 : throughLine(start));
                failure.lastLine
                    = before + throughLine(runner.lastStatementEnd() == 0 ? 0 : runner.lastStatementEnd() - 1);
            }
            if (!failed) {
                // The run's commit at the record's end stands for isql's COMMIT line after it.
                try {
                    connection.commitWork();
                } catch (const std::exception& error) {
                    failed = true;
                    failure.message = error.what();
                    failure.afterLine = layout.commitLine[i] - 1;
                    failure.lastLine = layout.commitLine[i];
                }
            }
            if (failed)
                connection.rollbackWork();
            outcome.leftovers += leftovers(database, true);
            if (!failed)
                continue;
            if (scriptCase.isTolerant(i)) {
                outcome.tolerated.push_back(failure);
                continue;
            }
            outcome.failed = true;
            outcome.failure = failure;
            break;
        }
    }
    outcome.leftovers += leftovers(database, false);
    return outcome;
}

// Gives the text to one isql after another as the layout says; `text` receives all of it, the
// isql runs that never came (after a failure that stops the case) included.
ScriptOutcome runIsql(const ScriptCase& scriptCase, const IsqlLayout& layout, TestDatabase& database, std::string& text)
{
    ScriptOutcome outcome;
    ClientSettings settings;
    bool stopped = false;
    for (std::size_t k = 0; k < layout.runs.size(); ++k) {
        const IsqlRun& run = layout.runs[k];
        const ClientSettings start = settings;
        std::string runText = k == 0 ? std::string() : settingsText(settings);
        for (std::size_t i = run.first; i < run.end; ++i) {
            settings = settingsAfter(scriptCase.records[i], settings);
            runText += recordText(scriptCase.records[i], settings.terminator);
        }
        text += runText;
        if (stopped)
            continue;
        const std::filesystem::path input = database.root() + "/script" + std::to_string(k + 1) + ".sql";
        // isql sends the file's bytes as they are: the Windows-1252 text the runner sends.
        std::ofstream(input, std::ios::binary) << utf8ToAnsi(runText);
        std::string output;
        const int rc = runCommand("/usr/bin/isql-fb", { "-bail", "-q", "-i", hostPath(input), database.locator() },
            database.root() + "/isql.txt", output);
        if (rc == 0)
            continue;
        if (rc == 137) {
            outcome.hung = true;
            stopped = true;
            continue;
        }
        Failure failure;
        failure.message = output;
        std::smatch match;
        if (std::regex_search(output, match, std::regex("After line ([0-9]+) in file")))
            failure.afterLine = run.firstLine - 1 + std::stoi(match[1]);
        else if (std::regex_search(output, match, std::regex("At line ([0-9]+) in file")))
            failure.atLine = run.firstLine - 1 + std::stoi(match[1]);
        const int line = failure.afterLine >= 0 ? failure.afterLine + 1 : failure.atLine;
        failure.record = run.first;
        for (std::size_t i = run.first; i < run.end; ++i) {
            if (layout.recordFirstLine[i] <= line)
                failure.record = i;
        }
        if (run.tolerant) {
            // The next isql starts with the settings this record began with.
            outcome.tolerated.push_back(failure);
            settings = start;
            continue;
        }
        outcome.failed = true;
        outcome.failure = failure;
        stopped = true;
    }
    return outcome;
}

// Whether both sides' failure of a record began at the same statement. isql names the line after
// which the failing statement began, or the line of the error inside it (its own count, one past
// the statement's line).
void compareFailures(const std::string& what, const Failure& ours, const Failure& theirs, std::string& differences)
{
    if (theirs.afterLine >= 0 && theirs.afterLine != ours.afterLine)
        differences += what + ": the runner's began after line " + std::to_string(ours.afterLine)
            + ", isql's after line " + std::to_string(theirs.afterLine) + "\n";
    if (theirs.atLine >= 0 && (theirs.atLine <= ours.afterLine || theirs.atLine > ours.lastLine + 1))
        differences += what + ": the runner's spans lines " + std::to_string(ours.afterLine + 1) + " to "
            + std::to_string(ours.lastLine) + ", isql's error is at line " + std::to_string(theirs.atLine) + "\n";
}

std::string recordList(const std::vector<Failure>& failures)
{
    std::string list;
    for (const Failure& failure : failures)
        list += (list.empty() ? "" : ", ") + std::to_string(failure.record + 1);
    return list.empty() ? "none" : list;
}

void compareLists(const std::string& what, const std::vector<std::string>& runner, const std::vector<std::string>& isql,
    std::string& differences)
{
    if (runner == isql)
        return;
    differences += what + " differ:\n";
    for (const std::string& line : runner) {
        if (!std::binary_search(isql.begin(), isql.end(), line))
            differences += "  only after the runner: " + line + "\n";
    }
    for (const std::string& line : isql) {
        if (!std::binary_search(runner.begin(), runner.end(), line))
            differences += "  only after isql:       " + line + "\n";
    }
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

} // namespace

Comparison compareWithIsql(const ScriptCase& scriptCase)
{
    Comparison comparison;
    const IsqlLayout layout = isqlLayout(scriptCase);

    TestDatabase runnerDatabase;
    TestDatabase isqlDatabase;
    comparison.runner = runRunner(scriptCase, layout, runnerDatabase);
    comparison.isql = runIsql(scriptCase, layout, isqlDatabase, comparison.isqlText);
    comparison.runner.metadata = extractMetadata(runnerDatabase);
    comparison.isql.metadata = extractMetadata(isqlDatabase);
    for (auto [outcome, database] :
        { std::pair { &comparison.runner, &runnerDatabase }, std::pair { &comparison.isql, &isqlDatabase } }) {
        // Now and then the server still knows a table by its old columns for a moment after
        // the commit that changed them: a second look settles it.
        for (int attempt = 1;; ++attempt) {
            try {
                outcome->data = dumpData(database->locator());
                break;
            } catch (const std::exception& error) {
                if (attempt == 3) {
                    outcome->data = { std::string("rows could not be read: ") + error.what() };
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
    }

    std::string& differences = comparison.differences;
    const ScriptOutcome& ours = comparison.runner;
    const ScriptOutcome& theirs = comparison.isql;
    if (theirs.hung) {
        // isql never ends such a script; the runner must end it, failing on the lock.
        comparison.isqlHung = true;
        const Failure* last = ours.failed ? &ours.failure : ours.tolerated.empty() ? nullptr : &ours.tolerated.back();
        if (!last
            || (last->message.find("deadlock") == std::string::npos && last->message.find("lock") == std::string::npos))
            differences += "isql hung on a lock; the runner "
                + (last ? "failed with: " + last->message : std::string("ran to the end")) + "\n";
        if (!ours.leftovers.empty())
            differences += "left on the server by the runner: " + ours.leftovers + "\n";
        comparison.same = differences.empty();
        return comparison;
    }
    const std::string oursSkipped = recordList(ours.tolerated);
    const std::string theirsSkipped = recordList(theirs.tolerated);
    if (oursSkipped != theirsSkipped) {
        differences += "tolerant records that failed: the runner's " + oursSkipped + ", isql's " + theirsSkipped + "\n";
    } else {
        for (std::size_t i = 0; i < ours.tolerated.size(); ++i)
            compareFailures("failing statement of tolerant record " + std::to_string(ours.tolerated[i].record + 1),
                ours.tolerated[i], theirs.tolerated[i], differences);
    }
    if (ours.failed != theirs.failed)
        differences += std::string("the runner ") + (ours.failed ? "failed" : "ran to the end") + ", isql "
            + (theirs.failed ? "failed" : "ran to the end") + "\n";
    else if (ours.failed)
        compareFailures("failing statement", ours.failure, theirs.failure, differences);
    if (const char* keep = std::getenv("ZUL_ISQL_KEEP"); keep && *keep) {
        // For a person looking into a difference: both extracts and the text isql ran.
        std::ofstream(std::string(keep) + "/runner.ddl", std::ios::binary) << ours.metadata;
        std::ofstream(std::string(keep) + "/isql.ddl", std::ios::binary) << theirs.metadata;
        std::ofstream(std::string(keep) + "/script.sql", std::ios::binary) << comparison.isqlText;
    }
    if (ours.metadata != theirs.metadata) {
        std::vector<std::string> a = lines(ours.metadata);
        std::vector<std::string> b = lines(theirs.metadata);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        compareLists("metadata", a, b, differences);
        if (a == b)
            differences += "metadata differ in order\n";
    }
    compareLists("rows", ours.data, theirs.data, differences);
    if (!ours.leftovers.empty())
        differences += "left on the server by the runner: " + ours.leftovers + "\n";
    comparison.same = differences.empty();
    if (!comparison.same) {
        for (const Failure& failure : ours.tolerated)
            differences
                += "runner, tolerant record " + std::to_string(failure.record + 1) + ": " + failure.message + "\n";
        for (const Failure& failure : theirs.tolerated)
            differences
                += "isql, tolerant record " + std::to_string(failure.record + 1) + ": " + failure.message + "\n";
        differences += "runner: " + (ours.failed ? ours.failure.message : std::string("no failure")) + "\n";
        differences += "isql: " + (theirs.failed ? theirs.failure.message : std::string("no failure")) + "\n";
    }
    return comparison;
}

ScriptCase loadCorpusFile(const std::filesystem::path& file)
{
    ScriptCase scriptCase;
    scriptCase.name = file.filename().string();
    std::string record;
    bool tolerant = false;
    bool started = false; // a record is being read
    const auto add = [&scriptCase, &record, &tolerant] {
        scriptCase.records.push_back(record);
        scriptCase.tolerant.push_back(tolerant);
    };
    std::istringstream in(fileText(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("-- @record", 0) == 0) {
            if (started)
                add();
            record.clear();
            tolerant = line.find('#') != std::string::npos;
            started = true;
            continue;
        }
        record += line + "\n";
        started = true;
    }
    if (started || scriptCase.records.empty())
        add();
    return scriptCase;
}

ScriptCase employeeExample()
{
    std::string path;
    {
        std::istringstream files(programOutput("/usr/bin/dpkg", { "-L", "firebird3.0-examples" }));
        for (std::string line; path.empty() && std::getline(files, line);) {
            if (line.find("/employee.sql") != std::string::npos)
                path = line;
        }
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    if (path.empty())
        throw Error("the example database script is missing: install firebird3.0-examples");
    const bool compressed = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    // gzip itself: zcat is a shell script, which Wine does not start as a program.
    const std::string text
        = compressed ? programOutput("/bin/gzip", { "-dc", path }) : programOutput("/bin/cat", { path });
    ScriptCase scriptCase;
    scriptCase.name = "employee.sql (firebird3.0-examples)";
    std::istringstream in(text);
    std::string line;
    std::string record;
    while (std::getline(in, line)) {
        std::string upper = line;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.rfind("CREATE DATABASE", 0) == 0)
            continue; // each side gets its own fresh database
        record += line + "\n";
        if (upper.rfind("COMMIT", 0) == 0) {
            scriptCase.records.push_back(record);
            record.clear();
        }
    }
    if (record.find_first_not_of(" \t\r\n") != std::string::npos)
        scriptCase.records.push_back(record);
    return scriptCase;
}

std::string databaseMetadata(const TestDatabase& database)
{
    return extractMetadata(database);
}

std::vector<std::string> databaseData(const TestDatabase& database)
{
    return dumpData(database.locator());
}

} // namespace zul::test
