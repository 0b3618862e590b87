/*
 * Runs single statements against the version database, attaching on demand, and brings the script
 * connection up on the same file as part of opening. Each statement method calls open() first and
 * commits a transaction of its own. Only queryFirstRow() detaches afterwards; engineVersion() and
 * execute() leave the attachment for the next call to reuse.
 */
#include "updater/database/VersionConnection.h"

#include <cerrno>

namespace zul {

VersionConnection::VersionConnection(
    DatabaseSettings settings, ScriptConnection& db, std::function<std::string()> databaseDirectory)
    : settings_(std::move(settings))
    , db_(db)
    , databaseDirectory_(std::move(databaseDirectory))
{
}

VersionConnection::~VersionConnection() = default;

void VersionConnection::setLimits(const DatabaseLimits& limits)
{
    limits_ = limits;
    db_.setLimits(limits);
}

void VersionConnection::ConexaoBeforeConnect()
{
    // The file name is appended as is, so the directory must end in a separator: "/data/" gives
    // "/data/WEQ.FDB", but "/data" would give "/dataWEQ.FDB".
    database_ = databaseDirectory_() + "WEQ.FDB";
}

void VersionConnection::ConexaoAfterConnect()
{
    // Returns at once when the script connection is already on this file, so reopening for a query
    // leaves a running script's transaction alone. A changed directory makes it reconnect.
    db_.connect(databaseDirectory_() + "WEQ.FDB");
}

void VersionConnection::open()
{
    if (connected())
        return;
    ConexaoBeforeConnect();

    std::shared_ptr<fb::Client> client;
    try {
        client = fb::Client::load(settings_.clientLibrary);
    } catch (const fb::LibraryError& error) {
        // Read before the string building below can change errno. A zero there is reported as
        // ENOENT, so the message never shows code 0.
        const int code = errno ? errno : ENOENT;
        throw Error("Unable to load " + error.library() + " (ErrorCode " + std::to_string(code)
            + ").  It may be missing from the system path.");
    }

    fb::Attachment::Options options;
    options.user = settings_.user;
    options.password = settings_.password;
    options.role = "RoleName";
    options.charset = "WIN1252";
    options.dialect = 3;
    applyLimits(limits_, options);
    try {
        attachment_ = std::make_unique<fb::Attachment>(client, database_, options);
    } catch (const fb::ConnectTimeout& timeout) {
        throw LimitError(connectLimitMessage(timeout));
    }

    // A failure here leaves this attachment open, as the connection is already made.
    ConexaoAfterConnect();
}

bool VersionConnection::connected() const
{
    return attachment_ && attachment_->attached();
}

void VersionConnection::close()
{
    attachment_.reset();
}

std::optional<VersionConnection::Row> VersionConnection::queryFirstRow(const std::string& sql)
{
    open();
    std::optional<Row> row;
    {
        // The inner block destroys the statement and the transaction before close() destroys the
        // attachment they work on.
        fb::Transaction transaction(*attachment_, fb::Isolation::ReadCommitted);
        transaction.start();
        fb::Statement statement(transaction, sql);
        statement.execute();
        row = statement.fetchRowAsText();
        statement.closeCursor();
        transaction.commit();
    }
    close();
    return row;
}

std::string VersionConnection::engineVersion()
{
    open();
    fb::Transaction transaction(*attachment_, fb::Isolation::ReadCommitted);
    transaction.start();
    fb::Statement statement(transaction, "SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') FROM rdb$database");
    statement.execute();
    const std::optional<Row> row = statement.fetchRowAsText();
    statement.closeCursor();
    transaction.commit();
    // No row, a row without columns and a NULL value all come back as an empty string.
    return row && !row->empty() && (*row)[0] ? *(*row)[0] : std::string();
}

void VersionConnection::execute(const std::string& sql, const std::vector<fb::Value>& values)
{
    open();
    fb::Transaction transaction(*attachment_, fb::Isolation::ReadCommitted);
    transaction.start();
    fb::Statement statement(transaction, sql);
    statement.execute(values);
    transaction.commit();
}

} // namespace zul
