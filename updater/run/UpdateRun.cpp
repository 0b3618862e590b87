#include "updater/run/UpdateRun.h"

#include <exception>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Limits.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "updater/database/RunLock.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/PlanReport.h"
#include "updater/run/RunCatalog.h"
#include "updater/run/RunCopy.h"
#include "updater/run/ScriptWalk.h"
#include "updater/run/ZipExtractor.h"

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

// Plugs the run's progress display into the HTTP client for the length of one run, whichever
// way the run ends.
class ProgressPlug {
public:
    ProgressPlug(HttpClient& http, UpdaterView& view)
        : http_(http)
        , progress_(view)
    {
        http_.setProgress(&progress_);
    }
    ~ProgressPlug() { http_.setProgress(nullptr); }
    ProgressPlug(const ProgressPlug&) = delete;
    ProgressPlug& operator=(const ProgressPlug&) = delete;

private:
    HttpClient& http_;
    DownloadProgressHandlers progress_;
};

const char* const kNotModified = "Arquivo FB_ZUL.zip sem alterações no servidor";
const char* const kNoCatalog = "Arquivo de atualização não encontrado!";
const char* const kProxyUnusable = "Proxy não pôde ser usado, verifique";

// A download's failure as the switch to the other root tells it: the file, then the failure
// (a redirect's status and target).
std::string failureText(const char* name, const std::exception& error)
{
    const auto* redirect = dynamic_cast<const RedirectError*>(&error);
    const std::string text = redirect ? redirect->cause() : error.what();
    // A failure that names the URL names the file already.
    return text.find(name) != std::string::npos ? text : std::string(name) + ": " + text;
}

// The run's three downloads, with the lines each logs.
const UpdateRun::Download kReachability { files::kReachability, "Testando conexão com a internet",
    "Conexão estabelecida", "Conexão falhou, verifique" };
const UpdateRun::Download kUnzipLibrary { files::kUnzipLibrary, "Baixando arquivo UNZDLL.dll", "Download realizado",
    "Download falhou, verifique" };
const UpdateRun::Download kCatalogArchive { files::kArchive, "Baixando arquivo FB_ZUL.zip", "Download realizado",
    "Download falhou, verifique" };

// The start of what an interrupted run logs and records.
const char* const kInterruptedBy = "Atualização interrompida pelo sinal ";

} // namespace

std::string interruptionText(int signal)
{
    return kInterruptedBy + platform::signalName(signal);
}

bool isInterruptionText(const std::string& message)
{
    return message.rfind(kInterruptedBy, 0) == 0;
}

UpdateRun::UpdateRun(
    UpdaterView& view, UpdaterComponents& components, std::string programDir, std::string destino, const Clock& clock)
    : view_(view)
    , c_(components)
    , where_ { std::move(programDir), std::move(destino) }
    , clock_(clock)
    , kept_(view, where_.programDir)
    , history_(where_.programDir + files::kHistory, clock)
{
}

// The runner's hooks went with the walk (ScriptWalk).
UpdateRun::~UpdateRun() = default;

// The run as its list of steps. A step that ends the run returns the outcome; nothing means the
// run goes on. A termination signal (platform::Interrupted) and the failures of the phases the
// run does not guard leave as exceptions.
UpdateRun::Outcome UpdateRun::btnInicioClick(const RunChoices& choices)
{
    const ProgressPlug plug(c_.http, view_);
    try {
        const Outcome outcome = runSteps(choices);
        switch (outcome) {
        case Outcome::Stopped:
        case Outcome::Busy:
        case Outcome::Stuck:
        case Outcome::SignatureRefused:
        case Outcome::UpdaterTooOld:
        case Outcome::CopyFailed:
            endHistory(RunEnd::Parada, history_.redLine);
            break;
        case Outcome::Finished:
        case Outcome::Failed:
        case Outcome::Interrupted:
            break;
        }
        sendReport(outcome);
        return outcome;
    } catch (const platform::Interrupted&) {
        interrupted();
        sendReport(Outcome::Interrupted);
        return Outcome::Interrupted;
    } catch (const std::exception& error) {
        endHistory(RunEnd::Parada, error.what());
        report_.facts.failed(failureClass(error, fleet::failure::kOutra));
        sendReport(std::nullopt);
        throw;
    } catch (...) {
        endHistory(RunEnd::Parada, {});
        sendReport(std::nullopt);
        throw;
    }
}

