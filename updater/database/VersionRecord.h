#pragma once

#include <optional>
#include <string>

#include "common/DateTime.h"
#include "common/firebird/FbClient.h"
#include "updater/database/ScriptConnection.h"
#include "updater/database/VersionConnection.h"

namespace zul {

// The version record: the table VERSAO of the product database, meant to hold one row with
// NROSCRIPT (the number of the last script applied) and DATA (the day it was applied). Only the
// first row is read; an advance, having no condition, sets every row.
class VersionRecord {
public:
    // What the first row holds, as text; a NULL column, or no row at all, reads as "".
    struct Row {
        std::string numero;
        std::string data;
    };

    // Reads the first row through the version connection (which is closed again afterwards).
    static Row read(VersionConnection& conexao);

    // Locks every row in the transaction (a row is locked as it is fetched) and returns the
    // first row's NROSCRIPT as read() gives it.
    static std::string lockAndReadNumber(fb::Transaction& transaction);
    // The same in DBTransacao (started when it is not active), with the statement the connection
    // keeps prepared for every script.
    static std::string lockAndReadNumber(ScriptConnection& db);
    // The first row's NROSCRIPT in DBTransacao (started when it is not active), locking nothing:
    // for a DBTransacao that reserved the whole table as it started.
    static std::string readNumber(ScriptConnection& db);

    // Advances the record to script `numero` applied `today`, in DBTransacao (started when it is
    // not active), with both bound as values: it commits together with the script's own work or
    // not at all, so a crash between two commits never records a script whose work was lost.
    static void advance(ScriptConnection& db, const std::string& numero, const LocalDateTime& today);

    // Before a script's own COMMIT: DBTransacao locks the record, which leaves its transaction's
    // number on the row (RDB$RECORD_VERSION) if, and only if, it commits. Returns that number.
    static long long markCommit(ScriptConnection& db);
    // The transaction that last committed a change or a lock of the first row, through the version
    // connection: equal to a number markCommit returned when that commit took place.
    static std::optional<long long> lastCommitMark(VersionConnection& conexao);
};

} // namespace zul
