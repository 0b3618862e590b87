#include "updater/script/DBScript.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "updater/script/ScriptSplitter.h"

namespace zul {

namespace {

bool isDdlType(fb::StatementType type)
{
    return type == fb::StatementType::Ddl || type == fb::StatementType::SetGenerator;
}

// The client reads a statement given for immediate execution with a simple tokenizer first
// (looking for CREATE DATABASE) that knows neither comments nor q'...' text: a quote left open by
// its reading fails the statement before it reaches the server. Such text takes the prepared way.
bool clientReadsQuotesClosed(const std::string& sql)
{
    char open = '\0';
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (open) {
            if (c == open) {
                if (i + 1 < sql.size() && sql[i + 1] == open)
                    ++i;
                else
                    open = '\0';
            }
        } else if (c == '\'' || c == '"') {
            if (c == '\'' && i > 0 && (sql[i - 1] == 'q' || sql[i - 1] == 'Q'))
                return false;
            open = c;
        }
    }
    return open == '\0';
}

// Statements that only change the client's own settings: a resumed script replays them.
bool isClientSetting(StatementKind kind)
{
    return kind == StatementKind::SetTerm || kind == StatementKind::SetAutoDdl || kind == StatementKind::SetDialect
        || kind == StatementKind::NoEffect;
}

bool switchedAutoDdl(const StatementInfo& info, bool autoDdl)
{
    // Without a word the switch turns over, as in isql.
    return info.argument.empty() ? !autoDdl : info.argument == "ON";
}

// The server's error codes (iberror.h) behind the answers a resumed statement may get.
constexpr std::int64_t kNoMetaUpdate = 335544351; // unsuccessful metadata update
constexpr std::int64_t kAlreadyThere[] = {
    336068740, // table or view already exists
    336068859, // index already exists
    336068802, // role already exists
    336068862, // sequence already exists
    336068861, // exception already exists
    336068743, // procedure already exists
    336068876, // function already exists
    336068734, // the same columns already carry a primary key or unique constraint
    335544665, // a system table's key: domain, column, trigger or named constraint already there
};
constexpr std::int64_t kNotThere[] = {
    336397206, // table does not exist
    336397207, // view does not exist
    336068784, // column does not exist
    336068656, // index not found
    336068748, // procedure not found
    336068755, // trigger not found
    336068752, // exception not found
    335544463, // sequence not defined
    336068697, // domain not found
    336068738, // constraint does not exist
    336068649, // function not found
    336068763, // role not found
};
constexpr std::int64_t kLostServer[] = {
    335544721, // network error
    335544726, // error reading data from the connection
    335544727, // error writing data to the connection
    335544741, // connection lost to database
    335544856, // connection shutdown (an admin ended the attachment)
    335544528, // database shutdown
    335544794, // operation was cancelled
};

} // namespace

bool outcomeUnknown(const std::exception& failure)
{
    const auto* server = dynamic_cast<const fb::FbError*>(&failure);
    if (!server)
        return false;
    return std::any_of(
        std::begin(kLostServer), std::end(kLostServer), [server](std::int64_t code) { return server->hasCode(code); });
}

bool effectAlreadyThere(const fb::FbError& failure)
{
    if (failure.gdsCode() != kNoMetaUpdate)
        return false;
    const auto has = [&failure](std::int64_t code) { return failure.hasCode(code); };
    return std::any_of(std::begin(kAlreadyThere), std::end(kAlreadyThere), has)
        || std::any_of(std::begin(kNotThere), std::end(kNotThere), has);
}

DBScript::DBScript(ScriptConnection& db)
    : db_(db)
{
}

DBScript::~DBScript() = default; // the connection ends its transactions

void DBScript::setSettings(const ScriptSettings& settings)
{
    terminator_ = settings.terminator;
    autoDdl_ = settings.autoDdl;
    if (settings.dialect != dialect_) {
        dialect_ = settings.dialect;
        db_.setDialect(dialect_);
    }
}