UpdateRun::PlanOutcome UpdateRun::plan(const RunChoices& choices, std::ostream& out)
{
    plan_.out = &out;
    switch (btnInicioClick(choices)) {
    case Outcome::Finished:
        return plan_.planned > 0 ? PlanOutcome::Pending : PlanOutcome::NothingPending;
    case Outcome::Busy:
        return PlanOutcome::Busy;
    case Outcome::Stuck:
        return PlanOutcome::Stuck;
    case Outcome::SignatureRefused:
        return PlanOutcome::SignatureRefused;
    case Outcome::UpdaterTooOld:
        return PlanOutcome::UpdaterTooOld;
    case Outcome::Stopped:
    case Outcome::Failed:
    case Outcome::Interrupted:
    case Outcome::CopyFailed:
        break;
    }
    return PlanOutcome::Stopped;
}

// The whole run, one line a step; the catalog the archive brought is opened once, by the first
// step that needs it (RunCatalog).
UpdateRun::Outcome UpdateRun::runSteps(const RunChoices& choices)
{
    roots_.start(choices.serverRoot, choices.otherRoot);
    if (auto end = prepare())
        return *end;
    if (auto end = chooseServer(choices))
        return *end;
    if (auto end = fetchRelease())
        return *end;
    if (auto end = extract())
        return *end;
    RunCatalog catalog(c_.cdsScript, RunCatalog::findIn(where_.destino));
    if (auto end = checkCatalog(catalog))
        return *end;
    if (!planning())
        kept_.keep(local(files::kArchive));

    beginDatabasePhase();
    if (!catalog.found())
        return noCatalog();
    if (auto end = connect())
        return *end;
    const VersionRecord::Row versao = readVersion();
    warnDrift(catalog);
    std::size_t count = 0;
    if (auto end = select(catalog, versao.numero, count, choices))
        return *end;
    resume_.clear();
    if (count > 0)
        resume_.find(history_.earlier(), c_.Conexao.database(), versaoAtual_, c_.cdsScript, c_.dbScript, c_.Conexao);
    history_.forgetEarlier();
    if (planning())
        return writePlan(versao, count);
    if (count > 0) {
        if (auto end = restorePoint())
            return *end;
    }
    if (auto end = applyAll(count))
        return *end;
    finish();
    return Outcome::Finished;
}

// 1. Preparation. A run already under way from this folder keeps its files, the temporary files
// of its downloads included; otherwise those an earlier run could not finish go too. The history
// of the earlier runs is read here, once the folder is this run's and before it writes a line.
std::optional<UpdateRun::Outcome> UpdateRun::prepare()
{
    std::string lockProblem;
    const bool folderFree = locks_.lockFolder(programFile(files::kLock), lockProblem);
    if (!lockProblem.empty())
        view_.appendLog(lockProblem);
    if (folderFree && !planning()) {
        removeFile(programFile(files::kResult));
        removeFile(programFile(files::kLog));
    }
    if (folderFree) {
        for (const char* name : { files::kReachability, files::kUnzipLibrary, files::kArchive })
            removeLeftoverParts(local(name));
        history_.readEarlier();
    }
    const UpdaterSettings settings = UpdaterSettings::read(programFile(files::kUpdateIni));
    limits_ = settings.limites;
    copia_ = settings.copia;
    release_.start(settings.assinatura);
    kept_.start(settings.condicional, limits_.download.maxBytes);
    rollout_.start(settings.etapas);
    c_.http.setLimits(limits_.download);
    c_.http.setCaFile(settings.caFile(where_.programDir));
    c_.Conexao.setLimits(limits_.database);
    c_.cdsScript.setLimits(limits_.catalog);
    view_.showLogPage();
    view_.clearLog();
    view_.appendLogAndPump("Início da atualização: " + logTimestamp(clock_));
    report_.start(settings.relatorio, where_.programDir, limits_.reportSeconds, planning(), view_);
    report_.facts.raiz = reportRoot(roots_.current());
    if (!planning())
        history_.lines.runStarted(roots_.current());
    if (!folderFree) {
        if (const auto holder = RunLocks::folderHolder(programFile(files::kLock))) {
            if (auto stuck = stopIfStuck(holder->who, "esta pasta", holder->seconds, holder->since))
                return stuck;
        }
        return stopBusy();
    }
    return std::nullopt;
}

