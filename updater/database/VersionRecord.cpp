#include "updater/database/VersionRecord.h"

#include <optional>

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

std::string VersionRecord::lockAndReadNumber(fb::Transaction& transaction)
{
    fb::Statement statement(transaction, "SELECT NROSCRIPT FROM VERSAO WITH LOCK");
    statement.execute();
    std::optional<std::string> first;
    while (const auto row = statement.fetchRowAsText()) {
        if (!first)
            first = row->empty() ? std::string() : (*row)[0].value_or("");
    }
    return first.value_or("");
}

void VersionRecord::advance(ScriptConnection& db, const std::string& numero, const LocalDateTime& today)
{
    db.beginWork();
    fb::Statement update(db.DBTransacao(), "UPDATE VERSAO SET NROSCRIPT = ?, DATA = ?");
    update.execute({ numero, fb::Date { today.year, today.month, today.day } });
}

} // namespace zul
