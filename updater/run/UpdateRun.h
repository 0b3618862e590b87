#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/ScriptConnection.h"
#include "updater/database/VersionConnection.h"
#include "updater/database/VersionRecord.h"
#include "updater/download/DownloadProgress.h"
#include "updater/download/HttpClient.h"
#include "updater/report/InterruptedScript.h"
#include "updater/report/RunHistory.h"
#include "updater/run/RunLimits.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/run/UpdaterView.h"
#include "updater/script/DBScript.h"
#include "updater/signature/TrustedKeys.h"

namespace zul {

class FileLock;
class RunLock;

// What an interrupted run logs and leaves in Erro: "Atualização interrompida pelo sinal SIGTERM".
std::string interruptionText(int signal);

// What the start page hands the run when it begins.
struct RunChoices {
    std::string serverRoot; // selected entry of cbServidor, ending in "/"
    std::optional<ProxySettings> proxy; // the proxy box ticked: its fields (inactive without a host)
    // The proxy to use cannot be (its saved password is unreadable): the run stops before its
    // first request with this cause after its red line, rather than go without the proxy.
    std::string proxyProblem;

    // Nobody is at the screen to tick the proxy box (--auto, --plan): the proxy saved in
    // Files/Update.ini is used whenever ServidorProxy is set.
    void useSavedProxy(const UpdaterSettings::Proxy& saved);
};

// The components the updater window owns for the program's life: the HTTP client, the two
// connections, the catalog cdsScript and the script runner DBScript. Creating them loads the
// script connection's client library, so a missing library stops the window from being made.
struct UpdaterComponents {
    explicit UpdaterComponents(const DatabaseSettings& settings);
    ~UpdaterComponents();

    DatabaseSettings settings;
    HttpClient http;
    ScriptConnection DB;
    VersionConnection Conexao;
    ScriptCatalog cdsScript;
    DBScript dbScript;
};

// The update run that btnInicio starts: reachability test, downloads, extraction, the version
// read, every newer script through DBScript with VERSAO advanced in the script's own transaction,
// the result file logscript.ini, and the window closed at the end. It reports only through the
// view; it knows nothing of widgets.
class UpdateRun {
public:
    enum class Outcome {
        Finished, // reached its end; the window was asked to close
        Stopped, // stopped at a failure it does not tolerate; the window stays open on the log
        Busy, // another update of the database (or from the program folder) is under way
        Stuck, // the run that holds the program folder has held it longer than any run takes
        Failed, // reached its end without a catalog to apply: Erro says so, the window was asked to close
        Interrupted, // a termination signal ended it; the script it was running was rolled back
        SignatureRefused, // the catalog's signature is missing or wrong: nothing extracted, Erro says so;
                          // the window stays open on the log; also a release manifest
                          // that is unreadable, older than the newest accepted or does not match the
                          // catalog, and no key known where the folder accepted a signed catalog
        UpdaterTooOld, // the release manifest asks for a newer updater: nothing extracted, Erro says so
    };

    // programDir: the program directory with its trailing separator; Destino: the download
    // prefix (empty: the current working directory).
    UpdateRun(UpdaterView& view, UpdaterComponents& components, std::string programDir, std::string destino = {},
        const Clock& clock = Clock::system());
    ~UpdateRun();

    // The run. A failure in a phase the run does not guard (the version read, loading and
    // selecting the catalog) escapes as zul::Error for the standard error dialog.
    Outcome btnInicioClick(const RunChoices& choices);

    // The dry run (--plan): the run's own steps up to the selection (downloads, extraction, the
    // connection, VERSAO, the selection), then the pending scripts written to `out`. It writes
    // nothing to the database, no logscript.ini and no history, and fetches no unzip library.
    enum class PlanOutcome {
        NothingPending,
        Pending,
        Stopped, // a step failed (its red line is in the log)
        Busy, // a run from the same program folder is under way
        Stuck, // the run that holds the program folder has held it longer than any run takes
        SignatureRefused, // the catalog's signature is missing or wrong; nothing was extracted
        UpdaterTooOld, // the release manifest asks for a newer updater; nothing was extracted
    };
    PlanOutcome plan(const RunChoices& choices, std::ostream& out);

    // The run's history, for the last word of a run stuck after a termination signal
    // (RunHistory::runInterrupted, from the thread that watches the signals).
    RunHistory& history() { return history_; }

    // Test seam: called after a script's statements and its VERSAO advance, right before the
    // commit. A throw there is a failure inside the walk.
    std::function<void(const std::string& numero)> beforeScriptCommit;

