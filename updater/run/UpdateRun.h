#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/ScriptConnection.h"
#include "updater/database/VersionConnection.h"
#include "updater/database/VersionRecord.h"
#include "updater/download/DownloadProgress.h"
#include "updater/download/HttpClient.h"
#include "updater/report/RunHistory.h"
#include "updater/run/HistoryGuard.h"
#include "updater/run/KeptArchive.h"
#include "updater/run/ReleaseChecks.h"
#include "updater/run/RolloutStage.h"
#include "updater/run/RunLimits.h"
#include "updater/run/RunLocks.h"
#include "updater/run/RunReport.h"
#include "updater/run/RunResume.h"
#include "updater/run/ServerRoots.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/run/UpdaterView.h"
#include "updater/script/DBScript.h"

namespace zul {

class RunCatalog;

// What an interrupted run logs and leaves in Erro: "Atualização interrompida pelo sinal SIGTERM".
std::string interruptionText(int signal);
// Whether a run's message (a history's) is one of those.
bool isInterruptionText(const std::string& message);

// What the start page hands the run when it begins.
struct RunChoices {
    std::string serverRoot; // selected entry of cbServidor, ending in "/"
    // The list's other root, when the site configured it (UpdaterSettings::otherRoot): it serves
    // the run when serverRoot fails before its archive is accepted (ServerRoots). Empty: none.
    std::string otherRoot;
    std::optional<ProxySettings> proxy; // the proxy box ticked: its fields (inactive without a host)
    // The proxy to use cannot be (its saved password is unreadable): the run stops before its
    // first request with this cause after its red line, rather than go without the proxy.
    std::string proxyProblem;
    // A person pressed the button: when a release's stages hold scripts back, the run asks once,
    // with this question, whether to apply them now; a stage in pause holds them whatever the
    // answer. Unset (--auto, --plan): the stages hold.
    std::function<bool(const std::string& question)> askToSkipStage;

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
        CopyFailed, // the restore point failed with [Copia] Obrigatoria=1: no script ran, Erro says so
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
    RunHistory& history() { return history_.lines; }

    // Test seam: called as the restore point begins, before the server is asked for anything.
    std::function<void()> beforeCopy;
    // Test seam: called after a script's statements and its VERSAO advance, right before the
    // commit. A throw there is a failure inside the walk.
    std::function<void(const std::string& numero)> beforeScriptCommit;

    // The exit status the program ends with after this outcome (none: a failure the run does not
    // guard escaped), which the run's report carries; unset: 0 for a run that reached its end
    // with its scripts applied, 1 otherwise.
    std::function<int(std::optional<Outcome>)> exitStatus;

    // The run's report, as it was gathered and sent.
    const RunReport& report() const { return report_; }

    // One download of the run: web/ZUL/<name> of the root that serves the run into the working
    // folder, with the lines it logs before, after and when it fails.
    struct Download {
        const char* name;
        const char* startLine;
        const char* doneLine;
        const char* failLine;
    };

private:
    // The steps of the run, in the order runSteps takes them. A step that returns an outcome ends
    // the run with it.
    Outcome runSteps(const RunChoices& choices);
    std::optional<Outcome> prepare();
    std::optional<Outcome> chooseServer(const RunChoices& choices);
    // The downloads, the signature and the manifest from one root, then from the other when the
    // first fails at one of them (ServerRoots).
    std::optional<Outcome> fetchRelease();
    std::optional<Outcome> fetchFromRoot();
    std::optional<Outcome> download(const Download& file);
    // The archive: a conditional download when the setting is on, with the kept copy on "304".
    std::optional<Outcome> downloadArchive();
    std::optional<Outcome> checkArchiveIsZip();
    std::optional<Outcome> checkSignature();
    std::optional<Outcome> verifySignature();
    std::optional<Outcome> readManifest();
    std::optional<Outcome> extract();
    std::optional<Outcome> checkCatalog(RunCatalog& catalog);
    void beginDatabasePhase();
    Outcome noCatalog();
    std::optional<Outcome> connect();
    VersionRecord::Row readVersion();
    void warnDrift(RunCatalog& catalog);
    std::optional<Outcome> select(
        RunCatalog& catalog, const std::string& numero, std::size_t& count, const RunChoices& choices);
    Outcome writePlan(const VersionRecord::Row& versao, std::size_t count);
    // The restore point before the first script ([Copia], RestorePoint), and what --plan says of it.
    std::optional<Outcome> restorePoint();
    CopyMode copyMode() const;
    std::string copyPlan() const;
    std::optional<Outcome> applyAll(std::size_t count);
    void finish(const std::string& erro = {});

    // What every step uses.
    std::string local(const std::string& name) const { return where_.destino + name; }
    std::string programFile(const std::string& name) const { return where_.programDir + name; }
    bool planning() const { return plan_.out != nullptr; }
    void fail(const std::string& line);
    // The root that serves the run failed before its archive was accepted: whether the other root
    // took over (the step then returns, and the downloads start again from the first).
    bool switchRoot(const std::string& reason);
    void logLimit(const std::exception& error);
    void writeResult(const std::string& erro);
    Outcome refuseArchive(const std::string& line, const std::string& detail, Outcome outcome);
    // One run at a time: another run holds the folder or the database.
    Outcome stopBusy();
    std::optional<Outcome> stopIfStuck(
        const std::string& who, const std::string& what, std::int64_t seconds, const std::string& since);
    void endHistory(RunEnd end, const std::string& message);
    // The report, once the run's outcome (none: an unguarded failure) is known; only the first
    // call sends.
    void sendReport(std::optional<Outcome> outcome);
    void interrupted();

    // Where the run's files are: the program folder and the working folder of the downloads (the
    // prefix Destino).
    struct Places {
        std::string programDir;
        std::string destino;
    };
    // The dry run's output: where the plan goes (nothing: a real run), how many scripts it
    // listed, and the drift warnings it repeats.
    struct PlanSink {
        std::ostream* out = nullptr;
        std::size_t planned = 0;
        std::vector<std::string> warnings;
    };

    UpdaterView& view_;
    UpdaterComponents& c_;
    Places where_;
    ServerRoots roots_; // the root that serves the run, and the other one
    const Clock& clock_;
    RunLimits limits_; // [Limites], read as the run starts
    CopySettings copia_; // [Copia], read as the run starts
    KeptArchive kept_; // [Servidores] DownloadCondicional and the copy it keeps
    ReleaseChecks release_; // [Assinatura], the signature, the manifest, the order of releases
    PlanSink plan_;
    std::string versaoAtual_; // VERSAO as this run last read or advanced it
    RunResume resume_;
    RunLocks locks_;
    HistoryGuard history_;
    RunReport report_;
    RolloutStage rollout_; // [Etapas] and what the release's stages left of the selection
};

} // namespace zul
