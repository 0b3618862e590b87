#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/ProgramFiles.h"
#include "common/Text.h" // withoutPassword, which the server roots of the history go through

namespace zul {

class AppendOnlyFile;

enum class ScriptOutcome { Executado, Pulado, Falhou };
enum class RunEnd { Concluida, Parada, Interrompida };

// The client settings a script starts with (a new run's: ";", AUTODDL on, dialect 3).
struct ScriptStartSettings {
    std::string terminador = ";";
    bool autoddl = true;
    int dialeto = 3;
};

// The history of runs, files::kHistory in the program directory: one JSON object a line (UTF-8),
// only ever appended, each line written and handed to the system before the step it records goes
// on, so a run killed at any moment leaves every line up to that moment. Lines of one run share
// its "execucao"; their "evento" says what they record. The events and their fields are told once,
// in docs/admin.md, section "History"; their names are declared in HistoryFields.h. A run with no
// "fim" line was killed; its last "comando" line is the statement it had reached. No line ever
// holds a password: a server root's user information loses its password.
//
// Writing never throws: the first failure is kept in error(). A line that cannot be written is
// dropped, and so is every later one, so the file never holds a run's later lines without its
// earlier ones. Room for the last lines is kept ahead: after each line, 4 KiB of disk space past
// the end stay set aside (without changing the file's size). When that fails (the disk is full),
// error() says so while every line so far is in the file; the lines that record the run's
// progress are dropped from then on, and the ends (a script's, the run's) are still written, into
// the room set aside. The run stops before its next script or statement as soon as error() is not
// empty: the resume stands on these lines.
class RunHistory {
public:
    explicit RunHistory(const std::filesystem::path& file, const Clock& clock = Clock::system());
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    void runStarted(const std::string& serverRoot);
    // The root `left` failed for `reason` before its archive was accepted; `serverRoot` serves the
    // run from now on.
    void serverSwitched(const std::string& left, const std::string& reason, const std::string& serverRoot);
    void versionRead(const std::string& database, const std::string& numero);
    void scriptStarted(const std::string& numero, const std::string& descricao, const std::string& text,
        const std::string& versionBefore = {}, const ScriptStartSettings& settings = {});
    // The script is resumed: fromStatement is the first statement sent again, reached the one the
    // earlier run (previousRun) had reached.
    void scriptResumed(int fromStatement, int reached, const std::string& previousRun);
    // index: 1 for the script's first statement; transaction: for the script's own commit.
    void statementStarted(int index, std::optional<long long> transaction = std::nullopt);
    // unsettled: the outcome of the statement that failed is unknown.
    void scriptEnded(ScriptOutcome outcome, const std::string& message = {}, bool unsettled = false);
    // The catalog passed every check: its manifest's release date and serial (empty and none for a
    // catalog without a manifest), and whether its signature was verified.
    void catalogAccepted(
        const std::string& released, std::optional<long long> serial = std::nullopt, bool verified = false);
    // The script just skipped (its end already written) could not commit the work it did before its
    // failure: the server refused the commit with `message`, and that work was rolled back.
    void skippedWorkUndone(const std::string& numero, const std::string& message);
    // The release's stages decided for this run (`decisao`: RolloutStage's word), the site's place
    // in their window (0 to 1) and how many selected scripts they held.
    void stageDecision(const std::string& decisao, double posicao, std::size_t retidos);
    // A warning about script `numero` that does not stop the run.
    void warning(const std::string& numero, const std::string& message);
    // The restore point before the first script: made (its size when known, and the older copies
    // the retention removed) or failed with `message`. `versao`: VERSAO the copy holds.
    struct Copy {
        std::string arquivo, modo, versao;
        bool feita = false;
        std::optional<long long> bytes;
        long long duracaoMs = 0;
        std::vector<std::string> removidas;
        std::string mensagem;
    };
    void restorePoint(const Copy& copy);
    // VERSAO was committed at `numero` (what the watcher's end of a stuck run records).
    void versionAdvanced(const std::string& numero);
    // versionAfter: VERSAO as the run left it.
    void runEnded(RunEnd end, const std::string& versionAfter, const std::string& message = {});

    // The last lines of a run that a termination signal could not end in time, written from the
    // thread that watches the signals while the run's own thread may be stuck anywhere: the script
    // that was running as failed, and the run's end, "interrompida" with `message` and the VERSAO
    // of the last script committed. Nothing when the run has ended or not started; nothing is
    // written after it. Gives up after a second when the run's thread is stuck inside a write.
    void runInterrupted(const std::string& message);

    // The run's report after its end: sent or not, the installation id it carried, and why it
    // was not sent (kReportOff when [Relatorio] Enviar=0).
    void reportSent(bool sent, const std::string& installation, const std::string& message);
    static constexpr const char* kReportOff = "desligado";

    // The first failure to write, or to keep room ahead, or empty.
    const std::string& error() const { return error_; }
    // Whether a line was not written (not only the room ahead was lacking).
    bool linesLost() const { return lost_; }

private:
    class Line; // one line's members, written in the order of their names
    // Whether it was written. end: a script's or the run's end, written into the room kept ahead.
    bool write(Line& line, bool end = false);
    void endScript(ScriptOutcome outcome, const std::string& message, bool unsettled);
    void endRun(RunEnd end, const std::string& versionAfter, const std::string& message);

    // Every entry point holds it: runInterrupted() comes from another thread.
    std::timed_mutex mutex_;
    bool closed_ = false; // runInterrupted() wrote the last line
    std::string versionNow_; // VERSAO after the last script committed

    std::filesystem::path path_;
    const Clock& clock_;
    std::unique_ptr<AppendOnlyFile> file_;
    std::string error_;
    bool failed_ = false; // a line could not be written: nothing more is
    bool roomLacking_ = false; // only the ends are written
    bool lost_ = false; // a line is not in the file
    std::string runId_;
    bool started_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point runStart_;
    std::string versionBefore_;

    struct Script {
        std::string numero, descricao, sha256, inicio;
        std::chrono::steady_clock::time_point start;
        int statement = 0;
    };
    std::optional<Script> script_;
};

} // namespace zul
