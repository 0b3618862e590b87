#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/firebird/FbClient.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/ScriptConnection.h"

namespace zul {

// The version connection `Conexao`: reads VERSAO. Role "RoleName", character set WIN1252,
// dialect 3; every statement runs in a read-committed, wait transaction of its own that is
// committed when the statement completes. It does not keep its connection: closing a query
// closes it, and the next statement opens it again, before- and after-connect steps included.
class VersionConnection {
public:
    using Row = std::vector<std::optional<std::string>>;

    // databaseDirectory gives CaminhoBanco("B") (called at every connect).
    VersionConnection(DatabaseSettings settings, ScriptConnection& db, std::function<std::string()> databaseDirectory);
    ~VersionConnection();

    // The limits of the next connects, of both connections (a run sets them when it starts).
    void setLimits(const DatabaseLimits& limits);

    // Makes the connection active: ConexaoBeforeConnect, the client library loaded and the
    // database attached, ConexaoAfterConnect (which connects the script connection). Nothing
    // runs when it is already active. Any failure is one zul::Error carrying the message of
    // the client or of the library loader; a server that has not answered an attach within
    // the connect limit is a zul::LimitError that names BancoSegundos.
    void open();
    bool connected() const;
    void close();

    // Runs a query, reads its first row as text (std::nullopt without a row) and closes the
    // query, which closes the connection too.
    std::optional<Row> queryFirstRow(const std::string& sql);

    // The server's engine version (rdb$get_context('SYSTEM', 'ENGINE_VERSION'), "3.0.11"), in a
    // transaction of its own on the open connection, which stays open. Throws as a query does.
    std::string engineVersion();

    // Executes a statement that returns no rows, committed by itself.
    void execute(const std::string& sql, const std::vector<fb::Value>& values = {});

    // The Database parameter as set by the last before-connect step.
    const std::string& database() const { return database_; }

private:
    void ConexaoBeforeConnect();
    void ConexaoAfterConnect();

    DatabaseSettings settings_;
    DatabaseLimits limits_;
    ScriptConnection& db_;
    std::function<std::string()> databaseDirectory_;
    std::string database_;
    std::unique_ptr<fb::Attachment> attachment_;
};

} // namespace zul
