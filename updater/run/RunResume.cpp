/*
 * Works out whether the script about to run was cut short by an earlier run, and from which
 * statement it can go on. find() matches the history against the catalog's current record and
 * keeps either a resume plan or, when the script's text has changed, just the earlier attempt.
 * planNote() describes a plan that is still waiting, take() hands it over once, and hint()
 * explains a later failure from the plan taken and the changed text still held here.
 */
#include "updater/run/RunResume.h"

#include "common/Sha256.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/database/VersionRecord.h"
#include "updater/run/UpdateRun.h"

namespace zul {
namespace {

// How to find out whether a database a dying server left is whole, and how to mend it.
const char* const kValidateDatabase
    = "um servidor Firebird que cai durante um commit de DDL pode deixar o banco de dados danificado. Valide o "
      "banco de dados antes de qualquer outra coisa, sem outras conexões: gfix -v -full. Se a validação acusar "
      "erros ou avisos de páginas, faça um backup com gbak -b e restaure-o com gbak -c em um banco novo, que "
      "toma o lugar deste; só então execute a atualização de novo.";

// Whether `statement` of the script is part of the DDL commit the earlier run was making when it
// lost the server or died with it (a run ended by a signal left the server as it was).
bool inLostDdlCommit(const Resume& resume, int statement)
{
    // A ddlCommitFrom of 0 means no DDL commit was lost. Otherwise both ends count: from 3 to 5,
    // statements 3, 4 and 5 belong to it.
    const ResumeSummary& summary = resume.summary;
    return summary.ddlCommitFrom > 0 && statement >= summary.ddlCommitFrom && statement <= summary.ddlCommitTo
        && !isInterruptionText(resume.earlier.mensagem);
}

// "comando 4 do script 33 é o commit de DDL durante o qual a execução de 2026-12-14T02:00:05
// perdeu o servidor", as the earlier attempt's end tells it.
std::string lostDdlCommit(const Resume& resume, int statement)
{
    // The range ends at the statement that commits. With a commit at 5, a failure at 5 is called
    // the commit itself, and one at 4 a DDL of statement 5's commit.
    const int commit = resume.summary.ddlCommitTo;
    // An empty mensagem means the earlier run never recorded how it ended, so the wording allows
    // for a power cut.
    const std::string how = resume.earlier.mensagem.empty()
        ? "terminou sem registrar o fim (o programa foi cortado, talvez junto com o servidor, como numa queda de "
          "energia)"
        : "perdeu o servidor";
    return "comando " + std::to_string(statement) + " do script " + resume.earlier.numero + " é "
        + (statement == commit ? std::string("o commit de DDL")
                               : "um DDL do commit do comando " + std::to_string(commit))
        + " durante o qual a execução de " + resume.earlier.inicio + " " + how;
}

} // namespace

void RunResume::find(const History& earlier, const std::string& database, const std::string& versao,
    const ScriptCatalog& catalog, DBScript& runner, VersionConnection& conexao)
{
    // Cleared first, so that an early return leaves no plan from a previous search.
    clear();
    std::optional<InterruptedScript> cut = findInterruptedScript(earlier, database);
    // The attempt counts only if it reached a statement, concerns the script the catalog stands on
    // and began at the present VERSAO; otherwise its statement numbers do not apply to this run.
    if (!cut || cut->reached < 1 || cut->numero != catalog.FieldText("NROSCRIPT") || cut->versaoAntes != versao)
        return;
    const std::string text = catalog.FieldTextOrEmpty("SCRIPT");
    // Statement numbers hold only for the very text they were counted in. A changed script is not
    // resumed, and the attempt is kept just for hint().
    if (cut->sha256 != sha256Hex(text)) {
        textChanged_ = std::move(cut);
        return;
    }
    Resume resume { *cut, {}, {} };
    resume.point.reached = cut->reached;
    resume.point.reachedUnsettled = !cut->settled;
    // A COMMIT that was under way: its transaction's mark on VERSAO tells whether it happened.
    resume.point.reachedCommitted
        = cut->commitTransaction && VersionRecord::lastCommitMark(conexao) == cut->commitTransaction;
    const ScriptSettings current = runner.settings();
    // The text must be split as the earlier run split it, since another terminator, autoddl or
    // dialect could shift the statement numbers. The runner gets its own settings back after
    // planning.
    runner.setSettings({ cut->terminador, cut->autoddl, cut->dialeto });
    resume.summary = runner.planResume(text, resume.point);
    runner.setSettings(current);
    resume_ = std::move(resume);
}

void RunResume::clear()
{
    resume_.reset();
    textChanged_.reset();
}

std::optional<Resume> RunResume::take(const std::string& numero)
{
    std::optional<Resume> resume;
    if (resume_ && resume_->earlier.numero == numero)
        resume = std::move(resume_);
    // Moving out of an optional leaves it engaged, so the reset is needed after a match too. It
    // also drops the plan when another script asks first: a plan serves only the next script
    // taken.
    resume_.reset();
    return resume;
}

// The first matching case wins. Possible database damage comes before the resume itself, then the
// changed text; the general "already exists" advice is given only when the script was not resumed.
// An empty result means there is nothing to add.
std::string RunResume::hint(const std::string& numero, const Resume* resumed, bool alreadyThere, int failed) const
{
    if (resumed && inLostDdlCommit(*resumed, failed))
        return "O " + lostDdlCommit(*resumed, failed) + ": " + kValidateDatabase;
    if (resumed && resumed->resumes())
        return "O script " + numero + " foi retomado a partir do comando " + std::to_string(resumed->summary.firstSent)
            + ": os comandos de DDL até o comando " + std::to_string(resumed->earlier.reached)
            + " já estavam efetivados, e um comando enviado de novo pode depender do banco de antes deles. "
              "Confira o banco de dados antes de executar o script de novo.";
    if (textChanged_ && textChanged_->numero == numero)
        return "O script " + numero + " foi interrompido no comando " + std::to_string(textChanged_->reached)
            + " pela execução de " + textChanged_->inicio
            + " e seu texto mudou desde então: o que aquela execução efetivou (os comandos de DDL e o que antecedeu "
              "um COMMIT) continua no banco. Confira o banco de dados antes de executar o script de novo.";
    if (alreadyThere && !resumed)
        return "O script " + numero + " parou no comando " + std::to_string(failed)
            + " porque o que ele cria já existe (ou o que ele remove já não existe) no banco de dados. Se uma "
              "execução anterior deste script foi interrompida (em outra pasta do programa ou em outra máquina), "
              "parte dele já foi efetivada: confira o banco de dados antes de executar o script de novo.";
    return {};
}

std::string RunResume::planNote() const
{
    // Has to be called before take(), which empties the plan and with it this note.
    if (!resume_)
        return {};
    std::string note;
    const InterruptedScript& earlier = resume_->earlier;
    if (resume_->resumes())
        note = "O script " + earlier.numero + " será retomado a partir do comando "
            + std::to_string(resume_->summary.firstSent) + ": a execução de " + earlier.inicio + " parou no comando "
            + std::to_string(earlier.reached) + ".\n";
    // A failedAgainAt of 0 never matches, because the lost range begins at statement 1 or later;
    // the warning therefore needs a recorded second failure inside that commit.
    if (inLostDdlCommit(*resume_, earlier.failedAgainAt))
        note += "Atenção: o " + lostDdlCommit(*resume_, earlier.failedAgainAt)
            + ", e falhou de novo na última tentativa: " + kValidateDatabase + "\n";
    return note;
}

} // namespace zul