// 2. The server and the proxy the start page chose. A proxy that cannot be used stops the run
// here: going straight to the server would fail, or reach it by a way the site did not choose.
std::optional<UpdateRun::Outcome> UpdateRun::chooseServer(const RunChoices& choices)
{
    const std::string shown = withoutPassword(roots_.current());
    if (!choices.proxyProblem.empty()) {
        view_.appendLog("Servidor escolhido: " + shown + " (com proxy)");
        fail(kProxyUnusable);
        report_.facts.failed(fleet::failure::kDownload);
        report_.refuse("o proxy não pôde ser usado"); // never sent past the proxy the site chose
        view_.appendLogAndPump("Erro: " + choices.proxyProblem);
        writeResult(kProxyUnusable);
        view_.setActivePage(Page::Log);
        return Outcome::Stopped;
    }
    if (choices.proxy) {
        view_.appendLog("Servidor escolhido: " + shown + " (com proxy)");
        c_.http.setProxy(*choices.proxy);
    } else {
        view_.appendLog("Servidor escolhido: " + shown + " (sem proxy)");
    }
    view_.pump();
    return std::nullopt;
}

// 3. The release from the root that serves the run. A root that fails before its archive is
// accepted hands the run to the other root, once (ServerRoots): its downloads start again from
// the first, and a failure there stops the run as it always did.
std::optional<UpdateRun::Outcome> UpdateRun::fetchRelease()
{
    std::optional<Outcome> end = fetchFromRoot();
    while (end && roots_.startAgain())
        end = fetchFromRoot();
    return end;
}

// The steps that take what one root serves, in their order.
std::optional<UpdateRun::Outcome> UpdateRun::fetchFromRoot()
{
    if (auto end = download(kReachability))
        return end;
    // The unzip library file for the product, when the program directory lacks it.
    if (!planning() && !fileExists(programFile(files::kUnzipLibrary))) {
        if (auto end = download(kUnzipLibrary))
            return end;
    }
    if (auto end = downloadArchive())
        return end;
    if (auto end = checkSignature())
        return end;
    return readManifest();
}

// 3a. One file of the root's web/ZUL/ into the working folder: the reachability test, the unzip
// library and the compressed catalog.
std::optional<UpdateRun::Outcome> UpdateRun::download(const Download& file)
{
    try {
        view_.appendLogAndPump(file.startLine);
        c_.http.BaixarArquivo(roots_.current() + files::kServerFolder + file.name, local(file.name));
        view_.appendLogAndPump(file.doneLine);
    } catch (const std::exception& error) {
        if (switchRoot(failureText(file.name, error)))
            return Outcome::Stopped; // the other root takes over (fetchRelease)
        report_.facts.failed(fleet::failure::kDownload);
        fail(file.failLine);
        logLimit(error);
        return Outcome::Stopped;
    }
    return std::nullopt;
}