namespace {

// What a resume notes of each statement up to the one reached.
struct SeenStatement {
    bool setting; // a client setting: always replayed
    bool ddlCommitted; // DDL run under AUTODDL on: committed at once
    bool ddlHeld; // DDL run in DBTransacao (AUTODDL off), committed with the script's work
};

// The statement reached (`index`), cut off while it was at the server: the DDL commit it was
// making, if any. `commits`: it is a COMMIT or EXIT; `committedBefore`: the last statement before
// it that ended DBTransacao's work.
void noteDdlCommit(
    ResumeSummary& summary, const std::vector<SeenStatement>& statements, int index, bool commits, int committedBefore)
{
    if (statements.back().ddlCommitted) {
        summary.ddlCommitFrom = index;
    } else if (commits) {
        for (int held = committedBefore + 1; held < index && summary.ddlCommitFrom == 0; ++held) {
            if (statements[static_cast<std::size_t>(held - 1)].ddlHeld)
                summary.ddlCommitFrom = held;
        }
    }
    if (summary.ddlCommitFrom != 0)
        summary.ddlCommitTo = index;
}

// What is left out and what is sent again, from the statements seen and the last one whose work
// is all committed.
void summarizeResume(
    ResumeSummary& summary, const std::vector<SeenStatement>& seen, int committedThrough, const ScriptResume& resume)
{
    summary.resumes = committedThrough > 0;
    for (int index = committedThrough + 1; index <= static_cast<int>(seen.size()); ++index) {
        const SeenStatement& statement = seen[static_cast<std::size_t>(index - 1)];
        if (statement.setting)
            continue;
        if (statement.ddlCommitted && (index < resume.reached || resume.reachedUnsettled))
            summary.resumes = true;
        if (statement.ddlCommitted && index < resume.reached)
            continue;
        if (summary.firstSent == 0)
            summary.firstSent = index;
    }
    if (summary.firstSent == 0)
        summary.firstSent = static_cast<int>(seen.size()) + 1;
}

} // namespace

DBScript::ResumePlan DBScript::resumePlan(const std::string& text, const ScriptResume& resume) const
{
    // The text is cut as it was the first time, up to the statement reached; each statement's
    // kind and whether it committed at once (DDL under AUTODDL on) are noted.
    std::vector<SeenStatement> seen;
    ResumePlan plan;
    ScriptSplitter splitter(text, terminator_);
    bool autoDdl = autoDdl_;
    int lastCommit = 0; // the last statement that ended DBTransacao's work
    try {
        for (int index = 1; index <= resume.reached; ++index) {
            const std::optional<std::string> statement = splitter.next();
            if (!statement)
                break;
            const StatementInfo info = classifyStatement(*statement);
            const bool ddl = info.kind == StatementKind::Ddl;
            seen.push_back({ isClientSetting(info.kind), ddl && autoDdl, ddl && !autoDdl });
            const bool commits
                = info.kind == StatementKind::Commit || (info.kind == StatementKind::EndScript && !info.rollback);
            if (index == resume.reached && resume.reachedUnsettled)
                noteDdlCommit(plan.summary, seen, index, commits, lastCommit);
            if (commits || info.kind == StatementKind::Rollback)
                lastCommit = index; // the work held before it is ended
            if (commits && (index < resume.reached || resume.reachedCommitted))
                plan.committedThrough = index;
            if (info.kind == StatementKind::SetAutoDdl)
                autoDdl = switchedAutoDdl(info, autoDdl);
            // The run stops at a refused terminator as at EXIT (the splitter follows the others).
            if (info.kind == StatementKind::EndScript
                || (info.kind == StatementKind::SetTerm && terminatorFault(info.argument)))
                break;
        }
    } catch (const Error&) {
        // A text the runner itself stops on: the statements before that spot are all there are.
    }
    summarizeResume(plan.summary, seen, plan.committedThrough, resume);
    return plan;
}

