#include "updater/run/ScriptWalk.h"

#include <exception>

#include "common/Platform.h"
#include "common/Text.h"
#include "updater/database/VersionRecord.h"
#include "updater/run/HistoryGuard.h"
#include "updater/run/RunLocks.h"
#include "updater/run/UpdateRun.h"

namespace zul {

ScriptWalk::ScriptWalk(UpdaterView& view, UpdaterComponents& components, HistoryGuard& history, RunResume& resume,
    RunLocks& locks, const Clock& clock, std::string& versao,
    const std::function<void(const std::string&)>& beforeScriptCommit, Report report)
    : view_(view)
    , c_(components)
    , history_(history)
    , resume_(resume)
    , locks_(locks)
    , clock_(clock)
    , versaoAtual_(versao)
    , beforeScriptCommit_(beforeScriptCommit)
    , run_(std::move(report))
{
}

ScriptWalk::~ScriptWalk()
{
    c_.dbScript.beforeStatement = nullptr;
    c_.dbScript.beforeCommit = nullptr;
}

// A failure outside a script's own statements (the catalog, the VERSAO advance, the commit)
// aborts the walk; the script transaction then stays open and is rolled back when the program ends.
ScriptWalk::End ScriptWalk::applyAll(std::size_t count)
{
    ScriptCatalog& catalog = c_.cdsScript;
    if (count < 1) {
        view_.setScript("Nenhum");
        view_.setGaugeMaximum(1);
        view_.setGaugeProgress(1);
        view_.appendLogAndPump("Nenhum script encontrado! Seu banco de dados já está atualizado");
        return End::Done;
    }
    view_.appendLogAndPump(std::to_string(count) + " scripts encontrados");
    view_.phaseReached(RunPhase::Selected);
    view_.setGaugeMaximum(static_cast<int>(count));
    // A statement is sent only once its line is in the history: the resume stands on it.
    c_.dbScript.beforeStatement = [this](int statement) {
        history_.lines.statementStarted(statement);
        history_.require(statement);
    };
    // The script's own commit leaves its transaction's mark on VERSAO, recorded first, so that a
    // run that dies in that commit tells the next run whether it took place.
    c_.dbScript.beforeCommit = [this](int statement) {
        history_.lines.statementStarted(statement, VersionRecord::markCommit(c_.DB));
        history_.require(statement);
    };
    try {
        while (!catalog.Eof()) {
            if (auto end = applyScript())
                return *end;
            catalog.Next();
        }
    } catch (const std::exception& error) {
        // The script's statements had all run: the last one is done, whatever became of the commit.
        history_.lines.scriptEnded(ScriptOutcome::Falhou, error.what(), true);
        if (run_.facts && !platform::terminationRequested())
            run_.facts->scriptFailed(current_, failureClass(error, fleet::failure::kScript));
        run_.fail("Atualização abortada");
        // A commit left without an answer names the limit that ended it, as a statement does.
        if (dynamic_cast<const fb::NoAnswer*>(&error))
            view_.appendLogAndPump(std::string("Erro: ") + error.what());
        view_.closeWaitWindow();
        return End::Stopped;
    }
    view_.appendLogAndPump("Atualização do Banco de Dados realizada com sucesso!");
    view_.phaseReached(RunPhase::Walked);
    return End::Done;
}

// One script, the catalog's current row: its statements and the VERSAO advance, committed together.
std::optional<ScriptWalk::End> ScriptWalk::applyScript()
{
    ScriptCatalog& catalog = c_.cdsScript;
    view_.setGaugeProgress(static_cast<int>(catalog.Position()));
    const std::string n = catalog.FieldText("NROSCRIPT");
    current_ = n;
    view_.setScript(n);
    view_.pump();
    const bool tolerante = catalog.FieldText("DESCRI").find('#') != std::string::npos;
    // A script runs only once its start is in the history, with room for the lines that follow.
    if (!history_.lines.error().empty())
        return stopForHistory(n, 0);
    if (auto busy = lockForScript())
        return busy;
    // A catalog without the SCRIPT column fails the script itself, in runScript.
    const std::optional<Resume> resume = beginScript(n, catalog.FieldTextOrEmpty("SCRIPT"));
    if (!history_.lines.error().empty())
        return stopForHistory(n, 0);
    if (resume && !resume->earlier.trabalhoDesfeito.empty())
        return skipUndoneScript(n, *resume);
    history_.stopAt = 0;
    const std::optional<ScriptFailure> failure = runScript(resume);
    // A termination signal cancels the running statement: the script is undone with its VERSAO
    // advance, not reported as a failed script.
    if (platform::terminationRequested())
        throw platform::Interrupted {};
    // Not a failure of the script, tolerated or not: the statement was never sent.
    if (failure && history_.stopAt > 0)
        return stopForHistory(n, history_.stopAt);
    if (failure && !tolerante)
        return stopOnScriptFailure(n, *failure, resume ? &*resume : nullptr);
    if (failure)
        return skipScript(n, *failure);
    commitScript(n, false);
    return std::nullopt;
}

// A tolerated failure: what the script did before it is committed with the VERSAO advance. When
// the server refuses that commit (DDL held under AUTODDL OFF that conflicts at commit with DDL the
// script committed earlier, say), the refusal is part of the script's failure: its work is rolled
// back, both messages go into the log and the history, and VERSAO advances alone, so the script is
// skipped as a whole and the run goes on. The history's line of the undone work comes before
// anything more is committed: a run cut off after it skips the script the same way.
std::optional<ScriptWalk::End> ScriptWalk::skipScript(const std::string& n, const ScriptFailure& failure)
{
    history_.lines.scriptEnded(ScriptOutcome::Pulado, failure.erro, failure.incerto);
    if (run_.facts)
        ++run_.facts->pulados;
    view_.appendLogAndPump("Script " + n + " pulado");
    std::string refused;
    try {
        commitScript(n, true);
        return std::nullopt;
    } catch (const fb::FbError& error) {
        if (outcomeUnknown(error) || platform::terminationRequested())
            throw; // no answer: whether it committed is for the next run to tell
        refused = error.what();
    }
    history_.lines.skippedWorkUndone(n, refused);
    c_.DB.rollbackWork();
    view_.appendLogAndPump("Erro: " + failure.erro);
    view_.appendLogAndPump("Commit recusado, o trabalho do script " + n + " foi desfeito: " + refused);
    if (auto busy = lockForScript())
        return busy;
    commitScript(n, true);
    return std::nullopt;
}

// The earlier run skipped this script and rolled its work back, its commit refused, but was cut
// off before VERSAO advanced past it: it is skipped again without running, as that run would have
// ended.
std::optional<ScriptWalk::End> ScriptWalk::skipUndoneScript(const std::string& n, const Resume& earlier)
{
    // The statement the skipped attempt failed at stays the one recorded: a run cut off again
    // here finds the same attempt.
    history_.lines.statementStarted(earlier.earlier.reached);
    history_.lines.scriptEnded(ScriptOutcome::Pulado, earlier.earlier.mensagem);
    history_.lines.skippedWorkUndone(n, earlier.earlier.trabalhoDesfeito);
    if (run_.facts)
        ++run_.facts->pulados;
    view_.appendLogAndPump("Script " + n + " pulado sem execução: a execução " + earlier.earlier.execucao
        + " já o pulou e desfez o seu trabalho");
    commitScript(n, true);
    return std::nullopt;
}

// The database's lock, taken in DBTransacao before the script's first statement and held until
// the script and its VERSAO advance are committed.
std::optional<ScriptWalk::End> ScriptWalk::lockForScript()
{
    try {
        locks_.lockDatabase(c_.DB, versaoAtual_);
    } catch (const RunLockBusy& busy) {
        c_.DB.rollbackWork();
        busyHolder_ = busy.holder;
        return End::Busy;
    }
    return std::nullopt;
}

// The script's start in the history, with the client settings it starts with, and the resume of
// the first pending script when an earlier run was cut off in it.
std::optional<Resume> ScriptWalk::beginScript(const std::string& n, const std::string& text)
{
    // A script that names VERSAO may drop or recreate it, which the run's own statements on it,
    // kept prepared from script to script, would hold back.
    if (upperAscii(text).find("VERSAO") != std::string::npos)
        c_.DB.releaseRunStatements();
    std::optional<Resume> resume = resume_.take(n);
    if (resume)
        c_.dbScript.setSettings({ resume->earlier.terminador, resume->earlier.autoddl, resume->earlier.dialeto });
    const ScriptSettings start = c_.dbScript.settings();
    history_.lines.scriptStarted(n, c_.cdsScript.FieldTextOrEmpty("DESCRI"), text, versaoAtual_,
        { start.terminator, start.autoDdl, start.dialect });
    if (resume && resume->resumes() && resume->earlier.trabalhoDesfeito.empty()) {
        view_.appendLogAndPump(
            "Script " + n + " retomado a partir do comando " + std::to_string(resume->summary.firstSent));
        history_.lines.scriptResumed(resume->summary.firstSent, resume->earlier.reached, resume->earlier.execucao);
        if (run_.facts)
            ++run_.facts->retomados;
    }
    return resume;
}

// The script's statements; the failure that stopped them, if one did.
std::optional<ScriptWalk::ScriptFailure> ScriptWalk::runScript(const std::optional<Resume>& resume)
{
    try {
        // DBTransacao is left for the script's first statement to start: a snapshot taken before
        // the script's own DDL commits would not see the tables and procedures that DDL creates.
        c_.dbScript.ExecuteScript(c_.cdsScript.FieldText("SCRIPT"), resume ? &resume->point : nullptr);
    } catch (const std::exception& error) {
        const auto* server = dynamic_cast<const fb::FbError*>(&error);
        return ScriptFailure { error.what(), outcomeUnknown(error), server && effectAlreadyThere(*server),
            failureClass(error, fleet::failure::kScript) };
    }
    return std::nullopt;
}

// A failed script that is not tolerated stops the run. The failure is recorded before anything
// is rolled back: a run that dies in between leaves the next one the statement's own answer.
ScriptWalk::End ScriptWalk::stopOnScriptFailure(
    const std::string& n, const ScriptFailure& failure, const Resume* resumed)
{
    history_.lines.scriptEnded(ScriptOutcome::Falhou, failure.erro, failure.incerto);
    if (run_.facts)
        run_.facts->scriptFailed(n, failure.falha);
    c_.DB.rollbackWork();
    run_.fail("Script " + n + " falhou: " + failure.erro);
    const std::string hint = resume_.hint(n, resumed, failure.jaEfetivado, c_.dbScript.lastStatementIndex());
    if (!hint.empty())
        view_.appendLogAndPump(hint);
    run_.writeResult(hint.empty() ? failure.erro : failure.erro + "\r\n" + hint);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return End::Stopped;
}

// VERSAO advances in the script's own transaction, bound as values, so it is committed together
// with the script's statements or not at all: a crash between two commits can never record a
// script whose work was lost. A skipped (tolerated) script's end is already in the history.
void ScriptWalk::commitScript(const std::string& n, bool skipped)
{
    VersionRecord::advance(c_.DB, n, clock_.now());
    if (beforeScriptCommit_)
        beforeScriptCommit_(n);
    c_.DB.commitWork();
    versaoAtual_ = n;
    history_.lines.versionAdvanced(n);
    resume_.committed();
    if (!skipped)
        history_.lines.scriptEnded(ScriptOutcome::Executado);
    if (run_.facts && !skipped)
        ++run_.facts->executados;
    view_.appendLogAndPump("Script " + n + " executado");
    view_.phaseReached(RunPhase::ScriptCommitted);
}

// The history cannot take the line the run needs next (a full disk, a folder that cannot be
// written): the run stops, the script's work is rolled back, and the ends of the script and of the
// run still go into the room the history keeps for them.
ScriptWalk::End ScriptWalk::stopForHistory(const std::string& n, int statement)
{
    history_.stopped = true;
    const std::string line = statement > 0
        ? "Histórico das atualizações não gravado: script " + n + " parado antes do comando "
            + std::to_string(statement)
        : "Histórico das atualizações não gravado: atualização parada antes do script " + n;
    history_.lines.scriptEnded(ScriptOutcome::Falhou, line);
    if (run_.facts)
        run_.facts->scriptFailed(n, fleet::failure::kHistorico);
    c_.DB.rollbackWork();
    run_.fail(line);
    view_.appendLogAndPump("Erro: " + history_.lines.error());
    try {
        run_.writeResult(line + "\r\n" + history_.lines.error());
    } catch (const std::exception& error) {
        view_.appendLog(error.what()); // the same full disk, most likely
    }
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return End::Stopped;
}

} // namespace zul
