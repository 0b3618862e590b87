/*
 * Takes and releases the two locks of a run and words the message about a run that is stuck. For
 * the folder, a null lock means another holder, while an exception means locking itself was
 * impossible and lets the run go on. The database lock is created at the first script and reused
 * until it is released.
 */
#include "updater/run/RunLocks.h"

#include <chrono>

#include "common/DateTime.h"
#include "common/Limits.h"
#include "common/SharedFile.h"
#include "updater/database/RunLock.h"

namespace zul {
namespace {

// "7 h 12 min": how long a stuck run has held its folder.
std::string hoursAndMinutes(std::int64_t seconds)
{
    // The remainder is taken before the division: 25950 s gives 7 h, then 750 / 60 = 12 min, and
    // the last 30 s are dropped.
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

} // namespace

// Constructor and destructor are defined here because the unique_ptr members need the complete
// lock types, which the header only declares.
RunLocks::RunLocks() = default;
RunLocks::~RunLocks() = default;

bool RunLocks::lockFolder(const std::string& lockPath, std::string& problem)
{
    try {
        folder_ = FileLock::tryAcquire(lockPath);
        return folder_ != nullptr;
    } catch (const std::exception& error) {
        problem = error.what();
        return true;
    }
}

std::optional<RunLocks::FolderHolder> RunLocks::folderHolder(const std::string& lockPath)
{
    const std::optional<FileLock::Holder> holder = FileLock::readHolder(lockPath);
    if (!holder)
        return std::nullopt;
    // The holder's start was written by another process, so the age needs the system clock; a
    // steady clock's origin is not meant to be shared.
    const auto now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return FolderHolder { "o processo " + std::to_string(holder->pid)
            + (holder->host.empty() ? "" : " de " + holder->host),
        now - holder->since, " (desde " + formatDateTime("DD/MM/YYYY HH:NN:SS", localDateTimeAt(holder->since)) + ")" };
}

std::string RunLocks::stuckLine(
    const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since)
{
    return "Atualização travada: " + who + " ocupa " + what + " há " + hoursAndMinutes(seconds) + since + ", mais que "
        + limits::settingText(limits::kExecucaoMaximaHoras);
}

void RunLocks::lockDatabase(ScriptConnection& db, const std::string& versao)
{
    // Later calls keep the lock made on the first call's connection; `db` counts again only after
    // releaseDatabase().
    if (!database_)
        database_ = std::make_unique<RunLock>(db, "zulweb_scripts, " + processDescription());
    database_->lockForScript(versao);
}

void RunLocks::releaseDatabase()
{
    database_.reset();
}

} // namespace zul
