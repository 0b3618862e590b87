#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zul {

class FileLock;
class RunLock;
class ScriptConnection;

// One run at a time: the program folder's lock, for the whole run (a second run started from the
// same folder, a scheduler firing while someone clicks, would delete and rewrite this run's
// files), and the database's lock, taken before each script and held until it is committed.
class RunLocks {
public:
    RunLocks();
    ~RunLocks();
    RunLocks(const RunLocks&) = delete;
    RunLocks& operator=(const RunLocks&) = delete;

    // The folder's lock file at `lockPath`: false when another run holds it. It goes with the
    // process. A folder the program cannot write fails later with its own message, and the
    // database's lock still keeps two runs apart: the lock counts as taken, and `problem` says
    // why it could not be.
    bool lockFolder(const std::string& lockPath, std::string& problem);

    // Another run that holds the folder: who it is, how long it has held it and since when.
    struct FolderHolder {
        std::string who; // "o processo 4242 de maquina"
        std::int64_t seconds = 0;
        std::string since; // " (desde 14/12/2026 02:00:05)"
    };
    static std::optional<FolderHolder> folderHolder(const std::string& lockPath);
    // The red line of a run stopped because `who` has held `what` for `seconds`, longer than
    // ExecucaoMaximaHoras: "Atualização travada: o processo 4242 ocupa esta pasta há 7 h 12 min ...".
    static std::string stuckLine(
        const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since);

    // The database's lock for the next script (RunLock::lockForScript, throwing RunLockBusy), on
    // the script connection, from VERSAO `versao`.
    void lockDatabase(ScriptConnection& db, const std::string& versao);
    // The database's mark goes first at a run's end, so a run that follows at once finds the way free.
    void releaseDatabase();

private:
    std::unique_ptr<FileLock> folder_;
    std::unique_ptr<RunLock> database_;
};

} // namespace zul