ResumeSummary DBScript::planResume(const std::string& text, const ScriptResume& resume) const
{
    return resumePlan(text, resume).summary;
}

void DBScript::ExecuteScript(const std::string& text, const ScriptResume* resume)
{
    const ResumePlan plan = resume ? resumePlan(text, *resume) : ResumePlan {};
    // A script that fails never reaches the lines that would set its terminator, AUTODDL and
    // dialect back: the next script starts with the ones this one started with.
    const ScriptSettings start = settings();
    ScriptSplitter splitter(text, terminator_); // it follows the script's SET TERM itself
    int index = 0;
    lastStatementIndex_ = 0;
    try {
        for (;;) {
            const std::optional<std::string> statement = splitter.next();
            lastStatementStart_ = splitter.statementStart();
            lastStatementEnd_ = splitter.statementEnd();
            if (!statement)
                break;
            ++index;
            const StatementInfo info = classifyStatement(*statement);
            // A resumed script: what the earlier run committed is not sent again.
            const ResumeStep step
                = resume ? resumeStep(*resume, plan.committedThrough, index, info.kind) : ResumeStep {};
            if (step.leaveOut)
                continue;
            lastStatementIndex_ = index;
            if (beforeStatement)
                beforeStatement(index);
            if (!runStatement(*statement, info, index, step))
                return; // EXIT or QUIT: the rest of the text is left out
        }
        db_.endDdlTransaction(true);
    } catch (...) {
        lastStatementStart_ = splitter.statementStart();
        lastStatementEnd_ = splitter.statementEnd();
        restoreAfterFailure(start);
        throw;
    }
}

DBScript::ResumeStep DBScript::resumeStep(
    const ScriptResume& resume, int committedThrough, int index, StatementKind kind) const
{
    ResumeStep step;
    if (isClientSetting(kind) || kind == StatementKind::EndScript)
        return step; // replayed, so the rest of the text is cut and run as the first time
    if (index <= committedThrough) {
        step.leaveOut = true;
        return step;
    }
    if (index < resume.reached)
        step.skipDdl = autoDdl_; // its DDL was committed at once
    else if (index == resume.reached)
        step.acceptDone = resume.reachedUnsettled && autoDdl_;
    step.leaveOut = step.skipDdl && kind == StatementKind::Ddl;
    return step;
}

bool DBScript::runStatement(const std::string& statement, const StatementInfo& info, int index, const ResumeStep& step)
{
    switch (info.kind) {
    case StatementKind::Transactional:
    case StatementKind::Ddl:
        runSql(statement, info, step);
        break;
    case StatementKind::Commit:
        if (beforeCommit && db_.DBTransacao().active())
            beforeCommit(index);
        endTransactions(true, info.retaining);
        break;
    case StatementKind::Rollback:
        endTransactions(false, info.retaining);
        break;
    case StatementKind::SetTerm:
        setTerminator(info.argument); // the splitter has followed it already
        break;
    case StatementKind::SetAutoDdl:
        autoDdl_ = switchedAutoDdl(info, autoDdl_);
        if (!autoDdl_)
            db_.endDdlTransaction(true);
        break;
    case StatementKind::SetDialect:
        setDialect(info.argument);
        break;
    case StatementKind::NoEffect:
        if (!info.shows.empty())
            checkShown(info);
        break;
    case StatementKind::EndScript:
        if (!info.rollback && beforeCommit && db_.DBTransacao().active())
            beforeCommit(index);
        endTransactions(!info.rollback, false);
        db_.endDdlTransaction(true);
        return false;
    case StatementKind::Unsupported:
        throw Error(unsupportedMessage(info.argument));
    }
    return true;
}

