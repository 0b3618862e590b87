#pragma once

#include <functional>
#include <memory>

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

    // The process's exit status: 0, or non-zero after an unattended run that stopped or failed.
    int exitCode() const { return exitCode_; }

    // Test seam: sees each run before it starts.
    std::function<void(UpdateRun&)> configureRun;

private:
    void btnInicioClick();

    Options options_;
    std::unique_ptr<UpdaterComponents> components_;
    std::unique_ptr<TfrmDudidodered> window_;
    int exitCode_ = 0;
};

// main(): the options --auto and --help, the window, the message loop.
int runUpdater(int argc, char* argv[]);

} // namespace zul::gui
