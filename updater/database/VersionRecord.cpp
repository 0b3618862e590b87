#include "updater/database/VersionRecord.h"

#include <limits>
#include <optional>

#include "common/Error.h"
#include "common/Text.h"

namespace zul {

VersionRecord::Row VersionRecord::read(VersionConnection& conexao)
{
    Row version;
    if (const auto row = conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO")) {
        if (!row->empty())
            version.numero = (*row)[0].value_or("");
        if (row->size() > 1)
            version.data = (*row)[1].value_or("");
    }
    return version;
}

namespace {

const char* const kLockAndRead = "SELECT NROSCRIPT FROM VERSAO WITH LOCK";

// Fetches every row (so that WITH LOCK locks each) and returns the first one's number.
std::string fetchFirstNumber(fb::Statement& statement)
{
    std::optional<std::string> first;
    while (const auto row = statement.fetchRowAsText()) {
        if (!first)
            first = row->empty() ? std::string() : (*row)[0].value_or("");
    }
    return first.value_or("");
}

// The first row's number through a statement kept prepared on the connection. The one row comes
// back with the execution, an exchange with the server fewer a script than a cursor and its fetch.
std::string readFirstNumber(ScriptConnection& db, const char* sql)
{
    fb::Statement& statement = db.runStatement(sql);
    try {
        return statement.executeSingletonIn(db.DBTransacao()) ? fetchFirstNumber(statement) : std::string();
    } catch (const fb::FbError& error) {
        if (!error.hasCode(fb::kMultipleRowsInSingleton))
            throw;
    }
    // More than one row: the cursor reads (and, WITH LOCK, locks) every one.
    statement.executeIn(db.DBTransacao());
    return fetchFirstNumber(statement);
}

} // namespace

std::string VersionRecord::lockAndReadNumber(fb::Transaction& transaction)
{
    fb::Statement statement(transaction, kLockAndRead);
    statement.execute();
    return fetchFirstNumber(statement);
}

std::string VersionRecord::lockAndReadNumber(ScriptConnection& db)
{
    return readFirstNumber(db, kLockAndRead);
}

std::string VersionRecord::readNumber(ScriptConnection& db)
{
    return readFirstNumber(db, "SELECT NROSCRIPT FROM VERSAO");
}

void VersionRecord::advance(ScriptConnection& db, const std::string& numero, const LocalDateTime& today)
{
    fb::Statement& update = db.runStatement("UPDATE VERSAO SET NROSCRIPT = ?, DATA = ?");
    update.executeIn(db.DBTransacao(), { numero, fb::Date { today.year, today.month, today.day } });
}

long long VersionRecord::markCommit(ScriptConnection& db)
{
    db.beginWork();
    fb::Statement statement(db.DBTransacao(), "SELECT CURRENT_TRANSACTION FROM VERSAO WITH LOCK");
    statement.execute();
    // No row reads as "", which is no number.
    const std::optional<long long> number
        = parseWholeNumber(fetchFirstNumber(statement), 0, std::numeric_limits<long long>::max());
    if (!number)
        throw Error("VERSAO: nenhuma linha para marcar a transação do script");
    return *number;
}

std::optional<long long> VersionRecord::lastCommitMark(VersionConnection& conexao)
{
    const auto row = conexao.queryFirstRow("SELECT RDB$RECORD_VERSION FROM VERSAO");
    if (!row || row->empty() || !(*row)[0])
        return std::nullopt;
    return parseWholeNumber(*(*row)[0], 0, std::numeric_limits<long long>::max());
}

} // namespace zul
