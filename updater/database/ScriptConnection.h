#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/firebird/FbClient.h"
#include "updater/database/DatabaseSettings.h"

namespace zul {

// The script connection `DB`: user name and password only (character set NONE, statement
// text in Windows-1252), dialect 3 or the database's own when that is lower, and its default
// transaction `DBTransacao` with the server's defaults (snapshot, wait, read-write) and a limit
// on how long it waits for a lock.
//
// It owns every transaction of its attachment that outlives a statement: DBTransacao, which holds
// a script's work, and the DDL transaction (read committed), in which the script runner prepares
// statements and commits DDL. Both end before the attachment does, so nobody ever holds a
// transaction of an attachment that is gone.
class ScriptConnection {
public:
    // lockTimeout: seconds a statement of the script may wait for a row or object locked by
    // another attachment before it fails with the server's lock conflict (0: no limit).
    ScriptConnection(std::shared_ptr<fb::Client> client, std::string user, std::string password,
        int lockTimeout = kDefaultLockTimeout);
    ~ScriptConnection();
    ScriptConnection(const ScriptConnection&) = delete;
    ScriptConnection& operator=(const ScriptConnection&) = delete;

    static constexpr int kDefaultLockTimeout = 600;

    // At most this many seconds for the server to answer the attach (BancoSegundos); takes
    // effect at the next connect.
    void setConnectTimeout(int seconds) { limits_.connectSeconds = seconds; }
    // Both limits (BancoSegundos, SemRespostaSegundos); take effect at the next connect. Past
    // SemRespostaSegundos without an answer the server is asked whether it still holds the
    // attachment; when it does not, the statement fails with fb::NoAnswer naming the setting.
    void setLimits(const DatabaseLimits& limits) { limits_ = limits; }

    // Connects to databaseName; nothing changes when already connected under that name.
    // Throws zul::Error (fb::FbError) with the client's message, or zul::LimitError naming
    // BancoSegundos when the server has not answered within the connect limit.
    void connect(const std::string& databaseName);
    bool connected() const;
    // Rolls back an active DBTransacao and DDL transaction and detaches.
    void close();

    // The dialect statements are prepared with.
    int dialect() const;
    // SET SQL DIALECT: statements are prepared with this dialect from now on (or the database's
    // own when that is lower). The attachment and DBTransacao stay as they are.
    void setDialect(int dialect);

    int lockTimeout() const { return lockTimeout_; }

    // The version of the client library this connection was made with (fb::Client::version).
    std::string clientVersion() const { return client_ ? client_->version() : std::string(); }

    fb::Attachment& attachment();
    // The default transaction DBTransacao. Start it through beginWork(), so that the connection
    // knows how old its snapshot is.
    fb::Transaction& DBTransacao();

    // --- The script's work, in DBTransacao. Throws zul::Error when not connected.
    // Starts DBTransacao when it is not active (a new snapshot).
    void beginWork();
    // Commits (rolls back) DBTransacao when it is active; nothing happens when it is not, or when
    // there is no connection. Retaining keeps the transaction, and its snapshot, going. A rollback
    // on an attachment closed for want of an answer does nothing: the server, which no longer
    // holds the attachment, rolls its work back itself.
    void commitWork(bool retaining = false);
    void rollbackWork(bool retaining = false);
    // No DDL was committed since DBTransacao began: its snapshot sees every table and procedure
    // the DDL transaction has made.
    bool workSeesCommittedDdl() const { return !ddlCommittedSinceWorkBegan_; }

    // --- The DDL transaction (read committed, latest version only, wait, with the lock limit).
    // Starts it when it is not active. Throws zul::Error when not connected.
    fb::Transaction& ddlTransaction();
    // Commits the DDL just run in it: DBTransacao's snapshot, if one is open, does not see it.
    void commitDdl();
    // Ends it when active, committing or rolling back; it holds no work of its own then.
    void endDdlTransaction(bool commit);

    const std::string& databaseName() const { return databaseName_; }

    // --- The statements the run itself executes in every script (the VERSAO lock and advance),
    // prepared once an attachment rather than once a script. Execute them with executeIn().
    // Starts DBTransacao when it is not active (the statement is prepared there).
    fb::Statement& runStatement(const std::string& sql);
    // Lets them go. A statement prepared on a table keeps a DROP or RECREATE of that table from
    // going through ("object in use"), so a script that names VERSAO runs without them.
    void releaseRunStatements();

private:
    std::shared_ptr<fb::Client> client_;
    std::string user_;
    std::string password_;
    int lockTimeout_;
    DatabaseLimits limits_;
    std::string databaseName_;
    int requestedDialect_ = 3;
    int databaseDialect_ = 3;
    std::unique_ptr<fb::Attachment> attachment_;
    // Declared after the attachment: they go first.
    std::unique_ptr<fb::Transaction> transaction_;
    std::unique_ptr<fb::Transaction> ddlTransaction_;
    bool ddlCommittedSinceWorkBegan_ = false;
    // Declared after the transactions: they go first.
    std::map<std::string, std::unique_ptr<fb::Statement>> runStatements_;
};

} // namespace zul
