#include "updater/run/UpdateRun.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>
#include <system_error>
#include <vector>

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Limits.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "common/SharedFile.h"
#include "common/Text.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/database/CaminhoBanco.h"
#include "updater/database/RunLock.h"
#include "updater/database/VersionRecord.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/PlanReport.h"
#include "updater/run/UpdaterSettings.h"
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

// Plugs the run's progress display into the HTTP client for the length of one run, whichever
// way the run ends.
class ProgressPlug {
public:
    ProgressPlug(HttpClient& http, DownloadProgress& progress)
        : http_(http)
    {
        http_.setProgress(&progress);
    }
    ~ProgressPlug() { http_.setProgress(nullptr); }
    ProgressPlug(const ProgressPlug&) = delete;
    ProgressPlug& operator=(const ProgressPlug&) = delete;

private:
    HttpClient& http_;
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

// Thrown from the runner's hooks when the line of the statement about to be sent is not in the
// history: the statement is not sent.
class HistoryNotWritten : public Error {
public:
    using Error::Error;
};

// How to find out whether a database a dying server left is whole, and how to mend it.
const char* const kValidateDatabase
    = "um servidor Firebird que cai durante um commit de DDL pode deixar o banco de dados danificado. Valide o "
      "banco de dados antes de qualquer outra coisa, sem outras conexões: gfix -v -full. Se a validação acusar "
      "erros ou avisos de páginas, faça um backup com gbak -b e restaure-o com gbak -c em um banco novo, que "
      "toma o lugar deste; só então execute a atualização de novo.";

const char* const kKeptSection = "Arquivo";
const char* const kNotModified = "Arquivo FB_ZUL.zip sem alterações no servidor";

// A value as the INI file gives it back: reading takes off one enclosing pair of quotes, and an
// ETag has quotes of its own.
std::string inQuotes(const std::string& value)
{
    return value.empty() ? value : "'" + value + "'";
}

long long secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
const char* const kNoCatalog = "Arquivo de atualização não encontrado!";
const char* const kManifestUnreadable = "Manifesto do arquivo FB_ZUL.zip inválido";
const char* const kManifestMismatch = "Catálogo do arquivo FB_ZUL.zip não confere com o manifesto";
const char* const kProxyUnusable = "Proxy não pôde ser usado, verifique";

// The run without a signature check, and the stop of a folder that had checked one.
const char* const kNoKey = "Arquivo FB_ZUL.zip não verificado: nenhuma chave em [Assinatura]";
const char* const kSwitchedOff = "Arquivo FB_ZUL.zip não verificado: verificação da assinatura desligada em "
                                 "[Assinatura] (Verificar=0)";
const char* const kCheckStaysOn
    = "Verificar=0 em [Assinatura] não vale enquanto houver uma chave: a assinatura é verificada";
const char* const kSignatureNeeded
    = "Assinatura do arquivo FB_ZUL.zip exigida: esta pasta já aceitou um catálogo assinado e não há chave em "
      "[Assinatura] (para atualizar sem verificar a assinatura, de propósito, escreva Verificar=0 em [Assinatura] "
      "de Files/Update.ini)";

// The log line under a refusal of an older release: what set this archive behind the newest accepted.
std::string olderReleaseDetail(const ReleaseOrder& incoming, const ReleaseOrder& newest)
{
    const std::string date = "data deste arquivo: " + incoming.released;
    if (newest.serial && !incoming.serial)
        return "Este arquivo não tem série, e o último aceito aqui tem a série " + std::to_string(*newest.serial) + " ("
            + date + ")";
    if (newest.serial && *incoming.serial < *newest.serial)
        return "Série deste arquivo: " + std::to_string(*incoming.serial)
            + "; a do último aceito aqui: " + std::to_string(*newest.serial) + " (" + date + ")";
    return "Data deste arquivo: " + incoming.released;
}

// The run's three downloads, with the lines each logs.
const UpdateRun::Download kReachability { files::kReachability, "Testando conexão com a internet",
    "Conexão estabelecida", "Conexão falhou, verifique" };
const UpdateRun::Download kUnzipLibrary { files::kUnzipLibrary, "Baixando arquivo UNZDLL.dll", "Download realizado",
    "Download falhou, verifique" };
const UpdateRun::Download kCatalogArchive { files::kArchive, "Baixando arquivo FB_ZUL.zip", "Download realizado",
    "Download falhou, verifique" };

// The files in the working folder that are the catalog under some letter case (archives made
// where file names ignore case carry FB_ZUL.XML or fb_zul.xml).
std::vector<std::filesystem::path> catalogsIn(const std::string& destino, const char* name = files::kCatalog)
{
    namespace fs = std::filesystem;
    const fs::path target(destino + name);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (equalsNoCase(it->path().filename().string(), name) && it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// "7 h 12 min": how long a stuck run has held its folder.
std::string hoursAndMinutes(std::int64_t seconds)
{
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

// The start of what an interrupted run logs and records.
const char* const kInterruptedBy = "Atualização interrompida pelo sinal ";

} // namespace

std::string interruptionText(int signal)
{
    return kInterruptedBy + platform::signalName(signal);
}

UpdaterComponents::UpdaterComponents(const DatabaseSettings& databaseSettings)
    : settings(databaseSettings)
    , DB(loadScriptClient(databaseSettings), databaseSettings.user, databaseSettings.password,
          databaseSettings.lockTimeout)
    , Conexao(databaseSettings, DB, [] { return CaminhoBanco("B"); })
    , dbScript(DB)
{
}

// A script transaction that a run left open is rolled back here, when the program ends.
UpdaterComponents::~UpdaterComponents() = default;

UpdateRun::UpdateRun(
    UpdaterView& view, UpdaterComponents& components, std::string programDir, std::string destino, const Clock& clock)
    : view_(view)
    , c_(components)
    , programDir_(std::move(programDir))
    , destino_(std::move(destino))
    , clock_(clock)
    , progress_(view)
    , history_(programDir_ + files::kHistory, clock)
{
}

UpdateRun::~UpdateRun()
{
    c_.dbScript.beforeStatement = nullptr;
    c_.dbScript.beforeCommit = nullptr;
}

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
    if (fileExists(local(files::kCatalog)))
        return local(files::kCatalog);
    const auto found = catalogsIn(destino_);
    return found.empty() ? std::string() : found.front().string();
}

// The extractor never replaces a file, so every earlier catalog, under any case, goes first.
void UpdateRun::removeCatalogs() const
{
    for (const auto& path : catalogsIn(destino_))
        std::filesystem::remove(path);
    for (const auto& path : catalogsIn(destino_, kManifestFileName))
        std::filesystem::remove(path);
}

// A refused archive and its signature are not kept (a refused .sig may be large).
void UpdateRun::removeRefusedArchive() const
{
    removeFile(local(files::kArchive));
    removeFile(local(files::kSignature));
}

// A refusal of the archive (its signature, its manifest): the red line, Erro, nothing applied.
UpdateRun::Outcome UpdateRun::refuseArchive(const std::string& line, const std::string& detail, Outcome outcome)
{
    view_.closeWaitWindow();
    fail(line);
    if (!detail.empty())
        view_.appendLogAndPump(detail);
    writeResult(line);
    removeRefusedArchive();
    view_.setActivePage(Page::Log);
    return outcome;
}

void UpdateRun::writeResult(const std::string& erro)
{
    if (planning_)
        return;
    IniFile(programFile(files::kResult)).writeString("SCRIPT", "Erro", erro);
}

// The run as its list of steps. A step that ends the run returns the outcome; nothing means the
// run goes on. A termination signal (platform::Interrupted) and the failures of the phases the
// run does not guard leave as exceptions.
UpdateRun::Outcome UpdateRun::btnInicioClick(const RunChoices& choices)
{
    const ProgressPlug plug(c_.http, progress_);
    try {
        const Outcome outcome = runSteps(choices);
        switch (outcome) {
        case Outcome::Stopped:
        case Outcome::Busy:
        case Outcome::Stuck:
        case Outcome::SignatureRefused:
        case Outcome::UpdaterTooOld:
            endHistory(RunEnd::Parada, lastRedLine_);
            break;
        case Outcome::Finished:
        case Outcome::Failed:
        case Outcome::Interrupted:
            break;
        }
        return outcome;
    } catch (const platform::Interrupted&) {
        interrupted();
        return Outcome::Interrupted;
    } catch (const std::exception& error) {
        endHistory(RunEnd::Parada, error.what());
        throw;
    } catch (...) {
        endHistory(RunEnd::Parada, {});
        throw;
    }
}

UpdateRun::Outcome UpdateRun::runSteps(const RunChoices& choices)
{
    serverRoot_ = choices.serverRoot;
    if (auto end = prepare())
        return *end;
    if (auto end = chooseServer(choices))
        return *end;
    if (auto end = download(kReachability))
        return *end;
    // The unzip library file for the product, when the program directory lacks it.
    if (!planning_ && !fileExists(programFile(files::kUnzipLibrary))) {
        if (auto end = download(kUnzipLibrary))
            return *end;
    }
    if (auto end = downloadArchive())
        return *end;
    if (auto end = checkSignature())
        return *end;
    if (auto end = readManifest())
        return *end;
    if (auto end = extract())
        return *end;
    if (auto end = checkCatalog())
        return *end;
    keepArchive();

    beginDatabasePhase();
    const std::string catalogPath = findCatalog();
    if (catalogPath.empty())
        return noCatalog();
    if (auto end = connect())
        return *end;
    const VersionRecord::Row versao = readVersion();
    warnDrift(catalogPath);
    std::size_t count = 0;
    try {
        count = select(catalogPath, versao.numero);
    } catch (const LimitError& error) {
        // A catalog past a limit of [Limites] says why, as the download and extraction limits do.
        view_.closeWaitWindow();
        fail("Leitura do arquivo de atualização falhou, verifique");
        logLimit(error);
        writeResult(error.what());
        view_.setActivePage(Page::Log);
        return Outcome::Stopped;
    }
    resume_ = count > 0 ? findResume() : std::nullopt;
    if (planning_)
        return writePlan(versao, count);
    if (auto end = applyAll(count))
        return *end;
    finish();
    return Outcome::Finished;
}

// 1. Preparation. A run already under way from this folder keeps its files, the temporary files
// of its downloads included; otherwise those an earlier run could not finish go too.
std::optional<UpdateRun::Outcome> UpdateRun::prepare()
{
    const bool folderFree = lockProgramFolder();
    if (folderFree && !planning_) {
        removeFile(programFile(files::kResult));
        removeFile(programFile(files::kLog));
    }
    if (folderFree) {
        for (const char* name : { files::kReachability, files::kUnzipLibrary, files::kArchive })
            removeLeftoverParts(local(name));
    }
    const UpdaterSettings settings = UpdaterSettings::read(programFile(files::kUpdateIni));
    limits_ = settings.limites;
    assinatura_ = settings.assinatura;
    condicional_ = settings.condicional;
    c_.http.setLimits(limits_.download);
    c_.http.setCaFile(settings.caFile(programDir_));
    c_.Conexao.setLimits(limits_.database);
    c_.cdsScript.setLimits(limits_.catalog);
    view_.showLogPage();
    view_.clearLog();
    view_.appendLogAndPump("Início da atualização: " + logTimestamp(clock_));
    if (!planning_)
        history_.runStarted(serverRoot_);
    if (!folderFree) {
        if (auto stuck = stopIfHolderStuck())
            return stuck;
        return stopBusy();
    }
    return std::nullopt;
}

// 2. The server and the proxy the start page chose. A proxy that cannot be used stops the run
// here: going straight to the server would fail, or reach it by a way the site did not choose.
std::optional<UpdateRun::Outcome> UpdateRun::chooseServer(const RunChoices& choices)
{
    const std::string shown = withoutPassword(serverRoot_);
    if (!choices.proxyProblem.empty()) {
        view_.appendLog("Servidor escolhido: " + shown + " (com proxy)");
        fail(kProxyUnusable);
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

void RunChoices::useSavedProxy(const UpdaterSettings::Proxy& saved)
{
    proxy.reset();
    proxyProblem.clear();
    if (saved.servidor.empty())
        return;
    if (saved.senhaIlegivel) {
        proxyProblem = std::string("a senha do proxy (ProxyPassword em [ZULweb_UPDATE] de ") + files::kUpdateIni
            + ") foi gravada por outro usuário, ou com uma chave que este usuário não tem "
              "($XDG_CONFIG_HOME/zul/secret.key, padrão ~/.config/zul/secret.key): grave-a de novo na janela "
              "do atualizador como o usuário que executa a atualização";
        return;
    }
    proxy = ProxySettings::fromFields(true, saved.servidor, saved.porta, saved.usuario, saved.senha);
}

// 3. One file of the server's web/ZUL/ into the working folder: the reachability test, the unzip
// library and the compressed catalog.
std::optional<UpdateRun::Outcome> UpdateRun::download(const Download& file)
{
    try {
        view_.appendLogAndPump(file.startLine);
        c_.http.BaixarArquivo(serverRoot_ + files::kServerFolder + file.name, local(file.name));
        view_.appendLogAndPump(file.doneLine);
    } catch (const std::exception& error) {
        fail(file.failLine);
        logLimit(error);
        return Outcome::Stopped;
    }
    return std::nullopt;
}

// 4. The catalog's signature, checked on the downloaded bytes before anything is extracted, when a
// public key is known (built in or in Files/Update.ini).
std::optional<UpdateRun::Outcome> UpdateRun::checkSignature()
{
    signatureVerified_ = false;
    uncheckedLine_.clear();
    if (!assinatura_.required())
        return withoutSignature();
    if (assinatura_.offOnPurpose)
        view_.appendLog(kCheckStaysOn);
    return verifySignature();
}

std::optional<UpdateRun::Outcome> UpdateRun::verifySignature()
{
    const CatalogSignature assinatura(assinatura_);
    view_.appendLogAndPump(CatalogSignature::kChecking);
    if (const auto refused
        = assinatura.VerificarAssinatura(c_.http, serverRoot_, local(files::kArchive), local(files::kSignature))) {
        if (fromKeptCopy_) {
            // The kept copy no longer matches what the server signs: the archive is fetched whole.
            discardKeptCopy("a assinatura não confere");
            if (auto end = downloadArchive())
                return end;
            return verifySignature();
        }
        fail(*refused);
        writeResult(*refused);
        removeRefusedArchive();
        return Outcome::SignatureRefused;
    }
    view_.appendLogAndPump(CatalogSignature::kValid);
    signatureVerified_ = true;
    return std::nullopt;
}

// 4a. No key is known. A folder that once accepted a signed catalog stops: a key gone from
// [Assinatura] never turns the check off without a word; Verificar=0 there turns it off on purpose.
// Otherwise the catalog runs unchecked, and a catalog made by zulpack says so in the log (readManifest);
// one from before manifests runs exactly as it always did.
std::optional<UpdateRun::Outcome> UpdateRun::withoutSignature()
{
    if (assinatura_.switchedOff()) {
        view_.appendLogAndPump(kSwitchedOff);
        return std::nullopt;
    }
    bool signedBefore = false;
    try {
        signedBefore = acceptedSignedCatalog(readHistory(programFile(files::kHistory)));
    } catch (const std::exception&) {
        // an unreadable history remembers nothing
    }
    if (signedBefore)
        return refuseArchive(kSignatureNeeded, {}, Outcome::SignatureRefused);
    uncheckedLine_ = kNoKey;
    return std::nullopt;
}

// 3b. The archive with the conditional download on: the HEAD asks whether the copy kept from the
// last run is still the server's; on "304" that copy is used, and it goes through every check a
// downloaded archive goes through.
std::optional<UpdateRun::Outcome> UpdateRun::downloadArchive()
{
    fromKeptCopy_ = false;
    toKeep_.reset();
    if (!condicional_.on)
        return download(kCatalogArchive);
    const std::optional<FileValidators> kept = usableKeptCopy();
    try {
        view_.appendLogAndPump(kCatalogArchive.startLine);
        FileValidators received;
        if (c_.http.BaixarArquivoSeAlterado(serverRoot_ + files::kServerFolder + kCatalogArchive.name,
                local(files::kArchive), kept.value_or(FileValidators {}), received)) {
            view_.appendLogAndPump(kCatalogArchive.doneLine);
            if (!received.empty())
                toKeep_ = received;
        } else {
            std::filesystem::copy_file(programFile(files::kKeptArchive), local(files::kArchive),
                std::filesystem::copy_options::overwrite_existing);
            fromKeptCopy_ = true;
            view_.appendLogAndPump(kNotModified);
        }
    } catch (const std::exception& error) {
        fail(kCatalogArchive.failLine);
        logLimit(error);
        return Outcome::Stopped;
    }
    return std::nullopt;
}

// The validators of the kept copy when it may be offered to the server: recorded with it, not
// older than DownloadCompletoDias, within DownloadMB, and with the bytes it was kept with. A copy
// that fails a check is discarded; one that is due for a whole download is simply not offered.
std::optional<FileValidators> UpdateRun::usableKeptCopy()
{
    const std::string archive = programFile(files::kKeptArchive);
    if (!fileExists(archive))
        return std::nullopt;
    const IniFile ini(programFile(files::kKeptArchiveIni));
    FileValidators validators { ini.readString(kKeptSection, "ETag", ""),
        ini.readString(kKeptSection, "LastModified", "") };
    const std::string sha256 = ini.readString(kKeptSection, "SHA256", "");
    const auto keptAt = parseWholeNumber(
        ini.readString(kKeptSection, "BaixadoEm", ""), 0, std::numeric_limits<long long>::max(), Sign::None);
    std::error_code ec;
    const auto size = std::filesystem::file_size(archive, ec);
    if (validators.empty() || sha256.empty() || !keptAt || ec
        || size > static_cast<std::uintmax_t>(limits_.download.maxBytes) || sha256FileHex(archive) != sha256) {
        discardKeptCopy("não confere com o que foi guardado");
        return std::nullopt;
    }
    const long long age = secondsNow() - *keptAt;
    if (age < 0 || age >= static_cast<long long>(condicional_.fullEveryDays) * 86400)
        return std::nullopt;
    return validators;
}

void UpdateRun::discardKeptCopy(const std::string& why)
{
    view_.appendLogAndPump("Cópia guardada do arquivo FB_ZUL.zip descartada: " + why);
    removeFile(programFile(files::kKeptArchive));
    removeFile(programFile(files::kKeptArchiveIni));
}

// After an archive downloaded whole passed its checks and was extracted: it becomes the kept
// copy, with what the server said of it. A copy that cannot be kept only costs the next run a
// whole download.
void UpdateRun::keepArchive()
{
    if (!condicional_.on || !toKeep_ || planning_)
        return;
    try {
        const std::string archive = programFile(files::kKeptArchive);
        const std::string temporary = archive + ".novo";
        std::filesystem::copy_file(
            local(files::kArchive), temporary, std::filesystem::copy_options::overwrite_existing);
        const std::string sha256 = sha256FileHex(temporary);
        removeFile(programFile(files::kKeptArchiveIni));
        std::filesystem::rename(temporary, archive);
        const std::string etag = inQuotes(toKeep_->etag);
        const std::string lastModified = inQuotes(toKeep_->lastModified);
        const std::string keptAt = std::to_string(secondsNow());
        IniFile(programFile(files::kKeptArchiveIni))
            .writeStrings(kKeptSection,
                { { "ETag", etag }, { "LastModified", lastModified }, { "SHA256", sha256 }, { "BaixadoEm", keptAt } });
    } catch (const std::exception& error) {
        view_.appendLog("Cópia do arquivo FB_ZUL.zip não guardada: " + std::string(error.what()));
    }
}

// 4b. The release manifest, read from the archive before anything is extracted. An archive
// without one (every catalog made before manifests) runs as it always did. A catalog that asks
// for a newer updater than this one is refused here: an older runner would stop half-way.
std::optional<UpdateRun::Outcome> UpdateRun::readManifest()
{
    manifest_.reset();
    if (!fileExists(local(files::kArchive)))
        return std::nullopt;
    try {
        const std::optional<std::string> json
            = readZipEntry(local(files::kArchive), kManifestFileName, limits_.zip.maxEntryBytes);
        if (json)
            manifest_ = parseManifest(*json);
    } catch (const std::exception& error) {
        return refuseArchive(kManifestUnreadable, error.what(), Outcome::SignatureRefused);
    }
    if (manifest_ && !uncheckedLine_.empty())
        view_.appendLogAndPump(uncheckedLine_);
    // Never backwards: an older release (or one from before manifests) than the newest this folder
    // accepted would let anyone between the site and the server hold it on old scripts. Releases are
    // ordered by their serial; the date orders only those of one serial or of none, so a maker's
    // clock that was wrong once holds back no site.
    std::optional<ReleaseOrder> newest;
    try {
        newest = newestAccepted(readHistory(programFile(files::kHistory)));
    } catch (const std::exception&) {
        // an unreadable history remembers nothing
    }
    if (newest) {
        const std::string line = "Arquivo FB_ZUL.zip mais antigo que o último aceito aqui (" + newest->released + ")";
        if (!manifest_)
            return refuseArchive(line, "Este arquivo não tem manifesto", Outcome::SignatureRefused);
        const ReleaseOrder incoming { manifest_->serial, manifest_->released };
        if (comesBefore(incoming, *newest))
            return refuseArchive(line, olderReleaseDetail(incoming, *newest), Outcome::SignatureRefused);
    }
    if (!manifest_)
        return std::nullopt;
    const std::string& minimum = manifest_->minimumUpdater;
    if (!minimum.empty() && compareVersions(files::programVersion(), minimum) < 0)
        return refuseArchive("Esta atualização requer o atualizador versão " + minimum + " ou posterior",
            std::string("Versão deste atualizador: ") + files::programVersion(), Outcome::UpdaterTooOld);
    return std::nullopt;
}

// 5b. With a manifest, the catalog must hold exactly the scripts it lists, number and digest:
// anything else was not what the maker released, and is refused as a wrong signature is.
std::optional<UpdateRun::Outcome> UpdateRun::checkCatalog()
{
    const std::string catalogPath = findCatalog();
    if (catalogPath.empty())
        return std::nullopt; // the run says so itself
    if (!manifest_) {
        // A signed catalog from before manifests: the next run still knows this folder checks signatures.
        if (signatureVerified_ && !planning_)
            history_.catalogAccepted({}, std::nullopt, true);
        return std::nullopt;
    }
    std::string difference;
    try {
        ScriptCatalog& catalog = c_.cdsScript;
        catalog.ClearSelection();
        catalog.Close();
        catalog.OpenCatalog(catalogPath);
        auto listed = manifest_->scripts.begin();
        for (catalog.First(); !catalog.Eof() && difference.empty(); catalog.Next()) {
            const std::string numero = catalog.FieldText("NROSCRIPT");
            if (listed == manifest_->scripts.end() || std::to_string(listed->number) != numero)
                difference = "Script " + numero + " do catálogo: "
                    + (listed == manifest_->scripts.end()
                            ? std::string("não está no manifesto")
                            : "o manifesto lista o script " + std::to_string(listed->number));
            else if (sha256Hex(fieldOrEmpty(catalog, "SCRIPT")) != listed->sha256)
                difference = "Script " + numero + ": o texto não confere com o SHA-256 do manifesto";
            else
                ++listed;
        }
        if (difference.empty() && listed != manifest_->scripts.end())
            difference = "Script " + std::to_string(listed->number) + " do manifesto: não está no catálogo";
        catalog.Close();
    } catch (const LimitError&) {
        c_.cdsScript.Close();
        return std::nullopt; // the selection says which limit, as for any catalog
    } catch (const std::exception& error) {
        c_.cdsScript.Close();
        difference = error.what();
    }
    if (difference.empty()) {
        if (!planning_)
            history_.catalogAccepted(manifest_->released, manifest_->serial, signatureVerified_);
        return std::nullopt;
    }
    removeCatalogs(); // what this archive brought is never run later
    return refuseArchive(kManifestMismatch, difference, Outcome::SignatureRefused);
}

// 5. Extraction. The extractor never replaces a file, so an old catalog goes first.
std::optional<UpdateRun::Outcome> UpdateRun::extract()
{
    if (!fileExists(local(files::kArchive)))
        return std::nullopt;
    try {
        view_.appendLogAndPump("Descompactando arquivo FB_ZUL.zip");
        removeCatalogs();
        const ZipSummary summary = ExtrairZip(
            local(files::kArchive), destino_,
            [this](const std::string& title, const std::string& text) { view_.showMessage(title, text); }, limits_.zip);
        for (const std::string& name : summary.refused)
            view_.appendLog("Arquivo " + name + " do pacote ignorado: é um arquivo dos programas");
        view_.appendLogAndPump("Arquivo descompactado");
    } catch (const std::exception& error) {
        fail("Descompacação falhou, verifique");
        logLimit(error);
        return Outcome::Stopped;
    }
    return std::nullopt;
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
    if (planning_)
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
    } catch (const std::exception& error) {
        view_.closeWaitWindow();
        view_.switchLogToRed();
        view_.appendLog("Conexão falhou! Atualização das tabelas não realizada!");
        view_.appendLogAndPump(std::string("Erro: ") + error.what());
        lastRedLine_ = std::string("Conexão falhou! Atualização das tabelas não realizada! Erro: ") + error.what();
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
    versaoAtual_ = versao.numero;
    if (!planning_)
        history_.versionRead(c_.Conexao.database(), versao.numero);
    return versao;
}

// 9b. A script this folder applied to this database whose text in the catalog is another now: a
// warning only, since an unattended site cannot undo it; the run goes on.
void UpdateRun::warnDrift(const std::string& catalogPath)
{
    drift_.clear();
    std::map<std::string, AppliedScript> applied;
    try {
        applied = appliedScripts(readHistory(programFile(files::kHistory)), c_.Conexao.database());
    } catch (const std::exception&) {
        return; // an unreadable history warns of nothing
    }
    if (applied.empty())
        return;
    ScriptCatalog& catalog = c_.cdsScript;
    try {
        catalog.ClearSelection();
        catalog.Close();
        catalog.OpenCatalog(catalogPath);
        for (catalog.First(); !catalog.Eof(); catalog.Next()) {
            const std::string numero = catalog.FieldText("NROSCRIPT");
            const auto found = applied.find(numero);
            if (found != applied.end() && sha256Hex(fieldOrEmpty(catalog, "SCRIPT")) != found->second.sha256)
                drift_.emplace_back(numero, driftWarning(numero, found->second));
        }
        catalog.Close();
    } catch (const std::exception&) {
        catalog.Close(); // the selection reports what is wrong with the catalog
        return;
    }
    for (const auto& [numero, line] : drift_) {
        view_.appendLogAndPump(line);
        if (!planning_)
            history_.warning(numero, line);
    }
}

// 10. The scripts after the database's version, the catalog positioned on the first of them.
std::size_t UpdateRun::select(const std::string& catalogPath, const std::string& numero)
{
    ScriptCatalog& catalog = c_.cdsScript;
    catalog.ClearSelection();
    catalog.Close();
    catalog.OpenCatalog(catalogPath);
    catalog.SelectAfter(numero);
    catalog.First();
    return catalog.Count();
}

// The dry run ends here: the pending scripts go to the plan's stream.
UpdateRun::Outcome UpdateRun::writePlan(const VersionRecord::Row& versao, std::size_t count)
{
    ScriptCatalog& catalog = c_.cdsScript;
    std::vector<PendingScript> pending;
    for (; !catalog.Eof(); catalog.Next())
        pending.push_back(
            { catalog.FieldText("NROSCRIPT"), fieldOrEmpty(catalog, "DESCRI"), fieldOrEmpty(catalog, "SCRIPT") });
    std::string note;
    if (resume_ && resume_->resumes())
        note = "O script " + resume_->earlier.numero + " será retomado a partir do comando "
            + std::to_string(resume_->summary.firstSent) + ": a execução de " + resume_->earlier.inicio
            + " parou no comando " + std::to_string(resume_->earlier.reached) + ".\n";
    if (resume_ && inLostDdlCommit(*resume_, resume_->earlier.failedAgainAt))
        note += "Atenção: o " + lostDdlCommit(*resume_, resume_->earlier.failedAgainAt)
            + ", e falhou de novo na última tentativa: " + kValidateDatabase + "\n";
    for (const auto& warning : drift_)
        note += warning.second + "\n";
    *planOut_ << formatPlan(c_.Conexao.database(), versao.numero, versao.data, pending) << note << std::flush;
    planned_ = count;
    view_.closeWaitWindow();
    catalog.ClearSelection();
    catalog.Close();
    return Outcome::Finished;
}

// 11. Every selected script, in order. A failure outside a script's own statements (the catalog,
// the VERSAO advance, the commit) aborts the walk; the script transaction then stays open and is
// rolled back when the program ends.
std::optional<UpdateRun::Outcome> UpdateRun::applyAll(std::size_t count)
{
    ScriptCatalog& catalog = c_.cdsScript;
    if (count < 1) {
        view_.setScript("Nenhum");
        view_.setGaugeMaximum(1);
        view_.setGaugeProgress(1);
        view_.appendLogAndPump("Nenhum script encontrado! Seu banco de dados já está atualizado");
        return std::nullopt;
    }
    view_.appendLogAndPump(std::to_string(count) + " scripts encontrados");
    view_.setGaugeMaximum(static_cast<int>(count));
    // A statement is sent only once its line is in the history: the resume stands on it.
    c_.dbScript.beforeStatement = [this](int statement) {
        history_.statementStarted(statement);
        requireHistory(statement);
    };
    // The script's own commit leaves its transaction's mark on VERSAO, recorded first, so that a
    // run that dies in that commit tells the next run whether it took place.
    c_.dbScript.beforeCommit = [this](int statement) {
        history_.statementStarted(statement, VersionRecord::markCommit(c_.DB));
        requireHistory(statement);
    };
    try {
        while (!catalog.Eof()) {
            if (auto end = applyScript())
                return end;
            catalog.Next();
        }
    } catch (const std::exception& error) {
        // The script's statements had all run: the last one is done, whatever became of the commit.
        history_.scriptEnded(ScriptOutcome::Falhou, error.what(), true);
        fail("Atualização abortada");
        // A commit left without an answer names the limit that ended it, as a statement does.
        if (dynamic_cast<const fb::NoAnswer*>(&error))
            view_.appendLogAndPump(std::string("Erro: ") + error.what());
        view_.closeWaitWindow();
        return Outcome::Stopped;
    }
    view_.appendLogAndPump("Atualização do Banco de Dados realizada com sucesso!");
    return std::nullopt;
}

// One script, the catalog's current row: its statements and the VERSAO advance, committed together.
std::optional<UpdateRun::Outcome> UpdateRun::applyScript()
{
    ScriptCatalog& catalog = c_.cdsScript;
    view_.setGaugeProgress(static_cast<int>(catalog.Position()));
    const std::string n = catalog.FieldText("NROSCRIPT");
    view_.setScript(n);
    view_.pump();
    const bool tolerante = catalog.FieldText("DESCRI").find('#') != std::string::npos;
    // A script runs only once its start is in the history, with room for the lines that follow.
    if (!history_.error().empty())
        return stopForHistory(n, 0);
    if (auto busy = lockForScript())
        return busy;
    // A catalog without the SCRIPT column fails the script itself, in runScript.
    const std::optional<Resume> resume = beginScript(n, fieldOrEmpty(catalog, "SCRIPT"));
    if (!history_.error().empty())
        return stopForHistory(n, 0);
    historyStopAt_ = 0;
    const std::optional<ScriptFailure> failure = runScript(resume);
    // A termination signal cancels the running statement: the script is undone with its VERSAO
    // advance, not reported as a failed script.
    if (platform::terminationRequested())
        throw platform::Interrupted {};
    // Not a failure of the script, tolerated or not: the statement was never sent.
    if (failure && historyStopAt_ > 0)
        return stopForHistory(n, historyStopAt_);
    if (failure && !tolerante)
        return stopOnScriptFailure(n, *failure, resume ? &*resume : nullptr);
    if (failure) {
        history_.scriptEnded(ScriptOutcome::Pulado, failure->erro, failure->incerto);
        view_.appendLogAndPump("Script " + n + " pulado");
    }
    commitScript(n, failure.has_value());
    return std::nullopt;
}

// The database's lock, taken in DBTransacao before the script's first statement and held until
// the script and its VERSAO advance are committed.
std::optional<UpdateRun::Outcome> UpdateRun::lockForScript()
{
    try {
        if (!runLock_)
            runLock_ = std::make_unique<RunLock>(c_.DB, "zulweb_scripts, " + processDescription());
        runLock_->lockForScript(versaoAtual_);
    } catch (const RunLockBusy& busy) {
        c_.DB.rollbackWork();
        if (busy.holder) {
            if (auto stuck = stopIfStuck(busy.holder->who, "este banco de dados", busy.holder->seconds, {}))
                return stuck;
        }
        return stopBusy();
    }
    return std::nullopt;
}

// The script's start in the history, with the client settings it starts with, and the resume of
// the first pending script when an earlier run was cut off in it.
std::optional<UpdateRun::Resume> UpdateRun::beginScript(const std::string& n, const std::string& text)
{
    // A script that names VERSAO may drop or recreate it, which the run's own statements on it,
    // kept prepared from script to script, would hold back.
    if (upperAscii(text).find("VERSAO") != std::string::npos)
        c_.DB.releaseRunStatements();
    std::optional<Resume> resume;
    if (resume_ && resume_->earlier.numero == n) {
        resume = std::move(resume_);
        c_.dbScript.setSettings({ resume->earlier.terminador, resume->earlier.autoddl, resume->earlier.dialeto });
    }
    resume_.reset();
    const ScriptSettings start = c_.dbScript.settings();
    history_.scriptStarted(n, fieldOrEmpty(c_.cdsScript, "DESCRI"), text, versaoAtual_,
        { start.terminator, start.autoDdl, start.dialect });
    if (resume && resume->resumes()) {
        view_.appendLogAndPump(
            "Script " + n + " retomado a partir do comando " + std::to_string(resume->summary.firstSent));
        history_.scriptResumed(resume->summary.firstSent, resume->earlier.reached, resume->earlier.execucao);
    }
    return resume;
}

// The script's statements; the failure that stopped them, if one did.
std::optional<UpdateRun::ScriptFailure> UpdateRun::runScript(const std::optional<Resume>& resume)
{
    try {
        // DBTransacao is left for the script's first statement to start: a snapshot taken before
        // the script's own DDL commits would not see the tables and procedures that DDL creates.
        c_.dbScript.ExecuteScript(c_.cdsScript.FieldText("SCRIPT"), resume ? &resume->point : nullptr);
    } catch (const std::exception& error) {
        const auto* server = dynamic_cast<const fb::FbError*>(&error);
        return ScriptFailure { error.what(), outcomeUnknown(error), server && effectAlreadyThere(*server) };
    }
    return std::nullopt;
}

// A failed script that is not tolerated stops the run. The failure is recorded before anything
// is rolled back: a run that dies in between leaves the next one the statement's own answer.
UpdateRun::Outcome UpdateRun::stopOnScriptFailure(
    const std::string& n, const ScriptFailure& failure, const Resume* resumed)
{
    history_.scriptEnded(ScriptOutcome::Falhou, failure.erro, failure.incerto);
    c_.DB.rollbackWork();
    fail("Script " + n + " falhou: " + failure.erro);
    const std::string hint = resumeHint(n, resumed, failure.jaEfetivado);
    if (!hint.empty())
        view_.appendLogAndPump(hint);
    writeResult(hint.empty() ? failure.erro : failure.erro + "\r\n" + hint);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Stopped;
}

// VERSAO advances in the script's own transaction, bound as values, so it is committed together
// with the script's statements or not at all: a crash between two commits can never record a
// script whose work was lost. A skipped (tolerated) script's end is already in the history.
void UpdateRun::commitScript(const std::string& n, bool skipped)
{
    VersionRecord::advance(c_.DB, n, clock_.now());
    if (beforeScriptCommit)
        beforeScriptCommit(n);
    c_.DB.commitWork();
    versaoAtual_ = n;
    history_.versionAdvanced(n);
    textChanged_.reset();
    if (!skipped)
        history_.scriptEnded(ScriptOutcome::Executado);
    view_.appendLogAndPump("Script " + n + " executado");
}

void UpdateRun::requireHistory(int statement)
{
    if (history_.error().empty())
        return;
    historyStopAt_ = statement;
    throw HistoryNotWritten(history_.error());
}

// The history cannot take the line the run needs next (a full disk, a folder that cannot be
// written): the run stops, the script's work is rolled back, and the ends of the script and of the
// run still go into the room the history keeps for them.
UpdateRun::Outcome UpdateRun::stopForHistory(const std::string& n, int statement)
{
    historyStopped_ = true;
    const std::string line = statement > 0
        ? "Histórico das atualizações não gravado: script " + n + " parado antes do comando "
            + std::to_string(statement)
        : "Histórico das atualizações não gravado: atualização parada antes do script " + n;
    history_.scriptEnded(ScriptOutcome::Falhou, line);
    c_.DB.rollbackWork();
    fail(line);
    view_.appendLogAndPump("Erro: " + history_.error());
    try {
        writeResult(line + "\r\n" + history_.error());
    } catch (const std::exception& error) {
        view_.appendLog(error.what()); // the same full disk, most likely
    }
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Stopped;
}

// The first pending script resumes when this program folder's history shows an earlier run cut
// off in it, on this database, from the same VERSAO, with the same text. Another text is not
// resumed: it runs as a new script, and its failure says what the earlier run left.
std::optional<UpdateRun::Resume> UpdateRun::findResume()
{
    textChanged_.reset();
    std::optional<InterruptedScript> earlier
        = findInterruptedScript(programFile(files::kHistory), c_.Conexao.database());
    ScriptCatalog& catalog = c_.cdsScript;
    if (!earlier || earlier->reached < 1 || earlier->numero != catalog.FieldText("NROSCRIPT")
        || earlier->versaoAntes != versaoAtual_)
        return std::nullopt;
    if (earlier->sha256 != sha256Hex(fieldOrEmpty(catalog, "SCRIPT"))) {
        textChanged_ = std::move(earlier);
        return std::nullopt;
    }
    Resume resume { *earlier, {}, {} };
    resume.point.reached = earlier->reached;
    resume.point.reachedUnsettled = !earlier->settled;
    // A COMMIT that was under way: its transaction's mark on VERSAO tells whether it happened.
    resume.point.reachedCommitted
        = earlier->commitTransaction && VersionRecord::lastCommitMark(c_.Conexao) == earlier->commitTransaction;
    const ScriptSettings current = c_.dbScript.settings();
    c_.dbScript.setSettings({ earlier->terminador, earlier->autoddl, earlier->dialeto });
    resume.summary = c_.dbScript.planResume(fieldOrEmpty(catalog, "SCRIPT"), resume.point);
    c_.dbScript.setSettings(current);
    return resume;
}

// What a person should check when a script fails where an earlier run may have left part of it.
std::string UpdateRun::resumeHint(const std::string& numero, const Resume* resumed, bool alreadyThere) const
{
    const int failed = c_.dbScript.lastStatementIndex();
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
        return "O script " + numero + " parou no comando " + std::to_string(c_.dbScript.lastStatementIndex())
            + " porque o que ele cria já existe (ou o que ele remove já não existe) no banco de dados. Se uma "
              "execução anterior deste script foi interrompida (em outra pasta do programa ou em outra máquina), "
              "parte dele já foi efetivada: confira o banco de dados antes de executar o script de novo.";
    return {};
}

// Whether `statement` of the script is part of the DDL commit the earlier run was making when it
// lost the server or died with it (a run ended by a signal left the server as it was).
bool UpdateRun::inLostDdlCommit(const Resume& resume, int statement)
{
    const ResumeSummary& summary = resume.summary;
    return summary.ddlCommitFrom > 0 && statement >= summary.ddlCommitFrom && statement <= summary.ddlCommitTo
        && resume.earlier.mensagem.rfind(kInterruptedBy, 0) != 0;
}

// "comando 4 do script 33 é o commit de DDL durante o qual a execução de 2026-12-14T02:00:05
// perdeu o servidor", as the earlier attempt's end tells it.
std::string UpdateRun::lostDdlCommit(const Resume& resume, int statement)
{
    const int commit = resume.summary.ddlCommitTo;
    const std::string how = resume.earlier.mensagem.empty()
        ? "terminou sem registrar o fim (o programa foi cortado, talvez junto com o servidor, como numa queda de "
          "energia)"
        : "perdeu o servidor";
    return "comando " + std::to_string(statement) + " do script " + resume.earlier.numero + " é "
        + (statement == commit ? std::string("o commit de DDL")
                               : "um DDL do commit do comando " + std::to_string(commit))
        + " durante o qual a execução de " + resume.earlier.inicio + " " + how;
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
    case Outcome::Stuck:
        return PlanOutcome::Stuck;
    case Outcome::SignatureRefused:
        return PlanOutcome::SignatureRefused;
    case Outcome::UpdaterTooOld:
        return PlanOutcome::UpdaterTooOld;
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
        folderLock_ = FileLock::tryAcquire(programFile(files::kLock));
        return folderLock_ != nullptr;
    } catch (const std::exception& error) {
        // A folder the program cannot write fails later with its own message; the database's lock
        // still keeps two runs apart.
        view_.appendLog(error.what());
        return true;
    }
}

// Another update is under way: this run stops at once and says so, and applies nothing.
UpdateRun::Outcome UpdateRun::stopBusy()
{
    fail(kOutraAtualizacao);
    writeResult(kOutraAtualizacao);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Busy;
}

// The run that holds the program folder has held it longer than ExecucaoMaximaHoras: stuck (a
// wait with no end, a process stopped), not at work. Every later run would otherwise stop as
// "another run under way", a status the scheduler takes for success, night after night.
std::optional<UpdateRun::Outcome> UpdateRun::stopIfHolderStuck()
{
    const std::optional<FileLock::Holder> holder = FileLock::readHolder(programFile(files::kLock));
    if (!holder)
        return std::nullopt;
    const auto now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return stopIfStuck(
        "o processo " + std::to_string(holder->pid) + (holder->host.empty() ? "" : " de " + holder->host), "esta pasta",
        now - holder->since, " (desde " + formatDateTime("DD/MM/YYYY HH:NN:SS", localDateTimeAt(holder->since)) + ")");
}

// Another run, `who`, has held `what` for `seconds`: past ExecucaoMaximaHoras it is stuck, and
// this run stops with a line and a status of its own.
std::optional<UpdateRun::Outcome> UpdateRun::stopIfStuck(
    const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since)
{
    if (seconds <= limits_.runSeconds)
        return std::nullopt;
    const std::string line = "Atualização travada: " + who + " ocupa " + what + " há " + hoursAndMinutes(seconds)
        + since + ", mais que " + limits::settingText(limits::kExecucaoMaximaHoras);
    fail(line);
    view_.appendLogAndPump("Encerre esse processo para que as próximas atualizações voltem a ser feitas");
    writeResult(line);
    view_.setActivePage(Page::Log);
    view_.closeWaitWindow();
    return Outcome::Stuck;
}

void UpdateRun::endHistory(RunEnd end, const std::string& message)
{
    // The database's mark goes first, so a run that follows at once finds the way free.
    runLock_.reset();
    if (planning_)
        return;
    history_.runEnded(end, versaoAtual_, message);
    if (history_.error().empty() || historyStopped_)
        return; // a stop for the history said so in red
    if (history_.linesLost())
        view_.appendLog("Histórico das atualizações não gravado: " + history_.error());
    else
        view_.appendLog("Histórico das atualizações sem espaço para a próxima execução: " + history_.error());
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
    // The history keeps the statement the script had reached; whether it took effect is unknown.
    history_.scriptEnded(ScriptOutcome::Falhou, text, true);
    endHistory(RunEnd::Interrompida, text);
}

} // namespace zul