// 3b. The archive with the conditional download on: the HEAD asks whether the copy kept from the
// last run is still the server's; on "304" that copy is used, and it goes through every check a
// downloaded archive goes through.
std::optional<UpdateRun::Outcome> UpdateRun::downloadArchive()
{
    if (!kept_.on()) {
        report_.facts.condicional = fleet::archive::kDesligado;
        if (auto end = download(kCatalogArchive))
            return end;
        return checkArchiveIsZip();
    }
    const std::optional<FileValidators> offered = kept_.offer();
    try {
        view_.appendLogAndPump(kCatalogArchive.startLine);
        FileValidators received;
        if (c_.http.BaixarArquivoSeAlterado(roots_.current() + files::kServerFolder + kCatalogArchive.name,
                local(files::kArchive), offered.value_or(FileValidators {}), received)) {
            view_.appendLogAndPump(kCatalogArchive.doneLine);
            kept_.downloaded(received);
            report_.facts.condicional = fleet::archive::kBaixado;
        } else {
            kept_.useFor(local(files::kArchive));
            view_.appendLogAndPump(kNotModified);
            report_.facts.condicional = fleet::archive::kNaoAlterado;
        }
    } catch (const std::exception& error) {
        if (switchRoot(failureText(kCatalogArchive.name, error)))
            return Outcome::Stopped; // the other root takes over (fetchRelease)
        report_.facts.failed(fleet::failure::kDownload);
        fail(kCatalogArchive.failLine);
        logLimit(error);
        return Outcome::Stopped;
    }
    return checkArchiveIsZip();
}

// 3c. What came as the archive must be a ZIP archive, judged by its bytes: a portal's or a
// server's HTML page under the archive's name leaves the root for the other one. With no other
// root the run goes on as it always did (the extraction finds no catalog and says so).
std::optional<UpdateRun::Outcome> UpdateRun::checkArchiveIsZip()
{
    if (!roots_.otherLeft() || isZipArchive(local(files::kArchive)))
        return std::nullopt;
    removeFile(local(files::kArchive));
    switchRoot("FB_ZUL.zip recebido não é um arquivo ZIP");
    return Outcome::Stopped; // the other root takes over (fetchRelease)
}

// 4. The catalog's signature, checked on the downloaded bytes before anything is extracted, when a
// public key is known (built in or in Files/Update.ini). Without one, the run goes on unchecked
// unless this folder once accepted a signed catalog (ReleaseChecks::signatureStep).
std::optional<UpdateRun::Outcome> UpdateRun::checkSignature()
{
    switch (release_.signatureStep(history_.earlier())) {
    case ReleaseChecks::SignatureStep::Verify:
        if (release_.keys().offOnPurpose)
            view_.appendLog(ReleaseChecks::kCheckStaysOn);
        return verifySignature();
    case ReleaseChecks::SignatureStep::SwitchedOff:
        view_.appendLogAndPump(ReleaseChecks::kSwitchedOff);
        break;
    case ReleaseChecks::SignatureStep::Needed:
        return refuseArchive(ReleaseChecks::kSignatureNeeded, {}, Outcome::SignatureRefused);
    case ReleaseChecks::SignatureStep::Unchecked:
        break;
    }
    return std::nullopt;
}

// The run fetches the archive's signature; CatalogSignature only verifies it.
std::optional<UpdateRun::Outcome> UpdateRun::verifySignature()
{
    view_.appendLogAndPump(CatalogSignature::kChecking);
    if (const auto refused = fetchAndVerifySignature(CatalogSignature(release_.keys()), c_.http, roots_.current(),
            local(files::kArchive), local(files::kSignature))) {
        if (kept_.fetchWholeAgain(c_.http.archiveResumed())) {
            // The kept copy, or a download continued from an earlier run's partial, no longer
            // matches what the server signs: the archive is fetched whole.
            if (auto end = downloadArchive())
                return end;
            return verifySignature();
        }
        removeFile(local(files::kArchive));
        removeFile(local(files::kSignature));
        if (switchRoot(*refused))
            return Outcome::Stopped; // the other root takes over (fetchRelease)
        fail(*refused);
        writeResult(*refused);
        return Outcome::SignatureRefused;
    }
    view_.appendLogAndPump(CatalogSignature::kValid);
    release_.signatureVerified();
    return std::nullopt;
}

