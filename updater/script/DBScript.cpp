#include "updater/script/DBScript.h"

#include "updater/script/ScriptSplitter.h"

namespace zul {

DBScript::DBScript(ScriptConnection& db) : db_(db) {}

DBScript::~DBScript()
{
    if (prepareTransaction_ && prepareGeneration_ != db_.generation())
        prepareTransaction_->forget();
}

fb::Transaction& DBScript::prepareTransaction()
{
    fb::Attachment& attachment = db_.attachment();
    if (prepareTransaction_ && prepareGeneration_ != db_.generation()) {
        prepareTransaction_->forget(); // its attachment is gone, and the transaction with it
        prepareTransaction_.reset();
    }
    if (!prepareTransaction_) {
        prepareTransaction_ = std::make_unique<fb::Transaction>(attachment, fb::Isolation::ReadCommittedReadOnly);
        prepareGeneration_ = db_.generation();
    }
    prepareTransaction_->start();
    return *prepareTransaction_;
}

void DBScript::ExecuteScript(const std::string& text)
{
    ScriptSplitter splitter(text, terminator_);
    int reached = 0;
    while (const std::optional<std::string> statement = splitter.next()) {
        if (beforeStatement)
            beforeStatement(++reached);
        const StatementInfo info = classifyStatement(*statement);
        switch (info.kind) {
        case StatementKind::Transactional:
            if (info.keepMarkers) {
                executeInDBTransacao(*statement);
            } else {
                // Each ":name" becomes "?"; no value is bound, so the layer sends NULL for each.
                executeInDBTransacao(replaceMarkers(*statement).sql);
            }
            break;
        case StatementKind::Ddl:
            if (autoDdl_)
                executeDdl(*statement);
            else
                executeInDBTransacao(*statement);
            break;
        case StatementKind::Commit:
            endTransactions(true, info.retaining);
            break;
        case StatementKind::Rollback:
            endTransactions(false, info.retaining);
            break;
        case StatementKind::SetTerm:
            if (info.argument.empty())
                throw Error("SET TERM sem o novo terminador");
            terminator_ = info.argument;
            splitter.setTerminator(terminator_);
            break;
        case StatementKind::SetAutoDdl:
            autoDdl_ = info.argument == "ON";
            break;
        case StatementKind::SetDialect:
            setDialect(info.argument);
            break;
        case StatementKind::NoEffect:
            break;
        case StatementKind::Unsupported:
            throw Error("Comando não suportado em scripts de atualização: " + info.argument);
        }
    }
}

void DBScript::executeInDBTransacao(const std::string& sql)
{
    fb::Transaction& transaction = db_.DBTransacao();
    if (!transaction.active())
        transaction.start();
    fb::Statement statement(prepareTransaction(), sql);
    statement.executeIn(transaction);
    if (statement.type() == fb::StatementType::Select) {
        // A query is opened and its first row fetched; the rows themselves are of no use here.
        statement.fetchRowAsText();
        statement.closeCursor();
    }
}

void DBScript::executeDdl(const std::string& sql)
{
    fb::Attachment& attachment = db_.attachment();
    if (!ddlTransaction_)
        ddlTransaction_ = std::make_unique<fb::Transaction>(attachment, fb::Isolation::ServerDefault);
    else if (!ddlTransaction_->active())
        ddlTransaction_->rebind(attachment); // the attachment is new after SET SQL DIALECT
    if (!ddlTransaction_->active())
        ddlTransaction_->start();
    try {
        {
            fb::Statement statement(*ddlTransaction_, sql);
            statement.execute();
        }
        // Firebird reports some metadata conflicts only at commit: they fail the statement too.
        ddlTransaction_->commit();
    } catch (const Error&) {
        if (ddlTransaction_->active()) {
            try {
                ddlTransaction_->rollback();
            } catch (const Error&) {
                // the statement's own failure is the one to report
            }
        }
        throw;
    }
}

void DBScript::endTransactions(bool commit, bool retaining)
{
    fb::Transaction& transaction = db_.DBTransacao();
    fb::Transaction* both[] = {&transaction, ddlTransaction_.get()};
    for (fb::Transaction* t : both) {
        if (t == nullptr || !t->active())
            continue;
        if (commit)
            retaining ? t->commitRetaining() : t->commit();
        else
            retaining ? t->rollbackRetaining() : t->rollback();
    }
}

void DBScript::setDialect(const std::string& argument)
{
    if (argument != "1" && argument != "2" && argument != "3")
        throw Error("SET SQL DIALECT: dialeto inválido: " + argument);
    dialect_ = argument[0] - '0';
    if (dialect_ != db_.dialect())
        db_.reconnect(dialect_);
}

} // namespace zul
