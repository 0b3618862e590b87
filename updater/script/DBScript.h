#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/firebird/FbClient.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/StatementClass.h"

namespace zul {

// The script runner: executes the statements of an update script, in order, on the script
// connection `DB` and its transaction `DBTransacao`.
//
// One runner serves every script of a run: the terminator (SET TERM), the DDL-commit switch
// (SET AUTODDL) and the dialect (SET SQL DIALECT) a script leaves at its end (EXIT included) carry
// over to the next, while each text is cut from its own start. The first statement that fails
// stops the script with a zul::Error carrying the server's message (fb::FbError); what ran before
// stays as it is, but the terminator, the switch and the dialect go back to those the script began
// with: the next script never inherits a SET TERM or SET AUTODDL OFF whose closing line was never
// reached.
//
// Transactions, the way isql uses them, so that a script tried with isql does the same here:
// - DBTransacao (snapshot) holds the script's work: every statement that is not DDL runs in it,
//   and so does DDL under SET AUTODDL OFF. Any statement sent to the server starts it when it is
//   not active (isql starts its own the same way, so both snapshots begin at the same statement);
//   it is ended only by the script's COMMIT / ROLLBACK (or EXIT / QUIT) and by the run.
// - The DDL transaction (read committed, owned by the script connection) is used only under SET
//   AUTODDL ON. Every statement is prepared in it, so it sees each table and procedure that
//   earlier DDL committed even when DBTransacao's snapshot is older; a DDL statement also runs in
//   it and is committed at once (rolled back when it fails), so a later rollback of DBTransacao
//   never undoes it. It never holds work between statements and is ended when a script's text
//   ends or fails.
// - Under SET AUTODDL OFF every statement is prepared and run in DBTransacao, so it sees the DDL
//   the script has made there and not yet committed.
// - A plain INSERT / UPDATE / DELETE / MERGE is prepared and run in DBTransacao in one exchange
//   with the server when DBTransacao began after the script's last DDL commit: it then sees the
//   same tables the DDL transaction would.
// - SET SQL DIALECT changes only the dialect statements are prepared with: the attachment and
//   DBTransacao stay as they are.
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
    // Where in the last text the scan of the last statement run (or failed) began, as a byte
    // offset: just after the terminator of the statement before it.
    std::size_t lastStatementStart() const { return lastStatementStart_; }
    // Where it ended: just after its terminator.
    std::size_t lastStatementEnd() const { return lastStatementEnd_; }

private:
    // Runs one statement on the server; ddl: DDL by its first words; returnsNoRow: a change that
    // takes no value and gives back no row.
    void execute(const std::string& sql, bool ddl, bool returnsNoRow);
    void endTransactions(bool commit, bool retaining);
    void setTerminator(const std::string& terminator);
    void setDialect(const std::string& argument);

    ScriptConnection& db_;
    std::string terminator_ = ";";
    bool autoDdl_ = true;
    int dialect_ = 3;
    std::size_t lastStatementStart_ = 0;
    std::size_t lastStatementEnd_ = 0;
};

} // namespace zul
