#include "updater/report/InterruptedScript.h"

#include "updater/report/HistoryFields.h"
#include "updater/report/HistoryTable.h"

namespace zul {

namespace {

// One attempt at a script as its run's lines tell it. A script that ran to its end is a marker
// only (no number): nothing of it is left to finish, and nothing before it is ours to read.
InterruptedScript attemptOf(const HistoryRun& run, const HistoryScript& script)
{
    if (script.resultado == history::result::kExecutado)
        return {};
    InterruptedScript attempt;
    attempt.execucao = run.execucao;
    attempt.inicio = script.inicio;
    attempt.numero = script.numero;
    attempt.sha256 = script.sha256;
    attempt.versaoAntes = script.versaoAntes;
    attempt.terminador = script.terminador;
    attempt.autoddl = script.autoddl;
    attempt.dialeto = script.dialeto;
    const bool ended = !script.resultado.empty();
    // An end line names the statement it stopped at; a run that died left only its "comando" lines.
    attempt.reached = ended ? script.comando : script.alcancado;
    attempt.settled = ended && !script.incerto;
    attempt.mensagem = ended ? script.mensagem : std::string();
    attempt.trabalhoDesfeito = script.trabalhoDesfeito;
    if (attempt.reached == script.alcancado)
        attempt.commitTransaction = script.transacao;
    return attempt;
}

// The attempts of one database taken together, newest first.
class InterruptedScriptFinder {
public:
    // False once what was found can no longer change.
    bool join(const InterruptedScript& attempt)
    {
        if (!found_) {
            found_ = attempt;
            if (found_->settled)
                found_->failedAgainAt = found_->reached;
            // Nothing is left to find once the last script ran to its end, or was skipped as a whole.
            return !found_->numero.empty() && found_->trabalhoDesfeito.empty();
        }
        if (attempt.numero != found_->numero || attempt.sha256 != found_->sha256
            || attempt.versaoAntes != found_->versaoAntes)
            return false; // another script, or another text, ran before: what it left is not ours to read
        // An earlier attempt that got further: what it committed stays committed. At the same
        // statement, one that lost its outcome counts over one that failed with the server's own
        // answer: whether that earlier commit took place is still what the next run must settle.
        if (attempt.reached > found_->reached
            || (attempt.reached == found_->reached && found_->settled && !attempt.settled)) {
            const int failedAgainAt = found_->failedAgainAt;
            found_ = attempt;
            found_->failedAgainAt = failedAgainAt;
        }
        return true;
    }

    std::optional<InterruptedScript> result() const
    {
        if (found_ && found_->numero.empty())
            return std::nullopt;
        return found_;
    }

private:
    std::optional<InterruptedScript> found_;
};

} // namespace

std::optional<InterruptedScript> findInterruptedScript(const History& history, const std::string& database)
{
    InterruptedScriptFinder finder;
    for (auto run = history.runs.rbegin(); run != history.runs.rend(); ++run) {
        // A run's "versao" line names its database; runs on another one are passed over.
        if (run->banco != database)
            continue;
        for (auto script = run->scripts.rbegin(); script != run->scripts.rend(); ++script) {
            // An end without its start (no line of this program writes one) is no attempt.
            if (script->iniciado && !finder.join(attemptOf(*run, *script)))
                return finder.result();
        }
    }
    return finder.result();
}

std::optional<InterruptedScript> findInterruptedScript(
    const std::filesystem::path& history, const std::string& database)
{
    try {
        return findInterruptedScript(readHistory(history), database);
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable history remembers nothing
    }
}

} // namespace zul
