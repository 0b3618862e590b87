#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/firebird/FbClient.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/StatementClass.h"

namespace zul {

// The client settings a script is cut and run with; a script starts with those the one before it
// left (or a new run's: ";", AUTODDL on, dialect 3).
struct ScriptSettings {
    std::string terminator = ";";
    bool autoDdl = true;
    int dialect = 3;
    bool operator==(const ScriptSettings& other) const
    {
        return terminator == other.terminator && autoDdl == other.autoDdl && dialect == other.dialect;
    }
    bool operator!=(const ScriptSettings& other) const { return !(*this == other); }
};

// How far an earlier run of the same script text got before it was cut off (killed, signalled,
// disconnected, or stopped by a failing statement). Every statement before `reached` had
// succeeded; what of it is committed follows from the text: each DDL statement that ran with
// AUTODDL on, and everything up to an explicit COMMIT (or EXIT).
struct ScriptResume {
    int reached = 0; // the statement that was reached (1 for the first)
    // Its outcome is unknown (the run died while it was at the server, or lost the server): when
    // it is DDL under AUTODDL on, its commit may have happened.
    bool reachedUnsettled = false;
    // It is a COMMIT or EXIT that is known to have committed (its transaction's mark on VERSAO).
    bool reachedCommitted = false;
};

// What a resumed script left out, for the log.
struct ResumeSummary {
    int firstSent = 0; // the first statement sent to the server again (0: none)
    bool resumes = false; // something was committed before: statements are left out or accepted
    // The statement reached, its outcome unknown, was committing DDL: a DDL statement under
    // AUTODDL on, or a COMMIT / EXIT whose transaction held DDL run under AUTODDL off. The first
    // DDL statement of that commit and the statement reached (0: no DDL commit was under way).
    int ddlCommitFrom = 0;
    int ddlCommitTo = 0;
};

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
    //
    // With `resume`, the text is the one an earlier run left unfinished: the statements whose
    // effects that run committed are not sent again (each DDL statement before the statement
    // reached that ran with AUTODDL on, and everything up to the last COMMIT / EXIT before it),
    // every other statement is; SET TERM, SET AUTODDL and SET SQL DIALECT are replayed, so the
    // rest of the text is cut and run as the first time. A statement reached whose end is
    // unknown and that is DDL under AUTODDL on is run again, and the server's answer that its
    // effect is already there ("already exists", "not found") counts as done.
    void ExecuteScript(const std::string& text, const ScriptResume* resume = nullptr);

    // What resuming `text` from `resume` would leave out, without running anything.
    ResumeSummary planResume(const std::string& text, const ScriptResume& resume) const;

    // Called before each statement of a script is acted on, with its place in the script (1 for
    // the first): the history of runs records how far a script got.
    std::function<void(int)> beforeStatement;
    // Called right before the script's own COMMIT or EXIT commits an active DBTransacao, with the
    // statement's place: the run marks the transaction so that a later run can tell whether this
    // commit took place.
    std::function<void(int)> beforeCommit;

    ScriptSettings settings() const { return { terminator_, autoDdl_, dialect_ }; }
    // Sets what the next script starts with (a resumed script starts as it first did).
    void setSettings(const ScriptSettings& settings);
    // The place in its script of the last statement acted on (1 for the first).
    int lastStatementIndex() const { return lastStatementIndex_; }
    // Where in the last text the scan of the last statement run (or failed) began, as a byte
    // offset: just after the terminator of the statement before it.
    std::size_t lastStatementStart() const { return lastStatementStart_; }
    // Where it ended: just after its terminator.
    std::size_t lastStatementEnd() const { return lastStatementEnd_; }

private:
    // Runs one statement on the server; ddl: DDL by its first words; returnsNoRow: a change that
    // takes no value and gives back no row.
    // skipDdl: a statement the server calls DDL is not run (it was committed before).
    void execute(const std::string& sql, bool ddl, bool returnsNoRow, bool skipDdl = false);
    // Where each statement of `text` stands for a resume: the last statement before the one
    // reached whose work is all committed, and what the summary tells.
    struct ResumePlan {
        int committedThrough = 0;
        ResumeSummary summary;
    };
    ResumePlan resumePlan(const std::string& text, const ScriptResume& resume) const;
    // What a resumed script does with one statement; a statement that is not resumed takes the
    // defaults.
    struct ResumeStep {
        bool leaveOut = false; // its work was committed by the earlier run: not acted on at all
        bool skipDdl = false; // before the statement reached under AUTODDL on: what the server
                              // calls DDL in it is not run (committed by the earlier run)
        bool acceptDone = false; // the statement reached, its end unknown, under AUTODDL on: the
                                 // server's answer that its effect is already there counts as done
    };
    // The step for statement `index` of kind `kind`, with AUTODDL as it stands when it is reached;
    // `committedThrough` from resumePlan. Client settings and EXIT / QUIT are always acted on.
    ResumeStep resumeStep(const ScriptResume& resume, int committedThrough, int index, StatementKind kind) const;
    // Acts on one statement by its kind (`index`: its place in the script); false when it ends the
    // script (EXIT, QUIT).
    bool runStatement(const std::string& statement, const StatementInfo& info, int index, const ResumeStep& step);
    // A statement for the server, Transactional or Ddl.
    void runSql(const std::string& statement, const StatementInfo& info, const ResumeStep& step);
    // After a failure: the client settings the script began with, and no DDL transaction open.
    void restoreAfterFailure(const ScriptSettings& start);
    void endTransactions(bool commit, bool retaining);
    // SHOW TABLE / VIEW: fails, as isql -bail does, when what it names is not in the database.
    void checkShown(const StatementInfo& info);
    void setTerminator(const std::string& terminator);
    void setDialect(const std::string& argument);

    ScriptConnection& db_;
    std::string terminator_ = ";";
    bool autoDdl_ = true;
    int dialect_ = 3;
    std::size_t lastStatementStart_ = 0;
    std::size_t lastStatementEnd_ = 0;
    int lastStatementIndex_ = 0;
};

// Whether a statement's failure leaves its outcome unknown: the connection to the server was lost
// or cut (network, shutdown, an attachment ended by an admin) or the statement was cancelled, so
// a commit it asked for may or may not have happened.
bool outcomeUnknown(const std::exception& failure);

// Whether a DDL statement's failure is the server saying that its effect is already there: the
// object it creates already exists, or the one it drops or changes no longer does.
bool effectAlreadyThere(const fb::FbError& failure);

} // namespace zul