// 4b. The release manifest, read from the archive before anything is extracted. An archive
// without one (every catalog made before manifests) runs as it always did, unless this folder
// accepted one with a manifest; one older than the newest accepted here, or that asks for a newer
// updater, is refused here.
std::optional<UpdateRun::Outcome> UpdateRun::readManifest()
{
    if (!fileExists(local(files::kArchive)))
        return std::nullopt;
    try {
        release_.readManifest(local(files::kArchive), limits_.zip.maxEntryBytes);
    } catch (const std::exception& error) {
        return refuseArchive(ReleaseChecks::kManifestUnreadable, error.what(), Outcome::SignatureRefused);
    }
    if (const std::string unchecked = release_.uncheckedLine(); !unchecked.empty())
        view_.appendLogAndPump(unchecked);
    const auto refusal = release_.releaseRefusal(history_.earlier());
    if (!refusal)
        return std::nullopt;
    // An older release than this folder accepted is a root that lags behind (a stale mirror, or
    // someone between the site and it): the other root may have the current one. One that asks
    // for a newer updater is the maker's newest, whichever root serves it.
    if (!refusal->updaterTooOld && switchRoot(refusal->line + ": " + refusal->detail)) {
        removeFile(local(files::kArchive));
        removeFile(local(files::kSignature));
        return Outcome::Stopped; // the other root takes over (fetchRelease)
    }
    return refuseArchive(
        refusal->line, refusal->detail, refusal->updaterTooOld ? Outcome::UpdaterTooOld : Outcome::SignatureRefused);
}

// 5. Extraction. The extractor never replaces a file, so an old catalog goes first.
std::optional<UpdateRun::Outcome> UpdateRun::extract()
{
    if (!fileExists(local(files::kArchive)))
        return std::nullopt;
    try {
        view_.phaseReached(RunPhase::Downloaded);
        view_.appendLogAndPump("Descompactando arquivo FB_ZUL.zip");
        RunCatalog::removeAllIn(where_.destino);
        const ZipSummary summary = ExtrairZip(
            local(files::kArchive), where_.destino,
            [this](const std::string& title, const std::string& text) { view_.showMessage(title, text); }, limits_.zip);
        for (const std::string& name : summary.refused)
            view_.appendLog("Arquivo " + name + " do pacote ignorado: é um arquivo dos programas");
        view_.appendLogAndPump("Arquivo descompactado");
        view_.phaseReached(RunPhase::Extracted);
    } catch (const std::exception& error) {
        report_.facts.failed(fleet::failure::kDownload);
        fail("Descompacação falhou, verifique");
        logLimit(error);
        return Outcome::Stopped;
    }
    return std::nullopt;
}

// 5b. With a manifest, the catalog must hold exactly the scripts it lists, number and digest:
// anything else was not what the maker released, and is refused as a wrong signature is.
std::optional<UpdateRun::Outcome> UpdateRun::checkCatalog(RunCatalog& catalog)
{
    if (!catalog.found())
        return std::nullopt; // the run says so itself
    std::string difference;
    if (release_.manifest()) {
        try {
            difference = release_.catalogDifference(catalog.opened());
        } catch (const LimitError&) {
            return std::nullopt; // the selection says which limit, as for any catalog
        } catch (const std::exception& error) {
            difference = error.what();
        }
    }
    if (difference.empty()) {
        if (!planning())
            release_.recordAccepted(history_.lines);
        return std::nullopt;
    }
    c_.cdsScript.Close();
    RunCatalog::removeAllIn(where_.destino); // what this archive brought is never run later
    return refuseArchive(ReleaseChecks::kManifestMismatch, difference, Outcome::SignatureRefused);
}

// 6. Database phase.
void UpdateRun::beginDatabasePhase()
{
    // The wait window's gauge gets this maximum and is never advanced: it stays at 0 and only
    // shows that the database phase is at work, not how far it got.
    constexpr int kWaitGaugeMaximum = 13;
    view_.appendLogAndPump("Iniciando atualização do banco de dados");
    view_.setActivePage(Page::Scripts);
    view_.showWaitWindow(kWaitGaugeMaximum);
    view_.pump();
}

