#include "updater/database/RunLock.h"

#include <cstdlib>
#include <ibase.h>
#include <thread>

#include "updater/database/VersionRecord.h"

namespace zul {
namespace {

// The failures with which the server refuses a row another transaction holds or has changed.
bool isLockConflict(const fb::FbError& error)
{
    switch (error.gdsCode()) {
    case isc_lock_conflict:
    case isc_deadlock:
    case isc_update_conflict:
    case isc_lock_timeout:
        return true;
    default:
        return false;
    }
}

void setMark(fb::Transaction& transaction, const std::optional<std::string>& value)
{
    fb::Statement statement(transaction,
        std::string("SELECT RDB$SET_CONTEXT('USER_SESSION', '") + RunLock::markName() + "', "
            + (value ? fb::quotedLiteral(*value) : "NULL") + ") FROM RDB$DATABASE");
    statement.execute();
    statement.fetchRowAsText();
}

} // namespace

RunLock::RunLock(ScriptConnection& db, std::string holder, std::chrono::milliseconds retryFor)
    : db_(db)
    , holder_(std::move(holder))
    , retryFor_(retryFor)
{
}

RunLock::~RunLock()
{
    try {
        release();
    } catch (...) {
        // the mark goes with the attachment in any case
    }
}

const char* RunLock::markName()
{
    return "ZUL_ATUALIZACAO_EM_ANDAMENTO";
}

std::optional<RunLockBusy::Holder> RunLock::otherRunMarked(fb::Transaction* within)
{
    // The monitoring tables are read as of the first look inside a transaction: a fresh one
    // (or the caller's, just started) sees the marks as they are now.
    std::optional<fb::Transaction> own;
    if (!within) {
        own.emplace(db_.attachment(), fb::Isolation::ReadCommittedReadOnly);
        own->start();
        within = &*own;
    }
    // The oldest marked attachment, and how long it has been open by the server's own clock.
    fb::Statement statement(*within,
        std::string("SELECT FIRST 1 V.MON$VARIABLE_VALUE, "
                    "DATEDIFF(SECOND FROM A.MON$TIMESTAMP TO CURRENT_TIMESTAMP) "
                    "FROM MON$CONTEXT_VARIABLES V "
                    "LEFT JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = V.MON$ATTACHMENT_ID "
                    "WHERE V.MON$VARIABLE_NAME = '")
            + markName() + "' AND V.MON$ATTACHMENT_ID <> CURRENT_CONNECTION ORDER BY 2 DESC NULLS LAST");
    statement.execute();
    const auto row = statement.fetchRowAsText();
    std::optional<RunLockBusy::Holder> holder;
    if (row && row->size() == 2) {
        holder.emplace();
        holder->who = (*row)[0].value_or("");
        holder->seconds = std::strtoll((*row)[1].value_or("0").c_str(), nullptr, 10);
    }
    statement.closeCursor();
    if (own)
        own->commit();
    return holder;
}

void RunLock::acquireRun()
{
    const auto deadline = std::chrono::steady_clock::now() + retryFor_;
    for (;;) {
        if (auto holder = otherRunMarked(nullptr))
            throw RunLockBusy(std::move(holder));

        fb::Transaction probe(db_.attachment(), fb::Isolation::ReadCommittedNoWait);
        probe.start();
        try {
            VersionRecord::lockAndReadNumber(probe);
        } catch (const fb::FbError& error) {
            if (!isLockConflict(error))
                throw;
            probe.rollback();
            // Taken: by a run in its own first look, which lets go in a moment, or by a run in
            // the middle of a script, which the mark shows on the next try.
            if (std::chrono::steady_clock::now() >= deadline)
                throw RunLockBusy();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The row is ours: nobody else can be between this look and the mark.
        if (auto holder = otherRunMarked(&probe)) {
            probe.rollback();
            throw RunLockBusy(std::move(holder));
        }
        setMark(probe, holder_);
        markedAttachment_ = &db_.attachment();
        markedHandle_ = db_.attachment().handle();
        probe.rollback(); // the mark is the session's, not the transaction's
        return;
    }
}

void RunLock::lockForScript(const std::string& expected)
{
    // A new attachment (the first script, or a reconnection) carries no mark yet.
    if (!markedNow())
        acquireRun();

    // The reservation stays with DBTransacao for the script's whole run: a COMMIT inside the
    // script starts it again holding the table.
    fb::Transaction& work = db_.DBTransacao();
    const bool reserve = !work.active();
    work.setReservedTables(reserve ? std::vector<std::string> { "VERSAO" } : std::vector<std::string> {});
    std::string numero;
    try {
        db_.beginWork();
        numero = reserve ? VersionRecord::readNumber(db_) : VersionRecord::lockAndReadNumber(db_);
    } catch (const fb::FbError& error) {
        if (isLockConflict(error))
            throw RunLockBusy();
        throw;
    }
    if (numero != expected)
        throw RunLockBusy();
}

bool RunLock::markedNow() const
{
    return markedAttachment_ && db_.connected() && &db_.attachment() == markedAttachment_
        && db_.attachment().handle() == markedHandle_;
}

void RunLock::release()
{
    const bool sameAttachment = markedNow();
    markedAttachment_ = nullptr;
    markedHandle_ = 0;
    if (!sameAttachment)
        return;
    fb::Transaction transaction(db_.attachment(), fb::Isolation::ReadCommittedReadOnly);
    transaction.start();
    setMark(transaction, std::nullopt);
    transaction.commit();
}

} // namespace zul
