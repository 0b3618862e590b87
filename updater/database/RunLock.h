#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Error.h"
#include "updater/database/ScriptConnection.h"

namespace zul {

// The red log line, and the Erro, of a run that finds another update of its database under way.
inline constexpr const char* kOutraAtualizacao = "Outra atualização deste banco de dados está em andamento";

// Another update of the same database holds it, or has already applied what this run was about to.
// The other run, when its mark was seen: who it is and how long its attachment has been open, by
// the server's clock.
struct RunLockHolder {
    std::string who; // "zulweb_scripts, <machine>, processo <pid>"
    std::int64_t seconds = 0;
};

class RunLockBusy : public Error {
public:
    using Holder = RunLockHolder;

    explicit RunLockBusy(std::optional<Holder> holder = std::nullopt)
        : Error(kOutraAtualizacao)
        , holder(std::move(holder))
    {
    }

    std::optional<Holder> holder;
};

// One update run at a time on a database, wherever the runs start from (two program folders, two
// machines). Everything it holds belongs to the script connection's attachment, so it goes with
// that connection, and with a run that dies (a crash, SIGKILL) the server lets it go: nothing is
// ever left for a person to release.
//
// - Before each script, DBTransacao starts holding VERSAO and checks that NROSCRIPT still reads
//   the number this run expects. The script and the advance of VERSAO then run in that same
//   transaction, which holds the table until it commits: a second run cannot pass the lock while
//   the script runs, and once the first has committed, the second finds the number moved on. No
//   script runs twice, DDL included.
//   DBTransacao holds VERSAO by reserving it as it starts (RESERVING VERSAO FOR PROTECTED WRITE,
//   within the start's own exchange with the server): other transactions may read the table but
//   not write it, and its snapshot is taken once the reservation is granted. A lock on the row
//   (SELECT ... WITH LOCK) writes a new version of the row, work for the server on every script;
//   it is taken only when DBTransacao is already active, too late to reserve anything. Each form
//   stops the other, so a run of an earlier version of the program is held off as well, and a
//   script's DDL on VERSAO meets the same answers from the server under either.
// - The first time, a NO WAIT transaction takes the row before DBTransacao does, so a second run
//   stops at once instead of waiting for the first one's script to end. While it holds the row,
//   the run marks its attachment with a session context variable, which every attachment of the
//   same login sees in MON$CONTEXT_VARIABLES; a run that finds another attachment marked stops.
//   The mark closes the moments in which the row is free in the middle of a run (between two
//   scripts, after a COMMIT inside a script). Nothing is added to the database: the mark lives in
//   the attachment's memory on the server.
class RunLock {
public:
    // holder: who holds the lock (program, machine, process), shown to support in the monitoring
    // tables. retryFor: how long a run that finds the row taken at its first script tries again
    // (only a run that is itself about to stop holds it that briefly) before it stops.
    explicit RunLock(
        ScriptConnection& db, std::string holder, std::chrono::milliseconds retryFor = std::chrono::milliseconds(1000));
    ~RunLock(); // release(), ignoring failures
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Before a script: takes the lock in DBTransacao and checks that VERSAO reads `expected`
    // (the number read before the first script, or the last one this run applied). Throws
    // RunLockBusy, or zul::Error for any other failure (the connection lost, VERSAO missing).
    void lockForScript(const std::string& expected);

    // Takes the mark off the attachment (the row is let go by DBTransacao's own commit or
    // rollback). Harmless when nothing is held or the connection is gone.
    void release();

    // The name of the session context variable that marks a running update.
    static const char* markName();

private:
    void acquireRun();
    // Another run's mark, when one is there.
    std::optional<RunLockBusy::Holder> otherRunMarked(fb::Transaction* within);

    ScriptConnection& db_;
    std::string holder_;
    std::chrono::milliseconds retryFor_;
    // The attachment that carries the mark (its object and handle: a new attachment has no mark).
    const fb::Attachment* markedAttachment_ = nullptr;
    std::uint32_t markedHandle_ = 0;
    bool markedNow() const;
};

} // namespace zul