// 7. No catalog after extraction (a cut body, a portal's page, a damaged archive): the run
// reaches its end, but nothing was applied and the result file says so.
UpdateRun::Outcome UpdateRun::noCatalog()
{
    view_.setScript("Nenhum");
    view_.setGaugeMaximum(1);
    view_.setGaugeProgress(1);
    fail(kNoCatalog);
    view_.setActivePage(Page::Log);
    if (planning())
        return Outcome::Stopped;
    finish(kNoCatalog);
    return Outcome::Failed;
}

// 8. Connect (the version connection connects the script connection too).
std::optional<UpdateRun::Outcome> UpdateRun::connect()
{
    try {
        view_.appendLog("Conectando no banco de dados");
        c_.Conexao.open();
        view_.appendLogAndPump("Conexão estabelecida");
        try {
            report_.facts.motor = c_.Conexao.engineVersion();
        } catch (const std::exception&) {
            // The report goes without it; the run needs nothing of it.
        }
        view_.phaseReached(RunPhase::Connected);
    } catch (const std::exception& error) {
        report_.facts.failed(fleet::failure::kConexao);
        view_.closeWaitWindow();
        view_.switchLogToRed();
        view_.appendLog("Conexão falhou! Atualização das tabelas não realizada!");
        view_.appendLogAndPump(std::string("Erro: ") + error.what());
        history_.redLine = std::string("Conexão falhou! Atualização das tabelas não realizada! Erro: ") + error.what();
        return Outcome::Stopped;
    }
    return std::nullopt;
}

// 9. The version the database is at.
VersionRecord::Row UpdateRun::readVersion()
{
    VersionRecord::Row versao = VersionRecord::read(c_.Conexao);
    view_.setScriptAtual(versao.numero, versao.data);
    view_.appendLogAndPump("Script atual: " + versao.numero + " (" + versao.data + ")");
    view_.phaseReached(RunPhase::VersionRead);
    versaoAtual_ = versao.numero;
    report_.facts.versaoAntes = versao.numero;
    if (!planning())
        history_.lines.versionRead(c_.Conexao.database(), versao.numero);
    return versao;
}

// 9b. A script this folder applied to this database whose text in the catalog is another now: a
// warning only, since an unattended site cannot undo it; the run goes on.
void UpdateRun::warnDrift(RunCatalog& catalog)
{
    plan_.warnings.clear();
    const std::map<std::string, AppliedScript> applied = appliedScripts(history_.earlier(), c_.Conexao.database());
    if (applied.empty())
        return;
    std::vector<std::pair<std::string, std::string>> drift; // number and warning of each changed script
    try {
        ScriptCatalog* open = catalog.open();
        if (!open)
            return; // the selection reports what is wrong with the catalog
        for (open->First(); !open->Eof(); open->Next()) {
            const std::string numero = open->FieldText("NROSCRIPT");
            const auto found = applied.find(numero);
            if (found != applied.end() && sha256Hex(open->FieldTextOrEmpty("SCRIPT")) != found->second.sha256)
                drift.emplace_back(numero, driftWarning(numero, found->second));
        }
    } catch (const std::exception&) {
        return; // the selection reports what is wrong with the catalog
    }
    for (const auto& [numero, line] : drift) {
        view_.appendLogAndPump(line);
        plan_.warnings.push_back(line);
        if (!planning())
            history_.lines.warning(numero, line);
    }
}

// 10. The scripts after the database's version, the catalog positioned on the first of them; those
// the release's stages hold back are left out (RolloutStage).
std::optional<UpdateRun::Outcome> UpdateRun::select(
    RunCatalog& catalog, const std::string& numero, std::size_t& count, const RunChoices& choices)
{
    try {
        count = catalog.selectAfter(numero);
    } catch (const LimitError& error) {
        // A catalog past a limit of [Limites] says why, as the download and extraction limits do.
        report_.facts.failed(fleet::failure::kCatalogo);
        view_.closeWaitWindow();
        fail("Leitura do arquivo de atualização falhou, verifique");
        logLimit(error);
        writeResult(error.what());
        view_.setActivePage(Page::Log);
        return Outcome::Stopped;
    }
    if (release_.manifest()) {
        static const std::function<bool(const std::string&)> nobodyAsked;
        count = rollout_.hold(c_.cdsScript, *release_.manifest(),
            { view_, clock_, where_.programDir, planning() ? nobodyAsked : choices.askToSkipStage,
                planning() ? nullptr : &history_.lines });
        report_.facts.etapa = rollout_.word();
        if (!rollout_.word().empty())
            report_.facts.posicao = rollout_.placeText();
    }
    return std::nullopt;
}

