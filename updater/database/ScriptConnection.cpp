/*
 * Keeps one attachment with two transactions on it, one for a script's work and one for DDL, plus
 * prepared statements cached by their SQL text. connect() sets these up together, and close() ends
 * them in reverse: statements, transactions, attachment. Without a connection, asking for the
 * attachment or a transaction throws, while the commit and rollback calls just return. A flag set
 * by commitDdl() and cleared when new work starts tells whether the open snapshot is older than
 * the last DDL.
 */
#include "updater/database/ScriptConnection.h"

#include <algorithm>

namespace zul {

ScriptConnection::ScriptConnection(
    std::shared_ptr<fb::Client> client, std::string user, std::string password, int lockTimeout)
    : client_(std::move(client))
    , user_(std::move(user))
    , password_(std::move(password))
    , lockTimeout_(lockTimeout)
{
}

ScriptConnection::~ScriptConnection()
{
    // A transaction still open when the program ends is rolled back, never committed.
    releaseRunStatements();
    ddlTransaction_.reset();
    transaction_.reset();
    attachment_.reset();
}

void ScriptConnection::connect(const std::string& databaseName)
{
    // Another name, or an attachment that has been lost, goes on to a full reconnect, which rolls
    // back work still open.
    if (connected() && databaseName == databaseName_)
        return;
    close();
    // Stored before the attach, so after a failed attempt databaseName() gives the name that was
    // tried while connected() is false.
    databaseName_ = databaseName;

    // User name and password only: no character set (NONE), no role. Statements use the
    // requested dialect, or the database's own when that is lower.
    fb::Attachment::Options options;
    options.user = user_;
    options.password = password_;
    options.dialect = requestedDialect_;
    options.sendDialect = false;
    applyLimits(limits_, options);
    try {
        attachment_ = std::make_unique<fb::Attachment>(client_, databaseName_, options);
    } catch (const fb::ConnectTimeout& timeout) {
        throw LimitError(connectLimitMessage(timeout));
    }
    databaseDialect_ = attachment_->databaseDialect();
    // The lower of the two wins: 3 requested on a dialect 1 database gives 1. requestedDialect_
    // itself stays 3, so a later connect to a dialect 3 database gets 3 again.
    attachment_->setDialect(std::min(requestedDialect_, databaseDialect_));
    transaction_ = std::make_unique<fb::Transaction>(*attachment_, fb::Isolation::ServerDefault);
    transaction_->setLockTimeout(lockTimeout_, lockWaitSettingText());
    ddlTransaction_ = std::make_unique<fb::Transaction>(*attachment_, fb::Isolation::ReadCommittedNoRecVersion);
    ddlTransaction_->setLockTimeout(lockTimeout_, lockWaitSettingText());
    ddlCommittedSinceWorkBegan_ = false;
}

bool ScriptConnection::connected() const
{
    return attachment_ && attachment_->attached();
}

void ScriptConnection::close()
{
    releaseRunStatements();
    // Either pointer is null before the first successful connect. Each rollback has its own try,
    // so a failure in one does not keep the other, or the resets below, from running.
    for (fb::Transaction* transaction : { ddlTransaction_.get(), transaction_.get() }) {
        if (transaction && transaction->active()) {
            try {
                transaction->rollback();
            } catch (const Error&) {
                // the attachment goes away below; the server rolls the work back with it
            }
        }
    }
    ddlTransaction_.reset();
    transaction_.reset();
    attachment_.reset();
}

int ScriptConnection::dialect() const
{
    return attachment_ ? attachment_->dialect() : requestedDialect_;
}

void ScriptConnection::setDialect(int dialect)
{
    releaseRunStatements(); // prepared in the dialect that was
    requestedDialect_ = dialect;
    if (attachment_)
        attachment_->setDialect(std::min(requestedDialect_, databaseDialect_));
}

fb::Attachment& ScriptConnection::attachment()
{
    if (!connected())
        throw Error("DB: Database not connected");
    return *attachment_;
}

fb::Transaction& ScriptConnection::DBTransacao()
{
    if (!transaction_)
        throw Error("DBTransacao: Database not connected");
    return *transaction_;
}

void ScriptConnection::beginWork()
{
    fb::Transaction& work = DBTransacao();
    if (work.active())
        return;
    work.start();
    ddlCommittedSinceWorkBegan_ = false;
}

void ScriptConnection::commitWork(bool retaining)
{
    if (!transaction_ || !transaction_->active())
        return;
    // The retaining form keeps the old snapshot, so the DDL flag is left alone: DDL committed
    // since the work began is still out of its sight.
    retaining ? transaction_->commitRetaining() : transaction_->commit();
}

void ScriptConnection::rollbackWork(bool retaining)
{
    if (!transaction_ || !transaction_->active())
        return;
    try {
        retaining ? transaction_->rollbackRetaining() : transaction_->rollback();
    } catch (const fb::NoAnswer&) {
        // the server no longer holds the attachment: nothing of it is left to roll back
    }
}

fb::Transaction& ScriptConnection::ddlTransaction()
{
    if (!ddlTransaction_)
        throw Error("DB: Database not connected");
    ddlTransaction_->start();
    return *ddlTransaction_;
}

void ScriptConnection::commitDdl()
{
    if (!ddlTransaction_ || !ddlTransaction_->active())
        return;
    ddlTransaction_->commit();
    ddlCommittedSinceWorkBegan_ = true;
}

void ScriptConnection::endDdlTransaction(bool commit)
{
    if (!ddlTransaction_ || !ddlTransaction_->active())
        return;
    // Unlike commitDdl(), this leaves the flag untouched, so DDL that DBTransacao must know about
    // has to go through commitDdl().
    commit ? ddlTransaction_->commit() : ddlTransaction_->rollback();
}

fb::Statement& ScriptConnection::runStatement(const std::string& sql)
{
    beginWork();
    // A new text gets an empty entry here; if preparing it throws, the entry stays empty and the
    // next call prepares again. The returned reference lasts until releaseRunStatements(), which
    // setDialect() and close() also call.
    std::unique_ptr<fb::Statement>& statement = runStatements_[sql];
    if (!statement)
        statement = std::make_unique<fb::Statement>(DBTransacao(), sql);
    return *statement;
}

void ScriptConnection::releaseRunStatements()
{
    runStatements_.clear();
}

} // namespace zul
