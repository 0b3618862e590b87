#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/firebird/FbClient.h"
#include "updater/database/ScriptConnection.h"

namespace zul {

// The script runner: executes the statements of an update script, in order, on the script
// connection `DB` and its transaction `DBTransacao`.
//
// One runner serves every script of a run: the terminator (SET TERM) and the DDL-commit switch
// (SET AUTODDL) carry over from one script to the next, while each text is cut from its own start.
// Statements that change data run in DBTransacao (started when inactive) and stay pending there;
// DDL runs in the runner's own transaction on the same attachment and is committed at once, so a
// later rollback of DBTransacao never undoes it (with SET AUTODDL OFF it runs in DBTransacao).
// The first statement that fails stops the script with a zul::Error carrying the server's message
// (fb::FbError); what ran before stays as it is.
class DBScript {
public:
    explicit DBScript(ScriptConnection& db);
    ~DBScript();
    DBScript(const DBScript&) = delete;
    DBScript& operator=(const DBScript&) = delete;

    // Runs the statements of a UTF-8 script text.
    void ExecuteScript(const std::string& text);

    // Called before each statement of a script is acted on, with its place in the script (1 for
    // the first): the history of runs records how far a script got.
    std::function<void(int)> beforeStatement;

    const std::string& terminator() const { return terminator_; }
    bool autoDdl() const { return autoDdl_; }
    int dialect() const { return dialect_; }

private:
    void executeInDBTransacao(const std::string& sql);
    void executeDdl(const std::string& sql);
    void endTransactions(bool commit, bool retaining);
    void setDialect(const std::string& argument);

    ScriptConnection& db_;
    std::string terminator_ = ";";
    bool autoDdl_ = true;
    int dialect_ = 3;
    std::unique_ptr<fb::Transaction> ddlTransaction_;
    // Statements of DBTransacao are prepared here, as isql does, and executed in DBTransacao:
    // a read-committed transaction sees the tables and procedures that the script's DDL has
    // just committed, which DBTransacao's older snapshot would not find by name.
    fb::Transaction& prepareTransaction();
    std::unique_ptr<fb::Transaction> prepareTransaction_;
    unsigned prepareGeneration_ = 0;
};

} // namespace zul