// The dry run ends here: the pending scripts go to the plan's stream.
UpdateRun::Outcome UpdateRun::writePlan(const VersionRecord::Row& versao, std::size_t count)
{
    ScriptCatalog& catalog = c_.cdsScript;
    std::vector<PendingScript> pending;
    for (; !catalog.Eof(); catalog.Next())
        pending.push_back(
            { catalog.FieldText("NROSCRIPT"), catalog.FieldTextOrEmpty("DESCRI"), catalog.FieldTextOrEmpty("SCRIPT") });
    std::string note = resume_.planNote();
    if (count > 0)
        note += copyPlan();
    for (const std::string& warning : plan_.warnings)
        note += warning + "\n";
    *plan_.out << formatPlan(c_.Conexao.database(), versao.numero, versao.data, pending, rollout_.heldLines()) << note
               << std::flush;
    plan_.planned = count;
    view_.closeWaitWindow();
    catalog.ClearSelection();
    catalog.Close();
    return Outcome::Finished;
}

// 10b. The restore point, when scripts are pending and [Copia] or the release asks for one: the
// database server copies the database before the first script (RestorePoint). A copy that fails
// stops the run with Obrigatoria=1; otherwise it is a red warning and the scripts go on.
std::optional<UpdateRun::Outcome> UpdateRun::restorePoint()
{
    const CopyMode mode = copyMode();
    if (mode == CopyMode::Nenhum)
        return std::nullopt;
    if (beforeCopy)
        beforeCopy();
    RestorePointRequest request;
    request.client = loadScriptClient(c_.settings);
    request.database = c_.Conexao.database();
    request.versao = versaoAtual_;
    request.user = c_.settings.user;
    request.password = c_.settings.password;
    request.attached = c_.DB.connected() ? &c_.DB.attachment() : nullptr;
    request.connectSeconds = limits_.database.connectSeconds;
    request.copySeconds = limits_.copySeconds;
    const RunHistory::Copy copy = RunCopy(copia_, mode, std::move(request)).make(view_);
    history_.lines.restorePoint(copy);
    if (copy.feita) {
        report_.facts.copia = fleet::copy::kFeita;
        return std::nullopt;
    }
    if (!copia_.obrigatoria) {
        report_.facts.copia = fleet::copy::kFalhou;
        view_.switchLogToRed();
        view_.appendLog("Cópia de segurança falhou! Os scripts seguem sem ela");
        view_.appendLogAndPump("Erro: " + copy.mensagem);
        history_.lines.warning({}, "Cópia de segurança falhou: " + copy.mensagem);
        return std::nullopt;
    }
    report_.facts.copia = fleet::copy::kObrigatoria;
    report_.facts.failed(fleet::failure::kCopia);
    view_.closeWaitWindow();
    const std::string line = "Cópia de segurança falhou! Atualização das tabelas não realizada!";
    fail(line);
    view_.appendLogAndPump("Erro: " + copy.mensagem);
    history_.redLine = line + " Erro: " + copy.mensagem;
    writeResult(line);
    view_.setActivePage(Page::Log);
    return Outcome::CopyFailed;
}

// A site's Modo when set (Modo=nenhum beats the release), else what the release asks for.
CopyMode UpdateRun::copyMode() const
{
    return copia_.modeFor(release_.manifest() && release_.manifest()->copiaAntes);
}

