#pragma once

#include <memory>
#include <string>

#include "common/firebird/FbClient.h"

namespace zul {

// The script connection `DB`: user name and password only (character set NONE, statement
// text in Windows-1252), dialect 3 or the database's own when that is lower, and its default
// transaction `DBTransacao` with the server's defaults (snapshot, wait, read-write) and a limit
// on how long it waits for a lock.
class ScriptConnection {
public:
    // lockTimeout: seconds a statement of the script may wait for a row or object locked by
    // another attachment before it fails with the server's lock conflict (0: no limit).
    ScriptConnection(std::shared_ptr<fb::Client> client, std::string user, std::string password,
                     int lockTimeout = kDefaultLockTimeout);
    ~ScriptConnection();

    static constexpr int kDefaultLockTimeout = 600;

    // Connects to databaseName; nothing changes when already connected under that name.
    // Throws zul::Error (fb::FbError) with the client's message.
    void connect(const std::string& databaseName);
    bool connected() const;
    // Rolls back an active DBTransacao and detaches.
    void close();

    // The dialect statements are prepared with.
    int dialect() const;
    // SET SQL DIALECT: statements are prepared with this dialect from now on (or the database's
    // own when that is lower). The attachment and DBTransacao stay as they are.
    void setDialect(int dialect);

    int lockTimeout() const { return lockTimeout_; }

    fb::Attachment& attachment();
    // The default transaction DBTransacao; start() it when it is not active.
    fb::Transaction& DBTransacao();

    const std::string& databaseName() const { return databaseName_; }

private:
    std::shared_ptr<fb::Client> client_;
    std::string user_;
    std::string password_;
    int lockTimeout_;
    std::string databaseName_;
    int requestedDialect_ = 3;
    int databaseDialect_ = 3;
    std::unique_ptr<fb::Attachment> attachment_;
    std::unique_ptr<fb::Transaction> transaction_;
};

} // namespace zul