    // One download of the run: web/ZUL/<name> of the chosen server into the working folder, with
    // the lines it logs before, after and when it fails.
    struct Download {
        const char* name;
        const char* startLine;
        const char* doneLine;
        const char* failLine;
    };

private:
    // The steps of the run, in order. A step that returns an outcome ends the run with it.
    Outcome runSteps(const RunChoices& choices);
    std::optional<Outcome> prepare();
    std::optional<Outcome> chooseServer(const RunChoices& choices);
    std::optional<Outcome> download(const Download& file);
    // The archive: a conditional download when the setting is on, with the kept copy on "304".
    std::optional<Outcome> downloadArchive();
    std::optional<FileValidators> usableKeptCopy();
    void discardKeptCopy(const std::string& why);
    void keepArchive();
    std::optional<Outcome> checkSignature();
    std::optional<Outcome> verifySignature();
    std::optional<Outcome> withoutSignature();
    std::optional<Outcome> readManifest();
    std::optional<Outcome> extract();
    std::optional<Outcome> checkCatalog();
    void beginDatabasePhase();
    Outcome noCatalog();
    std::optional<Outcome> connect();
    VersionRecord::Row readVersion();
    void warnDrift(const std::string& catalogPath);
    std::size_t select(const std::string& catalogPath, const std::string& numero);
    Outcome writePlan(const VersionRecord::Row& versao, std::size_t count);
    std::optional<Outcome> applyAll(std::size_t count);
    std::optional<Outcome> applyScript();
    // The first pending script, when an earlier run of this program folder was cut off in it:
    // how far that run got, for the script to be finished instead of started over.
    struct Resume {
        InterruptedScript earlier;
        ScriptResume point;
        ResumeSummary summary;
        // The one decision whether the script is resumed, which the run's log, its history and
        // the plan all follow: something of the earlier attempt was committed. Otherwise it runs
        // whole, as a new script.
        bool resumes() const { return summary.resumes; }
    };
    std::optional<Resume> findResume();
    std::string resumeHint(const std::string& numero, const Resume* resumed, bool alreadyThere) const;
    // The earlier run lost the server (or died) while it was committing DDL: whether a statement
    // was part of that commit, and what the plan and a failure of that statement say of it.
    static bool inLostDdlCommit(const Resume& resume, int statement);
    static std::string lostDdlCommit(const Resume& resume, int statement);
    // The parts of one script's application, in the order applyScript takes them.
    struct ScriptFailure {
        std::string erro;
        bool incerto = false; // the statement's outcome is unknown (server lost, cancel, signal)
        bool jaEfetivado = false; // the server says the failing DDL's effect is already there
    };
    std::optional<Outcome> lockForScript();
    std::optional<Resume> beginScript(const std::string& numero, const std::string& text);
    std::optional<ScriptFailure> runScript(const std::optional<Resume>& resume);
    Outcome stopOnScriptFailure(const std::string& numero, const ScriptFailure& failure, const Resume* resumed);
    void commitScript(const std::string& numero, bool skipped);
    // The history has no room for the line the run needs before it goes on: the run stops before
    // the script (statement 0) or before that statement of it.
    void requireHistory(int statement);
    Outcome stopForHistory(const std::string& numero, int statement);

    std::string local(const std::string& name) const { return destino_ + name; }
    std::string programFile(const std::string& name) const { return programDir_ + name; }
    void fail(const std::string& line);
    void logLimit(const std::exception& error);
    void writeResult(const std::string& erro);
    void finish(const std::string& erro = {});
    std::string findCatalog() const;
    void removeCatalogs() const;
    void removeRefusedArchive() const;
    Outcome refuseArchive(const std::string& line, const std::string& detail, Outcome outcome);
    // One run at a time: the program folder's lock, the database's lock, the history.
    bool lockProgramFolder();
    Outcome stopBusy();
    std::optional<Outcome> stopIfHolderStuck();
    std::optional<Outcome> stopIfStuck(
        const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since);
    void endHistory(RunEnd end, const std::string& message);
    void interrupted();

    UpdaterView& view_;
    UpdaterComponents& c_;
    std::string programDir_;
    std::string destino_;
    const Clock& clock_;
    DownloadProgressHandlers progress_;
    std::string serverRoot_;
    RunLimits limits_; // [Limites], read as the run starts
    signature::TrustedKeys assinatura_; // [Assinatura], read as the run starts
    ConditionalDownload condicional_; // [Servidores], read as the run starts
    bool fromKeptCopy_ = false; // FB_ZUL.ZIP is the kept copy the server said is current
    std::optional<FileValidators> toKeep_; // FB_ZUL.ZIP was downloaded whole, with these validators

    bool planning_ = false;
    std::ostream* planOut_ = nullptr;
    std::size_t planned_ = 0;
    std::string lastRedLine_;
    std::string versaoAtual_; // VERSAO as this run last read or advanced it
    std::vector<std::pair<std::string, std::string>> drift_; // number and warning of each changed applied script
    std::optional<ReleaseManifest> manifest_; // the archive's release manifest, when it has one
    bool signatureVerified_ = false; // this run verified the archive's signature
    std::string uncheckedLine_; // no key is known: the line a catalog with a manifest logs
    std::optional<Resume> resume_; // the first pending script resumes
    std::optional<InterruptedScript> textChanged_; // it was cut off, but its text changed since
    std::unique_ptr<FileLock> folderLock_;
    std::unique_ptr<RunLock> runLock_;
    RunHistory history_;
    int historyStopAt_ = 0; // the statement not sent because its line is not in the history
    bool historyStopped_ = false;
};

} // namespace zul
