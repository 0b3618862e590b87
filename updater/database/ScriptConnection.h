#pragma once

#include <memory>
#include <string>

#include "common/firebird/FbClient.h"

namespace zul {

// The script connection `DB`: user name and password only (character set NONE, statement
// text in Windows-1252), dialect 3 or the database's own when that is lower, and its default
// transaction `DBTransacao` with the server's defaults (snapshot, wait, read-write).
class ScriptConnection {
public:
    ScriptConnection(std::shared_ptr<fb::Client> client, std::string user, std::string password);
    ~ScriptConnection();

    // Connects to databaseName; nothing changes when already connected under that name.
    // Throws zul::Error (fb::FbError) with the client's message.
    void connect(const std::string& databaseName);
    bool connected() const;
    // Rolls back an active DBTransacao and detaches.
    void close();

    // The dialect statements are prepared with.
    int dialect() const;
    // Closes and reopens the attachment with the given dialect (SET SQL DIALECT). Work pending in
    // DBTransacao is committed first, because a transaction cannot outlive its attachment.
    void reconnect(int dialect);

    fb::Attachment& attachment();
    // The default transaction DBTransacao; start() it when it is not active.
    fb::Transaction& DBTransacao();

    const std::string& databaseName() const { return databaseName_; }
    // Counts the attachments made: a transaction kept from an earlier one must be let go.
    unsigned generation() const { return generation_; }

private:
    std::shared_ptr<fb::Client> client_;
    std::string user_;
    std::string password_;
    std::string databaseName_;
    int requestedDialect_ = 3;
    unsigned generation_ = 0;
    std::unique_ptr<fb::Attachment> attachment_;
    std::unique_ptr<fb::Transaction> transaction_;
};

} // namespace zul
