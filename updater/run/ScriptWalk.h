#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/DateTime.h"
#include "updater/database/RunLock.h"
#include "updater/run/RunReport.h"
#include "updater/run/RunResume.h"

namespace zul {

class HistoryGuard;
class RunLocks;
class UpdaterView;
struct UpdaterComponents;

// Step 11 of the run: every selected script, the catalog on the first of them, in order. Each
// runs only once the database's lock is taken and its start is in the history; each statement
// is sent only once its line is there; VERSAO advances in the script's own transaction; a
// tolerated failure (a '#' in DESCRI) is skipped; the first script is resumed when an earlier run
// was cut off in it.
class ScriptWalk {
public:
    // How the walk reports a stop: the run's red line, and Erro of the result file.
    struct Report {
        std::function<void(const std::string&)> fail;
        std::function<void(const std::string&)> writeResult;
        RunReport::Facts* facts = nullptr; // the report's counts and failure
    };
    ScriptWalk(UpdaterView& view, UpdaterComponents& components, HistoryGuard& history, RunResume& resume,
        RunLocks& locks, const Clock& clock, std::string& versao,
        const std::function<void(const std::string&)>& beforeScriptCommit, Report report);
    ~ScriptWalk(); // the runner's hooks go with it
    ScriptWalk(const ScriptWalk&) = delete;
    ScriptWalk& operator=(const ScriptWalk&) = delete;

    enum class End {
        Done, // every script was applied (or none was pending)
        Stopped, // a failure stopped it; its red line is in the log
        Busy, // another run holds the database: busyHolder() says who, when it is known
    };
    End applyAll(std::size_t count);
    const std::optional<RunLockHolder>& busyHolder() const { return busyHolder_; }

private:
    // The parts of one script's application, in the order applyScript takes them.
    struct ScriptFailure {
        std::string erro;
        bool incerto = false; // the statement's outcome is unknown (server lost, cancel, signal)
        bool jaEfetivado = false; // the server says the failing DDL's effect is already there
        std::string falha; // its class for the report
    };
    std::optional<End> applyScript();
    std::optional<End> lockForScript();
    std::optional<Resume> beginScript(const std::string& numero, const std::string& text);
    std::optional<ScriptFailure> runScript(const std::optional<Resume>& resume);
    End stopOnScriptFailure(const std::string& numero, const ScriptFailure& failure, const Resume* resumed);
    std::optional<End> skipScript(const std::string& numero, const ScriptFailure& failure);
    std::optional<End> skipUndoneScript(const std::string& numero, const Resume& earlier);
    void commitScript(const std::string& numero, bool skipped);
    End stopForHistory(const std::string& numero, int statement);

    UpdaterView& view_;
    UpdaterComponents& c_;
    HistoryGuard& history_;
    RunResume& resume_;
    RunLocks& locks_;
    const Clock& clock_;
    std::string& versaoAtual_; // VERSAO as the run last read or advanced it
    const std::function<void(const std::string&)>& beforeScriptCommit_;
    Report run_;
    std::optional<RunLockHolder> busyHolder_;
    std::string current_; // the script under way, for a failure outside its statements
};

} // namespace zul
