#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "updater/console/RunLog.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterView.h"

// The unattended run of zulweb_scripts (--auto) as the window makes it, in parts the window and
// the program without a window share: the exit statuses, the last word after a termination
// signal, the view that keeps the log and saves it at the close, and the run itself.
namespace zul::console {

// The title of the program's message boxes.
inline constexpr const char* kBoxTitle = "ZUL_UPDATE";
// The box of a start without the connection file, after which the program ends saving nothing.
inline constexpr const char* kNoConnectionFileTitle = "Atenção";
inline constexpr const char* kNoConnectionFileText = "Não foi encontrado o arquivo de conexão do ZUL (Config.ini)!\r\r"
                                                     "Faça primeiramente a configuração de conexão do sistema...";

// The exit status of an unattended run by its outcome (an interrupted run's is its signal's).
int unattendedExitStatus(UpdateRun::Outcome outcome);
// The status the program ends with after a run, as the run's report carries it, for a run from
// the window too: the unattended status, the signal's for an interrupted run, kExitFailure for a
// failure the run does not guard (no outcome).
int reportedExitStatus(std::optional<UpdateRun::Outcome> outcome);

// The run under way, as the thread that watches the termination signals sees it.
class ActiveRun {
public:
    // Marks the run as under way for the life of the object.
    class Scope {
    public:
        Scope(ActiveRun& active, RunHistory& history);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ActiveRun& active_;
    };

    bool active() const { return active_; }

    // A termination signal could not end the program in time (called on the watcher's thread):
    // the reason on standard error, the log saved with it and, during a run, the result file's
    // Erro and the history's end, so that the run does not read as killed.
    void overdue(const RunLog& log, int signal) const;

private:
    std::atomic<bool> active_ { false };
    // The mutex keeps the run from going away while the watcher's thread writes to its history.
    mutable std::mutex mutex_;
    RunHistory* history_ = nullptr;
};

// The run's view when nobody is at the screen and there is no window: the log kept for
// zulweb_scripts.log, a message box written to standard error and answered OK, the close that
// saves the log and the settings and ends even when saving fails; pages, gauges and the wait
// window are nothing to show.
class UnattendedView : public UpdaterView {
public:
    const RunLog& log() const { return log_; }
    // What the close saves besides the log; the start page as the window fills it from the settings.
    CloseFields fields;
    // True once a close went on although the log or the settings could not be saved.
    bool saveFailed() const { return saveFailed_; }

    void clearLog() override { log_.clear(); }
    void appendLog(const std::string& line) override { log_.append(line); }
    void switchLogToRed() override { }
    void setTabVisible(Page, bool) override { }
    void setActivePage(Page) override { }
    void setScriptAtual(const std::string&, const std::string&) override { }
    void setScript(const std::string&) override { }
    void setGaugeMaximum(int) override { }
    void setGaugeProgress(int) override { }
    void showWaitWindow(int) override { }
    void closeWaitWindow() override { }
    void showMessage(const std::string& title, const std::string& text) override;
    void closeWindow() override;

    void setAndamentoText(const std::string&) override { }
    void setAndamentoMaximum(std::int64_t maximum) override { andamentoMaximum_ = maximum; }
    void setAndamentoPosition(std::int64_t) override { }
    std::int64_t andamentoMaximum() const override { return andamentoMaximum_; }
    // A termination signal ends the work that pumps here.
    void pump() override;

private:
    RunLog log_;
    bool saveFailed_ = false;
    std::int64_t andamentoMaximum_ = 0;
};

// --auto without a window: the run with the server and the proxy the window would take at its
// start, then the close, and the same exit status as the window's program. The termination
// signals must have been blocked first (platform::blockTerminationSignals).
int runUnattended();

} // namespace zul::console
