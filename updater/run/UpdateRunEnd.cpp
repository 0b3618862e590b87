#include "updater/run/UpdateRun.h"

#include "common/DateTime.h"
#include "common/Platform.h"
#include "updater/database/RunLock.h"

// How a run ends when it does not reach its last step (another run under way, a stuck holder, a
// termination signal), the history's end of every run, and the run's report back to the root it
// used (RunReport), sent once the outcome is known. The report's facts are gathered where they
// happen, in UpdateRun.cpp and ScriptWalk.
namespace zul {

namespace {

// The failure class of an outcome whose step did not name a more precise one.
const char* outcomeClass(UpdateRun::Outcome outcome)
{
    namespace failure = fleet::failure;
    switch (outcome) {
    case UpdateRun::Outcome::Finished:
        return "";
    case UpdateRun::Outcome::Stopped:
        return failure::kOutra;
    case UpdateRun::Outcome::Busy:
        return failure::kOcupado;
    case UpdateRun::Outcome::Stuck:
        return failure::kTravado;
    case UpdateRun::Outcome::Failed:
        return failure::kCatalogo;
    case UpdateRun::Outcome::Interrupted:
        return failure::kSinal;
    case UpdateRun::Outcome::SignatureRefused:
        return failure::kAssinatura;
    case UpdateRun::Outcome::UpdaterTooOld:
        return failure::kAtualizador;
    case UpdateRun::Outcome::CopyFailed:
        return failure::kCopia;
    }
    return failure::kOutra;
}

} // namespace

// Another update is under way: this run stops at once and says so, and applies nothing.
UpdateRun::Outcome UpdateRun::stopBusy()
{
    fail(kOutraAtualizacao);
    writeResult(kOutraAtualizacao);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Busy;
}

// Another run, `who`, has held `what` for `seconds`: past ExecucaoMaximaHoras it is stuck, and
// this run stops with a line and a status of its own.
std::optional<UpdateRun::Outcome> UpdateRun::stopIfStuck(
    const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since)
{
    if (seconds <= limits_.runSeconds)
        return std::nullopt;
    const std::string line = RunLocks::stuckLine(who, what, seconds, since);
    fail(line);
    view_.appendLogAndPump("Encerre esse processo para que as próximas atualizações voltem a ser feitas");
    writeResult(line);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Stuck;
}

void UpdateRun::endHistory(RunEnd end, const std::string& message)
{
    report_.facts.termino = terminoOf(end);
    // The database's mark goes first, so a run that follows at once finds the way free.
    locks_.releaseDatabase();
    if (planning())
        return;
    history_.lines.runEnded(end, versaoAtual_, message);
    if (history_.lines.error().empty() || history_.stopped)
        return; // a stop for the history said so in red
    if (history_.lines.linesLost())
        view_.appendLog("Histórico das atualizações não gravado: " + history_.lines.error());
    else
        view_.appendLog("Histórico das atualizações sem espaço para a próxima execução: " + history_.lines.error());
}

// A termination signal ended the run (the window's pump or the script loop threw Interrupted):
// the script that was running is undone together with its VERSAO advance, and the log and the
// result file say the run was interrupted. Nothing here pumps: that would throw again.
void UpdateRun::interrupted()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // A cancel that reached the server after the statement ended fails the next call once.
            c_.DB.rollbackWork();
            break;
        } catch (const std::exception&) {
            // Rolled back by the server all the same when the program detaches or ends.
        }
    }
    view_.closeWaitWindow();
    const std::string text = interruptionText(platform::terminationSignal());
    view_.switchLogToRed();
    view_.appendLog(text + ": " + logTimestamp(clock_));
    try {
        writeResult(text);
    } catch (const std::exception& error) {
        view_.appendLog(error.what());
    }
    // The history keeps the statement the script had reached; whether it took effect is unknown.
    history_.lines.scriptEnded(ScriptOutcome::Falhou, text, true);
    endHistory(RunEnd::Interrompida, text);
}

void UpdateRun::sendReport(std::optional<Outcome> outcome)
{
    if (planning() || report_.sent())
        return;
    RunReport::Facts& facts = report_.facts;
    if (!outcome)
        facts.failed(fleet::failure::kOutra);
    else if (*outcome != Outcome::Finished)
        facts.failed(outcomeClass(*outcome));
    facts.cliente = c_.DB.clientVersion();
    const int saida = exitStatus ? exitStatus(outcome) : (outcome == Outcome::Finished ? 0 : 1);
    report_.send(c_.http, roots_.current(), versaoAtual_, saida, view_, history_.lines);
}

} // namespace zul