// What --plan says of the restore point the run would make before its first script.
std::string UpdateRun::copyPlan() const
{
    const CopyMode mode = copyMode();
    if (mode == CopyMode::Nenhum)
        return "Cópia de segurança antes do primeiro script: nenhuma\n";
    return "Cópia de segurança antes do primeiro script: " + std::string(mode == CopyMode::Gbak ? "gbak" : "nbackup")
        + " em " + restorePointFolder(c_.Conexao.database(), copia_.pasta)
        + (copia_.obrigatoria ? " (obrigatória: sem ela nenhum script é aplicado)" : "") + "\n";
}

// 11. Every selected script, in order (ScriptWalk). Another run that holds the database stops
// this one as busy, or as stuck past ExecucaoMaximaHoras.
std::optional<UpdateRun::Outcome> UpdateRun::applyAll(std::size_t count)
{
    ScriptWalk walk(view_, c_, history_, resume_, locks_, clock_, versaoAtual_, beforeScriptCommit,
        { [this](const std::string& line) { fail(line); }, [this](const std::string& erro) { writeResult(erro); },
            &report_.facts });
    switch (walk.applyAll(count)) {
    case ScriptWalk::End::Done:
        return std::nullopt;
    case ScriptWalk::End::Stopped:
        return Outcome::Stopped;
    case ScriptWalk::End::Busy:
        break;
    }
    if (const auto& holder = walk.busyHolder()) {
        if (auto stuck = stopIfStuck(holder->who, "este banco de dados", holder->seconds, {}))
            return stuck;
    }
    return stopBusy();
}

// 12. The end of the run: the result file (Erro empty unless the catalog was missing), and the
// window closes.
void UpdateRun::finish(const std::string& erro)
{
    endHistory(erro.empty() ? RunEnd::Concluida : RunEnd::Parada, erro);
    view_.closeWaitWindow();
    c_.cdsScript.ClearSelection();
    c_.cdsScript.Close();
    writeResult(erro);
    view_.appendLogAndPump("Conclusão da atualização: " + logTimestamp(clock_));
    // The report goes once the result file is written, before the window closes and saves its log.
    sendReport(erro.empty() ? Outcome::Finished : Outcome::Failed);
    view_.closeWindow();
}

// A limit's message names the setting to change, a full disk or a cut download its cause, a
// redirect its status and target: it follows the phase's own line.
void UpdateRun::logLimit(const std::exception& error)
{
    if (const auto* redirect = dynamic_cast<const RedirectError*>(&error))
        view_.appendLogAndPump("Erro: " + redirect->cause());
    else if (dynamic_cast<const CauseError*>(&error))
        view_.appendLogAndPump(std::string("Erro: ") + error.what());
}

// The switch goes into the log, the history and the report, which names the root that serves
// and goes to it.
bool UpdateRun::switchRoot(const std::string& reason)
{
    const std::optional<std::string> line = roots_.leave(reason);
    if (!line)
        return false;
    view_.appendLogAndPump(*line);
    if (!planning())
        history_.lines.serverSwitched(roots_.left(), roots_.reason(), roots_.current());
    report_.facts.raiz = reportRoot(roots_.current());
    return true;
}

// What every step uses.
void UpdateRun::fail(const std::string& line)
{
    history_.redLine = line;
    view_.switchLogToRed();
    view_.appendLogAndPump(line);
}

// A refusal of the archive (its signature, its manifest): the red line, Erro, nothing applied.
UpdateRun::Outcome UpdateRun::refuseArchive(const std::string& line, const std::string& detail, Outcome outcome)
{
    view_.closeWaitWindow();
    fail(line);
    if (!detail.empty())
        view_.appendLogAndPump(detail);
    writeResult(line);
    removeFile(local(files::kArchive)); // a refused archive and its signature are not kept
    removeFile(local(files::kSignature));
    view_.setActivePage(Page::Log);
    return outcome;
}

void UpdateRun::writeResult(const std::string& erro)
{
    if (planning())
        return;
    IniFile(programFile(files::kResult)).writeString("SCRIPT", "Erro", erro);
}

} // namespace zul
