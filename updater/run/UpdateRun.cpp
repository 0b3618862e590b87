#include "updater/run/UpdateRun.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/SharedFile.h"
#include "updater/catalog/PacketText.h"
#include "updater/database/CaminhoBanco.h"
#include "updater/database/RunLock.h"
#include "updater/database/VersionRecord.h"
#include "updater/report/PlanReport.h"
#include "updater/run/ZipExtractor.h"
#include "updater/signature/CatalogSignature.h"

namespace zul {
namespace {

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void removeFile(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A run stops at the first failure it does not tolerate; the window stays open on the log.
struct Stop {
    bool signatureRefused = false;
};

// A catalog field for the history, empty when the catalog lacks it (the run reports that itself).
std::string fieldOrEmpty(const ScriptCatalog& catalog, const std::string& name)
{
    try {
        return catalog.FieldText(name);
    } catch (const std::exception&) {
        return {};
    }
}

const char* const kCatalogName = "FB_ZUL.xml";
const char* const kNoCatalog = "Arquivo de atualização não encontrado!";

// The files in the working folder that are the catalog under some letter case (archives made
// where file names ignore case carry FB_ZUL.XML or fb_zul.xml).
std::vector<std::filesystem::path> catalogsIn(const std::string& destino)
{
    namespace fs = std::filesystem;
    const fs::path target(destino + kCatalogName);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (packet::equalsNoCase(it->path().filename().string(), kCatalogName) && it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::string interruptionText(int signal)
{
    return "Atualização interrompida pelo sinal " + platform::signalName(signal);
}

UpdaterComponents::UpdaterComponents(const DatabaseSettings& databaseSettings)
    : settings(databaseSettings),
      DB(loadScriptClient(databaseSettings), databaseSettings.user, databaseSettings.password,
         databaseSettings.lockTimeout),
      Conexao(databaseSettings, DB, [] { return CaminhoBanco("B"); }),
      dbScript(DB)
{
}

// A script transaction that a run left open is rolled back here, when the program ends.
UpdaterComponents::~UpdaterComponents() = default;

UpdateRun::UpdateRun(UpdaterView& view, UpdaterComponents& components, std::string programDir, std::string destino,
                     const Clock& clock)
    : view_(view), c_(components), programDir_(std::move(programDir)), destino_(std::move(destino)), clock_(clock),
      progress_(view), history_(programDir_ + RunHistory::kFileName, clock)
{
}

UpdateRun::~UpdateRun() { c_.dbScript.beforeStatement = nullptr; }

void UpdateRun::fail(const std::string& line)
{
    lastRedLine_ = line;
    view_.switchLogToRed();
    view_.appendLogAndPump(line);
}

// The catalog the archive brought: FB_ZUL.xml itself when there, otherwise the first name that
// differs only in case. Empty when there is none.
std::string UpdateRun::findCatalog() const
{
    if (fileExists(local(kCatalogName)))
        return local(kCatalogName);
    const auto found = catalogsIn(destino_);
    return found.empty() ? std::string() : found.front().string();
}

// The extractor never replaces a file, so every earlier catalog, under any case, goes first.
void UpdateRun::removeCatalogs() const
{
    for (const auto& path : catalogsIn(destino_))
        std::filesystem::remove(path);
}

void UpdateRun::writeResult(const std::string& erro)
{
    if (planning_)
        return;
    IniFile(programFile("logscript.ini")).writeString("SCRIPT", "Erro", erro);
}

UpdateRun::Outcome UpdateRun::btnInicioClick(const RunChoices& choices)
{
    c_.http.setProgress(&progress_);
    try {
        // 1. Preparation. A run already under way from this folder keeps its files, the temporary
        // files of its downloads included; otherwise those an earlier run could not finish go too.
        const bool folderFree = lockProgramFolder();
        if (folderFree && !planning_) {
            removeFile(programFile("logscript.ini"));
            removeFile(programFile("zulweb_scripts.log"));
        }
        if (folderFree) {
            for (const char* name : {"ZUL.xml", "UNZDLL.DLL", "FB_ZUL.ZIP"})
                removeLeftoverParts(local(name));
        }
        const RunLimits limits = RunLimits::read(programDir_);
        c_.http.setLimits(limits.download);
        c_.cdsScript.setLimits(limits.catalog);
        view_.setTabVisible(Page::Inicio, false);
        view_.setTabVisible(Page::Log, true);
        view_.setTabVisible(Page::Scripts, false);
        view_.setActivePage(Page::Log);
        view_.clearLog();
        view_.appendLogAndPump("Início da atualização: " + logTimestamp(clock_));
        if (!planning_)
            history_.runStarted(choices.serverRoot);
        if (!folderFree) {
            stopBusy();
            throw Stop{};
        }

        // 2. Reachability.
        try {
            if (choices.chProxy) {
                view_.appendLog("Servidor escolhido: " + choices.serverRoot + " (com proxy)");
                c_.http.setProxy(ProxySettings::fromFields(true, choices.edServidor, choices.edPorta,
                                                           choices.edUsuario, choices.edSenha));
            } else {
                view_.appendLog("Servidor escolhido: " + choices.serverRoot + " (sem proxy)");
            }
            view_.pump();
            view_.appendLogAndPump("Testando conexão com a internet");
            c_.http.BaixarArquivo(choices.serverRoot + "web/ZUL/ZUL.xml", local("ZUL.xml"));
            view_.appendLogAndPump("Conexão estabelecida");
        } catch (const std::exception& error) {
            fail("Conexão falhou, verifique");
            logLimit(error);
            throw Stop{};
        }

        // 3. The unzip library file for the product, when the program directory lacks it.
        if (!planning_ && !fileExists(programFile("UNZDLL.DLL"))) {
            try {
                view_.appendLogAndPump("Baixando arquivo UNZDLL.dll");
                c_.http.BaixarArquivo(choices.serverRoot + "web/ZUL/UNZDLL.DLL", local("UNZDLL.DLL"));
                view_.appendLogAndPump("Download realizado");
            } catch (const std::exception& error) {
                fail("Download falhou, verifique");
                logLimit(error);
                throw Stop{};
            }
        }

        // 4. The compressed catalog.
        try {
            view_.appendLogAndPump("Baixando arquivo FB_ZUL.zip");
            c_.http.BaixarArquivo(choices.serverRoot + "web/ZUL/FB_ZUL.ZIP", local("FB_ZUL.ZIP"));
            view_.appendLogAndPump("Download realizado");
        } catch (const std::exception& error) {
            fail("Download falhou, verifique");
            logLimit(error);
            throw Stop{};
        }

        // 4a. The catalog's signature, checked on the downloaded bytes before anything is extracted.
        // Only when a public key is known (built in or in Files/Update.ini): without one the run
        // asks for no signature and says nothing of it.
        if (const CatalogSignature assinatura(programFile("Files/Update.ini")); assinatura.required()) {
            view_.appendLogAndPump(CatalogSignature::kChecking);
            if (const auto refused = assinatura.VerificarAssinatura(c_.http, choices.serverRoot, local("FB_ZUL.ZIP"),
                                                                    local("FB_ZUL.ZIP.sig"))) {
                fail(*refused);
                writeResult(*refused);
                throw Stop{true};
            }
            view_.appendLogAndPump(CatalogSignature::kValid);
        }

        // 5. Extraction. The extractor never replaces a file, so an old catalog goes first.
        if (fileExists(local("FB_ZUL.ZIP"))) {
            try {
                view_.appendLogAndPump("Descompactando arquivo FB_ZUL.zip");
                removeCatalogs();
                const ZipSummary summary = ExtrairZip(
                    local("FB_ZUL.ZIP"), destino_,
                    [this](const std::string& title, const std::string& text) { view_.showMessage(title, text); },
                    limits.zip);
                for (const std::string& name : summary.refused)
                    view_.appendLog("Arquivo " + name + " do pacote ignorado: é um arquivo dos programas");
                view_.appendLogAndPump("Arquivo descompactado");
            } catch (const std::exception& error) {
                fail("Descompacação falhou, verifique");
                logLimit(error);
                throw Stop{};
            }
        }

        // 6. Database phase.
        view_.appendLogAndPump("Iniciando atualização do banco de dados");
        view_.setActivePage(Page::Scripts);
        view_.showWaitWindow(13);
        view_.pump();

        // 7. No catalog after extraction (a cut body, a portal's page, a damaged archive): the run
        // reaches its end, but nothing was applied and the result file says so.
        const std::string catalogPath = findCatalog();
        if (catalogPath.empty()) {
            view_.setScript("Nenhum");
            view_.setGaugeMaximum(1);
            view_.setGaugeProgress(1);
            fail(kNoCatalog);
            view_.setActivePage(Page::Log);
            if (planning_)
                throw Stop{};
            finish(kNoCatalog);
            return Outcome::Failed;
        }

        // 8. Connect (the version connection connects the script connection too), then read VERSAO.
        try {
            view_.appendLog("Conectando no banco de dados");
            c_.Conexao.open();
            view_.appendLogAndPump("Conexão estabelecida");
        } catch (const std::exception& error) {
            view_.closeWaitWindow();
            view_.switchLogToRed();
            view_.appendLog("Conexão falhou! Atualização das tabelas não realizada!");
            view_.appendLogAndPump(std::string("Erro: ") + error.what());
            lastRedLine_ = std::string("Conexão falhou! Atualização das tabelas não realizada! Erro: ") + error.what();
            throw Stop{};
        }
        const VersionRecord::Row versao = VersionRecord::read(c_.Conexao);
        const std::string& numero = versao.numero;
        const std::string& data = versao.data;
        view_.setScriptAtual(numero, data);
        view_.appendLogAndPump("Script atual: " + numero + " (" + data + ")");
        versaoAtual_ = numero;
        if (!planning_)
            history_.versionRead(c_.Conexao.database(), numero);

        // 9. Select and apply.
        ScriptCatalog& catalog = c_.cdsScript;
        catalog.ClearSelection();
        catalog.Close();
        catalog.OpenCatalog(catalogPath);
        catalog.SelectAfter(numero);
        catalog.First();
        const std::size_t count = catalog.Count();
        if (planning_) {
            std::vector<PendingScript> pending;
            for (; !catalog.Eof(); catalog.Next())
                pending.push_back({catalog.FieldText("NROSCRIPT"), fieldOrEmpty(catalog, "DESCRI"),
                                   fieldOrEmpty(catalog, "SCRIPT")});
            *planOut_ << formatPlan(c_.Conexao.database(), numero, data, pending) << std::flush;
            planned_ = count;
            view_.closeWaitWindow();
            catalog.ClearSelection();
            catalog.Close();
            c_.http.setProgress(nullptr);
            return Outcome::Finished;
        }
        if (count < 1) {
            view_.setScript("Nenhum");
            view_.setGaugeMaximum(1);
            view_.setGaugeProgress(1);
            view_.appendLogAndPump("Nenhum script encontrado! Seu banco de dados já está atualizado");
        } else {
            view_.appendLogAndPump(std::to_string(count) + " scripts encontrados");
            view_.setGaugeMaximum(static_cast<int>(count));
            c_.dbScript.beforeStatement = [this](int statement) { history_.statementStarted(statement); };
            try {
                while (!catalog.Eof()) {
                    view_.setGaugeProgress(static_cast<int>(catalog.Position()));
                    const std::string n = catalog.FieldText("NROSCRIPT");
                    view_.setScript(n);
                    view_.pump();
                    const bool tolerante = catalog.FieldText("DESCRI").find('#') != std::string::npos;

                    // The database's lock, taken in DBTransacao before the script's first
                    // statement and held until the script and its VERSAO advance are committed.
                    try {
                        if (!runLock_)
                            runLock_ = std::make_unique<RunLock>(c_.DB, "zulweb_scripts, " + processDescription());
                        runLock_->lockForScript(versaoAtual_);
                    } catch (const RunLockBusy&) {
                        c_.DB.rollbackWork();
                        stopBusy();
                        throw Stop{};
                    }
                    history_.scriptStarted(n, fieldOrEmpty(catalog, "DESCRI"), fieldOrEmpty(catalog, "SCRIPT"));

                    std::string erro;
                    bool falhou = false;
                    try {
                        // DBTransacao is left for the script's first statement to start: a
                        // snapshot taken before the script's own DDL commits would not see the
                        // tables and procedures that DDL creates.
                        c_.dbScript.ExecuteScript(catalog.FieldText("SCRIPT"));
                    } catch (const std::exception& error) {
                        falhou = true;
                        erro = error.what();
                    }
                    // A termination signal cancels the running statement: the script is undone
                    // with its VERSAO advance, not reported as a failed script.
                    if (platform::terminationRequested())
                        throw platform::Interrupted{};

                    if (falhou && !tolerante) {
                        c_.DB.rollbackWork();
                        history_.scriptEnded(ScriptOutcome::Falhou, erro);
                        fail("Script " + n + " falhou: " + erro);
                        writeResult(erro);
                        view_.setActivePage(Page::Log);
                        view_.closeWaitWindow();
                        throw Stop{};
                    }
                    if (falhou)
                        view_.appendLogAndPump("Script " + n + " pulado");

                    // VERSAO advances in the script's own transaction, bound as values, so it is
                    // committed together with the script's statements or not at all: a crash
                    // between two commits can never record a script whose work was lost.
                    VersionRecord::advance(c_.DB, n, clock_.now());
                    if (beforeScriptCommit)
                        beforeScriptCommit(n);
                    c_.DB.commitWork();
                    versaoAtual_ = n;
                    history_.scriptEnded(falhou ? ScriptOutcome::Pulado : ScriptOutcome::Executado, erro);

                    view_.appendLogAndPump("Script " + n + " executado");
                    catalog.Next();
                }
            } catch (const Stop&) {
                throw;
            } catch (const std::exception& error) {
                // The script transaction stays open; it is rolled back when the program ends.
                history_.scriptEnded(ScriptOutcome::Falhou, error.what());
                fail("Atualização abortada");
                view_.closeWaitWindow();
                throw Stop{};
            }
            view_.appendLogAndPump("Atualização do Banco de Dados realizada com sucesso!");
        }

        finish();
        return Outcome::Finished;
    } catch (const Stop& stop) {
        c_.http.setProgress(nullptr);
        endHistory(RunEnd::Parada, lastRedLine_);
        if (busy_)
            return Outcome::Busy;
        return stop.signatureRefused ? Outcome::SignatureRefused : Outcome::Stopped;
    } catch (const platform::Interrupted&) {
        interrupted();
        c_.http.setProgress(nullptr);
        return Outcome::Interrupted;
    } catch (const std::exception& error) {
        c_.http.setProgress(nullptr);
        endHistory(RunEnd::Parada, error.what());
        throw;
    } catch (...) {
        c_.http.setProgress(nullptr);
        endHistory(RunEnd::Parada, {});
        throw;
    }
}

UpdateRun::PlanOutcome UpdateRun::plan(const RunChoices& choices, std::ostream& out)
{
    planning_ = true;
    planOut_ = &out;
    switch (btnInicioClick(choices)) {
    case Outcome::Finished:
        return planned_ > 0 ? PlanOutcome::Pending : PlanOutcome::NothingPending;
    case Outcome::Busy:
        return PlanOutcome::Busy;
    case Outcome::SignatureRefused:
        return PlanOutcome::SignatureRefused;
    case Outcome::Stopped:
    case Outcome::Failed:
    case Outcome::Interrupted:
        break;
    }
    return PlanOutcome::Stopped;
}

// The program folder's lock: a second run started from the same folder (a scheduler firing while
// someone clicks) would delete and rewrite this run's files. It goes with the process.
bool UpdateRun::lockProgramFolder()
{
    try {
        folderLock_ = FileLock::tryAcquire(programFile("zulweb_scripts.lock"));
        return folderLock_ != nullptr;
    } catch (const std::exception& error) {
        // A folder the program cannot write fails later with its own message; the database's lock
        // still keeps two runs apart.
        view_.appendLog(error.what());
        return true;
    }
}

// Another update is under way: this run stops at once and says so, and applies nothing.
void UpdateRun::stopBusy()
{
    busy_ = true;
    fail(kOutraAtualizacao);
    writeResult(kOutraAtualizacao);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
}

void UpdateRun::endHistory(RunEnd end, const std::string& message)
{
    // The database's mark goes first, so a run that follows at once finds the way free.
    runLock_.reset();
    if (planning_)
        return;
    history_.runEnded(end, versaoAtual_, message);
    if (!history_.error().empty())
        view_.appendLog("Histórico das atualizações não gravado: " + history_.error());
}


// A limit's message names the setting to change: it follows the phase's own line.
void UpdateRun::logLimit(const std::exception& error)
{
    if (dynamic_cast<const LimitError*>(&error))
        view_.appendLogAndPump(std::string("Erro: ") + error.what());
}

// 10. The end of the run: the result file (Erro empty unless the catalog was missing), and the
// window closes.
void UpdateRun::finish(const std::string& erro)
{
    endHistory(erro.empty() ? RunEnd::Concluida : RunEnd::Parada, erro);
    view_.closeWaitWindow();
    c_.cdsScript.ClearSelection();
    c_.cdsScript.Close();
    writeResult(erro);
    view_.appendLogAndPump("Conclusão da atualização: " + logTimestamp(clock_));
    c_.http.setProgress(nullptr);
    view_.closeWindow();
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
    // The history keeps the statement the script had reached.
    history_.scriptEnded(ScriptOutcome::Falhou, text);
    endHistory(RunEnd::Interrompida, text);
}

} // namespace zul
