#pragma once

#include <functional>
#include <memory>

#include "common/Platform.h"
#include "updater/console/Unattended.h"
#include "updater/gui/f_principal.h"
#include "updater/run/UpdateRun.h"

namespace zul::gui {

// The program zulweb_scripts: the window with the components it owns and the update run
// plugged into its start button.
class UpdaterProgram {
public:
    struct Options {
        // Start the run by itself once the window is shown; nobody is expected at the screen.
        bool autoStart = false;
    };

    // Loads the script connection's client library first: a failure there is a zul::Error
    // carrying the message the user is shown, and no window is made.
    explicit UpdaterProgram(Options options);
    ~UpdaterProgram();

    TfrmDudidodered& window() { return *window_; }
    UpdaterComponents& components() { return *components_; }

    // Shows the window; with autoStart, queues the run right after it.
    void start();

    // The process's exit status (kExit..., updater/gui/Usage.h): 0, or non-zero after an unattended run that did not
    // reach its end, a close that could not save, or a termination signal.
    int exitCode() const;

    // Watches the termination signals for this program, which must have blocked them first
    // (platform::blockTerminationSignals). Keep it while the message loop runs.
    std::unique_ptr<platform::TerminationWatcher> watchTerminationSignals();

    // A termination signal arrived (called on the GUI thread): boxes waiting for an answer are
    // dismissed; a run ends itself at its next step, otherwise the window closes now.
    void terminationSignalled(int signal);
    // The signal could not end the program in time (called on the watcher's thread): the log
    // and, during a run, the result file get their last word before the process ends.
    void terminationOverdue(int signal) const;

    // Test seam: sees each run before it starts.
    std::function<void(UpdateRun&)> configureRun;

private:
    void btnInicioClick();
    void endInterrupted(int signal);

    Options options_;
    std::unique_ptr<UpdaterComponents> components_;
    std::unique_ptr<TfrmDudidodered> window_;
    int exitCode_ = 0;
    // The run under way, for terminationOverdue() on the watcher's thread.
    console::ActiveRun activeRun_;
    int interruptedBy_ = 0;
};

// main(): the options (kOptions in updater/gui/Usage.h), the window, the message loop.
int runUpdater(int argc, char* argv[]);

} // namespace zul::gui
