#include "updater/script/DBScript.h"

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

} // namespace

DBScript::DBScript(ScriptConnection& db) : db_(db) {}

DBScript::~DBScript() = default; // the connection ends its transactions

void DBScript::ExecuteScript(const std::string& text)
{
    // A script that fails never reaches the lines that would set its terminator, AUTODDL and
    // dialect back: the next script starts with the ones this one started with.
    const std::string startTerminator = terminator_;
    const bool startAutoDdl = autoDdl_;
    const int startDialect = dialect_;
    ScriptSplitter splitter(text, terminator_);
    int reached = 0;
    try {
        for (;;) {
            const std::optional<std::string> statement = splitter.next();
            lastStatementStart_ = splitter.statementStart();
            lastStatementEnd_ = splitter.statementEnd();
            if (!statement)
                break;
            if (beforeStatement)
                beforeStatement(++reached);
            const StatementInfo info = classifyStatement(*statement);
            switch (info.kind) {
            case StatementKind::Transactional:
                if (info.keepMarkers) {
                    execute(*statement, false, false);
                } else {
                    // Each ":name" becomes "?"; no value is bound, so the layer sends NULL for each.
                    const MarkedStatement marked = replaceMarkers(*statement);
                    execute(marked.sql, false, info.returnsNoRow && marked.markers == 0);
                }
                break;
            case StatementKind::Ddl:
                execute(*statement, true, false);
                break;
            case StatementKind::Commit:
                endTransactions(true, info.retaining);
                break;
            case StatementKind::Rollback:
                endTransactions(false, info.retaining);
                break;
            case StatementKind::SetTerm:
                setTerminator(info.argument);
                splitter.setTerminator(terminator_);
                break;
            case StatementKind::SetAutoDdl:
                // Without a word the switch turns over, as in isql.
                autoDdl_ = info.argument.empty() ? !autoDdl_ : info.argument == "ON";
                if (!autoDdl_)
                    db_.endDdlTransaction(true);
                break;
            case StatementKind::SetDialect:
                setDialect(info.argument);
                break;
            case StatementKind::NoEffect:
                break;
            case StatementKind::EndScript:
                endTransactions(!info.rollback, false);
                db_.endDdlTransaction(true);
                return;
            case StatementKind::Unsupported:
                throw Error(unsupportedMessage(info.argument));
            }
        }
        db_.endDdlTransaction(true);
    } catch (...) {
        lastStatementStart_ = splitter.statementStart();
        lastStatementEnd_ = splitter.statementEnd();
        terminator_ = startTerminator;
        autoDdl_ = startAutoDdl;
        if (dialect_ != startDialect) {
            dialect_ = startDialect;
            db_.setDialect(dialect_);
        }
        try {
            db_.endDdlTransaction(false);
        } catch (const Error&) {
            // the statement's own failure is the one to report
        }
        throw;
    }
}

void DBScript::execute(const std::string& sql, bool ddl, bool returnsNoRow)
{
    // DBTransacao is started by every statement sent to the server, DDL included, as isql starts
    // its own: its snapshot then begins where isql's would, and so does what it can see.
    db_.beginWork();
    fb::Transaction& work = db_.DBTransacao();
    if (returnsNoRow && (!autoDdl_ || db_.workSeesCommittedDdl()) && clientReadsQuotesClosed(sql)) {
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