void DBScript::runSql(const std::string& statement, const StatementInfo& info, const ResumeStep& step)
{
    try {
        if (info.kind == StatementKind::Ddl) {
            execute(statement, true, false);
        } else if (info.keepMarkers) {
            execute(statement, false, false, step.skipDdl);
        } else {
            // Each ":name" becomes "?"; no value is bound, so the layer sends NULL for each.
            const MarkedStatement marked = replaceMarkers(statement);
            execute(marked.sql, false, info.returnsNoRow && marked.markers == 0, step.skipDdl);
        }
    } catch (const fb::FbError& failure) {
        // The statement the earlier run died in may have committed: the server's answer that its
        // effect is there already settles it.
        if (!step.acceptDone || !effectAlreadyThere(failure))
            throw;
        db_.endDdlTransaction(false);
    }
}

void DBScript::restoreAfterFailure(const ScriptSettings& start)
{
    setSettings(start);
    try {
        db_.endDdlTransaction(false);
    } catch (const Error&) {
        // the statement's own failure is the one to report
    }
}

void DBScript::execute(const std::string& sql, bool ddl, bool returnsNoRow, bool skipDdl)
{
    // DBTransacao is started by every statement sent to the server, DDL included, as isql starts
    // its own: its snapshot then begins where isql's would, and so does what it can see.
    db_.beginWork();
    fb::Transaction& work = db_.DBTransacao();
    if (returnsNoRow && !skipDdl && (!autoDdl_ || db_.workSeesCommittedDdl()) && clientReadsQuotesClosed(sql)) {
        // DBTransacao already sees every table and procedure the script's DDL committed, so a
        // change that takes no value and returns no row is prepared and run there in a single
        // exchange with the server instead of two.
        fb::executeImmediate(work, sql);
        return;
    }
    if (!autoDdl_) {
        fb::Statement statement(work, sql);
        statement.execute();
        if (statement.type() == fb::StatementType::Select) {
            statement.fetchRowAsText();
            statement.closeCursor();
        }
        return;
    }

    fb::Statement statement(db_.ddlTransaction(), sql);
    if (ddl || isDdlType(statement.type())) {
        if (skipDdl)
            return; // committed by the run that was cut off
        statement.execute();
        // Firebird reports some metadata conflicts only at commit: they fail the statement too.
        // DBTransacao's snapshot does not see this DDL.
        db_.commitDdl();
        return;
    }
    statement.executeIn(work);
    if (statement.type() == fb::StatementType::Select) {
        // A query is opened and its first row fetched; the rows themselves are of no use here.
        statement.fetchRowAsText();
        statement.closeCursor();
    }
}

void DBScript::endTransactions(bool commit, bool retaining)
{
    if (commit)
        db_.commitWork(retaining);
    else
        db_.rollbackWork(retaining);
    // The DDL transaction holds no work of its own; it is ended so the next statement is
    // prepared in a fresh one.
    db_.endDdlTransaction(true);
}

void DBScript::checkShown(const StatementInfo& info)
{
    // isql looks in a snapshot of its own: what is committed, not the script's pending DDL. A
    // read-only read-committed transaction sees the same and never waits on that DDL.
    const bool view = info.shows == "VIEW";
    std::string quoted;
    for (const char c : info.argument)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    fb::Transaction look(db_.attachment(), fb::Isolation::ReadCommittedReadOnly);
    look.start();
    fb::Statement query(look,
        "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + quoted + "' AND RDB$VIEW_BLR IS "
            + (view ? "NOT NULL" : "NULL"));
    query.execute();
    const auto row = query.fetchRowAsText();
    query.closeCursor();
    look.commit();
    if (!row || row->empty() || row->front().value_or("0") == "0")
        throw Error("SHOW " + info.shows + ": " + (view ? "a visão " : "a tabela ") + info.argument
            + " não existe neste banco de dados");
}

void DBScript::setTerminator(const std::string& terminator)
{
    if (const std::optional<std::string> fault = terminatorFault(terminator))
        throw Error(*fault);
    terminator_ = terminator;
}

void DBScript::setDialect(const std::string& argument)
{
    if (const std::optional<std::string> fault = dialectFault(argument))
        throw Error(*fault);
    dialect_ = argument[0] - '0';
    db_.setDialect(dialect_);
}

} // namespace zul
