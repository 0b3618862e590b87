#include "updater/console/Unattended.h"

#include <filesystem>
#include <iostream>
#include <memory>

#include "common/DateTime.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/firebird/FbClient.h"
#include "updater/gui/Usage.h"
#include "updater/run/UpdaterSettings.h"

namespace zul::console {

int unattendedExitStatus(UpdateRun::Outcome outcome)
{
    switch (outcome) {
    case UpdateRun::Outcome::Finished:
    case UpdateRun::Outcome::Interrupted:
        return 0;
    case UpdateRun::Outcome::Stopped:
    case UpdateRun::Outcome::Failed: // reached its end with nothing to apply: no catalog in the archive
        return gui::kExitStopped;
    case UpdateRun::Outcome::SignatureRefused:
        return gui::kExitSignature;
    case UpdateRun::Outcome::UpdaterTooOld:
        return gui::kExitUpdaterTooOld;
    case UpdateRun::Outcome::Busy:
        return gui::kExitBusy;
    case UpdateRun::Outcome::Stuck:
        return gui::kExitStuck;
    case UpdateRun::Outcome::CopyFailed:
        return gui::kExitCopyFailed;
    }
    return gui::kExitFailure;
}

int reportedExitStatus(std::optional<UpdateRun::Outcome> outcome)
{
    if (!outcome)
        return gui::kExitFailure;
    if (*outcome == UpdateRun::Outcome::Interrupted)
        return platform::interruptedExitStatus(platform::terminationSignal());
    return unattendedExitStatus(*outcome);
}

ActiveRun::Scope::Scope(ActiveRun& active, RunHistory& history)
    : active_(active)
{
    active_.active_ = true;
    const std::lock_guard<std::mutex> lock(active_.mutex_);
    active_.history_ = &history;
}

ActiveRun::Scope::~Scope()
{
    active_.active_ = false;
    const std::lock_guard<std::mutex> lock(active_.mutex_);
    active_.history_ = nullptr;
}

void ActiveRun::overdue(const RunLog& log, int signal) const
{
    const std::string text = interruptionText(signal);
    std::cerr << "zulweb_scripts: " << text << std::endl;
    try {
        log.saveWith(text + ": " + logTimestamp());
        if (active_)
            IniFile(platform::programFile(files::kResult)).writeString("SCRIPT", "Erro", text);
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
    }
    // The history gets the run's end too: without it the run would read as killed.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (history_)
        history_->runInterrupted(text);
}

void UnattendedView::showMessage(const std::string& title, const std::string& text)
{
    writeUnattendedBox(std::cerr, title, text);
}

void UnattendedView::closeWindow()
{
    try {
        saveAtClose(*this, log_, fields);
    } catch (const std::exception& error) {
        // Nobody is there to answer the box: the program ends all the same, and its status says so.
        writeUnattendedBox(std::cerr, kBoxTitle, error.what());
        saveFailed_ = true;
    }
}

void UnattendedView::pump()
{
    if (platform::terminationRequested())
        throw platform::Interrupted {};
}

namespace {

// The start page as the window fills it from the settings when it is shown: the saved proxy
// fields and the entry [ZUL_UPDATE] Servidor selects. A choice that is no number is the box the
// window shows, and the list stays on its first entry.
void fillStartPage(const UpdaterSettings& settings, CloseFields& fields)
{
    fields.proxy = settings.proxy;
    fields.keepStoredPassword = settings.proxy.passwordUnreadable;
    fields.servidor = 0;
    try {
        const std::optional<std::size_t> entry = settings.selectedEntry();
        fields.servidor = entry ? static_cast<int>(*entry) : -1;
    } catch (const std::exception& error) {
        writeUnattendedBox(std::cerr, kBoxTitle, error.what());
    }
}

// The run and each way it ends, with the close each one takes, as the window's program makes
// them (gui::UpdaterProgram::btnInicioClick). Returns the exit status; `interrupted` is set when
// a termination signal ended the run.
int applyRun(UnattendedView& view, UpdaterComponents& components, ActiveRun& active, const std::string& root,
    const std::string& otherRoot, bool& interrupted)
{
    UpdateRun run(view, components, platform::programDir());
    run.exitStatus = reportedExitStatus;
    const ActiveRun::Scope scope(active, run.history());
    try {
        RunChoices choices;
        choices.serverRoot = root;
        choices.otherRoot = otherRoot;
        // Nobody ticks the proxy box, which starts cleared: the proxy saved in Files/Update.ini is
        // the one to use.
        choices.useSavedProxy(UpdaterSettings::load().proxy);
        const UpdateRun::Outcome outcome = run.btnInicioClick(choices);
        if (outcome == UpdateRun::Outcome::Interrupted) {
            interrupted = true;
            view.closeWindow();
            return platform::interruptedExitStatus(platform::terminationSignal());
        }
        // A run that reached its end (with or without a catalog) has closed already.
        if (outcome != UpdateRun::Outcome::Finished && outcome != UpdateRun::Outcome::Failed)
            view.closeWindow();
        return unattendedExitStatus(outcome);
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        view.closeWindow();
        return gui::kExitFailure;
    }
}

} // namespace

int runUnattended()
{
    // The client library first: without it nothing is made and nothing saved.
    std::unique_ptr<UpdaterComponents> components;
    try {
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
    } catch (const std::exception& error) {
        writeUnattendedBox(std::cerr, kBoxTitle, error.what());
        return gui::kExitStopped;
    }

    UnattendedView view;
    ActiveRun active;
    const platform::TerminationWatcher watcher(
        // A statement running on the database is cancelled; the run then rolls its script back at
        // its next step.
        [](int) { fb::cancelOperations(); }, [&view, &active](int signal) { active.overdue(view.log(), signal); },
        platform::kTerminationGrace);

    if (!std::filesystem::is_regular_file(platform::programFile(files::kConfigIni))) {
        writeUnattendedBox(std::cerr, kNoConnectionFileTitle, kNoConnectionFileText);
        return gui::kExitStopped; // nothing could be updated, and nothing is saved
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    fillStartPage(settings, view.fields);
    // The selected entry, and the other one the site configured, which the run falls back to.
    const auto entry = static_cast<std::size_t>(view.fields.servidor);
    const std::string root = view.fields.servidor >= 0 ? settings.serverRoot(entry) : std::string();
    const std::string otherRoot = view.fields.servidor >= 0 ? settings.otherRoot(entry) : std::string();

    if (platform::terminationRequested()) {
        // Told to end before the run began: the one line, and the close.
        const int signal = platform::terminationSignal();
        view.appendLog(interruptionText(signal) + ": " + logTimestamp());
        view.closeWindow();
        return platform::interruptedExitStatus(signal);
    }
    bool interrupted = false;
    const int status = applyRun(view, *components, active, root, otherRoot, interrupted);
    // An interrupted run ends with its signal's status, however its close went.
    if (interrupted)
        return status;
    return view.saveFailed() ? gui::kExitNotSaved : status;
}

} // namespace zul::console
